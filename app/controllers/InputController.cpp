/*
 * Mirrors an input block's "@input" selector and works out which of its sources can be chosen at
 * the moment. updateModel() finds the selector after the base class has run and refreshes
 * everything that hangs on it; from then on onPropertyChanged() sorts changes by sender. Changes
 * of other inputs and of the four return counts lead to updateAvailableSelect(), which builds the
 * set of allowed sources from scratch. The guitar input impedance is a global value, so it is read
 * from and written to the librarian directly, with m_impedanceUpdating marking values that came
 * from there.
 */
#include "app/controllers/InputController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/FootswitchAssignController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace {

const char* const kInputSources[] = {"/SignalFlow/Dsp0/Input0/@input", "/SignalFlow/Dsp0/Input1/@input",
                                     "/SignalFlow/Dsp1/Input0/@input", "/SignalFlow/Dsp1/Input1/@input"};

// Gives an empty text for a value outside the texts, such as -1; it contains none of the searched
// words, so that input excludes nothing.
QString sourceText(const QIntProperty* selector) {
    const QStringList texts = selector->displayStrings();
    const int value = selector->value();
    return value >= 0 && value < texts.size() ? texts.at(value) : QString();
}

// Matches by substring and only switches entries off, so successive calls add up and their order
// does not matter. Texts and entries are paired by index up to the shorter list.
void disableContaining(QList<bool>& entries, const QStringList& texts, const QString& word) {
    for (int i = 0; i < entries.size() && i < texts.size(); ++i) {
        if (texts.at(i).contains(word)) {
            entries[i] = false;
        }
    }
}

} // namespace

InputController::InputController(const QString& name, int dspIndex, const QString& groupName,
                                 ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : DynamicBlockController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                             parent) {
    // Starts at -1, not 0, since 0 is the value for which updateParamsEnabled() disables the other
    // parameters.
    m_input = createIntProperty(QStringLiteral("Input"), -1, INT_MIN, INT_MAX);
    m_model = createUndoableStringProperty(QStringLiteral("Model"), "", true, 32767);
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", true, 32767, true);
    const int path = groupName == QLatin1String("inputB") ? 1 : 0;
    m_path = createUndoableIntProperty(QStringLiteral("Path"), path, 0, 1, "");
    m_position = createUndoableIntProperty(QStringLiteral("Position"), -1, -1, -1, "");
    m_availableSelect = createBitsetProperty(QStringLiteral("AvailableSelect"), {});
    createChildController<EmptyFootswitchAssignController>(QStringLiteral("FootswitchAssign"), dspIndex,
                                                           groupName);
    createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"), dspIndex,
                                                      groupName);
    // An entry stays null without a layer or when the layer has no such integer property;
    // updateAvailableSelect() then treats that return as unused.
    for (int k = 0; k < 4; ++k) {
        m_returnCounts[k] = layer != nullptr
                                ? qobject_cast<QIntProperty*>(layer->getProperty(
                                      QStringLiteral("/SignalFlow/Return%1BlocksCount").arg(k + 1)))
                                : nullptr;
        if (m_returnCounts[k] != nullptr) {
            connect(m_returnCounts[k], &QObjProperty::changed, this, &Controller::onPropertyChanged);
        }
    }
}

void InputController::rebuildGuitarInputZProperty() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    // Without a librarian there is nothing to read or write, so the property goes; the pointer is
    // cleared because later code tests it before use.
    if (librarian == nullptr) {
        delete m_guitarInputZ;
        m_guitarInputZ = nullptr;
        return;
    }
    // The global parameter's definition never changes: the property stays, its value is read again.
    if (m_guitarInputZ == nullptr) {
        buildGuitarInputZProperty(librarian);
    }
    if (m_guitarInputZ == nullptr) {
        return;
    }
    KxVariant value;
    const bool read =
        librarian->getEditBufferValue(-1, KxVariant("global"), KxVariant("@guitarinputZ"), value) >= 0;
    // setValue() can lead to onPropertyChanged(), and without the flag that would write the value
    // just read to the librarian again. A failed read shows as 0.
    m_impedanceUpdating = true;
    m_guitarInputZ->setValue(read ? int(value.toInt32()) : 0);
    m_impedanceUpdating = false;
}

void InputController::buildGuitarInputZProperty(IKxEditorLibrarian* librarian) {
    KxVariant info;
    librarian->getParamInfo(KxVariant("@global_params"), KxVariant("@guitarinputZ"), info, false);
    const QString displayType = QString::fromUtf8(info.valueForKey("displayType").stringValue().c_str());
    QJsonObject definition = m_controlDefinitions != nullptr
                                 ? m_controlDefinitions->controlDefinition(displayType)
                                 : QJsonObject();
    // The display type supplies the general definition; name and limits are then overwritten with
    // those of the parameter itself.
    definition.insert(QStringLiteral("displayName"),
                      QString::fromUtf8(info.valueForKey("name").stringValue().c_str()));
    definition.insert(QStringLiteral("minimumValue"), int(info.valueForKey("min").toInt32()));
    definition.insert(QStringLiteral("maximumValue"), int(info.valueForKey("max").toInt32()));
    definition.insert(QStringLiteral("defaultValue"), 0);
    m_guitarInputZ = createIntParamProperty(QStringLiteral("@guitarinputZ"), definition);
}

void InputController::updateModel() {
    DynamicBlockController::updateModel();
    rebuildGuitarInputZProperty();
    // Looked up anew after the base call rather than kept from an earlier run. When it is missing,
    // m_input keeps its last value and updateAvailableSelect() does nothing.
    m_selector = directChild<QIntProperty>(this, QStringLiteral("@input"));
    if (m_selector == nullptr) {
        return;
    }
    m_input->setValue(m_selector->value());
    updateParamsEnabled();
    updateAvailableSelect();
}

void InputController::updateParamsEnabled() {
    for (QObjProperty* property : m_paramProperties) {
        // The selector itself stays enabled at source 0, otherwise no other source could be picked
        // again.
        if (property->objectName() != QLatin1String("@input")) {
            property->setEnabled(m_input->value() != 0);
        }
    }
}

void InputController::updateAvailableSelect() {
    if (m_selector == nullptr) {
        return;
    }
    const QStringList texts = m_selector->displayStrings();
    QList<bool> entries;
    for (int i = 0; i < texts.size(); ++i) {
        // Only entry 0 on DSP 0 starts out disabled; on the other DSP all entries start enabled.
        entries.append(!(i == 0 && dspIndex() == 0));
    }
    m_availableSelect->setBitset(entries);
    for (const char* path : kInputSources) {
        auto* other = controlLayer() != nullptr
                          ? qobject_cast<QIntProperty*>(controlLayer()->getProperty(QLatin1String(path)))
                          : nullptr;
        // The block's own choice is skipped, so an input now on "S/PDIF" can still change to
        // "Pellane" if no other input stands in the way.
        if (other == nullptr || other == m_selector) {
            continue;
        }
        const QString text = sourceText(other);
        if (text.contains(QLatin1String("Pellane"))) {
            disableContaining(entries, texts, QStringLiteral("S/PDIF"));
        } else if (text.contains(QLatin1String("S/PDIF"))) {
            disableContaining(entries, texts, QStringLiteral("Pellane"));
        }
    }
    m_availableSelect->setBitset(entries);
    for (int k = 1; k <= 4; ++k) {
        if (m_returnCounts[k - 1] == nullptr || m_returnCounts[k - 1]->value() <= 0) {
            continue;
        }
        // "Return 1" also matches "Return 1/2", and "Return 3" matches "Return 3/4", but "Return
        // 2" and "Return 4" do not occur in the pair names. So with one block on return 2, the
        // first call disables "Return 2" and the extra one "Return 1/2".
        disableContaining(entries, texts, QStringLiteral("Return %1").arg(k));
        if (k == 2) {
            disableContaining(entries, texts, QStringLiteral("Return 1/2"));
        } else if (k == 4) {
            disableContaining(entries, texts, QStringLiteral("Return 3/4"));
        }
    }
    m_availableSelect->setBitset(entries);
}

void InputController::onPropertyChanged() {
    DynamicBlockController::onPropertyChanged();
    QObject* from = sender();
    if (from == nullptr) {
        return;
    }
    if (m_selector != nullptr && from == m_selector) {
        m_input->setValue(m_selector->value());
    } else if (m_guitarInputZ != nullptr && from == m_guitarInputZ) {
        // Only a change made on this side goes to the librarian; one set while the flag is up came
        // from there.
        if (!m_impedanceUpdating && editor() != nullptr && editor()->librarian() != nullptr) {
            editor()->librarian()->setEditBufferParam(-1, KxVariant("global"), KxVariant("@guitarinputZ"),
                                                      KxVariant(std::int32_t(m_guitarInputZ->value())));
        }
    } else if (from == m_input) {
        updateParamsEnabled();
    } else if (from->objectName() == QLatin1String("Input") ||
               std::find(std::begin(m_returnCounts), std::end(m_returnCounts), from) !=
                   std::end(m_returnCounts)) {
        // The own m_input was caught above, so an object named "Input" here is a different one,
        // whose source may now exclude or free entries in this list.
        updateAvailableSelect();
    }
}

void InputController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                          QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange")) {
        const ControllerAssignController::Reload reload(this);
        m_model->setString(QString());
        updateModel();
    } else if (name == QLatin1String("EditBuffer_ParamChanged") &&
               infoMap.value(QStringLiteral("groupID")).toString() == QLatin1String("global") &&
               infoMap.value(QStringLiteral("paramID")).toString() == QLatin1String("@guitarinputZ") &&
               m_guitarInputZ != nullptr) {
        m_impedanceUpdating = true;
        m_guitarInputZ->setValue(infoMap.value(QStringLiteral("value")).toInt());
        m_impedanceUpdating = false;
    }
    DynamicBlockController::onEdLibNotification(name, notifyInfoIsMap, info, infoMap);
}
