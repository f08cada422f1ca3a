#pragma once
// The common part of a DSP's split and join: blocks of a fixed group that are inserted and
// removed by their Active switch and moved by their Position, both refreshed from the DSP's
// topology and the edit buffer on every reload without writing back.

#include "app/controllers/DynamicBlockController.h"

#include <QStringList>

class FlowMarkerController : public DynamicBlockController {
    Q_OBJECT

public:
    using DynamicBlockController::DynamicBlockController;

    TwoStateProperty* activeProperty() const { return m_active; }
    QIntProperty* positionProperty() const { return m_position; }

protected:
    // The edit buffer's "@position" of the group, 0 when it has none.
    int readPosition() const;
    // Active from the topology (unchanged when it can not be read), Model and the parameters
    // from the edit buffer, then Position.
    void reloadMarker(const QStringList& activeTopologies);
    // True when the sender was Active or Position and has been handled.
    bool applyMarkerChange(QObject* sender);

    TwoStateProperty* m_active = nullptr;
    QIntProperty* m_position = nullptr;
    bool m_markerUpdating = false;
};
