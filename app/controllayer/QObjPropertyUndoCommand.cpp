/*
 * Takes the command's text once, from a property that must not be null.
 */
#include "app/controllayer/QObjPropertyUndoCommand.h"

QObjPropertyUndoCommand::QObjPropertyUndoCommand(QObjProperty* property, QUndoCommand* parent)
    : QUndoCommand(parent), m_property(property) {
    setText(property->path());
}
