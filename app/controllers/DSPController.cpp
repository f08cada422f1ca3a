/*
 * Builds the property tree of one DSP and keeps its topology and load in step with the edit
 * buffer. The constructor creates the children under fixed names and groups; the lookups then scan
 * the block list and compare live property values, so a moved block is found at its new place
 * without any index to maintain. Notifications run the other way: a preset, signal-flow or block
 * change makes the controller read the topology and load again from the librarian. The input
 * sources are linked in a separate step, connectInputSources(), because it reaches into both DSPs.
 */
#include "app/controllers/DSPController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/InputController.h"
#include "app/controllers/JoinController.h"
#include "app/controllers/OutputController.h"
#include "app/controllers/SplitController.h"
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
    for (int side = 0; side < 2; ++side) {
        // The child names matter beyond this constructor: connectInputSources() finds the inputs
        // by paths ending in Input0 and Input1. Side 0 belongs to the group "inputA", side 1 to
        // "inputB".
        m_inputs[side] = createChildController<InputController>(
            QStringLiteral("Input%1").arg(side), dspIndex,
            QString::fromLatin1(side == 0 ? "inputA" : "inputB"), controlDefinitions);
    }
    for (int side = 0; side < 2; ++side) {
        m_outputs[side] = createChildController<OutputController>(
            QStringLiteral("Output%1").arg(side), dspIndex,
            QString::fromLatin1(side == 0 ? "outputA" : "outputB"), controlDefinitions);
    }
    m_split = createChildController<SplitController>(QStringLiteral("Split"), dspIndex,
                                                     QStringLiteral("split"), controlDefinitions);
    m_join = createChildController<JoinController>(QStringLiteral("Join"), dspIndex, QStringLiteral("join"),
                                                   controlDefinitions);
    for (int number = 0; number < kBlocks; ++number) {
        // Appending in ascending order makes the list index equal the block number, which
        // blockAt(int) relies on. Slot 5, for instance, is named "Block5" and keeps the group
        // "block5" wherever it is moved.
        m_blocks.append(createChildController<BlockController>(
            QStringLiteral("Block%1").arg(number), dspIndex, number, QStringLiteral("block%1").arg(number),
            controlDefinitions));
    }
}

BlockController* DSPController::blockAt(int number) const {
    // QList::value() yields a null pointer for a number outside the list, negative ones included,
    // so callers must be ready for null.
    return m_blocks.value(number);
}

// Compares the current path and position of each slot in number order. Should two slots share a
// location, the lower number wins; a location that no slot holds gives null.
BlockController* DSPController::blockAt(int path, int position) const {
    for (BlockController* block : m_blocks) {
        if (block->pathProperty()->value() == path && block->positionProperty()->value() == position) {
            return block;
        }
    }
    return nullptr;
}

// The comparison is exact and case-sensitive: "block3" finds slot 3, while a group such as "split"
// gives null because only block slots are searched.
BlockController* DSPController::blockByGroup(const QString& group) const {
    for (BlockController* block : m_blocks) {
        if (block->groupName() == group) {
            return block;
        }
    }
    return nullptr;
}

// Both arguments must be non-null. The location of the first block is saved before it is
// overwritten, since the second block needs it afterwards. Between the two halves both blocks
// report the same location, so a location lookup made at that moment finds the lower-numbered one.
void DSPController::swapBlockLocations(BlockController* a, BlockController* b) {
    const int path = a->pathProperty()->value();
    const int position = a->positionProperty()->value();
    a->pathProperty()->setValue(b->pathProperty()->value());
    a->positionProperty()->setValue(b->positionProperty()->value());
    b->pathProperty()->setValue(path);
    b->positionProperty()->setValue(position);
}

bool DSPController::usesReturn(int number) const {
    // The mono return of that number (7 to 10) or the stereo pair holding it (11, 12).
    const int pair = number <= 2 ? 11 : 12;
    // Return 3, for example, is in use when either input is set to source 9 (6 + 3) or to the pair
    // 12; return 2 matches 8 or 11. Only the two inputs of this DSP are looked at, so a caller
    // asking about the whole unit has to ask both DSP controllers.
    for (const InputController* input : m_inputs) {
        const int source = input->inputProperty()->value();
        if (source == 6 + number || source == pair) {
            return true;
        }
    }
    return false;
}

// Each input of this DSP listens to the source choice of all four inputs, its own included, so it
// is told when another input changes. Call it once, after both DSP controllers exist: a property
// not yet registered is passed over silently, and a second call would connect everything twice.
void DSPController::connectInputSources() {
    if (controlLayer() == nullptr) {
        return;
    }
    for (InputController* input : m_inputs) {
        for (int dsp = 0; dsp < 2; ++dsp) {
            for (int side = 0; side < 2; ++side) {
                if (QObjProperty* source = controlLayer()->getProperty(
                        QStringLiteral("/SignalFlow/Dsp%1/Input%2/Input").arg(dsp).arg(side))) {
                    connect(source, &QObjProperty::changed, input, &Controller::onPropertyChanged);
                }
            }
        }
    }
}

void DSPController::readLoad() {
    KxVariant load;
    const bool read =
        editor()->librarian()->getEditBufferValue(
            -1, KxVariant("global"), kxTextVariant(QStringLiteral("dspLoad%1").arg(m_dspIndex)), load) >= 0;
    // A failed read or a value that is not a float shows as 0, so the load of the previous preset
    // does not linger.
    m_load->setValue(read && load.type() == KxVariant::TypeFloat ? double(load.toFloat()) : 0.0);
}

void DSPController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    if (editor() == nullptr || editor()->librarian() == nullptr) {
        return;
    }
    const bool reload = name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
                        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange");
    // Block edits are not filtered by DSP, so a block added on the other DSP also triggers a fresh
    // read here.
    const bool blockEdit = name == QLatin1String("EditBuffer_OrvexBlockAdded") ||
                           name == QLatin1String("EditBuffer_OrvexBlockRemoved");
    // A block added to an empty path B opens it ("A" becomes "AB") with no signal-flow notice.
    if (reload || blockEdit) {
        KxVariant topology;
        const bool read = editor()->librarian()->getEditBufferValue(
                              -1, KxVariant("global"),
                              kxTextVariant(QStringLiteral("@topology%1").arg(m_dspIndex)), topology) >= 0;
        // A failed read clears the topology instead of keeping the one of the previous preset.
        m_topology->setString(read ? QString::fromUtf8(topology.stringValue().c_str()) : QString());
    }
    if (reload || blockEdit) {
        readLoad();
    } else if (name == QLatin1String("EditBuffer_ParamChanged") &&
               infoMap.value(QStringLiteral("paramID")).toString() == QLatin1String("@model") &&
               infoMap.value(QStringLiteral("dsp")).toInt() == m_dspIndex) {
        readLoad();
    }
}
