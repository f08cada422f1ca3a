/*
 * Loads the parameters of a block's model in a fixed order. keepOrClearParamProperties decides
 * whether the present properties can stay, createParamProperties then builds them or reads their
 * values again, and endLoad drops the stereo answer that both steps share. A value from the edit
 * buffer passes through a ParamSource, which rescales a float from the library's range to the
 * control's range. An edit goes the other way through onPropertyChanged, which compares it with
 * the edit buffer before writing. m_paramProperties and m_paramSources are paired by index, so
 * they must be filled and cleared together.
 */
#include "app/controllers/DynamicBlockController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QIntPropertySetValueCommand.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QRealPropertySetValueCommand.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllayer/TwoStatePropertySetStateCommand.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/internal/FuzzyEqual.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>

#include <cmath>
#include <memory>

namespace {

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// A float when the variant holds one, else 0.
float floatOf(const KxVariant& value) {
    // The type is tested before the value is read, so a variant holding the integer 5 gives 0 and
    // not 5.0.
    return value.type() == KxVariant::TypeFloat ? value.toFloat() : 0.0f;
}

// Falls back to a linear algorithm when there is no factory or the factory makes nothing for the
// type. The shared pointer takes ownership of the new object, so copies of a ParamSource share one
// algorithm and the last of them deletes it.
std::shared_ptr<NormalizationAlgorithm> algorithmOf(NormalizationAlgorithmFactory* factory, int type) {
    NormalizationAlgorithm* made = factory != nullptr ? factory->create(type) : nullptr;
    if (made == nullptr) {
        // This factory is gone at the end of the block, while the algorithm it made lives on in
        // the shared pointer.
        NormalizationAlgorithmFactory linear;
        made = linear.create(NormalizationAlgorithmFactory::Linear);
    }
    return std::shared_ptr<NormalizationAlgorithm>(made);
}

void log(const QString& line) {
    qDebug().noquote() << line;
}

} // namespace

KxVariant kxTextVariant(const QString& text) {
    return KxVariant(text.toUtf8().constData());
}

// Sends all candidates together and pairs the codes with them by position. The result has one
// entry per candidate even if fewer codes come back: a missing code counts as not accepted, just
// like a negative one. For three numbers and the codes 0 and -2 the result is true, false, false.
QList<bool> acceptedNumbers(IKxEditorLibrarian* librarian, const char* group, const QString& key,
                            const int* numbers, int count) {
    KxArray<KxVariant> values;
    values.reserve(count);
    for (int i = 0; i < count; ++i) {
        values.append(KxVariant(std::int32_t(numbers[i])));
    }
    KxArray<std::int32_t> codes;
    librarian->canSetEditBufferParamValues(-1, KxVariant(group), kxTextVariant(key), values, 0, codes);
    QList<bool> accepted;
    accepted.reserve(count);
    for (int i = 0; i < count; ++i) {
        accepted.append(i < codes.count() && codes.at(i) >= 0);
    }
    return accepted;
}

// m_model is not made here and stays null until a derived class sets it, which is why updateModel
// and onEdLibNotification test it before use.
DynamicBlockController::DynamicBlockController(const QString& name, int dspIndex, QString groupName,
                                               ControlDefinitions* controlDefinitions, ControlLayer* layer,
                                               Editor* editor, NormalizationAlgorithmFactory* factory,
                                               QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, layer, editor, factory, undoStack, parent), m_dspIndex(dspIndex),
      m_groupName(std::move(groupName)), m_controlDefinitions(controlDefinitions) {
    m_isStereo = createLabelledTwoStateProperty(
        QStringLiteral("IsStereo"), QCoreApplication::translate("DynamicBlockController", "Stereo"),
        {QCoreApplication::translate("DynamicBlockController", "Mono"),
         QCoreApplication::translate("DynamicBlockController", "Stereo")},
        false);
    m_load = createRealProperty(QStringLiteral("Load"), 0.0, 0.0, 100.0, 0.0, true,
                                QCoreApplication::translate("DynamicBlockController", "Load"), "%.1f %%", 0);
}

// Nothing to set up at this level, because the parameter properties are only made once updateModel
// has read a model name.
void DynamicBlockController::initialize() {}

// Without an editor or a librarian this returns -1 and leaves out untouched, so callers treat it
// like any failed read. The group is an argument, unlike in writeValue, because
// createParamProperties can be asked to fill a list for a group other than m_groupName.
std::int32_t DynamicBlockController::readValue(const QString& groupName, const QString& name,
                                               KxVariant& out) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    return librarian->getEditBufferValue(m_dspIndex, kxTextVariant(groupName), kxTextVariant(name), out);
}

// Writes to this controller's own group. A missing librarian gives -1, which onPropertyChanged
// logs in the same way as a refusal by the library.
std::int32_t DynamicBlockController::writeValue(const QString& name, const KxVariant& value) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    return librarian->setEditBufferParam(m_dspIndex, kxTextVariant(m_groupName), kxTextVariant(name), value);
}

// The same write, with the flags handed to the library unchanged.
std::int32_t DynamicBlockController::writeValue(const QString& name, const KxVariant& value,
                                                std::int32_t flags) const {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return -1;
    }
    return librarian->setEditBufferParam(m_dspIndex, kxTextVariant(m_groupName), kxTextVariant(name), value,
                                         flags);
}

// Appends to the list without emptying it, so the caller must have cleared it first, as
// updateModel does through keepOrClearParamProperties. When the list is m_paramProperties, the
// sources, the model name and the stereo form are recorded too. A list of the caller's gets the
// properties alone, and those can not be refreshed in place later.
void DynamicBlockController::createParamProperties(const QString& groupName, const QString& modelName,
                                                   QList<QObjProperty*>& properties) {
    // Compared by address and not by content, since only the member list has m_paramSources beside
    // it.
    const bool own = &properties == &m_paramProperties;
    m_paramsKept = own && m_keepingParams;
    // The decision to keep is used up by one call. A later call without a new
    // keepOrClearParamProperties therefore builds properties instead of refreshing the old ones.
    m_keepingParams = false;
    if (m_paramsKept) {
        refreshParamProperties(groupName);
        return;
    }
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    const KxVariant model = kxTextVariant(modelName);
    // This refers to the cached m_definition, which a request for another model would overwrite.
    // loadStereo below may ask again, but for the same name, so the cache stays as it is.
    const KxVariant& definition = modelDefinition(modelName);
    if (definition.type() != KxVariant::TypeDictionary) {
        return;
    }
    const KxVariant& params = definition.valueForKey("params");
    if (params.type() != KxVariant::TypeArray) {
        return;
    }
    const bool stereo = loadStereo(modelName);
    for (int i = 0; i < params.count(); ++i) {
        KxVariant info;
        librarian->getParamInfo(model, params.itemAt(i).valueForKey("symbolicID"), info, stereo);
        ParamSource source;
        // A parameter that gives no property is left out of both lists, so index i in
        // m_paramProperties still belongs to index i in m_paramSources.
        if (QObjProperty* property = createParamProperty(groupName, info, own ? &source : nullptr)) {
            properties.append(property);
            if (own) {
                m_paramSources.append(std::move(source));
            }
        }
    }
    // The next keepOrClearParamProperties compares against these two values to see whether the
    // properties still fit.
    if (own) {
        m_paramsModel = modelName;
        m_paramsStereo = stereo;
    }
}

// Uses the stored answer only if it was made for this very model. Outside a load, or for another
// model, it asks isStereoModel again and does not store the result, so the answer of a running
// load is not disturbed.
bool DynamicBlockController::loadStereo(const QString& modelName) {
    return m_haveLoadStereo && m_loadModel == modelName ? m_loadStereo : isStereoModel(modelName);
}

// The stereo form is stored before the comparison, so the test here and the createParamProperties
// that follows work with the same answer. If the same model was built in stereo and is now mono,
// m_loadStereo is false against m_paramsStereo true, and the properties are deleted. An empty name
// always clears.
bool DynamicBlockController::keepOrClearParamProperties(const QString& modelName) {
    // Dropped first, so that an empty name does not leave the answer of an earlier load behind.
    m_haveLoadStereo = false;
    if (!modelName.isEmpty()) {
        m_loadStereo = isStereoModel(modelName);
        m_loadModel = modelName;
        m_haveLoadStereo = true;
    }
    // The size test protects the pairing by index. Derived classes can reach m_paramProperties but
    // not the private m_paramSources, and a property without a source could not be refreshed.
    const bool keep = !modelName.isEmpty() && !m_paramProperties.isEmpty() &&
                      m_paramSources.size() == m_paramProperties.size() && m_paramsModel == modelName &&
                      m_loadStereo == m_paramsStereo;
    if (!keep) {
        clearParamProperties();
    }
    m_keepingParams = keep;
    return keep;
}

namespace {

// Sets a kept property to a value read again the way a new property starts with it: without an
// undo entry (a reload is not an edit), and signalling only a change.
void startFrom(QObjProperty* property, const QVariant& value) {
    // An invalid value, which sourceValue gives after a failed read, converts to 0 or false here.
    // That is also what a newly built property would start with.
    if (auto* integer = qobject_cast<QIntProperty*>(property)) {
        if (value.toInt() != integer->value()) {
            // The command is a temporary whose redo runs once. It is never pushed on the undo
            // stack, so it works as a plain setter.
            QIntPropertySetValueCommand(integer, integer->value(), value.toInt()).redo();
        }
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
        if (value.toBool() != twoState->state()) {
            TwoStatePropertySetStateCommand(twoState, twoState->state(), value.toBool()).redo();
        }
    } else if (auto* real = qobject_cast<QRealProperty*>(property)) {
        // The property holds a normalized value, so the control value is normalized with the
        // property's own algorithm and range before the two are compared.
        const double normalized =
            real->algorithm()->normalize(value.toDouble(), real->minimum(), real->maximum());
        if (normalized != real->normalizedValue()) {
            QRealPropertySetValueCommand(real, real->normalizedValue(), normalized).redo();
        }
    }
}

} // namespace

// Reads each kept property's value again through its source. m_updating is raised so that a change
// signalled here is not written back by onPropertyChanged. Its earlier value is restored at the
// end rather than simply lowered, so a refresh inside a wider update leaves the flag raised.
void DynamicBlockController::refreshParamProperties(const QString& groupName) {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr) {
        return;
    }
    const KxVariant group = kxTextVariant(groupName);
    const bool saved = m_updating;
    m_updating = true;
    // A handler of a changed value could rebuild the list: then the rest is new already.
    const QList<QObjProperty*> properties = m_paramProperties;
    // The comparison runs before each access to m_paramSources, because a handler that cleared or
    // refilled the lists would make the index and the source belong to something else.
    for (int i = 0; i < properties.size() && m_paramProperties == properties; ++i) {
        const ParamSource& source = m_paramSources.at(i);
        KxVariant value;
        // A failed read is not skipped: sourceValue logs it, and startFrom then sets the starting
        // value.
        const bool read = librarian->getEditBufferValue(m_dspIndex, group, source.symbol, value) >= 0;
        startFrom(properties.at(i), sourceValue(source, read, value));
    }
    m_updating = saved;
}

// Gathers what is needed to convert a parameter's value later without asking for its info again.
// The control's range comes from the definition, where a missing bound counts as 0.
DynamicBlockController::ParamSource DynamicBlockController::paramSource(const KxVariant& info,
                                                                        const QJsonObject& definition) const {
    ParamSource source;
    source.symbol = info.valueForKey("symbolicID");
    source.valueType = info.valueForKey("valueType").toInt32();
    // The library's range is used for valueType 1 alone, so the 0 that floatOf gives for an
    // integer bound has no effect on the other types.
    source.minimum = floatOf(info.valueForKey("min"));
    source.maximum = floatOf(info.valueForKey("max"));
    source.controlMinimum = definition.value(QStringLiteral("minimumValue")).toDouble();
    source.controlMaximum = definition.value(QStringLiteral("maximumValue")).toDouble();
    source.algorithm = algorithmOf(factory(), definition.value(QStringLiteral("algorithm")).toInt(0));
    return source;
}

// Converts by valueType: 0 and 2 pass through as integer and boolean, and 1 is rescaled between
// the two ranges. With a linear algorithm, 0.5 in a library range of 0 to 1 becomes 5 in a control
// range of 0 to 10. A failed read or another valueType ends at the log line and gives an invalid
// QVariant.
QVariant DynamicBlockController::sourceValue(const ParamSource& source, bool read,
                                             const KxVariant& value) const {
    if (read) {
        switch (source.valueType) {
        case 0:
            return QVariant(int(value.toInt32()));
        case 2:
            return QVariant(value.toBool());
        case 1: {
            const double normalized =
                source.algorithm->normalize(floatOf(value), source.minimum, source.maximum);
            return QVariant(
                source.algorithm->denormalize(normalized, source.controlMinimum, source.controlMaximum));
        }
        default:
            break;
        }
    }
    log(QStringLiteral("[DynamicBlockController]: Can not get control value for ") + m_groupName +
        QLatin1Char(':') + textOf(source.symbol) + QStringLiteral(" parameter"));
    return QVariant();
}

QObjProperty* DynamicBlockController::createParamProperty(const QString& groupName, const KxVariant& info) {
    return createParamProperty(groupName, info, nullptr);
}

// Works on a copy of the control definition and completes it step by step: name, range, value and
// default. It then hands the copy to the maker for the property type. kept is filled only when a
// property was made, so the caller can append both or neither.
QObjProperty* DynamicBlockController::createParamProperty(const QString& groupName, const KxVariant& info,
                                                          ParamSource* kept) {
    const QString name = textOf(info.valueForKey("symbolicID"));
    // These attributes of the block get no parameter property. The model and the stereo form are
    // read by updateModel and isStereoModel instead.
    if (name == QLatin1String("@model") || name == QLatin1String("@stereo") ||
        name == QLatin1String("@enabled") || name == QLatin1String("@bypassvolume")) {
        return nullptr;
    }
    const QString displayType = textOf(info.valueForKey("displayType"));
    // displayType is the key for the control definition, so without it the kind of control can not
    // be chosen.
    if (displayType.isEmpty()) {
        log(QStringLiteral("[DynamicBlockController]: Can not create property ") + name +
            QStringLiteral(", displayType value is not specified"));
        return nullptr;
    }
    // Without control definitions the object starts empty. propertyType then falls back to 0,
    // which gives a real property with the library's own range.
    QJsonObject definition = m_controlDefinitions != nullptr
                                 ? m_controlDefinitions->controlDefinition(displayType)
                                 : QJsonObject();
    definition.insert(QStringLiteral("displayName"), textOf(info.valueForKey("name")));
    const int type = definition.value(QStringLiteral("propertyType")).toInt(0);
    const KxVariant& minimum = info.valueForKey("min");
    const KxVariant& maximum = info.valueForKey("max");
    if (type == 0 || type == 2) {
        // Bounds given by the control definition win, and the library's are filled in only where a
        // key is missing. A definition with a minimumValue of -60 and no maximumValue, for a
        // library range of 0 to 10, ends up with -60 to 10.
        const auto range = [&](const char* key, const KxVariant& value) {
            if (!definition.contains(QLatin1String(key))) {
                definition.insert(QLatin1String(key), type == 0 ? QJsonValue(double(value.toFloat()))
                                                                : QJsonValue(value.toInt32()));
            }
        };
        range("minimumValue", minimum);
        range("maximumValue", maximum);
    }
    // Must come after the range step, because it copies the control's bounds out of the
    // definition.
    ParamSource source = paramSource(info, definition);
    KxVariant read;
    const QVariant value = sourceValue(source, readValue(groupName, name, read) >= 0, read);
    QObjProperty* property = nullptr;
    // propertyType picks the class of the property, while the library's valueType has already
    // decided how the value was read. The two come from different places, so the QVariant is
    // converted to whatever the chosen class needs.
    switch (type) {
    case 0: {
        definition.insert(QStringLiteral("value"), value.toDouble());
        // The default arrives in the library's range and is rescaled in the same way as a float
        // value, so that both end up in the control's units.
        const double normalized = source.algorithm->normalize(info.valueForKey("default").toFloat(),
                                                              minimum.toFloat(), maximum.toFloat());
        definition.insert(QStringLiteral("defaultValue"),
                          source.algorithm->denormalize(
                              normalized, definition.value(QStringLiteral("minimumValue")).toDouble(),
                              definition.value(QStringLiteral("maximumValue")).toDouble()));
        property = createRealParamProperty(name, definition);
        break;
    }
    case 1:
        definition.insert(QStringLiteral("value"), value.toBool());
        definition.insert(QStringLiteral("defaultValue"), info.valueForKey("default").toBool());
        property = createTwoStateParamProperty(name, definition);
        break;
    case 2:
        definition.insert(QStringLiteral("value"), value.toInt());
        definition.insert(QStringLiteral("defaultValue"), info.valueForKey("default").toInt32());
        property = createIntParamProperty(name, definition);
        break;
    default:
        log(QStringLiteral("[DynamicBlockController]: Can not create property ") + name +
            QStringLiteral(", propertyType is unvalid."));
        return nullptr;
    }
    if (property != nullptr && kept != nullptr) {
        *kept = std::move(source);
    }
    return property;
}

// Gives the current value in the control's units without making a property. For a float the
// definition must already hold minimumValue and maximumValue, since they are not filled in from
// the library as in createParamProperty. A failed read gives an invalid QVariant.
QVariant DynamicBlockController::controlValue(const QString& groupName, const KxVariant& info,
                                              QJsonObject definition) {
    const ParamSource source = paramSource(info, definition);
    KxVariant value;
    const bool read = readValue(groupName, textOf(source.symbol), value) >= 0;
    return sourceValue(source, read, value);
}

// Asks three sources in turn: the fixed list, the model's definition and finally the block's
// "@stereo" in the edit buffer. The last one depends on what the buffer holds at the moment, so
// one load should ask through loadStereo to get a single answer.
bool DynamicBlockController::isStereoModel(const QString& modelName) {
    static const QStringList alwaysStereo = {
        QStringLiteral("QS2_FXLoopStereo1_2"), QStringLiteral("QS2_FXLoopStereo3_4"),
        QStringLiteral("QS2_SendStereo1_2"),   QStringLiteral("QS2_SendStereo3_4"),
        QStringLiteral("QS2_ReturnStereo1_2"), QStringLiteral("QS2_ReturnStereo3_4")};
    if (alwaysStereo.contains(modelName)) {
        return true;
    }
    {
        const KxVariant& definition = modelDefinition(modelName);
        if (definition.type() == KxVariant::TypeDictionary) {
            const bool mono = definition.valueForKey("mono").toBool();
            const bool stereo = definition.valueForKey("stereo").toBool();
            // The definition settles the matter only when exactly one of the two is set. Mono
            // alone gives false at once, while a model with both or neither goes on to the edit
            // buffer.
            if (mono != stereo) {
                return stereo;
            }
        }
    }
    KxVariant stereo;
    // A failed read counts as mono.
    return readValue(m_groupName, QStringLiteral("@stereo"), stereo) >= 0 && stereo.toBool();
}

// An answer is remembered even when the library had no definition, so an unknown model is not
// asked for again and again. Without a librarian m_haveDefinition stays false and the next call
// tries again. The reference returned shows another definition once a different model is asked
// for, so it must not be held across such a call.
const KxVariant& DynamicBlockController::modelDefinition(const QString& modelName) {
    if (!m_haveDefinition || m_definitionModel != modelName) {
        IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
        // Emptied before the query, so that a failed one does not leave the previous model's
        // definition under the new name.
        m_definition = KxVariant();
        if (librarian != nullptr) {
            librarian->getModelDefinition(kxTextVariant(modelName), m_definition);
        }
        m_definitionModel = modelName;
        m_haveDefinition = librarian != nullptr;
    }
    return m_definition;
}

// The lists are emptied before the deletion, which runs over a copy. Code that is triggered while
// a property is being destroyed then finds no pointer to it in m_paramProperties.
void DynamicBlockController::clearParamProperties() {
    const QList<QObjProperty*> properties = m_paramProperties;
    m_paramProperties.clear();
    m_paramSources.clear();
    m_paramsModel.clear();
    m_paramsKept = false;
    for (QObjProperty* property : properties) {
        delete property;
    }
}

void DynamicBlockController::updateModel() {
    KxVariant model;
    if (readValue(m_groupName, QStringLiteral("@model"), model) < 0) {
        // The properties stay as they are.
        m_paramsKept = !m_paramProperties.isEmpty();
        return;
    }
    const QString modelName = textOf(model);
    // The result is not needed here, because the decision reaches createParamProperties through
    // m_keepingParams.
    keepOrClearParamProperties(modelName);
    if (!modelName.isEmpty()) {
        createParamProperties(m_groupName, modelName, m_paramProperties);
    } else {
        m_paramsKept = false;
    }
    // The stored stereo answer holds for this load only, since "@stereo" may be different by the
    // next one.
    endLoad();
    // The name is set last, so that whoever listens to Model finds the parameter properties
    // already in place.
    if (m_model != nullptr) {
        m_model->setString(modelName);
    }
}

// Only members of m_paramProperties are written here, so a change of IsStereo, Load or Model stops
// at the first test. The property's object name is also its key in the edit buffer.
void DynamicBlockController::onPropertyChanged() {
    auto* property = qobject_cast<QObjProperty*>(sender());
    if (property == nullptr || !m_paramProperties.contains(property) || m_updating) {
        return;
    }
    const QString name = property->objectName();
    KxVariant current;
    readValue(m_groupName, name, current);
    std::int32_t result = 0;
    if (auto* integer = qobject_cast<QIntProperty*>(property)) {
        if (integer->value() == current.toInt32()) {
            return;
        }
        result = writeValue(name, KxVariant(std::int32_t(integer->value())));
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
        if (twoState->state() == current.toBool()) {
            return;
        }
        result = writeValue(name, KxVariant(twoState->state()));
    } else if (auto* real = qobject_cast<QRealProperty*>(property)) {
        IKxEditorLibrarian* librarian = editor()->librarian();
        KxVariant model;
        // The model is read from the edit buffer, so the range asked for next belongs to the block
        // as the buffer holds it.
        readValue(m_groupName, QStringLiteral("@model"), model);
        KxVariant info;
        const bool stereo = m_isStereo != nullptr && m_isStereo->state();
        if (librarian->getParamInfo(model, kxTextVariant(name), info, stereo) < 0) {
            log(QStringLiteral("[BlockController]: getParamInfo failed for ") + m_groupName +
                QLatin1Char(':') + name + QStringLiteral(" parameter"));
            return;
        }
        // The normalized value is the same position in both ranges, so it is converted straight to
        // the library's range without passing through the control's. With a linear algorithm, the
        // middle of a control range of 0 to 10 is written as 0.5 for a library range of 0 to 1.
        const float v = float(real->algorithm()->denormalize(
            real->normalizedValue(), info.valueForKey("min").toFloat(), info.valueForKey("max").toFloat()));
        // Normalizing and converting back can shift the last digits of a float. An exact
        // comparison would then write values that did not really change.
        if (fuzzyEqual(v, floatOf(current))) {
            return;
        }
        result = writeValue(name, KxVariant(v));
    } else {
        return;
    }
    if (result < 0) {
        log(QStringLiteral("[BlockController]: setEditBufferParam failed for ") + m_groupName +
            QLatin1Char(':') + name + QStringLiteral(" parameter"));
    }
}

void DynamicBlockController::onEdLibNotification(QString name, bool, QVariant,
                                                 QMap<QVariant, QVariant> infoMap) {
    if (name != QLatin1String("EditBuffer_ParamChanged")) {
        return;
    }
    const QString group = infoMap.value(QStringLiteral("groupID")).toString();
    const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
    if (!infoMap.value(QStringLiteral("onDevice")).toBool() || group != m_groupName ||
        infoMap.value(QStringLiteral("dsp")).toInt() != m_dspIndex) {
        return;
    }
    // The property is looked up by its path in the control layer, for example
    // /SignalFlow/Dsp1/Amp/Drive for DSP 1, a controller named Amp and the parameter Drive. The
    // last two names are filled in by one arg call, so a percent sign in the first is not taken
    // for a placeholder.
    const QString path = QStringLiteral("/SignalFlow/Dsp%1/%2/%3").arg(m_dspIndex).arg(objectName(), paramId);
    QObjProperty* property = controlLayer() != nullptr ? controlLayer()->getProperty(path) : nullptr;
    if (property == nullptr) {
        log(QStringLiteral("[BlockController]: getProperty return null for property path: ") + path);
        return;
    }
    const QString model = m_model != nullptr ? m_model->string() : QString();
    KxVariant info;
    const bool stereo = m_isStereo != nullptr && m_isStereo->state();
    // Only a real property needs the range from info, but a failed lookup ends the update for the
    // other kinds as well.
    if (editor()->librarian()->getParamInfo(kxTextVariant(model), kxTextVariant(paramId), info, stereo) < 0) {
        log(QStringLiteral("[BlockController]: getParamInfo failed for ") + model + QLatin1Char(':') +
            property->objectName() + QStringLiteral(" parameter"));
        return;
    }
    const QVariant value = infoMap.value(QStringLiteral("value"));
    m_updating = true;
    if (auto* integer = qobject_cast<QIntProperty*>(property)) {
        integer->setValue(value.toInt());
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
        twoState->setState(value.toBool());
    } else if (auto* real = qobject_cast<QRealProperty*>(property)) {
        // The value comes in the library's units, so it is normalized with the library's bounds
        // and not with those of the control.
        real->setNormalizedValue(real->algorithm()->normalize(
            value.toFloat(), info.valueForKey("min").toFloat(), info.valueForKey("max").toFloat()));
    }
    m_updating = false;
}
