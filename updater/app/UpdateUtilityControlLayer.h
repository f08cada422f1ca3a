#pragma once
// The updater's property tree: the "Account", "Application" and "Status" controllers, in the
// order they are made ("Updates" joins between the first two with the update pages).

#include "app/controllayer/ControlLayer.h"

class AccountController;
class ApplicationController;
class StatusController;

class UpdateUtilityControlLayer : public ControlLayer {
    Q_OBJECT

public:
    UpdateUtilityControlLayer(NormalizationAlgorithmFactory* factory, QObject* parent = nullptr);
    // The controllers go in the reverse order of their making.
    ~UpdateUtilityControlLayer() override;

    AccountController* account() const { return m_account; }
    ApplicationController* application() const { return m_application; }
    StatusController* status() const { return m_status; }

private:
    AccountController* m_account;
    ApplicationController* m_application;
    StatusController* m_status;
};
