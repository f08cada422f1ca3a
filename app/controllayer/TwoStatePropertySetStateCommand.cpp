/*
 * Puts a property into the stored old or new state by writing its member and emitting
 * stateChanged, from which the text and base signals follow.
 */
#include "app/controllayer/TwoStatePropertySetStateCommand.h"

#include "app/controllayer/TwoStateProperty.h"

TwoStatePropertySetStateCommand::TwoStatePropertySetStateCommand(TwoStateProperty* property, bool oldValue,
                                                                 bool newValue, QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void TwoStatePropertySetStateCommand::undo() {
    write(m_oldValue);
}

void TwoStatePropertySetStateCommand::redo() {
    write(m_newValue);
}

void TwoStatePropertySetStateCommand::write(bool value) {
    // A null property() makes the step do nothing.
    if (auto* target = static_cast<TwoStateProperty*>(property())) {
        target->m_state = value;
        emit target->stateChanged();
    }
}
