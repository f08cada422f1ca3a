// The dialog model's own rules: templates, control models, window timers and destruction order.

#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHook.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One text for the parser and whether it must be accepted. Row 0 of the table is read again after
// the loop for its details, so it has to stay first and stay good.
struct TemplateRow {
    const char* text;
    bool good;
};

TEST(WinDialogTemplate, ReadsItsFormAndRefusesMalformedText) {
    const TemplateRow rows[] = {
        {"dialog 100 50 WS_POPUP|DS_SETFONT \"MS Shell Dlg\" 8 \"Title\"\n"
         "# a comment\n"
         "Button 1 5 5 40 14 WS_VISIBLE|BS_DEFPUSHBUTTON \"O\\\"K\"\n"
         "Static -1 5 25 40 8 0x10000000 \"\"\n",
         true},
        {"", false},
        {"Button 1 5 5 40 14 WS_VISIBLE \"OK\"\n", false},
        {"dialog 0 50 WS_POPUP \"MS Shell Dlg\" 8 \"Title\"\n", false},
        {"dialog 100 50 WS_POPUP \"MS Shell Dlg\" 8 \"Title\"\nButton 1 5 5 40 14 WS_NOSUCH \"OK\"\n", false},
        {"dialog 100 50 WS_POPUP \"MS Shell Dlg\" 8 \"Title\"\nButton 1 5 5 40 14 0 \"OK\n", false},
        {"dialog 100 50 WS_POPUP \"MS Shell Dlg\" 8 \"Title\"\nButton 1 5 5 -40 14 0 \"OK\"\n", false},
        {"dialog 100 50 WS_POPUP \"MS Shell Dlg\" 8 \"Title\"\nButton 1 5 5 40 14 0\n", false},
    };
    for (const TemplateRow& row : rows) {
        WinDialogTemplate parsed;
        EXPECT_EQ(row.good, WinParseDialogTemplate(row.text, std::string(row.text).size(), parsed))
            << row.text;
        // A refused text leaves no items behind, not even when its dialog line was good and only
        // the item under it failed, so a caller has no half-read dialog to show.
        if (!row.good) {
            EXPECT_TRUE(parsed.items.empty());
        }
    }
    WinDialogTemplate parsed;
    ASSERT_TRUE(WinParseDialogTemplate(rows[0].text, std::string(rows[0].text).size(), parsed));
    ASSERT_EQ(2u, parsed.items.size());
    // The backslash before the quote is dropped and the quote kept, so the text is three
    // characters long: O, quote, K.
    EXPECT_EQ(u"O\"K", parsed.items[0].text);
    EXPECT_EQ(static_cast<DWORD>(WS_VISIBLE | BS_DEFPUSHBUTTON), parsed.items[0].style);
    EXPECT_EQ(-1, parsed.items[1].id);
    // A style may be given as a hexadecimal number in place of names: 0x10000000 reads as
    // WS_VISIBLE.
    EXPECT_EQ(static_cast<DWORD>(WS_VISIBLE), parsed.items[1].style);
    // With no window the default base units apply, 6 across and 13 down: 364 * 6 / 4 = 546 and 313
    // * 13 / 8 = 508.6. The expected 508 shows that the fraction is cut off; rounding would give
    // 509.
    RECT units{0, 0, 364, 313};
    MapDialogRect(nullptr, &units);
    EXPECT_EQ(546, units.right);
    EXPECT_EQ(508, units.bottom);
}

// What parentProcedure was told, in order, as short strings. It is shared by the whole test
// program, so SetUp empties it and a test clears it again before the step it wants to see alone.
std::vector<std::string> gHeard;

// The parent's user data set: it refuses a tab change and a spin.
LRESULT parentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read anew for each message, so a test can switch between refusing and allowing while its
    // controls live on.
    const bool refuse = GetWindowLongPtrW(window, GWLP_USERDATA) != 0;
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // List view changes come first because their extra fields need the larger NMLISTVIEW; the
        // old and new states are written as numbers, LVIS_FOCUSED being 1 and LVIS_SELECTED 2, so
        // "2>3" is a selected item gaining the focus.
        if (header->code == LVN_ITEMCHANGED) {
            const auto* notice = reinterpret_cast<const NMLISTVIEW*>(lParam);
            gHeard.push_back("item " + std::to_string(notice->iItem) + " " +
                             std::to_string(notice->uOldState) + ">" + std::to_string(notice->uNewState));
            return 0;
        }
        if (header->code == UDN_DELTAPOS) {
            const auto* spin = reinterpret_cast<const NMUPDOWN*>(lParam);
            gHeard.push_back("delta " + std::to_string(spin->iPos) + " " + std::to_string(spin->iDelta));
            // A nonzero answer to UDN_DELTAPOS stops the spin, zero lets it go on.
            return refuse;
        }
        // Whatever notification is left and is not TCN_SELCHANGING is written as "changed", so a
        // control that sends further codes would show up here under that word.
        gHeard.push_back(header->code == TCN_SELCHANGING ? "changing" : "changed");
        return header->code == TCN_SELCHANGING && refuse;
    }
    if (message == WM_COMMAND) {
        // The control's id, then its notification code: "command 7 768" is control 7 sending
        // EN_CHANGE.
        gHeard.push_back("command " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
    }
    if (message == WM_VSCROLL || message == WM_HSCROLL) {
        // The low word is the scroll code (4 is SB_THUMBPOSITION, 8 is SB_ENDSCROLL) and the high
        // word the position, cast to short so that a negative one keeps its sign.
        gHeard.push_back(std::string(message == WM_VSCROLL ? "vscroll " : "hscroll ") +
                         std::to_string(LOWORD(wParam)) + " " +
                         std::to_string(static_cast<short>(HIWORD(wParam))));
    }
    if (message == WM_TIMER) {
        gHeard.push_back("timer");
    }
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        // The two are told apart by GetParent alone: the fixture's popup has no parent and no
        // owner, and a window made inside it has one.
        gHeard.push_back(std::string(message == WM_DESTROY ? "destroy " : "ncdestroy ") +
                         (GetParent(window) == nullptr ? "parent" : "child"));
    }
    (void)wParam;
    return 0;
}

// A fresh hidden popup for each test, whose procedure writes down what its controls report. Tests
// make their controls with child() and act on them either by messages, as code does, or by the
// WinUser functions, as a person does.
class Model : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSW c{};
        c.lpfnWndProc = parentProcedure;
        c.lpszClassName = u"KxModelParent";
        RegisterClassW(&c);
        m_parent = CreateWindowExW(0, u"KxModelParent", u"", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr,
                                   nullptr, nullptr);
        // Cleared last, so that nothing heard while the parent was being made gets into a test's
        // expectations.
        gHeard.clear();
    }
    void TearDown() override {
        // A test may have destroyed the parent itself, as the destruction test does. The window
        // has to go before its class is unregistered, since a class in use cannot be.
        if (IsWindow(m_parent)) {
            DestroyWindow(m_parent);
        }
        UnregisterClassW(u"KxModelParent", nullptr);
    }
    // For a WS_CHILD window the menu argument carries the control id, which comes back in the low
    // word of WM_COMMAND. Tests that tell two controls apart by what is heard must pass different
    // ids.
    HWND child(const char16_t* cls, DWORD style = 0, int id = 5) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, m_parent,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    }
    // A member, so it is in force before SetUp makes the window and until after TearDown has
    // destroyed it.
    KxVirtualTimeScope m_time;
    HWND m_parent = nullptr;
};

TEST_F(Model, ASortingComboBoxSortsAndTheSelectionFollowsItsItem) {
    HWND combo = child(u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT);
    for (const char16_t* text : {u"b", u"a", u"c"}) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    // The list is sorted to a, b, c by now, so index 2 is "c". Deleting "a" shifts it to index 1,
    // and the selection has to shift with it.
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    SendMessageW(combo, CB_DELETESTRING, 0, 0);
    WinComboState state;
    ASSERT_TRUE(WinComboStateOf(combo, state));
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"c"}), state.items);
    EXPECT_EQ(1, state.selected) << "still on \"c\"";
    // Two items are left, so index 7 is out of range and answers CB_ERR instead of being clamped.
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_SETCURSEL, 7, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_GETITEMDATA, 7, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_GETLBTEXT, 0, 0)) << "no buffer";
}

TEST_F(Model, ATabKeepsItsItemWhenTheParentRefusesTheChange) {
    HWND tab = child(u"SysTabControl32");
    for (const char16_t* label : {u"One", u"Two"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        // pszText is not const, so the label needs a writable copy that lives until the message
        // has been handled.
        std::u16string text = label;
        item.pszText = text.data();
        SendMessageW(tab, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
    }
    // The refused attempt leaves item 0 selected and yields only "changing"; "changed" must not
    // follow, because parents swap their pages on it.
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 1);
    WinUserSelectTab(tab, 1);
    EXPECT_EQ(0, SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"changing"}), gHeard);
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 0);
    WinUserSelectTab(tab, 1);
    EXPECT_EQ(1, SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    // The first "changing" is left over from the refused attempt; the second attempt adds the
    // other two.
    EXPECT_EQ((std::vector<std::string>{"changing", "changing", "changed"}), gHeard);
}

TEST_F(Model, TheTrackbarClampsAndADisabledOneIgnoresAPerson) {
    HWND trackbar = child(u"msctls_trackbar32");
    SendMessageW(trackbar, TBM_SETRANGEMIN, FALSE, 1);
    SendMessageW(trackbar, TBM_SETRANGEMAX, TRUE, 6);
    // Past the range 1 to 6, so the position is held at 6. From there one page up is a single
    // step, to 5.
    SendMessageW(trackbar, TBM_SETPOS, TRUE, 9);
    EXPECT_EQ(6, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    WinUserScroll(trackbar, TB_PAGEUP);
    EXPECT_EQ(5, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    EnableWindow(trackbar, FALSE);
    // TB_TOP would take an enabled trackbar to 1; this one stays at 5.
    WinUserScroll(trackbar, TB_TOP);
    EXPECT_EQ(5, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
}

TEST_F(Model, WindowTimersRunOnTheClockAndDestructionGoesParentFirst) {
    SetTimer(m_parent, 3, 100, nullptr);
    // The clock counts nanoseconds, so this is one second ahead. A 100 ms timer fits ten ticks
    // into it, and nine are accepted as well because the last falls right on the end.
    const std::uint64_t end = KxClock::now() + 1000000000ull;
    while (KxClock::now() < end) {
        MSG message;
        // The timer keeps messages coming, which is what lets the loop get back to its clock
        // check. Zero (WM_QUIT) and -1 (an error) are not dispatched.
        if (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }
    const auto ticks = std::count(gHeard.begin(), gHeard.end(), "timer");
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 10);
    EXPECT_TRUE(KillTimer(m_parent, 3));
    // The timer is gone after the first call, so killing it again must report failure.
    EXPECT_FALSE(KillTimer(m_parent, 3));

    WNDCLASSW c{};
    c.lpfnWndProc = parentProcedure;
    c.lpszClassName = u"KxModelChild";
    RegisterClassW(&c);
    HWND inner =
        CreateWindowExW(0, u"KxModelChild", u"", WS_CHILD, 0, 0, 10, 10, m_parent, nullptr, nullptr, nullptr);
    // Drops the timer ticks, leaving the destruction messages alone to be compared.
    gHeard.clear();
    DestroyWindow(m_parent);
    EXPECT_FALSE(IsWindow(inner));
    // WM_DESTROY goes down the tree and WM_NCDESTROY comes back up, so a parent can still reach
    // its children in its WM_DESTROY and is the last to be let go.
    EXPECT_EQ(
        (std::vector<std::string>{"destroy parent", "destroy child", "ncdestroy child", "ncdestroy parent"}),
        gHeard);
    UnregisterClassW(u"KxModelChild", nullptr);
}

// What is typed, how it is to be read, and what GetDlgItemInt must answer. A failed translation
// has the value 0, which only the flag tells from a typed zero.
struct NumberRow {
    const char16_t* text;
    BOOL isSigned;
    BOOL good;
    UINT value;
};

TEST(WinDialogNumbers, ANumberPastItsTypesRangeIsNotTranslated) {
    // The rows sit on both sides of each limit: 2147483647 is the largest signed number, so one
    // more fails as signed but passes as unsigned, and 4294967296 is one past the largest UINT.
    // The twenty nines overflow even 64 bits, so a parser that wraps around would be caught.
    const NumberRow rows[] = {
        {u"12", TRUE, TRUE, 12},
        {u"-3", TRUE, TRUE, static_cast<UINT>(-3)},
        {u"-3", FALSE, FALSE, 0},
        {u"2147483647", TRUE, TRUE, 2147483647u},
        {u"2147483648", TRUE, FALSE, 0},
        {u"-2147483649", TRUE, FALSE, 0},
        {u"2147483648", FALSE, TRUE, 2147483648u},
        {u"4294967296", FALSE, FALSE, 0},
        {u"99999999999999999999", TRUE, FALSE, 0},
        {u"", TRUE, FALSE, 0},
        {u"7x", TRUE, FALSE, 0},
    };
    WNDCLASSW c{};
    c.lpfnWndProc = DefWindowProcW;
    c.lpszClassName = u"KxNumberParent";
    RegisterClassW(&c);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    HWND parent = CreateWindowExW(0, u"KxNumberParent", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    CreateWindowExW(0, u"Edit", u"", WS_CHILD, 0, 0, 10, 10, parent, reinterpret_cast<HMENU>(UINT_PTR{9}),
                    nullptr, nullptr);
    for (const NumberRow& row : rows) {
        SetDlgItemTextW(parent, 9, row.text);
        // Neither TRUE nor FALSE, so a call that leaves the flag untouched fails the comparison.
        BOOL good = -1;
        const UINT value = GetDlgItemInt(parent, 9, &good, row.isSigned);
        // Narrows the text one character at a time for the failure message, which is enough
        // because the rows are plain ASCII.
        const std::string trace(row.text, row.text + std::u16string(row.text).size());
        EXPECT_EQ(row.good, good) << trace;
        EXPECT_EQ(row.value, value) << trace;
    }
    DestroyWindow(parent);
    UnregisterClassW(u"KxNumberParent", nullptr);
}

TEST_F(Model, EditsAndComboBoxesTellTheirParentOfFocusAsItMoves) {
    HWND edit = child(u"Edit", 0, 7);
    HWND combo = child(u"ComboBox", CBS_DROPDOWNLIST, 8);
    WinUserFocus(edit);
    WinUserFocus(combo);
    WinUserFocus(edit);
    EnableWindow(combo, FALSE);
    WinUserFocus(combo);
    EXPECT_EQ(edit, GetFocus()) << "a disabled control takes no focus from a person";
    // The control losing the focus reports before the one gaining it: 7 gains (256), 7 loses
    // (512), 8 gains (3), 8 loses (4), 7 gains again. The try on the disabled combo box adds
    // nothing, so the edit is not told of a loss either.
    EXPECT_EQ((std::vector<std::string>{"command 7 256", "command 7 512", "command 8 3", "command 8 4",
                                        "command 7 256"}),
              gHeard);
}

TEST_F(Model, AnUpDownSpinsItsNumberBuddyAndTheParentMayRefuse) {
    HWND edit = child(u"Edit", ES_NUMBER, 7);
    // UDS_AUTOBUDDY takes the window made just before as the buddy, so the edit must be created
    // first.
    HWND updown = child(u"msctls_updown32", UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ARROWKEYS, 8);
    EXPECT_EQ(edit, reinterpret_cast<HWND>(SendMessageW(updown, UDM_GETBUDDY, 0, 0)));
    SendMessageW(updown, UDM_SETRANGE32, 0, 10);
    SendMessageW(updown, UDM_SETPOS32, 0, 4);
    char16_t text[16] = {};
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::u16string(u"4"), text);

    WinUserSpin(updown, 2);
    // The parent is asked first, with the old position and the step; then the edit's text changes,
    // then the new position 6 is scrolled to and the scroll ended. The list was not cleared
    // beforehand, so it also shows that setting the range and position by message told the parent
    // nothing.
    EXPECT_EQ((std::vector<std::string>{"delta 4 2", "command 7 768", "vscroll 4 6", "vscroll 8 0"}), gHeard);
    BOOL error = TRUE;
    EXPECT_EQ(6, SendMessageW(updown, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)));
    EXPECT_FALSE(error);

    // Text that is no number, or out of range, is an error and the position stays.
    for (const char16_t* typed : {u"x", u"11", u""}) {
        SetWindowTextW(edit, typed);
        EXPECT_EQ(6, SendMessageW(updown, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)));
        EXPECT_TRUE(error);
    }
    // The next spin starts from the typed 9, not from the last position 6: the buddy's text counts
    // as the position whenever it is a number in range.
    SetWindowTextW(edit, u"9");
    gHeard.clear();
    WinUserSpin(updown, 5);
    EXPECT_EQ(10, SendMessageW(updown, UDM_GETPOS32, 0, 0)) << "held at the maximum";
    WinUserSpin(updown, 1);
    // The step is cut to fit before the parent hears of it: 5 from 9 becomes 1, as 10 is the
    // maximum. The second spin has no room left and asks nothing.
    EXPECT_EQ((std::vector<std::string>{"delta 9 1", "command 7 768", "vscroll 4 10", "vscroll 8 0"}), gHeard)
        << "nothing at the end";

    // The buddy's Down key; then a parent that refuses.
    SetFocus(edit);
    // UDS_ARROWKEYS lets the up-down take the arrow keys of its buddy, so Down in the edit takes
    // 10 to 9.
    SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(9, SendMessageW(updown, UDM_GETPOS32, 0, 0));
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 1);
    gHeard.clear();
    WinUserSpin(updown, -3);
    EXPECT_EQ(9, SendMessageW(updown, UDM_GETPOS32, 0, 0));
    // A refusal ends the spin at the question: no text change and no scroll message follow.
    EXPECT_EQ((std::vector<std::string>{"delta 9 -3"}), gHeard);
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 0);

    // A range counting down: up goes towards the maximum.
    HWND other = child(u"msctls_updown32", UDS_HORZ, 9);
    // The minimum is 100 and the maximum 0, so a spin of 1 is told as -1 and takes 50 to 49.
    // UDS_HORZ makes the report a WM_HSCROLL, and with no buddy text to set there is no "command"
    // entry.
    SendMessageW(other, UDM_SETRANGE32, 100, 0);
    SendMessageW(other, UDM_SETPOS32, 0, 50);
    gHeard.clear();
    WinUserSpin(other, 1);
    EXPECT_EQ(49, SendMessageW(other, UDM_GETPOS32, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"delta 50 -1", "hscroll 4 49", "hscroll 8 0"}), gHeard);
}

void insertColumn(HWND list, const char16_t* text, int width) {
    std::u16string label = text;
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = label.data();
    column.cx = width;
    // Index 99 is past the end, so columns line up in the order of the calls.
    SendMessageW(list, LVM_INSERTCOLUMNW, 99, reinterpret_cast<LPARAM>(&column));
}

// Returns the index the list really gave the item, which differs from the one asked for when that
// is past the end.
int insertItem(HWND list, int at, const char16_t* text, LPARAM data) {
    std::u16string label = text;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = label.data();
    item.lParam = data;
    return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

std::u16string itemText(HWND list, int item, int column) {
    // Zeroed, so a query that writes nothing gives an empty string.
    char16_t buffer[64] = {};
    LVITEMW query{};
    query.iSubItem = column;
    query.pszText = buffer;
    query.cchTextMax = 64;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&query));
    return buffer;
}

// Only the bits in mask are changed, to their values in state; item -1 means every item. False
// when the list has no such item.
bool setState(HWND list, int item, UINT state, UINT mask) {
    LVITEMW change{};
    change.state = state;
    change.stateMask = mask;
    return SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                        reinterpret_cast<LPARAM>(&change)) != 0;
}

TEST_F(Model, AListViewKeepsItsColumnsAndItemsAndTellsItsParentOfEachStateChange) {
    HWND list = child(u"SysListView32", LVS_REPORT);
    // Items made before any column keep their text in the first one.
    EXPECT_EQ(0, insertItem(list, 0, u"b", 2));
    insertColumn(list, u"Name", 80);
    insertColumn(list, u"Size", 40);
    EXPECT_EQ(0, insertItem(list, 0, u"a", 1));
    EXPECT_EQ(2, insertItem(list, 7, u"c", 3)) << "past the end: at the end";
    LVITEMW sub{};
    std::u16string size = u"12";
    sub.iSubItem = 1;
    sub.pszText = size.data();
    // The items are a, b, c now, so index 1 is "b", the item that was made before there were
    // columns.
    EXPECT_TRUE(SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&sub)));
    sub.iSubItem = 2;
    EXPECT_FALSE(SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&sub)))
        << "no third column";
    EXPECT_EQ(u"b", itemText(list, 1, 0));
    EXPECT_EQ(u"12", itemText(list, 1, 1));

    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = 3;
    // The search begins after the given index, so -1 covers the whole list, and a start at 2 finds
    // nothing since it does not wrap round.
    EXPECT_EQ(2, SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
    EXPECT_EQ(-1, SendMessageW(list, LVM_FINDITEMW, 2, reinterpret_cast<LPARAM>(&find)))
        << "searched after 2";
    find.flags = LVFI_STRING;
    // Matched without regard to case: "B" finds "b" at index 1.
    find.psz = u"B";
    EXPECT_EQ(1, SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));

    // Code's changes are told as a person's are, one item each.
    gHeard.clear();
    EXPECT_TRUE(setState(list, -1, LVIS_SELECTED, LVIS_SELECTED));
    EXPECT_TRUE(setState(list, 1, LVIS_FOCUSED, LVIS_FOCUSED));
    EXPECT_TRUE(setState(list, 2, LVIS_FOCUSED, LVIS_FOCUSED));
    EXPECT_FALSE(setState(list, 3, LVIS_SELECTED, LVIS_SELECTED));
    // Selecting all gives three notices, one per item. Focusing item 1 adds bit 1 to its 2;
    // focusing item 2 first takes that bit from item 1 (3>2) and then sets its own (2>3). The
    // change to item 3, which does not exist, is not told.
    EXPECT_EQ((std::vector<std::string>{"item 0 0>2", "item 1 0>2", "item 2 0>2", "item 1 2>3", "item 1 3>2",
                                        "item 2 2>3"}),
              gHeard)
        << "one item has the focus";
    EXPECT_EQ(3, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    EXPECT_EQ(2, SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    // The start index is left out, so searching from 0 finds 1 although 0 is selected too.
    EXPECT_EQ(1, SendMessageW(list, LVM_GETNEXTITEM, 0, LVNI_SELECTED));

    // A column goes with its texts.
    EXPECT_TRUE(SendMessageW(list, LVM_DELETECOLUMN, 0, 0));
    // "Size" has moved up to column 0 and brought its "12" along. One column remains, so setting
    // the width of column 1 below must fail.
    EXPECT_EQ(u"12", itemText(list, 1, 0));
    EXPECT_FALSE(SendMessageW(list, LVM_DELETECOLUMN, 4, 0));
    EXPECT_FALSE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, 10));
    EXPECT_TRUE(SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 10));
    EXPECT_EQ(10, SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0));
}

TEST_F(Model, ASingleSelectionListChoosesOneRowAndKeysMoveIt) {
    HWND list = child(u"SysListView32", LVS_REPORT | LVS_SINGLESEL);
    insertColumn(list, u"Name", 80);
    for (int i = 0; i < 3; ++i) {
        insertItem(list, i, u"row", i);
    }
    setState(list, 0, LVIS_SELECTED, LVIS_SELECTED);
    gHeard.clear();
    setState(list, 2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ((std::vector<std::string>{"item 0 2>0", "item 2 0>2"}), gHeard) << "the old row first";
    // Even with both optional arguments true, a click here leaves exactly one row selected.
    WinUserClickItem(list, 1, true, true);
    EXPECT_EQ(list, GetFocus());
    EXPECT_EQ(1, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    EXPECT_EQ(LVIS_SELECTED | LVIS_FOCUSED,
              SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED));
    gHeard.clear();
    SendMessageW(list, WM_KEYDOWN, VK_END, 0);
    // Focus and selection move together, in one notice for each row: row 1 loses both bits at once
    // and row 2 gains both.
    EXPECT_EQ((std::vector<std::string>{"item 1 3>0", "item 2 0>3"}), gHeard);
    EnableWindow(list, FALSE);
    gHeard.clear();
    SendMessageW(list, WM_KEYDOWN, VK_HOME, 0);
    WinUserClickItem(list, 0);
    EXPECT_TRUE(gHeard.empty()) << "a disabled list ignores a person";
}

TEST_F(Model, AListDestroysItsImageListsUnlessItSharesThem) {
    HWND own = child(u"SysListView32", LVS_REPORT);
    HWND sharing = child(u"SysListView32", LVS_REPORT | LVS_SHAREIMAGELISTS);
    HIMAGELIST first = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    HIMAGELIST second = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    // A null icon is not added, and -1 is the answer in place of an index.
    EXPECT_EQ(-1, ImageList_AddIcon(first, nullptr));
    SendMessageW(own, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(first));
    SendMessageW(sharing, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(second));
    EXPECT_EQ(first, reinterpret_cast<HIMAGELIST>(SendMessageW(own, LVM_GETIMAGELIST, LVSIL_SMALL, 0)));
    DestroyWindow(own);
    DestroyWindow(sharing);
    // The list without LVS_SHAREIMAGELISTS destroyed its image list with itself, so there is
    // nothing left to destroy. The sharing list left its own alone, and the test has to release
    // it.
    EXPECT_FALSE(ImageList_Destroy(first)) << "gone with its list";
    EXPECT_TRUE(ImageList_Destroy(second));
    EXPECT_EQ(nullptr, ImageList_Create(0, 16, ILC_COLOR32, 1, 1));
}

} // namespace
