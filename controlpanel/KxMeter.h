#pragma once
// The "KxMETER" window class: a level meter of segments (or one bar) painted through a memory
// surface, and its adapter for the dialog framework.
//
// Messages: 2025 range (minimum low word, maximum high word; lParam non-zero: resize and repaint),
// 2026 the range, 2027 value (wParam; lParam non-zero: repaint), 2028 the value, 2029 warning
// (low) and clip (high) thresholds, 2030 the thresholds, 2031 background colour (returns the
// previous), 2032 the drawing rectangle into the RECT at lParam.

#include "controlpanel/KxHWNDCtrlAdapter.h"
#include "platform/dialogs/WinGdi.h"

enum : UINT {
    KXM_SETRANGE = 2025,
    KXM_GETRANGE = 2026,
    KXM_SETVALUE = 2027,
    KXM_GETVALUE = 2028,
    KXM_SETTHRESHOLDS = 2029,
    KXM_GETTHRESHOLDS = 2030,
    KXM_SETBKCOLOR = 2031,
    KXM_GETDRAWRECT = 2032,
};
// One bar instead of segments.
constexpr DWORD KXMS_BAR = 0x80000;

namespace KxMeter {
constexpr const char16_t* kClassName = u"KxMETER";
bool registerClass(HINSTANCE instance);
void unregisterClass(HINSTANCE instance);
// The geometry of a meter window, for tests and the adapter: pitch, gap and segment length.
struct Geometry {
    int pitch;
    int gap;
    int segment;
    bool vertical;
};
bool geometryOf(HWND meter, Geometry& out);
} // namespace KxMeter

class KxHWNDMeterAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult snapshot(bool restore) override;
    KxDlgResult setText(const char* utf8) override;
    KxDlgResult getText(char* buffer, std::size_t& size) const override;
    // 101 range (a minimum, b maximum), 102 thresholds (a warning, b clip).
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    // The adapter factory of the dialog services: a meter for every "KxMETER" window.
    static std::unique_ptr<IKxDlgCtrl> factory(KxDialog& owner, HWND window, const std::u16string& className);
};
