// The selection switched between two blocks of different models on the main window, from the
// `SelectedBlockIndex` write to the block inspector's panel loaded and ready, against creating the
// same panel file alone as a component of the same engine, on the simulated unit through the real
// root object, librarian and control layer. inspectorSwitch also times the panel alone between its
// switches ("alone_us"), so that "ratio" compares the two under the same load. Both sides include
// the removal of the panel they replace; the event loop runs between iterations, untimed, as it
// would between two clicks.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/Orvex.h"
#include "app/shell/Editor.h"
#include "app/shell/FileOpenRequestWatcher.h"
#include "foundation/KxVariant.h"
#include "librarian/IKxEditorLibrarian.h"
#include "testsupport/app/EditorEventLoop.h"
#include "testsupport/app/EditorTestMachine.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace {

QApplication& application() {
    // The unix dispatcher: the test machine follows the event loops on virtual time.
    qputenv("QT_NO_GLIB", "1");
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "app_inspector_switch_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    return app;
}

// One of the two blocks: its model, the slot that holds it and its panel file.
struct Block {
    const char* model;
    const char* category;
    int slot = -1;
    QUrl panel;
};

// The main window of the root object with the unit connected, two blocks on the first DSP's path
// A and the block inspector showing one of them.
struct Rig {
    Rig() {
        application();
        EditorTestMachine::Options options;
        options.unit = false;
        machine = std::make_unique<EditorTestMachine>(options);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(machine->root() + "/config"));
        EditorTestMachine::followEventLoop(QThread::currentThread());
        watcher = std::make_unique<FileOpenRequestWatcher>();
        root = std::make_unique<Orvex>(watcher.get());
        EditorTestMachine::followEventLoop(root->editor()->workerThread());
        const QList<QObject*> roots = root->engine()->rootObjects();
        window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
        if (window == nullptr || machine->plugUnit("QS0001") == 0 || !processEventsUntil([this] {
                auto* connected = qobject_cast<TwoStateProperty*>(property("/Device/IsDeviceConnected"));
                return connected != nullptr && connected->state();
            })) {
            return;
        }
        processEventsFor(1000);
        IKxEditorLibrarian* librarian = root->editor()->librarian();
        for (std::uint32_t position = 0; position < blocks.size(); ++position) {
            KxVariant inOut(blocks[position].model);
            if (librarian->addBlock(0, inOut, KxVariant(position), 0) < 0) {
                return;
            }
            blocks[position].panel = QUrl(
                QStringLiteral("qrc:/qml/Components/Models/%1/%2.qml")
                    .arg(QLatin1String(blocks[position].category), QLatin1String(blocks[position].model)));
        }
        if (!processEventsUntil([this] { return findSlots(); }, 20000)) {
            return;
        }
        selected = qobject_cast<QIntProperty*>(property("/SignalFlow/SelectedBlockIndex"));
        qobject_cast<QIntProperty*>(property("/View/MainViewIndex"))->setValue(0);
        qobject_cast<QIntProperty*>(property("/View/EditorViewIndex"))->setValue(0);
        host = window->contentItem();
        ready = selected != nullptr && select(0) && select(1);
    }
    ~Rig() {
        delete alone;
        delete aloneContext;
        EditorTestMachine::leaveClock();
        root.reset();
        EditorTestMachine::joinClock();
        watcher.reset();
        machine.reset();
    }

    QObjProperty* property(const QString& path) const { return root->controlLayer()->getProperty(path); }

    bool findSlots() {
        for (Block& block : blocks) {
            block.slot = -1;
            for (int n = 0; n < 16 && block.slot < 0; ++n) {
                auto* model = qobject_cast<QStringProperty*>(
                    property(QStringLiteral("/SignalFlow/Dsp0/Block%1/Model").arg(n)));
                if (model != nullptr && model->string() == QLatin1String(block.model)) {
                    block.slot = n;
                }
            }
            if (block.slot < 0) {
                return false;
            }
        }
        return true;
    }

    // The inspector's panel loader, looked up again only when the inspector was made anew.
    QObject* page() {
        if (pageLoader == nullptr) {
            QObject* inspector = window->findChild<QObject*>(QStringLiteral("blockInspector"));
            pageLoader =
                inspector != nullptr ? inspector->findChild<QObject*>(QStringLiteral("page")) : nullptr;
        }
        return pageLoader;
    }
    bool showing(const Block& block) {
        QObject* loader = page();
        // Loader.Ready is 1.
        return loader != nullptr && loader->property("status").toInt() == 1 &&
               loader->property("source").toUrl() == block.panel &&
               loader->property("item").value<QObject*>() != nullptr;
    }
    // Selects block `which` and returns once its panel is ready and the panel it replaced is
    // gone, as the panel alone replaces its predecessor.
    bool select(int which) {
        const Block& block = blocks[std::size_t(which)];
        selected->setValue(block.slot);
        if (!showing(block)) {
            ++waited;
            if (!processEventsUntil([&] { return showing(block); }, 20000)) {
                return false;
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }
    // What the program's event loop does between two clicks.
    static void idle() {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The panel file of block `which` alone, made in the engine as the loader makes it: in a
    // context under the window's with the values the panel reads, inside the window.
    bool createAlone(int which) {
        const Block& block = blocks[std::size_t(which)];
        delete alone;
        delete aloneContext;
        aloneContext = new QQmlContext(qmlContext(window));
        aloneContext->setContextProperty(QStringLiteral("selectedBlockPath"),
                                         QStringLiteral("/SignalFlow/Dsp0/Block%1").arg(block.slot));
        aloneContext->setContextProperty(QStringLiteral("availableWidth"), 600.0);
        aloneContext->setContextProperty(QStringLiteral("stereo"), false);
        QQmlComponent component(root->engine(), block.panel);
        QObject* made = component.beginCreate(aloneContext);
        alone = qobject_cast<QQuickItem*>(made);
        if (alone == nullptr) {
            delete made;
            return false;
        }
        alone->setParentItem(host);
        alone->setVisible(false);
        component.completeCreate();
        return component.isReady();
    }

    std::unique_ptr<EditorTestMachine> machine;
    std::unique_ptr<FileOpenRequestWatcher> watcher;
    std::unique_ptr<Orvex> root;
    QQuickWindow* window = nullptr;
    QQuickItem* host = nullptr;
    QIntProperty* selected = nullptr;
    QPointer<QObject> pageLoader;
    QQmlContext* aloneContext = nullptr;
    QQuickItem* alone = nullptr;
    std::array<Block, 2> blocks{
        {{"QS2_AmpBrassling", "Amp", -1, QUrl()}, {"QS2_DelayAnalogMemory", "Delay", -1, QUrl()}}};
    // Switches whose panel was not ready when the write returned.
    int waited = 0;
    bool ready = false;
};

Rig& rig() {
    static Rig shared;
    return shared;
}

void perSwitch(benchmark::State& state) {
    state.counters["per_switch"] = benchmark::Counter(
        double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void inspectorSwitch(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no unit or no inspector");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration switching{};
    Clock::duration aloneTime{};
    int which = 0;
    r.waited = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (!r.select(which)) {
            state.SkipWithError("the panel did not load");
            return;
        }
        switching += Clock::now() - start;
        state.PauseTiming();
        Rig::idle();
        const Clock::time_point aloneStart = Clock::now();
        if (!r.createAlone(which)) {
            state.SkipWithError("the panel alone did not load");
            return;
        }
        aloneTime += Clock::now() - aloneStart;
        Rig::idle();
        state.ResumeTiming();
        which = 1 - which;
    }
    perSwitch(state);
    const double n = double(state.iterations());
    state.counters["alone_us"] = std::chrono::duration<double, std::micro>(aloneTime).count() / n;
    state.counters["ratio"] =
        aloneTime.count() > 0 ? double(switching.count()) / double(aloneTime.count()) : 0.0;
    state.counters["waited"] = r.waited;
}

void panelAlone(benchmark::State& state) {
    Rig& r = rig();
    if (!r.ready) {
        state.SkipWithError("no unit or no inspector");
        return;
    }
    int which = 0;
    for (auto _ : state) {
        if (!r.createAlone(which)) {
            state.SkipWithError("the panel alone did not load");
            return;
        }
        state.PauseTiming();
        Rig::idle();
        state.ResumeTiming();
        which = 1 - which;
    }
    perSwitch(state);
}

BENCHMARK(panelAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(inspectorSwitch)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
