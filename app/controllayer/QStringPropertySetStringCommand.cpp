/*
 * Replays a text edit in either direction by writing the stored text into the property's member
 * and emitting its signal, so no further command reaches the stack.
 */
#include "app/controllayer/QStringPropertySetStringCommand.h"

#include "app/controllayer/QStringProperty.h"

QStringPropertySetStringCommand::QStringPropertySetStringCommand(QStringProperty* property,
                                                                 const QString& oldValue,
                                                                 const QString& newValue,
                                                                 QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void QStringPropertySetStringCommand::undo() {
    write(m_oldValue);
}

void QStringPropertySetStringCommand::redo() {
    write(m_newValue);
}

void QStringPropertySetStringCommand::write(const QString& value) {
    // The cast holds because the constructor takes only a QStringProperty. When property() gives
    // null, the step does nothing.
    if (auto* target = static_cast<QStringProperty*>(property())) {
        target->m_string = value;
        emit target->stringChanged();
    }
}
