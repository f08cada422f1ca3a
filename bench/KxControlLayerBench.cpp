// The property tree at the editor's size: about 700 controllers and a few thousand properties.
// A deep path looked up through the layer against Qt's findChild from the layer, and one idle
// tick against one findChildren walk over the controllers.

#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/Controller.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/TwoStateProperty.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

namespace {

// These sizes give 2 * 22 = 44 elements and 44 * 15 = 660 assignment controllers. With 2 DSPs and
// 11 top-level controllers the tree adds 717 controllers. Its properties are 660 parameters, 660 *
// 4 = 2640 assignment properties and 11 * 10 = 110 settings, 3410 together.
constexpr int kDsps = 2;
constexpr int kElementsPerDsp = 22; // sixteen blocks, two inputs, two outputs, split and join
constexpr int kParametersPerElement = 15;
constexpr int kAssignmentProperties = 4;
const char* const kTopLevel[] = {"Application", "Preferences",   "Status", "View",
                                 "Library",     "GlobalEQ",      "IR",     "ModelDefinitions",
                                 "SignalFlow",  "CommandCenter", "Device"};
// Has to match the names the tree builds: the second DSP, its element 15 and that element's last
// parameter. Change one of the counts or names and this path must follow.
const QString kDeepPath = QStringLiteral("/SignalFlow/Dsp1/Block15/Drive");

// The empty handler keeps controller work out of the measurements, so what is timed is the layer
// itself.
class BenchController : public Controller {
public:
    BenchController(const QString& name, ControlLayer* layer, NormalizationAlgorithmFactory* factory,
                    QObject* parent)
        : Controller(name, layer, factory, nullptr, parent) {}
    void onPropertyChanged() override {}
};

// QCoreApplication keeps references to argc and argv, so both have to live as long as the
// application. That is why they are static.
QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Each element holds its parameters and, per parameter, an assignment controller with a few
// properties of its own; the last block of the second DSP has the one "Drive".
class Tree {
public:
    // The layer is given the factory's address, so m_factory is declared first: it is built before
    // the layer and destroyed after it.
    Tree() : m_layer(&m_factory) {
        for (const char* name : kTopLevel) {
            // Not deleted here: the parent passed last owns the object, as for the controllers and
            // properties further down.
            auto* controller = new BenchController(QString::fromUtf8(name), &m_layer, &m_factory, &m_layer);
            for (int p = 0; p < 10; ++p) {
                new QIntProperty(QStringLiteral("Setting%1").arg(p), 0, 0, 100, &m_factory, nullptr,
                                 controller);
            }
            if (controller->objectName() == QLatin1String("SignalFlow")) {
                buildSignalFlow(controller);
            }
        }
        // findChildren searches all levels, so the counts are taken only after the whole tree
        // stands.
        m_controllers = m_layer.findChildren<Controller*>().size();
        m_properties = m_layer.findChildren<QObjProperty*>().size();
    }

    NormalizationAlgorithmFactory m_factory;
    ControlLayer m_layer;
    int m_controllers = 0;
    int m_properties = 0;

private:
    void buildSignalFlow(Controller* signalFlow) {
        for (int d = 0; d < kDsps; ++d) {
            auto* dsp = new BenchController(QStringLiteral("Dsp%1").arg(d), &m_layer, &m_factory, signalFlow);
            for (int e = 0; e < kElementsPerDsp; ++e) {
                auto* element = new BenchController(elementName(e), &m_layer, &m_factory, dsp);
                // True for one element only, Block15 under Dsp1, which keeps the name "Drive"
                // unique in the tree.
                buildElement(element, d == kDsps - 1 && e == 15);
            }
        }
    }

    // Valid for 0 to 21. Indexes below 16 are blocks, and the rest pick from the list: 18 gives
    // others[2], "Output0".
    static QString elementName(int e) {
        if (e < 16) {
            return QStringLiteral("Block%1").arg(e);
        }
        const char* const others[] = {"Input0", "Input1", "Output0", "Output1", "Split", "Join"};
        return QString::fromUtf8(others[e - 16]);
    }

    void buildElement(Controller* element, bool holdsTarget) {
        for (int p = 0; p < kParametersPerElement; ++p) {
            // "Drive" takes the place of @param14 and is not an extra property, so each element
            // has the same number of children.
            const QString name = holdsTarget && p == kParametersPerElement - 1
                                     ? QStringLiteral("Drive")
                                     : QStringLiteral("@param%1").arg(p);
            new QIntProperty(name, 0, 0, 100, &m_factory, nullptr, element);
            auto* assignment = new BenchController(QStringLiteral("ControllerAssign%1").arg(p), &m_layer,
                                                   &m_factory, element);
            for (int a = 0; a < kAssignmentProperties; ++a) {
                new TwoStateProperty(QStringLiteral("Assigned%1").arg(a), false, &m_factory, nullptr,
                                     assignment);
            }
        }
    }
};

// One tree serves all the benchmarks here. The application is created first because Qt objects
// expect it, and since statics are destroyed in reverse order it also outlives the tree.
Tree& tree() {
    application();
    static Tree instance;
    return instance;
}

void BM_GetPropertyDeepPath(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.m_layer.getProperty(kDeepPath));
    }
    state.counters["controllers"] = t.m_controllers;
    state.counters["properties"] = t.m_properties;
}
BENCHMARK(BM_GetPropertyDeepPath);

void BM_PeerFindChildFromLayer(benchmark::State& state) {
    Tree& t = tree();
    const QString name = QStringLiteral("Drive");
    // Compares pointers, not names: the two timings can be set side by side only if both searches
    // end at the same property.
    if (t.m_layer.findChild<QObjProperty*>(name) != t.m_layer.getProperty(kDeepPath)) {
        state.SkipWithError("the peer finds another property");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.m_layer.findChild<QObjProperty*>(name));
    }
}
BENCHMARK(BM_PeerFindChildFromLayer);

void BM_IdleTick(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        // Nothing here changes a property value between ticks, so each pass measures a tick with
        // no new edits to handle.
        t.m_layer.onIdleTimeout();
    }
}
BENCHMARK(BM_IdleTick);

void BM_PeerFindChildrenControllerWalk(benchmark::State& state) {
    Tree& t = tree();
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.m_layer.findChildren<Controller*>().size());
    }
}
BENCHMARK(BM_PeerFindChildrenControllerWalk);

} // namespace
