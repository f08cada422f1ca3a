// The dialog framework on the headless dialog model, over the panel's own templates: changes by
// a person and by code, snapshots, results, tab pages, trackbar codes, the event queue, ids
// without a control and message boxes, each driven as a person would.

#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxDialog.h"
#include "controlpanel/KxHWNDCtrlAdapter.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Drives the dialog framework without a screen and compares what a recording dialog heard with
// what was done to it. The WinUser calls act as a person, while calls on the controls act as code,
// and the flag passed to onControlChanged must tell the two apart. Modeless dialogs are opened,
// drained of their pending messages and then driven directly. Modal dialogs and message boxes
// block their caller, so an idle handler, installed beforehand, presses their buttons from inside
// the loop. That handler is process-wide, so the fixture clears it before and after each test.
constexpr int kSlider = 1003;
constexpr int kCheck = 1004;
constexpr int kList = 1012;
constexpr int kTabs = 1002;

// Overrides the framework's handlers to store what they receive, in order of arrival. The answers
// of the OK, Cancel and init handlers are set by the test, which lets one class play both the
// agreeing and the refusing dialog.
class RecordingDialog : public KxDialog {
public:
    explicit RecordingDialog(bool initAnswer = true)
        : KxDialog(KxControlPanelInstance(), 101, nullptr), m_initAnswer(initAnswer) {}

    bool onInitDialog() override {
        // Has to come before the base call, which makes the tab pages from this text. Left empty,
        // the template's own text stays.
        if (!m_tabText.empty()) {
            SetWindowTextW(GetDlgItem(window(), kTabs), m_tabText.c_str());
        }
        // The base's answer is dropped on purpose of the test's own: m_initAnswer alone decides
        // whether the dialog goes on.
        KxDialog::onInitDialog();
        return m_initAnswer;
    }
    void onControlChanged(int id, bool byUser) override { changes.emplace_back(id, byUser); }
    bool onCommand(int id) override {
        commands.push_back(id);
        return true;
    }
    void onEvent(std::uint32_t type, const std::uint32_t words[5]) override {
        // The type and the five words are kept apart: types add up in a list, while the words of
        // the latest event replace those before.
        events.push_back(type);
        lastWords.assign(words, words + 5);
    }
    bool onOK() override { return okAnswer; }
    bool onCancel() override { return cancelAnswer; }

    std::vector<std::pair<int, bool>> changes;
    std::vector<int> commands;
    std::vector<std::uint32_t> events;
    std::vector<std::uint32_t> lastWords;
    bool okAnswer = true;
    bool cancelAnswer = true;
    std::u16string m_tabText;

private:
    bool m_initAnswer;
};

// Dispatches until the queue is empty and returns; PeekMessageW does not wait, so this cannot hang
// when nothing is pending.
void drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

class Framework : public ::testing::Test {
protected:
    void SetUp() override {
        WinSetDialogIdleHandler(nullptr);
        // Takes and drops the boxes recorded so far, so a test that counts boxes sees just its
        // own.
        WinTakeDialogBoxes();
    }
    void TearDown() override { WinSetDialogIdleHandler(nullptr); }
    // Opening causes changes of its own. They are drained and cleared here, so the tests compare
    // against a list that starts empty.
    void open(RecordingDialog& dialog) {
        ASSERT_EQ(kKxDlgOk, dialog.runModeless());
        drain();
        dialog.changes.clear();
    }
    KxVirtualTimeScope m_time;
};

TEST_F(Framework, ChangesByCodeReportFalseAndAPersonsActionsTrue) {
    RecordingDialog dialog;
    open(dialog);
    IKxDlgCtrl& slider = dialog.control(kSlider);
    IKxDlgCtrl& check = dialog.control(kCheck);
    IKxDlgCtrl& list = dialog.control(kList);
    // Sets the slider's range, which ends at 6. This sends no report: the expected list below has
    // a single slider entry, and that one is from setValue.
    slider.command(2, 1, 6, 0, 0, nullptr, nullptr);

    ASSERT_EQ(kKxDlgOk, slider.setValue(4));
    ASSERT_EQ(kKxDlgOk, check.setValue(1));
    // The 7 and the 8 are the items' data. The value at the end of the test is read back from item
    // 1 and must be 8.
    ASSERT_EQ(kKxDlgOk, list.command(1, -1, 7, 0, 0, "first", nullptr));
    ASSERT_EQ(kKxDlgOk, list.command(1, -1, 8, 0, 0, "second", nullptr));
    ASSERT_EQ(kKxDlgOk, dialog.control(1013).setText("text"));
    // One entry for each of the five calls; the list appears twice because each added item is
    // reported by itself.
    const std::vector<std::pair<int, bool>> byCode{
        {kSlider, false}, {kCheck, false}, {kList, false}, {kList, false}, {1013, false}};
    EXPECT_EQ(byCode, dialog.changes);
    dialog.changes.clear();

    WinUserScroll(slider.window(), TB_LINEDOWN);
    WinUserClick(check.window());
    WinUserSelect(list.window(), 1);
    const std::vector<std::pair<int, bool>> byUser{{kSlider, true}, {kCheck, true}, {kList, true}};
    EXPECT_EQ(byUser, dialog.changes);
    // One line down from 4 gives 5, the click turns the check box from 1 to 0, and the selection
    // is the second item.
    EXPECT_EQ(5, slider.getValue());
    EXPECT_EQ(0, check.getValue());
    EXPECT_EQ(1, list.getValue());
    std::intptr_t data = 0;
    list.command(3, 1, 0, 0, 0, nullptr, &data);
    EXPECT_EQ(8, data);
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, ComboBoxesLoseTheirSortingSoItemsKeepTheirOrder) {
    RecordingDialog dialog;
    open(dialog);
    IKxDlgCtrl& list = dialog.control(kList);
    EXPECT_EQ(0, GetWindowLongPtrW(list.window(), GWL_STYLE) & CBS_SORT);
    // Added in an order that is neither ascending nor descending: a sorting combo box would show
    // a, b, c.
    for (const char* text : {"b", "c", "a"}) {
        list.command(1, -1, 0, 0, 0, text, nullptr);
    }
    WinComboState state;
    ASSERT_TRUE(WinComboStateOf(list.window(), state));
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"c", u"a"}), state.items);
    std::intptr_t found = -1;
    // The search ignores case: "A" finds "a", which was added last and so is at index 2.
    list.command(5, 0, 0, 0, 0, "A", &found);
    EXPECT_EQ(2, found);
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, RestoringASnapshotSendsOnlyAChangedValue) {
    RecordingDialog dialog;
    open(dialog);
    IKxDlgCtrl& slider = dialog.control(kSlider);
    slider.command(2, 1, 6, 0, 0, nullptr, nullptr);
    slider.setValue(3);
    // With false the current value, 3, is stored; with true it is put back.
    slider.snapshot(false);
    dialog.changes.clear();

    EXPECT_EQ(kKxDlgOk, slider.snapshot(true));
    EXPECT_TRUE(dialog.changes.empty()) << "an unchanged control sends nothing";

    // Now the value differs from the stored one, so restoring writes 3 and reports one change,
    // marked as made by code.
    slider.setValue(5);
    dialog.changes.clear();
    EXPECT_EQ(kKxDlgOk, slider.snapshot(true));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kSlider, false}}), dialog.changes);
    EXPECT_EQ(3, slider.getValue());
    dialog.end(kKxDlgResultCancel);
}

// The button pressed first, the answers the handlers give, and the result runModal must return.
struct ResultRow {
    int button;
    bool okAnswer;
    bool cancelAnswer;
    LONG_PTR result;
};

TEST_F(Framework, OkAndCancelEndTheDialogWhenTheirHandlersAgree) {
    const ResultRow rows[] = {
        {IDOK, true, true, kKxDlgResultOK},
        {IDCANCEL, true, true, kKxDlgResultCancel},
        // A refusing onOK keeps the dialog; the script then cancels.
        {IDOK, false, true, kKxDlgResultCancel},
    };
    for (const ResultRow& row : rows) {
        RecordingDialog dialog;
        dialog.okAnswer = row.okAnswer;
        dialog.cancelAnswer = row.cancelAnswer;
        int step = 0;
        // Called while the modal loop is idle. Step 0 presses the row's button; step 1 is reached
        // only when the dialog is still open, as after a refusing onOK, and then cancels so that
        // the loop can end.
        WinSetDialogIdleHandler([&](HWND modal) {
            if (step == 0) {
                WinUserClick(GetDlgItem(modal, row.button));
            } else if (step == 1) {
                WinUserClick(GetDlgItem(modal, IDCANCEL));
            }
            ++step;
            return true;
        });
        EXPECT_EQ(row.result, dialog.runModal()) << row.button;
        EXPECT_EQ(nullptr, dialog.window());
        // The handler refers to step and row, which end with this round, so it must not outlive
        // them.
        WinSetDialogIdleHandler(nullptr);
    }
}

TEST_F(Framework, AFalseOnInitDialogEndsTheDialogAtOnce) {
    RecordingDialog dialog(false);
    // No idle handler is set, so nothing could press a button: the call returns because the init
    // answer ends the dialog.
    EXPECT_EQ(kKxDlgResultInitFailed, dialog.runModal());
    EXPECT_EQ(nullptr, dialog.window());
}

TEST_F(Framework, TheTabTextNamesItsPages) {
    RecordingDialog dialog;
    // Lower case with a part of no template: "DRIVER" is made, the other part has no page.
    dialog.m_tabText = u"driver\\No Such Page";
    open(dialog);
    IKxDlgCtrl& tabs = dialog.control(kTabs);
    WinTabState state;
    ASSERT_TRUE(WinTabStateOf(tabs.window(), state));
    // The tab shows the text as it was written, in lower case, although the template found for it
    // is "DRIVER". The part without a template leaves no empty tab behind.
    EXPECT_EQ((std::vector<std::u16string>{u"driver"}), state.items);
    EXPECT_EQ(0, tabs.getValue());

    // The slider lies on the page and the page in the dialog, yet dialog.control found it by id:
    // the lookup reaches into the pages.
    HWND page = GetParent(dialog.control(kSlider).window());
    ASSERT_NE(nullptr, page);
    EXPECT_NE(dialog.window(), page);
    EXPECT_EQ(dialog.window(), GetParent(page));
    EXPECT_TRUE(IsWindowVisible(page));
    RECT tabRect{}, pageRect{};
    GetWindowRect(tabs.window(), &tabRect);
    GetWindowRect(page, &pageRect);
    EXPECT_GT(pageRect.top, tabRect.top) << "below the tab row";
    EXPECT_LE(pageRect.right, tabRect.right);
    EXPECT_LE(pageRect.bottom, tabRect.bottom);

    std::intptr_t present = -1;
    // Command 1 with 0 takes page 0 away and with 1 brings it back; command 2 reads which of the
    // two holds. The page window has to follow by hiding and showing.
    EXPECT_EQ(kKxDlgOk, tabs.command(1, 0, 0, 0, 0, nullptr, nullptr));
    tabs.command(2, 0, 0, 0, 0, nullptr, &present);
    EXPECT_EQ(0, present);
    EXPECT_FALSE(IsWindowVisible(page));
    EXPECT_EQ(kKxDlgOk, tabs.command(1, 0, 1, 0, 0, nullptr, nullptr));
    tabs.command(2, 0, 0, 0, 0, nullptr, &present);
    EXPECT_EQ(1, present);
    EXPECT_TRUE(IsWindowVisible(page));
    // One page was made, so index 1 is already out of range and has its own result code.
    EXPECT_EQ(kKxDlgNoSuchTab, tabs.command(2, 1, 0, 0, 0, nullptr, &present));
    dialog.end(kKxDlgResultCancel);
}

// A scroll code, the thumb position that goes with it, and how many changes the dialog must hear.
struct ScrollRow {
    UINT code;
    int position;
    std::size_t reports;
};

TEST_F(Framework, TheTrackbarReportsSteps_TheThumbAndAMovedEndOfDrag) {
    RecordingDialog dialog;
    open(dialog);
    HWND slider = dialog.control(kSlider).window();
    dialog.control(kSlider).command(2, 1, 6, 0, 0, nullptr, nullptr);
    dialog.control(kSlider).setValue(3);
    const ScrollRow rows[] = {
        {TB_LINEDOWN, 0, 1},   {TB_LINEUP, 0, 1},        {TB_PAGEDOWN, 0, 1}, {TB_PAGEUP, 0, 1},
        {TB_THUMBTRACK, 5, 0}, {TB_THUMBPOSITION, 5, 1}, {TB_ENDTRACK, 0, 0}, {TB_TOP, 0, 1},
        {TB_BOTTOM, 0, 1},     {TB_BOTTOM, 0, 0},
    };
    // The rows build on one another, since the slider keeps its position. Tracking to 5 is silent
    // and the thumb position that follows reports it, so the end of the drag has nothing left to
    // tell. The second TB_BOTTOM finds the slider already at the end and reports nothing.
    for (const ScrollRow& row : rows) {
        dialog.changes.clear();
        WinUserScroll(slider, row.code, row.position);
        EXPECT_EQ(row.reports, dialog.changes.size()) << "code " << row.code;
    }
    // A drag that ends where it began is no change.
    dialog.changes.clear();
    // The last row left the slider at 6, the end of its range. The drag passes 2 and returns to 6.
    WinUserScroll(slider, TB_THUMBTRACK, 2);
    WinUserScroll(slider, TB_THUMBTRACK, 6);
    WinUserScroll(slider, TB_ENDTRACK);
    EXPECT_EQ(0u, dialog.changes.size());
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, AFullEventQueueRefusesTheNextEventAndKeepsWhatItHas) {
    RecordingDialog dialog;
    open(dialog);
    // No message is dispatched in this loop, so nothing leaves the queue and it fills exactly to
    // its size.
    for (std::uint32_t i = 0; i < KxDialog::kEventQueueSize; ++i) {
        ASSERT_TRUE(dialog.postEvent(i, i + 1, 2, 3, 4, 5)) << i;
    }
    EXPECT_FALSE(dialog.postEvent(9999));
    drain();
    ASSERT_EQ(static_cast<std::size_t>(KxDialog::kEventQueueSize), dialog.events.size());
    for (std::uint32_t i = 0; i < KxDialog::kEventQueueSize; ++i) {
        ASSERT_EQ(i, dialog.events[i]);
    }
    // The last accepted event had type 1023 and first word 1024. The refused 9999 has overwritten
    // nothing.
    EXPECT_EQ((std::vector<std::uint32_t>{1024, 2, 3, 4, 5}), dialog.lastWords);
    // Draining made room again, so the queue accepts events after a refusal.
    EXPECT_TRUE(dialog.postEvent(7));
    drain();
    EXPECT_EQ(7u, dialog.events.back());
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, EventsPostedFromAnotherThreadArriveInOrderOnTheDialogsThread) {
    RecordingDialog dialog;
    open(dialog);
    const DWORD dialogThread = GetCurrentThreadId();
    std::vector<DWORD> threads;
    std::atomic<int> refused{0};
    // Fewer than the queue holds: none is refused whatever the timing.
    std::thread poster([&] {
        for (std::uint32_t i = 0; i < 200; ++i) {
            refused += dialog.postEvent(i) ? 0 : 1;
        }
    });
    // GetMessageW waits for the poster's next message. The handler runs inside DispatchMessageW on
    // this thread, so the events list is not shared with the poster and needs no lock.
    while (dialog.events.size() < 200) {
        MSG message;
        if (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
        threads.push_back(GetCurrentThreadId());
    }
    // Joined before refused is read, so that the count is final.
    poster.join();
    EXPECT_EQ(0, refused.load());
    for (std::uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(i, dialog.events[i]);
    }
    EXPECT_EQ(std::count(threads.begin(), threads.end(), dialogThread), static_cast<long>(threads.size()));
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, IdsWithoutAControlReachTheNullControl) {
    RecordingDialog dialog;
    open(dialog);
    IKxDlgCtrl& none = dialog.control(4242);
    EXPECT_EQ(&KxNullCtrl::shared(), &none);
    EXPECT_EQ(-1, none.getValue());
    std::size_t size = 8;
    char text[8];
    // Each operation answers with the same failure code, whether it would set, read or show
    // something.
    for (KxDlgResult result : {none.setValue(1), none.enable(true), none.show(true), none.snapshot(false),
                               none.setText("x"), none.getText(text, size), none.tooltip(true),
                               none.tooltipText("x"), none.command(1, 0, 0, 0, 0, nullptr, nullptr)}) {
        EXPECT_EQ(static_cast<KxDlgResult>(0x80005005), result);
    }
    dialog.end(kKxDlgResultCancel);
}

TEST_F(Framework, TooltipsStayFiveSecondsCentredUnderTheControl) {
    RecordingDialog dialog;
    open(dialog);
    IKxDlgCtrl& slider = dialog.control(kSlider);
    slider.tooltipText("packets");
    ASSERT_EQ(kKxDlgOk, slider.tooltip(true));
    HWND tip = FindWindowW(u"tooltips_class32", nullptr);
    WinTooltipState state;
    bool found = false;
    // The tooltip is looked for among the children of the slider's parent; a window counts as one
    // when WinTooltipStateOf can read its state.
    for (HWND w = GetWindow(GetParent(slider.window()), GW_CHILD); w != nullptr;
         w = GetWindow(w, GW_HWNDNEXT)) {
        if (WinTooltipStateOf(w, state)) {
            found = true;
            break;
        }
    }
    (void)tip;
    ASSERT_TRUE(found);
    EXPECT_EQ(5000, state.autoPopMs);
    ASSERT_EQ(1u, state.tools.size());
    EXPECT_EQ(u"packets", state.tools[0].text);
    EXPECT_NE(0u, state.tools[0].flags & TTF_CENTERTIP);
    dialog.end(kKxDlgResultCancel);
}

// The button set asked for, the button pressed, and the framework's own result, which is not the
// Windows id: No gives 4, and Retry and Try Again both give 5.
struct BoxRow {
    int buttons;
    int pressed;
    int result;
};

// Answers the innermost box with the button of that id.
void answerWith(int id) {
    // The id is captured by value because the handler is called after this function has returned.
    // A box that lacks the button is left alone.
    WinSetDialogIdleHandler([id](HWND modal) {
        if (HWND button = GetDlgItem(modal, id)) {
            WinUserClick(button);
        }
        return true;
    });
}

TEST_F(Framework, MessageBoxKindsAndResults) {
    const BoxRow rows[] = {
        {0, IDOK, 1},       {1, IDOK, 1},       {1, IDCANCEL, 2}, {2, IDYES, 3},
        {2, IDNO, 4},       {3, IDCANCEL, 2},   {4, IDRETRY, 5},  {4, IDCANCEL, 2},
        {5, IDTRYAGAIN, 5}, {5, IDCONTINUE, 6}, {5, IDCANCEL, 2},
    };
    for (const BoxRow& row : rows) {
        answerWith(row.pressed);
        EXPECT_EQ(row.result, KxDialog::showMessage(nullptr, "Caption", "Text", 2, row.buttons))
            << row.buttons << " " << row.pressed;
    }
    // The boxes come back in the order they were shown, so the first belongs to button set 0 and
    // the last to set 5.
    const auto boxes = WinTakeDialogBoxes();
    ASSERT_EQ(std::size(rows), boxes.size());
    EXPECT_EQ(u"Caption", boxes[0].caption);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR | MB_OK), boxes[0].type);
    EXPECT_EQ(static_cast<UINT>(MB_ICONERROR | MB_CANCELTRYCONTINUE), boxes.back().type);
}

TEST_F(Framework, TheCheckBoxMakesTheBoxTallerAndItsStateComesBack) {
    int heightWithout = 0, heightWith = 0;
    RECT placed{};
    // The plain box comes first, so its height is known when the two are compared. The rectangle
    // left in placed is that of the box with the check box.
    for (bool withCheck : {false, true}) {
        WinSetDialogIdleHandler([&](HWND box) {
            RECT rect{};
            GetWindowRect(box, &rect);
            (withCheck ? heightWith : heightWithout) = rect.bottom - rect.top;
            placed = rect;
            for (HWND w = GetWindow(box, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
                // The button type is a number in the low style bits, not a set of flags, so it is
                // masked and compared whole. The class is checked too, because other window
                // classes use the same bits for styles of their own.
                if ((GetWindowLongPtrW(w, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX &&
                    WinWindowClass(w) == u"button") {
                    WinUserClick(w);
                }
            }
            // Pressed last, since OK ends the box and the check box goes with it.
            WinUserClick(GetDlgItem(box, IDOK));
            return true;
        });
        bool checked = false;
        EXPECT_EQ(1, KxDialog::showMessage(nullptr, "Caption", "Text", 1, 0,
                                           withCheck ? "Do not ask again" : nullptr, &checked));
        // Without a check box the caller's variable must come back false.
        EXPECT_EQ(withCheck, checked);
    }
    EXPECT_EQ(heightWithout + 30, heightWith);
    // Centred in the monitor's work area (no owner).
    EXPECT_EQ(1920 - placed.right, placed.left);
    // Equal space on both sides means centred: 1920 less the right edge equals the left edge. The
    // height may leave an odd pixel, so 1 is allowed here.
    EXPECT_NEAR(1040 - placed.bottom, placed.top, 1);
}

TEST_F(Framework, ASecondBoxClosesTheFirstWithSeven) {
    int depth = 0;
    int inner = 0;
    WinSetDialogIdleHandler([&](HWND box) {
        if (depth == 0) {
            // Raised before the second box opens, because that box runs this same handler;
            // otherwise the handler would open boxes without end.
            ++depth;
            inner = KxDialog::showMessage(nullptr, "Second", "Second box", 0, 1);
            return true;
        }
        WinUserClick(GetDlgItem(box, IDOK));
        return true;
    });
    // The first box has Yes and No, whose results are 3 and 4, so 7 cannot come from a button. The
    // second box is answered with OK and returns 1.
    EXPECT_EQ(7, KxDialog::showMessage(nullptr, "First", "First box", 0, 2));
    EXPECT_EQ(1, inner);
}

} // namespace
