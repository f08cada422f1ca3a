/*
 * Declares a property that works in two units. value, minimum, maximum and the default are real
 * units, while the stored position and the step are normalised; the algorithm links the two, so
 * value() is computed at each call and never stored. Setters that find no change stay silent,
 * apart from setDisplayRanges(), which emits its signals each time. The KX_CONTROLLAYER_UPDATER
 * switch changes the constructors as well as the members: without it a step follows the maximum,
 * so calls must be written for the variant being built.
 */
#pragma once
// A real value within a range, stored as its normalised position 0..1 and mapped by a
// normalisation algorithm; shown through display bands.

#include "app/controllayer/DisplayRange.h"
#include "app/controllayer/QObjProperty.h"

#include <QList>
#include <QSharedPointer>

class NormalizationAlgorithm;
class NormalizationAlgorithmFactory;

class QRealProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double minimum READ minimum NOTIFY minimumChanged)
    Q_PROPERTY(double maximum READ maximum NOTIFY maximumChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
#ifdef KX_CONTROLLAYER_UPDATER
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
#else
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
#endif
    Q_PROPERTY(QString displayValue READ displayValue NOTIFY displayValueChanged)
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
    Q_PROPERTY(double defaultValue READ defaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(
        double normalizedValue READ normalizedValue WRITE setNormalizedValue NOTIFY normalizedValueChanged)
    Q_PROPERTY(bool acting READ acting WRITE setActing NOTIFY actingChanged)
#ifndef KX_CONTROLLAYER_UPDATER
    Q_PROPERTY(double step READ step WRITE setStep NOTIFY stepChanged)
#endif

public:
#ifdef KX_CONTROLLAYER_UPDATER
    // A single format stands for one band over the whole range. A null factory gives a linear
    // mapping, and a null undo stack makes the setters store directly.
    QRealProperty(const QString& name, double value, double minimum, double maximum, bool editable,
                  const QString& displayName, const QString& displayFormat, int algorithm,
                  NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                  QObject* parent = nullptr);
    QRealProperty(const QString& name, double value, double minimum, double maximum, bool editable,
                  const QString& displayName, const QList<DisplayRange>& displayRanges, int algorithm,
                  NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                  QObject* parent = nullptr);
#else
    // step is given in real units here and normalised during construction; a step of about zero
    // leaves the default of 0.01.
    QRealProperty(const QString& name, double value, double minimum, double maximum, double step,
                  bool editable, const QString& displayName, const QString& displayFormat, int algorithm,
                  NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                  QObject* parent = nullptr);
    QRealProperty(const QString& name, double value, double minimum, double maximum, double step,
                  bool editable, const QString& displayName, const QList<DisplayRange>& displayRanges,
                  int algorithm, NormalizationAlgorithmFactory* factory = nullptr,
                  QUndoStack* undoStack = nullptr, QObject* parent = nullptr);
#endif
    explicit QRealProperty(QObject* parent = nullptr);

    double value() const;
    // Values outside the range end at the range's ends.
    void setValue(double value);
    double normalizedValue() const {
        return m_normalizedValue;
    }
    // Clamps to 0..1. With an undo stack the change arrives through a pushed command instead of a
    // direct store.
    void setNormalizedValue(double normalizedValue);
    double defaultValue() const {
        return m_defaultValue;
    }
    // Changes only the remembered default; the current value is left alone.
    void setDefaultValue(double value);
    double minimum() const {
        return m_minimum;
    }
    void setMinimum(double minimum);
    double maximum() const {
        return m_maximum;
    }
    void setMaximum(double maximum);
    bool editable() const {
        return m_editable;
    }
    // The mapping between the value and its normalised position; never null.
    const NormalizationAlgorithm* algorithm() const {
        return m_algorithm.data();
    }
    QString displayName() const {
        return m_displayName;
    }
    void setDisplayName(const QString& displayName);
    QList<DisplayRange> displayRanges() const {
        return m_displayRanges;
    }
    // Band order matters, since displayValue() takes the first that fits.
    void setDisplayRanges(const QList<DisplayRange>& displayRanges);
    bool acting() const {
        return m_acting;
    }
    // Also remembers the acting state before this call, which the undo merge reads.
    void setActing(bool acting);
    bool previousActing() const {
        return m_previousActing;
    }
#ifndef KX_CONTROLLAYER_UPDATER
    // In normalised units; 0.01 stands for no step of its own.
    double step() const {
        return m_step;
    }
    // Takes real units, although step() returns normalised ones: with a linear mapping over 0 to
    // 100, setting 5 reads back as 0.05. The result is not recomputed when the range changes
    // later.
    void setStep(double step);
#endif

    // The value with one decimal ("%.1f").
    QString string() const;
    // Parses a number by the default locale; any other text is ignored.
    void setString(const QString& text);
    // The first band holding the value, applied to it; empty outside every band.
    QString displayValue() const;

#ifndef KX_CONTROLLAYER_UPDATER
public Q_SLOTS:
    // The forms without an argument call these with 1, so overriding these two covers both ways of
    // stepping.
    virtual void increase(int multiplier);
    virtual void decrease(int multiplier);
    void increase() {
        increase(1);
    }
    void decrease() {
        decrease(1);
    }
#endif

Q_SIGNALS:
    void valueChanged();
    void minimumChanged();
    void maximumChanged();
    void editableChanged();
    void displayNameChanged();
    void displayValueChanged();
    void stringChanged();
    void defaultValueChanged();
    // The source of the value signals: changed, displayValueChanged, stringChanged and
    // valueChanged are connected to it, so code that stores a new position emits just this one.
    void normalizedValueChanged();
    void actingChanged();
#ifndef KX_CONTROLLAYER_UPDATER
    void stepChanged();
#endif

private:
    // The command writes m_normalizedValue directly, because going through the setter would push
    // another command during undo or redo.
    friend class QRealPropertySetValueCommand;

    // Shared end of the constructors. It must run once per object, as a second run would double
    // the signal connections.
    void construct(double value, double step, int algorithm, NormalizationAlgorithmFactory* factory);
    // The range is passed in because a step is normalised over 0 to the width, not over minimum to
    // maximum.
    double normalize(double value, double minimum, double maximum) const;

    // Set in construct() before the first normalize() call, which uses it unchecked.
    QSharedPointer<NormalizationAlgorithm> m_algorithm;
    // The only stored form of the current value.
    double m_normalizedValue = 0.0;
    // In real units, unlike the position above, so a changed range does not shift it.
    double m_defaultValue = 0.0;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    bool m_editable = true;
    QString m_displayName;
    QList<DisplayRange> m_displayRanges;
    bool m_acting = false;
    // The state before the latest setActing() call, even if that call changed nothing.
    bool m_previousActing = false;
#ifndef KX_CONTROLLAYER_UPDATER
    // Same number as the fallback that setStep() uses for a step of about zero.
    double m_step = 0.01;
#endif
};
