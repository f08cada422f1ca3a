/*
 * Starts a local web service with two accounts for each test and lets the test drive the control
 * layer through property paths, much as the user interface does. SetUp writes the service's
 * address to the settings once the port is known. A test then calls makeLayer, which must come
 * before flag, text, signIn and settled because these read through m_layer. Results arrive through
 * the event loop, so tests wait on properties and on the service's request log.
 */
#pragma once
// The updater's property tree against the local web service: a machine root of its own whose
// certificate store holds the test CA, the user's settings in a folder of the test's own (the
// service's address in "WebService/Host"), passwords in the process's memory store.

#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "platform/credentials/KxCredentialStore.h"
#include "sim/webservice/SimWebService.h"
#include "testsupport/KxTestFolder.h"
#include "updater/app/AccountController.h"
#include "updater/app/UpdateUtilityControlLayer.h"
#include "updater/app/tests/UpdaterQtTest.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class UpdaterLayerFixture : public ::testing::Test {
protected:
    static constexpr const char* kApiKey = "7e2fefcb6edd85bec08fe96e1b8826e0";

    void SetUp() override {
        std::filesystem::create_directories(m_root.host("certs"));
        std::filesystem::copy_file(std::string(KX_TEST_PKI) + "/ca.pem", m_root.host("certs/ca.pem"));
        setenv("KX_MACHINE_ROOT", m_root.host().c_str(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_root.host("config")));
        m_service.setApiKey(kApiKey);
        m_service.addAccount("anna", "s3cret pass");
        m_service.addAccount("bert", "other pass");
        std::string error;
        // Port 0 lets the system pick a free port, and port() gives the chosen one for the address
        // written to the settings below.
        ASSERT_TRUE(m_service.start(std::string(KX_TEST_PKI) + "/server.pem",
                                    std::string(KX_TEST_PKI) + "/server.key", 0, &error))
            << error;
        setHost("127.0.0.1:" + std::to_string(m_service.port()));
        forgetPasswords();
    }
    void TearDown() override {
        // The layer is destroyed before the service it talks to stops, and the protocol errors are
        // read last, when no further request can add to them.
        m_layer.reset();
        m_service.stop();
        EXPECT_EQ(m_service.protocolErrors(), 0);
        forgetPasswords();
        unsetenv("KX_MACHINE_ROOT");
    }

    static void forgetPasswords() {
        // The credential store is one object for the whole process, so a password remembered by
        // one test would still be there for the next.
        for (const char* user : {"", "anna", "bert"}) {
            KxCredentialStore::instance().remove(AccountController::kCredentialEntry, user);
        }
    }
    static void setHost(const std::string& host) {
        QSettings().setValue("WebService/Host", QString::fromStdString(host));
    }

    UpdateUtilityControlLayer* makeLayer() {
        // Without this reset the new layer would be built while the old one still lives, because
        // the assignment below releases the old one only afterwards. Pointers taken from an
        // earlier layer are invalid from here on.
        m_layer.reset();
        m_layer = std::make_unique<UpdateUtilityControlLayer>(&m_factory);
        return m_layer.get();
    }
    TwoStateProperty* flag(const char* path) const {
        auto* property = qobject_cast<TwoStateProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    QStringProperty* text(const char* path) const {
        auto* property = qobject_cast<QStringProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    // QML's way: the form's fields, then "Login" true and back to false.
    void signIn(const QString& user, const QString& password, bool rememberMe = true) {
        text("/Account/Username")->setString(user);
        text("/Account/Password")->setString(password);
        flag("/Account/RememberMe")->setState(rememberMe);
        flag("/Account/Login")->setState(true);
        flag("/Account/Login")->setState(false);
    }
    // Until the sign-in and the check it asks for have both ended.
    bool settled(std::size_t requestsBefore, bool expectCheck) {
        // Both flags can be false before anything has started, so the request log must also have
        // grown: with requestsBefore at 2, at least 3 requests are needed. With expectCheck the
        // newest of them must be the release listing.
        return runEventsUntil([&] {
            if (flag("/Account/IsLoggingIn")->state() || flag("/Application/IsFetching")->state()) {
                return false;
            }
            const auto requests = m_service.requests();
            if (requests.size() <= requestsBefore) {
                return false;
            }
            return !expectCheck || requests.back().path == "/api/rest/v1/release/list";
        });
    }
    std::vector<SimWebServiceRequest> requestsTo(const std::string& path) const {
        std::vector<SimWebServiceRequest> found;
        for (const SimWebServiceRequest& request : m_service.requests()) {
            if (request.path == path) {
                found.push_back(request);
            }
        }
        return found;
    }

    KxTestFolder m_root;
    SimWebService m_service;
    NormalizationAlgorithmFactory m_factory;
    std::unique_ptr<UpdateUtilityControlLayer> m_layer;
};
