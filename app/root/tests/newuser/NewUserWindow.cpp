/*
 * Drives the editor's window for the tests as a user would, with mouse, key and drop events sent
 * to the window itself, and reads the outcome back from control properties and visible items.
 * Items are found by object name or by a chain of properties from the window, and at() turns an
 * item into the scene point an event goes to. SetUp shows the window and puts scripted answers in
 * place of the file dialogs. Tests then call plugAndWait before they touch presets or blocks.
 * Since effects may arrive later through the event loop, until() polls for an expected change,
 * while settle() lets events run where none is expected.
 */
#include "app/root/tests/newuser/NewUserWindow.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/LibraryController.h"
#include "app/root/WindowScreenshot.h"
#include "testsupport/app/EditorEventLoop.h"

#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

namespace {

// Depth-first search that begins with the start object itself. Only quick items can match, but the
// search also passes through other objects. Where two items share a name the first one met wins,
// so callers start from the nearest page, panel or row.
QQuickItem* findNamed(QObject* from, const QString& name) {
    if (from == nullptr) {
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(from);
    if (item != nullptr && from->objectName() == name) {
        return item;
    }
    // Delegates and loaded items are visual children only; declared ones QObject children too.
    QList<QObject*> below = from->children();
    if (item != nullptr) {
        for (QQuickItem* child : item->childItems()) {
            // An item can be both a QObject child and a visual child of the same parent; without
            // this check its whole subtree would be searched twice.
            if (!below.contains(child)) {
                below.append(child);
            }
        }
    }
    for (QObject* child : below) {
        if (QQuickItem* found = findNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The dialogs answer through the fixture's script, as a user picking files would.
class ScriptedDialogs : public FileDialogProvider {
public:
    // Holds references to the fixture's lists, so answers a test sets after SetUp are still seen.
    // Both lists must outlive this object.
    ScriptedDialogs(QList<QStringList>& answers, QList<FileDialogRequest>& requests)
        : m_answers(answers), m_requests(requests) {}
    QStringList run(const FileDialogRequest& request) override {
        m_requests.append(request);
        // Each answer serves one dialog. With one answer scripted, a second dialog gets an empty
        // list, yet its request is recorded all the same.
        return m_answers.isEmpty() ? QStringList() : m_answers.takeFirst();
    }

private:
    QList<QStringList>& m_answers;
    QList<FileDialogRequest>& m_requests;
};

} // namespace

void NewUserWindow::SetUp() {
    RootOnMachine::SetUp();
    // A fatal failure in the base SetUp returns only from that call, so it is checked here before
    // m_root is used.
    ASSERT_FALSE(HasFatalFailure());
    m_root->setFileDialogProvider(std::make_unique<ScriptedDialogs>(m_dialogAnswers, m_dialogRequests));
    // The handler captures this fixture and is set on the class, not on an object, so TearDown has
    // to take it back.
    LibraryController::setMessageBox(
        [this](const QString& title, const QString& text) { m_boxes.append(title + " | " + text); });
    QQuickWindow* shown = window();
    shown->setProperty("animated", false);
    shown->resize(1280, 860);
    shown->show();
    shown->requestActivate();
    // Items get active focus only in an active window, and the key tests depend on that focus.
    ASSERT_TRUE(until([shown] { return shown->isExposed() && shown->isActive(); }));
}

void NewUserWindow::TearDown() {
    // m_root is empty if the base SetUp failed early, and then there is no window to ask for.
    if (QQuickWindow* shown = m_root ? window() : nullptr) {
        // No button of a case stays down into the next.
        QTest::mouseRelease(shown, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    }
    // Checked after each case, so a test fails on a protocol error even when its own checks
    // passed.
    EXPECT_EQ(m_machine->protocolErrors(), 0);
    LibraryController::setMessageBox(nullptr);
    RootOnMachine::TearDown();
}

// Waits in three stages: the connection, the preset names, then the end of the disabled state.
// Tests send input only after the last one.
void NewUserWindow::plugAndWait() {
    m_unit = m_machine->plugUnit("QS0001");
    ASSERT_NE(m_unit, 0);
    ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected"); }));
    auto* names = qobject_cast<QStringListProperty*>(property("/Library/SelectedSetlist"));
    ASSERT_NE(names, nullptr);
    ASSERT_TRUE(until([names] { return names->stringAt(127) != "<UNKNOWN>"; }));
    ASSERT_TRUE(until([this] { return !state("/View/DisableUI"); }));
}

// Here from is a request count taken earlier, used as an index into the log. With 40 requests
// before and 43 now, entries 40, 41 and 42 are looked at; if nothing was added the result is 0.
int NewUserWindow::requestsSince(std::size_t from, int channel, int opcode) {
    const std::vector<SimFrameLayer::Request> all = unit().frames().requests();
    int count = 0;
    for (std::size_t i = from; i < all.size(); ++i) {
        count += all[i].channel == channel && all[i].opcode == opcode ? 1 : 0;
    }
    return count;
}

QQuickItem* NewUserWindow::grid() const {
    QObject* flow =
        editorPage() != nullptr ? editorPage()->property("signalFlow").value<QObject*>() : nullptr;
    return flow != nullptr ? flow->property("signalFlowRoot").value<QQuickItem*>() : nullptr;
}

// Asks by slot number, not by position on the path. The result stays null if the call cannot be
// made.
QQuickItem* NewUserWindow::blockItem(int slot) const {
    QQuickItem* found = nullptr;
    QMetaObject::invokeMethod(named(grid(), "blocks"), "itemAt", Q_RETURN_ARG(QQuickItem*, found),
                              Q_ARG(int, slot));
    return found;
}

// Slots number the blocks across DSPs, 16 to each: slot 21 is Dsp1/Block5.
QString NewUserWindow::blockPath(int slot) {
    return QStringLiteral("/SignalFlow/Dsp%1/Block%2").arg(slot / 16).arg(slot % 16);
}

// A block's place is held in its Path and Position values, not in its number, so all 16 blocks of
// the DSP are searched. A missing property reads -1 and so never matches a real position.
int NewUserWindow::slotAt(int dsp, int path, int position) const {
    for (int n = 0; n < 16; ++n) {
        const QString block = blockPath(16 * dsp + n);
        if (value(block + "/Path") == path && value(block + "/Position") == position) {
            return 16 * dsp + n;
        }
    }
    return -1;
}

int NewUserWindow::place(int dsp, int path, int position, const QString& model) {
    const int slot = slotAt(dsp, path, position);
    auto* editable = qobject_cast<QStringProperty*>(property(blockPath(slot) + "/ModelEditable"));
    if (slot < 0 || editable == nullptr) {
        ADD_FAILURE() << "no slot at " << dsp << "/" << path << "/" << position;
        return -1;
    }
    editable->setString(model);
    int found = -1;
    EXPECT_TRUE(until([&] {
        // Looked up again on each pass, so the block is found by its position even if its slot
        // number changes as the model loads.
        found = slotAt(dsp, path, position);
        return found >= 0 && modelAt(found) == model;
    })) << model.toStdString();
    return found;
}

// Follows object properties from the window: "navigationPanel.tabView" reads navigationPanel, then
// tabView on the result. A link that is missing or holds no object gives null.
QObject* NewUserWindow::member(const QString& chain) const {
    QObject* object = window();
    for (const QString& name : chain.split('.')) {
        if (object == nullptr) {
            return nullptr;
        }
        object = object->property(name.toLatin1().constData()).value<QObject*>();
    }
    return object;
}

QQuickItem* NewUserWindow::named(QObject* from, const QString& name) const {
    return findNamed(from, name);
}

// Functions declared in QML without types take and return QVariant, hence the wrapped argument and
// result. The tab's content is the loader's item, null while nothing is loaded.
QQuickItem* NewUserWindow::tab(QObject* tabView, int index) const {
    QVariant found;
    if (tabView == nullptr || !QMetaObject::invokeMethod(tabView, "getTab", Q_RETURN_ARG(QVariant, found),
                                                         Q_ARG(QVariant, index))) {
        return nullptr;
    }
    QObject* loader = found.value<QObject*>();
    return loader != nullptr ? loader->property("item").value<QQuickItem*>() : nullptr;
}

QQuickItem* NewUserWindow::row(QObject* list, int index) {
    auto* view = qobject_cast<QQuickItem*>(list);
    if (view == nullptr) {
        return nullptr;
    }
    // Brought into the part of the list that shows, as a user scrolls to it: the list may move
    // its rows again as it lays them out.
    QQuickItem* found = nullptr;
    until([&] {
        // Contain.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 1));
        // A list view creates items only around the part it shows, so a far row has none until the
        // view has been positioned.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, index));
        if (found == nullptr || found->width() <= 0) {
            return false;
        }
        const QRectF shown = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
        // Clicks go to a row's middle, so it is enough that this point lies within the list; the
        // row's edges may be cut off.
        return shown.contains(found->mapToScene(QPointF(found->width() / 2, found->height() / 2)));
    });
    return found;
}

// A negative x means the item's middle, whatever y holds. A null item records a failure and yields
// the point (0, 0).
QPointF NewUserWindow::at(QQuickItem* item, QPointF offset) const {
    if (item == nullptr) {
        ADD_FAILURE() << "no item";
        return {};
    }
    if (offset.x() < 0) {
        offset = QPointF(item->width() / 2, item->height() / 2);
    }
    return item->mapToScene(offset);
}

void NewUserWindow::click(QQuickItem* item, Qt::MouseButton button, Qt::KeyboardModifiers modifiers,
                          QPointF offset) {
    QTest::mouseClick(window(), button, modifiers, at(item, offset).toPoint());
}

void NewUserWindow::clickAt(QPointF point, Qt::MouseButton button) {
    QTest::mouseClick(window(), button, Qt::NoModifier, point.toPoint());
}

void NewUserWindow::doubleClick(QQuickItem* item) {
    QTest::mouseDClick(window(), Qt::LeftButton, Qt::NoModifier, at(item).toPoint());
}

void NewUserWindow::hover(QQuickItem* item, QPointF offset) {
    QTest::mouseMove(window(), at(item, offset).toPoint());
}

void NewUserWindow::choose(QQuickItem* combo, int index) {
    ASSERT_NE(combo, nullptr);
    click(named(combo, "boxArea"));
    QQuickItem* popup = named(combo, "popup");
    ASSERT_TRUE(until([popup] { return popup->isVisible(); }));
    QQuickItem* entry = nullptr;
    ASSERT_TRUE(until([&] {
        // Looked up on each pass, as the entry may not exist or have a size yet when the popup
        // first shows.
        entry = named(popup, QStringLiteral("entry%1").arg(index));
        return entry != nullptr && entry->width() > 0;
    }));
    click(entry);
    // An open popup could take the next click, so the choice ends only once it has closed.
    ASSERT_TRUE(until([popup] { return !popup->isVisible(); }));
}

void NewUserWindow::drag(QPointF from, QPointF to) {
    QQuickWindow* shown = window();
    QTest::mousePress(shown, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    // Past the drag threshold before the way itself.
    const qreal lead = to.x() >= from.x() ? 16 : -16;
    QPointF point(from.x() + lead, from.y());
    QTest::mouseMove(shown, point.toPoint());
    constexpr int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        point = QPointF(from.x() + lead + (to.x() - from.x()) * i / steps,
                        from.y() + (to.y() - from.y()) * i / steps);
        QTest::mouseMove(shown, point.toPoint());
    }
    QTest::mouseRelease(shown, Qt::LeftButton, Qt::NoModifier, point.toPoint());
}

bool NewUserWindow::dropOn(QQuickItem* item, const QStringList& files,
                           const QMap<QString, QByteArray>& formats) {
    QQuickWindow* shown = window();
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) {
        urls.append(QUrl::fromLocalFile(file));
    }
    data.setUrls(urls);
    for (auto it = formats.begin(); it != formats.end(); ++it) {
        data.setData(it.key(), it.value());
    }
    const QPointF target = at(item);
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
    // In over the item's left edge, across to its middle, then let go, as a pointer brings it.
    QPointF point = at(item, QPointF(1, item->height() / 2));
    QDragEnterEvent enter(point.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown, &enter);
    constexpr int steps = 4;
    for (int i = 1; i <= steps; ++i) {
        // Divides what is left by the steps left, which gives equal steps that end on the target.
        // From x 1 to 41 the points are 11, 21, 31 and 41.
        point += (target - point) / (steps + 1 - i);
        QDragMoveEvent move(point.toPoint(), actions, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(shown, &move);
        QCoreApplication::processEvents();
    }
    QDropEvent drop(target, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown, &drop);
    // Tells whether the item took the drop, so tests can also check that one is turned down.
    return drop.isAccepted();
}

void NewUserWindow::shoot(const QString& name) {
    QDir().mkpath(QStringLiteral(KX_SCREENSHOT_DIR));
    const QImage image = WindowScreenshot::grab(window());
    EXPECT_TRUE(!image.isNull() && image.save(QStringLiteral(KX_SCREENSHOT_DIR "/") + name))
        << name.toStdString();
}

void NewUserWindow::key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window(), Qt::Key(key), modifiers);
}

// Sends one key click per character to whatever has focus. Only Latin-1 characters can be typed
// this way.
void NewUserWindow::type(const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(window(), c.toLatin1());
    }
}

bool NewUserWindow::until(const std::function<bool()>& condition, std::uint64_t boundMs) {
    return processEventsUntil(condition, boundMs);
}

void NewUserWindow::settle() {
    processEventsFor(1000);
}

// Gives -1 when the path names no integer property, which slotAt relies on.
int NewUserWindow::value(const QString& path) const {
    auto* found = qobject_cast<QIntProperty*>(property(path));
    return found != nullptr ? found->value() : -1;
}

bool NewUserWindow::state(const QString& path) const {
    auto* found = qobject_cast<TwoStateProperty*>(property(path));
    return found != nullptr && found->state();
}

// A null item reads as empty text, so a wait can poll for an item that has not been created yet.
QString NewUserWindow::text(QObject* item) const {
    return item != nullptr ? item->property("text").toString() : QString();
}
