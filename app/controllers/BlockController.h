#pragma once
// One of a DSP's sixteen block slots: the slot's model, its on/off state, its location, its
// load, the tempo-sync interplay of rate and note-division parameters and the DSP's block
// counters. It only asks the librarian to load, add, remove or move; its properties change when
// the edit buffer's notice arrives.

#include "app/controllers/DynamicBlockController.h"

#include <QList>

class ControllerAssignController;
class FootswitchAssignController;
class SecondaryBlockController;

class BlockController : public DynamicBlockController {
    Q_OBJECT

public:
    BlockController(const QString& name, int dspIndex, int blockIndex, const QString& groupName,
                    ControlDefinitions* controlDefinitions, ControlLayer* layer, Editor* editor,
                    NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    int blockIndex() const { return m_blockIndex; }
    bool isEmpty() const;
    SecondaryBlockController* secondaryBlockController() const { return m_secondary; }
    // Path x 65536 + Position.
    int locationValue() const;
    QIntProperty* pathProperty() const { return m_path; }
    QIntProperty* positionProperty() const { return m_position; }
    static int selectionTraits(const QString& category, const QString& processor);
    static int moveFlags(int path, int position, int newPath, int newPosition);

    void createParamProperties(const QString& groupName, const QString& modelName,
                               QList<QObjProperty*>& properties) override;
    void updateModel() override;
    void updateBlockCounts(const QString& oldModel, const QString& newModel);

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
    virtual void updateLocation();

private:
    struct TempoSyncRecord {
        QString switchName;
        QString rateName;
        QString syncSelectName;
    };
    // False when one of the record's properties is missing.
    bool applyTempoSync(const TempoSyncRecord& record);
    // False when the base handler must not run.
    bool modelEditableChanged();
    bool locationEditableChanged();
    void hideSecondary();
    QString signalFlowString(QStringProperty* property) const;

    int m_blockIndex;
    QIntProperty* m_path = nullptr;
    QIntProperty* m_position = nullptr;
    TwoStateProperty* m_bypass = nullptr;
    TwoStateProperty* m_syncSelectChangedNotifier = nullptr;
    QIntProperty* m_locationEditable = nullptr;
    SecondaryBlockController* m_secondary = nullptr;
    FootswitchAssignController* m_footswitchAssign = nullptr;
    ControllerAssignController* m_controllerAssign = nullptr;
    TwoStateProperty* m_isSecondaryModelVisible = nullptr;
    TwoStateProperty* m_isSecondaryAssignmentsVisible = nullptr;
    QStringProperty* m_currentCategory = nullptr;
    QStringProperty* m_currentProcessor = nullptr;
    QStringProperty* m_currentModel = nullptr;
    QList<TempoSyncRecord> m_tempoSyncRecords;
    bool m_locationUpdating = false;
    bool m_blockUpdating = false;
};
