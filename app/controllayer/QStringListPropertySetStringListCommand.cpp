/*
 * Swaps whole lists on undo and redo, storing them past the setter so that no further command is
 * pushed, and emits the same signals in the same order as a direct store.
 */
#include "app/controllayer/QStringListPropertySetStringListCommand.h"

#include "app/controllayer/QStringListProperty.h"

QStringListPropertySetStringListCommand::QStringListPropertySetStringListCommand(
    QStringListProperty* property, const QStringList& oldValue, const QStringList& newValue,
    QUndoCommand* parent)
    : QObjPropertyUndoCommand(property, parent), m_oldValue(oldValue), m_newValue(newValue) {}

void QStringListPropertySetStringListCommand::undo() {
    write(m_oldValue);
}

void QStringListPropertySetStringListCommand::redo() {
    write(m_newValue);
}

void QStringListPropertySetStringListCommand::write(const QStringList& value) {
    if (auto* target = static_cast<QStringListProperty*>(property())) {
        // Must be read before the old list is overwritten; going from two texts to three emits
        // both signals.
        const bool sizeChanged = value.size() != target->m_stringList.size();
        target->m_stringList = value;
        emit target->stringListChanged();
        if (sizeChanged) {
            emit target->countChanged();
        }
    }
}
