// Pictures of the main window for people to look at, without a unit and with one connected. The
// cases wait for the window's state, never for time; they run on the offscreen platform and, as
// their own test, under Xvfb.

#include "app/root/WindowScreenshot.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/tests/RootOnMachine.h"
#include "testsupport/app/EditorEventLoop.h"

#include <QFileInfo>
#include <QImage>
#include <QQuickWindow>

namespace {

class MainWindowScreenshot : public RootOnMachine {
protected:
    // The picture, taken once the window shows the state; its size is the window's.
    void take(const QString& name, bool connected) {
        // The layers come and go at once, so the state holds as soon as the flags do.
        window()->setProperty("animated", false);
        // The run on an X server names its pictures apart from the offscreen run's.
        const QString path =
            QStringLiteral(KX_SCREENSHOT_DIR "/") + qEnvironmentVariable("KX_SCREENSHOT_PREFIX") + name;
        QFile::remove(path);
        WindowScreenshot screenshot(m_root.get(), path, connected);
        ASSERT_TRUE(processEventsUntil([&] { return screenshot.saved(); }, 600000));
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(image.size() / image.devicePixelRatio(), window()->size());
    }
};

TEST_F(MainWindowScreenshot, WithoutAUnit) {
    take("editor-no-unit.png", false);
}

TEST_F(MainWindowScreenshot, WithTheUnitConnected) {
    ASSERT_TRUE(connectUnit());
    take("editor-connected.png", true);
}

TEST_F(MainWindowScreenshot, TheGlobalEQWithEveryBandAndBothCutsAtWork) {
    ASSERT_TRUE(connectUnit());
    ControlLayer* layer = m_root->controlLayer();
    const std::pair<const char*, double> values[] = {
        {"LowCut", 60.0},         {"LowFrequency", 180.0}, {"LowGain", 4.0},     {"LowQ", 1.2},
        {"MidFrequency", 1200.0}, {"MidGain", -6.0},       {"MidQ", 2.0},        {"HighFrequency", 6000.0},
        {"HighGain", 3.0},        {"HighQ", 0.9},          {"HighCut", 14000.0}, {"Level", -2.0}};
    for (const auto& v : values) {
        auto* band = qobject_cast<QRealProperty*>(layer->getProperty(QStringLiteral("/GlobalEQ/") + v.first));
        ASSERT_NE(band, nullptr) << v.first;
        band->setValue(v.second);
    }
    qobject_cast<QIntProperty*>(layer->getProperty(QStringLiteral("/View/MainViewIndex")))->setValue(1);
    take("global-eq.png", true);
}

} // namespace
