// The root object in a GUI application of its own, at the screen density the test's run sets
// (QT_FONT_DPI): the fonts, the scale, the QML types and the property tree it publishes.

#include "updater/app/UpdateUtility.h"
#include "app/common/ShellSupport.h"
#include "app/controllayer/Controller.h"
#include "testsupport/KxTestFolder.h"
#include "updater/app/UpdateUtilityControlLayer.h"
#include "updater/app/UpdatesController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QScreen>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Filled by catchMessage while it is installed as Qt's message handler. It is global because the
// handler is a plain function and has nowhere else to keep its state.
QStringList g_messages;

void catchMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_messages.append(message);
}

// Finds the window's loader by object name and runs the event loop until its load ends. Returns
// false if there is no such loader, if the load fails, or if it is still going after 120 seconds.
bool pageLoaded(QObject* window) {
    QObject* loader = window->findChild<QObject*>("pageLoader");
    if (loader == nullptr) {
        return false;
    }
    // Bounded by the clock, not by a count of passes: a pass with no event returns at once, and on
    // a loaded machine the loader thread can take seconds.
    QElapsedTimer clock;
    clock.start();
    // A QML Loader's status is 2 while loading and 1 when ready, so an error (3) ends the wait at
    // once and makes the final comparison false.
    while (loader->property("status").toInt() == 2 && clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return loader->property("status").toInt() == 1;
}

// The screen's own density: QT_FONT_DPI when the test sets it, else what the platform reports.
double screenDpi() {
    const char* dpi = std::getenv("QT_FONT_DPI");
    if (dpi != nullptr) {
        return std::atof(dpi);
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    return screens.isEmpty() ? 96.0 : screens.first()->logicalDotsPerInchX();
}

// Builds the root object once and shares it among the suite's tests, so a change made by one test
// is seen by those after it.
class Root : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_messages.clear();
        qInstallMessageHandler(catchMessage);
        // The handler is installed around the constructor alone, so g_messages holds what start-up
        // logged and the first test can examine it.
        s_root = new UpdateUtility();
        qInstallMessageHandler(nullptr);
    }
    static void TearDownTestSuite() {
        // Deleted here and not at process exit, since the object must go while the application in
        // main still exists.
        delete s_root;
        s_root = nullptr;
    }
    static UpdateUtility* s_root;
};

UpdateUtility* Root::s_root = nullptr;

TEST_F(Root, LogsItsSourceAndInstallsEveryFont) {
    // Exactly one match, so a root object that loaded its source twice would fail too.
    EXPECT_EQ(g_messages.filter("Using qrc:/qml/main.qml as root qml source").size(), 1);
    EXPECT_TRUE(g_messages.filter("Can't install font").isEmpty()) << g_messages.join("\n").toStdString();
    const QStringList styles = QFontDatabase().styles("Roboto");
    for (const char* style : {"Regular", "Bold", "Italic", "Light", "Thin", "Black", "Medium"}) {
        EXPECT_TRUE(styles.contains(style)) << style;
    }
    EXPECT_EQ(QGuiApplication::font().family(), "Roboto");
}

// Sizes shrink as density grows, because Qt enlarges point sizes by the same ratio. At 192 dpi the
// scale is 96 / 192 = 0.5, so 12 points become 6 and the default 10 become 5.
TEST_F(Root, TheDefaultFontAndSizesFollowTheScreensDensity) {
    const double scale = 96.0 / screenDpi();
    EXPECT_DOUBLE_EQ(s_root->scale(), scale);
    EXPECT_DOUBLE_EQ(QGuiApplication::font().pointSizeF(), 10 * scale);
    EXPECT_DOUBLE_EQ(s_root->getDpiIndependentFontSize(12), 12 * scale);
    if (screenDpi() == 96) {
        EXPECT_DOUBLE_EQ(QGuiApplication::font().pointSizeF(), 10.0);
    } else if (screenDpi() == 192) {
        EXPECT_DOUBLE_EQ(s_root->getDpiIndependentFontSize(12), 6.0);
        EXPECT_DOUBLE_EQ(QGuiApplication::font().pointSizeF(), 5.0);
    }
}

// A missing font gives false and one warning, and the next font still installs. The whole message
// list is compared, so the successful call must log nothing.
TEST(Fonts, AFontThatCannotBeReadOnlyWarns) {
    g_messages.clear();
    qInstallMessageHandler(catchMessage);
    EXPECT_FALSE(UpdateUtility::installFont("Roboto-Missing.ttf"));
    EXPECT_TRUE(UpdateUtility::installFont("Roboto-Regular.ttf"));
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(g_messages, QStringList{"Can't install font: Roboto-Missing.ttf"});
}

// Densities under 1 are raised to 1 before dividing, which avoids a division by zero: 0 gives 96 /
// 1 = 96, and 96 * 12 = 1152.
TEST(DpiScale, ADensityBelowOneCountsAsOne) {
    EXPECT_DOUBLE_EQ(dpiScaleFactorForDpi(192) * 12, 6.0);
    EXPECT_DOUBLE_EQ(dpiScaleFactorForDpi(0) * 12, 1152.0);
    EXPECT_DOUBLE_EQ(dpiScaleFactorForDpi(0.5), 96.0);
    EXPECT_DOUBLE_EQ(dpiScaleFactorForDpi(96), 1.0);
}

// Checks the names QML code relies on, then the window itself. It leaves a second window in the
// shared root object, so the count of 1 below holds only before the reload.
TEST_F(Root, PublishesItselfAndTheTreeAndLoadsTheWindow) {
    EXPECT_TRUE(s_root->qmlWrapped());
    QQmlContext* context = s_root->engine()->rootContext();
    EXPECT_EQ(context->contextProperty("ScriptRoot").value<QObject*>(), s_root);
    EXPECT_EQ(context->contextProperty("ControlLayer").value<QObject*>(), s_root->controlLayer());
    EXPECT_EQ(s_root->controlLayer()->parent(), s_root);
    QStringList controllers;
    for (QObject* child : s_root->controlLayer()->children()) {
        if (qobject_cast<Controller*>(child) != nullptr) {
            controllers.append(child->objectName());
        }
    }
    // QObject lists children in the order they were added, so this fixes the order of creation as
    // well as the names.
    EXPECT_EQ(controllers, (QStringList{"Account", "Updates", "Application", "Status"}));
    EXPECT_EQ(context->contextProperty("UpdatesController").value<QObject*>(),
              s_root->controlLayer()->updates());
    ASSERT_EQ(s_root->engine()->rootObjects().size(), 1);
    EXPECT_EQ(s_root->engine()->rootObjects().first()->property("title").toString(), "Tarsel Updater");
    // The window loads its page on the engine's loader thread; the component cache is cleared
    // only once that load is done.
    EXPECT_TRUE(pageLoaded(s_root->engine()->rootObjects().first()));
    s_root->reloadQml();
    // A reload adds a window and keeps the old one, so the new one is last in the list.
    ASSERT_EQ(s_root->engine()->rootObjects().size(), 2);
    EXPECT_TRUE(pageLoaded(s_root->engine()->rootObjects().last()));
}

// The types are registered so that QML knows their names but refuses to create them. Checking the
// reason text matters, because an unknown type would also give a null object, with a different
// error.
TEST_F(Root, QmlCannotCreateTheUpdatersTypes) {
    const struct {
        const char* type;
        const char* reason;
    } rows[] = {
        {"UpdateUtility", "UpdateUtility object can not be instantiated from Qml"},
        {"Device", "Device object can not be instantiated from Qml"},
        {"DeviceComponent", "DeviceComponent object can not be instantiated from Qml"},
        {"FirmwareUpdatesModel", "FirmwareUpdatesModel object can not be instantiated from Qml"},
    };
    for (const auto& row : rows) {
        QQmlComponent component(s_root->engine());
        component.setData(QByteArray("import UpdateUtility 1.0\n") + row.type + " {}\n",
                          QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_EQ(object, nullptr) << row.type;
        EXPECT_TRUE(component.errorString().contains(row.reason)) << component.errorString().toStdString();
    }
}

} // namespace

// Settings and environment are prepared before the application object exists, because Qt reads
// some of them while it starts up. The software backend lets windows render without a graphics
// device, and the bus address leads nowhere, so no desktop session is contacted.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QUICK_BACKEND", "software", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus", 1);
    // Declared before the application, so the folder is destroyed after it and outlasts whatever
    // still uses it at shutdown.
    KxTestFolder folder;
    setenv("KX_MACHINE_ROOT", folder.host().c_str(), 1);
    QCoreApplication::setOrganizationName("Tarsel");
    QCoreApplication::setApplicationName("Tarsel Updater");
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Keeps user settings inside the test folder, away from those of the person running the test.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(folder.host("config")));
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
