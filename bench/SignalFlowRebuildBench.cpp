// The whole signal-flow tree rebuilt after "EditBuffer_PresetContentsDidChange" with every block
// slot of both DSPs in use, from the notification to the last property set, against reading the
// same values with getEditBufferValue alone, on the simulated unit through the real librarian.
// "per_rebuild" is the time per rebuild. treeRebuild also times the reads between its rebuilds
// ("reads_us"), so that "ratio" compares the two under the same load; the tree is meant to stay
// within 3 times the reads. Every connection is direct: the last property set has happened when
// the notification's emit returns.

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "signal_flow_rebuild_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    return app;
}

struct Read {
    int dsp;
    std::string group;
    std::string name;
};

// A connected unit whose 32 block slots hold a model, and the signal-flow tree over it.
struct Rig {
    Rig() {
        application();
        initializeControllerResources();
        machine = std::make_unique<EditorTestMachine>();
        editor = std::make_unique<Editor>(QString::fromStdString(machine->resources()));
        EditorTestMachine::followEventLoop(editor->workerThread());
        EditorTestMachine::followEventLoop(QThread::currentThread());
        editor->setDeviceInfo(QString::fromStdString(machine->udid()), machine->deviceId(),
                              machine->firmwareVersion());
        connected = machine->connect(editor->librarian()) == 0 &&
                    processEventsUntil([this] { return editor->librarian()->isConnected(); });
        processEventsFor(1000);
        const char* models[] = {"QS2_Chorus", "QS2_FlangerBrightFlanger"};
        for (int dsp = 0; dsp < 2 && connected; ++dsp) {
            for (int path = 0; path < 2; ++path) {
                for (int position = 0; position < 8; ++position) {
                    KxVariant inOut(models[position % 2]);
                    if (editor->librarian()->addBlock(
                            dsp, inOut, KxVariant(std::uint32_t(path << 16 | position)), 0) >= 0) {
                        ++blocks;
                    }
                }
            }
        }
        processEventsFor(2000);
        layer = std::make_unique<ControlLayer>(&factory);
        flow = new SignalFlowController(QStringLiteral("SignalFlow"), &definitions, layer.get(), editor.get(),
                                        &factory, nullptr, layer.get());
        layer->addController(flow);
        rebuild();
        // The values the tree reads: each element's model and parameters.
        for (int dsp = 0; dsp < 2; ++dsp) {
            for (DynamicBlockController* element :
                 flow->dspController(dsp)->findChildren<DynamicBlockController*>(
                     QString(), Qt::FindDirectChildrenOnly)) {
                const std::string group = element->groupName().toStdString();
                reads.push_back({dsp, group, "@model"});
                for (QObjProperty* property : element->paramProperties()) {
                    reads.push_back({dsp, group, property->objectName().toStdString()});
                }
            }
        }
    }
    ~Rig() {
        layer.reset();
        EditorTestMachine::leaveClock();
        editor.reset();
        EditorTestMachine::joinClock();
    }
    void rebuild() {
        Q_EMIT editor->edLibNotification(QStringLiteral("EditBuffer_PresetContentsDidChange"), true,
                                         QVariant(), QMap<QVariant, QVariant>());
    }

    NormalizationAlgorithmFactory factory;
    ControlDefinitions definitions;
    std::unique_ptr<EditorTestMachine> machine;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<ControlLayer> layer;
    SignalFlowController* flow = nullptr;
    std::vector<Read> reads;
    int blocks = 0;
    bool connected = false;
};

Rig& rig() {
    static Rig shared;
    return shared;
}

void counters(benchmark::State& state, const Rig& r) {
    state.counters["per_rebuild"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["blocks"] = r.blocks;
    state.counters["values"] = double(r.reads.size());
}

// Every value the tree shows, read once.
void readAll(Rig& r) {
    IKxEditorLibrarian* librarian = r.editor->librarian();
    for (const Read& read : r.reads) {
        KxVariant value;
        benchmark::DoNotOptimize(librarian->getEditBufferValue(read.dsp, KxVariant(read.group.c_str()),
                                                               KxVariant(read.name.c_str()), value));
    }
}

void treeRebuild(benchmark::State& state) {
    Rig& r = rig();
    if (!r.connected) {
        state.SkipWithError("no unit");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration rebuilding{};
    Clock::duration reading{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        r.rebuild();
        rebuilding += Clock::now() - start;
        state.PauseTiming();
        const Clock::time_point readStart = Clock::now();
        readAll(r);
        reading += Clock::now() - readStart;
        state.ResumeTiming();
    }
    counters(state, r);
    const double n = double(state.iterations());
    const auto micro = [n](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / n;
    };
    state.counters["reads_us"] = micro(reading);
    state.counters["ratio"] =
        reading.count() > 0 ? double(rebuilding.count()) / double(reading.count()) : 0.0;
}

void editBufferReads(benchmark::State& state) {
    Rig& r = rig();
    if (!r.connected) {
        state.SkipWithError("no unit");
        return;
    }
    for (auto _ : state) {
        readAll(r);
    }
    counters(state, r);
}

BENCHMARK(editBufferReads)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(treeRebuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
