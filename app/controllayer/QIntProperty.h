/*
 * Offers QML a bounded integer whose value, bounds and text can be bound to. Outside the updater
 * build the text can also be written and the value stepped by slots; the updater build leaves the
 * text read-only. The shorter constructors fill in defaults and delegate to the longest one.
 */
#pragma once
// An integer within an inclusive range, with an optional text per integer of the range.

#include "app/controllayer/QObjProperty.h"

#include <QStringList>

#include <cstdint>

class NormalizationAlgorithmFactory;

class QIntProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(int defaultValue READ defaultValue NOTIFY defaultValueChanged)
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum NOTIFY minimumChanged)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum NOTIFY maximumChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY displayNameChanged)
    Q_PROPERTY(
        QStringList displayStrings READ displayStrings WRITE setDisplayStrings NOTIFY displayStringsChanged)
#ifdef KX_CONTROLLAYER_UPDATER
    Q_PROPERTY(QString string READ string NOTIFY stringChanged)
#else
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
#endif

public:
    // The given value is also taken as the default value. It is stored as given, without clamping,
    // so it should lie within the bounds.
    QIntProperty(const QString& name, int value, int minimum, int maximum, const QString& displayName,
                 const QStringList& displayStrings, NormalizationAlgorithmFactory* factory = nullptr,
                 QUndoStack* undoStack = nullptr, QObject* parent = nullptr);
    QIntProperty(const QString& name, int value, int minimum, int maximum, const QString& displayName,
                 NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                 QObject* parent = nullptr);
    QIntProperty(const QString& name, int value, int minimum, int maximum,
                 NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                 QObject* parent = nullptr);
    explicit QIntProperty(QObject* parent = nullptr);

    int value() const {
        return m_value;
    }
    // Clamps to the range first; a result equal to the current value changes nothing and emits
    // nothing.
    void setValue(int value);
    int defaultValue() const {
        return m_defaultValue;
    }
    // Independent of the value and the bounds: nothing is clamped and the current value stays as
    // it is.
    void setDefaultValue(int value);
    int minimum() const {
        return m_minimum;
    }
    // A value below the new minimum is raised before the bound itself changes.
    void setMinimum(int minimum);
    int maximum() const {
        return m_maximum;
    }
    void setMaximum(int maximum);
    QString displayName() const {
        return m_displayName;
    }
    QStringList displayStrings() const {
        return m_displayStrings;
    }
    void setDisplayStrings(const QStringList& displayStrings);

    // The value's display string; the decimal number when the strings do not cover the value.
    QString string() const;
#ifndef KX_CONTROLLAYER_UPDATER
    // Sets the value from a base-10 integer text; any other text is ignored.
    void setString(const QString& text);
#endif

#ifndef KX_CONTROLLAYER_UPDATER
public Q_SLOTS:
    // The forms without an argument call these, so overriding the one-argument form changes both.
    // In C++ such an override hides the argumentless name in the derived class unless a using
    // declaration brings it back.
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
    void defaultValueChanged();
    void minimumChanged();
    void maximumChanged();
    void displayNameChanged();
    void displayStringsChanged();
    // Follows valueChanged and displayStringsChanged, so it can also fire when the shown text is
    // the same as before, for example after a change to another value's string.
    void stringChanged();

private:
    // While there is an undo stack, setValue pushes a command instead of storing, so the command
    // is given access to the private members.
    friend class QIntPropertySetValueCommand;

#ifndef KX_CONTROLLAYER_UPDATER
    // Takes 64 bits so that callers can add or subtract two ints without overflow.
    void setValueClamped(qint64 value);
#endif

    int m_value = 0;
    int m_defaultValue = 0;
    int m_minimum = INT32_MIN;
    int m_maximum = INT32_MAX;
    QString m_displayName;
    // The first entry belongs to m_minimum, not to the number 0: with minimum 5, entry 2 is the
    // text for 7. Moving the minimum therefore shifts which value each text stands for.
    QStringList m_displayStrings;
};
