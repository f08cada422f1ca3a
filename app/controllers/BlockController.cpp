/*
 * Keeps one block slot in step with the librarian's edit buffer. A change to an editable property
 * passes through onPropertyChanged, which turns it into a librarian request; the edit buffer's
 * notice then reaches onEdLibNotification, which re-reads the slot through updateModel and
 * updateLocation. Both directions touch the same properties, so m_blockUpdating and
 * m_locationUpdating mark writes that come from loading and stop them from being sent back as new
 * requests. Reads and writes report failure as a negative result, and a failed read of "@model" is
 * how an empty slot is recognised.
 */
#include "app/controllers/BlockController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/FootswitchAssignController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/controllers/SecondaryBlockController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>
#include <QJsonArray>

#include <climits>

namespace {

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// Null when the layer is null or is not an OrvexControlLayer, so callers must be ready to work
// without a catalogue.
ModelDefinitionsController* catalogueOf(ControlLayer* layer) {
    auto* orvex = qobject_cast<OrvexControlLayer*>(layer);
    return orvex != nullptr ? orvex->modelDefinitionsController() : nullptr;
}

// A return's models: the mono return and loop of its own number, the stereo pair that includes it.
int returnUse(const QString& model, int number) {
    // Returns 1 and 2 share one stereo pair, 3 and 4 the other. For number 3 the matching models
    // are QS2_ReturnMono3, QS2_FXLoopMono3, QS2_ReturnStereo3_4 and QS2_FXLoopStereo3_4.
    const QString pair = number <= 2 ? QStringLiteral("1_2") : QStringLiteral("3_4");
    return model == QStringLiteral("QS2_ReturnMono%1").arg(number) ||
                   model == QStringLiteral("QS2_FXLoopMono%1").arg(number) ||
                   model == QStringLiteral("QS2_ReturnStereo") + pair ||
                   model == QStringLiteral("QS2_FXLoopStereo") + pair
               ? 1
               : 0;
}

// Measures impulse responses in units of 1024, so a 2048 model counts as two; other models, and
// the empty name, count as 0.
int irUnits(const QString& model) {
    if (model == QLatin1String("QS2_ImpulseResponse1024")) {
        return 1;
    }
    return model == QLatin1String("QS2_ImpulseResponse2048") ? 2 : 0;
}

} // namespace

BlockController::BlockController(const QString& name, int dspIndex, int blockIndex, const QString& groupName,
                                 ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : DynamicBlockController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                             parent),
      m_blockIndex(blockIndex) {
    // Eight positions make up a path: block index 11 starts at path 1, position 3.
    m_path = createUndoableIntProperty(QStringLiteral("Path"), blockIndex / 8, 0, 1, "");
    m_position = createUndoableIntProperty(QStringLiteral("Position"), blockIndex % 8, 0, 7, "");
    m_model = createUndoableStringProperty(QStringLiteral("Model"), "", false, 32767);
    // Notifies even when the text is unchanged, because choosing the same model again can still
    // ask for another arrangement, such as stereo instead of mono; modelEditableChanged sorts that
    // out.
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", false, 32767, true);
    m_bypass = createUndoableTwoStateProperty(QStringLiteral("Bypass"), true);
    m_syncSelectChangedNotifier = createTwoStateProperty(QStringLiteral("SyncSelectChangedNotifier"), false);
    // Same packing as locationValue(): block index 11 gives 1 * 65536 + 3 = 65539.
    m_locationEditable = createIntProperty(QStringLiteral("LocationEditable"),
                                           (blockIndex / 8) * 65536 + blockIndex % 8, 0, INT_MAX);
    m_secondary = createChildController<SecondaryBlockController>(QStringLiteral("Cab"), dspIndex, QString(),
                                                                  this, controlDefinitions);
    m_footswitchAssign = createChildController<FootswitchAssignController>(QStringLiteral("FootswitchAssign"),
                                                                           dspIndex, groupName);
    m_controllerAssign = createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"),
                                                                           dspIndex, groupName);
    m_isSecondaryModelVisible = createTwoStateProperty(QStringLiteral("IsSecondaryModelVisible"), false);
    m_isSecondaryAssignmentsVisible =
        createTwoStateProperty(QStringLiteral("IsSecondaryAssignmentsVisible"), false);
    // Without a layer these pointers stay null, and signalFlowString then reads them as empty
    // text.
    if (layer != nullptr) {
        m_currentCategory =
            qobject_cast<QStringProperty*>(layer->getProperty(QStringLiteral("/SignalFlow/CurrentCategory")));
        m_currentProcessor = qobject_cast<QStringProperty*>(
            layer->getProperty(QStringLiteral("/SignalFlow/CurrentProcessor")));
        m_currentModel =
            qobject_cast<QStringProperty*>(layer->getProperty(QStringLiteral("/SignalFlow/CurrentModel")));
    }
}

// Answers from the last loaded model name, not from the edit buffer. It is briefly true inside
// updateModel when an unchanged name is cleared and set again.
bool BlockController::isEmpty() const {
    return m_model->string().isEmpty();
}

// Path 1, position 3 gives 65539; locationEditableChanged splits it again with a shift and a mask.
int BlockController::locationValue() const {
    return m_path->value() * 65536 + m_position->value();
}

// Builds the flags sent along with a model: bit 0 asks for a second model beside the first, bit 1
// for stereo. "Cab" with "Dual" gives 1, "Amp+Cab" with "Stereo" gives 3, and "Amp" with an empty
// processor gives 0. The comparisons are exact and case-sensitive.
int BlockController::selectionTraits(const QString& category, const QString& processor) {
    int flags = 0;
    if (category == QLatin1String("Amp+Cab") ||
        (category == QLatin1String("Cab") && processor == QLatin1String("Dual"))) {
        flags |= 1;
    }
    if (processor == QLatin1String("Stereo")) {
        flags |= 2;
    }
    return flags;
}

// Flag 4 is set only for a move to a higher position on the same path: position 2 to 5 gives 4,
// while 5 to 2, or a change of path, gives 0.
int BlockController::moveFlags(int path, int position, int newPath, int newPosition) {
    return path == newPath && position < newPosition ? 4 : 0;
}

QString BlockController::signalFlowString(QStringProperty* property) const {
    return property != nullptr ? property->string() : QString();
}

// Makes the rate and the note division exclusive: with the switch on only the note division is
// enabled, with it off only the rate. If one of the three properties is missing, none of them is
// touched.
bool BlockController::applyTempoSync(const TempoSyncRecord& record) {
    auto* switchProperty = directChild<TwoStateProperty>(this, record.switchName);
    auto* rate = directChild<QObjProperty>(this, record.rateName);
    auto* syncSelect = directChild<QObjProperty>(this, record.syncSelectName);
    if (switchProperty == nullptr || rate == nullptr || syncSelect == nullptr) {
        return false;
    }
    rate->setEnabled(!switchProperty->state());
    syncSelect->setEnabled(switchProperty->state());
    return true;
}

void BlockController::createParamProperties(const QString& groupName, const QString& modelName,
                                            QList<QObjProperty*>& properties) {
    // The base call comes first because applyTempoSync looks the parameter properties up as
    // children by name, so they have to exist by then.
    DynamicBlockController::createParamProperties(groupName, modelName, properties);
    // Kept properties are the same model's: its records stand.
    const bool kept = &properties == &m_paramProperties && paramPropertiesKept();
    // The records belong to the model, so they are rebuilt whenever its properties are. Without
    // definitions the list ends up empty.
    if (!kept) {
        m_tempoSyncRecords.clear();
        const QJsonObject tempoSync = m_controlDefinitions != nullptr
                                          ? m_controlDefinitions->tempoSyncDefinition(modelName)
                                          : QJsonObject();
        // Each key names the switch, and its array holds the rate and then the note division.
        // Entries that don't have exactly two elements are skipped.
        for (const QString& key : tempoSync.keys()) {
            const QJsonArray pair = tempoSync.value(key).toArray();
            if (pair.size() == 2) {
                m_tempoSyncRecords.append({key, pair.at(0).toString(), pair.at(1).toString()});
            }
        }
    }
    // Kept records are applied too, so the enabled states follow the switch's present value after
    // a reload of the same model.
    for (const TempoSyncRecord& record : m_tempoSyncRecords) {
        applyTempoSync(record);
    }
    // The looper's bypass can't be operated; it is enabled again as soon as another model is
    // loaded.
    m_bypass->setEnabled(modelName != QLatin1String("QS2_Looper"));
    KxVariant enabled;
    if (readValue(groupName, QStringLiteral("@enabled"), enabled) >= 0) {
        // The guard keeps onPropertyChanged from writing the value just read back to "@enabled".
        m_blockUpdating = true;
        m_bypass->setState(enabled.toBool());
        m_blockUpdating = false;
    }
}

// Reloads the whole slot from the edit buffer. A failed read of "@model" is treated as an empty
// slot: the parameters are cleared and the model name becomes empty. The steps depend on each
// other, so their order matters.
void BlockController::updateModel() {
    KxVariant model;
    const std::int32_t result = readValue(m_groupName, QStringLiteral("@model"), model);
    const QString newModel = result >= 0 ? textOf(model) : QString();
    if (result >= 0) {
        // Must precede createParamProperties, which asks paramPropertiesKept() whether the
        // tempo-sync records can stay.
        keepOrClearParamProperties(newModel);
    } else {
        clearParamProperties();
    }
    if (result >= 0) {
        createParamProperties(m_groupName, newModel, m_paramProperties);
        m_isStereo->setState(loadStereo(newModel));
    }
    endLoad();
    // Has to run before m_model is overwritten, since m_model still holds the old name that the
    // differences are taken from.
    updateBlockCounts(m_model->string(), newModel);
    // Always a change, so that everything bound to the model re-reads.
    if (m_model->string() == newModel) {
        m_model->setString(QString());
    }
    m_model->setString(newModel);
    // The secondary model is refreshed before the load is computed below, because its name is one
    // of the inputs.
    m_secondary->updateModel();
    // ModelEditable notifies on every write, so without this guard loading a model would look like
    // a request to load it.
    m_blockUpdating = true;
    m_modelEditable->setString(m_model->string());
    m_blockUpdating = false;
    ModelDefinitionsController* catalogue = catalogueOf(controlLayer());
    // Without a catalogue the load is shown as 0.
    m_load->setValue(catalogue != nullptr
                         ? catalogue->modelLoad(m_model->string(), m_secondary->modelProperty()->string(),
                                                m_isStereo->state())
                         : 0.0);
}

// Adjusts the shared counters by the difference between new and old use instead of recounting the
// slots. Replacing an "Amp" with a "Cab" lowers AmpsCount by 1 and raises CabsCount by 1. It must
// therefore run exactly once per model change, or the counters drift.
void BlockController::updateBlockCounts(const QString& oldModel, const QString& newModel) {
    if (oldModel == newModel) {
        return; // every difference is 0
    }
    ModelDefinitionsController* catalogue = catalogueOf(controlLayer());
    // An empty slot has an empty category, which matches none of the counted names, so adding and
    // removing a block need no case of their own.
    const auto category = [catalogue](const QString& model) {
        return catalogue != nullptr && !model.isEmpty() ? catalogue->categoryDisplayName(model, QString())
                                                        : QString();
    };
    const QString oldCategory = category(oldModel);
    const QString newCategory = category(newModel);
    const auto is = [](const QString& text, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (text == QLatin1String(name)) {
                return 1;
            }
        }
        return 0;
    };
    // A missing counter is skipped, and a zero difference causes no write and so no notification.
    const auto add = [](QIntProperty* counter, int difference) {
        if (counter != nullptr && difference != 0) {
            counter->setValue(counter->value() + difference);
        }
    };
    // The amp, cab and impulse response counters belong to the parent, while the looper and return
    // counters sit under "/SignalFlow/" in the control layer.
    const auto counter = [this](const char* name) {
        return directChild<QIntProperty>(parent(), QLatin1String(name));
    };
    const auto flowCounter = [this](const QString& name) {
        return controlLayer() != nullptr ? qobject_cast<QIntProperty*>(controlLayer()->getProperty(
                                               QStringLiteral("/SignalFlow/") + name))
                                         : nullptr;
    };
    add(counter("AmpsCount"), is(newCategory, {"Amp", "Preamp"}) - is(oldCategory, {"Amp", "Preamp"}));
    add(counter("CabsCount"), is(newCategory, {"Cab"}) - is(oldCategory, {"Cab"}));
    // Going from a 1024 to a 2048 response adds 2 - 1 = 1.
    add(counter("IR1024BlocksCount"), irUnits(newModel) - irUnits(oldModel));
    add(flowCounter(QStringLiteral("LoopersCount")),
        is(newCategory, {"Looper"}) - is(oldCategory, {"Looper"}));
    // A stereo model occupies both returns of its pair: removing QS2_ReturnStereo1_2 lowers the
    // counts of returns 1 and 2.
    for (int number = 1; number <= 4; ++number) {
        add(flowCounter(QStringLiteral("Return%1BlocksCount").arg(number)),
            returnUse(newModel, number) - returnUse(oldModel, number));
    }
}

// Turns the wanted model name into a librarian request: remove for an empty name, add for an empty
// slot, otherwise a write of "@model". m_model is not set here; it follows when the edit buffer's
// notice leads to updateModel.
bool BlockController::modelEditableChanged() {
    const QString wanted = m_modelEditable->string();
    IKxEditorLibrarian* librarian = editor()->librarian();
    if (wanted.isEmpty()) {
        KxVariant current;
        // A slot that is already empty is not removed again.
        if (!m_blockUpdating && readValue(m_groupName, QStringLiteral("@model"), current) >= 0) {
            librarian->removeBlock(m_dspIndex, kxTextVariant(m_groupName));
        }
        return true;
    }
    // Set from the edit buffer: nothing to ask (the reads below have no effect of their own).
    if (m_blockUpdating) {
        return true;
    }
    const QString category = signalFlowString(m_currentCategory);
    const QString processor = signalFlowString(m_currentProcessor);
    const int flags = selectionTraits(category, processor);
    KxVariant current;
    const std::int32_t read = readValue(m_groupName, QStringLiteral("@model"), current);
    // There is no model to replace, so a block is added at this slot's own location.
    if (read < 0) {
        KxVariant inOut = kxTextVariant(wanted);
        librarian->addBlock(m_dspIndex, inOut, KxVariant(std::uint32_t(locationValue())), flags);
        return true;
    }
    // The same model is chosen again, so only its arrangement can differ. Amps and cabs are
    // compared by whether a secondary model is loaded, other models by mono or stereo. "Cab" with
    // "Dual" on a slot without a secondary model differs and goes on to the write.
    if (textOf(current) == wanted) {
        const bool stereo = m_isStereo->state();
        const bool stereoProcessor = processor == QLatin1String("Stereo");
        const bool dual = !m_secondary->modelProperty()->string().isEmpty();
        const bool ampOrCab = category == QLatin1String("Amp") || category == QLatin1String("Cab") ||
                              category == QLatin1String("Amp+Cab");
        if ((!ampOrCab && stereo == stereoProcessor) || (ampOrCab && dual == bool(flags & 1))) {
            // The arrangement already matches: nothing to reload, nothing to write back.
            return false;
        }
    }
    const std::int32_t result = writeValue(QStringLiteral("@model"), kxTextVariant(wanted), flags);
    // On a refusal the slot keeps its model, so the chooser's selection is synchronised again and
    // the status text tells the user. That text depends on the wanted model, not on the result
    // code.
    if (result < 0) {
        if (auto* flow = qobject_cast<SignalFlowController*>(
                controlLayer() != nullptr
                    ? directChild<SignalFlowController>(controlLayer(), QStringLiteral("SignalFlow"))
                    : nullptr)) {
            flow->syncModelSelection();
        }
        if (auto* status = qobject_cast<QStringProperty*>(
                controlLayer() != nullptr ? controlLayer()->getProperty(QStringLiteral("/Status/Text"))
                                          : nullptr)) {
            status->setString(wanted == QLatin1String("QS2_Looper")
                                  ? tr("Can't load looper into block with multiple assignments!")
                                  : tr("Can't load selected model"));
        }
        qDebug().noquote() << QStringLiteral("[BlockController]: setEditBufferParam returned ") << result;
    }
    return true;
}

// Turns an edited location into a move request. Path and Position are not set here; they change
// through updateLocation.
bool BlockController::locationEditableChanged() {
    // The value was just derived from Path and Position by onPropertyChanged, so it is no request
    // to move.
    if (m_locationUpdating) {
        return false;
    }
    const int value = m_locationEditable->value();
    // 65539 splits into path 1 (65539 >> 16) and position 3 (the low 16 bits).
    const int newPath = (value >> 16) & 0xFFFF;
    const int newPosition = value & 0xFFFF;
    KxVariant path;
    KxVariant position;
    // An unreadable location means there is nothing to move.
    if (readValue(m_groupName, QStringLiteral("@path"), path) < 0 ||
        readValue(m_groupName, QStringLiteral("@position"), position) < 0) {
        return true;
    }
    // The edit buffer already has the block there, so no request is sent.
    if (path.toUInt32() == std::uint32_t(newPath) && position.toUInt32() == std::uint32_t(newPosition)) {
        return true;
    }
    const std::int32_t result = editor()->librarian()->moveBlock(
        m_dspIndex, kxTextVariant(m_groupName), KxVariant(std::int32_t(value)),
        moveFlags(m_path->value(), m_position->value(), newPath, newPosition));
    // After a refusal the property returns to the location the block still has.
    if (result < 0) {
        m_locationEditable->setValue(locationValue());
    }
    return true;
}

void BlockController::hideSecondary() {
    m_isSecondaryModelVisible->setState(false);
    m_isSecondaryAssignmentsVisible->setState(false);
}

// Routes a change by its sender. The handlers that return false end the processing here; in the
// other cases the base handler runs as well.
void BlockController::onPropertyChanged() {
    QObject* from = sender();
    if (from == nullptr) {
        return;
    }
    if (from == m_modelEditable) {
        if (!modelEditableChanged()) {
            return;
        }
    } else if (from == m_bypass) {
        if (!m_blockUpdating) {
            writeValue(QStringLiteral("@enabled"), KxVariant(m_bypass->state()));
        }
    } else if (from == m_path || from == m_position) {
        // Keeps locationEditableChanged from taking this derived value for a move request.
        m_locationUpdating = true;
        m_locationEditable->setValue(locationValue());
        m_locationUpdating = false;
    } else if (from == m_locationEditable) {
        if (!locationEditableChanged()) {
            return;
        }
    } else {
        // The sender may be a tempo-sync switch. The notifier is flipped just to produce a change;
        // whether it ends up true or false carries no meaning.
        for (const TempoSyncRecord& record : m_tempoSyncRecords) {
            if (record.switchName == from->objectName() && applyTempoSync(record)) {
                m_syncSelectChangedNotifier->setState(!m_syncSelectChangedNotifier->state());
            }
        }
    }
    DynamicBlockController::onPropertyChanged();
}

// Brings Path and Position in line with the edit buffer by swapping places with the slot
// controller now at the target. Setting only this controller's location would leave two of them
// claiming the same place.
void BlockController::updateLocation() {
    KxVariant path;
    KxVariant position;
    if (readValue(m_groupName, QStringLiteral("@path"), path) < 0 ||
        readValue(m_groupName, QStringLiteral("@position"), position) < 0) {
        return;
    }
    if (path.toInt32() == m_path->value() && position.toInt32() == m_position->value()) {
        return;
    }
    auto* dsp = qobject_cast<DSPController*>(parent());
    BlockController* other = dsp != nullptr ? dsp->blockAt(path.toInt32(), position.toInt32()) : nullptr;
    if (other != nullptr) {
        dsp->swapBlockLocations(this, other);
    }
}

void BlockController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                          QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange")) {
        hideSecondary();
        {
            // Lives just for this scope, so it covers the model reload and has ended before the
            // location is updated.
            const ControllerAssignController::Reload reload(this);
            updateModel();
        }
        updateLocation();
    } else if (name == QLatin1String("EditBuffer_OrvexBlockAdded") ||
               name == QLatin1String("EditBuffer_OrvexBlockRemoved")) {
        // Notices about blocks on another DSP or with another ID end here, without reaching the
        // base handler.
        if (infoMap.value(QStringLiteral("dsp")).toInt() != m_dspIndex ||
            infoMap.value(QStringLiteral("blockID")).toString() != m_groupName) {
            return;
        }
        hideSecondary();
        updateModel();
        if (name == QLatin1String("EditBuffer_OrvexBlockAdded")) {
            // Only an added block has a location to read. It is also selected, with sixteen
            // indices per DSP: DSP 1, block 3 gives 19.
            updateLocation();
            if (auto* selected = qobject_cast<QIntProperty*>(
                    controlLayer() != nullptr
                        ? controlLayer()->getProperty(QStringLiteral("/SignalFlow/SelectedBlockIndex"))
                        : nullptr)) {
                selected->setValue(m_dspIndex * 16 + m_blockIndex);
            }
        }
    } else if (name == QLatin1String("EditBuffer_ParamChanged")) {
        const QString group = infoMap.value(QStringLiteral("groupID")).toString();
        const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
        const bool ours = group == m_groupName && infoMap.value(QStringLiteral("dsp")).toInt() == m_dspIndex;
        // A model change reloads the slot whether or not it came from the device, and the reload
        // stands in for the base handling.
        if (paramId == QLatin1String("@model") && ours) {
            hideSecondary();
            updateModel();
            return;
        }
        // Other parameters go on only when changed on the device and in this block.
        if (!infoMap.value(QStringLiteral("onDevice")).toBool() || !ours) {
            return;
        }
        if (paramId == QLatin1String("@enabled")) {
            // The value comes from the edit buffer, so the guard keeps it from being written back.
            m_blockUpdating = true;
            m_bypass->setState(infoMap.value(QStringLiteral("value")).toBool());
            m_blockUpdating = false;
        }
    }
    DynamicBlockController::onEdLibNotification(name, notifyInfoIsMap, info, infoMap);
}
