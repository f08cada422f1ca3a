/*
 * Moves a bitset property between two stored lists, for undo and redo alike, by writing the chosen
 * one straight into it.
 */
#include "app/controllayer/BitsetPropertySetBitsetCommand.h"

#include "app/controllayer/BitsetProperty.h"

BitsetPropertySetBitsetCommand::BitsetPropertySetBitsetCommand(BitsetProperty* property,
                                                               const QList<bool>& oldValue,
                                                               const QList<bool>& newValue,
                                                               QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void BitsetPropertySetBitsetCommand::undo() {
    write(m_oldValue);
}

void BitsetPropertySetBitsetCommand::redo() {
    write(m_newValue);
}

void BitsetPropertySetBitsetCommand::write(const QList<bool>& value) {
    // apply is used because setBitset would push another command onto the stack. When property()
    // gives null, the step does nothing.
    if (auto* target = static_cast<BitsetProperty*>(property())) {
        target->apply(value);
    }
}
