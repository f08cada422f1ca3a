// The application every test runs in, made before the first test and kept until
// the last, so that queued signals have the GUI thread's event loop to arrive on.

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The test machine follows each Qt thread's event loop to let virtual time move only
        // while the thread blocks. The glib dispatcher delivers events and timers after
        // aboutToBlock and before awake, so the bridge's worker would run its requests unseen by
        // the clock, and time could run ahead (bus time-outs) whenever it is descheduled; the
        // plain Unix dispatcher delivers posted events after awake.
        qputenv("QT_NO_GLIB", "1");
        m_application = new QCoreApplication(m_argc, m_argv);
        QLoggingCategory::setFilterRules("*.debug=false");
    }
    void TearDown() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[16] = "app_shell_tests";
    char* m_argv[2] = {m_name, nullptr};
    QCoreApplication* m_application = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
