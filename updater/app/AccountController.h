#pragma once
// The "Account" controller: the sign-in form, the sign-in itself on a worker thread, the
// remembered user name (settings) and password (the credential store), and sign-out. It holds
// the process's reference on the web-service client.

#include "app/controllayer/Controller.h"

#include <QList>
#include <QPointer>
#include <QString>

class QStringProperty;
class QThread;
class TwoStateProperty;

class AccountController : public Controller {
    Q_OBJECT

public:
    // The credential store's entry for the remembered password.
    static const char* const kCredentialEntry;

    AccountController(const QString& name, ControlLayer* controlLayer, NormalizationAlgorithmFactory* factory,
                      QUndoStack* undoStack, QObject* parent);
    ~AccountController() override;

signals:
    void login(QString username, QString password);

public slots:
    void onLoginStarted();
    void onLoginError(QString errorString);
    void onLoginFinished(bool success);
    void onPropertyChanged() override;

private:
    QString rememberedUsername() const;
    QString rememberedPassword(const QString& username) const;
    void remember();
    void startLogin();
    void signOut();
    void setBool(const char* path, bool state);

    TwoStateProperty* m_isLoggedIn;
    TwoStateProperty* m_isLoggingIn;
    TwoStateProperty* m_isOfflineMode;
    QStringProperty* m_errorString;
    QStringProperty* m_username;
    QStringProperty* m_password;
    TwoStateProperty* m_rememberMe;
    TwoStateProperty* m_login;
    TwoStateProperty* m_signOut;
    QList<QPointer<QThread>> m_threads;
};
