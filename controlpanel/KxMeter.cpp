/*
 * Draws a level meter and answers its window messages, keeping each window's state in a heap
 * record found through a table keyed by the window handle. WM_CREATE makes the record and its
 * surface, a new size or range sets the segment geometry, painting composes the picture off screen
 * and copies it over, and WM_DESTROY frees the record. The brushes and pens are shared by all
 * meters and live from class registration to unregistration. The adapter turns dialog calls into
 * the same window messages.
 */
#include "controlpanel/KxMeter.h"

#include "controlpanel/KxMemoryDC.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "vaderadado/foundation/KxMap.h"

#include <algorithm>
#include <memory>

namespace {

// One meter's state. The maximum must stay above the minimum, since measure divides by their
// difference. The value is kept as it was sent, even outside the range; paint clamps it.
struct METERINFO {
    HWND window = nullptr;
    int id = 0;
    int value = 0;
    int warning = 7;
    int clip = 9;
    int minimum = 0;
    int maximum = 10;
    int segment = 0;
    int gap = 0;
    int pitch = 0;
    COLORREF background = 0;
    // True only while KXM_SETRANGE resizes the window, so that the WM_SIZE sent inside that call
    // leaves the pitch alone.
    bool sizing = false;
    DWORD style = 0;
    KxMemoryDC* surface = nullptr;
};

// Meters by window; all on the dialogs' thread.
kxdrv::KxMap<std::uintptr_t, METERINFO*>& meters() {
    static auto* table = new kxdrv::KxMap<std::uintptr_t, METERINFO*>;
    return *table;
}

METERINFO* meterOf(HWND window) {
    auto* node = meters().find(reinterpret_cast<std::uintptr_t>(window));
    return node == nullptr ? nullptr : node->value;
}

// Levels green, warning, clip, and the disabled grey.
HBRUSH gBrushes[4] = {};
HPEN gPens[4] = {};

RECT clientOf(HWND window) {
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    return client;
}

// A square client counts as horizontal.
bool vertical(const RECT& client) {
    return client.bottom > client.right;
}

// Gives each unit of the range one pitch of the longer side: a segment, then a gap of a sixth of
// the pitch but at least one pixel. A side of 200 with range 0 to 10 gives pitch 20, gap 3 and
// segment 17. Pixels left over by the division stay unused.
void measure(METERINFO& meter) {
    const RECT client = clientOf(meter.window);
    const int length = std::max(client.right, client.bottom);
    meter.pitch = length / (meter.maximum - meter.minimum);
    meter.gap = std::max(meter.pitch / 6, 1);
    meter.segment = meter.pitch - meter.gap;
}

// A threshold belongs to the level it starts: with 7 and 9, value 6 is level 0, 7 and 8 are level
// 1, and 9 is level 2. The result indexes gBrushes and gPens.
int levelOf(const METERINFO& meter, int value) {
    return value < meter.warning ? 0 : (value < meter.clip ? 1 : 2);
}

// Draws one outlined block; `from` is its distance from the left edge, or from the bottom of a
// vertical meter. In a client 200 high, from 20 and length 17 cover rows 163 to 179.
void drawRun(const METERINFO& meter, HDC dc, const RECT& client, int from, int length, int level) {
    const bool tall = vertical(client);
    SelectObject(dc, gBrushes[level]);
    SelectObject(dc, gPens[level]);
    if (tall) {
        Rectangle(dc, 0, client.bottom - from - length, client.right, client.bottom - from);
    } else {
        Rectangle(dc, from, 0, from + length, client.bottom);
    }
    (void)meter;
}

void paint(METERINFO& meter, HDC target) {
    const RECT client = clientOf(meter.window);
    if (meter.surface == nullptr) {
        return;
    }
    HDC dc = meter.surface->dc();
    HBRUSH background = CreateSolidBrush(meter.background);
    // The surface still holds the last picture, so a lower value would leave old segments without
    // this fill.
    FillRect(dc, &client, background);
    DeleteObject(background);
    HGDIOBJ oldBrush = SelectObject(dc, gBrushes[0]);
    HGDIOBJ oldPen = SelectObject(dc, gPens[0]);
    const bool disabled = !IsWindowEnabled(meter.window);
    const int value = std::max(meter.minimum, std::min(meter.value, meter.maximum));
    // A pitch below 2 has no room for a segment and a gap, so a bar is drawn instead. The bar
    // takes one colour from the whole value, while each segment is coloured by its own step: with
    // range 0 to 10 and thresholds 7 and 9, value 10 lights seven green, two yellow and one red.
    if (meter.pitch < 2 || (meter.style & KXMS_BAR) != 0) {
        const int length = meter.pitch * (value - meter.minimum);
        if (length > 0) {
            drawRun(meter, dc, client, 0, length, disabled ? 3 : levelOf(meter, value));
        }
    } else {
        for (int step = meter.minimum; step < value; ++step) {
            drawRun(meter, dc, client, (step - meter.minimum) * meter.pitch, meter.segment,
                    disabled ? 3 : levelOf(meter, step));
        }
    }
    // The shared brushes and pens must not stay selected in the surface, or DeleteObject could not
    // free them later.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
}

// UpdateWindow has WM_PAINT handled at once, so the new picture is drawn before this returns.
void repaint(HWND window) {
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
}

LRESULT meterProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    METERINFO* meter = meterOf(window);
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        auto* made = new METERINFO;
        made->window = window;
        made->id = GetDlgCtrlID(window);
        made->background = GetSysColor(COLOR_BTNFACE);
        // The style is read only here, so KXMS_BAR has to be given when the window is created.
        made->style = create != nullptr ? static_cast<DWORD>(create->style) : 0;
        const RECT client = clientOf(window);
        made->surface = new KxMemoryDC(client.right, client.bottom);
        meters()[reinterpret_cast<std::uintptr_t>(window)] = made;
        measure(*made);
        return 0;
    }
    case WM_DESTROY:
        if (meter != nullptr) {
            meters().erase(reinterpret_cast<std::uintptr_t>(window));
            delete meter->surface;
            delete meter;
        }
        return 0;
    default:
        break;
    }
    // Messages that come before WM_CREATE or after WM_DESTROY find no record and get the default
    // handling.
    if (meter == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_SIZE: {
        const RECT client = clientOf(window);
        meter->surface->resize(client.right, client.bottom);
        // Sized by its own range, the meter keeps the pitch it sized itself for: measured again,
        // a side of range * pitch - gap would give a smaller pitch and a short last segment.
        if (!meter->sizing) {
            measure(*meter);
        }
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        paint(*meter, dc);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Reports the background as erased: paint covers the whole client, and a separate erase
        // would flicker.
        return 1;
    case WM_ENABLE:
        repaint(window);
        return 0;
    case KXM_SETRANGE: {
        // Each word is a signed 16-bit number: 0xFFFB means -5.
        const int minimum = static_cast<short>(LOWORD(wParam));
        const int maximum = static_cast<short>(HIWORD(wParam));
        // The geometry divides by the range's width: an empty or reversed range is refused and
        // the meter keeps the one it has.
        if (maximum <= minimum) {
            return FALSE;
        }
        meter->minimum = minimum;
        meter->maximum = maximum;
        measure(*meter);
        if (lParam != 0) {
            const RECT client = clientOf(window);
            // The gap after the last segment is dropped: ten units of pitch 20 with gap 3 give 197
            // pixels.
            const int length = std::max(1, (maximum - minimum) * meter->pitch - meter->gap);
            meter->sizing = true;
            if (vertical(client)) {
                SetWindowPos(window, nullptr, 0, 0, client.right, length, SWP_NOMOVE | SWP_NOZORDER);
            } else {
                SetWindowPos(window, nullptr, 0, 0, length, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
            }
            meter->sizing = false;
            repaint(window);
        }
        return TRUE;
    }
    // Negative limits come back as 16-bit words, so the caller must sign-extend each half.
    case KXM_GETRANGE:
        return static_cast<LRESULT>(
            MAKELPARAM(static_cast<unsigned>(meter->minimum), static_cast<unsigned>(meter->maximum)));
    case KXM_SETVALUE:
        meter->value = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (lParam != 0) {
            repaint(window);
        }
        return 0;
    case KXM_GETVALUE:
        return meter->value;
    // Stores the thresholds without repainting; the adapter's command 102 asks for the repaint
    // itself.
    case KXM_SETTHRESHOLDS:
        meter->warning = static_cast<short>(LOWORD(wParam));
        meter->clip = static_cast<short>(HIWORD(wParam));
        return 0;
    case KXM_GETTHRESHOLDS:
        return static_cast<LRESULT>(
            MAKELPARAM(static_cast<unsigned>(meter->warning), static_cast<unsigned>(meter->clip)));
    case KXM_SETBKCOLOR: {
        const COLORREF previous = meter->background;
        meter->background = static_cast<COLORREF>(wParam);
        return static_cast<LRESULT>(previous);
    }
    case KXM_GETDRAWRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (rect != nullptr) {
            const RECT client = clientOf(window);
            const int length = (meter->maximum - meter->minimum) * meter->pitch - meter->gap;
            *rect = vertical(client) ? RECT{0, client.bottom - length, client.right, client.bottom}
                                     : RECT{0, 0, length, client.bottom};
        }
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

// The drawing objects are made only once the class is registered, so a refused second registration
// does not overwrite the handles in use.
bool KxMeter::registerClass(HINSTANCE instance) {
    WNDCLASSW c{};
    c.lpfnWndProc = meterProcedure;
    c.hInstance = instance;
    c.lpszClassName = kClassName;
    if (RegisterClassW(&c) == 0) {
        return false;
    }
    const COLORREF fills[4] = {RGB(0, 255, 0), RGB(255, 255, 0), RGB(255, 0, 0), RGB(224, 224, 224)};
    const COLORREF lines[4] = {RGB(0, 192, 0), RGB(192, 192, 0), RGB(192, 0, 0), RGB(192, 192, 192)};
    for (int i = 0; i < 4; ++i) {
        gBrushes[i] = CreateSolidBrush(fills[i]);
        gPens[i] = CreatePen(PS_SOLID, 1, lines[i]);
    }
    return true;
}

// Windows refuses to unregister a class that still has windows; the brushes and pens then stay,
// because those windows paint with them.
void KxMeter::unregisterClass(HINSTANCE instance) {
    if (!UnregisterClassW(kClassName, instance)) {
        return;
    }
    for (int i = 0; i < 4; ++i) {
        DeleteObject(gBrushes[i]);
        DeleteObject(gPens[i]);
        gBrushes[i] = nullptr;
        gPens[i] = nullptr;
    }
}

bool KxMeter::geometryOf(HWND window, Geometry& out) {
    METERINFO* meter = meterOf(window);
    if (meter == nullptr) {
        return false;
    }
    out = Geometry{meter->pitch, meter->gap, meter->segment, vertical(clientOf(window))};
    return true;
}

// The lParam of 1 asks for a repaint. A negative value survives the WPARAM because the window
// procedure casts it back through INT_PTR.
KxDlgResult KxHWNDMeterAdapter::setValue(int value) {
    send(KXM_SETVALUE, static_cast<WPARAM>(value), 1);
    changed();
    return kKxDlgOk;
}

int KxHWNDMeterAdapter::getValue() const {
    return static_cast<int>(send(KXM_GETVALUE));
}

KxDlgResult KxHWNDMeterAdapter::snapshot(bool) {
    return fail(kKxDlgNotSupported);
}

KxDlgResult KxHWNDMeterAdapter::setText(const char*) {
    return fail(kKxDlgNotSupported);
}

KxDlgResult KxHWNDMeterAdapter::getText(char*, std::size_t&) const {
    return fail(kKxDlgNotSupported);
}

KxDlgResult KxHWNDMeterAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t,
                                        std::intptr_t, const void*, std::intptr_t*) {
    if (operation == 101) {
        // The lParam of 1 also fits the window to the new range. Zero comes back when the maximum
        // is not above the minimum, and the old range then stays.
        return send(KXM_SETRANGE, MAKEWPARAM(static_cast<unsigned>(a), static_cast<unsigned>(b)), 1) != 0
                   ? kKxDlgOk
                   : fail(kKxDlgValueNotSet);
    }
    if (operation == 102) {
        send(KXM_SETTHRESHOLDS, MAKEWPARAM(static_cast<unsigned>(a), static_cast<unsigned>(b)), 0);
        repaint(window());
        return kKxDlgOk;
    }
    return fail(kKxDlgNotSupported);
}

std::unique_ptr<IKxDlgCtrl> KxHWNDMeterAdapter::factory(KxDialog& owner, HWND window,
                                                        const std::u16string& className) {
    // The comparison is exact, so the class name has to arrive in lower case.
    if (className != u"kxmeter") {
        return nullptr;
    }
    return std::make_unique<KxHWNDMeterAdapter>(owner, window);
}
