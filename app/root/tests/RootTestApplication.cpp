// The application every test runs in: a widgets application (the root object's dialogs need one)
// on the offscreen platform at 96 dpi, made before the first test and kept until the last.

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The unix dispatcher: the test machine follows the event loops on virtual time.
        qputenv("QT_NO_GLIB", "1");
        qputenv("QT_FONT_DPI", "96");
        qputenv("QT_QUICK_BACKEND", "software");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        m_application = new QApplication(m_argc, m_argv);
    }
    void TearDown() override {
        delete m_application;
        m_application = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[24] = "orvex_root_tests";
    char* m_argv[2] = {m_name, nullptr};
    QApplication* m_application = nullptr;
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

} // namespace
