// The framework's list view and its number box with a spin buddy, on a test dialog of two lists
// and two edits: the list built by commands and chosen by a person's clicks and keys, the box
// clamped to its spin's range when the focus leaves it, and both through the Qt view.

#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxDialog.h"
#include "controlpanel/tests/KxTestApplication.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/dialogs/qt/WinDialogView.h"
#include "platform/win32/WinHook.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Exercises the numbered list view commands and the number box with its spin on one test dialog,
// which writes down what it hears as short strings. Changes made through commands must be heard as
// "code", and clicks, keys and typing as "user". The fixture opens the dialog, drains its messages
// and empties the record; tests then act and call take() to compare and clear it. The last test
// repeats the main actions through Qt widgets, where WinDialogView::sync brings the widgets up to
// date with the windows before they are read.
constexpr int kTemplate = 201;
constexpr int kList = 1101;
constexpr int kSingleList = 1105;
constexpr int kNumber = 1102;
constexpr int kSpin = 1103;
constexpr int kOther = 1104;

// What the dialog heard, in order: "user 1101", "code 1102", "lost 1102", "gained 1104".
class UnitsDialog : public KxDialog {
public:
    // The parent is null, so the dialog stands alone and a test can open it at once.
    UnitsDialog() : KxDialog(KxControlPanelInstance(), kTemplate, nullptr) {}
    bool onInitDialog() override {
        KxDialog::onInitDialog();
        // Range 2 to 50, then 10 in both the box and the spin, so that the two agree from the
        // start. The later clamping results all follow from this range.
        SendDlgItemMessageW(window(), kSpin, UDM_SETRANGE32, 2, 50);
        control(kNumber).setValue(10);
        SendDlgItemMessageW(window(), kSpin, UDM_SETPOS32, 0, 10);
        return true;
    }
    // The words "user" and "code" at the front matter: a test below filters the record by them.
    void onControlChanged(int id, bool byUser) override {
        heard.push_back((byUser ? "user " : "code ") + std::to_string(id));
    }
    void onFocus(int id, bool gained) override {
        heard.push_back((gained ? "gained " : "lost ") + std::to_string(id));
    }
    std::vector<std::string> heard;
};

void drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

// Reads the chosen rows in two steps: command 14 gives their number and command 15 fills an array
// of that size. The size is passed along because command 15 refuses an array too small for the
// selection.
std::vector<std::intptr_t> selectedOf(IKxDlgCtrl& list) {
    std::intptr_t count = -1;
    EXPECT_EQ(kKxDlgOk, list.command(14, 0, 0, 0, 0, nullptr, &count));
    std::vector<std::intptr_t> indices(static_cast<std::size_t>(count));
    EXPECT_EQ(kKxDlgOk, list.command(15, count, 0, 0, 0, nullptr, indices.data()));
    return indices;
}

class ListAndSpin : public ::testing::Test {
protected:
    void SetUp() override {
        WinSetDialogIdleHandler(nullptr);
        ASSERT_EQ(kKxDlgOk, m_dialog.runModeless());
        // Opening posts messages and causes changes; both are cleared away so that a test's record
        // starts empty.
        drain();
        m_dialog.heard.clear();
    }
    void TearDown() override {
        // The modifier keys are state outside the dialog, so they are let go here and do not reach
        // the next test.
        m_dialog.end(kKxDlgResultCancel);
        WinSetKeyState(VK_SHIFT, false);
        WinSetKeyState(VK_CONTROL, false);
    }
    // Columns "Unit" and "Index", and `rows` units with data 100 + row.
    void fill(IKxDlgCtrl& list, int rows, UnitsDialog* dialog = nullptr) {
        // The -1 appends, which makes "Unit" column 0 and "Index" column 1. The record cleared at
        // the end is that of the dialog passed in, or the fixture's own when none is.
        ASSERT_EQ(kKxDlgOk, list.command(1, -1, 120, LVCFMT_LEFT, 0, "Unit", nullptr));
        ASSERT_EQ(kKxDlgOk, list.command(1, -1, 60, LVCFMT_RIGHT, 0, "Index", nullptr));
        // Row 2, for example, gets the name "Unit 2", the data 102 and "3" in its second column.
        for (int row = 0; row < rows; ++row) {
            const std::string name = "Unit " + std::to_string(row);
            ASSERT_EQ(kKxDlgOk, list.command(5, -1, 100 + row, -1, 0, name.c_str(), nullptr));
            ASSERT_EQ(kKxDlgOk, list.command(10, row, 1, 0, 0, std::to_string(row + 1).c_str(), nullptr));
        }
        (dialog != nullptr ? dialog : &m_dialog)->heard.clear();
    }
    // Swapping hands the record over and leaves the dialog an empty one, so two calls in a row do
    // not return the same entries.
    std::vector<std::string> take() {
        std::vector<std::string> heard;
        heard.swap(m_dialog.heard);
        return heard;
    }
    KxVirtualTimeScope m_time;
    UnitsDialog m_dialog;
};

TEST_F(ListAndSpin, CommandsBuildAReportListAndReportTheirChangesByCode) {
    IKxDlgCtrl& list = m_dialog.control(kList);
    HWND window = list.window();
    EXPECT_EQ(static_cast<LONG_PTR>(LVS_REPORT), GetWindowLongPtrW(window, GWL_STYLE) & LVS_TYPEMASK);
    std::intptr_t out = -1;
    ASSERT_EQ(kKxDlgOk, list.command(1, -1, 120, LVCFMT_LEFT, 0, "Unit", &out));
    EXPECT_EQ(0, out);
    ASSERT_EQ(kKxDlgOk, list.command(1, -1, 60, LVCFMT_RIGHT, 0, "Index", &out));
    EXPECT_EQ(1, out);
    // Inserted at 1, "Kind" pushes "Index" to 2; the deletion of column 1 that follows brings
    // "Index" back to 1.
    ASSERT_EQ(kKxDlgOk, list.command(1, 1, 40, LVCFMT_CENTER, 0, "Kind", &out));
    EXPECT_EQ(1, out);
    ASSERT_EQ(kKxDlgOk, list.command(2, 1, 0, 0, 0, nullptr, nullptr));
    ASSERT_EQ(kKxDlgOk, list.command(4, 0, 0, 0, 0, "Device", nullptr));
    ASSERT_EQ(kKxDlgOk, list.command(5, -1, 7, -1, 0, "Floor", &out));
    EXPECT_EQ(0, out);
    // "Desk" takes row 0 and moves "Floor" to row 1, so the commands for row 1 below concern
    // "Floor".
    ASSERT_EQ(kKxDlgOk, list.command(5, 0, 8, -1, 0, "Desk", &out));
    EXPECT_EQ(0, out) << "inserted before the first";
    ASSERT_EQ(kKxDlgOk, list.command(10, 1, 1, 0, 0, "2", nullptr));
    ASSERT_EQ(kKxDlgOk, list.command(10, 1, 0, reinterpret_cast<std::intptr_t>(KxControlPanelInstance()), 1,
                                     MAKEINTRESOURCEW(110), &out));
    EXPECT_EQ(0, out) << "the icon's place in the image list";
    // Without a name, the image already in the list is used again: the answer is index 0 once
    // more, and the image list is seen to hold one image at the end.
    ASSERT_EQ(kKxDlgOk, list.command(10, 0, 0, 0, 1, nullptr, &out)) << "the same image again";
    ASSERT_EQ(kKxDlgOk, list.command(6, 1, LVIS_SELECTED, LVIS_SELECTED, 0, nullptr, &out));
    EXPECT_EQ(static_cast<std::intptr_t>(LVIS_SELECTED), out);
    // Eleven commands so far, four on columns, two adding rows and five on row texts, images and
    // state, though the order is mixed: one report each, none doubled by the list's own notices.
    const std::vector<std::string> byCode(11, "code 1101");
    EXPECT_EQ(byCode, take()) << "the state's notice is the command's, not a person's";

    // Reading and data commands change nothing the dialog hears of.
    ASSERT_EQ(kKxDlgOk, list.command(3, 0, 150, 0, 0, nullptr, &out));
    EXPECT_EQ(150, out);
    // A width of -1 changes nothing and just reads: column 1 still has the 60 it was made with.
    ASSERT_EQ(kKxDlgOk, list.command(3, 1, -1, 0, 0, nullptr, &out));
    EXPECT_EQ(60, out);
    // Replaces the 7 that "Floor" was added with; the next command reads the 42 back.
    ASSERT_EQ(kKxDlgOk, list.command(8, 1, 42, 0, 0, nullptr, nullptr));
    ASSERT_EQ(kKxDlgOk, list.command(7, 1, 0, 0, 0, nullptr, &out));
    EXPECT_EQ(42, out);
    // Searches by data, starting after the row given, so -1 includes row 0, where "Desk" has 8.
    ASSERT_EQ(kKxDlgOk, list.command(9, 8, -1, 0, 0, nullptr, &out));
    EXPECT_EQ(0, out);
    ASSERT_EQ(kKxDlgOk, list.command(11, 0, 0, 0, 0, nullptr, &out));
    EXPECT_EQ(2, out);
    ASSERT_EQ(kKxDlgOk, list.command(12, 0, 0, 0, 0, nullptr, &out));
    EXPECT_EQ(2, out);
    // Finds a column by its heading and gives its index.
    ASSERT_EQ(kKxDlgOk, list.command(13, 0, 0, 0, 0, "Index", &out));
    EXPECT_EQ(1, out);
    EXPECT_EQ(std::vector<std::intptr_t>{1}, selectedOf(list));
    EXPECT_TRUE(take().empty());

    WinListViewState state;
    ASSERT_TRUE(WinListViewStateOf(window, state));
    ASSERT_EQ(2u, state.columns.size());
    EXPECT_EQ(u"Device", state.columns[0].text);
    EXPECT_EQ(150, state.columns[0].width);
    EXPECT_EQ(u"Index", state.columns[1].text);
    EXPECT_EQ(static_cast<int>(LVCFMT_RIGHT), state.columns[1].format);
    ASSERT_EQ(2u, state.items.size());
    // "Desk" was never given a second text, so that cell is empty and not missing.
    EXPECT_EQ((std::vector<std::u16string>{u"Desk", u""}), state.items[0].texts);
    EXPECT_EQ((std::vector<std::u16string>{u"Floor", u"2"}), state.items[1].texts);
    EXPECT_EQ(0, state.items[0].image);
    EXPECT_EQ(0, state.items[1].image);
    EXPECT_EQ(static_cast<DWORD>(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES), state.extendedStyle);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(state.smallImages, &cx, &cy));
    EXPECT_EQ(16, cx);
    EXPECT_EQ(16, cy);
    EXPECT_EQ(1, ImageList_GetImageCount(state.smallImages));
}

// An operation with its arguments in the order command takes them, and the code it must fail with.
struct FailureRow {
    int operation;
    std::intptr_t a, b, c, d;
    const char* text;
    KxDlgResult result;
};

TEST_F(ListAndSpin, AFailedCommandGivesItsCodeAndChangesNothing) {
    IKxDlgCtrl& list = m_dialog.control(kList);
    fill(list, 2);
    // Both rows are selected so that command 15 in the table, given room for one, finds its array
    // too small.
    list.command(6, 0, LVIS_SELECTED, LVIS_SELECTED, 0, nullptr, nullptr);
    list.command(6, 1, LVIS_SELECTED, LVIS_SELECTED, 0, nullptr, nullptr);
    m_dialog.heard.clear();
    const auto module = reinterpret_cast<std::intptr_t>(KxControlPanelInstance());
    // Some rows fail for a less obvious reason. Data 100 does exist, but on row 0, and a search
    // that starts after row 0 does not see it. State commands refuse -1, so it does not mean all
    // rows. Operation 16 does not exist, hence the different code.
    const FailureRow rows[] = {
        {1, -1, -5, 0, 0, "Width", kKxDlgListViewFailed},
        {1, -1, 50, 7, 0, "Format", kKxDlgListViewFailed},
        {2, 9, 0, 0, 0, nullptr, kKxDlgListViewFailed},
        {3, 9, 10, 0, 0, nullptr, kKxDlgListViewFailed},
        {4, 9, 0, 0, 0, "Nine", kKxDlgListViewFailed},
        {6, 9, LVIS_SELECTED, LVIS_SELECTED, 0, nullptr, kKxDlgListViewFailed},
        {6, -1, 0, 0, 0, nullptr, kKxDlgListViewFailed},
        {7, 9, 0, 0, 0, nullptr, kKxDlgListViewFailed},
        {8, -1, 5, 0, 0, nullptr, kKxDlgListViewFailed},
        {9, 555, -1, 0, 0, nullptr, kKxDlgListViewFailed},
        {9, 100, 0, 0, 0, nullptr, kKxDlgListViewFailed},
        {10, 0, 5, 0, 0, "No such column", kKxDlgListViewFailed},
        {10, 9, 0, 0, 0, "No such item", kKxDlgListViewFailed},
        {10, 0, 0, module, 1, "NO_SUCH_ICON", kKxDlgListViewFailed},
        {10, 0, 0, 7, 1, nullptr, kKxDlgListViewFailed},
        {13, 0, 0, 0, 0, "Nope", kKxDlgListViewFailed},
        {15, 1, 0, 0, 0, nullptr, kKxDlgListViewFailed},
        {16, 0, 0, 0, 0, nullptr, kKxDlgNotSupported},
    };
    WinListViewState before;
    ASSERT_TRUE(WinListViewStateOf(list.window(), before));
    for (const FailureRow& row : rows) {
        const void* pointer = row.text;
        std::u16string icon;
        // An icon name is a resource name and must be UTF-16, while the other texts are plain
        // char. The widened copy lives until the end of the round, so the pointer holds through
        // the call.
        if (row.operation == 10 && row.d == 1 && row.text != nullptr) {
            icon.assign(row.text, row.text + std::string(row.text).size());
            pointer = icon.c_str();
        }
        // 77 is a marker: if it is still there after command 15, that command wrote nothing before
        // it refused.
        std::intptr_t out[2] = {77, 77};
        EXPECT_EQ(row.result, list.command(row.operation, row.a, row.b, row.c, row.d, pointer, out))
            << "operation " << row.operation << " a " << row.a;
        if (row.operation == 15) {
            EXPECT_EQ(77, out[0]) << "nothing written";
        }
        // Compared with the one state taken before the loop, which works because no row may change
        // anything; a change that slipped through would show in the rows after it too.
        WinListViewState after;
        ASSERT_TRUE(WinListViewStateOf(list.window(), after));
        EXPECT_EQ(before.columns.size(), after.columns.size()) << row.operation;
        ASSERT_EQ(before.items.size(), after.items.size()) << row.operation;
        for (std::size_t i = 0; i < before.items.size(); ++i) {
            EXPECT_EQ(before.items[i].texts, after.items[i].texts) << row.operation;
            EXPECT_EQ(before.items[i].data, after.items[i].data) << row.operation;
            EXPECT_EQ(before.items[i].image, after.items[i].image) << row.operation;
            EXPECT_EQ(before.items[i].state, after.items[i].state) << row.operation;
        }
    }
    EXPECT_TRUE(take().empty());
}

// One step of a person at a list: a click on a row (-1: below the rows) or a key, with the
// modifiers held; the rows chosen afterwards and how many of them changed.
struct PersonRow {
    // The list, then either a row to click or a key to press. A key of 0 means a click; with a key
    // set, row is not used.
    int list;
    int row;
    int key;
    bool control;
    bool shift;
    std::vector<std::intptr_t> selected;
    std::size_t reports;
};

TEST_F(ListAndSpin, APersonsClicksAndKeysChooseRowsAndEachChangedRowIsReported) {
    fill(m_dialog.control(kList), 5);
    fill(m_dialog.control(kSingleList), 5);
    const PersonRow rows[] = {
        {kList, 1, 0, false, false, {1}, 1},
        {kList, 3, 0, false, false, {3}, 2},
        {kList, 1, 0, false, true, {1, 2, 3}, 2},
        {kList, 2, 0, true, false, {1, 3}, 1},
        {kList, 3, 0, false, false, {3}, 1},
        {kList, 3, 0, false, false, {3}, 0},
        {kList, 0, VK_DOWN, false, false, {4}, 2},
        {kList, 0, VK_DOWN, false, false, {4}, 0},
        {kList, 0, VK_UP, false, true, {3, 4}, 1},
        {kList, 0, VK_HOME, false, false, {0}, 3},
        {kList, 0, VK_END, false, true, {0, 1, 2, 3, 4}, 4},
        {kList, -1, 0, true, false, {0, 1, 2, 3, 4}, 0},
        {kList, -1, 0, false, false, {}, 5},
        {kSingleList, 0, 0, false, false, {0}, 1},
        {kSingleList, 2, 0, true, false, {2}, 2},
        {kSingleList, 4, 0, false, true, {4}, 2},
        {kSingleList, 0, VK_HOME, false, true, {0}, 2},
    };
    // The steps build on one another. Row 3 alone becomes 1, 2, 3 by a shift click on row 1: two
    // rows change, so two reports. Control on row 2 takes it out again, one report. Home from 3
    // and 4 turns those off and 0 on, three reports. In the single list, Control and Shift make no
    // difference: the old row goes and the new one comes, two reports.
    for (const PersonRow& row : rows) {
        IKxDlgCtrl& list = m_dialog.control(row.list);
        if (row.key == 0) {
            WinUserClickItem(list.window(), row.row, row.control, row.shift);
        } else {
            ASSERT_EQ(list.window(), GetFocus()) << "the click before gave the list the focus";
            // The key is given to the dialog's window and reaches the control with the focus; its
            // effect is complete only after the messages are drained.
            WinUserKey(m_dialog.window(), row.key, row.control, row.shift);
            drain();
        }
        const std::string trace = "list " + std::to_string(row.list) + " row " + std::to_string(row.row) +
                                  " key " + std::to_string(row.key);
        EXPECT_EQ(row.selected, selectedOf(list)) << trace;
        std::vector<std::string> heard = take();
        // Drops entries that do not begin with "user", such as the focus changes a click brings,
        // since only the reports of changed rows are counted here.
        heard.erase(std::remove_if(heard.begin(), heard.end(),
                                   [](const std::string& h) { return h.rfind("user", 0) != 0; }),
                    heard.end());
        EXPECT_EQ(std::vector<std::string>(row.reports, "user " + std::to_string(row.list)), heard) << trace;
    }
    // A disabled list ignores a person.
    IKxDlgCtrl& list = m_dialog.control(kList);
    // The last steps left this list with nothing selected, so a selection after this click could
    // come from nowhere else.
    list.enable(false);
    WinUserClickItem(list.window(), 2);
    EXPECT_TRUE(selectedOf(list).empty());
    EXPECT_TRUE(take().empty());
}

// Text typed into the number box, then the focus moved on: the value the box keeps.
struct TypedRow {
    // The text as a person enters it, which may be empty or no number at all.
    const char16_t* typed;
    int kept;
};

TEST_F(ListAndSpin, LeavingTheNumberBoxClampsItToItsSpinsRange) {
    IKxDlgCtrl& number = m_dialog.control(kNumber);
    HWND box = number.window();
    HWND other = m_dialog.control(kOther).window();
    WinUpDownState spin;
    ASSERT_TRUE(WinUpDownStateOf(GetDlgItem(m_dialog.window(), kSpin), spin));
    EXPECT_EQ(box, spin.buddy) << "the sibling made before it";
    // Text that is no number, or too large to be one, falls back to the last value kept, so the
    // order of the rows counts: "abc" keeps the 2 that "-5" was clamped to, and both "" and
    // "99999999999" keep 12. Out of range goes to the nearer end, as 70 to 50.
    const TypedRow rows[] = {
        {u"30", 30}, {u"70", 50}, {u"-5", 2},           {u"abc", 2},
        {u"12", 12}, {u"", 12},   {u"99999999999", 12}, {u"50", 50},
    };
    for (const TypedRow& row : rows) {
        WinUserFocus(box);
        // Drops the focus entries made by entering the box, so that the record below starts with
        // the typing.
        take();
        WinUserType(box, row.typed);
        WinUserFocus(other);
        const std::string typed(row.typed, row.typed + std::u16string(row.typed).size());
        EXPECT_EQ(row.kept, number.getValue()) << typed;
        std::vector<std::string> expected{"user 1102"};
        // The box is rewritten only if the kept number reads differently from the typed text: "30"
        // stays as it is, "70" becomes "50" and is heard as a change by code.
        if (typed != std::to_string(row.kept)) {
            expected.push_back("code 1102");
        }
        // The correction is heard before the loss of focus, so a dialog that reads the box in
        // onFocus already gets the clamped number.
        expected.push_back("lost 1102");
        expected.push_back("gained 1104");
        EXPECT_EQ(expected, take()) << typed;
    }

    // The spin counts from the box's number; at its end it stays.
    HWND updown = GetDlgItem(m_dialog.window(), kSpin);
    number.setValue(40);
    take();
    // 40 was set in the box alone, without telling the spin. The result 43 shows that counting
    // starts from the box.
    WinUserSpin(updown, 3);
    EXPECT_EQ(43, number.getValue());
    EXPECT_EQ(std::vector<std::string>{"user 1102"}, take());
    // 43 and 20 would be 63, so the spin stops at 50.
    WinUserSpin(updown, 20);
    EXPECT_EQ(50, number.getValue());
    WinUserSpin(updown, 1);
    EXPECT_EQ(50, number.getValue());
    take();
    // The box's Up and Down keys spin it.
    WinUserFocus(box);
    // Two steps down from 50 give 48.
    WinUserKey(m_dialog.window(), VK_DOWN, false, false);
    WinUserKey(m_dialog.window(), VK_DOWN, false, false);
    drain();
    EXPECT_EQ(48, number.getValue());

    // A click on a list row is a focus move too.
    fill(m_dialog.control(kList), 2);
    // 80 is above the range; the click that selects the row also moves the focus and so clamps the
    // box to 50.
    WinUserType(box, u"80");
    WinUserClickItem(m_dialog.control(kList).window(), 1);
    EXPECT_EQ(50, number.getValue());
    EXPECT_EQ(std::vector<std::intptr_t>{1}, selectedOf(m_dialog.control(kList)));
}

TEST_F(ListAndSpin, TheQtViewShowsTheListAndTakesAPersonsClicksKeysAndSpins) {
    // Qt needs its application object before the first widget is made.
    KxTestApplication();
    // The view sees the windows made after it; the dialog goes before the view.
    struct Shown {
        Shown() {
            // Installed before the dialog opens. The fixture's own dialog was opened earlier, so
            // the test works on a second one.
            WinDialogView::install(WinDialogView::Options{});
            EXPECT_EQ(kKxDlgOk, dialog.runModeless());
        }
        // As a destructor this runs even when an ASSERT leaves the test early, and it keeps the
        // order: the dialog ends first, then the view goes.
        ~Shown() {
            dialog.end(kKxDlgResultCancel);
            WinDialogView::uninstall();
        }
        UnitsDialog dialog;
    } shown;
    UnitsDialog& dialog = shown.dialog;
    drain();
    IKxDlgCtrl& list = dialog.control(kList);
    // The second dialog is passed so that its record is cleared, and not that of the fixture's
    // dialog.
    fill(list, 3, &dialog);
    // Only row 2 gets an image, so the check on row 1 below can tell a missing icon from a present
    // one.
    list.command(10, 2, 0, reinterpret_cast<std::intptr_t>(KxControlPanelInstance()), 1,
                 MAKEINTRESOURCEW(110), nullptr);
    dialog.heard.clear();
    WinDialogView::sync();
    auto* table = qobject_cast<QTableWidget*>(WinDialogView::widgetOf(list.window()));
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(2, table->columnCount());
    ASSERT_EQ(3, table->rowCount());
    EXPECT_EQ(QString("Index"), table->horizontalHeaderItem(1)->text());
    EXPECT_EQ(120, table->columnWidth(0));
    EXPECT_EQ(QString("Unit 2"), table->item(2, 0)->text());
    EXPECT_EQ(QString("3"), table->item(2, 1)->text());
    EXPECT_FALSE(table->item(2, 0)->icon().isNull()) << "the list's own image";
    EXPECT_TRUE(table->item(1, 0)->icon().isNull());
    EXPECT_TRUE(table->showGrid());
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());

    // A person's click on the second row, then the Down key.
    const QPoint second = table->visualRect(table->model()->index(1, 0)).center();
    // Mouse events go to the table's viewport, whose coordinates visualRect gives; the key event
    // further down goes to the table itself.
    QMouseEvent press(QEvent::MouseButtonPress, second, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &press);
    WinDialogView::sync();
    EXPECT_EQ(std::vector<std::intptr_t>{1}, selectedOf(list));
    ASSERT_EQ(1, table->selectionModel()->selectedRows().size());
    EXPECT_EQ(1, table->selectionModel()->selectedRows().front().row());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(table, &down);
    drain();
    WinDialogView::sync();
    EXPECT_EQ(std::vector<std::intptr_t>{2}, selectedOf(list));
    ASSERT_EQ(1, table->selectionModel()->selectedRows().size());
    EXPECT_EQ(2, table->selectionModel()->selectedRows().front().row());
    // The click selected row 1, one report; the Down key turned row 1 off and row 2 on, two more.
    EXPECT_EQ((std::vector<std::string>{"user 1101", "user 1101", "user 1101"}), dialog.heard);

    // The spin's up arrow, shown beside its box.
    QWidget* spin = WinDialogView::widgetOf(GetDlgItem(dialog.window(), kSpin));
    ASSERT_NE(nullptr, spin);
    auto arrows = spin->findChildren<QToolButton*>();
    ASSERT_EQ(2, arrows.size());
    // The first of the two buttons is the up arrow: the value goes from the initial 10 to 11.
    arrows.front()->click();
    EXPECT_EQ(11, dialog.control(kNumber).getValue());
    auto* box = qobject_cast<QLineEdit*>(WinDialogView::widgetOf(dialog.control(kNumber).window()));
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(QString("11"), box->text());

    // Typed into the box, the focus then given to the other box: the spin's range holds.
    QFocusEvent into(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(box, &into);
    // Selected first, so the typed digits replace the "11" and do not join it.
    box->selectAll();
    for (const char* digit : {"9", "9"}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_9, Qt::NoModifier, digit);
        QApplication::sendEvent(box, &key);
    }
    // Typing is not clamped, since a number may pass outside the range while it is being entered;
    // the limit of 50 applies when the focus moves on.
    EXPECT_EQ(99, dialog.control(kNumber).getValue()) << "what the person typed, for now";
    QWidget* other = WinDialogView::widgetOf(dialog.control(kOther).window());
    ASSERT_NE(nullptr, other);
    // Telling the other box that it has the focus is enough for the number box to lose it and be
    // clamped.
    QApplication::sendEvent(other, &into);
    EXPECT_EQ(50, dialog.control(kNumber).getValue());
    // The value has already changed in the dialog; the widget's text is compared after this brings
    // it over.
    WinDialogView::sync();
    EXPECT_EQ(QString("50"), box->text());
    // Its Down key spins it.
    QApplication::sendEvent(box, &into);
    QKeyEvent lower(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(box, &lower);
    drain();
    EXPECT_EQ(49, dialog.control(kNumber).getValue());
}

} // namespace
