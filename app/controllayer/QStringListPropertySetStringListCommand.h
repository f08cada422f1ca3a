/*
 * Holds the list from before and after one edit as an undo stack's step. The stack's push runs
 * redo at once, so pushing the command is what makes the edit.
 */
#pragma once
// Sets a string-list property's list without its setter.

#include "app/controllayer/QObjPropertyUndoCommand.h"

#include <QStringList>

class QStringListProperty;

class QStringListPropertySetStringListCommand : public QObjPropertyUndoCommand {
public:
    QStringListPropertySetStringListCommand(QStringListProperty* property, const QStringList& oldValue,
                                            const QStringList& newValue, QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void write(const QStringList& value);

    QStringList m_oldValue;
    QStringList m_newValue;
};
