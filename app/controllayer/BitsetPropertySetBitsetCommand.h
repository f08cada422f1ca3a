/*
 * An undo step that holds a bitset property's flags from before and after a change; both
 * directions go through one write.
 */
#pragma once
// Applies a bitset property's flags without its setter.

#include "app/controllayer/QObjPropertyUndoCommand.h"

#include <QList>

#ifndef KX_CONTROLLAYER_UPDATER
class BitsetProperty;

class BitsetPropertySetBitsetCommand : public QObjPropertyUndoCommand {
public:
    BitsetPropertySetBitsetCommand(BitsetProperty* property, const QList<bool>& oldValue,
                                   const QList<bool>& newValue, QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void write(const QList<bool>& value);

    // Whole lists rather than changed positions, so a step also restores the length.
    QList<bool> m_oldValue;
    QList<bool> m_newValue;
};
#endif
