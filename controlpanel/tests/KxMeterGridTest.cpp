// The meter and the control grid as window classes: geometry, levels read back from the meter's
// own pixels, the bar form, resizing and a refused range; the grid's cells, counts, header and
// scroll ranges.

#include "controlpanel/KxControlGrid.h"
#include "controlpanel/KxDialog.h"
#include "controlpanel/KxMemoryDC.h"
#include "controlpanel/KxMeter.h"
#include "platform/dialogs/WinCommCtrl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Fixture that registers both window classes and makes a visible popup, m_parent, which the tests
// use as the parent of their meters and grids.
class Classes : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(KxMeter::registerClass(nullptr));
        ASSERT_TRUE(KxControlGrid::registerClass(nullptr));
        // A zeroed structure with a procedure and a name is enough for the parent class. The tests
        // ask it for no behaviour of its own.
        WNDCLASSW c{};
        c.lpfnWndProc = DefWindowProcW;
        c.lpszClassName = u"KxTestParent";
        RegisterClassW(&c);
        m_parent = CreateWindowExW(0, u"KxTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr,
                                   nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // Destroying the parent destroys its children too, so a meter or grid left behind by a
        // failed ASSERT goes with it. This has to come first, because a class cannot be
        // unregistered while a window of it exists.
        DestroyWindow(m_parent);
        UnregisterClassW(u"KxTestParent", nullptr);
        KxMeter::unregisterClass(nullptr);
        KxControlGrid::unregisterClass(nullptr);
    }
    // Makes a child at (10, 10) of the parent; for a child window the menu parameter carries the
    // control id, here 77. The style argument adds bits such as KXMS_BAR.
    HWND meter(int width, int height, DWORD style = 0) {
        return CreateWindowExW(0, u"KxMETER", u"", WS_CHILD | WS_VISIBLE | style, 10, 10, width, height,
                               m_parent, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(77)), nullptr,
                               nullptr);
    }
    // The pixel the meter painted at (x, y) of its client area.
    static COLORREF pixel(HWND window, int x, int y) {
        // UpdateWindow paints at once if part of the window is marked invalid, so the pixel read
        // below reflects the messages sent before it.
        UpdateWindow(window);
        HDC dc = GetDC(window);
        const COLORREF colour = GetPixel(dc, x, y);
        ReleaseDC(window, dc);
        return colour;
    }
    static void paint(HWND window) {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
    }
    HWND m_parent = nullptr;
};

// The pitch is the long side divided by the ten steps of the default range, and the segment is the
// pitch less the gap. In the last row 15 / 10 gives a pitch of 1, where a sixth would round to 0,
// yet a gap of 1 is expected, which leaves a segment of 0.
TEST_F(Classes, MeterGeometryFollowsTheLongSideAndTheRange) {
    struct Row {
        int width, height;
        int pitch, gap, segment;
        bool vertical;
    } rows[] = {
        {20, 100, 10, 1, 9, true},   // 100 / 10
        {130, 16, 13, 2, 11, false}, // 130 / 10, gap 13 / 6
        {15, 8, 1, 1, 0, false},     // too short for segments
    };
    for (const Row& row : rows) {
        HWND m = meter(row.width, row.height);
        KxMeter::Geometry g{};
        ASSERT_TRUE(KxMeter::geometryOf(m, g));
        EXPECT_EQ(row.pitch, g.pitch) << row.width;
        EXPECT_EQ(row.gap, g.gap) << row.width;
        EXPECT_EQ(row.segment, g.segment) << row.width;
        EXPECT_EQ(row.vertical, g.vertical) << row.width;
        DestroyWindow(m);
    }
}

// Value 8 lights segments 0 to 7. Each segment takes its colour from its own place in the range,
// so segment 6 stays green while segment 7, which reaches the lower threshold of 7, is yellow.
TEST_F(Classes, ValueEightWithTheDefaultsPaintsItsTopSegmentInTheWarningColour) {
    HWND m = meter(20, 100);
    EXPECT_EQ(MAKELPARAM(0, 10), SendMessageW(m, KXM_GETRANGE, 0, 0));
    EXPECT_EQ(MAKELPARAM(7, 9), SendMessageW(m, KXM_GETTHRESHOLDS, 0, 0));
    EXPECT_EQ(0, SendMessageW(m, KXM_GETVALUE, 0, 0));
    SendMessageW(m, KXM_SETVALUE, 8, 1);
    // Vertical: segment k spans rows 100 - 10k - 9 .. 100 - 10k, bottom up.
    auto middleOf = [&](int k) { return pixel(m, 10, 100 - k * 10 - 5); };
    EXPECT_EQ(RGB(0, 255, 0), middleOf(0));
    EXPECT_EQ(RGB(0, 255, 0), middleOf(6));
    EXPECT_EQ(RGB(255, 255, 0), middleOf(7)) << "the top segment";
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), middleOf(8)) << "above the value: background";
    EXPECT_EQ(RGB(0, 192, 0), pixel(m, 0, 95)) << "segments are outlined with their pen";
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), pixel(m, 10, 100 - 10)) << "the gap between segments";
    // The full value lights segment 9 as well, which reaches the upper threshold of 9.
    SendMessageW(m, KXM_SETVALUE, 10, 1);
    EXPECT_EQ(RGB(255, 0, 0), middleOf(9)) << "from the clip threshold on";
    // The test does not invalidate the window itself, so the grey appears only if the meter
    // repaints when its enabled state changes.
    EnableWindow(m, FALSE);
    EXPECT_EQ(RGB(224, 224, 224), middleOf(0)) << "disabled: grey";
    DestroyWindow(m);
}

// Value 8 of 10 fills 80 of the 100 pixels: x = 5 and x = 75 lie inside the run and x = 85 beyond
// it. At x = 5 the segmented form would be green; the bar is yellow there because its one colour
// follows the value.
TEST_F(Classes, TheBarFormDrawsOneRunInTheValuesColour) {
    HWND m = meter(100, 12, KXMS_BAR);
    SendMessageW(m, KXM_SETVALUE, 8, 1);
    EXPECT_EQ(RGB(255, 255, 0), pixel(m, 5, 6));
    EXPECT_EQ(RGB(255, 255, 0), pixel(m, 75, 6)) << "no gaps";
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), pixel(m, 85, 6));
    DestroyWindow(m);
}

TEST_F(Classes, ARangeResizesTheMeterAndAnEmptyRangeIsRefused) {
    HWND m = meter(20, 100);
    ASSERT_EQ(TRUE, SendMessageW(m, KXM_SETRANGE, MAKEWPARAM(0, 8), 1));
    RECT client{};
    GetClientRect(m, &client);
    // pitch 100 / 8 = 12, gap 2: 8 * 12 - 2.
    EXPECT_EQ(94, client.bottom);
    RECT drawn{};
    SendMessageW(m, KXM_GETDRAWRECT, 0, reinterpret_cast<LPARAM>(&drawn));
    EXPECT_EQ(0, drawn.top);
    EXPECT_EQ(94, drawn.bottom);

    // A range is empty when its maximum is not above its minimum, so both 5..5 and 6..2 are
    // refused.
    for (WPARAM empty : {MAKEWPARAM(5, 5), MAKEWPARAM(6, 2)}) {
        EXPECT_EQ(FALSE, SendMessageW(m, KXM_SETRANGE, empty, 1));
        EXPECT_EQ(MAKELPARAM(0, 8), SendMessageW(m, KXM_GETRANGE, 0, 0)) << "the previous range stays";
    }
    // Working the pitch out again from the shrunken height would give 94 / 8 = 11, so the expected
    // 12 shows that it is kept from the first sizing.
    KxMeter::Geometry g{};
    KxMeter::geometryOf(m, g);
    EXPECT_EQ(12, g.pitch) << "the meter keeps the pitch it sized itself for";
    // Eight steps light all eight segments. The top one starts 7 * 12 = 84 rows above the bottom
    // and covers rows 0 to 9, so row 3 lies in it.
    SendMessageW(m, KXM_SETVALUE, 8, 1);
    EXPECT_EQ(RGB(255, 255, 0), pixel(m, 10, 3)) << "the top segment reaches the top";
    // The message returns the colour it replaces, here the default background.
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE),
              static_cast<COLORREF>(SendMessageW(m, KXM_SETBKCOLOR, RGB(0, 0, 64), 0)));
    // With nothing lit, the same row now shows the new background.
    SendMessageW(m, KXM_SETVALUE, 0, 1);
    EXPECT_EQ(RGB(0, 0, 64), pixel(m, 10, 3));
    DestroyWindow(m);
}

TEST_F(Classes, TheMemorySurfaceIsWhiteAfterEveryResize) {
    KxMemoryDC surface(8, 4);
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(surface.dc(), 7, 3));
    RECT all{0, 0, 8, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(surface.dc(), &all, red);
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(surface.dc(), 7, 3));
    surface.resize(16, 16);
    // This corner exists only in the enlarged surface, and the next check finds no pixel one
    // column beyond it, so the width is exactly 16.
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(surface.dc(), 15, 15));
    EXPECT_EQ(CLR_INVALID, GetPixel(surface.dc(), 16, 0));
    DeleteObject(red);
}

// Builds a column description. copy() writes no terminator, so the titles and class names end
// properly only because the structure is zeroed first.
KxGridColumn column(const char16_t* title, const char16_t* className, int width, DWORD style = 0) {
    KxGridColumn c;
    std::memset(&c, 0, sizeof c);
    std::u16string(title).copy(c.title, 255);
    std::u16string(className).copy(c.className, 127);
    c.width = width;
    c.style = style;
    c.spinMaximum = 100;
    return c;
}

// Ten rows of 20 pixels and columns of 200 + 300 + 200 = 700 pixels do not fit a window of 400 by
// 120, so both directions need scrolling.
TEST_F(Classes, TheGridMakesItsCellsAndScrollsWhatDoesNotFit) {
    const KxGridColumn columns[] = {column(u"Name", u"Static", 200), column(u"Level", u"KxMETER", 300),
                                    column(u"Gain", u"Edit", 200, ES_NUMBER)};
    KxGridDescription described{10, 3, 20, columns};
    // The description travels as the creation parameter, the last argument.
    HWND grid = CreateWindowExW(0, u"KxControlGrid", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 120, m_parent,
                                nullptr, nullptr, &described);
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(10, SendMessageW(grid, KXG_GETROWS, 0, 0));
    EXPECT_EQ(3, SendMessageW(grid, KXG_GETCOLUMNS, 0, 0));
    const int header = KxControlGrid::headerHeight(grid);
    // 156 / 8 is rounded down to 19 pixels.
    EXPECT_EQ(12 * 13 / 8, header) << "12 dialog units";
    // Row in the low word, column in the high word.
    HWND cell = reinterpret_cast<HWND>(SendMessageW(grid, KXG_GETCELL, MAKEWPARAM(1, 2), 0));
    ASSERT_NE(nullptr, cell);
    // The class names are compared in lower case, although the columns spell them "Edit" and
    // "KxMETER".
    EXPECT_EQ(u"edit", WinWindowClass(cell));
    HWND level = reinterpret_cast<HWND>(SendMessageW(grid, KXG_GETCELL, MAKEWPARAM(9, 1), 0));
    EXPECT_EQ(u"kxmeter", WinWindowClass(level));
    EXPECT_EQ(0, SendMessageW(grid, KXG_GETCELL, MAKEWPARAM(0, 3), 0)) << "a column beyond the count";
    EXPECT_EQ(0, SendMessageW(grid, KXG_GETCELL, MAKEWPARAM(10, 0), 0)) << "a row beyond the count";

    KxControlGrid::ScrollRange vertical{}, horizontal{};
    ASSERT_TRUE(KxControlGrid::scrollRange(grid, true, vertical));
    ASSERT_TRUE(KxControlGrid::scrollRange(grid, false, horizontal));
    // (120 - 19) / 20 gives 5 whole rows, so the vertical maximum is 5 and the client area shrinks
    // from 120 to 19 + 100 = 119.
    const int visible = (120 - header) / 20;
    EXPECT_EQ(10 - visible, vertical.maximum);
    EXPECT_EQ(1, vertical.page);
    EXPECT_EQ(700 - 400, horizontal.maximum);
    EXPECT_EQ(20, horizontal.page);
    RECT client{};
    GetClientRect(grid, &client);
    EXPECT_EQ(header + visible * 20, client.bottom) << "shrunk to whole rows";

    SendMessageW(grid, WM_VSCROLL, MAKEWPARAM(TB_PAGEDOWN, 0), 0);
    // A thumb position of 99 lies far beyond the maximum of 5. At position 5 the first visible row
    // is row 5, which is why the cell of row 0 is hidden afterwards.
    SendMessageW(grid, WM_VSCROLL, MAKEWPARAM(TB_THUMBTRACK, 99), 0);
    KxControlGrid::scrollRange(grid, true, vertical);
    EXPECT_EQ(10 - visible, vertical.position) << "clamped to the range";
    HWND firstRow = reinterpret_cast<HWND>(SendMessageW(grid, KXG_GETCELL, MAKEWPARAM(0, 0), 0));
    EXPECT_FALSE(IsWindowVisible(firstRow)) << "scrolled out";

    // The first parameter is the column index, so 3 is one past the last column.
    EXPECT_EQ(TRUE, SendMessageW(grid, KXG_SETTITLE, 1, reinterpret_cast<LPARAM>(u"Peak")));
    EXPECT_EQ(FALSE, SendMessageW(grid, KXG_SETTITLE, 3, reinterpret_cast<LPARAM>(u"None")));
    DestroyWindow(grid);

    // The same array serves with a count of 1, so this grid takes just the first column.
    KxGridDescription bare{2, 1, 20, columns};
    HWND plain = CreateWindowExW(0, u"KxControlGrid", u"", WS_CHILD | KXGS_NOHEADER, 0, 0, 400, 120, m_parent,
                                 nullptr, nullptr, &bare);
    EXPECT_EQ(0, KxControlGrid::headerHeight(plain));
    DestroyWindow(plain);
}

} // namespace
