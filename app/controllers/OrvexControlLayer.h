/*
 * Gives the rest of the editor one object from which each top-level controller can be fetched by
 * type. The constructor fills all the fields, and the accessors only hand them out. Since the
 * controllers come up one after another, code that runs during construction can meet null from the
 * accessor of a controller not yet assigned.
 */
#pragma once
// The editor's control layer: the control definitions and the top-level controllers, made in a
// fixed order under fixed names, each wired to the library notifications and initialised before
// the next exists. The device controller comes last, so discovery starts with everything else in
// place.

#include "app/controllayer/ControlLayer.h"

class ApplicationController;
class CommandCenterController;
class ControlDefinitions;
class DeviceController;
class Editor;
class FileOpenRequestWatcher;
class GlobalEQControlller;
class IRController;
class LibraryController;
class ModelDefinitionsController;
class OrvexController;
class PreferencesController;
class SignalFlowController;
class StatusController;
class ViewController;

class OrvexControlLayer : public ControlLayer {
    Q_OBJECT

public:
    // The editor and the watcher may both be null: the connections that need them are then left
    // out and the controllers are made all the same.
    OrvexControlLayer(NormalizationAlgorithmFactory* factory, Editor* editor, FileOpenRequestWatcher* watcher,
                      QObject* parent = nullptr);

    // Can be null, as it returns the constructor's argument unchanged.
    Editor* editor() const { return m_editor; }
    ControlDefinitions* controlDefinitions() const { return m_controlDefinitions; }
    // The controllers are made with this layer as parent, so callers borrow these pointers and
    // must not delete them.
    ApplicationController* applicationController() const { return m_applicationController; }
    PreferencesController* preferencesController() const { return m_preferencesController; }
    StatusController* statusController() const { return m_statusController; }
    ViewController* viewController() const { return m_viewController; }
    LibraryController* libraryController() const { return m_libraryController; }
    GlobalEQControlller* globalEQController() const { return m_globalEQController; }
    IRController* irController() const { return m_irController; }
    ModelDefinitionsController* modelDefinitionsController() const { return m_modelDefinitionsController; }
    DeviceController* deviceController() const { return m_deviceController; }
    SignalFlowController* signalFlowController() const { return m_signalFlowController; }
    CommandCenterController* commandCenterController() const { return m_commandCenterController; }

private:
    // Defined in the .cpp file, which is enough because only the constructor there uses it.
    template <typename Controller> Controller* createController(const QString& name);
    void setUp(OrvexController* controller);

    Editor* m_editor;
    // Made in the initialiser list, so it exists before the first controller does.
    ControlDefinitions* m_controlDefinitions;
    // The null defaults matter while the constructor runs: they make an early accessor call return
    // null rather than an indeterminate pointer.
    ApplicationController* m_applicationController = nullptr;
    PreferencesController* m_preferencesController = nullptr;
    StatusController* m_statusController = nullptr;
    ViewController* m_viewController = nullptr;
    LibraryController* m_libraryController = nullptr;
    GlobalEQControlller* m_globalEQController = nullptr;
    IRController* m_irController = nullptr;
    ModelDefinitionsController* m_modelDefinitionsController = nullptr;
    SignalFlowController* m_signalFlowController = nullptr;
    CommandCenterController* m_commandCenterController = nullptr;
    DeviceController* m_deviceController = nullptr;
};
