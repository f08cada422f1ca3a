/*
 * Turns changes of the form's properties into sign-in and sign-out. A sign-in saves or forgets the
 * credentials, then runs a LoginWorker on a thread of its own, whose signals come back to the
 * slots here and set the state properties. A successful one raises /Application/Fetch, which
 * starts the updater's check for itself. Sign-out drops the token and puts the /Updates properties
 * back to their starting state. The web client is acquired before anything else and released only
 * after the sign-in threads have ended.
 */
#include "updater/app/AccountController.h"

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "platform/credentials/KxCredentialStore.h"
#include "updater/app/LoginWorker.h"
#include "updater/app/UpdaterSettings.h"
#include "updater/app/ZtWeb.h"

#include <QSettings>
#include <QThread>

#include <string>

const char* const AccountController::kCredentialEntry = "Tarsel Updater";

namespace {
constexpr int kMaximumLength = QStringProperty::DefaultMaximumLength;
}

AccountController::AccountController(const QString& name, ControlLayer* controlLayer,
                                     NormalizationAlgorithmFactory* factory, QUndoStack* undoStack,
                                     QObject* parent)
    : Controller(name, controlLayer, factory, undoStack, parent) {
    const UpdaterSettings settings;
    ZtWeb::acquire("Tarsel Updater", "1.09", settings.apiKey().toUtf8().constData(),
                   settings.host().toUtf8().constData(), "kxcomcacert.pem");
    // The user name has to be read first, because the password is stored under it. Both become the
    // form's starting values.
    const QString username = rememberedUsername();
    const QString password = rememberedPassword(username);
    m_isLoggedIn = createTwoStateProperty("IsLoggedIn", false);
    m_isLoggingIn = createTwoStateProperty("IsLoggingIn", false);
    m_isOfflineMode = createTwoStateProperty("IsOfflineMode", false);
    m_errorString = createStringProperty("ErrorString", QString(), true, kMaximumLength);
    m_username = createStringProperty("Username", username, true, kMaximumLength);
    m_password = createStringProperty("Password", password, true, kMaximumLength);
    m_rememberMe = createTwoStateProperty("RememberMe", true);
    m_login = createTwoStateProperty("Login", false);
    m_signOut = createTwoStateProperty("SignOut", false);
}

AccountController::~AccountController() {
    // A sign-in still running uses the client: it ends before the reference is given back.
    for (const QPointer<QThread>& thread : m_threads) {
        // The pointer is null once a finished thread has deleted itself. quit() takes effect only
        // after the sign-in in progress returns, so wait() can block for as long as that request
        // takes.
        if (thread) {
            thread->quit();
            thread->wait();
        }
    }
    ZtWeb::release();
}

// The key starts with this controller's object name, and remember() must build it the same way. On
// a first run there is no value and the result is empty.
QString AccountController::rememberedUsername() const {
    return QSettings().value(objectName() + "/Username").toString();
}

QString AccountController::rememberedPassword(const QString& username) const {
    std::string password;
    KxCredentialStore::instance().load(kCredentialEntry, username.toStdString(), password);
    return QString::fromStdString(password);
}

// Runs before the sign-in, so the choice is kept whether or not the sign-in succeeds. The previous
// name is read before it is overwritten, because its password has to be removed under that name:
// after "ann", a sign-in as "bob" removes ann's entry and stores bob's. Without "remember me" the
// saved name is emptied and both entries go.
void AccountController::remember() {
    QSettings settings;
    const QString key = objectName() + "/Username";
    const QString previous = settings.value(key).toString();
    KxCredentialStore& store = KxCredentialStore::instance();
    const QString username = m_username->string();
    if (m_rememberMe->state()) {
        settings.setValue(key, username);
        if (previous != username) {
            store.remove(kCredentialEntry, previous.toStdString());
        }
        store.store(kCredentialEntry, username.toStdString(), m_password->string().toStdString());
    } else {
        settings.setValue(key, QString());
        store.remove(kCredentialEntry, previous.toStdString());
        store.remove(kCredentialEntry, username.toStdString());
    }
}

// The worker's finished signal ends the thread's event loop, and the end of the thread then
// deletes both worker and thread, so nothing here deletes them. Worker signals reach this object's
// slots queued on its own thread, where the properties can be set.
void AccountController::startLogin() {
    remember();
    auto* thread = new QThread();
    auto* worker = new LoginWorker();
    worker->moveToThread(thread);
    connect(worker, &LoginWorker::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(worker, &LoginWorker::started, this, &AccountController::onLoginStarted);
    connect(worker, &LoginWorker::error, this, &AccountController::onLoginError);
    connect(worker, &LoginWorker::finished, this, &AccountController::onLoginFinished);
    connect(this, &AccountController::login, worker, &LoginWorker::login);
    // Drops the entries of threads that have already deleted themselves, so the list does not grow
    // with each sign-in.
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
    thread->start(QThread::InheritPriority);
    // The call is queued to the worker's thread with copies of both strings. It waits there until
    // the event loop runs, and the disconnect below does not take it back.
    emit login(m_username->string(), m_password->string());
    // Each sign-in has its own worker: the next one must not reach this one.
    disconnect(this, &AccountController::login, worker, &LoginWorker::login);
}

// A path that is missing, or that names a property of another type, is ignored.
void AccountController::setBool(const char* path, bool state) {
    if (auto* property = qobject_cast<TwoStateProperty*>(controlLayer()->getProperty(path))) {
        property->setState(state);
    }
}

void AccountController::signOut() {
    // Setting the request back to false does not start a second sign-out, as onPropertyChanged
    // acts on SignOut only when it is true.
    m_signOut->setState(false);
    m_isLoggedIn->setState(false);
    // The next sign-in or listing goes with the API key, never with this user's token.
    ZtWeb::instance()->forgetToken();
    for (const char* path :
         {"/Updates/Fetch", "/Updates/ShowPreUpdateInstruction", "/Updates/ShowUpdateIsDonePage",
          "/Updates/IsDeviceSelected", "/Updates/ConfirmUpdate", "/Updates/ShowEULA"}) {
        setBool(path, false);
    }
    if (QObjProperty* selected = controlLayer()->getProperty("/Updates/SelectedDevice")) {
        selected->setProperty("value", -1);
    }
    if (auto* fetchError =
            qobject_cast<QStringProperty*>(controlLayer()->getProperty("/Updates/FetchError"))) {
        fetchError->setString(QString());
    }
    // Refills the form with what was saved at the last sign-in. If that was done without "remember
    // me", the saved name is empty and the field is cleared.
    const QString username = rememberedUsername();
    m_username->setString(username);
    m_password->setString(rememberedPassword(username));
}

// The two requests work in opposite directions: a sign-in starts when Login changes to false, a
// sign-out when SignOut changes to true.
void AccountController::onPropertyChanged() {
    QObject* property = sender();
    if (property == m_login) {
        if (!m_login->state()) {
            startLogin();
        }
    } else if (property == m_signOut) {
        if (m_signOut->state()) {
            signOut();
        }
    }
}

void AccountController::onLoginStarted() {
    m_errorString->setString(QString());
    m_isLoggedIn->setState(false);
    m_isLoggingIn->setState(true);
}

// Sets only the text; the signing-in and signed-in states change in onLoginFinished.
void AccountController::onLoginError(QString errorString) {
    m_errorString->setString(errorString);
}

// A failed sign-in puts the program in offline mode, and a later success takes it out again.
void AccountController::onLoginFinished(bool success) {
    m_isLoggingIn->setState(false);
    m_isLoggedIn->setState(success);
    m_isOfflineMode->setState(!success);
    if (success) {
        setBool("/Application/Fetch", true);
    }
}
