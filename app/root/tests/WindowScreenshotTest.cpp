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
#include <QQuickItem>
#include <QQuickWindow>

namespace {

class MainWindowScreenshot : public RootOnMachine {
protected:
    // The picture, taken once the window shows the state; its size is the window's.
    void take(const QString& name, bool connected, QImage* picture = nullptr) {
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
        if (picture != nullptr) {
            *picture = image;
        }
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
    QImage picture;
    take("global-eq.png", true, &picture);
    ASSERT_FALSE(picture.isNull());

    // The low cut sends the curve far below the plot; nothing of it may show in the 1 px gaps
    // between the slider rows, which are the page's black background (but for the panel's 2 px
    // focus frame at both ends).
    auto* sliders = window()->findChild<QQuickItem*>(QStringLiteral("globalEQSliders"));
    auto* scroll = window()->findChild<QQuickItem*>(QStringLiteral("globalEQSliderScroll"));
    ASSERT_NE(sliders, nullptr);
    ASSERT_NE(scroll, nullptr);
    const qreal ratio = picture.devicePixelRatio();
    const qreal visibleBottom = scroll->mapToScene(QPointF(0, scroll->height())).y();
    int gaps = 0;
    for (int row = 30; row < sliders->height(); row += 31) {
        const QPointF start = sliders->mapToScene(QPointF(0, row));
        if (start.y() >= visibleBottom) {
            break;
        }
        ++gaps;
        for (int x = 2; x < int(sliders->width()) - 2; ++x) {
            const QColor colour = picture.pixelColor(int((start.x() + x) * ratio), int(start.y() * ratio));
            ASSERT_EQ(colour.name().toStdString(), "#000000")
                << "at " << x << ", " << row << " of the sliders";
        }
    }
    EXPECT_GE(gaps, 10);
}

} // namespace
