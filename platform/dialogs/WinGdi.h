#pragma once
// A GDI subset on 32-bit pixel surfaces (0x00RRGGBB, top row first). A window's device context
// draws into the window's own surface, made at its client size on first use, which a view
// shows; a memory context draws into the bitmap selected into it. Text is measured and kept,
// not drawn: there is no font rasteriser.

#include "platform/win32/WinWindow.h"

#include <cstdint>

using HDC = HANDLE;
using HGDIOBJ = HANDLE;
using HBITMAP = HANDLE;
using HPEN = HANDLE;
using HFONT = HANDLE;
using COLORREF = DWORD;

constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr unsigned GetRValue(COLORREF c) {
    return c & 0xFF;
}
constexpr unsigned GetGValue(COLORREF c) {
    return (c >> 8) & 0xFF;
}
constexpr unsigned GetBValue(COLORREF c) {
    return (c >> 16) & 0xFF;
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

enum : int {
    COLOR_WINDOW = 5,
    COLOR_WINDOWTEXT = 8,
    COLOR_BTNFACE = 15,
    COLOR_BTNSHADOW = 16,
    COLOR_GRAYTEXT = 17,
};
enum : int {
    WHITE_BRUSH = 0,
    NULL_BRUSH = 5,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    DEFAULT_GUI_FONT = 17,
};
enum : int {
    PS_SOLID = 0,
    PS_NULL = 5,
    TRANSPARENT = 1,
    OPAQUE = 2,
};
constexpr DWORD SRCCOPY = 0x00CC0020;
enum : UINT {
    DT_CENTER = 0x1,
    DT_VCENTER = 0x4,
    DT_SINGLELINE = 0x20,
};

COLORREF GetSysColor(int index);
HBRUSH GetSysColorBrush(int index);
HGDIOBJ GetStockObject(int object);

HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Sends WM_ERASEBKGND to the window's procedure first, as Windows does for an invalid window.
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// The whole window; a view shows it.
HDC GetWindowDC(HWND window);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

HBRUSH CreateSolidBrush(COLORREF colour);
HPEN CreatePen(int style, int width, COLORREF colour);

int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Outlined with the selected pen, filled with the selected brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
// Horizontal and vertical lines only.
BOOL LineTo(HDC dc, int x, int y);
BOOL BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY, DWORD op);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF SetBkColor(HDC dc, COLORREF colour);
int SetBkMode(HDC dc, int mode);
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
COLORREF GetPixel(HDC dc, int x, int y);

// For the view and GDI+: the pixels behind a context (null without a surface).
std::uint32_t* WinDcPixels(HDC dc, int* width, int* height);
// The pixels a window's contexts drew (null when nothing drew), for the view.
const std::uint32_t* WinWindowPixels(HWND window, int* width, int* height);
