// The application every test runs in: a GUI application on the offscreen platform (the
// preferences read the first screen, the drag tests send drag events), made before the first
// test and kept until the last.

#include <QGuiApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The unix dispatcher: the test machine follows the event loops on virtual time.
        qputenv("QT_NO_GLIB", "1");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_application = new QGuiApplication(m_argc, m_argv);
    }
    void TearDown() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[24] = "app_controllers_tests";
    char* m_argv[2] = {m_name, nullptr};
    QGuiApplication* m_application = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
