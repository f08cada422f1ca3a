// The Qt application the updater's tests run in, made before the first test: offscreen, with no
// Secret Service (passwords stay in memory) unless run under the keyring wrapper, and the user's
// settings in INI files that each fixture points at a folder of its own.

#include "updater/app/UpdateUtility.h"
#include "updater/app/UpdaterMetaTypes.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class UpdaterApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
        // Under the keyring wrapper the private bus stays; otherwise no Secret Service answers.
        if (std::getenv("KX_TEST_KEYRING_HOME") == nullptr) {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus", 1);
        }
        QCoreApplication::setOrganizationName("Tarsel");
        QCoreApplication::setApplicationName("Tarsel Updater");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        m_application = new QGuiApplication(m_argc, m_argv);
        registerUpdaterMetaTypes();
        UpdateUtility::initResources();
    }
    void TearDown() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[16] = "updater";
    char* m_argv[2] = {m_name, nullptr};
    QGuiApplication* m_application = nullptr;
};

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new UpdaterApplicationEnvironment);

} // namespace
