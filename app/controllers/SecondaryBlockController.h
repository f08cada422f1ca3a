#pragma once
// The second model of a dual block (an amp's cab, a second cab) under the block's "Cab": the
// group the primary's "@cab" names, its model and parameters, the interface's choice of model,
// and the DSP's cab count kept right as the second model comes and goes.

#include "app/controllers/DynamicBlockController.h"

class ControllerAssignController;

class SecondaryBlockController : public DynamicBlockController {
    Q_OBJECT

public:
    SecondaryBlockController(const QString& name, int dspIndex, const QString& groupName,
                             DynamicBlockController* primary, ControlDefinitions* controlDefinitions,
                             ControlLayer* layer, Editor* editor, NormalizationAlgorithmFactory* factory,
                             QUndoStack* undoStack, QObject* parent);

    void updateModel() override;
    void updateCabsCount(const QString& oldModel, const QString& newModel);
    ControllerAssignController* controllerAssign() const { return m_controllerAssign; }

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    bool isCab(const QString& model) const;

    DynamicBlockController* m_primary;
    ControllerAssignController* m_controllerAssign = nullptr;
};
