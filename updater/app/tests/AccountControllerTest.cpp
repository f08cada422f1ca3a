// Sign-in, remembered credentials and sign-out against the local web service.

#include "updater/app/ZtWeb.h"
#include "updater/app/tests/UpdaterLayerFixture.h"

#include <QFile>

#include <cstdlib>

#include <thread>
#include <vector>

namespace {

using AccountController_ = UpdaterLayerFixture;

// The layer owns one reference to the web client: making it takes the count from 0 to 1 and
// resetting it brings the count back to 0. The first check also catches a reference left over by
// an earlier test.
TEST_F(AccountController_, DefaultsAndTheClientReference) {
    EXPECT_EQ(ZtWeb::referenceCount(), 0);
    makeLayer();
    EXPECT_EQ(ZtWeb::referenceCount(), 1);
    EXPECT_STREQ(ZtWeb::instance()->appName().c_str(), "Tarsel Updater");
    EXPECT_STREQ(ZtWeb::instance()->appVersion().c_str(), "1.09");
    EXPECT_STREQ(ZtWeb::instance()->apiKey().c_str(), kApiKey);
    EXPECT_STREQ(ZtWeb::instance()->caFile().c_str(), "kxcomcacert.pem");
    for (const char* path : {"/Account/IsLoggedIn", "/Account/IsLoggingIn", "/Account/IsOfflineMode",
                             "/Account/Login", "/Account/SignOut"}) {
        EXPECT_FALSE(flag(path)->state()) << path;
    }
    EXPECT_TRUE(flag("/Account/RememberMe")->state());
    for (const char* path : {"/Account/ErrorString", "/Account/Username", "/Account/Password"}) {
        EXPECT_EQ(text(path)->string(), "") << path;
        EXPECT_TRUE(text(path)->editable()) << path;
        EXPECT_EQ(text(path)->maximumLength(), 32767) << path;
    }
    m_layer.reset();
    EXPECT_EQ(ZtWeb::referenceCount(), 0);
}

// The test never sets Fetch itself, so the release list request seen at the end must come from the
// successful sign-in.
TEST_F(AccountController_, AGoodSignInAsksForTheSelfUpdateCheck) {
    makeLayer();
    // Connected before the sign-in so that both edges are recorded. Looking at the flag afterwards
    // could not tell a finished sign-in from one that never began.
    std::vector<bool> loggingIn;
    QObject::connect(flag("/Account/IsLoggingIn"), &TwoStateProperty::stateChanged,
                     [&] { loggingIn.push_back(flag("/Account/IsLoggingIn")->state()); });
    flag("/Account/Login")->setState(true);
    EXPECT_TRUE(m_service.requests().empty()) << "Login set true does nothing";
    signIn("anna", "s3cret pass");
    ASSERT_TRUE(settled(0, true));
    EXPECT_EQ(loggingIn, (std::vector<bool>{true, false}));
    EXPECT_TRUE(flag("/Account/IsLoggedIn")->state());
    EXPECT_FALSE(flag("/Account/IsOfflineMode")->state());
    EXPECT_EQ(text("/Account/ErrorString")->string(), "");
    const auto logins = requestsTo("/api/rest/v1/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].param("user"), "anna");
    EXPECT_EQ(logins[0].param("apikey"), kApiKey);
    const auto checks = requestsTo("/api/rest/v1/release/list");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].param("products_id"), "48");
    // The id travels in decimal: 0x00190100 is 25 * 65536 + 256 = 1638656.
    EXPECT_EQ(checks[0].param("midi_id"), "1638656");
    EXPECT_EQ(checks[0].param("lang"), "en");
}

// The three rows fail at different levels: the service refuses with its own text, the service says
// OK but gives no token, and no connection is made at all. Each must leave its own text in
// ErrorString.
TEST_F(AccountController_, AFailedSignInShowsTheCallsOwnTextAndGoesOffline) {
    const struct {
        const char* name;
        SimWebFaultSwitch fault;
        bool refused;
        const char* text;
    } rows[] = {
        {"server code 12",
         {SimWebFault::Envelope, false, "12", "Unknown user or password", 0},
         false,
         "Unknown user or password"},
        {"OK without token", {SimWebFault::OkNoToken, false, "", "", 0}, false, "Operation failed"},
        {"refused connection", {}, true, "HTTP Request error."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The service outlives the rows, so the fault of the previous row has to be taken away
        // first.
        m_service.clearFaults();
        if (row.refused) {
            // Nothing listens on port 1 of the loopback.
            setHost("127.0.0.1:1");
        } else {
            m_service.setFault("login", row.fault);
        }
        makeLayer();
        // The request log grows across rows, so each row compares with its own starting count: 0,
        // then 1, then 2.
        const std::size_t before = m_service.requests().size();
        signIn("anna", "s3cret pass");
        // IsLoggingIn is also false before a sign-in starts, so it cannot end the wait alone.
        // IsOfflineMode is false in a new layer and turns true only with the failure.
        ASSERT_TRUE(runEventsUntil([&] {
            return !flag("/Account/IsLoggingIn")->state() && flag("/Account/IsOfflineMode")->state();
        }));
        EXPECT_FALSE(flag("/Account/IsLoggedIn")->state());
        EXPECT_EQ(text("/Account/ErrorString")->string(), row.text);
        // No self-update check after a failure.
        QCoreApplication::processEvents();
        EXPECT_FALSE(flag("/Application/IsFetching")->state());
        // The refused row talks to another port, so the local service's count must not move; the
        // other rows add exactly their login.
        EXPECT_EQ(m_service.requests().size(), before + (row.refused ? 0 : 1));
        // Drops the client's reference. Only a first acquire configures the client, so a changed
        // host needs a newly made one.
        m_layer.reset();
    }
}

// Three sign-ins in a row show what is kept: anna remembered, then bert remembered, then bert not
// remembered. A new layer after the first and the last shows what the form starts with.
TEST_F(AccountController_, RememberMeKeepsTheNameInSettingsAndThePasswordInTheStore) {
    // The keyring when the test runs under the keyring wrapper, memory otherwise.
    EXPECT_EQ(KxCredentialStore::instance().persistent(), std::getenv("KX_TEST_KEYRING_HOME") != nullptr);
    makeLayer();
    signIn("anna", "s3cret pass", true);
    ASSERT_TRUE(settled(0, true));
    // Stands for a restart: nothing is typed into this layer, so the fields can only be filled
    // from what was stored.
    makeLayer();
    EXPECT_EQ(text("/Account/Username")->string(), "anna");
    EXPECT_EQ(text("/Account/Password")->string(), "s3cret pass");
    // Reads the settings file itself, so the checks cover what reached the disk and not just what
    // QSettings would answer.
    QFile ini(QSettings().fileName());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly)) << QSettings().fileName().toStdString();
    const QByteArray content = ini.readAll();
    EXPECT_TRUE(content.contains("Username=anna")) << content.toStdString();
    // Searches for the part before the space, so an escaped space in the file could not hide the
    // password.
    EXPECT_FALSE(content.contains("s3cret")) << content.toStdString();

    // Another user remembered: the first one's password goes.
    const std::size_t before = m_service.requests().size();
    signIn("bert", "other pass", true);
    ASSERT_TRUE(settled(before, true));
    std::string password;
    // Passwords are stored by user name, so signing in as bert does not simply overwrite anna's
    // entry; it has to be removed.
    EXPECT_FALSE(KxCredentialStore::instance().load(AccountController::kCredentialEntry, "anna", password));

    // Not remembered: both fields start empty and the stored password is gone.
    const std::size_t again = m_service.requests().size();
    signIn("bert", "other pass", false);
    ASSERT_TRUE(settled(again, true));
    makeLayer();
    EXPECT_EQ(text("/Account/Username")->string(), "");
    EXPECT_EQ(text("/Account/Password")->string(), "");
    EXPECT_FALSE(KxCredentialStore::instance().load(AccountController::kCredentialEntry, "bert", password));
}

TEST_F(AccountController_, SignOutReloadsTheFormKeepsOfflineAndForgetsTheToken) {
    makeLayer();
    signIn("anna", "s3cret pass", true);
    ASSERT_TRUE(settled(0, true));
    // Without a token at this point, the empty token after sign-out would prove nothing.
    ASSERT_FALSE(ZtWeb::instance()->token().isEmpty());
    // What QML does for offline mode, then edits that are not signed in with.
    flag("/Account/IsOfflineMode")->setState(true);
    text("/Account/Username")->setString("someone");
    text("/Account/Password")->setString("typed");

    // No events run between this call and the checks, so the whole sign-out has to happen inside
    // setState. SignOut works as a trigger and reads false again at once.
    flag("/Account/SignOut")->setState(true);
    EXPECT_FALSE(flag("/Account/SignOut")->state());
    EXPECT_FALSE(flag("/Account/IsLoggedIn")->state());
    EXPECT_TRUE(flag("/Account/IsOfflineMode")->state());
    // The typed "someone" gives way to the remembered "anna", since only a sign-in stores the
    // fields.
    EXPECT_EQ(text("/Account/Username")->string(), "anna");
    EXPECT_EQ(text("/Account/Password")->string(), "s3cret pass");
    EXPECT_TRUE(ZtWeb::instance()->token().isEmpty());

    // The next user's sign-in goes with the API key, not the first user's token.
    const std::size_t before = m_service.requests().size();
    signIn("bert", "other pass", true);
    ASSERT_TRUE(settled(before, true));
    const auto logins = requestsTo("/api/rest/v1/login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].param("user"), "bert");
    EXPECT_EQ(logins[1].param("apikey"), kApiKey);
    // The API key being present is not enough: the signed-out user's token must not travel beside
    // it.
    EXPECT_FALSE(logins[1].hasParam("token"));
    EXPECT_TRUE(flag("/Account/IsLoggedIn")->state());
}

// Both logins are held at the service, so the two sign-ins certainly overlap before either gets
// its reply.
TEST_F(AccountController_, ASecondSignInWhileOneRunsReachesOnlyItsOwnWorker) {
    // No fault kind, just the hold: login replies wait in the service until releaseHeld.
    m_service.setFault("login", {SimWebFault::None, true, "", "", 0});
    makeLayer();
    signIn("anna", "s3cret pass");
    ASSERT_TRUE(m_service.waitForHeld(1));
    signIn("anna", "s3cret pass");
    ASSERT_TRUE(m_service.waitForHeld(2));
    // Cleared before the release so that a surplus login would be answered at once and appear in
    // the count below.
    m_service.clearFaults();
    m_service.releaseHeld();
    // Each of the two sign-ins brings its own release check, so the wait ends only when two of
    // them have been requested and both flags are down.
    ASSERT_TRUE(runEventsUntil([&] {
        return !flag("/Account/IsLoggingIn")->state() && !flag("/Application/IsFetching")->state() &&
               requestsTo("/api/rest/v1/release/list").size() == 2;
    }));
    // The first worker, still busy when the second sign-in began, does not sign in again.
    EXPECT_EQ(requestsTo("/api/rest/v1/login").size(), 2u);
    EXPECT_TRUE(flag("/Account/IsLoggedIn")->state());
}

TEST_F(AccountController_, DestructionWaitsForASignInStillRunning) {
    m_service.setFault("login", {SimWebFault::None, true, "", "", 0});
    makeLayer();
    signIn("anna", "s3cret pass");
    ASSERT_TRUE(m_service.waitForHeld(1));
    // The release needs a thread of its own, because the reset below blocks this one until the
    // sign-in has ended. Released from here after the reset, the reply would never come.
    std::thread release([&] {
        // Let the reply go once the layer is being torn down.
        QThread::msleep(50);
        m_service.releaseHeld();
    });
    m_layer.reset();
    // Joined before the captured fixture goes away; a std::thread destroyed while still joinable
    // ends the process.
    release.join();
    EXPECT_EQ(ZtWeb::referenceCount(), 0);
}

} // namespace
