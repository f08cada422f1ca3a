#pragma once
// An off-screen drawing surface: a memory context compatible with the screen and its bitmap,
// filled white whenever it is made or resized.

#include "platform/dialogs/WinGdi.h"

class KxMemoryDC {
public:
    KxMemoryDC(int width, int height);
    ~KxMemoryDC();
    KxMemoryDC(const KxMemoryDC&) = delete;
    KxMemoryDC& operator=(const KxMemoryDC&) = delete;
    void resize(int width, int height);
    HDC dc() const { return m_dc; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_replaced = nullptr;
    int m_width = 0;
    int m_height = 0;
};
