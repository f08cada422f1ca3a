/*
 * Stores a text and announces its changes. With an undo stack, an edit is pushed as a command
 * whose redo does the storing and signalling; without one, the setter does both itself. Either way
 * stringChanged is emitted, and the base class's changed follows from it.
 */
#include "app/controllayer/QStringProperty.h"

#include "app/controllayer/QStringPropertySetStringCommand.h"

#include <QUndoStack>

QStringProperty::QStringProperty(const QString& name, const QString& string, bool editable, int maximumLength,
                                 bool alwaysNotify, NormalizationAlgorithmFactory*, QUndoStack* undoStack,
                                 QObject* parent)
    : QObjProperty(name, undoStack, parent), m_string(string), m_editable(editable),
      m_maximumLength(maximumLength), m_alwaysNotify(alwaysNotify) {
    connect(this, &QStringProperty::stringChanged, this, &QObjProperty::changed);
}

QStringProperty::QStringProperty(const QString& name, const QString& string, bool editable, int maximumLength,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : QStringProperty(name, string, editable, maximumLength, false, factory, undoStack, parent) {}

QStringProperty::QStringProperty(QObject* parent)
    : QStringProperty(QString(), QString(), false, 0, false, nullptr, nullptr, parent) {}

void QStringProperty::setString(const QString& string) {
    // An equal text leaves before a command is made, so it adds no undo step unless alwaysNotify
    // is set.
    if (string == m_string && !m_alwaysNotify) {
        return;
    }
    if (undoStack()) {
        // The push has already stored and signalled the text through redo; going on would signal
        // twice.
        undoStack()->push(new QStringPropertySetStringCommand(this, m_string, string));
        return;
    }
    m_string = string;
    emit stringChanged();
}
