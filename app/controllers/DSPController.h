#pragma once
// One of the unit's two DSPs: its topology, load and resource counters, and the sixteen block
// slots, found by number, by location or by group. The slots keep their numbers and groups while
// their locations move.

#include "app/controllers/OrvexController.h"

#include <QList>

class BlockController;
class ControlDefinitions;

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
    QList<BlockController*> m_blocks;
};
