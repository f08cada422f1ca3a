/*
 * Keeps a block's footswitch assignment in step with the edit buffer's "footswitch" group. Edits
 * reach onPropertyChanged and are written there, while values that come from the buffer are set
 * through setUpdating, which stops them from being written again. refresh reads the attributes
 * that belong to the assigned switch and enables or disables the properties, so m_footswitch has
 * to be set before it runs. The second class offers disabled properties of the same kind with
 * nothing behind them.
 */
#include "app/controllers/FootswitchAssignController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/CommanderController.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVector>

namespace {

// Device index for each entry of the Footswitch list. The device indexes 6 and 12 have no entry,
// so from there on the numbers drift apart: entry 6, shown as Footswitch 7, is device index 7, and
// entry 11, EXP Toe, is 13.
constexpr int kDeviceIndexes[FootswitchAssignController::kFootswitches] = {0, 1, 2, 3,  4,  5,
                                                                           7, 8, 9, 10, 11, 13};
// The reverse of kDeviceIndexes, with -1 for the two device indexes that have no entry. Both
// tables and footswitchTexts must be changed together.
constexpr int kListIndexes[14] = {0, 1, 2, 3, 4, 5, -1, 6, 7, 8, 9, 10, -1, 11};

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// The order must match kDeviceIndexes, since the position of a text is the value of the Footswitch
// property.
QStringList footswitchTexts(const char* context) {
    const auto tr = [context](const char* text) { return QCoreApplication::translate(context, text); };
    return {tr("None"),         tr("Footswitch 1"),  tr("Footswitch 2"),  tr("Footswitch 3"),
            tr("Footswitch 4"), tr("Footswitch 5"),  tr("Footswitch 7"),  tr("Footswitch 8"),
            tr("Footswitch 9"), tr("Footswitch 10"), tr("Footswitch 11"), tr("EXP Toe")};
}

} // namespace

// Model is looked up under the parent, so it has to exist before this controller is made.
FootswitchAssignController::FootswitchAssignController(const QString& name, int dspIndex,
                                                       const QString& groupName, ControlLayer* layer,
                                                       Editor* editor, NormalizationAlgorithmFactory* factory,
                                                       QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent),
      m_model(directChild<QStringProperty>(parent, QStringLiteral("Model"))), m_dspIndex(dspIndex),
      m_groupName(groupName) {
    if (m_model != nullptr) {
        // Model belongs to the parent, so its signal is connected here to bring its changes into
        // the same handler.
        connect(m_model, &QObjProperty::changed, this, &Controller::onPropertyChanged);
    }
    m_footswitch =
        createIntPropertyWithStrings(QStringLiteral("Footswitch"), 0, 0, kFootswitches - 1, tr("Footswitch"),
                                     footswitchTexts("FootswitchAssignController"));
    m_type = createLabelledTwoStateProperty(QStringLiteral("Type"), tr("Type"),
                                            {tr("Latching"), tr("Momentary")}, false);
    m_label = createStringProperty(QStringLiteral("Label"), QString(), true, 16);
    m_defaultLabel = createStringProperty(QStringLiteral("DefaultLabel"), QString(), true, 16);
    m_remove = createLabelledTwoStateProperty(QStringLiteral("Remove"), tr("Remove"),
                                              {tr("Remove"), tr("Remove")}, false);
    m_color =
        createIntPropertyWithStrings(QStringLiteral("Color"), 0, 0, 11, tr("Switch LED"),
                                     ControllerAssignController::colourTexts("FootswitchAssignController"));
    m_available =
        createBitsetProperty(QStringLiteral("Available"), QVector<bool>(kFootswitches, false).toList());
    // They stay disabled until a change of Model or an assignment read from the edit buffer
    // enables them.
    for (QObjProperty* disabled :
         std::initializer_list<QObjProperty*>{m_footswitch, m_type, m_label, m_remove, m_color}) {
        disabled->setEnabled(false);
    }
    updateAvailable();
}

// An index outside 0 to 13 counts as 0, the entry None. Device index 13 gives entry 11, and
// footswitchIndexToDeviceIndex turns that back into 13.
int FootswitchAssignController::deviceIndexToFootswitchIndex(int deviceIndex) {
    return deviceIndex >= 0 && deviceIndex <= 13 ? kListIndexes[deviceIndex] : 0;
}

int FootswitchAssignController::footswitchIndexToDeviceIndex(int footswitchIndex) {
    return footswitchIndex >= 0 && footswitchIndex < kFootswitches ? kDeviceIndexes[footswitchIndex] : 0;
}

// The attributes of all blocks lie in one top-level group, so the key carries the block's DSP and
// group, as in dsp0.Group.@fs_index. An editor with a librarian must be present.
std::int32_t FootswitchAssignController::read(const char* attribute, KxVariant& out) {
    const QString key =
        QStringLiteral("dsp%1.%2.%3").arg(m_dspIndex).arg(m_groupName, QLatin1String(attribute));
    return editor()->librarian()->getEditBufferValue(-1, KxVariant("footswitch"), kxTextVariant(key), out);
}

std::int32_t FootswitchAssignController::write(const char* attribute, const KxVariant& value) {
    const QString key =
        QStringLiteral("dsp%1.%2.%3").arg(m_dspIndex).arg(m_groupName, QLatin1String(attribute));
    return editor()->librarian()->setEditBufferParam(-1, KxVariant("footswitch"), kxTextVariant(key), value);
}

// A failed read means that no switch is assigned and gives None.
int FootswitchAssignController::readFootswitch() {
    KxVariant value;
    return read("@fs_index", value) >= 0 ? deviceIndexToFootswitchIndex(value.toInt32()) : 0;
}

// Latching or momentary can be chosen only for an assigned switch other than the toe switch, and
// not for the looper model.
bool FootswitchAssignController::typeApplies() const {
    return m_footswitch->value() != 0 && m_footswitch->value() != kToeSwitch &&
           (m_model == nullptr || m_model->string() != QLatin1String("QS2_Looper"));
}

// onPropertyChanged runs while the setter is still at work and sees m_updating raised, so it does
// not write the value back. The flag returns to its earlier value, which keeps it raised through
// nested calls. The setter is picked at compile time from the property's type, and a type other
// than the two named must have setValue.
template <typename Property, typename Value>
void FootswitchAssignController::setUpdating(Property* property, Value value) {
    const bool saved = m_updating;
    m_updating = true;
    if constexpr (std::is_same_v<Property, TwoStateProperty>) {
        property->setState(value);
    } else if constexpr (std::is_same_v<Property, QStringProperty>) {
        property->setString(value);
    } else {
        property->setValue(value);
    }
    m_updating = saved;
}

void FootswitchAssignController::onPropertyChanged() {
    QObject* from = sender();
    if (from != nullptr && from == m_model) {
        const QString model = m_model->string();
        // With no model, or with this split model, there is nothing to assign. The properties are
        // reset through setUpdating, so the edit buffer is not written.
        if (model.isEmpty() || model == QLatin1String("QS2_AppDSPFlowSplitY")) {
            setUpdating(m_footswitch, 0);
            setUpdating(m_type, false);
            m_footswitch->setEnabled(false);
            m_type->setEnabled(false);
            setUpdating(m_label, QString());
            setUpdating(m_defaultLabel, QString());
            setUpdating(m_color, 0);
            m_label->setEnabled(false);
            m_color->setEnabled(false);
            m_remove->setEnabled(false);
            return;
        }
        m_footswitch->setEnabled(true);
        m_type->setEnabled(typeApplies());
        // Set before refresh, which decides from this value whether there is anything to read.
        setUpdating(m_footswitch, readFootswitch());
        refresh();
    } else if (from == m_footswitch) {
        // The enabled states are brought up to date before the test of m_updating, so they also
        // follow a switch that was set from the edit buffer.
        m_type->setEnabled(typeApplies());
        m_color->setEnabled(m_footswitch->value() != kToeSwitch);
        if (m_updating) {
            return;
        }
        qDebug().noquote() << QStringLiteral("set: ") << m_footswitch->value();
        const std::int32_t result =
            write("@fs_index", KxVariant(std::int32_t(footswitchIndexToDeviceIndex(m_footswitch->value()))));
        qDebug().noquote() << QStringLiteral("[FootswitchAssignController]: ") << result;
        // The library answers -2 when the switch takes no further assignment. The user gets a
        // message, and the property returns to the assignment the edit buffer still holds.
        if (result == -2) {
            if (auto* status = qobject_cast<QStringProperty*>(
                    controlLayer() != nullptr ? controlLayer()->getProperty(QStringLiteral("/Status/Text"))
                                              : nullptr)) {
                status->setString(tr("No more assignments allowed to this footswitch."));
            }
            setUpdating(m_footswitch, readFootswitch());
        } else if (result >= 0) {
            // Only the shown Type goes back to Latching. Nothing is written for it.
            setUpdating(m_type, false);
        }
    } else if (from == m_type) {
        if (!m_updating) {
            write("@fs_momentary", KxVariant(m_type->state()));
        }
    } else if (from == m_label) {
        if (!m_updating) {
            // A label equal to the default is sent as an empty variant, so the default text is not
            // stored as a custom label.
            write("@fs_customlabel", m_label->string() == m_defaultLabel->string()
                                         ? KxVariant()
                                         : kxTextVariant(m_label->string()));
        }
    } else if (from == m_color) {
        if (!m_updating) {
            // Entry 0 stands for no custom colour and is sent as an empty variant, the counterpart
            // of refresh showing 0 when none can be read.
            write("@fs_customcolor",
                  m_color->value() == 0 ? KxVariant() : KxVariant(std::int32_t(m_color->value())));
        }
    } else if (from == m_remove) {
        // Only switching on acts. The Label property is not touched here and follows when a
        // notification for "@fs_customlabel" arrives.
        if (m_remove->state()) {
            write("@fs_customlabel", KxVariant());
        }
    }
}

void FootswitchAssignController::onEdLibNotification(QString name, bool, QVariant,
                                                     QMap<QVariant, QVariant> infoMap) {
    static const QStringList availability = {QStringLiteral("EditBuffer_PresetContentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexAssignmentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexSignalFlowDidChange"),
                                             QStringLiteral("EditBuffer_ParamChanged"),
                                             QStringLiteral("EditBuffer_OrvexBlockAdded"),
                                             QStringLiteral("EditBuffer_OrvexBlockRemoved")};
    // Each of these events can change which switches would take this block, so the bits are asked
    // for again before the event itself is handled.
    if (availability.contains(name)) {
        updateAvailable();
    }
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        return;
    }
    if (name == QLatin1String("EditBuffer_OrvexAssignmentsDidChange")) {
        KxVariant value;
        // A failed read leaves the shown switch alone, where readFootswitch would turn it to None.
        if (read("@fs_index", value) >= 0) {
            setUpdating(m_footswitch, deviceIndexToFootswitchIndex(value.toInt32()));
        }
        refresh();
        return;
    }
    if (name != QLatin1String("EditBuffer_ParamChanged")) {
        return;
    }
    const int dsp = infoMap.value(QStringLiteral("dsp")).toInt();
    const QString group = infoMap.value(QStringLiteral("groupID")).toString();
    const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
    const QStringList parts = paramId.split(QLatin1Char('.'));
    const auto ours = [this](const QString& dspPart, const QString& groupPart) {
        // Only the last character is read as the DSP number, so "dsp1" gives 1. This works for
        // numbers of one digit.
        return !dspPart.isEmpty() && dspPart.right(1).toInt() == m_dspIndex && groupPart == m_groupName;
    };
    if (dsp == -1 && group == QLatin1String("footswitch")) {
        // A key such as dsp0.Group.@fs_index splits into three parts: DSP, group and attribute.
        if (parts.size() < 3 || !ours(parts[0], parts[1])) {
            return;
        }
        const QString& attribute = parts[2];
        const QVariant value = infoMap.value(QStringLiteral("value"));
        if (attribute == QLatin1String("@fs_index")) {
            const int index = deviceIndexToFootswitchIndex(value.toInt());
            qDebug().noquote() << QStringLiteral("get: ") << index;
            setUpdating(m_footswitch, index);
            // The other attributes belong to the assignment, so they are read again after the new
            // switch is set.
            refresh();
        } else if (attribute == QLatin1String("@fs_momentary")) {
            setUpdating(m_type, value.toBool());
        } else if (attribute == QLatin1String("@fs_customlabel")) {
            // An invalid or null value means that the custom label is gone. The label is then
            // emptied and Remove is disabled, since there is nothing left to remove.
            const bool carries = value.isValid() && !value.isNull();
            setUpdating(m_label, carries ? value.toString() : QString());
            m_remove->setEnabled(carries);
        } else if (attribute == QLatin1String("@fs_customcolor")) {
            setUpdating(m_color, value.toInt());
        }
        return;
    }
    if (dsp == -1 && group == QLatin1String("controller")) {
        // Keys of this group have a fourth part, because they name a parameter before the
        // attribute. The test for the "dsp" prefix is needed because ours looks only at the last
        // character.
        if (parts.size() >= 4 && parts[0].startsWith(QLatin1String("dsp")) && ours(parts[0], parts[1]) &&
            parts[3] == QLatin1String("@controller")) {
            refresh();
        }
        return;
    }
    const int slot = commandSwitchIndex(group);
    // The slot is a device index, so the list entry is converted before the comparison. Slot 0 is
    // ruled out first, because None also converts to 0 and would match a group that is no command
    // switch.
    if (slot != 0 && paramId == QLatin1String("@command") &&
        footswitchIndexToDeviceIndex(m_footswitch->value()) == slot) {
        refresh();
    }
}

// Works from the present value of m_footswitch and does not read "@fs_index" itself. For None it
// reads nothing, empties the colour and the labels, and disables what can be edited apart from the
// switch.
void FootswitchAssignController::refresh() {
    if (m_footswitch->value() == 0) {
        m_type->setEnabled(false);
        setUpdating(m_color, 0);
        setUpdating(m_label, QString());
        setUpdating(m_defaultLabel, QString());
        m_color->setEnabled(false);
        m_label->setEnabled(false);
        m_remove->setEnabled(false);
        return;
    }
    m_type->setEnabled(typeApplies());
    m_color->setEnabled(m_footswitch->value() != kToeSwitch);
    m_label->setEnabled(true);
    KxVariant value;
    if (read("@fs_momentary", value) >= 0) {
        setUpdating(m_type, value.toBool());
    }
    // The success of the read tells that a custom label exists, so Remove is enabled even when its
    // text is empty.
    if (read("@fs_customlabel", value) >= 0) {
        setUpdating(m_label, textOf(value));
        m_remove->setEnabled(true);
    } else {
        setUpdating(m_label, QString());
        m_remove->setEnabled(false);
    }
    setUpdating(m_color, read("@fs_customcolor", value) >= 0 ? int(value.toInt32()) : 0);
    setUpdating(m_defaultLabel, read("@fs_label", value) >= 0 ? textOf(value) : QString());
}

// Bit i tells whether the library would accept entry i of the Footswitch list, because the
// candidates are sent in the order of kDeviceIndexes. Without a librarian the bits keep their last
// state, which is all false after construction.
void FootswitchAssignController::updateAvailable() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    const QString key = QStringLiteral("dsp%1.%2.@fs_index").arg(m_dspIndex).arg(m_groupName);
    m_available->setBitset(acceptedNumbers(librarian, "footswitch", key, kDeviceIndexes, kFootswitches));
}

// The DSP index and the group are taken but not used, so both classes can be constructed with the
// same arguments.
EmptyFootswitchAssignController::EmptyFootswitchAssignController(const QString& name, int, const QString&,
                                                                 ControlLayer* layer, Editor* editor,
                                                                 NormalizationAlgorithmFactory* factory,
                                                                 QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("EmptyFootswitchAssignController", text);
    };
    // Footswitch has None as its single entry, with a range of 0 to 0, so no assignment can be
    // chosen.
    QObjProperty* properties[] = {
        createIntPropertyWithStrings(QStringLiteral("Footswitch"), 0, 0, 0, tr("Footswitch"), {tr("None")}),
        createLabelledTwoStateProperty(QStringLiteral("Type"), tr("Type"), {tr("Latching"), tr("Momentary")},
                                       false),
        createStringProperty(QStringLiteral("Label"), QString(), true, 16),
        createLabelledTwoStateProperty(QStringLiteral("Remove"), tr("Remove"), {tr("Remove"), tr("Remove")},
                                       false),
        createIntPropertyWithStrings(
            QStringLiteral("Color"), 0, 0, 11, tr("Switch LED"),
            ControllerAssignController::colourTexts("EmptyFootswitchAssignController"))};
    for (QObjProperty* property : properties) {
        if (property != nullptr) {
            property->setEnabled(false);
        }
    }
    // One bit for the single entry None, set to false.
    createBitsetProperty(QStringLiteral("Available"), {false});
}
