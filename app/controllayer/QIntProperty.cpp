/*
 * Holds an integer within its bounds and derives its text from it. Writes by text and by step end
 * in setValue, which clamps and then either stores the value or pushes a command. Signals are
 * chained in the constructor, so storing a value needs to emit just valueChanged.
 */
#include "app/controllayer/QIntProperty.h"

#include "app/controllayer/QIntPropertySetValueCommand.h"

#include <QUndoStack>

#include <algorithm>

QIntProperty::QIntProperty(const QString& name, int value, int minimum, int maximum,
                           const QString& displayName, const QStringList& displayStrings,
                           NormalizationAlgorithmFactory*, QUndoStack* undoStack, QObject* parent)
    : QObjProperty(name, undoStack, parent), m_value(value), m_defaultValue(value), m_minimum(minimum),
      m_maximum(maximum), m_displayName(displayName), m_displayStrings(displayStrings) {
    connect(this, &QIntProperty::valueChanged, this, &QObjProperty::changed);
    connect(this, &QIntProperty::valueChanged, this, &QIntProperty::stringChanged);
    // The text depends on the strings as well as on the value, so a new list must refresh it too.
    connect(this, &QIntProperty::displayStringsChanged, this, &QIntProperty::stringChanged);
}

QIntProperty::QIntProperty(const QString& name, int value, int minimum, int maximum,
                           const QString& displayName, NormalizationAlgorithmFactory* factory,
                           QUndoStack* undoStack, QObject* parent)
    : QIntProperty(name, value, minimum, maximum, displayName, QStringList(), factory, undoStack, parent) {}

QIntProperty::QIntProperty(const QString& name, int value, int minimum, int maximum,
                           NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : QIntProperty(name, value, minimum, maximum, QString(), QStringList(), factory, undoStack, parent) {}

// The full int range, so a property created from QML clamps nothing until its bounds are set.
QIntProperty::QIntProperty(QObject* parent)
    : QIntProperty(QString(), 0, INT32_MIN, INT32_MAX, QString(), QStringList(), nullptr, nullptr, parent) {}

void QIntProperty::setValue(int value) {
    const int clamped = std::min(std::max(value, m_minimum), m_maximum);
    // Compared after clamping: at 10 in 0..10, a request for 15 becomes 10 and makes neither a
    // signal nor an undo step.
    if (clamped == m_value) {
        return;
    }
    if (undoStack()) {
        // push runs the command's redo at once, so storing is left to the command.
        undoStack()->push(new QIntPropertySetValueCommand(this, m_value, clamped));
        return;
    }
    m_value = clamped;
    emit valueChanged();
}

void QIntProperty::setDefaultValue(int value) {
    if (value == m_defaultValue) {
        return;
    }
    m_defaultValue = value;
    emit defaultValueChanged();
}

void QIntProperty::setMinimum(int minimum) {
    if (minimum == m_minimum) {
        return;
    }
    // The value moves while the old bound still holds: with 3 in 0..10 and a new minimum of 5, the
    // value becomes 5 first and the minimum follows. Slots on valueChanged therefore still see the
    // old minimum.
    if (m_value < minimum) {
        setValue(minimum);
    }
    m_minimum = minimum;
    emit minimumChanged();
}

void QIntProperty::setMaximum(int maximum) {
    if (maximum == m_maximum) {
        return;
    }
    // The mirror case: with 8 in 0..10 and a new maximum of 6, the value drops to 6 before the
    // maximum does.
    if (maximum < m_value) {
        setValue(maximum);
    }
    m_maximum = maximum;
    emit maximumChanged();
}

void QIntProperty::setDisplayStrings(const QStringList& displayStrings) {
    if (displayStrings == m_displayStrings) {
        return;
    }
    m_displayStrings = displayStrings;
    emit displayStringsChanged();
}

QString QIntProperty::string() const {
    // A list shorter than the range (a text put in front of a model's list, a range widened
    // later) must not be read past its end: the value outside it shows as its number.
    const qint64 index = qint64(m_value) - m_minimum;
    // With minimum 1 and three strings, value 3 has index 2 and shows the last string, while value
    // 4 has index 3 and shows "4". The index is 64-bit because the difference can exceed an int,
    // as 0 - INT32_MIN does.
    if (index >= 0 && index < m_displayStrings.size()) {
        return m_displayStrings.at(int(index));
    }
    return QString::number(m_value);
}

#ifndef KX_CONTROLLAYER_UPDATER
void QIntProperty::setString(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (ok) {
        setValue(value);
    }
}

void QIntProperty::setValueClamped(qint64 value) {
    // Cuts to what an int can hold; the property's own range is applied by setValue.
    setValue(int(std::min<qint64>(std::max<qint64>(value, INT32_MIN), INT32_MAX)));
}

void QIntProperty::increase(int multiplier) {
    // Added in 64 bits, so stepping up from INT32_MAX stays there instead of overflowing. A
    // negative multiplier steps down.
    setValueClamped(qint64(m_value) + multiplier);
}

void QIntProperty::decrease(int multiplier) {
    setValueClamped(qint64(m_value) - multiplier);
}
#endif
