/*
 * Ties one slot's properties to its edit-buffer group in both directions. A change made by the
 * user reaches onPropertyChanged, which picks the parameter by sender() and writes it; a library
 * notification reaches onEdLibNotification, which sets the properties from the notification or
 * from a fresh read. Values from the library go in through setUpdating, whose m_updating flag
 * stops them from being written back. The command is kept twice: m_editable takes the user's
 * choice, m_command shows what the edit buffer holds and is set without the flag, so that the
 * parent recounts its assignments.
 */
#include "app/controllers/CommanderController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/CommandCenterController.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QJsonArray>
#include <QJsonObject>

#include <type_traits>

namespace {

// Index to type and type to index are the same swap of 1 and 2.
constexpr int kIndexTypeSwap[CommanderController::kCommands] = {0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10};

// The place in the table is the slot number, so the empty first entry keeps 0 free for names that
// are no switch.
const char* const kSwitchSlots[14] = {"",
                                      "commandFS1",
                                      "commandFS2",
                                      "commandFS3",
                                      "commandFS4",
                                      "commandFS5",
                                      "commandFS6",
                                      "commandFS7",
                                      "commandFS8",
                                      "commandFS9",
                                      "commandFS10",
                                      "commandFS11",
                                      "commandFS12",
                                      "commandExpSwitch"};

// A notification without a "value" gives an invalid QVariant and a cleared label a null one; both
// count as no label.
bool carries(const QVariant& value) {
    return value.isValid() && !value.isNull();
}

} // namespace

// Compares whole names, so "commandFS1" is not found in "commandFS12". The search starts at 1 to
// pass over the empty entry, and a slot such as "commandInst1" falls through to 0.
int commandSwitchIndex(const QString& slotName) {
    for (int index = 1; index < 14; ++index) {
        if (slotName == QLatin1String(kSwitchSlots[index])) {
            return index;
        }
    }
    return 0;
}

// The range test comes before the table read, so -1 or 11 gives 0 instead of reading outside the
// eleven entries. Index 1 gives type 2, and index 3 stays 3.
int commandIndexToType(int index) {
    return index >= 0 && index < CommanderController::kCommands ? kIndexTypeSwap[index] : 0;
}

// Takes numbers straight from the edit buffer, which is why the range is tested here as well: type
// 2 gives index 1, type 11 gives 0.
int commandTypeToIndex(int type) {
    return type >= 0 && type < CommanderController::kCommands ? kIndexTypeSwap[type] : 0;
}

// Creates the properties with neutral values and reads nothing from the edit buffer. The slot
// shows its real content after updateCommand and updateAvailable have run.
CommanderController::CommanderController(const QString& name, ControlDefinitions* definitions,
                                         int availableMask, int slotIndex, const QJsonDocument& commands,
                                         ControlLayer* layer, Editor* editor,
                                         NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                         QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent), m_definitions(definitions),
      m_commands(commands), m_slotIndex(slotIndex) {
    // Both command properties count in menu indices, 0 to 10, and not in the types that the edit
    // buffer stores. The conversion is done at each read and write of "@command".
    m_command = createIntProperty(QStringLiteral("@command"), 0, 0, kCommands - 1);
    m_editable = createIntProperty(QStringLiteral("CommandEditable"), 0, 0, kCommands - 1);
    QList<bool> bits;
    // Bit n of the mask becomes element n, the command with index n: a mask of 5 allows the
    // commands 0 and 2. updateAvailable relies on this order.
    for (int bit = 0; bit < kCommands; ++bit) {
        bits.append((availableMask >> bit & 1) != 0);
    }
    m_available = createUndoableBitsetProperty(QStringLiteral("AvailableCommands"), bits);
    m_label = createStringProperty(QStringLiteral("Label"), QString(), true, 16);
    m_defaultLabel = createStringProperty(QStringLiteral("DefaultLabel"), QString(), true, 16);
    m_remove = createLabelledTwoStateProperty(QStringLiteral("Remove"), tr("Remove"),
                                              {tr("Remove"), tr("Remove")}, false);
    // The range 0 to 11 matches the twelve colour texts, with "Auto Color" at 0.
    m_color = createIntPropertyWithStrings(QStringLiteral("Color"), 0, 0, 11, tr("Switch LED"),
                                           ControllerAssignController::colourTexts("CommanderController"));
    m_availableNow = createLabelledTwoStateProperty(QStringLiteral("Available"), tr("Available"),
                                                    {tr("Available"), tr("Available")}, false);
}

int CommanderController::command() const {
    return m_command->value();
}

// Returns a negative number when there is no value, -1 when there is no editor or librarian.
// Callers test the sign before they use out, because it is not filled in the second case.
std::int32_t CommanderController::read(const char* param, KxVariant& out) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    return librarian->getEditBufferValue(-1, kxTextVariant(objectName()), KxVariant(param), out);
}

// Passes the library's result on, since onPropertyChanged tells a reached assignment limit (-2)
// from other results.
std::int32_t CommanderController::write(const QString& param, const KxVariant& value) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    return librarian->setEditBufferParam(-1, kxTextVariant(objectName()), kxTextVariant(param), value);
}

// Sets a property while onPropertyChanged is held off. The earlier flag is put back instead of
// false, so a call made inside another leaves the outer one still guarded. This works because the
// change signal arrives before the setter returns; with a queued connection the flag would be down
// again by then.
template <typename Property, typename Value>
void CommanderController::setUpdating(Property* property, Value value) {
    const bool saved = m_updating;
    m_updating = true;
    if constexpr (std::is_same_v<Property, QStringProperty>) {
        property->setString(value);
    } else {
        property->setValue(value);
    }
    m_updating = saved;
}

// Builds one integer property for each parameter that the commands file lists for this command. It
// takes the menu index, not the stored type, and adds to m_params without emptying it, so
// clearCommandParamProperties has to run first.
void CommanderController::createCommandParamProperties(int command) {
    QJsonObject found;
    bool haveCommand = false;
    for (const QJsonValue& entry : m_commands.array()) {
        // An entry without an "id" reads as -1 and so matches no command index.
        if (entry.toObject().value(QStringLiteral("id")).toInt(-1) == command) {
            found = entry.toObject();
            haveCommand = true;
            break;
        }
    }
    if (!haveCommand) {
        return;
    }
    for (const QJsonValue& value : found.value(QStringLiteral("params")).toArray()) {
        const QJsonObject param = value.toObject();
        const QString displayType = param.value(QStringLiteral("displayType")).toString();
        // Without a definitions table the object is empty, and the limits given in the commands
        // file stay in force.
        const QJsonObject definition =
            m_definitions != nullptr ? m_definitions->controlDefinition(displayType) : QJsonObject();
        const QString symbol = param.value(QStringLiteral("symbolicID")).toString();
        const QString displayName = param.value(QStringLiteral("displayName")).toString();
        const int defaultValue = param.value(QStringLiteral("defaultValue")).toInt();
        int minimum = param.value(QStringLiteral("minimumValue")).toInt();
        int maximum = param.value(QStringLiteral("maximumValue")).toInt();
        // The control type's limits win over the parameter's own, each bound by itself: a
        // parameter of 0 to 10 whose type gives just a maximumValue of 127 ends up as 0 to 127.
        if (definition.contains(QStringLiteral("minimumValue"))) {
            minimum = definition.value(QStringLiteral("minimumValue")).toInt();
        }
        if (definition.contains(QStringLiteral("maximumValue"))) {
            maximum = definition.value(QStringLiteral("maximumValue")).toInt();
        }
        QStringList strings;
        const QJsonValue display = definition.value(QStringLiteral("displayValue"));
        // Texts are taken when "displayValue" is an array; with any other value the list stays
        // empty and the property is made without texts.
        if (display.isArray()) {
            for (const QJsonValue& text : display.toArray()) {
                strings.append(text.toString());
            }
        }
        // The value in the edit buffer comes first, and the file's default is used when the read
        // fails. The property therefore starts with the right value and needs no write.
        KxVariant stored;
        const int current =
            read(symbol.toUtf8().constData(), stored) < 0 ? defaultValue : int(stored.toInt32());
        QIntProperty* property = strings.isEmpty()
                                     ? adopt(new QIntProperty(symbol, current, minimum, maximum, displayName,
                                                              factory(), undoStack(), this))
                                     : adopt(new QIntProperty(symbol, current, minimum, maximum, displayName,
                                                              strings, factory(), undoStack(), this));
        // Null is kept out of the list because the loops over m_params use its entries without a
        // test.
        if (property != nullptr) {
            m_params.append(property);
        }
    }
}

// The properties are deleted at once, not later, so pointers taken from commandParamProperties
// must not be kept over a change of command. The list is emptied in the same step to leave no dead
// pointers in it.
void CommanderController::clearCommandParamProperties() {
    qDeleteAll(m_params);
    m_params.clear();
}

// Brings the whole slot up to date from the edit buffer. When "@command" cannot be read, the
// command and its parameters stay as they are and the menu goes back to m_command.
void CommanderController::updateCommand() {
    KxVariant value;
    if (read("@command", value) >= 0) {
        const int command = commandTypeToIndex(value.toInt32());
        // The old parameters go and the new ones are made before m_command changes, so whoever
        // hears that signal already finds the list of the new command. Command 0 has no
        // parameters.
        clearCommandParamProperties();
        if (command != 0) {
            createCommandParamProperties(command);
        }
        m_command->setValue(command);
    }
    // Guarded, because an unguarded change of the menu would be written to the edit buffer as a
    // new command.
    setUpdating(m_editable, m_command->value());
    if (read("@fs_customcolor", value) >= 0) {
        setUpdating(m_color, int(value.toInt32()));
    }
    updateLabels();
}

// A custom label that can be read is what enables "Remove"; without one the field is empty. The
// default label is read separately, as onPropertyChanged compares the typed text with it.
void CommanderController::updateLabels() {
    KxVariant value;
    if (read("@fs_customlabel", value) >= 0) {
        setUpdating(m_label, QString::fromUtf8(value.stringValue().c_str()));
        m_remove->setEnabled(true);
    } else {
        setUpdating(m_label, QString());
        m_remove->setEnabled(false);
    }
    setUpdating(m_defaultLabel,
                read("@fs_label", value) >= 0 ? QString::fromUtf8(value.stringValue().c_str()) : QString());
}

// Finds out whether the slot can take a command at all by asking the library about one, without
// writing it.
void CommanderController::updateAvailable() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    const QList<bool> bits = m_available->bitset();
    // The first allowed index is passed over and the second is tried, as the first is normally 0,
    // "None". With 0, 1 and 3 allowed, index 1 is asked about, as type 2. With fewer than two
    // allowed the slot counts as not available.
    const int first = bits.indexOf(true);
    const int next = first < 0 ? -1 : bits.indexOf(true, first + 1);
    if (next < 0) {
        m_availableNow->setState(false);
        return;
    }
    m_availableNow->setState(
        librarian->canSetEditBufferParam(-1, kxTextVariant(objectName()), KxVariant("@command"),
                                         KxVariant(std::int32_t(commandIndexToType(next))), 0) >= 0);
}

void CommanderController::readCommandBack() {
    // A refused command leaves the slot as it was: the menu shows what it still holds.
    KxVariant value;
    // Guarded, since showing the held command again must not send it as another write. An
    // unreadable command shows as 0.
    setUpdating(m_editable, read("@command", value) >= 0 ? commandTypeToIndex(value.toInt32()) : 0);
}

// Sends a user's change to the edit buffer. It depends on sender(), so a direct call, which has
// none, does nothing.
void CommanderController::onPropertyChanged() {
    if (m_updating) {
        return;
    }
    QObject* from = sender();
    if (from == nullptr) {
        return;
    }
    // Nothing is written here: m_command follows the edit buffer, and its change just makes the
    // parent count the assigned slots again.
    if (from == m_command) {
        if (auto* center = qobject_cast<CommandCenterController*>(parent())) {
            center->updateAssignCount();
        }
    } else if (from == m_editable) {
        // The menu's index is turned into the stored type, so choosing entry 1 writes 2.
        const std::int32_t result = write(QStringLiteral("@command"),
                                          KxVariant(std::int32_t(commandIndexToType(m_editable->value()))));
        // The library answers -2 when no further assignment is allowed. The user is told, and the
        // menu goes back to the command still held.
        if (result == -2) {
            if (auto* status = qobject_cast<QStringProperty*>(
                    controlLayer() != nullptr ? controlLayer()->getProperty(QStringLiteral("/Status/Text"))
                                              : nullptr)) {
                // "commandExpSwitch" does not contain "commandFS", so it gets the general text
                // although it is a switch slot.
                status->setString(objectName().contains(QLatin1String("commandFS"))
                                      ? tr("No more assignments allowed to this footswitch")
                                      : tr("No more assignments allowed"));
            }
            readCommandBack();
        }
    } else if (from == m_color) {
        // Colour 0 is "Auto Color" and is written as null instead of as a number.
        write(QStringLiteral("@fs_customcolor"),
              m_color->value() == 0 ? KxVariant() : KxVariant(std::int32_t(m_color->value())));
    } else if (from == m_label) {
        // A text equal to the default label is sent as null, so it does not become a custom label.
        write(QStringLiteral("@fs_customlabel"),
              m_label->string() == m_defaultLabel->string() ? KxVariant() : kxTextVariant(m_label->string()));
    } else if (from == m_remove) {
        write(QStringLiteral("@fs_customlabel"), KxVariant());
    } else if (auto* param = qobject_cast<QIntProperty*>(from);
               param != nullptr && m_params.contains(param)) {
        // The property was named after the parameter's symbolicID, so its object name is also the
        // parameter's name in the edit buffer.
        write(param->objectName(), KxVariant(std::int32_t(param->value())));
    }
}

// Works from the widest effect to the narrowest: availability first, then a full reload, then a
// single changed parameter. The early returns depend on that order.
void CommanderController::onEdLibNotification(QString name, bool, QVariant,
                                              QMap<QVariant, QVariant> infoMap) {
    static const QStringList availability = {QStringLiteral("EditBuffer_PresetContentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexAssignmentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexSignalFlowDidChange"),
                                             QStringLiteral("EditBuffer_ParamChanged"),
                                             QStringLiteral("EditBuffer_OrvexBlockAdded"),
                                             QStringLiteral("EditBuffer_OrvexBlockRemoved")};
    // Comes before the filters on group and dsp, because a change in another block or slot can use
    // up or free an assignment that this slot needs.
    if (availability.contains(name)) {
        updateAvailable();
    }
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexAssignmentsDidChange")) {
        // Through "None", so that the same command signals a change too.
        m_command->setValue(0);
        updateCommand();
        return;
    }
    if (name != QLatin1String("EditBuffer_ParamChanged")) {
        return;
    }
    const QString group = infoMap.value(QStringLiteral("groupID")).toString();
    const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
    // A missing "dsp" counts as 0 and is ignored below. Slots live under -1, the number that read
    // and write use too.
    const int dsp =
        infoMap.contains(QStringLiteral("dsp")) ? infoMap.value(QStringLiteral("dsp")).toInt() : 0;
    if (dsp != -1) {
        return;
    }
    const QVariant value = infoMap.value(QStringLiteral("value"));
    const bool isSwitch = commandSwitchIndex(objectName()) != 0;
    // Footswitch and controller assignments change a switch's default label.
    if (isSwitch && group == QLatin1String("footswitch")) {
        // The attribute is the third part here, as in "dsp0.block.@fs_index".
        const QStringList parts = paramId.split(QLatin1Char('.'));
        if (parts.size() > 2 && parts[2] == QLatin1String("@fs_index")) {
            updateLabels();
        }
        return;
    }
    if (isSwitch && group == QLatin1String("controller")) {
        // The attribute's place depends on the form of the key: third in
        // "global.symbol.@controller", fourth in "dsp0.group.symbol.@controller". The split gives
        // at least one part even for an empty id, so parts[0] exists.
        const QStringList parts = paramId.split(QLatin1Char('.'));
        QString key;
        if ((parts[0] == QLatin1String("global") || parts[0] == QLatin1String("global_device")) &&
            parts.size() > 2) {
            key = parts[2];
        } else if (parts[0].startsWith(QLatin1String("dsp")) && parts.size() >= 4) {
            key = parts[3];
        }
        if (key == QLatin1String("@controller")) {
            updateLabels();
        }
        return;
    }
    if (group != objectName()) {
        return;
    }
    if (paramId == QLatin1String("@fs_customcolor")) {
        setUpdating(m_color, value.toInt());
    } else if (paramId == QLatin1String("@fs_customlabel")) {
        // Label and button change together, so "Remove" is enabled just when there is a custom
        // label.
        setUpdating(m_label, carries(value) ? value.toString() : QString());
        m_remove->setEnabled(carries(value));
    } else if (paramId == QLatin1String("@command")) {
        // The value in the notification is not used: updateCommand reads the type itself, because
        // the parameters have to be rebuilt along with it.
        m_command->setValue(0);
        updateCommand();
    } else {
        // What is left can be a parameter of the current command; a name that matches none of them
        // is ignored.
        for (QIntProperty* param : m_params) {
            if (param->objectName() == paramId) {
                setUpdating(param, value.toInt());
            }
        }
    }
}
