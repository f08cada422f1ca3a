/*
 * Follows the block that the primary block's "@cab" value names. updateModel reads that group name
 * and then the group's model, rebuilds the parameter properties when the model differs, and
 * refreshes the load. A change notification for the group either runs updateModel again or puts
 * one value into its property; in the other direction onPropertyChanged writes a requested model
 * and leaves the rest to the base class. Model holds the last model read and serves as the old
 * side of the cab count, so it may change only after updateCabsCount has run.
 */
#include "app/controllers/SecondaryBlockController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/controllers/internal/DirectChild.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QDebug>

namespace {

QString textOf(const KxVariant& value) {
    return QString::fromUtf8(value.stringValue().c_str());
}

// Null when the layer is absent or of another class; callers then do without the catalogue.
ModelDefinitionsController* catalogueOf(ControlLayer* layer) {
    auto* orvex = qobject_cast<OrvexControlLayer*>(layer);
    return orvex != nullptr ? orvex->modelDefinitionsController() : nullptr;
}

} // namespace

SecondaryBlockController::SecondaryBlockController(const QString& name, int dspIndex,
                                                   const QString& groupName, DynamicBlockController* primary,
                                                   ControlDefinitions* controlDefinitions,
                                                   ControlLayer* layer, Editor* editor,
                                                   NormalizationAlgorithmFactory* factory,
                                                   QUndoStack* undoStack, QObject* parent)
    : DynamicBlockController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                             parent),
      m_primary(primary) {
    // Model shows what was last read, and ModelEditable carries a requested model. A request does
    // not touch Model directly; updateModel sets it once the new model can be read.
    m_model = createUndoableStringProperty(QStringLiteral("Model"), "", false, 32767);
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", false, 32767, true);
    m_controllerAssign = createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"),
                                                                           dspIndex, groupName);
}

// An empty model or a missing catalogue counts as no cab.
bool SecondaryBlockController::isCab(const QString& model) const {
    ModelDefinitionsController* catalogue = catalogueOf(controlLayer());
    return catalogue != nullptr && !model.isEmpty() &&
           catalogue->categoryDisplayName(model, QString()) == QLatin1String("Cab");
}

// Adjusts a counter that lives on the primary's parent and not on this block, so it is changed by
// a difference and never set outright. From a count of 2, no model to a cab gives 3, a cab to no
// model gives 1, and a cab to another cab gives 2 + 1 - 1 = 2.
void SecondaryBlockController::updateCabsCount(const QString& oldModel, const QString& newModel) {
    auto* cabs = m_primary != nullptr
                     ? directChild<QIntProperty>(m_primary->parent(), QStringLiteral("CabsCount"))
                     : nullptr;
    if (cabs == nullptr) {
        return;
    }
    cabs->setValue(cabs->value() + (isCab(newModel) ? 1 : 0) - (isCab(oldModel) ? 1 : 0));
}

void SecondaryBlockController::updateModel() {
    IKxEditorLibrarian* librarian = editor() != nullptr ? editor()->librarian() : nullptr;
    if (librarian == nullptr || m_primary == nullptr) {
        return;
    }
    KxVariant cab;
    // No readable "@cab" is treated as no secondary block: its cab leaves the count, and the
    // parameters and Model are emptied. On a repeated run the old model is already empty, so the
    // count is not lowered twice.
    if (readValue(m_primary->groupName(), QStringLiteral("@cab"), cab) < 0) {
        updateCabsCount(m_model->string(), QString());
        clearParamProperties();
        m_model->setString(QString());
    } else {
        // The group can change from one call to the next. It is stored before the model is read
        // because onEdLibNotification compares incoming groups with it.
        m_groupName = textOf(cab);
        m_controllerAssign->setGroup(m_groupName);
        KxVariant model;
        const bool read = readValue(m_groupName, QStringLiteral("@model"), model) >= 0;
        const QString newModel = read ? textOf(model) : QString();
        // A model that cannot be read leaves Model as it was, and with it the count: subtracting
        // here would subtract the same cab again on the next update.
        if (read) {
            updateCabsCount(m_model->string(), newModel);
        }
        // An unchanged model keeps its parameter properties. Otherwise the old ones go before the
        // new ones are made, and Model is set last, so whoever listens to it finds the new set in
        // place.
        if (read && newModel != m_model->string()) {
            clearParamProperties();
            createParamProperties(m_groupName, newModel, m_paramProperties);
            m_model->setString(newModel);
        }
    }
    ModelDefinitionsController* catalogue = catalogueOf(controlLayer());
    // Reached from both branches, so the load also follows a removed or unchanged model; without a
    // catalogue it is 0.
    m_load->setValue(catalogue != nullptr ? catalogue->modelLoad(m_model->string(), QString(), false) : 0.0);
}

void SecondaryBlockController::onEdLibNotification(QString name, bool, QVariant,
                                                   QMap<QVariant, QVariant> infoMap) {
    if (name != QLatin1String("EditBuffer_ParamChanged")) {
        return;
    }
    const QString group = infoMap.value(QStringLiteral("groupID")).toString();
    const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
    const bool onDevice = infoMap.value(QStringLiteral("onDevice")).toBool();
    const int dsp = infoMap.value(QStringLiteral("dsp")).toInt();
    // Both must match: a change in a group of the same name on another DSP is not for this block.
    if (group != m_groupName || dsp != m_dspIndex) {
        return;
    }
    // Checked before the onDevice test, so a model change that did not come from the device also
    // rebuilds the parameters.
    if (paramId == QLatin1String("@model")) {
        updateModel();
        return;
    }
    if (!onDevice || m_primary == nullptr) {
        return;
    }
    // With DSP 1, primary P, this block S and parameter X the path is /SignalFlow/Dsp1/P/S/X. The
    // last three texts go in with one arg call, so a percent sign in a name is not taken for a
    // placeholder.
    const QString path = QStringLiteral("/SignalFlow/Dsp%1/%2/%3/%4")
                             .arg(m_dspIndex)
                             .arg(m_primary->objectName(), objectName(), paramId);
    QObjProperty* property = controlLayer() != nullptr ? controlLayer()->getProperty(path) : nullptr;
    if (property == nullptr) {
        qDebug().noquote() << QStringLiteral(
                                  "[SecondaryBlockController]: getProperty return null for property path: ") +
                                  path;
        return;
    }
    KxVariant info;
    // Only real properties use the range, but a failure here drops integer and two-state changes
    // as well. The stereo state is part of the question.
    if (editor()->librarian()->getParamInfo(kxTextVariant(m_model->string()), kxTextVariant(paramId), info,
                                            m_isStereo->state()) < 0) {
        qDebug().noquote() << QStringLiteral("[SecondaryBlockController]: getParamInfo failed for ") +
                                  m_model->string() + QLatin1Char(':') + property->objectName() +
                                  QStringLiteral(" parameter");
        return;
    }
    const QVariant value = infoMap.value(QStringLiteral("value"));
    // The flag covers just the setters; a return added before it is lowered would leave it raised.
    m_updating = true;
    if (auto* integer = qobject_cast<QIntProperty*>(property)) {
        integer->setValue(value.toInt());
    } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
        twoState->setState(value.toBool());
    } else if (auto* real = qobject_cast<QRealProperty*>(property)) {
        // The notification carries the value in the parameter's own units, while the property
        // holds a normalized one.
        const float normalized = float(real->algorithm()->normalize(
            value.toFloat(), info.valueForKey("min").toFloat(), info.valueForKey("max").toFloat()));
        real->setNormalizedValue(normalized);
    }
    m_updating = false;
}

// A requested model is written only if the current one can be read and differs, so asking again
// for the same model writes nothing. The base class then handles the signal in every case, this
// one included.
void SecondaryBlockController::onPropertyChanged() {
    if (sender() != nullptr && sender() == m_modelEditable) {
        KxVariant current;
        if (readValue(m_groupName, QStringLiteral("@model"), current) >= 0 &&
            textOf(current) != m_modelEditable->string()) {
            writeValue(QStringLiteral("@model"), kxTextVariant(m_modelEditable->string()));
        }
    }
    DynamicBlockController::onPropertyChanged();
}
