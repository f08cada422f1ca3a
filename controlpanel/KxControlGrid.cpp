/*
 * Implements a grid window whose cells are real child controls, created column by column and moved
 * whenever the grid scrolls. WM_CREATE copies the caller's description into a Grid, which a map
 * keyed by window handle holds until WM_DESTROY deletes it. Each other message looks that state up
 * first and falls back to default handling without it. Scrolling changes a ScrollRange, then
 * placeCells repositions the children and a repaint draws lines and header at the same offset. The
 * class must be registered before a grid is made, since registration also creates the shared line
 * pen.
 */
#include "controlpanel/KxControlGrid.h"

#include "platform/dialogs/WinCommCtrl.h"
#include "platform/dialogs/WinDialog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace {

// In vertical dialog units; create turns it into pixels with the parent dialog's font.
constexpr int kHeaderUnits = 12;
constexpr int kHorizontalPage = 20;
// A combo box's window height includes its dropped list, so this is added to the row height to
// give the list room.
constexpr int kComboListHeight = 400;
constexpr int kFirstCellId = 3000;

// The state of one grid window. The vertical position counts rows while the horizontal one counts
// pixels. A maximum of 0, the default, pins the position at 0.
struct Grid {
    int rows = 0;
    int rowHeight = 0;
    std::vector<KxGridColumn> columns;
    std::vector<std::vector<HWND>> cells; // [column][row]
    int header = 0;
    KxControlGrid::ScrollRange vertical{0, 1, 0};
    KxControlGrid::ScrollRange horizontal{0, kHorizontalPage, 0};
};

// The table is allocated once and never deleted, so it stays usable during process shutdown.
std::map<HWND, Grid*>& grids() {
    static auto* table = new std::map<HWND, Grid*>;
    return *table;
}

HPEN gLinePen = nullptr;

Grid* gridOf(HWND window) {
    auto it = grids().find(window);
    return it == grids().end() ? nullptr : it->second;
}

// Also accepts the column count itself, which gives the right edge of the last column. With widths
// 100 and 60 and a horizontal position of 20, columns 0, 1 and 2 give -20, 80 and 140.
int columnLeft(const Grid& grid, int column) {
    int x = -grid.horizontal.position;
    for (int c = 0; c < column; ++c) {
        x += grid.columns[static_cast<std::size_t>(c)].width;
    }
    return x;
}

// Gives every existing cell its place for the current scroll positions and shows or hides it by
// row. It runs after creation and after each scroll; the insets keep the controls off the grid
// lines.
void placeCells(HWND window, Grid& grid) {
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    for (std::size_t c = 0; c < grid.columns.size(); ++c) {
        const KxGridColumn& column = grid.columns[c];
        const std::u16string cls(column.className);
        for (int r = 0; r < grid.rows; ++r) {
            HWND cell = grid.cells[c][static_cast<std::size_t>(r)];
            if (cell == nullptr) {
                continue;
            }
            const int visibleRow = r - grid.vertical.position;
            const int left = columnLeft(grid, static_cast<int>(c));
            const int top = grid.header + visibleRow * grid.rowHeight;
            int x = left, y = top, w = column.width, h = grid.rowHeight;
            if (cls == u"Edit") {
                x += 2;
                y += 3;
                // A numeric edit also gives up one row height at its right: width 80 and row
                // height 18 leave 80 - 4 - 18 = 58.
                w -= 4 + ((column.style & ES_NUMBER) != 0 ? grid.rowHeight : 0);
                h -= 6;
            } else if (cls == u"Static") {
                x += 1;
                y += 3;
                w -= 2;
                h -= 6;
            } else if (cls == u"ComboBox") {
                h += kComboListHeight;
            } else if (cls == u"msctls_trackbar32" || cls == u"KxMETER") {
                x += 1;
                y += cls == u"KxMETER" ? 2 : 1;
                w -= 2;
                h -= 2;
            } else if (cls == u"Button") {
                // Centres a square of at most 13 pixels. In a cell of 60 by 18 it moves 23 right
                // and 2 down.
                const int box = std::min(13, grid.rowHeight);
                x += (column.width - box) / 2;
                y += (grid.rowHeight - box) / 2;
                w = h = box;
            }
            // A row is shown only if it fits completely, so none is cut off at the bottom or drawn
            // over the header. Columns need no such test, because the parent clips its children at
            // the sides.
            const bool shown = visibleRow >= 0 && top + grid.rowHeight <= client.bottom;
            SetWindowPos(cell, nullptr, x, y, std::max(w, 0), std::max(h, 0),
                         SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        }
    }
}

// Builds the state and the child windows. The description is copied, so the caller may discard it
// afterwards; the row height is at least 1 because it is a divisor here and the step of the line
// loop in paintLines.
void create(HWND window, const KxGridDescription& described, DWORD style) {
    auto* grid = new Grid;
    grid->rows = std::max(described.rows, 0);
    grid->rowHeight = std::max(described.rowHeight, 1);
    for (int c = 0; c < described.columns && described.column != nullptr; ++c) {
        KxGridColumn column = described.column[c];
        // Forces an end onto both texts, as they are later read as terminated strings, and drops
        // the caller's cell pointer.
        column.title[255] = 0;
        column.className[127] = 0;
        column.cells = nullptr;
        grid->columns.push_back(column);
    }
    RECT header{0, 0, 0, kHeaderUnits};
    MapDialogRect(GetParent(window), &header);
    grid->header = (style & KXGS_NOHEADER) != 0 ? 0 : header.bottom;
    // Entered before any resizing or child creation, so that messages sent to the grid during
    // those steps already find its state.
    grids()[window] = grid;

    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    // Whole rows only. With a client height of 112, a header of 20 and rows of 18, 92 / 18 gives 5
    // visible rows; 8 rows then give a scroll maximum of 3 and a window height of 20 + 5 * 18 =
    // 110.
    const int visible = std::max(0, (client.bottom - grid->header) / grid->rowHeight);
    if (grid->rows > visible) {
        grid->vertical = KxControlGrid::ScrollRange{grid->rows - visible, 1, 0};
        SetWindowPos(window, nullptr, 0, 0, client.right, grid->header + visible * grid->rowHeight,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    int total = 0;
    for (const KxGridColumn& column : grid->columns) {
        total += column.width;
    }
    // The maximum is the overhanging width in pixels: 500 of columns in a client width of 420
    // gives 80.
    if (total > client.right) {
        grid->horizontal = KxControlGrid::ScrollRange{total - client.right, kHorizontalPage, 0};
    }
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    int id = kFirstCellId;
    // Every slot starts as null and stays so if its control can't be created; placeCells skips
    // such a slot and KXG_GETCELL reports 0 for it.
    grid->cells.assign(grid->columns.size(),
                       std::vector<HWND>(static_cast<std::size_t>(grid->rows), nullptr));
    for (std::size_t c = 0; c < grid->columns.size(); ++c) {
        const KxGridColumn& column = grid->columns[c];
        for (int r = 0; r < grid->rows; ++r) {
            // Created with no size; placeCells sets the geometry at the end. Ids run down each
            // column, and a spin control takes one as well: two numeric edits get 3000 and 3002,
            // their spins 3001 and 3003. Use KXG_GETCELL rather than computing an id.
            HWND cell = CreateWindowExW(0, column.className, u"", WS_CHILD | WS_VISIBLE | column.style, 0, 0,
                                        0, 0, window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id++)),
                                        nullptr, nullptr);
            if (cell == nullptr) {
                continue;
            }
            SendMessageW(cell, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
            if (std::u16string(column.className) == u"Edit" && (column.style & ES_NUMBER) != 0) {
                HWND spin =
                    CreateWindowExW(0, u"msctls_updown32", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id++)), nullptr, nullptr);
                SendMessageW(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(cell), 0);
                SendMessageW(spin, UDM_SETRANGE32, static_cast<WPARAM>(column.spinMinimum),
                             column.spinMaximum);
            }
            grid->cells[c][static_cast<std::size_t>(r)] = cell;
        }
    }
    placeCells(window, *grid);
}

// Moves one direction's position, keeps it within 0 and the maximum, then places the cells again.
// At position 70 with maximum 80, a page of 20 gives 90, which is cut to 80.
void scroll(HWND window, Grid& grid, bool vertical, WORD code, int thumb) {
    KxControlGrid::ScrollRange& range = vertical ? grid.vertical : grid.horizontal;
    // A horizontal line step is the first column's width.
    const int line = vertical ? 1 : (grid.columns.empty() ? 1 : grid.columns.front().width);
    int position = range.position;
    switch (code) {
    // The trackbar codes have the same values as the matching scroll bar codes, so either kind of
    // control can drive the grid.
    case TB_LINEUP:
        position -= line;
        break;
    case TB_LINEDOWN:
        position += line;
        break;
    case TB_PAGEUP:
        position -= range.page;
        break;
    case TB_PAGEDOWN:
        position += range.page;
        break;
    case TB_THUMBTRACK:
    case TB_THUMBPOSITION:
        position = thumb;
        break;
    // Other codes, such as the end of a drag, change nothing and cause no repaint.
    default:
        return;
    }
    range.position = std::max(0, std::min(position, range.maximum));
    placeCells(window, grid);
    InvalidateRect(window, nullptr, TRUE);
}

void paintLines(HWND window, const Grid& grid) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    HGDIOBJ old = SelectObject(dc, gLinePen);
    for (int y = grid.header; y <= client.bottom; y += grid.rowHeight) {
        MoveToEx(dc, 0, y, nullptr);
        LineTo(dc, client.right, y);
    }
    // Runs one past the last column to draw the right edge too.
    for (std::size_t c = 0; c <= grid.columns.size(); ++c) {
        const int x = columnLeft(grid, static_cast<int>(c));
        MoveToEx(dc, x, grid.header, nullptr);
        LineTo(dc, x, client.bottom);
    }
    if (grid.header > 0) {
        // The header cells: light grey, framed in black; titles are the view's to draw.
        HBRUSH fill = CreateSolidBrush(RGB(224, 224, 224));
        HGDIOBJ oldBrush = SelectObject(dc, fill);
        // Each SelectObject result is kept and put back in reverse order; the brush must be out of
        // the device context before it is deleted.
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        for (std::size_t c = 0; c < grid.columns.size(); ++c) {
            const int x = columnLeft(grid, static_cast<int>(c));
            Rectangle(dc, x, 0, x + grid.columns[c].width, grid.header);
            RECT text{x, 0, x + grid.columns[c].width, grid.header};
            DrawTextW(dc, grid.columns[c].title, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(fill);
    }
    SelectObject(dc, old);
    EndPaint(window, &ps);
}

LRESULT gridProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* made = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        const auto* described =
            made != nullptr ? static_cast<const KxGridDescription*>(made->lpCreateParams) : nullptr;
        // Returning -1 makes the window's creation fail, so no grid exists without a description.
        if (described == nullptr) {
            return -1;
        }
        create(window, *described, static_cast<DWORD>(made->style));
        return 0;
    }
    Grid* grid = gridOf(window);
    if (grid == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_DESTROY:
        // Removed from the map before the delete, so messages that still arrive find no state and
        // get default handling.
        grids().erase(window);
        delete grid;
        return 0;
    case WM_PAINT:
        paintLines(window, *grid);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // The thumb position arrives as a signed 16-bit value; scroll limits it to the range.
        scroll(window, *grid, message == WM_VSCROLL, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    case WM_CTLCOLORSTATIC: {
        HWND cell = reinterpret_cast<HWND>(lParam);
        for (std::size_t c = 0; c < grid->columns.size(); ++c) {
            // Finds the column by searching for the control's handle, as the message carries no
            // cell position. The returned brush belongs to the system and must not be deleted.
            if (std::find(grid->cells[c].begin(), grid->cells[c].end(), cell) != grid->cells[c].end()) {
                SetTextColor(reinterpret_cast<HDC>(wParam), grid->columns[c].textColour);
                SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
        }
        return 0;
    }
    case KXG_GETCELL: {
        // Column 2, row 5 is wParam 0x00020005. Both halves are unsigned, so only the upper bounds
        // need a test.
        const int column = HIWORD(wParam), row = LOWORD(wParam);
        if (column >= static_cast<int>(grid->columns.size()) || row >= grid->rows) {
            return 0;
        }
        return reinterpret_cast<LRESULT>(
            grid->cells[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)]);
    }
    case KXG_GETROWS:
        return grid->rows;
    case KXG_GETCOLUMNS:
        return static_cast<LRESULT>(grid->columns.size());
    case KXG_SETTITLE: {
        const auto column = static_cast<std::size_t>(wParam);
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        if (column >= grid->columns.size() || text == nullptr) {
            return FALSE;
        }
        std::size_t n = 0;
        for (; n < 256 && text[n] != 0; ++n) {
            grid->columns[column].title[n] = text[n];
        }
        // Ends the text inside the array. "Gain" puts the end at index 4; a text of 256 units or
        // more keeps its first 255.
        grid->columns[column].title[std::min<std::size_t>(n, 255)] = 0;
        InvalidateRect(window, nullptr, TRUE);
        return TRUE;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

bool KxControlGrid::registerClass(HINSTANCE instance) {
    WNDCLASSW c{};
    c.lpfnWndProc = gridProcedure;
    c.hInstance = instance;
    c.lpszClassName = kClassName;
    if (RegisterClassW(&c) == 0) {
        return false;
    }
    // Created only after registration succeeds, so a repeated call that fails leaves the existing
    // pen alone.
    gLinePen = CreatePen(PS_SOLID, 1, RGB(0xC0, 0xC0, 0xC0));
    return true;
}

void KxControlGrid::unregisterClass(HINSTANCE instance) {
    // Windows refuses to unregister a class that still has windows. The pen is then kept, because
    // their painting still uses it.
    if (UnregisterClassW(kClassName, instance) && gLinePen != nullptr) {
        DeleteObject(gLinePen);
        gLinePen = nullptr;
    }
}

int KxControlGrid::headerHeight(HWND window) {
    Grid* grid = gridOf(window);
    return grid != nullptr ? grid->header : 0;
}

// Lets the owner set up its scroll controls, since the grid sets none itself. Without a grid,
// `out` is left unchanged.
bool KxControlGrid::scrollRange(HWND window, bool vertical, ScrollRange& out) {
    Grid* grid = gridOf(window);
    if (grid == nullptr) {
        return false;
    }
    out = vertical ? grid->vertical : grid->horizontal;
    return true;
}
