// The dialog model's own rules: templates, control models, window timers and destruction order.

#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/KxClock.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        if (!row.good) {
            EXPECT_TRUE(parsed.items.empty());
        }
    }
    WinDialogTemplate parsed;
    ASSERT_TRUE(WinParseDialogTemplate(rows[0].text, std::string(rows[0].text).size(), parsed));
    ASSERT_EQ(2u, parsed.items.size());
    EXPECT_EQ(u"O\"K", parsed.items[0].text);
    EXPECT_EQ(static_cast<DWORD>(WS_VISIBLE | BS_DEFPUSHBUTTON), parsed.items[0].style);
    EXPECT_EQ(-1, parsed.items[1].id);
    EXPECT_EQ(static_cast<DWORD>(WS_VISIBLE), parsed.items[1].style);
    RECT units{0, 0, 364, 313};
    MapDialogRect(nullptr, &units);
    EXPECT_EQ(546, units.right);
    EXPECT_EQ(508, units.bottom);
}

std::vector<std::string> gHeard;

LRESULT parentProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        gHeard.push_back(header->code == TCN_SELCHANGING ? "changing" : "changed");
        return header->code == TCN_SELCHANGING && GetWindowLongPtrW(window, GWLP_USERDATA) != 0;
    }
    if (message == WM_TIMER) {
        gHeard.push_back("timer");
    }
    if (message == WM_DESTROY || message == WM_NCDESTROY) {
        gHeard.push_back(std::string(message == WM_DESTROY ? "destroy " : "ncdestroy ") +
                         (GetParent(window) == nullptr ? "parent" : "child"));
    }
    (void)wParam;
    return 0;
}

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
        gHeard.clear();
    }
    void TearDown() override {
        if (IsWindow(m_parent)) {
            DestroyWindow(m_parent);
        }
        UnregisterClassW(u"KxModelParent", nullptr);
    }
    HWND child(const char16_t* cls, DWORD style = 0) {
        return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, m_parent,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(5)), nullptr, nullptr);
    }
    KxVirtualTimeScope m_time;
    HWND m_parent = nullptr;
};

TEST_F(Model, ASortingComboBoxSortsAndTheSelectionFollowsItsItem) {
    HWND combo = child(u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT);
    for (const char16_t* text : {u"b", u"a", u"c"}) {
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    SendMessageW(combo, CB_SETCURSEL, 2, 0);
    SendMessageW(combo, CB_DELETESTRING, 0, 0);
    WinComboState state;
    ASSERT_TRUE(WinComboStateOf(combo, state));
    EXPECT_EQ((std::vector<std::u16string>{u"b", u"c"}), state.items);
    EXPECT_EQ(1, state.selected) << "still on \"c\"";
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_SETCURSEL, 7, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_GETITEMDATA, 7, 0));
    EXPECT_EQ(CB_ERR, SendMessageW(combo, CB_GETLBTEXT, 0, 0)) << "no buffer";
}

TEST_F(Model, ATabKeepsItsItemWhenTheParentRefusesTheChange) {
    HWND tab = child(u"SysTabControl32");
    for (const char16_t* label : {u"One", u"Two"}) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        std::u16string text = label;
        item.pszText = text.data();
        SendMessageW(tab, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
    }
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 1);
    WinUserSelectTab(tab, 1);
    EXPECT_EQ(0, SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"changing"}), gHeard);
    SetWindowLongPtrW(m_parent, GWLP_USERDATA, 0);
    WinUserSelectTab(tab, 1);
    EXPECT_EQ(1, SendMessageW(tab, TCM_GETCURSEL, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"changing", "changing", "changed"}), gHeard);
}

TEST_F(Model, TheTrackbarClampsAndADisabledOneIgnoresAPerson) {
    HWND trackbar = child(u"msctls_trackbar32");
    SendMessageW(trackbar, TBM_SETRANGEMIN, FALSE, 1);
    SendMessageW(trackbar, TBM_SETRANGEMAX, TRUE, 6);
    SendMessageW(trackbar, TBM_SETPOS, TRUE, 9);
    EXPECT_EQ(6, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    WinUserScroll(trackbar, TB_PAGEUP);
    EXPECT_EQ(5, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    EnableWindow(trackbar, FALSE);
    WinUserScroll(trackbar, TB_TOP);
    EXPECT_EQ(5, SendMessageW(trackbar, TBM_GETPOS, 0, 0));
}

TEST_F(Model, WindowTimersRunOnTheClockAndDestructionGoesParentFirst) {
    SetTimer(m_parent, 3, 100, nullptr);
    const std::uint64_t end = KxClock::now() + 1000000000ull;
    while (KxClock::now() < end) {
        MSG message;
        if (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }
    const auto ticks = std::count(gHeard.begin(), gHeard.end(), "timer");
    EXPECT_GE(ticks, 9);
    EXPECT_LE(ticks, 10);
    EXPECT_TRUE(KillTimer(m_parent, 3));
    EXPECT_FALSE(KillTimer(m_parent, 3));

    WNDCLASSW c{};
    c.lpfnWndProc = parentProcedure;
    c.lpszClassName = u"KxModelChild";
    RegisterClassW(&c);
    HWND inner =
        CreateWindowExW(0, u"KxModelChild", u"", WS_CHILD, 0, 0, 10, 10, m_parent, nullptr, nullptr, nullptr);
    gHeard.clear();
    DestroyWindow(m_parent);
    EXPECT_FALSE(IsWindow(inner));
    EXPECT_EQ(
        (std::vector<std::string>{"destroy parent", "destroy child", "ncdestroy child", "ncdestroy parent"}),
        gHeard);
    UnregisterClassW(u"KxModelChild", nullptr);
}

} // namespace
