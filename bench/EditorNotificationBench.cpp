// The hand-off of an "EditBuffer_ParamChanged" payload of five entries from a library thread to a
// controller's slot on the GUI thread: through the Editor bridge (conversion of the library's
// dictionary to Qt values, then the notification signal reaching the GUI thread) against the
// floor of building the same QVariantMap on that thread and emitting a queued signal with it. "per_note" is
// the time per notification; the bridge is meant to stay within twice the floor.

#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QObject>
#include <QVariantMap>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

constexpr int kNotes = 2000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "editor_notification_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    return app;
}

class Emitter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void paramChanged(QString name, QVariantMap info);
};

class Controller : public QObject {
public:
    int received = 0;
    double sum = 0;
};

void waitFor(const Controller& controller, int count) {
    while (controller.received < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

void bridge(benchmark::State& state) {
    application();
    Editor editor(QStringLiteral(KX_DATA_DIR));
    Controller controller;
    QObject::connect(&editor, &Editor::edLibNotification, &controller,
                     [&controller](QString, bool, QVariant, QMap<QVariant, QVariant> map) {
                         ++controller.received;
                         controller.sum += map.value(QStringLiteral("value")).toDouble();
                     });
    // The library posts payloads it has made anyway; the hand-off starts with a payload at hand.
    std::vector<KxVariant> payloads(kNotes);
    for (int i = 0; i < kNotes; ++i) {
        KxVariant& payload = payloads[std::size_t(i)];
        payload.setToDictionary();
        payload.valueForKey("groupID") = KxVariant("block3");
        payload.valueForKey("paramID") = KxVariant("gain");
        payload.valueForKey("dsp") = KxVariant(std::int32_t(0));
        payload.valueForKey("onDevice") = KxVariant(true);
        payload.valueForKey("value") = KxVariant(float(i) / kNotes);
    }
    const KxString kName("EditBuffer_ParamChanged");
    for (auto _ : state) {
        controller.received = 0;
        std::thread library([&editor, &payloads, &kName] {
            for (const KxVariant& payload : payloads) {
                editor.handleEdLibNotification(kName, &payload, nullptr);
            }
        });
        waitFor(controller, kNotes);
        library.join();
    }
    state.counters["per_note"] =
        benchmark::Counter(double(kNotes) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void floorOfQtValues(benchmark::State& state) {
    application();
    Emitter emitter;
    Controller controller;
    QObject::connect(&emitter, &Emitter::paramChanged, &controller, [&controller](QString, QVariantMap map) {
        ++controller.received;
        controller.sum += map.value(QStringLiteral("value")).toDouble();
    });
    for (auto _ : state) {
        controller.received = 0;
        std::thread library([&emitter] {
            for (int i = 0; i < kNotes; ++i) {
                QVariantMap info;
                info.insert(QStringLiteral("groupID"), QStringLiteral("block3"));
                info.insert(QStringLiteral("paramID"), QStringLiteral("gain"));
                info.insert(QStringLiteral("dsp"), 0);
                info.insert(QStringLiteral("onDevice"), true);
                info.insert(QStringLiteral("value"), float(i) / kNotes);
                Q_EMIT emitter.paramChanged(QStringLiteral("EditBuffer_ParamChanged"), info);
            }
        });
        waitFor(controller, kNotes);
        library.join();
    }
    state.counters["per_note"] =
        benchmark::Counter(double(kNotes) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(bridge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(floorOfQtValues)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

#include "EditorNotificationBench.moc"
