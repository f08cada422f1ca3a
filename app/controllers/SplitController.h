#pragma once
// A DSP's split of path A into A and B: its kind from the split list, its enable switch, its
// position and whether the DSP splits at all.

#include "app/controllers/FlowMarkerController.h"

class SplitController : public FlowMarkerController {
    Q_OBJECT

public:
    SplitController(const QString& name, int dspIndex, const QString& groupName,
                    ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    static QString splitListFilePath() { return QStringLiteral(":/data/QX_SplitList.json"); }
    QIntProperty* modelIndexProperty() const { return m_modelIndex; }
    void createParamProperties(const QString& groupName, const QString& modelName,
                               QList<QObjProperty*>& properties) override;
    void updateModel() override;

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    TwoStateProperty* m_bypass = nullptr;
    QIntProperty* m_modelIndex = nullptr;
    QStringList m_splitModelIds;
};
