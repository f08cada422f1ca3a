/*
 * ViewController holds the interface's view state as properties and drives part of it from three
 * sources: librarian notifications, the start and finish signals of the editor's operations, and
 * drags reported by the drag observer. The two flags for a change in progress go up directly on a
 * will-change notification and come down through a signal the class sends to itself. The patch
 * list is switched off together with the signal flow flag, and a single-shot timer brings it back.
 * ApplicationController publishes fixed texts and numbers once, in its constructor, and reacts to
 * no change.
 */
#include "app/controllers/ViewController.h"

#include "app/controllayer/ClockTimer.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/shell/Editor.h"
#include "app/shell/EditorConversions.h"
#include "app/shell/ExternalDragObserver.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QtDebug>

namespace {

// The format of a preset dragged inside the program.
const char kInternalPresetFormat[] = "ORVEXPRESET";

} // namespace

ViewController::ViewController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                               NormalizationAlgorithmFactory* factory, QUndoStack* undoStack, QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    qDebug() << "[ViewController]: ctor begin";
    m_mainViewIndex = createIntProperty(QStringLiteral("MainViewIndex"), 0, 0, MainViewCount - 1);
    m_navigationViewIndex =
        createIntProperty(QStringLiteral("NavigationViewIndex"), 0, 0, NavigationViewCount - 1);
    // EditorView and UpdaterView have no count entry, so their last enumerator is the upper bound;
    // a view added after it must replace it here. The other two ranges end at the count minus 1.
    m_editorViewIndex = createIntProperty(QStringLiteral("EditorViewIndex"), 0, 0, EditorViewModulators);
    m_updaterViewIndex =
        createIntProperty(QStringLiteral("UpdaterViewIndex"), 0, 0, UpdaterViewUpdateCompleted);
    m_globalEQShowSliders = createTwoStateProperty(QStringLiteral("GlobalEQShowSliders"), true);
    m_loginDialogVisible = createTwoStateProperty(QStringLiteral("LoginDialogVisible"), false);
    m_presetContentIsChanging = createTwoStateProperty(QStringLiteral("PresetContentIsChanging"), false);
    m_signalFlowIsChanging = createTwoStateProperty(QStringLiteral("SignalFlowIsChanging"), false);
    m_enablePatchlist = createTwoStateProperty(QStringLiteral("EnablePatchlist"), true);
    m_activeDragTypes = createStringListProperty(QStringLiteral("ActiveDragTypes"), QStringList());
    // The interface starts disabled, and this class only logs changes of the property; it does not
    // clear it.
    m_disableUI = createTwoStateProperty(QStringLiteral("DisableUI"), true);
    m_disableEditor = createTwoStateProperty(QStringLiteral("DisableEditor"), false);
    m_supportedIRFileTypes = createStringListProperty(QStringLiteral("SupportedIRFileTypes"),
                                                      QStringList{QStringLiteral("*.wav")});
    m_supportedPresetFileTypes = createStringListProperty(QStringLiteral("SupportedPresetFileTypes"),
                                                          QStringList{QStringLiteral("*.vxp")});

    m_dragObserver = new ExternalDragObserver(this);
    m_patchlistTimer = new ClockTimer(this);
    m_patchlistTimer->setSingleShot(true);
    m_patchlistTimer->setInterval(kPatchlistDelayMs);

    // Without an editor the disabled state follows the librarian's task notifications alone.
    if (editor != nullptr) {
        connect(editor, &Editor::iROperationStarted, this, &ViewController::disableEditorView);
        connect(editor, &Editor::presetOperationStarted, this, &ViewController::disableEditorView);
        connect(editor, &Editor::iROperationFinished, this, &ViewController::enableEditorView);
        connect(editor, &Editor::presetOperationFinished, this, &ViewController::enableEditorView);
    }
    connect(m_dragObserver, &ExternalDragObserver::dragAppeared, this,
            &ViewController::onExternalDragAppeared);
    connect(m_dragObserver, &ExternalDragObserver::dragDisappeared, this,
            &ViewController::onExternalDragDisappeared);
    connect(m_patchlistTimer, &ClockTimer::timeout, this, &ViewController::enablePatchlist);
    // Queued, so the reset comes after every receiver has handled the notification.
    connect(this, &ViewController::presetContentDidChange, this, &ViewController::onPresetContentDidChange,
            Qt::QueuedConnection);
    connect(this, &ViewController::signalFlowDidChange, this, &ViewController::onSignalFlowDidChange,
            Qt::QueuedConnection);
    qDebug() << "[ViewController]: ctor end";
}

void ViewController::onPropertyChanged() {
    if (sender() == m_disableUI) {
        qDebug() << "[_pDisableUI]: state == " << m_disableUI->state();
    }
}

void ViewController::onEdLibNotification(QString name, bool, QVariant, QMap<QVariant, QVariant> infoMap) {
    if (name == QLatin1String("EdLib_TaskProgress")) {
        // Status 0 disables the editor area and 2 enables it; other values leave it as it was. A
        // missing status reads as 0 and so disables it.
        const int status = infoMap.value(QStringLiteral("status")).toInt();
        if (status == 0) {
            disableEditorView();
        } else if (status == 2) {
            enableEditorView();
        }
    } else if (name == QLatin1String("EditBuffer_PresetContentsWillChange")) {
        m_presetContentIsChanging->setState(true);
    } else if (name == QLatin1String("EditBuffer_PresetContentsDidChange")) {
        Q_EMIT presetContentDidChange();
    } else if (name == QLatin1String("EditBuffer_OrvexSignalFlowWillChange")) {
        m_signalFlowIsChanging->setState(true);
        m_enablePatchlist->setState(false);
    } else if (name == QLatin1String("EditBuffer_OrvexSignalFlowDidChange")) {
        Q_EMIT signalFlowDidChange();
        // The 2000 ms run from the end of the change, not its start, and another such notification
        // within them starts the count again, so a burst of changes brings the patch list back
        // once.
        m_patchlistTimer->start();
    }
}

void ViewController::onExternalDragAppeared(const QMimeData* mimeData) {
    if (mimeData == nullptr) {
        return;
    }
    // Recorded before the internal format is checked, so the types of a preset dragged inside the
    // program are published too, though such a drag leaves the navigation view as it is.
    m_activeDragTypes->setStringList(mimeData->formats());
    if (mimeData->hasFormat(QLatin1String(kInternalPresetFormat))) {
        return;
    }
    QStringList files;
    for (const QUrl& url : expandFolderUrls(mimeData->urls())) {
        files.append(url.toString());
    }
    // Without files, as when text is dragged, there is nothing to choose a view by and the current
    // one stays.
    if (files.isEmpty()) {
        return;
    }
    // The IR types are tried first, so files that match both lists open the IR manager; files that
    // match neither leave the view alone.
    if (allMatchFileTypes(files, m_supportedIRFileTypes->stringList())) {
        m_navigationViewIndex->setValue(NavigationViewIRManager);
    } else if (allMatchFileTypes(files, m_supportedPresetFileTypes->stringList())) {
        m_navigationViewIndex->setValue(NavigationViewPatchlist);
    }
}

// Only the types are cleared: the navigation view picked when the drag appeared stays.
void ViewController::onExternalDragDisappeared() {
    m_activeDragTypes->setStringList(QStringList());
}

void ViewController::disableEditorView() {
    m_disableEditor->setState(true);
    qDebug() << "[_pDisableEditor]: state == " << m_disableEditor->state();
}

void ViewController::enableEditorView() {
    m_disableEditor->setState(false);
    qDebug() << "[_pDisableEditor]: state == " << m_disableEditor->state();
}

void ViewController::onPresetContentDidChange() {
    m_presetContentIsChanging->setState(false);
}

void ViewController::onSignalFlowDidChange() {
    m_signalFlowIsChanging->setState(false);
}

void ViewController::enablePatchlist() {
    m_enablePatchlist->setState(true);
}

ApplicationController::ApplicationController(const QString& name, ControlLayer* controlLayer, Editor* editor,
                                             NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                             QObject* parent)
    : OrvexController(name, controlLayer, editor, factory, undoStack, parent) {
    createStringProperty(QStringLiteral("Name"), QStringLiteral("Orvex"), true, 32767);
    // Range 0..0 on purpose: the numbers are read only and the constructor keeps them.
    createIntProperty(QStringLiteral("VersionV3"), 2, 0, 0);
    createIntProperty(QStringLiteral("VersionV2"), 0, 0, 0);
    createIntProperty(QStringLiteral("VersionV1"), 1, 0, 0);
    createIntProperty(QStringLiteral("VersionV0"), 0, 0, 0);
    // Written out by itself, not built from the four numbers above, so a new version has to change
    // both.
    createStringProperty(QStringLiteral("VersionString"), QStringLiteral("2.00.1"), true, 32767);
    createStringProperty(QStringLiteral("VendorName"), QStringLiteral("Tarsel"), true, 32767);
    // Has to come before the file is opened, since a path beginning with :/ is found only among
    // registered Qt resources.
    initializeControllerResources();
    QString about;
    QFile file(QStringLiteral(":/data/about.html"));
    // If the file can't be opened, the text stays empty and the property is still created, so its
    // readers find it either way.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        about = QString::fromUtf8(file.readAll());
    }
    createStringProperty(QStringLiteral("AboutHtml"), about, true, 32767);
}

void ApplicationController::onPropertyChanged() {}
