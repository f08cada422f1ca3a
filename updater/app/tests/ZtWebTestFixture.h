/*
 * Gives each test a fresh machine root, a running service with one account, and an acquired
 * client. The order in SetUp matters: the certificate and the environment variable are in place
 * before the client is acquired, and the service starts first because its port is part of the
 * client's host. TearDown works backwards, giving up the client before the service stops.
 */
#pragma once
// The web-service client against the local web service over loopback TLS, on a machine root of
// its own whose certificate store holds the test CA.

#include "sim/webservice/SimWebService.h"
#include "testsupport/KxTestFolder.h"
#include "updater/app/ZtWeb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

constexpr const char* kApiKey = "7e2fefcb6edd85bec08fe96e1b8826e0";

inline std::string testPki(const char* name) {
    return std::string(KX_TEST_PKI) + "/" + name;
}

class ZtWebService : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_root.host("certs"));
        std::filesystem::copy_file(testPki("ca.pem"), m_root.host("certs/ca.pem"));
        setenv("KX_MACHINE_ROOT", m_root.host().c_str(), 1);
        m_service.setApiKey(kApiKey);
        m_service.addAccount("anna", "s3cret pass");
        std::string error;
        // Port 0 lets the system pick a free one, so host() is of use only after this call.
        ASSERT_TRUE(m_service.start(testPki("server.pem"), testPki("server.key"), 0, &error)) << error;
        m_web = ZtWeb::acquire("Tarsel Updater", "1.09", kApiKey, host().c_str(), "kxcomcacert.pem");
    }
    void TearDown() override {
        ZtWeb::release();
        m_service.stop();
        // A test that provokes protocol errors on purpose can clear this flag to skip the check.
        if (m_expectCleanPeer) {
            EXPECT_EQ(m_service.protocolErrors(), 0) << joined(m_service.protocolErrorTexts());
        }
        unsetenv("KX_MACHINE_ROOT");
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(m_service.port()); }

    static std::string joined(const std::vector<std::string>& texts) {
        std::string all;
        for (const std::string& text : texts) {
            all += text + "\n";
        }
        return all;
    }

    KxTestFolder m_root;
    SimWebService m_service;
    ZtWeb* m_web = nullptr;
    bool m_expectCleanPeer = true;
};
