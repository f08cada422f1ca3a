#include "updater/app/UpdateUtilityControlLayer.h"

#include "updater/app/AccountController.h"
#include "updater/app/ApplicationController.h"
#include "updater/app/StatusController.h"
#include "updater/app/UpdatesController.h"

UpdateUtilityControlLayer::UpdateUtilityControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent)
    : ControlLayer(factory, parent) {
    m_account = new AccountController("Account", this, factory, undoStack(), this);
    addController(m_account);
    m_updates = new UpdatesController("Updates", this, factory, undoStack(), this);
    addController(m_updates);
    m_application = new ApplicationController("Application", this, factory, undoStack(), this);
    addController(m_application);
    m_status = new StatusController("Status", this, factory, undoStack(), this);
    addController(m_status);
    connect(m_updates, &UpdatesController::statusText, m_status, &StatusController::setStatusText);
}

UpdateUtilityControlLayer::~UpdateUtilityControlLayer() {
    // The checks, listings and downloads may still use the web-service client, whose last
    // reference the account controller gives back: they end first.
    delete m_status;
    delete m_application;
    delete m_updates;
    delete m_account;
}
