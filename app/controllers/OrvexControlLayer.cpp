/*
 * Builds the whole set of top-level controllers inside the constructor, one at a time. Each goes
 * through setUp, which registers it with the layer, connects it to the editor's library
 * notifications and then initialises it. createController covers those that share one argument
 * list; the two that also take the control definitions are built by hand. Editor errors and file
 * requests are connected last, when both receivers are set up.
 */
#include "app/controllers/OrvexControlLayer.h"

#include "app/controllers/CommandCenterController.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DeviceController.h"
#include "app/controllers/GlobalEQControlller.h"
#include "app/controllers/IRController.h"
#include "app/controllers/LibraryController.h"
#include "app/controllers/ModelDefinitionsController.h"
#include "app/controllers/PreferencesController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/StatusController.h"
#include "app/controllers/ViewController.h"
#include "app/shell/Editor.h"
#include "app/shell/FileOpenRequestWatcher.h"

#include <QUndoStack>

OrvexControlLayer::OrvexControlLayer(NormalizationAlgorithmFactory* factory, Editor* editor,
                                     FileOpenRequestWatcher* watcher, QObject* parent)
    : ControlLayer(factory, parent), m_editor(editor), m_controlDefinitions(new ControlDefinitions(this)) {
    m_applicationController = createController<ApplicationController>(QStringLiteral("Application"));
    m_preferencesController = createController<PreferencesController>(QStringLiteral("Preferences"));
    m_statusController = createController<StatusController>(QStringLiteral("Status"));
    m_viewController = createController<ViewController>(QStringLiteral("View"));
    m_libraryController = createController<LibraryController>(QStringLiteral("Library"));
    m_globalEQController = createController<GlobalEQControlller>(QStringLiteral("GlobalEQ"));
    m_irController = createController<IRController>(QStringLiteral("IR"));
    m_modelDefinitionsController =
        createController<ModelDefinitionsController>(QStringLiteral("ModelDefinitions"));
    // Built before the separate setUp call, so this controller is already in its field, and its
    // accessor returns it, while initialize() runs.
    m_signalFlowController = new SignalFlowController(QStringLiteral("SignalFlow"), m_controlDefinitions,
                                                      this, m_editor, factory, undoStack(), this);
    setUp(m_signalFlowController);
    m_commandCenterController = new CommandCenterController(
        QStringLiteral("CommandCenter"), m_controlDefinitions, this, m_editor, factory, undoStack(), this);
    setUp(m_commandCenterController);
    m_deviceController = createController<DeviceController>(QStringLiteral("Device"));
    // Drops any undo steps recorded during set-up, so undo history starts from the finished state.
    if (undoStack() != nullptr) {
        undoStack()->clear();
    }
    // Connected only now, so an error emitted while the controllers initialise does not reach
    // onError this way.
    if (m_editor != nullptr) {
        connect(m_editor, &Editor::error, m_statusController, &StatusController::onError);
    }
    if (watcher != nullptr) {
        connect(watcher, &FileOpenRequestWatcher::openFileRequest, m_libraryController,
                &LibraryController::handleOpenFileRequest);
    }
}

// setUp runs before the return, so the caller's field is still null during the controller's own
// initialize().
template <typename Controller> Controller* OrvexControlLayer::createController(const QString& name) {
    auto* controller = new Controller(name, this, m_editor, factory(), undoStack(), this);
    setUp(controller);
    return controller;
}

// The connection precedes initialize() so that a notification raised by it is not missed. Without
// an editor the controller is still registered and initialised, but gets no library notifications.
void OrvexControlLayer::setUp(OrvexController* controller) {
    addController(controller);
    if (m_editor != nullptr) {
        connect(m_editor, &Editor::edLibNotification, controller, &OrvexController::onEdLibNotification);
    }
    controller->initialize();
}
