#pragma once
// Sets an integer property's value without its setter: no clamp, no compare, no new command.

#include "app/controllayer/QObjPropertyUndoCommand.h"

class QIntProperty;

class QIntPropertySetValueCommand : public QObjPropertyUndoCommand {
public:
    QIntPropertySetValueCommand(QIntProperty* property, int oldValue, int newValue,
                                QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void write(int value);

    int m_oldValue;
    int m_newValue;
};
