#pragma once
// The editor as a new user meets it: the real root object and its window on an X server, driven
// only by mouse and key events at the places the window shows, with the unit plugged in as a
// case asks. Waits are for states, never for time; the unit counts no protocol error.

#include "app/controllayer/QObjProperty.h"
#include "app/controllayer/tests/QtPrinters.h"
#include "app/root/tests/RootOnMachine.h"
#include "app/shell/dialogs/FileDialogProvider.h"

#include <QByteArray>
#include <QMap>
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

    SimFloorUnit& unit() { return *m_machine->unitOf(m_unit); }
    // The unit's requests so far, and how many of one channel and opcode came since `from`.
    std::size_t requests() { return unit().frames().requests().size(); }
    int requestsSince(std::size_t from, int channel, int opcode);

    // The signal-flow view's grid and a block slot's item in it (16 x DSP + number).
    QQuickItem* grid() const;
    QQuickItem* blockItem(int slot) const;
    static QString blockPath(int slot);
    QString modelAt(int slot) const { return string(blockPath(slot) + "/Model"); }
    // The slot (16 x DSP + number) drawn at a path and position, -1 when none is.
    int slotAt(int dsp, int path, int position) const;
    // Puts a model into the slot at that place through the control layer, as a case's start; the
    // slot that holds it then.
    int place(int dsp, int path, int position, const QString& model);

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
    // Opens the combo box by a click and clicks its entry.
    void choose(QQuickItem* combo, int index);
    // Press at `from`, move in steps to `to`, release there.
    void drag(QPointF from, QPointF to);
    // Files dragged in from outside the window (with any more formats, as the lists' own drags
    // carry them) over an item and dropped on its middle; whether the window took the drop.
    bool dropOn(QQuickItem* item, const QStringList& files, const QMap<QString, QByteArray>& formats = {});
    // The window as it shows now, into the build's pictures folder.
    void shoot(const QString& name);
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
    // The file dialogs' answers in turn (cancelled when none is left) and what they were asked.
    QList<QStringList> m_dialogAnswers;
    QList<FileDialogRequest> m_dialogRequests;
    int m_unit = 0;
};
