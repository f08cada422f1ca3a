#pragma once
// The "KxControlGrid" window class: a scrolling grid whose cells are ordinary child controls,
// one column class each, under a header of column titles.
//
// Messages: 2025 (wParam: column in the high word, row in the low word) the cell's window or 0,
// 2026 the row count, 2027 the column count, 2028 (wParam column, lParam UTF-16 text) the
// column's title (at most 256 characters).

#include "platform/dialogs/WinGdi.h"

#include <cstdint>

enum : UINT {
    KXG_GETCELL = 2025,
    KXG_GETROWS = 2026,
    KXG_GETCOLUMNS = 2027,
    KXG_SETTITLE = 2028,
};
// No header.
constexpr DWORD KXGS_NOHEADER = 0x80000;

struct KxGridColumn {
    char16_t title[256];
    // "Edit", "ComboBox", "Static", "msctls_trackbar32", "Button" or "KxMETER".
    char16_t className[128];
    std::int32_t width;
    std::uint32_t style;
    // For edit columns with a spin buddy (ES_NUMBER in the style asks for one).
    std::int32_t spinMinimum;
    std::int32_t spinMaximum;
    // For static columns.
    COLORREF textColour;
    // The column's cells, one per row; made by the grid.
    HWND* cells;
};

// The creation parameter of a grid window; the window copies it.
struct KxGridDescription {
    std::int32_t rows;
    std::int32_t columns;
    std::int32_t rowHeight;
    const KxGridColumn* column;
};

namespace KxControlGrid {
constexpr const char16_t* kClassName = u"KxControlGrid";
bool registerClass(HINSTANCE instance);
void unregisterClass(HINSTANCE instance);
// The header's height in pixels (0 with KXGS_NOHEADER).
int headerHeight(HWND grid);
struct ScrollRange {
    int maximum; // 0: no scrolling
    int page;
    int position;
};
bool scrollRange(HWND grid, bool vertical, ScrollRange& out);
} // namespace KxControlGrid
