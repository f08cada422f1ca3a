#pragma once
// The base of the set-value commands: its text is the property's path. The property is not
// owned; once it is deleted, the command does nothing.

#include "app/controllayer/QObjProperty.h"

#include <QPointer>
#include <QUndoCommand>

class QObjPropertyUndoCommand : public QUndoCommand {
public:
    explicit QObjPropertyUndoCommand(QObjProperty* property, QUndoCommand* parent = nullptr);

    QObjProperty* property() const { return m_property; }

private:
    QPointer<QObjProperty> m_property;
};
