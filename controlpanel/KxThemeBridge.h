#pragma once
// The theme library's dialog-texture calls, bound at run time: without the library (or one of
// its functions) the query answers 0 and the others 1, so the panel draws unthemed.

#include "platform/win32/WinTypes.h"
#include "platform/win32/WinWindow.h"

using HDC = HANDLE;

class KxThemeBridge {
public:
    // Loads "uxtheme.dll" and resolves the three functions; true when the library loaded.
    static bool load();
    static void unload();
    static BOOL isThemeDialogTextureEnabled(HWND window);
    static LONG enableThemeDialogTexture(HWND window, DWORD flags);
    static LONG drawThemeParentBackground(HWND window, HDC dc, const void* rect);
};
