#pragma once
// The updater's property tree: the "Account", "Updates", "Application" and "Status" controllers,
// in the order they are made.

#include "app/controllayer/ControlLayer.h"

class AccountController;
class ApplicationController;
class StatusController;
class UpdatesController;

class UpdateUtilityControlLayer : public ControlLayer {
    Q_OBJECT

public:
    UpdateUtilityControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent = nullptr);
    // The controllers go in the reverse order of their making.
    ~UpdateUtilityControlLayer() override;

    AccountController* account() const { return m_account; }
    UpdatesController* updates() const { return m_updates; }
    ApplicationController* application() const { return m_application; }
    StatusController* status() const { return m_status; }

private:
    AccountController* m_account;
    UpdatesController* m_updates;
    ApplicationController* m_application;
    StatusController* m_status;
};
