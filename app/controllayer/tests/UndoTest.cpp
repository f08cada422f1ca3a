/*
 * Checks that writes to properties holding an undo stack turn into commands, and that undoing and
 * redoing them restores the value with its signals. A setter pushes a command onto the fixture's
 * QUndoStack, and the command carries the property's path as its text. Tests then drive the stack
 * directly or through an UndoManager. Merging of real values, a deleted target and a manager
 * without a stack are covered as special cases.
 */
#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllayer/UndoManager.h"
#include "app/controllayer/tests/RealPropertyMaker.h"
#include "app/controllayer/tests/TestController.h"

#include <QSignalSpy>
#include <QUndoStack>

#include "app/controllayer/tests/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// A controller below the unnamed root, holding properties that record into one undo stack.
class UndoTest : public ::testing::Test {
protected:
    QObject m_root;
    // Owned by m_root, as are the properties made with new below it. Properties declared as locals
    // in a test are destroyed first and take themselves out of this parent.
    TestController* m_settings = new TestController(QStringLiteral("Settings"), &m_root);
    NormalizationAlgorithmFactory m_factory;
    QUndoStack m_stack;
};

TEST_F(UndoTest, IntUndoRestoresAndSignals) {
    QIntProperty property(QStringLiteral("Brightness"), 0, 0, 10, &m_factory, &m_stack, m_settings);
    property.setValue(5);
    property.setValue(7);
    // The value is clamped before it is recorded, so this command goes from 7 to 10.
    property.setValue(70);
    EXPECT_EQ(property.value(), 10);
    EXPECT_EQ(m_stack.count(), 3);
    m_stack.undo();
    m_stack.undo();
    // The spies are attached at value 5, so they count one undo to 0 and one redo back to 5.
    QSignalSpy value(&property, &QIntProperty::valueChanged);
    QSignalSpy changed(&property, &QObjProperty::changed);
    m_stack.undo();
    EXPECT_EQ(property.value(), 0);
    m_stack.redo();
    EXPECT_EQ(property.value(), 5);
    EXPECT_EQ(value.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    // Undo and redo write the value; they push nothing.
    EXPECT_EQ(m_stack.count(), 3);
    EXPECT_EQ(m_stack.text(0), QStringLiteral("/Settings/Brightness"));
}

TEST_F(UndoTest, RealCommandsMergeOnlyAfterActingTwice) {
    struct Case {
        int actingCalls;
        int entries;
    };
    // Calling setActing(true) once doesn't allow merging; from the second call on, successive
    // writes join one entry.
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 1}}) {
        QUndoStack undo;
        QRealProperty* property =
            makeRealProperty(&m_factory, 1.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, &undo, m_settings);
        for (int i = 0; i < c.actingCalls; ++i) {
            property->setActing(true);
        }
        property->setValue(2.0);
        property->setValue(3.0);
        EXPECT_EQ(undo.count(), c.entries) << c.actingCalls;
        undo.undo();
        // A merged entry spans 1.0 to 3.0, so one undo returns to 1.0. With separate entries it
        // takes back just the last write and leaves 2.0.
        EXPECT_NEAR(property->value(), c.entries == 1 ? 1.0 : 2.0, 1e-12) << c.actingCalls;
        delete property;
    }
}

TEST_F(UndoTest, MergeNeedsTheSameProperty) {
    QRealProperty* first =
        makeRealProperty(&m_factory, 1.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, &m_stack, m_settings);
    QRealProperty* second =
        makeRealProperty(&m_factory, 1.0, 0.0, 10.0, QStringLiteral("%.1f"), 0, &m_stack, m_settings);
    // The maker names both "Real"; renaming one makes them differ in path as well as in identity.
    second->setObjectName(QStringLiteral("Other"));
    first->setActing(true);
    first->setActing(true);
    first->setValue(2.0);
    // The top command belongs to the other property, so this write has to open an entry of its own
    // even though the first property is acting.
    second->setValue(4.0);
    EXPECT_EQ(m_stack.count(), 2);
}

TEST_F(UndoTest, ManagerReflectsTheStack) {
    UndoManager manager(&m_stack);
    QStringProperty name(QStringLiteral("Name"), QString(), true, 32, &m_factory, &m_stack, m_settings);
    QSignalSpy canUndo(&manager, &UndoManager::canUndoChanged);
    QSignalSpy redoText(&manager, &UndoManager::redoTextChanged);
    EXPECT_TRUE(manager.isClean());
    name.setString(QStringLiteral("Clean"));
    EXPECT_TRUE(manager.canUndo());
    EXPECT_FALSE(manager.isClean());
    EXPECT_EQ(manager.undoText(), QStringLiteral("/Settings/Name"));
    manager.undo();
    EXPECT_EQ(name.string(), QString());
    EXPECT_EQ(manager.redoText(), QStringLiteral("/Settings/Name"));
    EXPECT_TRUE(manager.canRedo());
    // The two signals are the change to true on the first write and back to false on the undo.
    EXPECT_EQ(canUndo.count(), 2);
    EXPECT_GE(redoText.count(), 1);
    manager.redo();
    EXPECT_EQ(name.string(), QStringLiteral("Clean"));

    // Both writes between beginMacro and endMacro form one entry under the macro's text, so a
    // single undo skips "A" and returns to "Clean".
    manager.beginMacro(QStringLiteral("Rename"));
    name.setString(QStringLiteral("A"));
    name.setString(QStringLiteral("B"));
    manager.endMacro();
    EXPECT_EQ(manager.undoText(), QStringLiteral("Rename"));
    manager.undo();
    EXPECT_EQ(name.string(), QStringLiteral("Clean"));

    // Without a stack the manager answers false or an empty text, isClean() included, and undo()
    // must do nothing.
    UndoManager withoutStack;
    EXPECT_FALSE(withoutStack.canUndo());
    EXPECT_FALSE(withoutStack.isClean());
    EXPECT_EQ(withoutStack.redoText(), QString());
    withoutStack.undo();
}

TEST_F(UndoTest, EveryTypeTakesTheCommandPath) {
    TwoStateProperty bypass(QStringLiteral("Bypass"), false, &m_factory, &m_stack, m_settings);
    QStringListProperty names(QStringLiteral("Names"), {QStringLiteral("A")}, &m_factory, &m_stack,
                              m_settings);
    QStringProperty notify(QStringLiteral("Status"), QStringLiteral("x"), false, 10, true, &m_factory,
                           &m_stack, m_settings);
    bypass.setState(true);
    QSignalSpy count(&names, &QStringListProperty::countChanged);
    names.setStringList({QStringLiteral("A"), QStringLiteral("B")});
    // The text equals the one held, but alwaysNotify is set, so the write is still recorded and
    // makes the third entry.
    notify.setString(QStringLiteral("x"));
    EXPECT_EQ(m_stack.count(), 3);
    EXPECT_EQ(count.count(), 1);
    m_stack.undo();
    // Commands are undone last first: the status text, then the names, which shrink to one entry
    // and signal countChanged a second time.
    m_stack.undo();
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(count.count(), 2);
    m_stack.undo();
    EXPECT_FALSE(bypass.state());
    EXPECT_EQ(bypass.string(), QString());
#ifndef KX_CONTROLLAYER_UPDATER
    BitsetProperty selection(QStringLiteral("Selection"), {false, true}, &m_factory, &m_stack, m_settings);
    // Construction records nothing; the three entries are the undone ones, still there for redo.
    EXPECT_EQ(m_stack.count(), 3);
    QSignalSpy first(&selection, &BitsetProperty::firstTrueIndexChanged);
    selection.setBitset({true, true});
    EXPECT_EQ(selection.firstTrueIndex(), 0);
    // Undo must refresh the derived values too: the first index goes from 1 to 0 and back, one
    // signal each way.
    m_stack.undo();
    EXPECT_EQ(selection.firstTrueIndex(), 1);
    EXPECT_EQ(selection.trueBitsCount(), 1);
    EXPECT_EQ(first.count(), 2);
#endif
}

TEST_F(UndoTest, CommandOfADeletedPropertyDoesNothing) {
    auto* property = new QIntProperty(QStringLiteral("Gone"), 0, 0, 10, &m_factory, &m_stack, m_settings);
    property->setValue(3);
    // The command stays on the stack after its target is gone. Undo and redo must notice this and
    // skip the write, and the entry itself is kept.
    delete property;
    m_stack.undo();
    m_stack.redo();
    EXPECT_EQ(m_stack.count(), 1);
}

} // namespace
