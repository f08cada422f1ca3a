/*
 * Converts between a real value and its stored position and passes changes on. A write of the
 * value, its text or a step ends in setNormalizedValue(), which clamps it, drops a change too
 * small to count, and then either stores it or pushes a command that does. Reads go the other way:
 * value() maps the position back, and string() and displayValue() build on value(). construct()
 * chains the other value signals to normalizedValueChanged, so emitting that one is enough to
 * announce a new value.
 */
#include "app/controllayer/QRealProperty.h"

#include "app/controllayer/LinearNormalizationAlgorithm.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QRealPropertySetValueCommand.h"
#include "app/controllayer/internal/DisplayFormat.h"
#include "app/controllayer/internal/FuzzyCompare.h"

#include <QLocale>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

namespace {
#ifndef KX_CONTROLLAYER_UPDATER
constexpr double kNoStep = 0.01;
#endif

// A band excludes its upper end, so the extra 1.0 lets the maximum itself be shown: for 0 to 10
// the band runs to 11, and the value 10 falls inside it.
QList<DisplayRange> singleRange(double minimum, double maximum, const QString& format) {
    return {DisplayRange{minimum, maximum + 1.0, 1.0, format}};
}
} // namespace

#ifdef KX_CONTROLLAYER_UPDATER
QRealProperty::QRealProperty(const QString& name, double value, double minimum, double maximum, bool editable,
                             const QString& displayName, const QString& displayFormat, int algorithm,
                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : QRealProperty(name, value, minimum, maximum, editable, displayName,
                    singleRange(minimum, maximum, displayFormat), algorithm, factory, undoStack, parent) {}

QRealProperty::QRealProperty(const QString& name, double value, double minimum, double maximum, bool editable,
                             const QString& displayName, const QList<DisplayRange>& displayRanges,
                             int algorithm, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                             QObject* parent)
    : QObjProperty(name, undoStack, parent), m_minimum(minimum), m_maximum(maximum), m_editable(editable),
      m_displayName(displayName), m_displayRanges(displayRanges) {
    construct(value, 0.0, algorithm, factory);
}
#else
QRealProperty::QRealProperty(const QString& name, double value, double minimum, double maximum, double step,
                             bool editable, const QString& displayName, const QString& displayFormat,
                             int algorithm, NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                             QObject* parent)
    : QRealProperty(name, value, minimum, maximum, step, editable, displayName,
                    singleRange(minimum, maximum, displayFormat), algorithm, factory, undoStack, parent) {}

QRealProperty::QRealProperty(const QString& name, double value, double minimum, double maximum, double step,
                             bool editable, const QString& displayName,
                             const QList<DisplayRange>& displayRanges, int algorithm,
                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : QObjProperty(name, undoStack, parent), m_minimum(minimum), m_maximum(maximum), m_editable(editable),
      m_displayName(displayName), m_displayRanges(displayRanges) {
    construct(value, step, algorithm, factory);
}
#endif

// The range keeps its defaults, 0 to 1, and there are no bands, so displayValue() is empty until
// setDisplayRanges() is called.
QRealProperty::QRealProperty(QObject* parent) : QObjProperty(parent) {
    construct(0.0, 0.0, NormalizationAlgorithmFactory::Linear, nullptr);
}

void QRealProperty::construct(double value, double step, int algorithm,
                              NormalizationAlgorithmFactory* factory) {
    if (factory) {
        m_algorithm.reset(factory->create(algorithm));
    }
    // Without a factory (made by QML) or for a number naming no algorithm the mapping is linear.
    if (!m_algorithm) {
        m_algorithm.reset(new LinearNormalizationAlgorithm);
    }
    // Needs the algorithm chosen above. Stored directly rather than through the setter, so
    // construction pushes no undo command and emits nothing.
    m_normalizedValue = normalize(value, m_minimum, m_maximum);
    m_defaultValue = value;
#ifndef KX_CONTROLLAYER_UPDATER
    if (std::fabs(step) > 1e-12) {
        // A step is a distance, not a place in the range, so it is normalised from 0 to the
        // range's width. With a linear mapping, 5 in a range of 100 to 200 becomes 0.05.
        m_step = normalize(step, 0.0, m_maximum - m_minimum);
    }
#else
    Q_UNUSED(step)
#endif
    connect(this, &QRealProperty::normalizedValueChanged, this, &QObjProperty::changed);
    connect(this, &QRealProperty::normalizedValueChanged, this, &QRealProperty::displayValueChanged);
    connect(this, &QRealProperty::normalizedValueChanged, this, &QRealProperty::stringChanged);
    connect(this, &QRealProperty::normalizedValueChanged, this, &QRealProperty::valueChanged);
}

double QRealProperty::normalize(double value, double minimum, double maximum) const {
    return m_algorithm->normalize(value, minimum, maximum);
}

double QRealProperty::value() const {
    return m_algorithm->denormalize(m_normalizedValue, m_minimum, m_maximum);
}

void QRealProperty::setValue(double value) {
    setNormalizedValue(normalize(value, m_minimum, m_maximum));
}

void QRealProperty::setNormalizedValue(double normalizedValue) {
    const double clamped = std::min(std::max(normalizedValue, 0.0), 1.0);
    if (fuzzyEqual(clamped, m_normalizedValue)) {
        return;
    }
    if (undoStack()) {
        // push() runs the command's redo() at once, and that stores the value and emits the
        // signal, so nothing is left to do here.
        undoStack()->push(new QRealPropertySetValueCommand(this, m_normalizedValue, clamped));
        return;
    }
    m_normalizedValue = clamped;
    emit normalizedValueChanged();
}

void QRealProperty::setDefaultValue(double value) {
    if (fuzzyEqual(value, m_defaultValue)) {
        return;
    }
    m_defaultValue = value;
    emit defaultValueChanged();
}

void QRealProperty::setMinimum(double minimum) {
    if (fuzzyEqual(minimum, m_minimum)) {
        return;
    }
    // The normalised position stays as it is, so the real value moves with the range: at 0.5 with
    // a linear mapping, 0 to 10 gives 5, and a new minimum of 6 gives 8.
    m_minimum = minimum;
    emit minimumChanged();
}

void QRealProperty::setMaximum(double maximum) {
    if (fuzzyEqual(maximum, m_maximum)) {
        return;
    }
    m_maximum = maximum;
    emit maximumChanged();
}

void QRealProperty::setDisplayName(const QString& displayName) {
    if (displayName == m_displayName) {
        return;
    }
    m_displayName = displayName;
    emit displayNameChanged();
}

void QRealProperty::setDisplayRanges(const QList<DisplayRange>& displayRanges) {
    if (displayRanges != m_displayRanges) {
        m_displayRanges = displayRanges;
    }
    // Sent even when the bands are equal, so a call makes readers fetch the shown text again.
    emit displayValueChanged();
    emit stringChanged();
}

void QRealProperty::setActing(bool acting) {
    // Recorded before the early return, so repeating a state counts too: true then true leaves the
    // previous state true, and a second false after it was true leaves it false.
    m_previousActing = m_acting;
    if (acting == m_acting) {
        return;
    }
    m_acting = acting;
    emit actingChanged();
}

#ifndef KX_CONTROLLAYER_UPDATER
void QRealProperty::setStep(double step) {
    // A step of about zero falls back to 0.01, a hundredth of the normalised range, instead of
    // making increase() and decrease() do nothing.
    const double normalized =
        std::fabs(step) <= 1e-12 ? kNoStep : normalize(step, 0.0, m_maximum - m_minimum);
    if (normalized == m_step) {
        return;
    }
    m_step = normalized;
    emit stepChanged();
}

void QRealProperty::increase(int multiplier) {
    // The setter clamps and handles undo, so a step past the end stops there: 0.98 plus 0.05 ends
    // at 1.0.
    setNormalizedValue(m_normalizedValue + multiplier * m_step);
}

void QRealProperty::decrease(int multiplier) {
    setNormalizedValue(m_normalizedValue - multiplier * m_step);
}
#endif

QString QRealProperty::string() const {
    return QString::asprintf("%.1f", value());
}

void QRealProperty::setString(const QString& text) {
    bool ok = false;
    const double value = QLocale().toDouble(text, &ok);
    if (ok) {
        setValue(value);
    }
}

QString QRealProperty::displayValue() const {
    const double value = this->value();
    for (const DisplayRange& range : m_displayRanges) {
        // The lower end is included and the upper is not, so adjoining bands share an edge without
        // a clash: with 0 to 10 and 10 to 20, the value 10 belongs to the second. Where bands
        // overlap, the earlier one wins.
        if (range.from <= value && value < range.to) {
            // A small negative value such as -0.04 rounds to "-0.0"; it is shown as zero to avoid
            // a minus sign before a zero.
            const double shown = string() == QLatin1String("-0.0") ? 0.0 : value;
            return formatDisplayValue(range.format, range.multiplier * shown);
        }
    }
    return QString();
}
