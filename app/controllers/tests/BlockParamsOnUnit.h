#pragma once
// A connected unit under the editor's control layer, with the library notifications the bridge
// delivered recorded, and the librarian and the unit's blocks at hand.

#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "foundation/KxVariant.h"
#include "sim/floorunit/SimUnitServices.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class ControlDefinitions;
class IKxEditorLibrarian;

// The signal-flow path a block's properties live under, with no work of its own.
class FlowNode : public OrvexController {
public:
    using OrvexController::OrvexController;
    void onPropertyChanged() override {}
};

// A block controller with the model property its kinds all have.
class ModelledBlock : public DynamicBlockController {
public:
    ModelledBlock(const QString& name, int dspIndex, const QString& groupName,
                  ControlDefinitions* definitions, ControlLayer* layer, Editor* editor,
                  NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
};

class BlockParamsOnUnit : public ControllersOnMachine {
protected:
    void SetUp() override;
    // False: the layer's signal flow gives way to bare nodes at its paths (see FlowNode).
    virtual bool realSignalFlow() const { return false; }
    void makeFlowNodes();

    IKxEditorLibrarian* librarian() const;
    SimUnitServices& panel() { return m_unit->services(); }
    std::size_t requestCount() const { return m_unit->frames().requests().size(); }
    // The unit's block id of a slot: path 0 or 1, position 0 to 7.
    static int unitBlockId(int dsp, int path, int position) { return 12 + 16 * dsp + 8 * path + position; }
    // A parameter of the unit's block by its index among the model's parameters without "@".
    float unitParam(int blockId, std::uint32_t index);
    // The group of the new block, empty when the unit refused it.
    QString addBlock(int dsp, int path, int position, const QString& model, int flags = 0);
    KxVariant editValue(int dsp, const QString& group, const QString& name);
    // Until a notification of that name arrived after the mark (see mark()).
    bool waitNotification(const QString& name);
    void mark() { m_notifications.clear(); }
    int notificationCount(const QString& name) const { return m_notifications.count(name); }
    // Lets the unit's and the library's traffic settle, then the requests the unit got since.
    std::size_t settledRequestsSince(std::size_t from);
    // "channel/opcode" of each request since, for a failure's message.
    std::string requestsSince(std::size_t from) const;
    // Returns once no request has reached the unit for quietMs.
    void waitForQuietUnit(int quietMs);
    void notify(const QString& name, const QMap<QVariant, QVariant>& info);
    // The controller of a new block of that model at path 0, position 2, under
    // /SignalFlow/Dsp<dsp>/Block3.
    DynamicBlockController* blockOf(const QString& model, int dsp = 0,
                                    ControlDefinitions* definitions = nullptr);
    // The property below /SignalFlow/Dsp<dsp>/Block3.
    QObjProperty* blockProperty(const QString& path, int dsp = 0) const;

    QStringList m_notifications;
    // Plugged in once the layer's device controller runs.
    SimFloorUnit* m_unit = nullptr;
    FlowNode* m_dsp[2] = {};
};
