#include "app/controllers/DSPController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

DSPController::DSPController(const QString& name, int dspIndex, ControlDefinitions* controlDefinitions,
                             ControlLayer* layer, Editor* editor, NormalizationAlgorithmFactory* factory,
                             QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent), m_dspIndex(dspIndex) {
    m_topology = createUndoableStringProperty(QStringLiteral("Topology"), "", true, 32767);
    m_load = createRealProperty(QStringLiteral("Load"), 0.0, 0.0, 100.0, 0.0, true,
                                tr("DSP %1 Load").arg(dspIndex), "%.1f %%", 0);
    m_ampsCount = createIntProperty(QStringLiteral("AmpsCount"), 0, 0, 4);
    m_cabsCount = createIntProperty(QStringLiteral("CabsCount"), 0, 0, 4);
    m_ir1024BlocksCount = createIntProperty(QStringLiteral("IR1024BlocksCount"), 0, 0, 4);
    for (int number = 0; number < kBlocks; ++number) {
        m_blocks.append(createChildController<BlockController>(
            QStringLiteral("Block%1").arg(number), dspIndex, number, QStringLiteral("block%1").arg(number),
            controlDefinitions));
    }
}

BlockController* DSPController::blockAt(int number) const {
    return m_blocks.value(number);
}

BlockController* DSPController::blockAt(int path, int position) const {
    for (BlockController* block : m_blocks) {
        if (block->pathProperty()->value() == path && block->positionProperty()->value() == position) {
            return block;
        }
    }
    return nullptr;
}

BlockController* DSPController::blockByGroup(const QString& group) const {
    for (BlockController* block : m_blocks) {
        if (block->groupName() == group) {
            return block;
        }
    }
    return nullptr;
}

void DSPController::swapBlockLocations(BlockController* a, BlockController* b) {
    const int path = a->pathProperty()->value();
    const int position = a->positionProperty()->value();
    a->pathProperty()->setValue(b->pathProperty()->value());
    a->positionProperty()->setValue(b->positionProperty()->value());
    b->pathProperty()->setValue(path);
    b->positionProperty()->setValue(position);
}

void DSPController::readLoad() {
    KxVariant load;
    const bool read =
        editor()->librarian()->getEditBufferValue(
            -1, KxVariant("global"), kxTextVariant(QStringLiteral("dspLoad%1").arg(m_dspIndex)), load) >= 0;
    m_load->setValue(read && load.type() == KxVariant::TypeFloat ? double(load.toFloat()) : 0.0);
}

void DSPController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    if (editor() == nullptr || editor()->librarian() == nullptr) {
        return;
    }
    const bool reload = name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
                        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange");
    if (reload) {
        KxVariant topology;
        const bool read = editor()->librarian()->getEditBufferValue(
                              -1, KxVariant("global"),
                              kxTextVariant(QStringLiteral("@topology%1").arg(m_dspIndex)), topology) >= 0;
        m_topology->setString(read ? QString::fromUtf8(topology.stringValue().c_str()) : QString());
    }
    if (reload || name == QLatin1String("EditBuffer_OrvexBlockAdded") ||
        name == QLatin1String("EditBuffer_OrvexBlockRemoved")) {
        readLoad();
    } else if (name == QLatin1String("EditBuffer_ParamChanged") &&
               infoMap.value(QStringLiteral("paramID")).toString() == QLatin1String("@model") &&
               infoMap.value(QStringLiteral("dsp")).toInt() == m_dspIndex) {
        readLoad();
    }
}
