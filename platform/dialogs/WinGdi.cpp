/*
 * Implements a small GDI in memory: drawing calls write 32-bit pixels into arrays instead of to a
 * screen. A device context holds the selected objects and the current position, and its drawing
 * lands in the selected bitmap or, failing that, in a surface kept for its window. Handles are
 * plain pointers, checked against the sets of live contexts and objects before use. The shared
 * sets and the window surfaces are guarded by one lock. Window surfaces outlive the contexts, so a
 * picture can still be read after the context is released, until the window is destroyed.
 */
#include "platform/dialogs/WinGdi.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace {

enum class Kind { Bitmap, Brush, Pen, Font };

// One struct serves all four kinds, and the kind decides which fields mean something. Bitmaps use
// width, height and pixels; brushes and pens use colour and empty.
struct Object {
    explicit Object(Kind k, COLORREF c = 0, bool isEmpty = false, bool isStock = false)
        : kind(k), colour(c), empty(isEmpty), stock(isStock) {}
    Kind kind;
    COLORREF colour = 0;
    bool empty = false; // a null brush or pen
    // Makes DeleteObject refuse the object, which matters for the shared system colour brushes
    // because they sit in gObjects like a caller's own.
    bool stock = false;
    // The pixel width of a bitmap, or the line width of a pen, which is only stored: borders and
    // lines come out one pixel thick.
    int width = 0;
    int height = 0;
    // Rows from the top, without padding, each pixel as 0x00RRGGBB. Pixel (3, 2) of a bitmap 10
    // wide is at index 2 * 10 + 3 = 23.
    std::vector<std::uint32_t> pixels;
};

struct Dc {
    HWND window = nullptr;
    // Null until a bitmap is selected; surfaceOf then falls back to the window, and with no window
    // either there is nothing to draw on.
    Object* bitmap = nullptr;
    Object* brush = nullptr;
    Object* pen = nullptr;
    Object* font = nullptr;
    POINT at{0, 0};
    // Text colour, background colour and mode are kept so that the setters can return the previous
    // value; no drawing here reads them.
    COLORREF text = 0;
    COLORREF background = 0xFFFFFF;
    int mode = OPAQUE;
};

// Recursive because locked functions call one another, as GetSysColorBrush does with
// CreateSolidBrush; a plain mutex would deadlock there.
std::recursive_mutex gLock;
std::set<Object*> gObjects;
std::set<Dc*> gDcs;
std::map<HWND, std::unique_ptr<Object>> gWindowSurfaces;

// These objects are static and never enter gObjects, so DeleteObject turns them down. A value
// without a case gets the font.
Object* stock(int which) {
    static Object white(Kind::Brush, RGB(255, 255, 255), false, true);
    static Object nullBrush(Kind::Brush, 0, true, true);
    static Object blackPen(Kind::Pen, 0, false, true);
    static Object nullPen(Kind::Pen, 0, true, true);
    static Object font(Kind::Font, 0, false, true);
    switch (which) {
    case WHITE_BRUSH:
        return &white;
    case NULL_BRUSH:
        return &nullBrush;
    case BLACK_PEN:
        return &blackPen;
    case NULL_PEN:
        return &nullPen;
    default:
        return &font;
    }
}

// A memory context starts with a one-pixel bitmap of its own.
Object* defaultBitmap() {
    static Object one = [] {
        Object o(Kind::Bitmap, 0, false, true);
        o.width = o.height = 1;
        o.pixels.assign(1, 0);
        return o;
    }();
    return &one;
}

// Compares pointers only and never reads through the handle, so a null or already deleted one
// gives nullptr instead of a bad access. Call it with gLock held.
Object* objectOf(HGDIOBJ handle) {
    auto* object = static_cast<Object*>(handle);
    if (object == defaultBitmap()) {
        return object;
    }
    if (gObjects.count(object) != 0) {
        return object;
    }
    for (int which : {WHITE_BRUSH, NULL_BRUSH, BLACK_PEN, NULL_PEN, DEFAULT_GUI_FONT}) {
        if (stock(which) == object) {
            return object;
        }
    }
    return nullptr;
}

Dc* dcOf(HDC handle) {
    auto* dc = static_cast<Dc*>(handle);
    return gDcs.count(dc) != 0 ? dc : nullptr;
}

// COLORREF keeps red in the low byte, while pixels keep it in the third. RGB(255, 0, 0) is
// 0x0000FF as a COLORREF and becomes 0xFF0000.
std::uint32_t toPixel(COLORREF c) {
    return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// The surface a context draws into: the selected bitmap, or its window's own.
Object* surfaceOf(Dc* dc) {
    if (dc->bitmap != nullptr) {
        return dc->bitmap;
    }
    if (dc->window == nullptr) {
        return nullptr;
    }
    RECT client{0, 0, 0, 0};
    GetClientRect(dc->window, &client);
    auto& surface = gWindowSurfaces[dc->window];
    if (!surface) {
        surface = std::make_unique<Object>(Kind::Bitmap);
    }
    // A changed client size discards the old picture: going from 100 x 50 to 120 x 50 resets all
    // 6000 pixels to the button face colour, and the window has to paint again.
    if (surface->width != client.right || surface->height != client.bottom) {
        surface->width = client.right;
        surface->height = client.bottom;
        surface->pixels.assign(static_cast<std::size_t>(client.right) *
                                   static_cast<std::size_t>(client.bottom),
                               toPixel(GetSysColor(COLOR_BTNFACE)));
    }
    return surface.get();
}

// Right and bottom are exclusive, and the rectangle is clipped to the surface. On a surface 10
// wide, left -3 and right 4 fill columns 0 to 3. A right edge before the left one fills nothing.
void fill(Object* surface, int left, int top, int right, int bottom, std::uint32_t pixel) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, surface->width);
    bottom = std::min(bottom, surface->height);
    for (int y = top; y < bottom; ++y) {
        std::fill_n(surface->pixels.begin() + y * surface->width + left, std::max(0, right - left), pixel);
    }
}

void forgetWindow(HWND window, WinWindowChange change);

Dc* newDc(HWND window) {
    // The static registers the observer once, with the first context. Surfaces are made only
    // through a context, so none can exist before its window's destruction is being watched.
    static const bool observing = (WinAddWindowObserver(forgetWindow), true);
    (void)observing;
    auto* dc = new Dc;
    dc->window = window;
    dc->brush = stock(WHITE_BRUSH);
    dc->pen = stock(BLACK_PEN);
    dc->font = stock(DEFAULT_GUI_FONT);
    gDcs.insert(dc);
    return dc;
}

// Dropping the surface here frees its pixels and keeps a later window with the same handle value
// from starting with the old picture.
void forgetWindow(HWND window, WinWindowChange change) {
    if (change == WinWindowChange::Destroyed) {
        std::lock_guard<std::recursive_mutex> lock(gLock);
        gWindowSurfaces.erase(window);
    }
}

} // namespace

COLORREF GetSysColor(int index) {
    switch (index) {
    case COLOR_WINDOW:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
        return RGB(0, 0, 0);
    case COLOR_BTNSHADOW:
        return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
        return RGB(109, 109, 109);
    default:
        return RGB(240, 240, 240);
    }
}

HBRUSH GetSysColorBrush(int index) {
    // Shared for the process's life, as the system's are.
    static auto* brushes = new std::map<int, HBRUSH>;
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto& brush = (*brushes)[index];
    if (brush == nullptr) {
        brush = CreateSolidBrush(GetSysColor(index));
        // The brush is shared by all callers, so it is marked as stock to survive a caller's
        // DeleteObject.
        static_cast<Object*>(brush)->stock = true;
    }
    return brush;
}

HGDIOBJ GetStockObject(int object) {
    return stock(object);
}

HDC GetDC(HWND window) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    return newDc(window);
}

HDC GetWindowDC(HWND window) {
    return GetDC(window);
}

// The window must be the one the context was made for, otherwise nothing is released and the
// result is 0.
int ReleaseDC(HWND window, HDC handle) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr || dc->window != window) {
        return 0;
    }
    gDcs.erase(dc);
    delete dc;
    // Tells observers that the picture may have changed. The lock is still held, but an observer
    // on this thread can take it again to read the pixels.
    WinNotifyWindowChanged(window);
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    HDC dc = GetDC(window);
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    if (paint != nullptr) {
        *paint = PAINTSTRUCT{dc, TRUE, client};
    }
    // A zero answer means the window did not erase its background, so it is filled here. The lock
    // is not held by this function during the message, whose handler draws through the same
    // context.
    if (SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0) {
        FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    }
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT* paint) {
    return paint != nullptr && ReleaseDC(window, paint->hdc) != 0 ? TRUE : FALSE;
}

HDC CreateCompatibleDC(HDC) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    return newDc(nullptr);
}

// A bitmap selected in the context is not deleted with it; it stays the caller's, and this context
// no longer blocks its DeleteObject.
BOOL DeleteDC(HDC handle) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    gDcs.erase(dc);
    delete dc;
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    // The product is taken in 64 bits because two large ints would overflow. The limit is 67108864
    // pixels: 8192 x 8192 just passes. A zero width or height gives a bitmap without pixels.
    if (width < 0 || height < 0 || static_cast<long long>(width) * height > 64LL * 1024 * 1024) {
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto* bitmap = new Object(Kind::Bitmap);
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    gObjects.insert(bitmap);
    return bitmap;
}

HGDIOBJ SelectObject(HDC handle, HGDIOBJ objectHandle) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    Object* object = objectOf(objectHandle);
    if (dc == nullptr || object == nullptr) {
        return nullptr;
    }
    // The object's kind picks the slot, so selecting a brush leaves the pen, font and bitmap
    // alone.
    Object** slot = object->kind == Kind::Bitmap  ? &dc->bitmap
                    : object->kind == Kind::Brush ? &dc->brush
                    : object->kind == Kind::Pen   ? &dc->pen
                                                  : &dc->font;
    Object* previous = *slot;
    *slot = object;
    // The slot was null, but callers expect a handle to put back later. Selecting the default
    // bitmap again frees the slot, after which the caller's own bitmap can be deleted.
    if (previous == nullptr && object->kind == Kind::Bitmap) {
        return defaultBitmap();
    }
    return previous;
}

BOOL DeleteObject(HGDIOBJ handle) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto* object = static_cast<Object*>(handle);
    // Membership is tested first, so the stock flag is read only from an object that still exists.
    if (gObjects.count(object) == 0 || object->stock) {
        return FALSE;
    }
    for (Dc* dc : gDcs) {
        if (dc->bitmap == object || dc->brush == object || dc->pen == object) {
            // Still selected: Windows refuses too.
            return FALSE;
        }
    }
    gObjects.erase(object);
    delete object;
    return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto* brush = new Object(Kind::Brush, colour);
    gObjects.insert(brush);
    return brush;
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto* pen = new Object(Kind::Pen, colour, style == PS_NULL);
    pen->width = std::max(width, 1);
    gObjects.insert(pen);
    return pen;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brushHandle) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    Object* brush = objectOf(brushHandle);
    if (dc == nullptr || rect == nullptr || brush == nullptr || brush->kind != Kind::Brush) {
        return 0;
    }
    Object* surface = surfaceOf(dc);
    // A null brush or a context without a surface draws nothing, yet the call still counts as
    // successful.
    if (surface != nullptr && !brush->empty) {
        fill(surface, rect->left, rect->top, rect->right, rect->bottom, toPixel(brush->colour));
    }
    return 1;
}

BOOL Rectangle(HDC handle, int left, int top, int right, int bottom) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    Object* surface = surfaceOf(dc);
    if (surface == nullptr) {
        return TRUE;
    }
    if (!dc->brush->empty) {
        fill(surface, left, top, right, bottom, toPixel(dc->brush->colour));
    }
    // The border goes over the fill, inside the exclusive right and bottom: for (2, 2, 6, 5) it
    // covers columns 2 and 5 and rows 2 and 4. Without the size test, a rectangle of zero width
    // would still get a one-pixel column.
    if (!dc->pen->empty && right > left && bottom > top) {
        const std::uint32_t p = toPixel(dc->pen->colour);
        fill(surface, left, top, right, top + 1, p);
        fill(surface, left, bottom - 1, right, bottom, p);
        fill(surface, left, top, left + 1, bottom, p);
        fill(surface, right - 1, top, right, bottom, p);
    }
    return TRUE;
}

BOOL MoveToEx(HDC handle, int x, int y, POINT* previous) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    if (previous != nullptr) {
        *previous = dc->at;
    }
    dc->at = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC handle, int x, int y) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return FALSE;
    }
    Object* surface = surfaceOf(dc);
    if (surface != nullptr && !dc->pen->empty) {
        const std::uint32_t p = toPixel(dc->pen->colour);
        // The end point is not drawn, as on Windows.
        if (y == dc->at.y) {
            // The ends are put in order because fill draws nothing when right lies before left.
            fill(surface, std::min<int>(x, dc->at.x), y, std::max<int>(x, dc->at.x), y + 1, p);
        } else if (x == dc->at.x) {
            fill(surface, x, std::min<int>(y, dc->at.y), x + 1, std::max<int>(y, dc->at.y), p);
        }
    }
    // The position moves even when nothing was drawn, so a chain of LineTo calls continues from
    // the right point.
    dc->at = POINT{x, y};
    return TRUE;
}

// Copies pixels as they are, whatever the raster operation. Each one is clipped against both
// surfaces: with x = -2 and sourceX = 0, the first column written is target 0, from source column
// 2. Target pixels whose source lies outside keep their colour.
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* to = dcOf(target);
    Dc* from = dcOf(source);
    if (to == nullptr || from == nullptr) {
        return FALSE;
    }
    Object* a = surfaceOf(to);
    Object* b = surfaceOf(from);
    if (a == nullptr || b == nullptr) {
        return FALSE;
    }
    for (int row = 0; row < height; ++row) {
        const int ty = y + row, sy = sourceY + row;
        if (ty < 0 || ty >= a->height || sy < 0 || sy >= b->height) {
            continue;
        }
        for (int col = 0; col < width; ++col) {
            const int tx = x + col, sx = sourceX + col;
            if (tx >= 0 && tx < a->width && sx >= 0 && sx < b->width) {
                a->pixels[static_cast<std::size_t>(ty * a->width + tx)] =
                    b->pixels[static_cast<std::size_t>(sy * b->width + sx)];
            }
        }
    }
    return TRUE;
}

COLORREF SetTextColor(HDC handle, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return CLR_INVALID;
    }
    // The swap leaves the old colour in the parameter, which is then returned so the caller can
    // restore it.
    std::swap(dc->text, colour);
    return colour;
}

COLORREF SetBkColor(HDC handle, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return CLR_INVALID;
    }
    std::swap(dc->background, colour);
    return colour;
}

int SetBkMode(HDC handle, int mode) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    if (dc == nullptr) {
        return 0;
    }
    std::swap(dc->mode, mode);
    return mode;
}

// Draws nothing and leaves the rectangle untouched; any non-null text reports a height of 13,
// however long it is.
int DrawTextW(HDC, LPCWSTR text, int, RECT*, UINT) {
    return text != nullptr ? 13 : 0;
}

COLORREF GetPixel(HDC handle, int x, int y) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    Object* surface = dc != nullptr ? surfaceOf(dc) : nullptr;
    if (surface == nullptr || x < 0 || y < 0 || x >= surface->width || y >= surface->height) {
        return CLR_INVALID;
    }
    const std::uint32_t p = surface->pixels[static_cast<std::size_t>(y * surface->width + x)];
    // Turns the stored 0x00RRGGBB back into a COLORREF, the reverse of toPixel.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// The pointer leads straight into the surface and the lock ends with the call. It holds until the
// bitmap is deleted, or the window is destroyed or its surface rebuilt at another size. Width and
// height are set only on success.
std::uint32_t* WinDcPixels(HDC handle, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    Dc* dc = dcOf(handle);
    Object* surface = dc != nullptr ? surfaceOf(dc) : nullptr;
    if (surface == nullptr) {
        return nullptr;
    }
    *width = surface->width;
    *height = surface->height;
    return surface->pixels.data();
}

// Only looks the surface up, without making or resizing it. A window never drawn on gives nullptr,
// and after a resize the size is still that of the last surface until a context uses it again.
const std::uint32_t* WinWindowPixels(HWND window, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> lock(gLock);
    auto it = gWindowSurfaces.find(window);
    if (it == gWindowSurfaces.end()) {
        return nullptr;
    }
    *width = it->second->width;
    *height = it->second->height;
    return it->second->pixels.data();
}
