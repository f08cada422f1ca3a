#pragma once
// A DSP's merge of paths A and B: one model, a fixed label, its position and whether the DSP
// merges at all.

#include "app/controllers/FlowMarkerController.h"

class JoinController : public FlowMarkerController {
    Q_OBJECT

public:
    JoinController(const QString& name, int dspIndex, const QString& groupName,
                   ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                   NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    void createParamProperties(const QString& groupName, const QString& modelName,
                               QList<QObjProperty*>& properties) override;

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
};
