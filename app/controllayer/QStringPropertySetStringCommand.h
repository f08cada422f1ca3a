/*
 * Keeps the old and the new text of one edit, so undo and redo can each restore a full value
 * without working out a difference.
 */
#pragma once
// Sets a string property's text without its setter.

#include "app/controllayer/QObjPropertyUndoCommand.h"

#include <QString>

class QStringProperty;

class QStringPropertySetStringCommand : public QObjPropertyUndoCommand {
public:
    QStringPropertySetStringCommand(QStringProperty* property, const QString& oldValue,
                                    const QString& newValue, QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void write(const QString& value);

    QString m_oldValue;
    QString m_newValue;
};
