/*
 * Keeps one property for each symbol of a fixed list in step with a value held in one of two
 * stores, the state of `Settings` picking the store. The constructor asks the librarian for each
 * symbol's parameter information and builds the property from it, so values come only later, with
 * the first notification or refresh. Notifications travel inwards through setParamValue; user
 * edits travel outwards from onPropertyChanged through writeParam to writeStored. Both directions
 * share m_updating: it is raised while incoming values are put into properties, and
 * onPropertyChanged returns at once while it is up, so they are not written back.
 */
#include "app/controllers/PellaneController.h"

#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/controllers/internal/FuzzyEqual.h"
#include "app/shell/Editor.h"
#include "app/shell/EditorConversions.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>

namespace {

const char kGlobalParams[] = "@global_params";
const char kGlobalGroup[] = "global";
const char kGlobalPellane[] = "GlobalPellane";

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// A value held as another type, an integer included, counts as 0 rather than being converted.
float floatOrZero(const KxVariant& value) {
    return value.type() == KxVariant::TypeFloat ? value.toFloat() : 0.0f;
}

void log(const QString& line) {
    qDebug().noquote() << line;
}

} // namespace

// Besides driving creation and refresh, this list filters notifications and edits: a name that is
// not in it is neither applied nor written.
const QStringList& PellaneController::symbols() {
    static const QStringList list = {
        QStringLiteral("@pellane_model"),        QStringLiteral("@pellane_toneknob"),
        QStringLiteral("@pellane_volumeknob"),   QStringLiteral("@pellane_lockctrls"),
        QStringLiteral("@pellane_customtuning"), QStringLiteral("@pellane_str1tuning"),
        QStringLiteral("@pellane_str2tuning"),   QStringLiteral("@pellane_str3tuning"),
        QStringLiteral("@pellane_str4tuning"),   QStringLiteral("@pellane_str5tuning"),
        QStringLiteral("@pellane_str6tuning")};
    return list;
}

PellaneController::PellaneController(const QString& name, ControlDefinitions* controlDefinitions,
                                     ControlLayer* layer, Editor* editor,
                                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                     QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent),
      m_controlDefinitions(controlDefinitions) {
    // State false is "Per Preset" and true is "Global", in the order of the two texts; readStored
    // and writeStored rely on that meaning. It stays false until a notification brings the stored
    // choice.
    m_settings = createUndoableLabelledTwoStateProperty(QStringLiteral("Settings"), tr("Pellane Settings"),
                                                        {tr("Per Preset"), tr("Global")}, false);
    for (const QString& symbol : symbols()) {
        KxVariant info;
        // A symbol whose information cannot be read gets no property; setParamValue later logs it
        // as unknown.
        if (paramInfo(symbol, info)) {
            createParamProperty(info);
        }
    }
}

// Fetches the information that gives a symbol its name, display type and range. Use `info` only
// after a true result: a missing editor or librarian and a negative librarian result all log and
// return false.
bool PellaneController::paramInfo(const QString& symbol, KxVariant& info) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr ||
        librarian->getParamInfo(KxVariant(kGlobalParams), kxTextVariant(symbol), info, false) < 0) {
        log(QStringLiteral("[PellaneController]: getParamInfo failed for @global_params : ") + symbol +
            QStringLiteral(" parameter"));
        return false;
    }
    return true;
}

// Merges two sources into one JSON definition: the control definition of the display type, which
// has priority for range and default, and the parameter information, which fills the gaps and
// supplies the display name. Returns null when no property is made.
QObjProperty* PellaneController::createParamProperty(const KxVariant& info) {
    const QString name = textOf(info.valueForKey("symbolicID"));
    // These names are passed over silently, unlike the failures further down, which are logged.
    if (name == QLatin1String("@model") || name == QLatin1String("@stereo") ||
        name == QLatin1String("@enabled") || name == QLatin1String("@bypassvolume")) {
        return nullptr;
    }
    const QString displayType = textOf(info.valueForKey("displayType"));
    if (displayType.isEmpty()) {
        log(QStringLiteral("[PellaneController]: Can not create property ") + name +
            QStringLiteral(", displayType value is not specified"));
        return nullptr;
    }
    QJsonObject definition = m_controlDefinitions != nullptr
                                 ? m_controlDefinitions->controlDefinition(displayType)
                                 : QJsonObject();
    definition.insert(QStringLiteral("displayName"), textOf(info.valueForKey("name")));
    // A definition without a propertyType, such as the empty object used when there are no control
    // definitions, counts as kind 0 and becomes a real property.
    const int kind = definition.value(QStringLiteral("propertyType")).toInt(0);
    if (kind == 0 || kind == 2) {
        const char* const keys[][2] = {
            {"minimumValue", "min"}, {"maximumValue", "max"}, {"defaultValue", "default"}};
        for (const auto& key : keys) {
            // Only missing keys are filled. If the definition says maximumValue 10 and the
            // information says max 1, the property keeps 10, which is why real values are mapped
            // with the information's range and not with the property's. Kind 0 takes the number as
            // a double, kind 2 as a 32-bit integer.
            if (!definition.contains(QLatin1String(key[0]))) {
                const KxVariant& value = info.valueForKey(key[1]);
                definition.insert(QLatin1String(key[0]), kind == 0 ? QJsonValue(double(value.toFloat()))
                                                                   : QJsonValue(value.toInt32()));
            }
        }
    }
    // The property starts at the definition's default.
    definition.insert(QStringLiteral("value"), definition.value(QStringLiteral("defaultValue")));
    switch (kind) {
    case 0:
        return createRealParamProperty(name, definition);
    case 1:
        // QJsonValue::toBool does not convert numbers or texts, so a default that is absent or not
        // a JSON boolean starts the property at false.
        definition.insert(QStringLiteral("value"), definition.value(QStringLiteral("defaultValue")).toBool());
        return createTwoStateParamProperty(name, definition);
    case 2:
        return createIntParamProperty(name, definition);
    default:
        log(QStringLiteral("[PellaneController]: Can not create property ") + name +
            QStringLiteral(", propertyType is unvalid."));
        return nullptr;
    }
}

std::int32_t PellaneController::readStored(const QString& symbol, KxVariant& value) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    // The store is chosen anew on every call, so a change of `Settings` must be in place before
    // values are read.
    if (m_settings->state()) {
        return librarian->getDeviceSetting(kxTextVariant(symbol), value);
    }
    return librarian->getEditBufferValue(-1, KxVariant(kGlobalGroup), kxTextVariant(symbol), value);
}

// Picks the store by the same test as readStored, so a value goes back to where it was read from.
// Without a librarian nothing happens.
void PellaneController::writeStored(const QString& symbol, const KxVariant& value) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    if (m_settings->state()) {
        librarian->setDeviceSetting(kxTextVariant(symbol), value);
    } else {
        librarian->setEditBufferParam(-1, KxVariant(kGlobalGroup), kxTextVariant(symbol), value);
    }
}

// Loads every symbol from the current store. The old m_updating is saved and put back because
// onEdLibNotification also calls this with the flag already up: there it goes true, true, true,
// and clearing it here would end the caller's protection early. From onPropertyChanged it goes
// false, true, false.
void PellaneController::refreshValues() {
    const bool wasUpdating = m_updating;
    m_updating = true;
    for (const QString& symbol : symbols()) {
        KxVariant stored;
        QVariant value;
        // A value that cannot be read or converted leaves its property as it is, and the loop goes
        // on.
        if (readStored(symbol, stored) >= 0 && kxVariantToQVariant(stored, value)) {
            setParamValue(symbol, value);
        }
    }
    m_updating = wasUpdating;
}

// Finds the property by trying each type among this controller's children. It does not raise
// m_updating itself: callers do that first, or the new value would be taken for a user edit.
void PellaneController::setParamValue(const QString& name, const QVariant& value) {
    if (auto* integer = directChild<QIntProperty>(this, name)) {
        integer->setValue(value.toInt());
    } else if (auto* twoState = directChild<TwoStateProperty>(this, name)) {
        twoState->setState(value.toBool());
    } else if (auto* real = directChild<QRealProperty>(this, name)) {
        KxVariant info;
        // `value` is in the parameter's own units while the property holds a normalized number, so
        // the range is needed; without it the property stays unchanged.
        if (paramInfo(name, info)) {
            real->setNormalizedValue(real->algorithm()->normalize(
                value.toFloat(), floatOrZero(info.valueForKey("min")), floatOrZero(info.valueForKey("max"))));
        }
    } else {
        log(QStringLiteral("[PellaneController]: can't set value for unknown property ") + name);
    }
}

void PellaneController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    // Handled before the onDevice test below, so new preset contents are loaded whatever that flag
    // says.
    if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        KxVariant global;
        if (librarian->getDeviceSetting(KxVariant(kGlobalPellane), global) >= 0) {
            m_updating = true;
            // The switch is set before refreshValues, which reads from the store it selects. If
            // the device setting cannot be read, the values are reloaded from the store selected
            // so far.
            m_settings->setState(global.toBool());
            m_updating = false;
        }
        refreshValues();
        return;
    }
    // A missing "onDevice" entry reads as false, so such a notification is dropped too.
    if (!infoMap.value(QStringLiteral("onDevice")).toBool()) {
        return;
    }
    const QVariant value = infoMap.value(QStringLiteral("value"));
    if (name == QLatin1String("EditBuffer_ParamChanged")) {
        const QString param = infoMap.value(QStringLiteral("paramID")).toString();
        if (infoMap.value(QStringLiteral("groupID")).toString() == QLatin1String(kGlobalGroup) &&
            symbols().contains(param)) {
            m_updating = true;
            setParamValue(param, value);
            m_updating = false;
        }
    } else if (name == QLatin1String("Device_SettingChanged")) {
        const QString setting = infoMap.value(QStringLiteral("setting")).toString();
        m_updating = true;
        if (setting == QLatin1String(kGlobalPellane)) {
            // State first, then values: in the other order the old store would be read again.
            m_settings->setState(value.toBool());
            refreshValues();
        } else if (symbols().contains(setting)) {
            setParamValue(setting, value);
        }
        m_updating = false;
    }
}

// Writes an edited property to the current store, but only when it differs from what is stored
// there. If the stored value cannot be read, nothing is written.
void PellaneController::writeParam(QObjProperty* property) {
    const QString symbol = property->objectName();
    KxVariant stored;
    if (readStored(symbol, stored) < 0) {
        return;
    }
    if (auto* integer = qobject_cast<QIntProperty*>(property)) {
        if (integer->value() != stored.toInt32()) {
            writeStored(symbol, KxVariant(std::int32_t(integer->value())));
        }
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
        if (twoState->state() != stored.toBool()) {
            writeStored(symbol, KxVariant(twoState->state()));
        }
    } else if (auto* real = qobject_cast<QRealProperty*>(property)) {
        KxVariant info;
        if (!paramInfo(symbol, info)) {
            return;
        }
        // The reverse of the mapping in setParamValue, with the same range, so both must be
        // changed together.
        const float value = float(real->algorithm()->denormalize(real->normalizedValue(),
                                                                 floatOrZero(info.valueForKey("min")),
                                                                 floatOrZero(info.valueForKey("max"))));
        // Normalizing and denormalizing can shift the last digits of a float, so an exact
        // comparison could write values nobody changed.
        if (!fuzzyEqual(value, stored.toFloat())) {
            writeStored(symbol, KxVariant(value));
        }
    }
}

void PellaneController::onPropertyChanged() {
    if (m_updating) {
        return;
    }
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    // sender() is set only while a signal is calling this slot; a direct call gets null and falls
    // through without effect.
    QObject* changed = sender();
    if (changed == m_settings) {
        // The choice is stored first, and only when that succeeds do the properties reload from
        // the newly chosen store. Nothing is copied from one store to the other.
        if (librarian->setDeviceSetting(KxVariant(kGlobalPellane), KxVariant(m_settings->state())) >= 0) {
            refreshValues();
        }
        return;
    }
    auto* property = qobject_cast<QObjProperty*>(changed);
    if (property != nullptr && symbols().contains(property->objectName())) {
        writeParam(property);
    }
}
