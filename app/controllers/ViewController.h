#pragma once
// The interface's view state under /View: the views shown, whether the interface or the editor
// area is disabled, whether the preset or the signal flow is being replaced, the drag in progress
// and the file types the interface takes.

#include "app/controllers/OrvexController.h"

class ClockTimer;
class ExternalDragObserver;
class QIntProperty;
class QMimeData;

class ViewController : public OrvexController {
    Q_OBJECT

public:
    enum MainView { MainViewEditor = 0, MainViewGlobalEQ = 1, MainViewCount = 2 };
    Q_ENUM(MainView)
    enum NavigationView { NavigationViewPatchlist = 0, NavigationViewIRManager = 1, NavigationViewCount = 2 };
    Q_ENUM(NavigationView)
    enum EditorView {
        EditorViewHome = 0,
        EditorViewFootswitchAssign = 1,
        EditorViewControllerAssign = 2,
        EditorViewCommandCenter = 3,
        EditorViewModulators = 4
    };
    Q_ENUM(EditorView)
    enum UpdaterView {
        UpdaterViewAvailableUpdates = 0,
        UpdaterViewUpdateInProgress = 1,
        UpdaterViewUpdateCompleted = 2
    };
    Q_ENUM(UpdaterView)

    // How long the patch list stays disabled after the signal flow changed.
    static constexpr int kPatchlistDelayMs = 2000;

    ViewController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                   NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

    ExternalDragObserver* dragObserver() const { return m_dragObserver; }

public Q_SLOTS:
    void onPropertyChanged() override;
    void onEdLibNotification(QString name, bool notifyInfoIsMap, QVariant info,
                             QMap<QVariant, QVariant> infoMap) override;
    void onExternalDragAppeared(const QMimeData* mimeData);
    void onExternalDragDisappeared();
    void disableEditorView();
    void enableEditorView();
    void onPresetContentDidChange();
    void onSignalFlowDidChange();
    void enablePatchlist();

Q_SIGNALS:
    void presetContentDidChange();
    void signalFlowDidChange();

private:
    QIntProperty* m_mainViewIndex;
    QIntProperty* m_navigationViewIndex;
    QIntProperty* m_editorViewIndex;
    QIntProperty* m_updaterViewIndex;
    TwoStateProperty* m_globalEQShowSliders;
    TwoStateProperty* m_loginDialogVisible;
    TwoStateProperty* m_presetContentIsChanging;
    TwoStateProperty* m_signalFlowIsChanging;
    TwoStateProperty* m_enablePatchlist;
    QStringListProperty* m_activeDragTypes;
    TwoStateProperty* m_disableUI;
    TwoStateProperty* m_disableEditor;
    QStringListProperty* m_supportedIRFileTypes;
    QStringListProperty* m_supportedPresetFileTypes;
    ExternalDragObserver* m_dragObserver;
    ClockTimer* m_patchlistTimer;
};

// The program's name, version, vendor and about page under /Application.
class ApplicationController : public OrvexController {
    Q_OBJECT

public:
    ApplicationController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                          NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent);

public Q_SLOTS:
    void onPropertyChanged() override;
};
