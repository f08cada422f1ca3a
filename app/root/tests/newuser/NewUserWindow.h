#pragma once
// The editor as a new user meets it: the real root object and its window on an X server, driven
// only by mouse and key events at the places the window shows, with the unit plugged in as a
// case asks. Waits are for states, never for time; the unit counts no protocol error.

#include "app/controllayer/tests/QtPrinters.h"
#include "app/root/tests/RootOnMachine.h"

#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>

class QQuickItem;

class NewUserWindow : public RootOnMachine {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs the unit in and waits until the window has the unit's names and its flow.
    void plugAndWait();

    // A QML property holding an object, followed along "a.b.c" from the window.
    QObject* member(const QString& chain) const;
    // The first item below (or at) `from` with that object name, visual children included.
    QQuickItem* named(QObject* from, const QString& name) const;
    // The item of a tab of a TabView.
    QQuickItem* tab(QObject* tabView, int index) const;
    QQuickItem* editorPage() const { return tab(member("mainPanel.tabView"), 0); }
    QQuickItem* patchList() const { return tab(member("navigationPanel.tabView"), 0); }
    // The row of a list view, brought into view first.
    QQuickItem* row(QObject* list, int index);

    // The window's point of an item's point (its middle by default).
    QPointF at(QQuickItem* item, QPointF offset = QPointF(-1, -1)) const;
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier, QPointF offset = QPointF(-1, -1));
    void clickAt(QPointF point, Qt::MouseButton button = Qt::LeftButton);
    void doubleClick(QQuickItem* item);
    void hover(QQuickItem* item, QPointF offset = QPointF(-1, -1));
    // Press at `from`, move in steps to `to`, release there.
    void drag(QPointF from, QPointF to);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void type(const QString& text);

    bool until(const std::function<bool()>& condition, std::uint64_t boundMs = 60000);
    // The unit's answers to what was sent come in first.
    void settle();

    // Control-layer values, read the way the views read them.
    int value(const QString& path) const;
    bool state(const QString& path) const;
    QString text(QObject* item) const;
    // The messages the program showed in a box, "title | text".
    QStringList m_boxes;
};
