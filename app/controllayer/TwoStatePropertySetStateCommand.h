/*
 * Keeps both states of one edit for the undo stack. The old one is stored too, rather than taken
 * as the opposite of the new.
 */
#pragma once
// Sets a two-state property's state without its setter.

#include "app/controllayer/QObjPropertyUndoCommand.h"

class TwoStateProperty;

class TwoStatePropertySetStateCommand : public QObjPropertyUndoCommand {
public:
    TwoStatePropertySetStateCommand(TwoStateProperty* property, bool oldValue, bool newValue,
                                    QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void write(bool value);

    bool m_oldValue;
    bool m_newValue;
};
