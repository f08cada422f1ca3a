/*
 * Keeps the merge block's properties in step with the edit buffer. Position is read when the
 * parameters are built; later changes go through onPropertyChanged(), which first offers them to
 * the shared marker handling and writes "@model" itself. When the signal flow or the preset
 * changes, reloadMarker() runs again, and while m_markerUpdating is set a changed model is not
 * written.
 */
#include "app/controllers/JoinController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/FootswitchAssignController.h"
#include "foundation/KxVariant.h"

JoinController::JoinController(const QString& name, int dspIndex, const QString& groupName,
                               ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                               NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : FlowMarkerController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                           parent) {
    // A label only: the merge has one model and never writes this.
    createUndoableStringProperty(QStringLiteral("ModelDisplayName"), tr("Merge Mixer").toUtf8().constData(),
                                 true, 32767);
    m_position = createUndoableIntProperty(QStringLiteral("Position"), 0, 0, 16, "");
    m_active = createTwoStateProperty(QStringLiteral("Active"), false);
    m_model = createStringProperty(QStringLiteral("Model"), QString(), true, 32767);
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", true, 32767, true);
    createChildController<EmptyFootswitchAssignController>(QStringLiteral("FootswitchAssign"), dspIndex,
                                                           groupName);
    createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"), dspIndex,
                                                      groupName);
}

void JoinController::createParamProperties(const QString& groupName, const QString& modelName,
                                           QList<QObjProperty*>& properties) {
    DynamicBlockController::createParamProperties(groupName, modelName, properties);
    // Read after the base call, so each rebuild of the parameters also refreshes the position.
    m_position->setValue(readPosition());
}

void JoinController::onPropertyChanged() {
    QObject* from = sender();
    // A sender that applyMarkerChange() accepts is not compared further, but still reaches the
    // base handler below.
    if (!applyMarkerChange(from) && from == m_modelEditable) {
        // Returns before the base handler too, so a model set during a marker update causes
        // neither a write nor any further handling here.
        if (m_markerUpdating) {
            return;
        }
        writeValue(QStringLiteral("@model"), kxTextVariant(m_modelEditable->string()));
    }
    DynamicBlockController::onPropertyChanged();
}

void JoinController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                         QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange") ||
        name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        // Stays alive until reloadMarker() has returned, so it has to be created first.
        const ControllerAssignController::Reload reload(this);
        reloadMarker({QStringLiteral("ABJ"), QStringLiteral("SABJ")});
    }
    // Runs for every notification, after the marker has been reloaded where that applies.
    DynamicBlockController::onEdLibNotification(name, notifyInfoIsMap, info, infoMap);
}
