/*
 * Assigns a controller source to one parameter of a block and edits that assignment's bounds,
 * switch type, CC number, label and colour. The chosen entry of m_parameter gives a display name,
 * the name a symbol, and the symbol the edit-buffer key for reads and writes. User changes are
 * written in onPropertyChanged; notifications refresh the same properties with m_updating raised,
 * so they are not written back. Library answers are kept in m_lookups while a call runs, and can
 * be held over for a parent's reload that follows; writes and notifications drop what may have
 * gone stale.
 */
#include "app/controllers/ControllerAssignController.h"

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/OrvexPropertyFlagsHolder.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/CommanderController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QCoreApplication>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// Gives the free functions in this file the class's translation context, so their texts are looked
// up in the same place as those of the member functions.
QString tr(const char* text) {
    return QCoreApplication::translate("ControllerAssignController", text);
}

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// A value of another type, an integer included, gives 0, so the result is a usable number even
// when the key is missing.
float floatOf(const KxVariant& value) {
    return value.type() == KxVariant::TypeFloat ? value.toFloat() : 0.0f;
}

const QString kGuitarInputZ = QStringLiteral("@guitarinputZ");
// Must equal the name the library reports for this symbol: parameterNames lists the library's
// name, while parameterSymbol compares the chosen text with this one.
const QString kGuitarInputZName = QStringLiteral("Guitar In-Z");
const QString kGlobalParams = QStringLiteral("@global_params");

// Device controller id of each source; ids 11 and 17 (footswitches 6 and 12) are not offered.
constexpr int kDeviceIds[ControllerAssignController::kSources] = {0, 1,  2,  3,  4,  5,  6,  7,  8,
                                                                  9, 10, 12, 13, 14, 15, 16, 18, 19};

// The order must follow kDeviceIds, since a menu index is used for both: entry 11 is "Footswitch
// 7" and its device id is 12.
QStringList sourceTexts() {
    return {tr("None"),           tr("EXP Pedal 1"),  tr("EXP Pedal 2"),   tr("EXP Pedal 3"),
            tr("Pellane Volume"), tr("Pellane Tone"), tr("Footswitch 1"),  tr("Footswitch 2"),
            tr("Footswitch 3"),   tr("Footswitch 4"), tr("Footswitch 5"),  tr("Footswitch 7"),
            tr("Footswitch 8"),   tr("Footswitch 9"), tr("Footswitch 10"), tr("Footswitch 11"),
            tr("MIDI CC"),        tr("Snapshots")};
}

// The 95 entries are the three runs of ccOfIndex together: 28 + 16 + 51.
QStringList ccTexts() {
    QStringList texts;
    for (int index = 0; index < 95; ++index) {
        texts.append(QStringLiteral("CC%1").arg(ControllerAssignController::ccOfIndex(index)));
    }
    return texts;
}

} // namespace

// The context is passed in because two controllers show these colours, each with its own
// translations. A colour's place is the number stored for it, so the order must not change.
QStringList ControllerAssignController::colourTexts(const char* context) {
    const auto tr = [context](const char* text) { return QCoreApplication::translate(context, text); };
    return {tr("Auto Color"),   tr("White"),  tr("Red"),   tr("Dark Orange"),
            tr("Light Orange"), tr("Yellow"), tr("Green"), tr("Turquoise"),
            tr("Blue"),         tr("Violet"), tr("Pink"),  tr("Off")};
}

namespace {

// Takes a source index of the menu, not a device id; the two differ from index 11 on.
bool isFootswitch(int source) {
    return source >= ControllerAssignController::kFootswitchFirst &&
           source <= ControllerAssignController::kFootswitchLast;
}

// The "params" array of a model's definition; null when there is none.
KxVariant modelParams(IKxEditorLibrarian* librarian, const QString& model) {
    KxVariant definition;
    librarian->getModelDefinition(kxTextVariant(model), definition);
    return definition.type() == KxVariant::TypeDictionary ? definition.valueForKey("params") : KxVariant();
}

// The range ends a little above 100, so that 100 itself lies inside it.
const DisplayRange kPercentRange{0.0, 100.1, 1.0, QStringLiteral("%.0f %")};

} // namespace

// The block's properties are found by name among the parent's children, so the parent has to
// create them before this controller. One that is not there stays null, and the code below and the
// later methods test for that.
ControllerAssignController::ControllerAssignController(const QString& name, int dspIndex,
                                                       const QString& groupName, ControlLayer* layer,
                                                       Editor* editor, NormalizationAlgorithmFactory* factory,
                                                       QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent),
      m_model(directChild<QStringProperty>(parent, QStringLiteral("Model"))),
      m_input(directChild<QIntProperty>(parent, QStringLiteral("Input"))),
      m_syncSelectChangedNotifier(
          directChild<TwoStateProperty>(parent, QStringLiteral("SyncSelectChangedNotifier"))),
      m_isStereo(directChild<TwoStateProperty>(parent, QStringLiteral("IsStereo"))), m_dspIndex(dspIndex),
      m_groupName(groupName) {
    // Holds the single value 0 until rebuildParameters gives it the names of the model's
    // parameters.
    m_parameter = createIntProperty(QStringLiteral("Parameter"), 0, 0, 0, "Parameter");
    m_controller = createIntPropertyWithStrings(QStringLiteral("Controller"), 0, 0, kSources - 1,
                                                tr("Controller"), sourceTexts());
    m_minimum = createRealProperty(QStringLiteral("Minimum"), 0.0, 0.0, 100.0, 0.0, true, tr("Minimum Value"),
                                   "%.0f %", 0);
    m_maximum = createRealProperty(QStringLiteral("Maximum"), 100.0, 0.0, 100.0, 0.0, true,
                                   tr("Maximum Value"), "%.0f %", 0);
    m_momentary = createLabelledTwoStateProperty(QStringLiteral("Momentary"), tr("Type"),
                                                 {tr("Latching"), tr("Momentary")}, false);
    m_ccNumber = createIntPropertyWithStrings(QStringLiteral("CCNumber"), 0, 0, 94, tr("CC#"), ccTexts());
    m_clearControllers = createLabelledTwoStateProperty(
        QStringLiteral("ClearControllers"), tr("Clear Block Controllers"), {QString(), QString()}, false);
    m_label = createStringProperty(QStringLiteral("Label"), QString(), true, 16);
    m_defaultLabel = createStringProperty(QStringLiteral("DefaultLabel"), QString(), true, 16);
    m_remove = createLabelledTwoStateProperty(QStringLiteral("Remove"), tr("Remove"),
                                              {tr("Remove"), tr("Remove")}, false);
    m_color = createIntPropertyWithStrings(QStringLiteral("Color"), 0, 0, 11, tr("Switch LED"),
                                           colourTexts("ControllerAssignController"));
    // No source is offered until updateAvailable has asked the library.
    m_available = createBitsetProperty(QStringLiteral("Available"), QVector<bool>(kSources, false).toList());
    // Nothing can be edited before a parameter has been chosen; rebuildParameters and the
    // controller branch of onPropertyChanged enable the fields again.
    for (QObjProperty* disabled : std::initializer_list<QObjProperty*>{
             m_parameter, m_controller, m_minimum, m_maximum, m_momentary, m_ccNumber, m_remove}) {
        if (disabled != nullptr) {
            disabled->setEnabled(false);
        }
    }
    // These belong to the parent, so their signals are connected here. m_isStereo is read when
    // needed but not watched: a change of it alone does not rebuild the list.
    for (QObjProperty* watched :
         std::initializer_list<QObjProperty*>{m_model, m_input, m_syncSelectChangedNotifier}) {
        if (watched != nullptr) {
            connect(watched, &QObjProperty::changed, this, &Controller::onPropertyChanged);
        }
    }
}

// An index outside the menu, such as the -1 of a source that is not offered, gives id 0, "None".
int ControllerAssignController::deviceIdOfSource(int source) {
    return source >= 0 && source < kSources ? kDeviceIds[source] : 0;
}

int ControllerAssignController::sourceOfDeviceId(int deviceId) {
    for (int source = 0; source < kSources; ++source) {
        if (kDeviceIds[source] == deviceId) {
            return source;
        }
    }
    // The ids 11 and 17 are valid but have no menu entry and give -1, which keeps them apart from
    // "None". Numbers outside 0 to 19 count as "None".
    return deviceId >= 0 && deviceId <= 19 ? -1 : 0;
}

// The menu joins three runs of CC numbers: indices 0 to 27 are CC4 to CC31, 28 to 43 are CC33 to
// CC48, and 44 to 94 are CC77 to CC127. Index 30 therefore gives 33 + 30 - 28 = 35.
int ControllerAssignController::ccOfIndex(int index) {
    if (index < 0 || index > 94) {
        return -1;
    }
    if (index < 28) {
        return 4 + index;
    }
    if (index < 44) {
        return 33 + index - 28;
    }
    return 77 + index - 44;
}

// The inverse of ccOfIndex, to be changed along with it: CC48 gives 28 + 48 - 33 = 43. Numbers
// between the runs, such as 32 or 60, give -1.
int ControllerAssignController::indexOfCc(int cc) {
    if (cc >= 4 && cc <= 31) {
        return cc - 4;
    }
    if (cc >= 33 && cc <= 48) {
        return 28 + cc - 33;
    }
    if (cc >= 77 && cc <= 127) {
        return 44 + cc - 77;
    }
    return -1;
}

// The order matters: pellaneNames returns its two lists with the same indices, and parameterSymbol
// goes back from such an index to the symbol.
const QStringList& ControllerAssignController::pellaneSymbols() {
    static const QStringList symbols = {
        QStringLiteral("@pellane_model"),        QStringLiteral("@pellane_toneknob"),
        QStringLiteral("@pellane_volumeknob"),   QStringLiteral("@pellane_lockctrls"),
        QStringLiteral("@pellane_customtuning"), QStringLiteral("@pellane_str6tuning"),
        QStringLiteral("@pellane_str5tuning"),   QStringLiteral("@pellane_str4tuning"),
        QStringLiteral("@pellane_str3tuning"),   QStringLiteral("@pellane_str2tuning"),
        QStringLiteral("@pellane_str1tuning")};
    return symbols;
}

// Keeps m_lookups alive for the length of a call. Methods nest their scopes, and the outermost one
// empties the lookups at its end, so answers are shared within a call and not carried into the
// next unless m_holdLookups is set. Copying is forbidden because a copy would lower the depth
// without having raised it.
class ControllerAssignController::LookupScope {
public:
    explicit LookupScope(ControllerAssignController* owner) : m_owner(owner) { ++m_owner->m_lookupDepth; }
    ~LookupScope() {
        if (--m_owner->m_lookupDepth == 0 && !m_owner->m_holdLookups) {
            m_owner->m_lookups = Lookups();
        }
    }
    LookupScope(const LookupScope&) = delete;
    LookupScope& operator=(const LookupScope&) = delete;

private:
    ControllerAssignController* m_owner;
};

// Keeps the parameters of the last model asked for. They are not part of m_lookups and outlast the
// call, as a notification does not drop them. The reference returned refers to m_params, whose
// content is replaced when another model is asked for.
const QVector<ControllerAssignController::ModelParam>&
ControllerAssignController::modelParamList(const QString& modelName) {
    // The flag is needed besides the name: before the first read the kept name is empty and would
    // match a block without a model.
    if (m_haveParams && m_paramsModel == modelName) {
        return m_params;
    }
    QVector<ModelParam> list;
    const KxVariant params = modelParams(editor()->librarian(), modelName);
    // A definition without a "params" array gives an empty list, which is kept like any other.
    for (int i = 0; params.type() == KxVariant::TypeArray && i < params.count(); ++i) {
        const KxVariant& entry = params.itemAt(i);
        list.append({textOf(entry.valueForKey("symbolicID")), textOf(entry.valueForKey("name")),
                     entry.valueForKey("stereo-only").toBool()});
    }
    m_paramsModel = modelName;
    m_params = list;
    m_haveParams = true;
    return m_params;
}

// Fills both lists in the order of pellaneSymbols. A symbol the library does not know keeps its
// place with an empty name and false, so callers have to test known before they use a name.
void ControllerAssignController::pellaneNames(QVector<QString>& names, QVector<bool>& known) {
    LookupScope scope(this);
    if (!m_lookups.havePellane) {
        m_lookups.pellaneNames.clear();
        m_lookups.pellaneKnown.clear();
        for (const QString& symbol : pellaneSymbols()) {
            KxVariant info;
            const bool found = pellaneInfo(symbol, info);
            m_lookups.pellaneKnown.append(found);
            m_lookups.pellaneNames.append(found ? textOf(info.valueForKey("name")) : QString());
        }
        m_lookups.havePellane = true;
    }
    // Handed out as copies, because the end of the scope clears m_lookups when this is the
    // outermost call.
    names = m_lookups.pellaneNames;
    known = m_lookups.pellaneKnown;
}

// Tells whether these assignments are kept at device level. A setting that cannot be read counts
// as no.
bool ControllerAssignController::pellaneOnDevice() {
    LookupScope scope(this);
    if (!m_lookups.haveSetting) {
        KxVariant setting;
        m_lookups.deviceLevel =
            editor()->librarian()->getDeviceSetting(KxVariant("GlobalPellane"), setting) >= 0 &&
            setting.toBool();
        m_lookups.haveSetting = true;
    }
    // The value is copied out before the scope's destructor can clear the lookups.
    return m_lookups.deviceLevel;
}

QString ControllerAssignController::model() const {
    return m_model != nullptr ? m_model->string() : QString();
}

// An index outside the list, such as -1 for no selection, gives an empty text and by that an empty
// symbol.
QString ControllerAssignController::parameterText() const {
    if (m_parameter == nullptr) {
        return QString();
    }
    return m_parameter->displayStrings().value(m_parameter->value());
}

QString ControllerAssignController::selectedSymbol() {
    return parameterSymbol(model(), parameterText());
}

// Asks in the global parameter group instead of a model, so it serves kGuitarInputZ as well.
bool ControllerAssignController::pellaneInfo(const QString& symbol, KxVariant& info) {
    return editor()->librarian()->getParamInfo(kxTextVariant(kGlobalParams), kxTextVariant(symbol), info,
                                               false) >= 0;
}

// Makes the parameter menu: the model's own parameters first, then the global ones that the chosen
// input allows. The menu's value is an index into this list, so an assignment is found again by
// name and not by a fixed number.
QStringList ControllerAssignController::parameterNames(const QString& modelName) {
    LookupScope scope(this);
    // Symbols that are not offered for assignment, even when the model lists them.
    static const QStringList left = {
        QStringLiteral("RiseTimeSwitch"), QStringLiteral("@bypassvolume"), QStringLiteral("@enabled"),
        QStringLiteral("@input"),         QStringLiteral("@output"),       QStringLiteral("@stereo"),
        QStringLiteral("TempoSync1"),     QStringLiteral("TempoSync2"),    QStringLiteral("bypass")};
    QStringList names;
    const bool stereo = m_isStereo != nullptr && m_isStereo->state();
    for (const ModelParam& entry : modelParamList(modelName)) {
        // A parameter whose property is disabled is left out, while one without a property stays
        // in. Stereo-only entries need the IsStereo property to be there and on.
        auto* own = directChild<QObjProperty>(parent(), entry.symbol);
        if ((own != nullptr && !own->enabled()) || (!stereo && entry.stereoOnly) ||
            left.contains(entry.symbol)) {
            continue;
        }
        names.append(entry.name);
    }
    KxVariant info;
    if (isGuitarInputZAvailable() && pellaneInfo(kGuitarInputZ, info)) {
        names.append(textOf(info.valueForKey("name")));
    }
    if (isPellaneAvailable()) {
        QVector<QString> pellane;
        QVector<bool> known;
        pellaneNames(pellane, known);
        for (int i = 0; i < pellane.size(); ++i) {
            if (known[i]) {
                names.append(pellane[i]);
            }
        }
    }
    return names;
}

// Needs one of the two flow input models and input 1 or 2. isPellaneAvailable asks for 1 or 4, so
// input 1 offers both groups and input 4 just the other one.
bool ControllerAssignController::isGuitarInputZAvailable() const {
    const QString modelName = model();
    return (modelName == QLatin1String("QS2_AppDSPFlow1Input") ||
            modelName == QLatin1String("QS2_AppDSPFlow2Input")) &&
           m_input != nullptr && (m_input->value() == 1 || m_input->value() == 2);
}

bool ControllerAssignController::isPellaneAvailable() const {
    const QString modelName = model();
    return (modelName == QLatin1String("QS2_AppDSPFlow1Input") ||
            modelName == QLatin1String("QS2_AppDSPFlow2Input")) &&
           m_input != nullptr && (m_input->value() == 1 || m_input->value() == 4);
}

// The known flag is tested too, since unknown entries have an empty name that an empty text would
// match.
bool ControllerAssignController::isPellaneParameterName(const QString& displayName) {
    QVector<QString> names;
    QVector<bool> known;
    pellaneNames(names, known);
    for (int i = 0; i < names.size(); ++i) {
        if (known[i] && names[i] == displayName) {
            return true;
        }
    }
    return false;
}

// True for the symbols whose key assignmentKey builds in the "dsp" form. The two sets of
// conditions must stay alike, or readAttribute would look for a global assignment in the block's
// branch.
bool ControllerAssignController::isBlockSymbol(const QString& symbol) const {
    return !(isPellaneAvailable() && pellaneSymbols().contains(symbol)) &&
           !(isGuitarInputZAvailable() && symbol == kGuitarInputZ);
}

// Gives one of three forms: "global_device.symbol.attribute" or "global.symbol.attribute" for the
// Pellane symbols, depending on the device setting; "global.symbol.attribute" for kGuitarInputZ;
// and "dsp0.group.symbol.attribute" for the block's own. The global forms apply only while the
// chosen input offers those parameters.
QString ControllerAssignController::assignmentKey(int dsp, const QString& group, const QString& symbol,
                                                  const QString& attribute) {
    LookupScope scope(this);
    if (isPellaneAvailable() && pellaneSymbols().contains(symbol)) {
        const bool device = pellaneOnDevice();
        return QStringLiteral("%1.%2.%3")
            .arg(device ? QStringLiteral("global_device") : QStringLiteral("global"), symbol, attribute);
    }
    if (isGuitarInputZAvailable() && symbol == kGuitarInputZ) {
        return QStringLiteral("global.%1.%2").arg(symbol, attribute);
    }
    // Group, symbol and attribute go in with one call, so a percent sign in one of them is not
    // taken for a place marker.
    return QStringLiteral("dsp%1.%2.%3.%4").arg(dsp).arg(group, symbol, attribute);
}

// Turns the symbol of a notification into the menu's text. It does not test whether the input
// offers the parameter; a name that is not in the menu is dropped by the caller's search. An
// unknown symbol gives an empty text.
QString ControllerAssignController::parameterDisplayName(const QString& modelName, const QString& symbol) {
    if (symbol == kGuitarInputZ) {
        return kGuitarInputZName;
    }
    const int pellane = pellaneSymbols().indexOf(symbol);
    if (pellane >= 0) {
        QVector<QString> names;
        QVector<bool> known;
        pellaneNames(names, known);
        if (known[pellane]) {
            return names[pellane];
        }
    }
    for (const ModelParam& entry : modelParamList(modelName)) {
        if (entry.symbol == symbol) {
            return entry.name;
        }
    }
    return QString();
}

// The way back from the menu's text to the symbol. The global names are tried first, but only
// while they are offered; otherwise a model parameter of the same name would be taken for a global
// one. Among equal names in the model the first one wins.
QString ControllerAssignController::parameterSymbol(const QString& modelName, const QString& displayName) {
    if (isGuitarInputZAvailable() && displayName == kGuitarInputZName) {
        return kGuitarInputZ;
    }
    if (isPellaneAvailable()) {
        QVector<QString> names;
        QVector<bool> known;
        pellaneNames(names, known);
        for (int i = 0; i < names.size(); ++i) {
            if (known[i] && names[i] == displayName) {
                return pellaneSymbols().at(i);
            }
        }
    }
    for (const ModelParam& entry : modelParamList(modelName)) {
        if (entry.name == displayName) {
            return entry.symbol;
        }
    }
    return QString();
}

// Reads the block's whole assignment branch once, so going through all parameters needs one
// library call instead of one for each. The caller must hold a LookupScope, because the reference
// points into m_lookups.
const KxVariant& ControllerAssignController::ownBranch() {
    if (!m_lookups.haveBranch) {
        editor()->librarian()->getEditBufferValue(
            -1, KxVariant("controller"),
            kxTextVariant(QStringLiteral("dsp%1.%2").arg(m_dspIndex).arg(m_groupName)), m_lookups.branch);
        m_lookups.haveBranch = true;
    }
    return m_lookups.branch;
}

// Reads one attribute of an assignment; a negative result means there is none. The three stored
// attributes of a block parameter come from the shared branch, everything else from a library call
// with the full key.
std::int32_t ControllerAssignController::readAttribute(const QString& symbol, const char* attribute,
                                                       KxVariant& out) {
    LookupScope scope(this);
    // Stored as they are (the edit buffer makes up the footswitch label), so the branch has them.
    static const char* const kStored[] = {"@controller", "@min", "@max"};
    if (isBlockSymbol(symbol) &&
        std::any_of(std::begin(kStored), std::end(kStored),
                    [attribute](const char* stored) { return std::strcmp(stored, attribute) == 0; })) {
        out = ownBranch().valueForKey(symbol.toUtf8().constData()).valueForKey(attribute);
        // A key missing from the branch shows as null or as an empty string. Both become -1, so
        // callers test the sign in the same way for either path.
        return out.isNull() || (out.type() == KxVariant::TypeString && out.stringValue().isEmpty()) ? -1 : 0;
    }
    const QString key = assignmentKey(m_dspIndex, m_groupName, symbol, QString::fromLatin1(attribute));
    return editor()->librarian()->getEditBufferValue(-1, KxVariant("controller"), kxTextVariant(key), out);
}

std::int32_t ControllerAssignController::writeAttribute(const QString& symbol, const char* attribute,
                                                        const KxVariant& value) {
    return writeKey(assignmentKey(m_dspIndex, m_groupName, symbol, QString::fromLatin1(attribute)), value);
}

// The one place where this class writes an assignment. Kept answers are dropped before the write,
// so that a notification arriving during it finds nothing old. The branch is dropped separately,
// since dropHeldLookups leaves the lookups alone while a call is running.
std::int32_t ControllerAssignController::writeKey(const QString& key, const KxVariant& value) {
    forgetAvailability();
    dropHeldLookups();
    m_lookups.haveBranch = false;
    return editor()->librarian()->setEditBufferParam(-1, KxVariant("controller"), kxTextVariant(key), value);
}

// Gives the menu index of the stored source: id 12 gives 11, and no assignment or an id above 19
// gives 0. The ids 11 and 17 give -1.
int ControllerAssignController::readSource(const QString& symbol) {
    KxVariant value;
    if (readAttribute(symbol, "@controller", value) < 0) {
        return 0;
    }
    const int id = value.toInt32();
    return id >= 0 && id <= 19 ? sourceOfDeviceId(id) : 0;
}

// Sets a property without causing a write, and puts the earlier flag back so that nested calls
// stay guarded. A real property takes a normalized value here, 0 to 1; code that has the value in
// units raises m_updating itself and calls setValue.
template <typename Property, typename Value>
void ControllerAssignController::setUpdating(Property* property, Value value) {
    if (property == nullptr) {
        return;
    }
    const bool saved = m_updating;
    m_updating = true;
    if constexpr (std::is_same_v<Property, TwoStateProperty>) {
        property->setState(value);
    } else if constexpr (std::is_same_v<Property, QStringProperty>) {
        property->setString(value);
    } else if constexpr (std::is_same_v<Property, QRealProperty>) {
        property->setNormalizedValue(value);
    } else {
        property->setValue(value);
    }
    m_updating = saved;
}

// Finds the property that shows the parameter itself. The Pellane ones are kept at a fixed path in
// the control layer, the others are children of the block. The result can be null, which callers
// have to allow for.
QObjProperty* ControllerAssignController::parameterProperty(const QString& symbol,
                                                            const QString& displayName) {
    if (isPellaneAvailable() && isPellaneParameterName(displayName)) {
        return controlLayer() != nullptr
                   ? controlLayer()->getProperty(QStringLiteral("/SignalFlow/Pellane/") + symbol)
                   : nullptr;
    }
    return directChild<QObjProperty>(parent(), symbol);
}

// Leaves the range 0 to 0 with the single text "None" and locks both menus, as there is nothing to
// assign to.
void ControllerAssignController::clearParameters() {
    m_parameter->setMinimum(0);
    m_parameter->setMaximum(0);
    m_parameter->setValue(0);
    m_parameter->setDisplayStrings({tr("None")});
    m_parameter->setEnabled(false);
    m_controller->setEnabled(false);
}

// Fills the parameter menu again after a change of model, input or tempo-sync selection, and then
// selects its first entry. Without a model, or with input 0, there is nothing to assign.
void ControllerAssignController::rebuildParameters() {
    if (model().isEmpty() || (m_input != nullptr && m_input->value() == 0)) {
        clearParameters();
        setUpdating(m_controller, 0);
        return;
    }
    const QStringList names = parameterNames(model());
    if (names.isEmpty()) {
        clearParameters();
        return;
    }
    m_parameter->setMinimum(0);
    m_parameter->setDisplayStrings(names);
    m_parameter->setMaximum(names.size() - 1);
    m_parameter->setEnabled(true);
    m_controller->setEnabled(true);
    m_parameter->setValue(0);
    // Read here explicitly, because setting the parameter to 0 gives no change signal when it was
    // 0 already.
    const int source = readSource(selectedSymbol());
    m_updating = true;
    // Goes through 0 so that the same source signals a change for the new parameter too; that
    // signal refreshes the switch, CC and enabled states. The flag covers both steps, so neither
    // the 0 nor the source is written.
    m_controller->setValue(0);
    m_controller->setValue(source);
    m_updating = false;
    refreshMinMax(selectedSymbol());
    updateAvailable();
    markAssignedParameters();
}

// The message is dropped when the layer has no text property under that path.
void ControllerAssignController::setStatus(const QString& text) {
    auto* status =
        controlLayer() != nullptr
            ? qobject_cast<QStringProperty*>(controlLayer()->getProperty(QStringLiteral("/Status/Text")))
            : nullptr;
    if (status != nullptr) {
        status->setString(text);
    }
}

// Writes one bound in the type of the parameter it belongs to: a float for a real, a whole number
// for an integer, true or false for a two-state property. If the parameter has no such property,
// nothing is written.
void ControllerAssignController::writeMinMax(bool maximum) {
    const QString symbol = selectedSymbol();
    QObjProperty* own = parameterProperty(symbol, parameterText());
    QRealProperty* bound = maximum ? m_maximum : m_minimum;
    const char* attribute = maximum ? "@max" : "@min";
    if (auto* real = qobject_cast<QRealProperty*>(own)) {
        KxVariant info;
        const bool stereo = m_isStereo != nullptr && m_isStereo->state();
        // The conversion needs the library's limits for the parameter, so without them the bound
        // is not written.
        if (editor()->librarian()->getParamInfo(kxTextVariant(model()), kxTextVariant(symbol), info, stereo) <
            0) {
            return;
        }
        // The parameter's own mapping both ways, so that a written bound reads back at the same
        // position whatever its normalisation (refreshMinMax reads with it too).
        const float value = float(real->algorithm()->denormalize(
            bound->normalizedValue(), floatOf(info.valueForKey("min")), floatOf(info.valueForKey("max"))));
        writeAttribute(symbol, attribute, KxVariant(value));
    } else if (qobject_cast<QIntProperty*>(own) != nullptr) {
        // Cuts off the fraction, so 3.9 writes 3. This agrees with refreshMinMax, which shows the
        // text of 3 from 3 up to 4.
        writeAttribute(symbol, attribute, KxVariant(std::int32_t(std::trunc(bound->value()))));
    } else if (qobject_cast<TwoStateProperty*>(own) != nullptr) {
        // A two-state bound runs from 0 to 1, so a slider at 1 writes true.
        writeAttribute(symbol, attribute, KxVariant(bound->value() > 0.5));
    }
}

// Tests m_updating inside the branches and not at the top: a change that came from the library
// must not be written, but it still has to refresh the fields that depend on it. One scope spans
// the whole call, so the nested refreshes share their lookups.
void ControllerAssignController::onPropertyChanged() {
    QObject* from = sender();
    if (from == nullptr) {
        return;
    }
    LookupScope scope(this);
    if (from == m_model || from == m_input || from == m_syncSelectChangedNotifier) {
        rebuildParameters();
    } else if (from == m_parameter) {
        // Nothing is selected at -1, so there is no assignment to show.
        if (m_parameter->value() == -1) {
            return;
        }
        const QString symbol = selectedSymbol();
        if (!symbol.isEmpty()) {
            if (!m_updating) {
                // Re-sends stored values only: the edit buffer, and with it the availability,
                // stays as it was.
                editor()->librarian()->setControllerParameter(KxVariant("controller-parameter"),
                                                              kxTextVariant(symbol));
            }
            // With the flag raised, the nested change of m_controller updates its dependent fields
            // without writing the source back. The bounds are read again in any case, as two
            // parameters can have the same source.
            setUpdating(m_controller, readSource(symbol));
            refreshMinMax(symbol);
        } else {
            setUpdating(m_controller, 0);
            refreshMinMax(QString());
        }
    } else if (from == m_controller) {
        const int source = m_controller->value();
        if (!m_updating) {
            // The device id is written, not the menu index: source 11 is sent as 12.
            const std::int32_t result = writeAttribute(selectedSymbol(), "@controller",
                                                       KxVariant(std::int32_t(deviceIdOfSource(source))));
            // After any failure the menu returns to the stored source, but the message about the
            // limit is shown just for -2.
            if (result < 0) {
                if (result == -2) {
                    setStatus(isFootswitch(source) ? tr("No more assignments allowed to this footswitch.")
                                                   : tr("No more controller assignments allowed."));
                }
                // Its change signal runs this branch again with the flag raised and refreshes the
                // other fields, so this call can stop here.
                setUpdating(m_controller, readSource(selectedSymbol()));
                return;
            }
        }
        refreshFootswitchProperties();
        refreshMinMax(selectedSymbol());
        markAssignedParameters();
        // Follows refreshMinMax on purpose: that call can disable the bounds, and the source has
        // the last word on which fields are enabled.
        if (source == 0) {
            m_ccNumber->setEnabled(false);
            m_momentary->setEnabled(false);
            m_minimum->setEnabled(false);
            m_maximum->setEnabled(false);
            return;
        }
        m_minimum->setEnabled(true);
        m_maximum->setEnabled(true);
        KxVariant value;
        if (isFootswitch(source)) {
            m_momentary->setEnabled(true);
            // Without a stored value the switch counts as latching.
            setUpdating(m_momentary,
                        readAttribute(selectedSymbol(), "@fs_momentary", value) >= 0 && value.toBool());
        } else {
            m_momentary->setEnabled(false);
        }
        if (source == kMidiCc) {
            m_ccNumber->setEnabled(true);
            // A missing CC number shows the first entry, index 0, which is CC4.
            setUpdating(m_ccNumber, readAttribute(selectedSymbol(), "@cc", value) >= 0
                                        ? indexOfCc(value.toInt32())
                                        : m_ccNumber->minimum());
        } else {
            m_ccNumber->setEnabled(false);
        }
    } else if (from == m_minimum || from == m_maximum) {
        if (!m_updating) {
            writeMinMax(from == m_maximum);
        }
    } else if (from == m_momentary) {
        if (!m_updating) {
            writeAttribute(selectedSymbol(), "@fs_momentary", KxVariant(m_momentary->state()));
        }
    } else if (from == m_label) {
        if (!m_updating) {
            // A text equal to the default label is written as null, so it is not stored as a
            // custom one.
            writeAttribute(selectedSymbol(), "@fs_customlabel",
                           m_label->string() == m_defaultLabel->string() ? KxVariant()
                                                                         : kxTextVariant(m_label->string()));
        }
    } else if (from == m_color) {
        if (!m_updating) {
            // The edit buffer takes a switch's colour under "@fs_customcolor" ("@fs_ledcolor" is
            // the colour the unit reports and refuses writes).
            writeAttribute(selectedSymbol(), "@fs_customcolor",
                           m_color->value() == 0 ? KxVariant() : KxVariant(std::int32_t(m_color->value())));
        }
    } else if (from == m_remove) {
        // Acts when the button goes on and not when it goes off again, so one press clears the
        // label once.
        if (m_remove->state()) {
            writeAttribute(selectedSymbol(), "@fs_customlabel", KxVariant());
        }
    } else if (from == m_ccNumber) {
        if (!m_updating) {
            // Writes the CC number and not its index: entry 28 is sent as 33.
            writeAttribute(selectedSymbol(), "@cc", KxVariant(std::int32_t(ccOfIndex(m_ccNumber->value()))));
        }
    } else if (from == m_clearControllers) {
        // The key stops at the group and so names the block's whole branch, not one parameter. The
        // 0 written there stands for no controller.
        writeKey(QStringLiteral("dsp%1.%2").arg(m_dspIndex).arg(m_groupName), KxVariant(std::int32_t(0)));
    }
}

// First drops what the edit buffer's change may have made stale, then refreshes the availability,
// and after that deals with the single kinds of notification. Most of them return early, so the
// order of the tests decides what gets refreshed.
void ControllerAssignController::onEdLibNotification(QString name, bool, QVariant,
                                                     QMap<QVariant, QVariant> infoMap) {
    if (m_holdLookups && m_lookupDepth == 0) {
        // What the last reload notification kept is stale now.
        dropHeldLookups();
    }
    LookupScope scope(this);
    forgetAvailability();
    m_holdLookups = false;
    // The edit buffer may have changed under an enclosing call too.
    m_lookups.haveBranch = false;
    if (name == QLatin1String("Device_SettingChanged")) {
        // A setting read by an enclosing call of this controller is stale now.
        m_lookups.haveSetting = false;
    }
    static const QStringList availability = {QStringLiteral("EditBuffer_PresetContentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexAssignmentsDidChange"),
                                             QStringLiteral("EditBuffer_OrvexSignalFlowDidChange"),
                                             QStringLiteral("EditBuffer_ParamChanged"),
                                             QStringLiteral("EditBuffer_OrvexBlockAdded"),
                                             QStringLiteral("EditBuffer_OrvexBlockRemoved")};
    if (availability.contains(name)) {
        updateAvailable();
        // The parent reloads right after these (its handler follows its children's).
        m_haveReloadAvailable = name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
                                name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange");
        // The unit's setting and the library's names too, for the same reload.
        m_holdLookups = m_haveReloadAvailable && m_parentReloads;
    }
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange") ||
        name == QLatin1String("EditBuffer_OrvexAssignmentsDidChange")) {
        markAssignedParameters();
    }
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        return;
    }
    if (name == QLatin1String("Device_UIStateChanged")) {
        // Selects the parameter named by the notification. One that this block's menu does not
        // list leaves the selection alone.
        const int index = m_parameter->displayStrings().indexOf(
            parameterDisplayName(model(), infoMap.value(QStringLiteral("attr")).toString()));
        if (index >= 0) {
            setUpdating(m_parameter, index);
        }
        return;
    }
    if (name == QLatin1String("EditBuffer_OrvexAssignmentsDidChange")) {
        refreshController();
        return;
    }
    if (name == QLatin1String("Device_SettingChanged")) {
        // This setting moves the keys between "global" and "global_device", so the same parameter
        // may now have another source and other bounds.
        if (infoMap.value(QStringLiteral("onDevice")).toBool() &&
            infoMap.value(QStringLiteral("setting")).toString() == QLatin1String("GlobalPellane")) {
            refreshController();
        }
        return;
    }
    if (name != QLatin1String("EditBuffer_ParamChanged")) {
        return;
    }
    const int dsp = infoMap.value(QStringLiteral("dsp")).toInt();
    const QString group = infoMap.value(QStringLiteral("groupID")).toString();
    const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
    const QStringList parts = paramId.split(QLatin1Char('.'));
    // A global key has three parts and a block's key four, so the symbol is the second or the
    // third. A key such as "dsp0.group", without symbol and attribute, is ignored here.
    if (dsp == -1 && group == QLatin1String("controller")) {
        QString level;
        QString symbol;
        QString attribute;
        int partDsp = -1;
        QString partGroup;
        if ((parts[0] == QLatin1String("global") || parts[0] == QLatin1String("global_device")) &&
            parts.size() >= 3) {
            level = parts[0];
            symbol = parts[1];
            attribute = parts[2];
        } else if (parts[0].startsWith(QLatin1String("dsp")) && parts.size() >= 4) {
            // The number is the last character, so "dsp1" gives 1.
            partDsp = parts[0].right(1).toInt();
            partGroup = parts[1];
            symbol = parts[2];
            attribute = parts[3];
        } else {
            return;
        }
        const bool global = !level.isEmpty();
        // A global key names no block and passes for each controller; whether this one is
        // concerned is settled by the search for the name in its menu.
        if (!((partDsp == m_dspIndex || global) && (partGroup == m_groupName || global))) {
            return;
        }
        const int index = m_parameter->displayStrings().indexOf(parameterDisplayName(model(), symbol));
        if (index < 0) {
            return;
        }
        // The changed parameter is selected first, since the fields set below describe the
        // selected parameter.
        setUpdating(m_parameter, index);
        const QVariant value = infoMap.value(QStringLiteral("value"));
        if (attribute == QLatin1String("@controller")) {
            const int id = value.toInt();
            setUpdating(m_controller, id >= 0 && id <= 19 ? sourceOfDeviceId(id) : 0);
        } else if (attribute == QLatin1String("@min") || attribute == QLatin1String("@max")) {
            // Reads both bounds again instead of using the value sent, because it must be brought
            // to the parameter's own range first.
            refreshMinMax(symbol);
        } else if (attribute == QLatin1String("@fs_momentary")) {
            setUpdating(m_momentary, value.toBool());
        } else if (attribute == QLatin1String("@cc")) {
            setUpdating(m_ccNumber, indexOfCc(value.toInt()));
        } else if (attribute == QLatin1String("@fs_customlabel")) {
            const bool carries = value.isValid() && !value.isNull();
            setUpdating(m_label, carries ? value.toString() : QString());
            // The button is enabled exactly when there is a custom label to remove.
            m_remove->setEnabled(carries);
        } else if (attribute == QLatin1String("@fs_customcolor")) {
            setUpdating(m_color, value.toInt());
        }
        return;
    }
    if (dsp == -1 && group == QLatin1String("footswitch")) {
        // Footswitch keys have the form "dsp0.group.@fs_index". A change in this block can alter
        // the switch's label and colour.
        if (parts.size() >= 3 && parts[0].right(1).toInt() == m_dspIndex && !parts[0].isEmpty() &&
            parts[1] == m_groupName && parts[2] == QLatin1String("@fs_index")) {
            refreshFootswitchProperties();
        }
        return;
    }
    if (paramId != QLatin1String("@command")) {
        return;
    }
    const int slot = commandSwitchIndex(group);
    const int id = deviceIdOfSource(m_controller->value());
    // Slot n belongs to device id n + 5: "commandFS7" is slot 7 and id 12, the menu's source 11.
    // The expression switch, slot 13, would be 18 and is kept out by the limit of 17.
    if (slot != 0 && id >= 6 && id <= 17 && id == slot + 5) {
        refreshFootswitchProperties();
    }
}

// Shows the selected parameter's stored assignment again. The switch fields are refreshed
// explicitly, because an unchanged source sends no signal that would do it.
void ControllerAssignController::refreshController() {
    LookupScope scope(this);
    const QString symbol = selectedSymbol();
    if (symbol.isEmpty()) {
        setUpdating(m_controller, 0);
    } else {
        setUpdating(m_controller, readSource(symbol));
        refreshFootswitchProperties();
    }
    refreshMinMax(symbol);
}

// Label and colour belong to a footswitch, so any other source empties them and locks "Remove".
// Without a selected symbol there is no key to read, and the fields stay as they are.
void ControllerAssignController::refreshFootswitchProperties() {
    LookupScope scope(this);
    if (!isFootswitch(m_controller->value())) {
        setUpdating(m_color, 0);
        setUpdating(m_label, QString());
        m_remove->setEnabled(false);
        return;
    }
    const QString symbol = selectedSymbol();
    if (symbol.isEmpty()) {
        return;
    }
    KxVariant value;
    if (readAttribute(symbol, "@fs_momentary", value) >= 0) {
        setUpdating(m_momentary, value.toBool());
    }
    if (readAttribute(symbol, "@fs_customlabel", value) >= 0) {
        setUpdating(m_label, textOf(value));
        m_remove->setEnabled(true);
    } else {
        setUpdating(m_label, QString());
        m_remove->setEnabled(false);
    }
    // Shows the colour that the unit reports, which is a different attribute from the one written
    // in onPropertyChanged; 0 stands for "Auto Color".
    setUpdating(m_color, readAttribute(symbol, "@fs_ledcolor", value) >= 0 ? int(value.toInt32()) : 0);
    // Kept up to date for the comparison in onPropertyChanged, which decides whether a typed label
    // counts as a custom one.
    setUpdating(m_defaultLabel, readAttribute(symbol, "@fs_label", value) >= 0 ? textOf(value) : QString());
}

// Gives both bounds the range, step and texts of the parameter they limit, and then their stored
// values. Limits and ranges are set before the values, because the values are to be shown in them.
void ControllerAssignController::refreshMinMax(const QString& symbol) {
    LookupScope scope(this);
    KxVariant low;
    KxVariant high;
    // Both bounds have to be there. Otherwise the fields are locked and show the full range in
    // percent: the normalized values 0 and 1 are 0 and 100.
    if (readAttribute(symbol, "@min", low) < 0 || readAttribute(symbol, "@max", high) < 0) {
        for (QRealProperty* bound : {m_minimum, m_maximum}) {
            bound->setEnabled(false);
            bound->setMinimum(0.0);
            bound->setMaximum(100.0);
            bound->setDisplayRanges({kPercentRange});
        }
        setUpdating(m_minimum, 0.0);
        setUpdating(m_maximum, 1.0);
        return;
    }
    QObjProperty* own = parameterProperty(symbol, m_parameter->displayStrings().value(m_parameter->value()));
    if (auto* real = qobject_cast<QRealProperty*>(own)) {
        // The parameter's step is normalized, while the bounds take theirs in units. With a linear
        // mapping, a step of 0.1 on a range of 5 to 15 becomes 1, because the conversion runs from
        // 0 to the width of 10. A step of 0.01 is passed on as 0 instead; the tiny tolerance
        // allows for rounding.
        const double unitStep =
            std::fabs(real->step() - 0.01) <= 0.01 * 1e-12
                ? 0.0
                : real->algorithm()->denormalize(real->step(), 0.0, real->maximum() - real->minimum());
        for (QRealProperty* bound : {m_minimum, m_maximum}) {
            bound->setMinimum(real->minimum());
            bound->setMaximum(real->maximum());
            bound->setDisplayRanges(real->displayRanges());
            bound->setStep(unitStep);
        }
        KxVariant info;
        const bool stereo = m_isStereo != nullptr && m_isStereo->state();
        editor()->librarian()->getParamInfo(kxTextVariant(model()), kxTextVariant(symbol), info, stereo);
        // Uses the library's limits, as writeMinMax does, and not those of the property, so a
        // bound is converted with the same numbers in both directions.
        const float minimum = floatOf(info.valueForKey("min"));
        const float maximum = floatOf(info.valueForKey("max"));
        setUpdating(m_minimum, real->algorithm()->normalize(floatOf(low), minimum, maximum));
        setUpdating(m_maximum, real->algorithm()->normalize(floatOf(high), minimum, maximum));
    } else if (auto* integer = qobject_cast<QIntProperty*>(own)) {
        QList<DisplayRange> ranges;
        // Each whole number gets a range of width 1 with its own text: the text of 2 covers 2 up
        // to 3. Without texts the number itself is shown.
        for (int i = integer->minimum(); i <= integer->maximum(); ++i) {
            ranges.append({double(i), double(i + 1), 1.0,
                           integer->displayStrings().isEmpty() ? QString::number(i)
                                                               : integer->displayStrings().value(i)});
        }
        for (QRealProperty* bound : {m_minimum, m_maximum}) {
            bound->setMinimum(integer->minimum());
            bound->setMaximum(integer->maximum());
            bound->setStep(1.0);
            bound->setDisplayRanges(ranges);
        }
        // The flag is raised by hand, because setUpdating would take these values as normalized
        // ones.
        const bool saved = m_updating;
        m_updating = true;
        m_minimum->setValue(low.toInt32());
        m_maximum->setValue(high.toInt32());
        m_updating = saved;
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(own)) {
        const QStringList texts = twoState->displayStrings();
        for (QRealProperty* bound : {m_minimum, m_maximum}) {
            bound->setMinimum(0.0);
            bound->setMaximum(1.0);
            bound->setStep(1.0);
            // The two texts meet at 0.5, and the second range reaches past 1 so that 1 lies inside
            // it.
            bound->setDisplayRanges({{0.0, 0.5, 1.0, texts.value(0)}, {0.5, 1.01, 1.0, texts.value(1)}});
        }
        const bool saved = m_updating;
        m_updating = true;
        m_minimum->setValue(low.toBool() ? 1.0 : 0.0);
        m_maximum->setValue(high.toBool() ? 1.0 : 0.0);
        m_updating = saved;
    }
}

// Goes through every entry of the menu, not just the selected one, so that assigned parameters can
// be marked wherever they are shown.
void ControllerAssignController::markAssignedParameters() {
    LookupScope scope(this);
    // The block's own keys come from one read of its branch (see readAttribute).
    const QString modelName = model();
    for (const QString& text : m_parameter->displayStrings()) {
        const QString symbol = parameterSymbol(modelName, text);
        if (symbol.isEmpty()) {
            continue;
        }
        KxVariant value;
        // A stored source of 0 means "None" and counts as not assigned, just like a missing one.
        const bool assigned = readAttribute(symbol, "@controller", value) >= 0 && value.toInt32() != 0;
        if (QObjProperty* own = parameterProperty(symbol, text)) {
            // Changes this one bit and leaves the property's other flags as they are.
            own->setFlags(assigned ? (own->flags() | OrvexPropertyFlagsHolder::AssignedToController)
                                   : (own->flags() & ~int(OrvexPropertyFlagsHolder::AssignedToController)));
        }
    }
}

// Asks the library which sources the selected parameter may take. The device ids are passed in
// menu order, so that the answers fit the entries of m_available.
void ControllerAssignController::updateAvailable() {
    LookupScope scope(this);
    const QString key =
        assignmentKey(m_dspIndex, m_groupName, selectedSymbol(), QStringLiteral("@controller"));
    // Between the reload notification's own check and the parent's reload nothing is written
    // to the edit buffer, so the same key has the same answer.
    if (m_reloading && m_haveReloadAvailable && key == m_reloadKey) {
        m_available->setBitset(m_reloadAvailable);
        return;
    }
    const QList<bool> available =
        acceptedNumbers(editor()->librarian(), "controller", key, kDeviceIds, kSources);
    // Key and answer are kept together, since the reload may select another parameter, whose
    // answer can differ.
    m_reloadKey = key;
    m_reloadAvailable = available;
    m_available->setBitset(available);
}

// Clearing the flag is enough: the kept key and answer are not looked at without it.
void ControllerAssignController::forgetAvailability() {
    m_haveReloadAvailable = false;
}

// The edit buffer can change again once the parent's reload is over, so nothing kept for it may be
// used later.
void ControllerAssignController::endReload() {
    m_reloading = false;
    forgetAvailability();
    dropHeldLookups();
}

// Releases lookups that were held over from a notification, and does nothing if none were.
void ControllerAssignController::dropHeldLookups() {
    if (!m_holdLookups) {
        return;
    }
    m_holdLookups = false;
    // Within a call the lookups stay until its end, as ever.
    if (m_lookupDepth == 0) {
        m_lookups = Lookups();
    }
}

// Marks the time in which the parent reloads its block, so that updateAvailable may use the kept
// answer again. A parent without a "ControllerAssign" child is allowed. m_parentReloads stays set
// afterwards, so from the first reload on notifications hold their lookups. The pointer is not
// owned, so the controller must outlive this object.
ControllerAssignController::Reload::Reload(QObject* parent)
    : m_assign(directChild<ControllerAssignController>(parent, QStringLiteral("ControllerAssign"))) {
    if (m_assign != nullptr) {
        m_assign->m_reloading = true;
        m_assign->m_parentReloads = true;
    }
}

// Ends the reload however the parent's method is left, so the kept answers cannot outlast it.
ControllerAssignController::Reload::~Reload() {
    if (m_assign != nullptr) {
        m_assign->endReload();
    }
}
