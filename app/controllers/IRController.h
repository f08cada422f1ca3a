#pragma once
// The unit's 128 impulse-response slots under /IR: names, the list's selection, renames, the
// clipboard, drags, clears, imports from and exports to audio files. The list is shown sorted
// through a proxy; rows of the properties are rows of that sorted list, turned into slots here.

#include "app/controllers/OrvexController.h"

#include <QList>

#include <cstdint>

class IRListModel;
class QSortFilterProxyModel;

class IRController : public OrvexController {
    Q_OBJECT

public:
    static constexpr int kSlots = 128;

    IRController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                 NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);
    ~IRController() override;

    IRListModel* listModel() const { return m_listModel; }
    QSortFilterProxyModel* sortedModel() const { return m_sortedModel; }
    // The slot shown at a row of the sorted list; -1 outside it.
    int slotOfRow(int row) const;

public Q_SLOTS:
    void onIRNamesLoaded(QStringList names);
    void onIRName(uint32_t index, QString name);
    void onIRTaskProgressChanged(float progress);
    void onEditorTaskStarted();
    void onIRTaskStarted();
    void onIRTaskFinished();
    void onEditorTaskFinished();
    void onImportIRFailed(uint32_t startIIRIndex, uint32_t endIIRIndex);
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;

private:
    // The selected rows as a list indexed by slot.
    QList<bool> selectedSlots() const;
    void importIRs();
    void exportIRs();
    void clearIRs();
    void renameIR();
    void sortBy(int role, bool descending, int column);
    QList<QObjProperty*> actions() const;

    QStringListProperty* m_irs;
    QIntProperty* m_lastSelectedIRIndex;
    QStringListProperty* m_importIRs;
    QStringListProperty* m_exportIRs;
    TwoStateProperty* m_importIRsConfirmation;
    QIntProperty* m_dragSource;
    QIntProperty* m_copySource;
    QIntProperty* m_dragDestination;
    TwoStateProperty* m_copyIR;
    TwoStateProperty* m_dragCopyIR;
    TwoStateProperty* m_moveIR;
    TwoStateProperty* m_clearIRs;
    QRealProperty* m_operationProgress;
    TwoStateProperty* m_operationRunning;
    QStringProperty* m_renameIR;
    TwoStateProperty* m_sortByIndex;
    TwoStateProperty* m_sortByName;
    QIntProperty* m_sortColumn;
    BitsetProperty* m_selectedIRs;
    IRListModel* m_listModel;
    QSortFilterProxyModel* m_sortedModel;
};
