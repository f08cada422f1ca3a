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
    PropertyTreeTest() {
        preferences = new TestController(QStringLiteral("Preferences"), &layer, &layer, &factory);
        presetsFolder = new QStringProperty(QStringLiteral("PresetsFolder"), QStringLiteral("/home"), true,
                                            100, &factory, nullptr, preferences);
        inner = new TestController(QStringLiteral("Inner"), preferences, &layer, &factory);
        deeperPresetsFolder = new QStringProperty(QStringLiteral("PresetsFolder"), QString(), true, 100,
                                                  &factory, nullptr, inner);
        deep = new QIntProperty(QStringLiteral("Deep"), 1, 0, 9, &factory, nullptr, inner);
        volume = new QIntProperty(QStringLiteral("Volume"), 1, 0, 9, &factory, nullptr, preferences);
        new QIntProperty(QStringLiteral("Level"), 1, 0, 9, &factory, nullptr, volume);
    }

    NormalizationAlgorithmFactory factory;
    ControlLayer layer{&factory};
    TestController* preferences;
    TestController* inner;
    QStringProperty* presetsFolder;
    QStringProperty* deeperPresetsFolder;
    QIntProperty* deep;
    QIntProperty* volume;
};

TEST_F(PropertyTreeTest, LooksUpPaths) {
    struct Case {
        const char* path;
        QObjProperty* expected;
    };
    const Case cases[] = {
        {"/Preferences/PresetsFolder", presetsFolder},
        {"Preferences/PresetsFolder", presetsFolder},
        {"//Preferences//PresetsFolder//", presetsFolder},
        {"/Preferences/Deep", deep},
        {"/Preferences/Inner/Deep", deep},
        {"/Preferences/Inner/PresetsFolder", deeperPresetsFolder},
        {"/PresetsFolder", presetsFolder},
        {"/Preferences/Volume/Level", nullptr},
        {"/Inner/Deep", nullptr},
        {"/Missing/PresetsFolder", nullptr},
        {"/Preferences/Missing", nullptr},
        {"/Preferences/Inner", nullptr},
    };
    g_emptyPathMessages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countEmptyPathMessages);
    for (const Case& c : cases) {
        EXPECT_EQ(layer.getProperty(QString::fromUtf8(c.path)), c.expected) << c.path;
    }
    EXPECT_EQ(g_emptyPathMessages, 0);
    for (const char* empty : {"", "/", "///"}) {
        g_emptyPathMessages = 0;
        EXPECT_EQ(layer.getProperty(QString::fromUtf8(empty)), nullptr) << '"' << empty << '"';
        EXPECT_EQ(g_emptyPathMessages, 1) << '"' << empty << '"';
    }
    qInstallMessageHandler(previous);
}

TEST_F(PropertyTreeTest, PathStopsAtTheFirstUnnamedAncestor) {
    auto* signalFlow = new TestController(QStringLiteral("SignalFlow"), &layer);
    auto* dsp = new TestController(QStringLiteral("Dsp0"), signalFlow);
    auto* block = new TestController(QStringLiteral("Block3"), dsp);
    auto* gain = new QIntProperty(QStringLiteral("Gain"), 0, 0, 10, nullptr, nullptr, block);
    EXPECT_EQ(gain->path(), QStringLiteral("/SignalFlow/Dsp0/Block3/Gain"));
    EXPECT_EQ(layer.getProperty(gain->path()), gain);

    auto* direct = new QIntProperty(QStringLiteral("Direct"), 0, 0, 10, nullptr, nullptr, &layer);
    EXPECT_EQ(direct->path(), QStringLiteral("/Direct"));

    auto* unnamed = new TestController(QString(), block);
    auto* below = new QIntProperty(QStringLiteral("Below"), 0, 0, 10, nullptr, nullptr, unnamed);
    EXPECT_EQ(below->path(), QStringLiteral("/Below"));
}

TEST_F(PropertyTreeTest, UnchangedEnabledAndFlagsEmitNothing) {
    QSignalSpy enabled(volume, &QObjProperty::enabledChanged);
    volume->setEnabled(true);
    EXPECT_EQ(enabled.count(), 0);
    volume->setEnabled(false);
    volume->setEnabled(false);
    EXPECT_EQ(enabled.count(), 1);
    EXPECT_FALSE(volume->enabled());
#ifndef KX_CONTROLLAYER_UPDATER
    QSignalSpy flags(volume, &QObjProperty::flagsChanged);
    volume->setFlags(0);
    EXPECT_EQ(flags.count(), 0);
    volume->setFlags(1);
    volume->setFlags(1);
    EXPECT_EQ(flags.count(), 1);
    EXPECT_EQ(volume->property("flags").toInt(), 1);
#endif
}

TEST_F(PropertyTreeTest, ControllerHandlesItsOwnWriteBeforeTheSetterReturns) {
    QObject::connect(volume, &QObjProperty::changed, preferences, &Controller::onPropertyChanged);
    int valueSeen = -1;
    preferences->onChange = [&](QObjProperty* property) {
        valueSeen = static_cast<QIntProperty*>(property)->value();
    };
    volume->setValue(7);
    // Handled inside the call, with the new value already stored.
    EXPECT_EQ(preferences->changes, QStringList{QStringLiteral("Volume")});
    EXPECT_EQ(valueSeen, 7);
    volume->setValue(7);
    EXPECT_EQ(preferences->changes.size(), 1);
}

TEST_F(PropertyTreeTest, IdleVisitsEveryControllerOncePerTick) {
    auto* deeper = new TestController(QStringLiteral("Deeper"), inner);
    layer.onIdleTimeout();
    EXPECT_EQ(preferences->idleCalls, 1);
    EXPECT_EQ(inner->idleCalls, 1);
    EXPECT_EQ(deeper->idleCalls, 1);
}

TEST(ControlLayerTest, IdleTimerTicksEvery50MillisecondsOfClockTime) {
    KxClock::setVirtual(true);
    {
        NormalizationAlgorithmFactory factory;
        ControlLayer layer(&factory);
        auto* controller = new TestController(QStringLiteral("Application"), nullptr, &layer, &factory);
        layer.addController(controller);
        EXPECT_EQ(controller->parent(), &layer);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->idleCalls, 0);
        KxClock::advance(1000 * 1000000ull);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->idleCalls, 20);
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
    TestController controller(QStringLiteral("Account"), nullptr, &layer, &factory, &stack);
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
        EXPECT_EQ(property->undoStack(), nullptr);
    }
    static_cast<TwoStateProperty*>(created[0])->setState(true);
    static_cast<QStringProperty*>(created[1])->setString(QStringLiteral("guitarist"));
    static_cast<QIntProperty*>(created[2])->setValue(40);
    static_cast<QRealProperty*>(created[3])->setValue(2.5);
    EXPECT_EQ(controller.changes, (QStringList{QStringLiteral("LoggedIn"), QStringLiteral("User"),
                                               QStringLiteral("Progress"), QStringLiteral("Level")}));
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(static_cast<QRealProperty*>(created[3])->displayValue(), QStringLiteral("2.5"));
}
#endif

} // namespace
