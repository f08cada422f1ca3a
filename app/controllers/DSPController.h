#pragma once
// One of the unit's two DSPs: its topology, load and resource counters, and the sixteen block
// slots, found by number, by location or by group. The slots keep their numbers and groups while
// their locations move.

#include "app/controllers/OrvexController.h"

#include <QList>

class BlockController;
class ControlDefinitions;
class InputController;
class JoinController;
class OutputController;
class SplitController;

class DSPController : public OrvexController {
    Q_OBJECT

public:
    enum { kBlocks = 16 };

    DSPController(const QString& name, int dspIndex, ControlDefinitions* controlDefinitions,
                  ControlLayer* layer, Editor* editor, NormalizationAlgorithmFactory* factory,
                  QUndoStack* undoStack, QObject* parent);

    int dspIndex() const { return m_dspIndex; }
    BlockController* blockAt(int number) const;
    BlockController* blockAt(int path, int position) const;
    BlockController* blockByGroup(const QString& group) const;
    void swapBlockLocations(BlockController* a, BlockController* b);
    InputController* inputController(int side) const {
        return side == 0 || side == 1 ? m_inputs[side] : nullptr;
    }
    OutputController* outputController(int side) const {
        return side == 0 || side == 1 ? m_outputs[side] : nullptr;
    }
    SplitController* splitController() const { return m_split; }
    JoinController* joinController() const { return m_join; }
    // Whether Input0 or Input1 takes that return (1-4), alone or in its stereo pair.
    bool usesReturn(int number) const;
    bool usesReturn1() const { return usesReturn(1); }
    bool usesReturn2() const { return usesReturn(2); }
    bool usesReturn3() const { return usesReturn(3); }
    bool usesReturn4() const { return usesReturn(4); }
    // Every input of both DSPs tells both inputs of this one of its source; run once both exist.
    void connectInputSources();

public Q_SLOTS:
    void onPropertyChanged() override {}
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    void readLoad();

    int m_dspIndex;
    QStringProperty* m_topology = nullptr;
    QRealProperty* m_load = nullptr;
    QIntProperty* m_ampsCount = nullptr;
    QIntProperty* m_cabsCount = nullptr;
    QIntProperty* m_ir1024BlocksCount = nullptr;
    InputController* m_inputs[2] = {};
    OutputController* m_outputs[2] = {};
    SplitController* m_split = nullptr;
    JoinController* m_join = nullptr;
    QList<BlockController*> m_blocks;
};
