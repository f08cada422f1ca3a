/*
 * Undo and redo share one path that stores the old or new number straight into the property and
 * then emits valueChanged, so listeners read the stored number; a deleted property is skipped.
 */
#include "app/controllayer/QIntPropertySetValueCommand.h"

#include "app/controllayer/QIntProperty.h"

QIntPropertySetValueCommand::QIntPropertySetValueCommand(QIntProperty* property, int oldValue, int newValue,
                                                         QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void QIntPropertySetValueCommand::undo() {
    write(m_oldValue);
}

void QIntPropertySetValueCommand::redo() {
    write(m_newValue);
}

void QIntPropertySetValueCommand::write(int value) {
    if (auto* target = static_cast<QIntProperty*>(property())) {
        target->m_value = value;
        emit target->valueChanged();
    }
}
