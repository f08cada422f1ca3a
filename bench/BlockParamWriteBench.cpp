// A block parameter written from its property's setter until the librarian returns (the
// controller reads the current value and the parameter's range first) against one direct
// setEditBufferParam of the same value on the same simulated unit. "per_write" is the time per
// write; the property path is meant to stay within 2.5 times the direct one.

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DynamicBlockController.h"
#include "app/shell/Editor.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Qt keeps references to argc and argv for the application's lifetime, hence the statics. Later
// calls return the same object.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "block_param_write_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false");
    return app;
}

// Adds only a model setter, so the measured writes run through DynamicBlockController's own code.
class Block : public DynamicBlockController {
public:
    using DynamicBlockController::DynamicBlockController;
    void setModel(QStringProperty* model) { m_model = model; }
};

// A connected unit with one chorus block and its controller.
struct Rig {
    // Calling application() first also fixes the order at exit: that static is complete before the
    // shared Rig is, so it is destroyed after it. A failed step leaves connected false or depth
    // null, which the benchmarks check.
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
        KxVariant inOut("QS2_Chorus");
        // inOut carries the model name in and the new block's group name out; the next line reads
        // it back.
        connected = connected && editor->librarian()->addBlock(0, inOut, KxVariant(std::uint32_t(2)), 0) >= 0;
        group = QString::fromUtf8(inOut.stringValue().c_str());
        layer = std::make_unique<ControlLayer>(&factory);
        block = new Block(QStringLiteral("Block3"), 0, group, &definitions, layer.get(), editor.get(),
                          &factory, nullptr, layer.get());
        block->updateModel();
        // If no real-valued "Depth" turns up, depth stays null and only the property benchmark is
        // skipped.
        for (QObjProperty* property : block->paramProperties()) {
            if (property->objectName() == QLatin1String("Depth")) {
                depth = qobject_cast<QRealProperty*>(property);
            }
        }
    }
    // The layer goes before the editor, whose pointer the block was given. This thread is off the
    // machine's clock while the editor is destroyed, and the machine itself outlives both.
    ~Rig() {
        layer.reset();
        EditorTestMachine::leaveClock();
        editor.reset();
        EditorTestMachine::joinClock();
    }

    // Declared ahead of the layer, which holds the factory's address, so that both helpers are
    // destroyed after it.
    NormalizationAlgorithmFactory factory;
    ControlDefinitions definitions;
    std::unique_ptr<EditorTestMachine> machine;
    std::unique_ptr<Editor> editor;
    std::unique_ptr<ControlLayer> layer;
    Block* block = nullptr;
    QRealProperty* depth = nullptr;
    QString group;
    bool connected = false;
};

// Built on the first call, before any timed loop, and shared so that both benchmarks write to the
// same block.
Rig& rig() {
    static Rig shared;
    return shared;
}

void throughTheProperty(benchmark::State& state) {
    Rig& r = rig();
    if (!r.connected || r.depth == nullptr) {
        state.SkipWithError("no unit");
        return;
    }
    double value = 10.0;
    for (auto _ : state) {
        // Alternates 20, 10, 20 and so on, so that within a run no write repeats the value before
        // it.
        value = value == 10.0 ? 20.0 : 10.0;
        r.depth->setValue(value);
    }
    // The inverted rate is seconds per iteration: 1000 writes in 0.5 s give 0.0005.
    state.counters["per_write"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void directWrite(benchmark::State& state) {
    Rig& r = rig();
    if (!r.connected) {
        state.SkipWithError("no unit");
        return;
    }
    // Converted once outside the loop; the variants for the name and the value are built inside it
    // and count towards the time.
    const KxVariant group(r.group.toUtf8().constData());
    float value = 10.0f;
    for (auto _ : state) {
        value = value == 10.0f ? 20.0f : 10.0f;
        benchmark::DoNotOptimize(
            r.editor->librarian()->setEditBufferParam(0, group, KxVariant("Depth"), KxVariant(value)));
    }
    state.counters["per_write"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall time, because the editor has a worker thread and CPU time of this thread alone would leave
// out any waiting. Both use it, so the two figures can be compared.
BENCHMARK(directWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(throughTheProperty)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
