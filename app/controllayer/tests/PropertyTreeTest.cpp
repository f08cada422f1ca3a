/*
 * Tests the tree of controllers and properties below a ControlLayer: lookup by path, the path a
 * property reports, change signals, idle ticks and the layer's undo stack. The fixture builds a
 * fresh tree for each of its tests, which then query the layer or write to a property and read
 * what a TestController recorded. Change signals arrive inside the setter call, so their effects
 * are checked at once, while the timer test has to turn the event loop under a virtual clock.
 * KX_CONTROLLAYER_UPDATER decides which variant's expectations are compiled.
 */
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithmFactory.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllayer/tests/TestController.h"

#include "platform/win32/KxClock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QUndoStack>

#include "app/controllayer/tests/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Counts the empty-path messages the layer logs.
int g_emptyPathMessages = 0;

// Qt takes a message handler as a plain function pointer, which can carry no state, so the count
// lives in a global. The match depends on the wording of the log text: if the layer's message
// changes, the count stays 0 and LooksUpPaths fails.
void countEmptyPathMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg &&
        message.contains(QLatin1String("ControlLayer::getProperty() called with an empty "
                                       "path argument"))) {
        ++g_emptyPathMessages;
    }
}

// The layer's tree: Preferences with a direct PresetsFolder, a deeper one and a deeper Deep below
// its child controller Inner, and a property Volume that itself holds a property Level.
class PropertyTreeTest : public ::testing::Test {
protected:
    // Each object is owned by the parent passed last (second for controllers), so nothing here is
    // deleted by hand. Both PresetsFolder properties share one name on purpose: lookups must tell
    // them apart by path.
    PropertyTreeTest() {
        m_preferences = new TestController(QStringLiteral("Preferences"), &m_layer, &m_layer, &m_factory);
        m_presetsFolder = new QStringProperty(QStringLiteral("PresetsFolder"), QStringLiteral("/home"), true,
                                              100, &m_factory, nullptr, m_preferences);
        m_inner = new TestController(QStringLiteral("Inner"), m_preferences, &m_layer, &m_factory);
        m_deeperPresetsFolder = new QStringProperty(QStringLiteral("PresetsFolder"), QString(), true, 100,
                                                    &m_factory, nullptr, m_inner);
        m_deep = new QIntProperty(QStringLiteral("Deep"), 1, 0, 9, &m_factory, nullptr, m_inner);
        m_volume = new QIntProperty(QStringLiteral("Volume"), 1, 0, 9, &m_factory, nullptr, m_preferences);
        new QIntProperty(QStringLiteral("Level"), 1, 0, 9, &m_factory, nullptr, m_volume);
    }

    NormalizationAlgorithmFactory m_factory;
    // Declared after m_factory and therefore destroyed before it, so the factory outlives the tree
    // whose objects were given its address.
    ControlLayer m_layer{&m_factory};
    TestController* m_preferences;
    TestController* m_inner;
    QStringProperty* m_presetsFolder;
    QStringProperty* m_deeperPresetsFolder;
    QIntProperty* m_deep;
    QIntProperty* m_volume;
};

TEST_F(PropertyTreeTest, LooksUpPaths) {
    struct Case {
        const char* path;
        QObjProperty* expected;
    };
    // Slashes at the start are optional and repeated ones collapse. The last segment may skip
    // controllers, so /Preferences/Deep finds the property inside Inner, but a controller segment
    // may not: /Inner/Deep fails because Inner is no direct child of the layer. A property below
    // another property is not found, and a path that ends at a controller gives null.
    const Case cases[] = {
        {"/Preferences/PresetsFolder", m_presetsFolder},
        {"Preferences/PresetsFolder", m_presetsFolder},
        {"//Preferences//PresetsFolder//", m_presetsFolder},
        {"/Preferences/Deep", m_deep},
        {"/Preferences/Inner/Deep", m_deep},
        {"/Preferences/Inner/PresetsFolder", m_deeperPresetsFolder},
        {"/PresetsFolder", m_presetsFolder},
        {"/Preferences/Volume/Level", nullptr},
        {"/Inner/Deep", nullptr},
        {"/Missing/PresetsFolder", nullptr},
        {"/Preferences/Missing", nullptr},
        {"/Preferences/Inner", nullptr},
    };
    g_emptyPathMessages = 0;
    // The handler is process-wide and must be put back at the end. The checks in between are
    // EXPECT, not ASSERT, so a failing case can't return early and leave it installed.
    const QtMessageHandler previous = qInstallMessageHandler(countEmptyPathMessages);
    for (const Case& c : cases) {
        EXPECT_EQ(m_layer.getProperty(QString::fromUtf8(c.path)), c.expected) << c.path;
    }
    // A path that merely finds nothing is not logged; the message is kept for paths with no
    // segment at all, such as "///".
    EXPECT_EQ(g_emptyPathMessages, 0);
    for (const char* empty : {"", "/", "///"}) {
        g_emptyPathMessages = 0;
        EXPECT_EQ(m_layer.getProperty(QString::fromUtf8(empty)), nullptr) << '"' << empty << '"';
        EXPECT_EQ(g_emptyPathMessages, 1) << '"' << empty << '"';
    }
    qInstallMessageHandler(previous);
}

// The path is built from the property upwards and ends below the first ancestor without an object
// name. The layer is unnamed, which is why paths begin with the controller under it.
TEST_F(PropertyTreeTest, PathStopsAtTheFirstUnnamedAncestor) {
    auto* signalFlow = new TestController(QStringLiteral("SignalFlow"), &m_layer);
    auto* dsp = new TestController(QStringLiteral("Dsp0"), signalFlow);
    auto* block = new TestController(QStringLiteral("Block3"), dsp);
    auto* gain = new QIntProperty(QStringLiteral("Gain"), 0, 0, 10, nullptr, nullptr, block);
    EXPECT_EQ(gain->path(), QStringLiteral("/SignalFlow/Dsp0/Block3/Gain"));
    EXPECT_EQ(m_layer.getProperty(gain->path()), gain);

    auto* direct = new QIntProperty(QStringLiteral("Direct"), 0, 0, 10, nullptr, nullptr, &m_layer);
    EXPECT_EQ(direct->path(), QStringLiteral("/Direct"));

    // The unnamed controller hides the named ones above it: Below reports /Below, not
    // /SignalFlow/Dsp0/Block3/Below.
    auto* unnamed = new TestController(QString(), block);
    auto* below = new QIntProperty(QStringLiteral("Below"), 0, 0, 10, nullptr, nullptr, unnamed);
    EXPECT_EQ(below->path(), QStringLiteral("/Below"));
}

TEST_F(PropertyTreeTest, UnchangedEnabledAndFlagsEmitNothing) {
    QSignalSpy enabled(m_volume, &QObjProperty::enabledChanged);
    m_volume->setEnabled(true);
    EXPECT_EQ(enabled.count(), 0);
    m_volume->setEnabled(false);
    // The repeated call must add no signal: of the three setEnabled calls here, one changes the
    // state.
    m_volume->setEnabled(false);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_FALSE(m_volume->enabled());
#ifndef KX_CONTROLLAYER_UPDATER
    QSignalSpy flags(m_volume, &QObjProperty::flagsChanged);
    // Flags start at 0, so this write changes nothing.
    m_volume->setFlags(0);
    EXPECT_EQ(flags.count(), 0);
    m_volume->setFlags(1);
    m_volume->setFlags(1);
    EXPECT_EQ(flags.count(), 1);
    EXPECT_EQ(m_volume->property("flags").toInt(), 1);
#endif
}

TEST_F(PropertyTreeTest, ControllerHandlesItsOwnWriteBeforeTheSetterReturns) {
    // Sender and receiver live in one thread, so the default connection is a direct call.
    // TestController finds the property through sender(), which relies on being called from a
    // signal.
    QObject::connect(m_volume, &QObjProperty::changed, m_preferences, &Controller::onPropertyChanged);
    int valueSeen = -1;
    m_preferences->m_onChange = [&](QObjProperty* property) {
        valueSeen = static_cast<QIntProperty*>(property)->value();
    };
    m_volume->setValue(7);
    // Handled inside the call, with the new value already stored.
    EXPECT_EQ(m_preferences->m_changes, QStringList{QStringLiteral("Volume")});
    EXPECT_EQ(valueSeen, 7);
    // Writing the value already held emits nothing, so the list keeps its single entry.
    m_volume->setValue(7);
    EXPECT_EQ(m_preferences->m_changes.size(), 1);
}

TEST_F(PropertyTreeTest, IdleVisitsEveryControllerOncePerTick) {
    // Made without a layer argument two controllers down, it must still be reached by the layer's
    // idle pass, and no controller may be called twice.
    auto* deeper = new TestController(QStringLiteral("Deeper"), m_inner);
    m_layer.onIdleTimeout();
    EXPECT_EQ(m_preferences->m_idleCalls, 1);
    EXPECT_EQ(m_inner->m_idleCalls, 1);
    EXPECT_EQ(deeper->m_idleCalls, 1);
}

// The layer lives in an inner block so that it is gone before the clock returns to real time.
TEST(ControlLayerTest, IdleTimerTicksEvery50MillisecondsOfClockTime) {
    KxClock::setVirtual(true);
    {
        NormalizationAlgorithmFactory factory;
        ControlLayer layer(&factory);
        auto* controller = new TestController(QStringLiteral("Application"), nullptr, &layer, &factory);
        // The controller is made without a parent; adding it makes the layer its parent and so its
        // owner.
        layer.addController(controller);
        EXPECT_EQ(controller->parent(), &layer);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->m_idleCalls, 0);
        // The clock counts nanoseconds: 1000 * 1000000 is one second, which holds 20 ticks of 50
        // ms. All of them must be delivered by the next processEvents, not just one.
        KxClock::advance(1000 * 1000000ull);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->m_idleCalls, 20);
    }
    KxClock::setVirtual(false);
}

TEST(ControlLayerTest, OnlyTheUpdatersLayerOwnsAnUndoStack) {
    NormalizationAlgorithmFactory factory;
    ControlLayer layer(&factory);
    EXPECT_TRUE(layer.objectName().isEmpty());
    EXPECT_EQ(layer.factory(), &factory);
#ifdef KX_CONTROLLAYER_UPDATER
    ASSERT_NE(layer.undoStack(), nullptr);
    EXPECT_EQ(layer.undoStack()->parent(), &layer);
#else
    EXPECT_EQ(layer.undoStack(), nullptr);
#endif
}

#ifdef KX_CONTROLLAYER_UPDATER
TEST_F(PropertyTreeTest, FactoriesMakeConnectedChildrenWithoutUndoStack) {
    QUndoStack stack;
    // Declared after the stack, so the controller and its properties are destroyed first.
    TestController controller(QStringLiteral("Account"), nullptr, &m_layer, &m_factory, &stack);
    // The order matters: the casts below pick the concrete type by index.
    QObjProperty* created[] = {
        controller.createTwoStateProperty(QStringLiteral("LoggedIn"), false),
        controller.createStringProperty(QStringLiteral("User"), QString(), true, 64),
        controller.createIntProperty(QStringLiteral("Progress"), 0, 0, 100),
        controller.createRealProperty(QStringLiteral("Level"), 0.0, 0.0, 10.0, true, QStringLiteral("Level"),
                                      QStringLiteral("%.1f"), NormalizationAlgorithmFactory::Linear),
    };
    for (QObjProperty* property : created) {
        ASSERT_NE(property, nullptr);
        EXPECT_EQ(property->parent(), &controller);
        // The controller was given a stack, yet its factory methods don't hand it on, so the
        // writes below leave the stack empty.
        EXPECT_EQ(property->undoStack(), nullptr);
    }
    static_cast<TwoStateProperty*>(created[0])->setState(true);
    static_cast<QStringProperty*>(created[1])->setString(QStringLiteral("guitarist"));
    static_cast<QIntProperty*>(created[2])->setValue(40);
    static_cast<QRealProperty*>(created[3])->setValue(2.5);
    // Nothing was connected here by hand; the entries show that the factory methods connect each
    // new property to its controller, in the order of the writes.
    EXPECT_EQ(controller.m_changes, (QStringList{QStringLiteral("LoggedIn"), QStringLiteral("User"),
                                                 QStringLiteral("Progress"), QStringLiteral("Level")}));
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(static_cast<QRealProperty*>(created[3])->displayValue(), QStringLiteral("2.5"));
}
#endif

} // namespace
