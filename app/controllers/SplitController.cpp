/*
 * Ties a DSP's split to its group in the edit buffer: the kind, the enable switch and the
 * position. The kinds come from a JSON list read once in the constructor, and a picked row travels
 * through ModelEditable before it is written as @model. Values from the library are set while
 * m_markerUpdating is true, so that the change they cause is not written back. Whatever these
 * overrides do not finish themselves goes on to DynamicBlockController.
 */
#include "app/controllers/SplitController.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/FootswitchAssignController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

SplitController::SplitController(const QString& name, int dspIndex, const QString& groupName,
                                 ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                 QObject* parent)
    : FlowMarkerController(name, dspIndex, groupName, controlDefinitions, layer, editor, factory, undoStack,
                           parent) {
    m_active = createTwoStateProperty(QStringLiteral("Active"), false);
    // Despite its name this holds @enabled without inversion: true means that the split is on.
    m_bypass = createUndoableTwoStateProperty(QStringLiteral("Bypass"), true);
    m_model = createStringProperty(QStringLiteral("Model"), QString(), true, 32767);
    m_modelEditable =
        createStringPropertyAlwaysNotify(QStringLiteral("ModelEditable"), "", false, 32767, true);
    m_position = createUndoableIntProperty(QStringLiteral("Position"), 0, 0, 16, "");
    // The range of 17 rows is fixed and does not follow the list, so a row may have no kind behind
    // it; onPropertyChanged handles that case.
    m_modelIndex = createIntProperty(QStringLiteral("ModelIndex"), 0, 0, 16);
    QFile file(splitListFilePath());
    QStringList names;
    // If the list cannot be opened or parsed, names and ids both stay empty, and no row can then
    // select a kind.
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonArray splits =
            QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("splits")).toArray();
        for (const QJsonValue& split : splits) {
            names.append(split.toObject().value(QStringLiteral("displayName")).toString());
            // Names and ids are filled in the same pass, because the row shown is also the index
            // into the ids.
            m_splitModelIds.append(split.toObject().value(QStringLiteral("modelName")).toString());
        }
    }
    m_modelIndex->setDisplayStrings(names);
    createChildController<FootswitchAssignController>(QStringLiteral("FootswitchAssign"), dspIndex,
                                                      groupName);
    createChildController<ControllerAssignController>(QStringLiteral("ControllerAssign"), dspIndex,
                                                      groupName);
}

void SplitController::createParamProperties(const QString& groupName, const QString& modelName,
                                            QList<QObjProperty*>& properties) {
    DynamicBlockController::createParamProperties(groupName, modelName, properties);
    m_position->setValue(readPosition());
    KxVariant enabled;
    if (readValue(groupName, QStringLiteral("@enabled"), enabled) >= 0) {
        m_markerUpdating = true;
        m_bypass->setState(enabled.toBool());
        m_markerUpdating = false;
    }
}

void SplitController::updateModel() {
    DynamicBlockController::updateModel();
    // A kind that is not in the list gives -1 and leaves the row as it was.
    const int row = m_splitModelIds.indexOf(m_model->string());
    if (row >= 0) {
        m_markerUpdating = true;
        m_modelIndex->setValue(row);
        m_markerUpdating = false;
    }
}

void SplitController::onPropertyChanged() {
    QObject* from = sender();
    // sender() is kept in a local and offered to the marker code first; a change taken there skips
    // the branches below but still reaches the base.
    if (applyMarkerChange(from)) {
        // handled; the base below writes nothing for these
    } else if (from == m_modelEditable) {
        if (m_markerUpdating) {
            return;
        }
        writeValue(QStringLiteral("@model"), kxTextVariant(m_modelEditable->string()));
    } else if (from == m_modelIndex) {
        if (m_markerUpdating) {
            return;
        }
        const int row = m_modelIndex->value();
        // With four kinds, say, row 6 has no id. If the kind in use is at row 2, the property goes
        // back to 2; if that kind is not listed either, it shows 0.
        if (row >= m_splitModelIds.size()) {
            // A row without a kind writes nothing and shows the kind in use again.
            const int current = m_splitModelIds.indexOf(m_model->string());
            m_markerUpdating = true;
            m_modelIndex->setValue(current >= 0 ? current : 0);
            m_markerUpdating = false;
            return;
        }
        // Nothing is written here directly. Setting the string calls this slot again for
        // ModelEditable, and that call writes @model. As that property always notifies, picking
        // the same kind again writes it again.
        m_modelEditable->setString(m_splitModelIds.at(row));
    } else if (from == m_bypass && !m_markerUpdating) {
        writeValue(QStringLiteral("@enabled"), KxVariant(m_bypass->state()));
    }
    DynamicBlockController::onPropertyChanged();
}

void SplitController::onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                                          QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange") ||
        name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        // The object needs its name: it lives to the end of this branch and so spans reloadMarker,
        // where a temporary would be gone before the reload began.
        const ControllerAssignController::Reload reload(this);
        // SAB and SABJ are the topologies in which path B branches off path A.
        reloadMarker({QStringLiteral("SAB"), QStringLiteral("SABJ")});
    } else if (name == QLatin1String("EditBuffer_ParamChanged") &&
               infoMap.value(QStringLiteral("groupID")).toString() == m_groupName &&
               infoMap.value(QStringLiteral("dsp")).toInt() == m_dspIndex) {
        const QString paramId = infoMap.value(QStringLiteral("paramID")).toString();
        // Both parameters are finished here, and the returns keep them from the base. Other
        // parameters of the group go on to it.
        if (paramId == QLatin1String("@model")) {
            updateModel();
            return;
        }
        if (paramId == QLatin1String("@enabled")) {
            m_markerUpdating = true;
            m_bypass->setState(infoMap.value(QStringLiteral("value")).toBool());
            m_markerUpdating = false;
            return;
        }
    }
    DynamicBlockController::onEdLibNotification(name, notifyInfoIsMap, info, infoMap);
}
