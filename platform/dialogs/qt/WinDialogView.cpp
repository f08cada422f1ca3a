/*
 * Shows the model's windows as Qt widgets and passes a person's input back to the model. The
 * observer notes windows that come and go and marks the view dirty; the idle handler, run from the
 * model's dialog loop, then calls sync and lets Qt handle events for a moment. On a window's first
 * sync, kindOf picks a widget type and make builds it; update copies the model's state into it
 * then and on later syncs. Input goes the other way through the WinUser calls, and the next sync
 * shows what the model made of it. The shared state in gView belongs to the thread that called
 * install.
 */
#include "platform/dialogs/qt/WinDialogView.h"

#include "platform/dialogs/WinCommCtrl.h"
#include "platform/dialogs/WinGdi.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtWidgets/QApplication>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <vector>

namespace {

// Chooses the widget make builds and the branch update takes. None is for a window without
// WS_CHILD whose class is not known here; sync builds nothing for it.
enum class Kind {
    Dialog,
    Page,
    Push,
    Check,
    Radio,
    Group,
    Label,
    Picture,
    Combo,
    Slider,
    Tabs,
    Edit,
    Progress,
    List,
    Spin,
    None
};

// The pointer is a QPointer because Qt deletes child widgets along with their parent: it then
// reads null instead of dangling, and its users test for that.
struct Shown {
    Kind kind = Kind::None;
    QPointer<QWidget> widget;
};

// Creation order matters: a parent comes before its children, so one pass of sync has the parent's
// widget ready when a child needs it.
struct View {
    WinDialogView::Options options;
    std::vector<HWND> windows; // in creation order
    std::map<HWND, Shown> shown;
    // Set by observe on a change and cleared at the start of sync; idle syncs only while it is
    // set.
    bool dirty = false;
    bool screenshotTaken = false;
    // Started by the first sync that finds firstDialog visible; the screenshot's delay is counted
    // from there.
    QElapsedTimer firstShown;
    HWND firstDialog = nullptr;
};

View* gView = nullptr;
// The GUI thread while a view is installed (0: none); read by every thread's window changes.
std::atomic<DWORD> gViewThread{0};

// Text that does not fit the 1024-unit buffer is cut.
QString textOf(HWND window) {
    char16_t buffer[1024];
    const int length = GetWindowTextW(window, buffer, 1024);
    return QString::fromUtf16(buffer, length);
}

// "&Apply" for a label: the mnemonic's mark dropped ("&&" stays one '&').
QString plain(QString text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // The mark is skipped and the character after it is copied unread, so "R&&D" gives "R&D".
        // A '&' at the very end has nothing to mark and stays.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

DWORD styleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

// Compares class names in lower case, the form WinWindowClass has to return. Once a widget exists
// sync keeps its kind, so a later change of button type does not replace the widget.
Kind kindOf(HWND window) {
    const std::u16string cls = WinWindowClass(window);
    const DWORD style = styleOf(window);
    if (cls == u"#32770" || cls == u"kxmessagebox") {
        // The same class serves both: with WS_CHILD it is a page placed inside another window,
        // without it a window of its own.
        return (style & WS_CHILD) != 0 ? Kind::Page : Kind::Dialog;
    }
    if (cls == u"button") {
        // The button type is a number in the low bits, not a set of flags. BS_AUTORADIOBUTTON is
        // 9, which contains the bit of BS_DEFPUSHBUTTON (1), so the masked value must be compared
        // whole.
        switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return Kind::Group;
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return Kind::Check;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return Kind::Radio;
        // Plain and default push buttons both land here; update tells them apart again for the
        // default mark.
        default:
            return Kind::Push;
        }
    }
    if (cls == u"static") {
        const DWORD type = style & SS_TYPEMASK;
        return type == SS_BITMAP || type == SS_ICON ? Kind::Picture : Kind::Label;
    }
    if (cls == u"combobox") {
        return Kind::Combo;
    }
    if (cls == u"msctls_trackbar32") {
        return Kind::Slider;
    }
    if (cls == u"systabcontrol32") {
        return Kind::Tabs;
    }
    if (cls == u"edit") {
        return Kind::Edit;
    }
    if (cls == u"msctls_progress32") {
        return Kind::Progress;
    }
    if (cls == u"syslistview32") {
        return Kind::List;
    }
    if (cls == u"msctls_updown32") {
        return Kind::Spin;
    }
    if ((style & WS_CHILD) != 0) {
        // Our own classes (meters, grids) are drawn from their pixels.
        return Kind::Picture;
    }
    return Kind::None;
}

// Draws a window's pixel surface.
class PixelWidget : public QWidget {
public:
    PixelWidget(HWND window, QWidget* parent) : QWidget(parent), m_window(window) {}

protected:
    // The surface is fetched anew on each paint and nothing is cached, so the repaint that update
    // requests is enough to show new drawing.
    void paintEvent(QPaintEvent*) override {
        int width = 0, height = 0;
        const std::uint32_t* pixels = WinWindowPixels(m_window, &width, &height);
        if (pixels == nullptr || width <= 0 || height <= 0) {
            return;
        }
        // A surface of one colour (an empty picture) shows what lies beneath.
        if (std::all_of(pixels, pixels + width * height, [&](std::uint32_t p) { return p == pixels[0]; })) {
            return;
        }
        // The image wraps the surface's memory without copying, with rows of width * 4 bytes, so
        // the pixels must stay in place until drawImage is done. Format_RGB32 ignores the top
        // byte, which GDI colours leave at zero.
        QImage image(reinterpret_cast<const uchar*>(pixels), width, height, width * 4, QImage::Format_RGB32);
        QPainter painter(this);
        painter.drawImage(0, 0, image);
    }

private:
    HWND m_window;
};

// A dialog's top-level window: closing asks the dialog, keys go to the model.
class DialogWidget : public QWidget {
public:
    explicit DialogWidget(HWND window) : m_window(window) {}

protected:
    // The event is ignored so that Qt leaves the window open: the dialog's procedure decides what
    // WM_CLOSE does, and the widget goes only when observe hears that the window was destroyed.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        PostMessageW(m_window, WM_CLOSE, 0, 0);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            const bool control = (key->modifiers() & Qt::ControlModifier) != 0;
            const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
            // Qt reports Shift+Tab as Key_Backtab, so both keys are tested and the direction
            // travels in the shift argument.
            if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && control) {
                WinUserKey(m_window, VK_TAB, true, shift);
                return true;
            }
            // Escape takes the same road as the close button, so the dialog has one place to
            // refuse or confirm.
            if (key->key() == Qt::Key_Escape) {
                PostMessageW(m_window, WM_CLOSE, 0, 0);
                return true;
            }
        }
        return QWidget::event(e);
    }

private:
    // The model's handle, not a pointer to its data: messages are addressed by it.
    HWND m_window;
};

// A person's focus, clicks below a list's rows and a list's keys go to the model.
class InputFilter : public QObject {
public:
    // Owned by the widget it serves and deleted with it. A list has two of these: sync puts one on
    // the table, which gets the keys, and make puts one on the viewport, which gets the mouse.
    InputFilter(HWND window, QObject* parent) : QObject(parent), m_window(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) {
            WinUserFocus(m_window);
            // The sync waits for a zero timer so that Qt finishes delivering the focus event
            // before widgets are changed. The event itself is not swallowed, so Qt's own focus
            // handling still runs.
            QTimer::singleShot(0, [] { WinDialogView::sync(); });
        }
        auto* table = qobject_cast<QTableWidget*>(parent());
        if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched) != nullptr) {
            // Up and Down in a number box: its spin buddy's keys.
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                WinUserKey(m_window, key->key() == Qt::Key_Up ? VK_UP : VK_DOWN, false, false);
                return true;
            }
        }
        // From here on only lists are concerned; other widgets keep their normal Qt handling.
        if (table == nullptr) {
            return false;
        }
        if (e->type() == QEvent::MouseButtonPress && watched == table->viewport()) {
            auto* mouse = static_cast<QMouseEvent*>(e);
            table->setFocus(Qt::MouseFocusReason);
            const QModelIndex at = table->indexAt(mouse->pos());
            // A press that hits no cell is sent as -1, so a click below the last row of a
            // three-row list reaches the model as "no item" with its modifiers. Returning true
            // keeps the table from acting on the press as well.
            WinUserClickItem(m_window, at.isValid() ? at.row() : -1,
                             (mouse->modifiers() & Qt::ControlModifier) != 0,
                             (mouse->modifiers() & Qt::ShiftModifier) != 0);
            QTimer::singleShot(0, [] { WinDialogView::sync(); });
            return true;
        }
        if (e->type() == QEvent::KeyPress && watched == table) {
            auto* key = static_cast<QKeyEvent*>(e);
            int code = 0;
            switch (key->key()) {
            case Qt::Key_Up:
                code = VK_UP;
                break;
            case Qt::Key_Down:
                code = VK_DOWN;
                break;
            case Qt::Key_Home:
                code = VK_HOME;
                break;
            case Qt::Key_End:
                code = VK_END;
                break;
            default:
                // Other keys go on to Qt, so Tab still moves the focus.
                return false;
            }
            WinUserKey(m_window, code, (key->modifiers() & Qt::ControlModifier) != 0,
                       (key->modifiers() & Qt::ShiftModifier) != 0);
            // Swallowed, since the table would otherwise move its own current cell apart from the
            // model's.
            return true;
        }
        return false;
    }

private:
    HWND m_window;
};

// Gives a null pixmap when the list has no such icon or its bytes cannot be decoded. The ratio is
// kept: a 32 by 16 image becomes 16 by 8.
QPixmap iconOf(HIMAGELIST images, int index) {
    DWORD size = 0;
    const unsigned char* bytes = WinImageListIconBytes(images, index, &size);
    QImage image;
    if (bytes == nullptr || !image.loadFromData(bytes, static_cast<int>(size))) {
        return QPixmap();
    }
    return QPixmap::fromImage(image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Builds an empty widget and connects its input; texts, ranges and positions come from update. The
// connected signals report a person's actions rather than changes made through setters, so what
// update writes is not sent back to the model as input. The handlers capture the window's handle,
// not model data.
QWidget* make(HWND window, Kind kind, QWidget* parent) {
    switch (kind) {
    case Kind::Dialog: {
        auto* w = new DialogWidget(window);
        // Closing must not free the widget: its life is ruled by the entry in View::shown, and
        // observe or uninstall deletes it.
        w->setAttribute(Qt::WA_DeleteOnClose, false);
        return w;
    }
    case Kind::Page: {
        auto* w = new QWidget(parent);
        return w;
    }
    case Kind::Push: {
        auto* w = new QPushButton(parent);
        QObject::connect(w, &QPushButton::clicked, [window] { WinUserClick(window); });
        return w;
    }
    case Kind::Check: {
        auto* w = new QCheckBox(parent);
        // Qt has already flipped its own box when clicked arrives. The sync afterwards puts back
        // whatever state the model settled on, which may be the old one.
        QObject::connect(w, &QCheckBox::clicked, [window] {
            WinUserClick(window);
            WinDialogView::sync();
        });
        return w;
    }
    case Kind::Radio: {
        auto* w = new QRadioButton(parent);
        // Qt would treat all radio buttons under one parent as a single group, while a dialog may
        // hold several. The model does the grouping and sync shows the result.
        w->setAutoExclusive(false);
        QObject::connect(w, &QRadioButton::clicked, [window] {
            WinUserClick(window);
            WinDialogView::sync();
        });
        return w;
    }
    case Kind::Group:
        return new QGroupBox(parent);
    case Kind::Label: {
        auto* w = new QLabel(parent);
        // Without this QLabel guesses the format, and a text holding something like <b> could be
        // taken for markup.
        w->setTextFormat(Qt::PlainText);
        return w;
    }
    case Kind::Picture:
        return new PixelWidget(window, parent);
    case Kind::Combo: {
        auto* w = new QComboBox(parent);
        // activated fires for a person's choice, even of the item already selected, and not for
        // setCurrentIndex.
        QObject::connect(w, QOverload<int>::of(&QComboBox::activated), [window](int index) {
            WinUserSelect(window, index);
            WinDialogView::sync();
        });
        return w;
    }
    case Kind::Slider: {
        auto* w = new QSlider(Qt::Horizontal, parent);
        w->setTickPosition(QSlider::TicksBelow);
        w->setTickInterval(1);
        // Makes a page move one position, where Qt's default would be ten.
        w->setPageStep(1);
        QObject::connect(w, &QSlider::sliderMoved,
                         [window](int position) { WinUserScroll(window, TB_THUMBTRACK, position); });
        // During a drag the model gets TB_THUMBTRACK for each move, then one TB_THUMBPOSITION on
        // release. The slider no longer counts as held by then, so this sync may set its value.
        QObject::connect(w, &QSlider::sliderReleased, [window, w] {
            WinUserScroll(window, TB_THUMBPOSITION, w->sliderPosition());
            WinDialogView::sync();
        });
        // Qt emits this before it applies the new value. The model is told only the kind of step
        // and works out the position itself; the sync is put off by a zero timer so that the
        // model's position is written after Qt's and wins.
        QObject::connect(w, &QSlider::actionTriggered, [window](int action) {
            UINT code = TB_ENDTRACK;
            switch (action) {
            case QAbstractSlider::SliderSingleStepAdd:
                code = TB_LINEDOWN;
                break;
            case QAbstractSlider::SliderSingleStepSub:
                code = TB_LINEUP;
                break;
            case QAbstractSlider::SliderPageStepAdd:
                code = TB_PAGEDOWN;
                break;
            case QAbstractSlider::SliderPageStepSub:
                code = TB_PAGEUP;
                break;
            case QAbstractSlider::SliderToMinimum:
                code = TB_TOP;
                break;
            case QAbstractSlider::SliderToMaximum:
                code = TB_BOTTOM;
                break;
            default:
                // Dragging also arrives here as a move action, which sliderMoved has already
                // reported.
                return;
            }
            WinUserScroll(window, code);
            QTimer::singleShot(0, [] { WinDialogView::sync(); });
        });
        return w;
    }
    case Kind::Tabs: {
        // The frame stands for the whole control and the bar is a child of it, which update finds
        // by its object name; the two names must match.
        auto* frame = new QFrame(parent);
        frame->setFrameShape(QFrame::StyledPanel);
        auto* bar = new QTabBar(frame);
        bar->setObjectName("tabs");
        bar->setDrawBase(false);
        // The signal comes at the press, before Qt changes the current tab. The delayed sync then
        // sets the tab the model has chosen, even if it stayed on the old one.
        QObject::connect(bar, &QTabBar::tabBarClicked, [window](int index) {
            WinUserSelectTab(window, index);
            QTimer::singleShot(0, [] { WinDialogView::sync(); });
        });
        return frame;
    }
    case Kind::Edit: {
        auto* w = new QLineEdit(parent);
        // textEdited is for typing only; textChanged would also fire when update calls setText and
        // send the model its own text.
        QObject::connect(w, &QLineEdit::textEdited, [window](const QString& text) {
            WinUserType(window, std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                                               static_cast<std::size_t>(text.size())));
        });
        return w;
    }
    case Kind::Progress:
        return new QProgressBar(parent);
    case Kind::List: {
        auto* table = new QTableWidget(parent);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setHighlightSections(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        // The model chooses the rows; the table only shows its choice.
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setIconSize(QSize(16, 16));
        // Mouse events go to the viewport, not to the table, so the filter that sync installs on
        // the table would miss them.
        table->viewport()->installEventFilter(new InputFilter(window, table));
        return table;
    }
    case Kind::Spin: {
        auto* frame = new QWidget(parent);
        const bool across = (styleOf(window) & UDS_HORZ) != 0;
        auto* layout = new QBoxLayout(across ? QBoxLayout::RightToLeft : QBoxLayout::TopToBottom, frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The button that counts up is added first. RightToLeft then puts it on the right and
        // TopToBottom puts it on top, with the -1 button on the left or below.
        for (int steps : {1, -1}) {
            auto* arrow = new QToolButton(frame);
            arrow->setArrowType(across ? (steps > 0 ? Qt::RightArrow : Qt::LeftArrow)
                                       : (steps > 0 ? Qt::UpArrow : Qt::DownArrow));
            arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            QObject::connect(arrow, &QToolButton::clicked, [window, steps] {
                WinUserSpin(window, steps);
                WinDialogView::sync();
            });
            layout->addWidget(arrow);
        }
        return frame;
    }
    default:
        return nullptr;
    }
}

// Refills the whole table from the model's state. The table owns the items it is given and deletes
// those they replace, and lowering the row or column count drops the surplus, so nothing is freed
// here.
void updateList(HWND window, QTableWidget* table) {
    WinListViewState state;
    WinListViewStateOf(window, state);
    const int columns = static_cast<int>(state.columns.size());
    table->setColumnCount(columns);
    table->setRowCount(static_cast<int>(state.items.size()));
    table->setShowGrid((state.extendedStyle & LVS_EX_GRIDLINES) != 0);
    auto qtext = [](const std::u16string& text) {
        return QString::fromUtf16(text.data(), static_cast<int>(text.size()));
    };
    for (int c = 0; c < columns; ++c) {
        const WinListColumn& column = state.columns[static_cast<std::size_t>(c)];
        const Qt::Alignment align = column.format == LVCFMT_RIGHT    ? Qt::AlignRight
                                    : column.format == LVCFMT_CENTER ? Qt::AlignHCenter
                                                                     : Qt::AlignLeft;
        auto* header = new QTableWidgetItem(qtext(column.text));
        header->setTextAlignment(static_cast<int>(align | Qt::AlignVCenter));
        table->setHorizontalHeaderItem(c, header);
        table->setColumnWidth(c, column.width);
        for (std::size_t r = 0; r < state.items.size(); ++r) {
            const WinListItem& item = state.items[r];
            const auto sub = static_cast<std::size_t>(c);
            // A row may hold fewer texts than there are columns: with two texts and three columns
            // the third cell stays blank.
            auto* cell = new QTableWidgetItem(qtext(sub < item.texts.size() ? item.texts[sub] : u""));
            cell->setTextAlignment(static_cast<int>(align | Qt::AlignVCenter));
            // Only the first column carries an icon, and a negative index means the item has none.
            if (c == 0 && item.image >= 0) {
                cell->setIcon(QIcon(iconOf(state.smallImages, item.image)));
            }
            table->setItem(static_cast<int>(r), c, cell);
        }
    }
    table->clearSelection();
    for (std::size_t r = 0; r < state.items.size(); ++r) {
        if (columns > 0 && (state.items[r].state & LVIS_SELECTED) != 0) {
            // NoSelection stops a person's clicks from selecting but not the selection model, so
            // the model's choice is set there. Rows widens the index in column 0 to the full row,
            // which is why at least one column is needed.
            table->selectionModel()->select(table->model()->index(static_cast<int>(r), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Copies a window's current state into its widget, changed or not, so sync needs no record of what
// changed. The widget may be gone already if Qt deleted it with its parent.
void update(HWND window, Shown& s) {
    QWidget* w = s.widget;
    if (w == nullptr) {
        return;
    }
    RECT rect{0, 0, 0, 0};
    GetWindowRect(window, &rect);
    HWND parent = GetParent(window);
    const DWORD style = styleOf(window);
    const bool child = (style & WS_CHILD) != 0 && parent != nullptr;
    // GetWindowRect gives screen coordinates while Qt places a child relative to its parent. A
    // child from 130 to 205 in a parent starting at 100 becomes 30 to 105, still 75 wide.
    if (child) {
        RECT outer{0, 0, 0, 0};
        GetWindowRect(parent, &outer);
        rect.left -= outer.left;
        rect.right -= outer.left;
        rect.top -= outer.top;
        rect.bottom -= outer.top;
    }
    int height = rect.bottom - rect.top;
    if (s.kind == Kind::Combo) {
        // The template's height holds the drop-down list as well.
        height = std::min(height, 22);
    }
    w->setGeometry(rect.left, rect.top, rect.right - rect.left, height);
    w->setEnabled((style & WS_DISABLED) == 0);
    const QString text = textOf(window);
    // Silences the widget's own signals until this function returns, so the setters below trigger
    // no handlers.
    const QSignalBlocker block(w);
    switch (s.kind) {
    case Kind::Dialog:
        w->setWindowTitle(text);
        // A fixed size keeps a person from resizing the window, whose controls have positions set
        // by the model.
        w->setFixedSize(rect.right - rect.left, rect.bottom - rect.top);
        break;
    case Kind::Push:
    case Kind::Check:
    case Kind::Radio: {
        auto* b = static_cast<QAbstractButton*>(w);
        // Buttons get the raw text because Qt reads '&' as the mnemonic mark just as Windows does;
        // a QLabel without a buddy would print it, hence plain() there.
        b->setText(text);
        if (s.kind != Kind::Push) {
            b->setChecked(WinButtonCheckOf(window) == BST_CHECKED);
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            push->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        }
        break;
    }
    case Kind::Group:
        static_cast<QGroupBox*>(w)->setTitle(plain(text));
        break;
    case Kind::Label: {
        auto* label = static_cast<QLabel*>(w);
        label->setText(plain(text));
        const DWORD align = style & SS_TYPEMASK;
        label->setAlignment((align == SS_CENTER  ? Qt::AlignHCenter
                             : align == SS_RIGHT ? Qt::AlignRight
                                                 : Qt::AlignLeft) |
                            Qt::AlignTop);
        // A label 13 pixels high stays on one line, one 26 high wraps.
        label->setWordWrap(height > 16);
        break;
    }
    case Kind::Combo: {
        auto* combo = static_cast<QComboBox*>(w);
        WinComboState state;
        WinComboStateOf(window, state);
        QStringList items;
        for (const auto& item : state.items) {
            items << QString::fromUtf16(item.data(), static_cast<int>(item.size()));
        }
        QStringList current;
        for (int i = 0; i < combo->count(); ++i) {
            current << combo->itemText(i);
        }
        // Refilled only when the texts differ, since clearing on each sync would disturb a
        // drop-down list that is open.
        if (current != items) {
            combo->clear();
            combo->addItems(items);
        }
        combo->setCurrentIndex(state.selected);
        break;
    }
    case Kind::Slider: {
        auto* slider = static_cast<QSlider*>(w);
        WinTrackbarState state;
        WinTrackbarStateOf(window, state);
        slider->setRange(state.minimum, state.maximum);
        // While the thumb is held the person's position stands; writing the model's value would
        // pull it from under the mouse.
        if (!slider->isSliderDown()) {
            slider->setValue(state.position);
        }
        break;
    }
    case Kind::Tabs: {
        auto* bar = w->findChild<QTabBar*>("tabs");
        WinTabState state;
        WinTabStateOf(window, state);
        // The blocker above covers only the frame, and the bar is a separate object with its own
        // signals.
        const QSignalBlocker blockBar(bar);
        // Existing tabs are reused: going from four items to two removes the last two, and the
        // loop below renames the rest or adds what is lacking.
        while (bar->count() > static_cast<int>(state.items.size())) {
            bar->removeTab(bar->count() - 1);
        }
        for (std::size_t i = 0; i < state.items.size(); ++i) {
            const QString label =
                plain(QString::fromUtf16(state.items[i].data(), static_cast<int>(state.items[i].size())));
            if (static_cast<int>(i) < bar->count()) {
                bar->setTabText(static_cast<int>(i), label);
            } else {
                bar->addTab(label);
            }
        }
        bar->setCurrentIndex(state.selected);
        bar->move(2, 0);
        bar->resize(bar->sizeHint());
        // The top margin keeps the frame's border below the row of tabs.
        static_cast<QFrame*>(w)->setContentsMargins(0, bar->sizeHint().height(), 0, 0);
        break;
    }
    case Kind::Edit:
        // setText moves the cursor to the end and clears the undo history, so it is skipped while
        // the text already matches, as it does during typing.
        if (static_cast<QLineEdit*>(w)->text() != text) {
            static_cast<QLineEdit*>(w)->setText(text);
        }
        break;
    case Kind::List:
        updateList(window, static_cast<QTableWidget*>(w));
        break;
    // These need only the common steps around the switch; a picture fetches its pixels when it
    // paints.
    case Kind::Picture:
    case Kind::Page:
    case Kind::Progress:
    case Kind::Spin:
    case Kind::None:
        break;
    }
    // Visibility comes last, so a dialog first appears with its size and contents in place. The
    // repaint is requested each time because Qt cannot tell that a surface's pixels changed.
    w->setVisible((style & WS_VISIBLE) != 0);
    w->update();
}

// Runs inside the model's window calls, so it only keeps records; building and filling widgets is
// left to the next sync.
void observe(HWND window, WinWindowChange change) {
    // Other threads' windows (a library's hidden message window) are never shown, and the view's
    // state and widgets belong to the GUI thread.
    if (gViewThread.load() != GetCurrentThreadId() || gView == nullptr) {
        return;
    }
    if (change == WinWindowChange::Created) {
        gView->windows.push_back(window);
    } else if (change == WinWindowChange::Destroyed) {
        gView->windows.erase(std::remove(gView->windows.begin(), gView->windows.end(), window),
                             gView->windows.end());
        auto it = gView->shown.find(window);
        if (it != gView->shown.end()) {
            if (it->second.widget != nullptr) {
                it->second.widget->hide();
                // The window may be destroyed from within this widget's own signal, as when a
                // button's click ends the dialog. It is hidden at once and deleted later, when Qt
                // is no longer running its code.
                it->second.widget->deleteLater();
            }
            gView->shown.erase(it);
        }
        // Lets the next dialog that gets a widget take the place.
        if (gView->firstDialog == window) {
            gView->firstDialog = nullptr;
        }
    }
    gView->dirty = true;
}

// Called after each idle round and does its work once, when a path is set and the first dialog has
// been visible for at least 500 ms.
void takeScreenshot() {
    View& view = *gView;
    if (view.screenshotTaken || view.options.screenshot.isEmpty() || view.firstDialog == nullptr ||
        !view.firstShown.isValid() || view.firstShown.elapsed() < 500) {
        return;
    }
    // Set before saving, so a failed save is reported once and not tried again.
    view.screenshotTaken = true;
    const bool saved = WinDialogView::save(view.firstDialog, view.options.screenshot);
    OutputDebugStringA(("WinDialogView - " + std::string(saved ? "screenshot saved to " : "cannot save ") +
                        view.options.screenshot.toStdString() + "\n")
                           .c_str());
    if (view.options.closeAfterScreenshot) {
        PostMessageW(view.firstDialog, WM_CLOSE, 0, 0);
    }
}

// Called while the model's dialog loop has nothing to do; false means there is no view to serve.
// Syncing first means the events handled next meet widgets that match the model.
bool idle(HWND) {
    if (gView == nullptr) {
        return false;
    }
    if (gView->dirty) {
        WinDialogView::sync();
    }
    // Runs Qt's events for about 15 ms inside the model's loop; the timer ends this local loop
    // only, not the application's.
    QEventLoop loop;
    QTimer::singleShot(15, &loop, &QEventLoop::quit);
    loop.exec();
    takeScreenshot();
    return true;
}

} // namespace

// Must run on the GUI thread, whose id is recorded here, and after the QApplication exists. A
// second call while a view is installed does nothing, its options included.
void WinDialogView::install(const Options& options) {
    if (gView != nullptr) {
        return;
    }
    gView = new View;
    gView->options = options;
    gViewThread = GetCurrentThreadId();
    QFont font = QApplication::font();
    font.setPixelSize(11);
    QApplication::setFont(font);
    // The model's surfaces are filled with COLOR_BTNFACE: the widgets take the same face.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, QColor(240, 240, 240));
    palette.setColor(QPalette::Button, QColor(240, 240, 240));
    QApplication::setPalette(palette);
    // Registered only after gView and gViewThread are set, because observe drops changes without
    // them. Windows created before this point are not known to the view.
    WinAddWindowObserver(observe);
    WinSetDialogIdleHandler(idle);
}

void WinDialogView::uninstall() {
    if (gView == nullptr) {
        return;
    }
    // The callbacks are removed first, so none can reach the state freed below.
    WinSetDialogIdleHandler(nullptr);
    WinRemoveWindowObserver(observe);
    gViewThread = 0;
    for (auto& entry : gView->shown) {
        // The order does not matter: deleting a parent turns its children's entries null, deleting
        // null does nothing, and a child deleted first leaves its parent.
        delete entry.second.widget;
    }
    delete gView;
    gView = nullptr;
}

void WinDialogView::sync() {
    if (gView == nullptr) {
        return;
    }
    View& view = *gView;
    // Cleared before the work, so a change observed during the loop marks the view dirty again for
    // the next idle.
    view.dirty = false;
    // Loops over a copy because observe edits view.windows when a window comes or goes meanwhile;
    // IsWindow then skips handles that died.
    const std::vector<HWND> windows = view.windows;
    for (HWND window : windows) {
        if (!IsWindow(window)) {
            continue;
        }
        auto it = view.shown.find(window);
        if (it == view.shown.end()) {
            const Kind kind = kindOf(window);
            HWND parent = GetParent(window);
            QWidget* parentWidget = nullptr;
            // A dialog becomes a top-level widget even when it has an owner. Anything else needs
            // its parent's widget; without one it is passed over, unrecorded, and tried again at
            // the next sync.
            if (kind != Kind::Dialog) {
                auto p = view.shown.find(parent);
                if (kind == Kind::None || p == view.shown.end() || p->second.widget == nullptr) {
                    continue;
                }
                parentWidget = p->second.widget;
            }
            Shown s;
            s.kind = kind;
            s.widget = make(window, kind, parentWidget);
            // Dialogs and pages are containers, so only the controls report focus and keys to the
            // model.
            if (s.widget != nullptr && kind != Kind::Dialog && kind != Kind::Page) {
                s.widget->installEventFilter(new InputFilter(window, s.widget));
            }
            it = view.shown.emplace(window, s).first;
            // Message boxes are dialogs as well but have another class, so one that opens first
            // does not become the screenshot's subject.
            if (kind == Kind::Dialog && view.firstDialog == nullptr && WinWindowClass(window) == u"#32770") {
                view.firstDialog = window;
            }
        }
        update(window, it->second);
        if (it->second.kind == Kind::Dialog && window == view.firstDialog && IsWindowVisible(window) &&
            !view.firstShown.isValid()) {
            view.firstShown.start();
        }
    }
}

// Null without a view, before the window's first sync, or once Qt has deleted the widget; the
// caller does not own the result.
QWidget* WinDialogView::widgetOf(HWND window) {
    if (gView == nullptr) {
        return nullptr;
    }
    auto it = gView->shown.find(window);
    return it == gView->shown.end() ? nullptr : it->second.widget.data();
}

bool WinDialogView::save(HWND window, const QString& path) {
    QWidget* widget = widgetOf(window);
    if (widget == nullptr) {
        return false;
    }
    // grab renders the widget and its children into a pixmap, so other windows covering it do not
    // show in the picture. The result is false when the file cannot be written.
    return widget->grab().save(path, "PNG");
}
