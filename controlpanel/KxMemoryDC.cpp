/*
 * Keeps one bitmap selected into one memory context and replaces it on every resize, the first
 * being the constructor's. The bitmap the context came with is kept, so that ours can be
 * deselected before it is deleted.
 */
#include "controlpanel/KxMemoryDC.h"

KxMemoryDC::KxMemoryDC(int width, int height) {
    HDC screen = GetDC(nullptr);
    m_dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    resize(width, height);
}

KxMemoryDC::~KxMemoryDC() {
    if (m_replaced != nullptr) {
        SelectObject(m_dc, m_replaced);
    }
    if (m_bitmap != nullptr) {
        DeleteObject(m_bitmap);
    }
    DeleteDC(m_dc);
}

void KxMemoryDC::resize(int width, int height) {
    if (m_bitmap != nullptr) {
        // GDI does not delete a bitmap that is still selected into a context.
        SelectObject(m_dc, m_replaced);
        DeleteObject(m_bitmap);
        m_bitmap = nullptr;
    }
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    HDC screen = GetDC(nullptr);
    // The screen is the model because a new memory context holds a monochrome bitmap.
    m_bitmap = CreateCompatibleBitmap(screen, m_width, m_height);
    ReleaseDC(nullptr, screen);
    m_replaced = SelectObject(m_dc, m_bitmap);
    RECT all{0, 0, m_width, m_height};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}
