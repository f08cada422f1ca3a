#pragma once
// "/SignalFlow/Snapshots": the preset's eight snapshots. `CurrentSnapshotIndex` selects one and
// its display strings are their names; renaming, copying and pasting act on the current one; the
// unit's snapshot mode is mirrored, never written.

#include "app/controllers/OrvexController.h"

class SnapshotsController : public OrvexController {
    Q_OBJECT

public:
    static constexpr int kSnapshots = 8;
    static constexpr int kNameLength = 10;

    SnapshotsController(const QString& name, ControlLayer* layer, Editor* editor,
                        NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    void refreshSnapshots();

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    void setCurrentFromLibrary(int index);
    void readSnapshotMode();

    QIntProperty* m_currentSnapshotIndex = nullptr;
    QStringProperty* m_renameSnapshot = nullptr;
    TwoStateProperty* m_copySnapshot = nullptr;
    TwoStateProperty* m_pasteSnapshot = nullptr;
    TwoStateProperty* m_snapshotMode = nullptr;
    bool m_updating = false;
};
