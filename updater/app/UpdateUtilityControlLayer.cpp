#include "updater/app/UpdateUtilityControlLayer.h"

#include "updater/app/AccountController.h"
#include "updater/app/ApplicationController.h"
#include "updater/app/StatusController.h"

UpdateUtilityControlLayer::UpdateUtilityControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent)
    : ControlLayer(factory, parent) {
    m_account = new AccountController("Account", this, factory, undoStack(), this);
    addController(m_account);
    m_application = new ApplicationController("Application", this, factory, undoStack(), this);
    addController(m_application);
    m_status = new StatusController("Status", this, factory, undoStack(), this);
    addController(m_status);
}

UpdateUtilityControlLayer::~UpdateUtilityControlLayer() {
    // A check of the application controller may still use the web-service client, whose last
    // reference the account controller gives back: the checks end first.
    delete m_status;
    delete m_application;
    delete m_account;
}
