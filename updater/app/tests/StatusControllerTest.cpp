/*
 * Checks that the text property of the status controller follows a connected signal. An emit on
 * the test's own thread changes the text at once, while an emit on another thread is queued by Qt
 * and shows only after the event loop has run.
 */
#include "updater/app/StatusController.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QStringProperty.h"
#include "updater/app/tests/UpdaterQtTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Stands for the updates controller, whose signal the layer connects to the status slot.
class StatusSource : public QObject {
    Q_OBJECT
signals:
    void statusText(QString text);
};

TEST(StatusController, TheTextComesFromTheSignalAlsoFromAnotherThread) {
    NormalizationAlgorithmFactory factory;
    ControlLayer layer(&factory);
    auto* status = new StatusController("Status", &layer, &factory, layer.undoStack(), &layer);
    layer.addController(status);
    auto* text = qobject_cast<QStringProperty*>(layer.getProperty("/Status/Text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->string(), "");
    EXPECT_EQ(text->maximumLength(), 32767);
    StatusSource source;
    QObject::connect(&source, &StatusSource::statusText, status, &StatusController::setStatusText);
    emit source.statusText("Checking for updates");
    EXPECT_EQ(text->string(), "Checking for updates");
    // join() returns when the emit has queued the call, not when the slot has run, so the new text
    // has to be waited for.
    std::thread([&] { emit source.statusText("Connected"); }).join();
    EXPECT_TRUE(runEventsUntil([&] { return text->string() == "Connected"; }));
}

} // namespace

#include "StatusControllerTest.moc"
