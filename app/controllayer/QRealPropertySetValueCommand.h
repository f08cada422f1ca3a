#pragma once
// Sets a real property's normalised value without its setter. Commands of one property
// merge while the interface keeps acting, so one undo returns to the value before the gesture.

#include "app/controllayer/QObjPropertyUndoCommand.h"

class QRealProperty;

class QRealPropertySetValueCommand : public QObjPropertyUndoCommand {
public:
    QRealPropertySetValueCommand(QRealProperty* property, double oldValue, double newValue,
                                 QUndoCommand* parent = nullptr);

    void undo() override;
    void redo() override;
    int id() const override { return 0; }
    bool mergeWith(const QUndoCommand* other) override;

private:
    void write(double value);

    double m_oldValue;
    double m_newValue;
};
