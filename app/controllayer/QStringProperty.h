/*
 * Declares a text property whose text can be written from QML, while its other values are
 * read-only there and are set at construction. The undo command shares the private members, so
 * that it can replay an edit without making a new one.
 */
#pragma once
// A text. Editable and maximumLength are hints the interface applies; the setter does not.

#include "app/controllayer/QObjProperty.h"

class NormalizationAlgorithmFactory;

class QStringProperty : public QObjProperty {
    Q_OBJECT
    Q_PROPERTY(QString string READ string WRITE setString NOTIFY stringChanged)
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged)
    Q_PROPERTY(int maximumLength READ maximumLength NOTIFY maximumLengthChanged)

public:
    // The constructors do not apply this value; a property made with only a parent gets a maximum
    // length of 0.
    enum Constants { DefaultMaximumLength = 32767 };
    Q_ENUM(Constants)

    // With alwaysNotify an equal text is stored and signalled again.
    QStringProperty(const QString& name, const QString& string, bool editable, int maximumLength,
                    bool alwaysNotify, NormalizationAlgorithmFactory* factory = nullptr,
                    QUndoStack* undoStack = nullptr, QObject* parent = nullptr);
    // The fifth argument picks the overload: a bool takes the one above, a factory pointer or
    // nothing takes this one, with alwaysNotify off.
    QStringProperty(const QString& name, const QString& string, bool editable, int maximumLength,
                    NormalizationAlgorithmFactory* factory = nullptr, QUndoStack* undoStack = nullptr,
                    QObject* parent = nullptr);
    explicit QStringProperty(QObject* parent = nullptr);

    QString string() const { return m_string; }
    void setString(const QString& string);
    bool editable() const { return m_editable; }
    int maximumLength() const { return m_maximumLength; }
    bool alwaysNotify() const { return m_alwaysNotify; }

Q_SIGNALS:
    void stringChanged();
    void editableChanged();
    void maximumLengthChanged();

private:
    // Calling setString from redo would push another command.
    friend class QStringPropertySetStringCommand;

    QString m_string;
    bool m_editable = false;
    int m_maximumLength = 0;
    bool m_alwaysNotify = false;
};
