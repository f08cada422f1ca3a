/*
 * Keeps one selected slot in step with the model browser's indexes and the unit's edit cursor, and
 * carries out copy, paste, save and clear commands on the edit buffer. Slots 0-31 are blocks, 16
 * to a DSP, and 32-43 are the inputs, outputs, splits and joins. Interface actions arrive as
 * property changes in onPropertyChanged, which picks its work by sender; the library's changes
 * arrive in onEdLibNotification, which re-reads the cursor or the selected block. Category,
 * processor and model form a chain in which changing one index clears the next, so they have to be
 * written in that order. Two flags, one for the cursor and one for the saved browser selection,
 * stop a write made here from being answered as if the user had made it.
 */
#include "app/controllers/SignalFlowController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/CategoriesModel.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/InputController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/ModelsModel.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/controllers/OutputController.h"
#include "app/controllers/PellaneController.h"
#include "app/controllers/ProcessorsModel.h"
#include "app/controllers/SecondaryBlockController.h"
#include "app/controllers/SnapshotsController.h"
#include "app/controllers/TempoController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>

#include <climits>

namespace {

// The library's answer for a per-DSP limit reached.
constexpr std::int32_t kRefusedPaste = -2;

} // namespace

// The order matters: the string properties come before the list models that take them as
// arguments, and both DSPs before their input sources are connected.
SignalFlowController::SignalFlowController(const QString& name, ControlDefinitions* controlDefinitions,
                                           ControlLayer* layer, Editor* editor,
                                           NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                           QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    // With a layer of another type the definitions stay null, and syncModelSelection and
    // pasteLimit then return before using them.
    if (auto* orvex = qobject_cast<OrvexControlLayer*>(layer)) {
        m_modelDefinitions = orvex->modelDefinitionsController();
    }
    // -1 is no selection and 43 the last fixed slot, the join of DSP 1. Selection changes drive
    // selectionChanged.
    m_selectedBlockIndex = createUndoableIntProperty(QStringLiteral("SelectedBlockIndex"), -1, -1, 43, "");
    m_currentCategoryIndex = createIntProperty(QStringLiteral("CurrentCategoryIndex"), 0, -1, INT_MAX);
    m_currentProcessorIndex = createIntProperty(QStringLiteral("CurrentProcessorIndex"), -1, -1, INT_MAX);
    m_currentModelIndex = createIntProperty(QStringLiteral("CurrentModelIndex"), -1, -1, INT_MAX);
    m_currentSecondaryModelIndex =
        createIntProperty(QStringLiteral("CurrentSecondaryModelIndex"), -1, -1, INT_MAX);
    m_showModelList = createTwoStateProperty(QStringLiteral("ShowModelList"), false);
    m_saveCurrentModelSelection = createTwoStateProperty(QStringLiteral("SaveCurrentModelSelection"), false);
    m_currentCategory = createStringProperty(QStringLiteral("CurrentCategory"), QString(), true, 32767);
    m_cabCategory = createStringProperty(QStringLiteral("CabCategory"), QStringLiteral("Cab"), true, 32767);
    m_currentProcessor = createStringProperty(QStringLiteral("CurrentProcessor"), QString(), true, 32767);
    m_singleProcessor =
        createStringProperty(QStringLiteral("SingleProcessor"), QStringLiteral("Single"), true, 32767);
    m_currentModel = createUndoableStringProperty(QStringLiteral("CurrentModel"), "None", true, 32767);
    createUndoableStringProperty(QStringLiteral("CurrentModelDisplayName"), "", true, 32767);
    m_clearAllControllers = createLabelledTwoStateProperty(
        QStringLiteral("ClearAllControllers"), tr("Clear All Controllers"), {QString(), QString()}, false);
    m_saveEditBuffer = createTwoStateProperty(QStringLiteral("SaveEditBuffer"), false);
    m_saveEditBufferTo = createStringProperty(QStringLiteral("SaveEditBufferTo"), QString(), true, 32767);
    m_isEditBufferModified = createTwoStateProperty(QStringLiteral("IsEditBufferModified"), false);
    m_copyBlock = createTwoStateProperty(QStringLiteral("CopyBlock"), false);
    m_pasteBlock = createTwoStateProperty(QStringLiteral("PasteBlock"), false);
    m_copyInputIndex = createIntProperty(QStringLiteral("CopyInputIndex"), 0, 0, INT_MAX);
    m_copyOutputIndex = createIntProperty(QStringLiteral("CopyOutputIndex"), 0, 0, INT_MAX);
    createIntProperty(QStringLiteral("ModelsList"), 0, 0, INT_MAX);
    m_loopersCount = createIntProperty(QStringLiteral("LoopersCount"), 0, 0, INT_MAX);
    for (int number = 1; number <= 4; ++number) {
        m_returnCounts[number - 1] =
            createIntProperty(QStringLiteral("Return%1BlocksCount").arg(number), 0, 0, INT_MAX);
    }
    // The range matches SelectDirection, from NoSelectDirection (-1) to Down (3).
    m_blockSelectDirection = createIntProperty(QStringLiteral("BlockSelectDirection"), -1, -1, 3);

    // If the file can't be opened or holds no JSON object, modelList stays empty and the list
    // models are built from an empty object.
    QFile file(ModelDefinitionsController::modelListFilePath());
    QJsonObject modelList;
    if (file.open(QIODevice::ReadOnly)) {
        modelList = QJsonDocument::fromJson(file.readAll()).object();
    }
    // The processor list is given the current category, and the model list the category and
    // processor. The second-model list uses the same class with its own pair of properties,
    // initially "Cab" and "Single", so browsing the main list doesn't touch it.
    m_categoriesModel = new CategoriesModel(modelList, this);
    m_processorsModel = new ProcessorsModel(modelList, m_currentCategory, this);
    m_modelsModel = new ModelsModel(modelList, m_currentCategory, m_currentProcessor, this);
    m_secondaryModelsModel = new ModelsModel(modelList, m_cabCategory, m_singleProcessor, this);

    for (int dsp = 0; dsp < DspsCount; ++dsp) {
        m_dsp[dsp] =
            createChildController<DSPController>(QStringLiteral("Dsp%1").arg(dsp), dsp, controlDefinitions);
    }
    // A loop of its own, so that both DSP controllers exist before either connects its sources.
    for (DSPController* dsp : m_dsp) {
        dsp->connectInputSources();
    }
    m_tempo = createChildController<TempoController>(QStringLiteral("Tempo"));
    m_snapshots = createChildController<SnapshotsController>(QStringLiteral("Snapshots"));
    m_pellane = createChildController<PellaneController>(QStringLiteral("Pellane"), controlDefinitions);
}

// Gives null outside 0-1, which lets callers pass on a DSP number from the unit or the interface
// and test the result.
DSPController* SignalFlowController::dspController(int index) const {
    return index >= 0 && index < DspsCount ? m_dsp[index] : nullptr;
}

// Works only for a selected block: with no selection, a fixed slot or no model definitions, the
// browser is left as it was. The writes go category, processor, model, because onPropertyChanged
// sets the processor index to -1 on a category change and the model index to -1 on a processor
// change; another order would wipe a value just written.
void SignalFlowController::syncModelSelection() {
    const int selected = m_selectedBlockIndex->value();
    if (selected < 0 || selected >= BlocksCount || m_modelDefinitions == nullptr) {
        return;
    }
    // The slot splits into DSP and block: slot 20 is 20 / 16 = DSP 1 and 20 % 16 = block 4.
    BlockController* block = m_dsp[selected / BlocksPerDsp]->blockAt(selected % BlocksPerDsp);
    if (block == nullptr) {
        return;
    }
    const QString model = block->modelProperty()->string();
    const QString secondary = block->secondaryBlockController()->modelProperty()->string();
    m_currentCategoryIndex->setValue(
        m_categoriesModel->indexOfCategory(m_modelDefinitions->categoryDisplayName(model, secondary)));
    // The name comes from the models alone, so a "Stereo" answer is turned into "Mono" when the
    // block itself isn't set to stereo.
    QString processor = m_modelDefinitions->processorDisplayName(model, secondary);
    if (processor == QLatin1String("Stereo") && !block->isStereoProperty()->state()) {
        processor = QStringLiteral("Mono");
    }
    m_currentProcessorIndex->setValue(m_processorsModel->indexOfProcessor(processor));
    // The second model's index is outside the chain of resets, so its place among these writes is
    // free.
    m_currentSecondaryModelIndex->setValue(m_secondaryModelsModel->indexOfModel(secondary));
    m_currentModelIndex->setValue(m_modelsModel->indexOfModel(model));
}

namespace {

// The fixed slots past the blocks: their groups and DSPs.
struct FixedSlot {
    int slot;
    const char* group;
    int dsp;
};
// Read in both directions: slot to group and DSP when the cursor is written, group and DSP to slot
// when it is read. A group name alone is ambiguous, as "inputA" is slot 32 on DSP 0 and slot 34 on
// DSP 1. The slot numbers must agree with the Constants enum.
const FixedSlot kFixedSlots[] = {{32, "inputA", 0},  {33, "inputB", 0},  {34, "inputA", 1},
                                 {35, "inputB", 1},  {36, "outputA", 0}, {37, "outputB", 0},
                                 {38, "outputA", 1}, {39, "outputB", 1}, {40, "split", 0},
                                 {41, "split", 1},   {42, "join", 0},    {43, "join", 1}};

// Null for block slots and for -1, which writeDeviceCursor uses to tell a block from a fixed slot.
const FixedSlot* fixedSlot(int slot) {
    for (const FixedSlot& fixed : kFixedSlots) {
        if (fixed.slot == slot) {
            return &fixed;
        }
    }
    return nullptr;
}

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

} // namespace

// Null for no selection and for the fixed slots 32-43, so a non-null result also tells callers
// that a block slot is selected.
BlockController* SignalFlowController::selectedBlockController() const {
    const int s = m_selectedBlockIndex->value();
    return s >= 0 && s < BlocksCount ? m_dsp[s / BlocksPerDsp]->blockAt(s % BlocksPerDsp) : nullptr;
}

// Empty when nothing is selected. Copy and paste compare the start of this name ("block", "input"
// and so on) to learn what kind of slot it is.
QString SignalFlowController::selectedGroupName() const {
    const int s = m_selectedBlockIndex->value();
    if (s >= 0 && s < BlocksCount) {
        BlockController* block = selectedBlockController();
        return block != nullptr ? block->groupName() : QString();
    }
    const FixedSlot* fixed = fixedSlot(s);
    return fixed != nullptr ? QString::fromLatin1(fixed->group) : QString();
}

// The result is 0 or 1 whatever the selection, so copyBlock can index m_dsp with it unchecked. No
// selection (-1) takes the first branch and gives DSP 0.
int SignalFlowController::selectedDspIndex() const {
    const int s = m_selectedBlockIndex->value();
    if (s < BlocksCount) {
        return s < BlocksPerDsp ? 0 : 1;
    }
    const FixedSlot* fixed = fixedSlot(s);
    return fixed != nullptr ? fixed->dsp : 1;
}

// Turns the cursor held in the edit buffer into a slot number, first by group name and then, when
// there is none, by path and position. -1 means no library, an unknown DSP or no matching block.
int SignalFlowController::readDeviceCursor() const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    const auto read = [&](const char* tag, KxVariant& value) {
        return librarian->getEditBufferValue(-1, KxVariant("global"), KxVariant(tag), value) >= 0;
    };
    KxVariant value;
    // A cursor whose DSP can't be read is taken to be on DSP 0.
    const int d = read("@cursor_dsp", value) ? int(value.toInt32()) : 0;
    DSPController* dsp = dspController(d);
    if (dsp == nullptr) {
        return -1;
    }
    KxVariant group;
    const QString g = read("@cursor_group", group) ? textOf(group) : QString();
    // An empty block is addressed by its place, the form writeDeviceCursor uses for it. Block 3 of
    // DSP 1 gives slot 3 + 16 * 1 = 19.
    if (g.isEmpty()) {
        KxVariant path;
        KxVariant position;
        read("@cursor_path", path);
        read("@cursor_position", position);
        BlockController* block = dsp->blockAt(int(path.toInt32()), int(position.toInt32()));
        return block != nullptr ? block->blockIndex() + BlocksPerDsp * d : -1;
    }
    // The fixed slots are tried before the blocks and matched on DSP as well as name, since both
    // DSPs have the same group names.
    for (const FixedSlot& fixed : kFixedSlots) {
        if (fixed.dsp == d && g == QLatin1String(fixed.group)) {
            return fixed.slot;
        }
    }
    BlockController* block = dsp->blockByGroup(g);
    return block != nullptr ? block->blockIndex() + BlocksPerDsp * d : -1;
}

// Writes the selection to the unit. For a block it reads the place from the current selection and
// not from the argument, so the slot passed in must be the one selected, as it is in
// selectionChanged.
void SignalFlowController::writeDeviceCursor(int slot) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr || slot < 0) {
        return;
    }
    const auto write = [&](const char* tag, const KxVariant& value) {
        librarian->setEditBufferParam(-1, KxVariant("global"), KxVariant(tag), value);
    };
    if (const FixedSlot* fixed = fixedSlot(slot)) {
        write("@cursor_dsp", KxVariant(std::int32_t(fixed->dsp)));
        write("@cursor_group", KxVariant(fixed->group));
        return;
    }
    BlockController* block = selectedBlockController();
    if (block == nullptr) {
        return;
    }
    write("@cursor_dsp", KxVariant(std::uint32_t(block->dspIndex())));
    // A filled block is named by its group; an empty one is given by path and position, which
    // readDeviceCursor falls back on when the group is empty.
    if (!block->isEmpty()) {
        write("@cursor_group", kxTextVariant(block->groupName()));
    } else {
        write("@cursor_path", KxVariant(std::int32_t(block->pathProperty()->value())));
        write("@cursor_position", KxVariant(std::int32_t(block->positionProperty()->value())));
    }
}

// Runs on a change of the selected slot, from the interface or from the unit's cursor. The copy
// and paste states are left alone at -1, the value selectFromCursor passes through on its way to
// the real slot.
void SignalFlowController::selectionChanged() {
    const int s = m_selectedBlockIndex->value();
    if (s != -1) {
        updateCopyEnabled();
        updatePasteEnabled();
    }
    // Hiding the list also drops the saved browser selection without restoring it, so the old
    // indexes can't overwrite those syncModelSelection sets next.
    m_showModelList->setState(false);
    if (selectedBlockController() != nullptr) {
        syncModelSelection();
    }
    // A selection that came from the unit's cursor isn't written back to it.
    if (!m_cursorUpdating) {
        writeDeviceCursor(s);
    }
}

// The flag covers both writes below. It relies on selectionChanged running inside setValue: if the
// change were delivered later, the flag would already be false and the cursor would be echoed to
// the unit.
void SignalFlowController::selectFromCursor() {
    // -1 first, so that a cursor on the slot already selected still refreshes the browser and
    // the copy and paste states.
    m_cursorUpdating = true;
    m_selectedBlockIndex->setValue(-1);
    m_selectedBlockIndex->setValue(readDeviceCursor());
    m_cursorUpdating = false;
}

void SignalFlowController::updateCopyEnabled() {
    const int s = m_selectedBlockIndex->value();
    BlockController* block = selectedBlockController();
    // The conditional takes in the whole && chain: a block slot can be copied when it isn't empty,
    // while a fixed slot or no selection leaves copy enabled.
    m_copyBlock->setEnabled(s >= 0 && s < BlocksCount && block != nullptr ? !block->isEmpty() : true);
}

// Paste replaces the target, so each check takes the present total, removes what the target's
// model uses and adds what the copied one needs. The first limit broken is returned. An empty
// result also comes back when no block is selected or the definitions are absent. Callers check
// beforehand that the clipboard holds a block, as the copied model is meaningful only then.
QString SignalFlowController::pasteLimit() const {
    BlockController* target = selectedBlockController();
    DSPController* dsp = dspController(selectedDspIndex());
    if (target == nullptr || dsp == nullptr || m_modelDefinitions == nullptr) {
        return QString();
    }
    ModelDefinitionsController* defs = m_modelDefinitions;
    const BlockClipboard& c = m_clipboard;
    const QString model = target->modelProperty()->string();
    const QString secondary = target->secondaryBlockController()->modelProperty()->string();
    const bool stereo = target->isStereoProperty()->state();
    // The DSP's counters are found by name among its direct children; one that isn't found counts
    // as 0.
    const auto intOf = [dsp](const char* name) {
        auto* property = qobject_cast<QIntProperty*>(
            dsp->findChild<QObjProperty*>(QLatin1String(name), Qt::FindDirectChildrenOnly));
        return property != nullptr ? property->value() : 0;
    };
    auto* load = qobject_cast<QRealProperty*>(
        dsp->findChild<QObjProperty*>(QStringLiteral("Load"), Qt::FindDirectChildrenOnly));
    const double dspLoad = load != nullptr ? load->value() : 0.0;
    // Exactly 90 still passes. With a DSP load of 80, a target of 10 and a copied block of 25, the
    // sum is 80 - 10 + 25 = 95 and the paste is refused.
    if (dspLoad - defs->modelLoad(model, secondary, stereo) +
            defs->modelLoad(c.copiedModel, c.copiedSecondaryModel, c.copiedStereo) >
        90.0) {
        return QStringLiteral("DSP LOAD");
    }
    // At most two amps on a DSP. With two present, pasting a one-amp block over another gives 2 +
    // 1 - 1 = 2 and passes; over a block without an amp it gives 3 and fails. The cab check below
    // works the same way.
    if (intOf("AmpsCount") + defs->ampsCount(c.copiedModel, c.copiedSecondaryModel) -
            defs->ampsCount(model, secondary) >
        2) {
        return QStringLiteral("AMPS COUNT");
    }
    if (intOf("CabsCount") + defs->cabsCount(c.copiedModel, c.copiedSecondaryModel) -
            defs->cabsCount(model, secondary) >
        2) {
        return QStringLiteral("CABS COUNT");
    }
    // Unlike the amp and cab counts, this one looks at the primary models only.
    if (intOf("IR1024BlocksCount") + defs->irsCount(c.copiedModel) - defs->irsCount(model) > 2) {
        return QStringLiteral("IRS COUNT");
    }
    // The looper count is kept here for the whole preset and not on a DSP, so a looper on either
    // DSP uses up the single place.
    if (m_loopersCount->value() + defs->loopersCount(c.copiedModel) - defs->loopersCount(model) > 1) {
        return QStringLiteral("LOOPERS COUNT");
    }
    const int copiedReturns[4] = {defs->return1Count(c.copiedModel), defs->return2Count(c.copiedModel),
                                  defs->return3Count(c.copiedModel), defs->return4Count(c.copiedModel)};
    const int targetReturns[4] = {defs->return1Count(model), defs->return2Count(model),
                                  defs->return3Count(model), defs->return4Count(model)};
    // Each of the four returns may be used once in the preset, by a block or by a DSP that reports
    // it through usesReturn. If DSP 0 uses return 2 and the copied block needs it too, 0 + 1 + 0 +
    // 1 - 0 = 2 and the paste is refused. Array indexes start at 0, return numbers at 1.
    for (int k = 0; k < 4; ++k) {
        const int r = m_returnCounts[k]->value() + (m_dsp[0]->usesReturn(k + 1) ? 1 : 0) +
                      (m_dsp[1]->usesReturn(k + 1) ? 1 : 0) + copiedReturns[k] - targetReturns[k];
        if (r > 1) {
            return QStringLiteral("RETURNS COUNT");
        }
    }
    return QString();
}

// Paste needs a slot of the same kind as the one copied, and for blocks also room on the DSP.
// Kinds are compared by prefix, so a copied "inputA" can go onto "inputB" or onto the other DSP.
void SignalFlowController::updatePasteEnabled() {
    const QString copied = m_clipboard.copiedGroup;
    const QString selected = selectedGroupName();
    bool enabled = true;
    if (copied.isEmpty()) {
        enabled = false;
    } else if (copied.startsWith(QLatin1String("block"))) {
        if (!selected.startsWith(QLatin1String("block"))) {
            enabled = false;
        } else {
            const QString limit = pasteLimit();
            if (!limit.isEmpty()) {
                qDebug().noquote() << QStringLiteral("PASTE FALSE: ") + limit;
                enabled = false;
            }
        }
    } else {
        for (const char* prefix : {"input", "output", "split", "join"}) {
            if (copied.startsWith(QLatin1String(prefix))) {
                enabled = selected.startsWith(QLatin1String(prefix));
                break;
            }
        }
    }
    m_pasteBlock->setEnabled(enabled);
}

// The clipboard is changed only when the library accepts the copy, so after a failure it still
// describes the last copy that succeeded. The model, second model and stereo state are stored at
// that moment because pasteLimit needs them later, when the source block may have changed or gone.
void SignalFlowController::copyBlock() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    const int dsp = selectedDspIndex();
    const QString group = selectedGroupName();
    if (librarian != nullptr && librarian->copy(dsp, kxTextVariant(group)) >= 0) {
        m_clipboard.copiedGroup = group;
        // Copying an input, output, split or join leaves the earlier model fields in place;
        // pasteLimit isn't consulted for those groups.
        if (group.startsWith(QLatin1String("block"))) {
            if (BlockController* block = selectedBlockController()) {
                m_clipboard.copiedModel = block->modelProperty()->string();
                m_clipboard.copiedSecondaryModel =
                    block->secondaryBlockController()->modelProperty()->string();
                m_clipboard.copiedStereo = block->isStereoProperty()->state();
            }
        } else if (group == QLatin1String("inputA") || group == QLatin1String("inputB")) {
            m_copyInputIndex->setValue(m_dsp[dsp]
                                           ->inputController(group == QLatin1String("inputA") ? 0 : 1)
                                           ->inputProperty()
                                           ->value());
        } else if (group == QLatin1String("outputA") || group == QLatin1String("outputB")) {
            m_copyOutputIndex->setValue(m_dsp[dsp]
                                            ->outputController(group == QLatin1String("outputA") ? 0 : 1)
                                            ->outputProperty()
                                            ->value());
        }
    }
    // The clipboard may now hold another kind of group, which changes whether the selected slot
    // accepts a paste.
    updatePasteEnabled();
    // Lowered again so that the next request is a change from false to true. The change this
    // causes returns to onPropertyChanged, where the state test ignores it.
    m_copyBlock->setState(false);
}

// Pastes into the selected slot, then lowers the request flag whatever the outcome. A block
// supplies its own location value; of the fixed slots, the B input and output use 65536 and the
// others 0.
void SignalFlowController::pasteBlock() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    const int dsp = selectedDspIndex();
    std::uint32_t location = 0;
    if (BlockController* block = selectedBlockController()) {
        location = std::uint32_t(block->locationValue());
    } else {
        const QString group = selectedGroupName();
        location = group == QLatin1String("inputB") || group == QLatin1String("outputB") ? 65536u : 0u;
    }
    // The enabled flag is only worked out on a selection change; the unit's panel may have filled
    // the DSP since, and a block past its limits is refused as the unit would refuse it.
    const bool overLimit = m_clipboard.copiedGroup.startsWith(QLatin1String("block")) &&
                           selectedGroupName().startsWith(QLatin1String("block")) && !pasteLimit().isEmpty();
    // Brings the enabled state up to date with the limit just found.
    if (overLimit) {
        updatePasteEnabled();
    }
    // An over-limit paste never reaches the library, and a missing library counts as -1. Both are
    // negative, so they show the same status text as a refusal by the library itself.
    const std::int32_t rc = overLimit              ? kRefusedPaste
                            : librarian != nullptr ? librarian->paste(dsp, KxVariant(location))
                                                   : -1;
    if (rc < 0 && controlLayer() != nullptr) {
        if (auto* status =
                qobject_cast<QStringProperty*>(controlLayer()->getProperty(QStringLiteral("/Status/Text")))) {
            status->setString(tr("Can not paste block."));
        }
    }
    qDebug() << "paste:" << rc;
    m_pasteBlock->setState(false);
}

// Walks from the destination in the direction of step until it finds a place that can absorb the
// shift: an empty block, or the dragged block itself, whose own place is freed by the move. With
// positions 3 and 4 filled and 5 empty, step 1 from 3 succeeds at 5; if 0 to 3 are filled by other
// blocks, step -1 from 3 runs off the start and fails. blockIndex is the preset-wide slot, hence
// the DSP offset in the comparison.
bool SignalFlowController::canInsert(int blockIndex, int dspIndex, int path, int position, int step) const {
    DSPController* dsp = dspController(dspIndex);
    if (dsp == nullptr || path == -1 || position == -1) {
        return false;
    }
    for (int k = position; k >= 0 && k < BlocksPerPath; k += step) {
        BlockController* block = dsp->blockAt(path, k);
        if (block != nullptr &&
            (block->isEmpty() || BlocksPerDsp * dspIndex + block->blockIndex() == blockIndex)) {
            return true;
        }
    }
    return false;
}

// Blocks from the destination onward would shift toward the end of the path, so the free place is
// sought there.
bool SignalFlowController::canInsertBefore(int blockIndex, int destinationDspIndex, int destinationPath,
                                           int destinationPosition) {
    return canInsert(blockIndex, destinationDspIndex, destinationPath, destinationPosition, 1);
}

bool SignalFlowController::canInsertAfter(int blockIndex, int destinationDspIndex, int destinationPath,
                                          int destinationPosition) {
    // canInsert refuses these too; returning here keeps them out of the debug log.
    if (destinationDspIndex == -1 || destinationPath == -1 || destinationPosition == -1) {
        return false;
    }
    qDebug().noquote()
        << QStringLiteral("canInsertAfter blockIndex: %1 pos: %2").arg(blockIndex).arg(destinationPosition);
    return canInsert(blockIndex, destinationDspIndex, destinationPath, destinationPosition, -1);
}

// False also covers a location that doesn't exist, so it doesn't prove that the place is occupied.
bool SignalFlowController::isEmptyLocation(int dspIndex, int path, int position) {
    DSPController* dsp = dspController(dspIndex);
    if (dsp == nullptr || path == -1 || position == -1) {
        return false;
    }
    BlockController* block = dsp->blockAt(path, position);
    return block != nullptr && block->isEmpty();
}

// One slot for the properties handled here, told apart by sender(), which is valid only while the
// slot runs in answer to a signal. Many branches set further properties, whose changes come back
// through this same method.
void SignalFlowController::onPropertyChanged() {
    QObject* from = sender();
    if (from == m_saveCurrentModelSelection) {
        // Set while the model list closes, when the flag must fall without bringing the saved
        // indexes back.
        if (m_modelSelectionGuard) {
            return;
        }
        // Raising the flag stores the four indexes and lowering it puts them back. The array runs
        // category, processor, model so that the resets a category or processor change sets off
        // come before the saved value is written, not after.
        QIntProperty* const indexes[4] = {m_currentCategoryIndex, m_currentProcessorIndex,
                                          m_currentModelIndex, m_currentSecondaryModelIndex};
        for (int i = 0; i < 4; ++i) {
            if (m_saveCurrentModelSelection->state()) {
                m_savedModelSelection[i] = indexes[i]->value();
            } else {
                indexes[i]->setValue(m_savedModelSelection[i]);
            }
        }
    } else if (from == m_showModelList) {
        if (!m_showModelList->state()) {
            m_modelSelectionGuard = true;
            m_saveCurrentModelSelection->setState(false);
            m_modelSelectionGuard = false;
        }
    } else if (from == m_currentCategoryIndex) {
        // The processor rows depend on the category, so the old row would point at another entry;
        // clearing it clears the model index in turn.
        m_currentProcessorIndex->setValue(-1);
        const int row = m_currentCategoryIndex->value();
        // Row 0 gives an empty category just as -1 does, whereas processor and model rows count as
        // entries from 0.
        m_currentCategory->setString(row > 0 ? ProcessorsModel::nameAt(*m_categoriesModel, row) : QString());
    } else if (from == m_currentProcessorIndex) {
        m_currentModelIndex->setValue(-1);
        const int row = m_currentProcessorIndex->value();
        m_currentProcessor->setString(row >= 0 ? m_processorsModel->nameAt(row) : QString());
    } else if (from == m_currentModelIndex) {
        const int row = m_currentModelIndex->value();
        m_currentModel->setString(
            row >= 0 ? m_modelsModel->data(m_modelsModel->index(row), ModelsModel::NameRole).toString()
                     : QString());
    } else if (from == m_selectedBlockIndex) {
        selectionChanged();
    } else if (from == m_saveEditBuffer) {
        // Acts on true and then lowers itself; the change back to false arrives here again and is
        // ignored. The clear command below works the same way.
        if (m_saveEditBuffer->state()) {
            if (editor() != nullptr) {
                editor()->saveEditBuffer();
            }
            m_saveEditBuffer->setState(false);
        }
    } else if (from == m_saveEditBufferTo) {
        const QString path = m_saveEditBufferTo->string();
        if (!path.isEmpty()) {
            if (editor() != nullptr) {
                editor()->saveEditBufferTo(path);
            }
            // Emptied so that the same path can be requested twice running; the change to an empty
            // string does nothing.
            m_saveEditBufferTo->setString(QString());
        }
    } else if (from == m_clearAllControllers) {
        if (m_clearAllControllers->state()) {
            if (editor() != nullptr && editor()->librarian() != nullptr) {
                editor()->librarian()->setEditBufferParam(-1, KxVariant("controller"), KxVariant(""),
                                                          KxVariant(std::int32_t(0)));
            }
            m_clearAllControllers->setState(false);
        }
    } else if (from == m_copyBlock) {
        if (m_copyBlock->state()) {
            copyBlock();
        }
    } else if (from == m_pasteBlock) {
        if (m_pasteBlock->state()) {
            pasteBlock();
        }
    } else if (from == m_blockSelectDirection) {
        moveSelection();
    }
}

// Brings the interface in line with the edit buffer after a change reported by the library.
// Without a library nothing is updated.
void SignalFlowController::onEdLibNotification(QString name, bool, QVariant,
                                               QMap<QVariant, QVariant> infoMap) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    // Refreshed for any notification, before the name is looked at.
    m_isEditBufferModified->setState(librarian->isEditBufferModified());
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange")) {
        updateCopyEnabled();
        // The cursor comes first, because syncModelSelection reads whichever block is selected by
        // then.
        selectFromCursor();
        syncModelSelection();
    } else if (name == QLatin1String("EditBuffer_OrvexBlockAdded") ||
               name == QLatin1String("EditBuffer_OrvexBlockRemoved")) {
        // The selection stays where it is, but its block may have just been filled or emptied,
        // which affects both copying and the browser.
        updateCopyEnabled();
        syncModelSelection();
    } else if (name == QLatin1String("EditBuffer_ParamChanged")) {
        const QString group = infoMap.value(QStringLiteral("groupID")).toString();
        const int dsp = infoMap.value(QStringLiteral("dsp")).toInt();
        BlockController* block = selectedBlockController();
        // Changes in other groups can't alter the selected block's models. The cab groups are let
        // through whatever their DSP, since a dual block's second model lives there and not in the
        // block's own group; at worst the browser is synchronised once too often.
        if (block != nullptr && ((block->dspIndex() == dsp && block->groupName() == group) ||
                                 group == QLatin1String("cab0") || group == QLatin1String("cab1"))) {
            syncModelSelection();
        }
    } else if (name == QLatin1String("EditBuffer_OrvexCursorChange") &&
               infoMap.value(QStringLiteral("onDevice")).toBool()) {
        // Cursor changes that aren't marked onDevice are passed over, so they don't move the
        // selection.
        selectFromCursor();
    }
}
