/*
 * Wraps existing dialog controls in adapters that give them an integer value, text, a snapshot and
 * numbered commands. create picks the adapter from the window class and style, and the constructor
 * takes over the window's procedure, so messages pass through procedure and filter before they
 * reach the control. Successful value and text changes are reported to the owner through changed,
 * as changes made by the program. An adapter may outlive its window: on WM_NCDESTROY it drops the
 * handle, and send then returns 0. What a command number and its arguments mean differs by
 * adapter, so callers have to know the kind of control.
 */
#include "controlpanel/KxHWNDCtrlAdapter.h"

#include "controlpanel/KxDialog.h"
#include "controlpanel/KxToolTip.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/dialogs/WinGdiPlus.h"
#include "platform/win32/WinPath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

KxHWNDCtrlAdapter::Factory gFactory = nullptr;

// Adapters by window, for the shared subclass procedure; all on the dialog's thread.
std::map<HWND, KxHWNDCtrlAdapter*>& adapters() {
    // Allocated once and not freed, so the table still exists when messages or destructors run
    // late in process exit.
    static auto* table = new std::map<HWND, KxHWNDCtrlAdapter*>;
    return *table;
}

DWORD styleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

std::u16string textOf(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace

KxHWNDCtrlAdapter::KxHWNDCtrlAdapter(KxDialog& owner, HWND window)
    : m_owner(owner), m_window(window), m_id(GetDlgCtrlID(window)) {
    // The table entry comes first: once the procedure is replaced, a message without an entry
    // would go to DefWindowProcW and miss the control's own procedure.
    adapters()[window] = this;
    m_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
}

KxHWNDCtrlAdapter::~KxHWNDCtrlAdapter() {
    unhook();
}

void KxHWNDCtrlAdapter::unhook() {
    if (m_window == nullptr) {
        return;
    }
    // The old procedure goes back only while ours is still the one installed; otherwise a subclass
    // added later would be cut out of the chain.
    if (IsWindow(m_window) &&
        GetWindowLongPtrW(m_window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(procedure)) {
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_previous));
    }
    adapters().erase(m_window);
    m_tooltip.reset();
    m_window = nullptr;
}

LRESULT KxHWNDCtrlAdapter::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = adapters().find(window);
    if (it == adapters().end()) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    KxHWNDCtrlAdapter* adapter = it->second;
    // Copied before filter runs, so the forwarding call at the end does not read the adapter
    // again.
    WNDPROC previous = adapter->m_previous;
    LRESULT result = 0;
    if (message != WM_NCDESTROY && adapter->filter(message, wParam, lParam, result)) {
        return result;
    }
    // This is the last message a window receives, so filter is not asked and cannot swallow it.
    // Clearing m_window keeps later calls from using a handle that Windows may give to another
    // window. The control's own procedure still gets the message below, to free its data.
    if (message == WM_NCDESTROY) {
        adapter->m_tooltip.reset();
        adapters().erase(window);
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        adapter->m_window = nullptr;
    }
    return CallWindowProcW(previous, window, message, wParam, lParam);
}

// An override that returns true ends the message with its result; false passes it on to the
// control's own procedure.
bool KxHWNDCtrlAdapter::filter(UINT, WPARAM, LPARAM, LRESULT&) {
    return false;
}

// The code stays in m_lastError until the next failure; a later success here does not clear it.
KxDlgResult KxHWNDCtrlAdapter::fail(KxDlgResult code) const {
    m_lastError = code;
    return code;
}

void KxHWNDCtrlAdapter::changed() {
    // False marks the change as made by the program, which KxDriverTabController, for one, ignores
    // unless it is reverting.
    m_owner.onControlChanged(m_id, false);
}

LRESULT KxHWNDCtrlAdapter::send(UINT message, WPARAM wParam, LPARAM lParam) const {
    return m_window != nullptr ? SendMessageW(m_window, message, wParam, lParam) : 0;
}

KxDlgResult KxHWNDCtrlAdapter::enable(bool on) {
    if (m_window == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    EnableWindow(m_window, on ? TRUE : FALSE);
    return kKxDlgOk;
}

bool KxHWNDCtrlAdapter::isEnabled() const {
    return m_window != nullptr && IsWindowEnabled(m_window);
}

KxDlgResult KxHWNDCtrlAdapter::show(bool on) {
    if (m_window == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    ShowWindow(m_window, on ? SW_SHOW : SW_HIDE);
    return kKxDlgOk;
}

bool KxHWNDCtrlAdapter::isVisible() const {
    // Looks at the control's own style bit rather than IsWindowVisible, so a control on a hidden
    // tab page still counts as shown.
    return m_window != nullptr && (styleOf(m_window) & WS_VISIBLE) != 0;
}

KxDlgResult KxHWNDCtrlAdapter::setValue(int) {
    return fail(kKxDlgNotSupported);
}

// Adapters without a value answer -1. Their snapshot stores that -1, and restoring compares -1
// with -1 and succeeds without calling setValue.
int KxHWNDCtrlAdapter::getValue() const {
    m_lastError = kKxDlgNotSupported;
    return -1;
}

// Restoring writes only on a difference, so an unchanged control makes no change report. A slider
// stored at 3 and moved to 5 gets setValue(3); one still at 3 is left alone. Restoring before a
// snapshot was taken fails.
KxDlgResult KxHWNDCtrlAdapter::snapshot(bool restore) {
    if (!restore) {
        m_snapshot = getValue();
        m_hasSnapshot = true;
        return kKxDlgOk;
    }
    if (!m_hasSnapshot) {
        return fail(kKxDlgValueNotReadable);
    }
    return getValue() != m_snapshot ? setValue(m_snapshot) : kKxDlgOk;
}

KxDlgResult KxHWNDCtrlAdapter::setText(const char* utf8) {
    if (m_window == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    SetWindowTextW(m_window, WinUtf8ToUtf16(utf8 != nullptr ? utf8 : "").c_str());
    changed();
    return kKxDlgOk;
}

KxDlgResult KxHWNDCtrlAdapter::getText(char* buffer, std::size_t& size) const {
    if (m_window == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    const std::string text = WinUtf16ToUtf8(textOf(m_window));
    // On entry size is the buffer's capacity; on return it is the text length without terminator,
    // also when the buffer is null or too small. Five bytes of text need a capacity of 6; with 5
    // the call fails and size says 5.
    const std::size_t capacity = size;
    size = text.size();
    if (buffer == nullptr || capacity <= text.size()) {
        return fail(kKxDlgValueNotReadable);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return kKxDlgOk;
}

KxDlgResult KxHWNDCtrlAdapter::command(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                       const void*, std::intptr_t*) {
    return fail(kKxDlgNotSupported);
}

KxDlgResult KxHWNDCtrlAdapter::tooltip(bool on) {
    if (m_window == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    // The tooltip is made the first time it is switched on, with the text tooltipText has stored
    // by then; switching it off before that does nothing.
    if (!m_tooltip && on) {
        m_tooltip = std::make_unique<KxToolTip>(m_window, WinUtf8ToUtf16(m_tooltipText));
    }
    if (m_tooltip) {
        m_tooltip->activate(on);
    }
    return kKxDlgOk;
}

KxDlgResult KxHWNDCtrlAdapter::tooltipText(const char* utf8) {
    m_tooltipText = utf8 != nullptr ? utf8 : "";
    if (m_tooltip) {
        m_tooltip->setText(WinUtf8ToUtf16(m_tooltipText));
    }
    return kKxDlgOk;
}

void KxHWNDCtrlAdapter::setFactory(Factory factory) {
    gFactory = factory;
}

// Class names are compared with lower-case literals, so the match depends on WinWindowClass
// returning lower case. A class not listed yields null, which the caller has to handle.
std::unique_ptr<IKxDlgCtrl> KxHWNDCtrlAdapter::create(KxDialog& owner, HWND window) {
    const std::u16string cls = WinWindowClass(window);
    const DWORD style = styleOf(window);
    if (gFactory != nullptr) {
        if (auto made = gFactory(owner, window, cls)) {
            return made;
        }
    }
    if (cls == u"button") {
        const DWORD type = style & BS_TYPEMASK;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE) {
            return std::make_unique<KxHWNDToggleAdapter>(owner, window);
        }
        if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
            return std::make_unique<KxHWNDRadioAdapter>(owner, window);
        }
        return std::make_unique<KxHWNDButtonAdapter>(owner, window);
    }
    if (cls == u"static") {
        const DWORD type = style & SS_TYPEMASK;
        if (type == SS_BITMAP || type == SS_ICON) {
            return std::make_unique<KxHWNDStaticImageAdapter>(owner, window);
        }
        return std::make_unique<KxHWNDCtrlAdapter>(owner, window);
    }
    if (cls == u"edit") {
        return std::make_unique<KxHWNDEditBoxAdapter>(owner, window);
    }
    if (cls == u"combobox") {
        return std::make_unique<KxHWNDComboBoxAdapter>(owner, window);
    }
    if (cls == u"msctls_trackbar32") {
        return std::make_unique<KxHWNDSliderAdapter>(owner, window);
    }
    if (cls == u"msctls_progress32") {
        return std::make_unique<KxHWNDProgressAdapter>(owner, window);
    }
    if (cls == u"syslistview32") {
        return std::make_unique<KxHWNDListViewAdapter>(owner, window);
    }
    return nullptr;
}

// Toggles.

KxDlgResult KxHWNDToggleAdapter::setValue(int value) {
    send(BM_SETCHECK, static_cast<WPARAM>(value), 0);
    changed();
    return kKxDlgOk;
}

int KxHWNDToggleAdapter::getValue() const {
    return static_cast<int>(send(BM_GETCHECK));
}

// Radio buttons.

std::vector<HWND> KxHWNDRadioAdapter::group() const {
    std::vector<HWND> members;
    HWND parent = GetParent(window());
    for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if ((styleOf(w) & WS_GROUP) != 0) {
            if (std::find(members.begin(), members.end(), window()) != members.end()) {
                break;
            }
            members.clear();
        }
        const DWORD type = styleOf(w) & BS_TYPEMASK;
        // The same style bits mean something else on other classes, so the class has to be checked
        // as well.
        if (WinWindowClass(w) == u"button" && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) {
            members.push_back(w);
        }
    }
    return members;
}

// The value is the control ID of the button to check, not a state. An ID outside the group
// unchecks the members and fails without a change report.
KxDlgResult KxHWNDRadioAdapter::setValue(int value) {
    bool found = false;
    for (HWND w : group()) {
        const bool on = GetDlgCtrlID(w) == value;
        found = found || on;
        SendMessageW(w, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if (!found) {
        return fail(kKxDlgValueNotSet);
    }
    changed();
    return kKxDlgOk;
}

int KxHWNDRadioAdapter::getValue() const {
    for (HWND w : group()) {
        if (SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED) {
            return GetDlgCtrlID(w);
        }
    }
    return 0;
}

// Edit boxes.

KxHWNDEditBoxAdapter::KxHWNDEditBoxAdapter(KxDialog& owner, HWND window) : KxHWNDCtrlAdapter(owner, window) {
    buddy();
}

HWND KxHWNDEditBoxAdapter::buddy() {
    // Found again when the one seen last has gone or taken another buddy.
    if (m_buddy != nullptr && IsWindow(m_buddy) &&
        reinterpret_cast<HWND>(SendMessageW(m_buddy, UDM_GETBUDDY, 0, 0)) == window()) {
        return m_buddy;
    }
    m_buddy = nullptr;
    HWND parent = GetParent(window());
    // The up-down control knows its edit box but not the other way round, so the siblings are
    // asked one by one.
    for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr && m_buddy == nullptr;
         w = GetWindow(w, GW_HWNDNEXT)) {
        if (WinWindowClass(w) == u"msctls_updown32" &&
            reinterpret_cast<HWND>(SendMessageW(w, UDM_GETBUDDY, 0, 0)) == window()) {
            m_buddy = w;
        }
    }
    return m_buddy;
}

KxDlgResult KxHWNDEditBoxAdapter::setValue(int value) {
    SetDlgItemInt(GetParent(window()), id(), static_cast<UINT>(value), TRUE);
    changed();
    return kKxDlgOk;
}

int KxHWNDEditBoxAdapter::getValue() const {
    BOOL good = FALSE;
    const int value = static_cast<int>(GetDlgItemInt(GetParent(window()), id(), &good, TRUE));
    // -1 can also be a number in the box, so the value alone does not tell a failed read from a
    // real one.
    if (!good) {
        m_lastError = kKxDlgValueNotReadable;
        return -1;
    }
    return value;
}

KxDlgResult KxHWNDEditBoxAdapter::command(int operation, std::intptr_t a, std::intptr_t, std::intptr_t,
                                          std::intptr_t, const void*, std::intptr_t*) {
    switch (operation) {
    case 1:
        send(EM_SETREADONLY, a != 0 ? TRUE : FALSE);
        return kKxDlgOk;
    case 2:
        send(EM_LIMITTEXT, static_cast<WPARAM>(a));
        return kKxDlgOk;
    case 3: {
        const DWORD style = styleOf(window());
        // ES_NUMBER may be changed on a live control. It blocks typed characters only; pasted text
        // can still hold others, one reason why filter checks the text again.
        SetWindowLongPtrW(window(), GWL_STYLE, a != 0 ? (style | ES_NUMBER) : (style & ~ES_NUMBER));
        return kKxDlgOk;
    }
    default:
        return fail(kKxDlgNotSupported);
    }
}

// When focus leaves an edit box with a spin control attached, its number is brought into the
// spin's range. With a range of 0 to 100, 250 becomes 100, and unreadable text becomes the spin's
// position, say 40. The message is passed on in each case, since the control has to handle the
// loss of focus too.
bool KxHWNDEditBoxAdapter::filter(UINT message, WPARAM, LPARAM, LRESULT&) {
    HWND spin = message == WM_KILLFOCUS && window() != nullptr ? buddy() : nullptr;
    if (spin == nullptr) {
        return false;
    }
    int minimum = 0, maximum = 0;
    SendMessageW(spin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&minimum),
                 reinterpret_cast<LPARAM>(&maximum));
    // A spin may have its minimum above its maximum to count the other way, so the ends are sorted
    // before clamping.
    const int low = std::min(minimum, maximum), high = std::max(minimum, maximum);
    BOOL good = FALSE;
    const int value = static_cast<int>(GetDlgItemInt(GetParent(window()), id(), &good, TRUE));
    // Text that is no number of the int range has nothing to clamp: the spin's last position,
    // which lies in the range, comes back instead of it.
    BOOL error = FALSE;
    const int wanted =
        good ? value
             : static_cast<int>(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)));
    const int clamped = std::max(low, std::min(wanted, high));
    // A number already in range is not written back, which would raise a needless change report.
    if (!good || value != clamped) {
        setValue(clamped);
    }
    // The spin counts on from the number the box keeps.
    SendMessageW(spin, UDM_SETPOS32, 0, clamped);
    return false;
}

// Combo boxes.

KxHWNDComboBoxAdapter::KxHWNDComboBoxAdapter(KxDialog& owner, HWND window)
    : KxHWNDCtrlAdapter(owner, window) {
    // Items keep the order the dialog adds them in.
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(styleOf(window) & ~CBS_SORT));
}

bool KxHWNDComboBoxAdapter::editable() const {
    // The low two bits hold the combo box type and are compared as a whole: CBS_DROPDOWNLIST is 3
    // and would pass a test for the single bit of CBS_DROPDOWN, 2.
    return (styleOf(window()) & 0x3) == CBS_DROPDOWN;
}

KxDlgResult KxHWNDComboBoxAdapter::setValue(int value) {
    // CB_SETCURSEL answers CB_ERR for -1 even though it clears the selection as asked, so -1 is
    // not a failure.
    if (send(CB_SETCURSEL, static_cast<WPARAM>(value)) == CB_ERR && value != -1) {
        return fail(kKxDlgValueNotSet);
    }
    changed();
    return kKxDlgOk;
}

int KxHWNDComboBoxAdapter::getValue() const {
    // Typed text need not match the current selection, so it is looked up among the items,
    // ignoring case; -1 means it matches none.
    if (editable()) {
        const std::u16string text = textOf(window());
        return static_cast<int>(
            send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str())));
    }
    return static_cast<int>(send(CB_GETCURSEL));
}

// The meaning of a and b depends on the operation. In 1, a is the position (-1 appends) and b the
// item data; in 2, a of -1 empties the list; in 7, a of 1 searches for data b and other values
// search for the text. A search that finds nothing fails and still writes -1 to `out`.
KxDlgResult KxHWNDComboBoxAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t,
                                           std::intptr_t, const void* pointer, std::intptr_t* out) {
    const std::u16string text = WinUtf8ToUtf16(pointer != nullptr ? static_cast<const char*>(pointer) : "");
    LRESULT result = 0;
    switch (operation) {
    case 1:
        result = send(CB_INSERTSTRING, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(text.c_str()));
        if (result >= 0) {
            send(CB_SETITEMDATA, static_cast<WPARAM>(result), static_cast<LPARAM>(b));
        }
        break;
    case 2:
        if (a == -1) {
            send(CB_RESETCONTENT);
        } else {
            result = send(CB_DELETESTRING, static_cast<WPARAM>(a));
        }
        break;
    case 3:
        result = send(CB_GETITEMDATA, static_cast<WPARAM>(a));
        break;
    case 4: {
        // A combo box has no message to change an item's text, so the item is deleted and inserted
        // again. Its data and selection would be lost with it and are saved first.
        const LRESULT data = send(CB_GETITEMDATA, static_cast<WPARAM>(a));
        const bool selected = send(CB_GETCURSEL) == a;
        if (send(CB_DELETESTRING, static_cast<WPARAM>(a)) == CB_ERR) {
            return fail(kKxDlgValueNotSet);
        }
        result = send(CB_INSERTSTRING, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(text.c_str()));
        send(CB_SETITEMDATA, static_cast<WPARAM>(result), data);
        if (selected) {
            send(CB_SETCURSEL, static_cast<WPARAM>(result));
        }
        break;
    }
    case 5:
        result = send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
        break;
    case 6:
        result = send(CB_GETCOUNT);
        break;
    case 7:
        if (a == 1) {
            const LRESULT count = send(CB_GETCOUNT);
            result = CB_ERR;
            for (LRESULT i = 0; i < count; ++i) {
                if (send(CB_GETITEMDATA, static_cast<WPARAM>(i)) == static_cast<LRESULT>(b)) {
                    result = i;
                    break;
                }
            }
        } else {
            result =
                send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
        }
        break;
    default:
        return fail(kKxDlgNotSupported);
    }
    if (out != nullptr) {
        *out = result;
    }
    // These operations change the list, so filling one reports a change for each added item.
    if (operation == 1 || operation == 2 || operation == 4) {
        changed();
    }
    // CB_ERR equals -1, which is also possible item data, so operation 3 succeeds either way and
    // the caller has to judge the value.
    return result == CB_ERR && operation != 3 ? fail(kKxDlgValueNotReadable) : kKxDlgOk;
}

// Sliders.

KxDlgResult KxHWNDSliderAdapter::setValue(int value) {
    send(TBM_SETPOS, TRUE, value);
    changed();
    return kKxDlgOk;
}

int KxHWNDSliderAdapter::getValue() const {
    return static_cast<int>(send(TBM_GETPOS));
}

KxDlgResult KxHWNDSliderAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t,
                                         std::intptr_t, const void*, std::intptr_t*) {
    switch (operation) {
    case 1:
        // Snap: a position within `b` of `a` moves onto it.
        if (std::abs(getValue() - static_cast<int>(a)) <= static_cast<int>(b) && getValue() != a) {
            // With a at 50 and b at 3, position 48 moves to 50 and 46 stays. A slider already on a
            // is skipped, so snapping again from a change handler ends there.
            setValue(static_cast<int>(a));
        }
        return kKxDlgOk;
    case 2:
        // Two messages carry full-width limits, where TBM_SETRANGE packs both into 16 bits each;
        // only the second redraws.
        send(TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(a));
        send(TBM_SETRANGEMAX, TRUE, static_cast<LPARAM>(b));
        return kKxDlgOk;
    default:
        return fail(kKxDlgNotSupported);
    }
}

// Progress bars.

KxDlgResult KxHWNDProgressAdapter::setValue(int value) {
    send(PBM_SETPOS, static_cast<WPARAM>(value));
    changed();
    return kKxDlgOk;
}

int KxHWNDProgressAdapter::getValue() const {
    return static_cast<int>(send(PBM_GETPOS));
}

KxDlgResult KxHWNDProgressAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t,
                                           std::intptr_t, const void*, std::intptr_t*) {
    if (operation != 1) {
        return fail(kKxDlgNotSupported);
    }
    send(PBM_SETRANGE32, static_cast<WPARAM>(a), static_cast<LPARAM>(b));
    return kKxDlgOk;
}

// List views.

namespace {

constexpr DWORD kListExtendedStyle = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;

std::u16string columnText(HWND list, int column) {
    // A heading longer than 259 characters comes back cut, and one that cannot be read comes back
    // empty.
    char16_t buffer[260] = {};
    LVCOLUMNW info{};
    info.mask = LVCF_TEXT;
    info.pszText = buffer;
    info.cchTextMax = 260;
    if (!SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&info))) {
        return u"";
    }
    return buffer;
}

} // namespace

KxHWNDListViewAdapter::KxHWNDListViewAdapter(KxDialog& owner, HWND window)
    : KxHWNDCtrlAdapter(owner, window) {
    const DWORD style = styleOf(window);
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>((style & ~LVS_TYPEMASK) | LVS_REPORT));
    send(LVM_SETEXTENDEDLISTVIEWSTYLE, kListExtendedStyle, kListExtendedStyle);
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 4);
    auto previous =
        reinterpret_cast<HIMAGELIST>(send(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)));
    // LVM_SETIMAGELIST hands the old list back instead of freeing it. It is destroyed here unless
    // LVS_SHAREIMAGELISTS says that other controls may use it.
    if (previous != nullptr && (style & LVS_SHAREIMAGELISTS) == 0) {
        ImageList_Destroy(previous);
    }
}

// Asks for one column after another until a request fails; the number of successes is the count.
int KxHWNDListViewAdapter::columnCount() const {
    int count = 0;
    LVCOLUMNW info{};
    info.mask = LVCF_WIDTH;
    while (send(LVM_GETCOLUMNW, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(&info))) {
        ++count;
    }
    return count;
}

// A command such as operation 6 causes item notices of its own while it runs; m_running keeps
// those from being taken for user changes. Otherwise only a flip of LVIS_SELECTED counts: going
// from 0 to focused and selected (1 | 2) is reported, going from 0 to focused alone is not.
void KxHWNDListViewAdapter::noticed(const NMLISTVIEW& notice) {
    if (m_running == 0 && ((notice.uOldState ^ notice.uNewState) & LVIS_SELECTED) != 0) {
        m_owner.onControlChanged(id(), true);
    }
}

KxDlgResult KxHWNDListViewAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c,
                                           std::intptr_t d, const void* pointer, std::intptr_t* out) {
    if (window() == nullptr) {
        return fail(kKxDlgNotAWindow);
    }
    // A counter rather than a flag, so a nested command does not lift the guard early. It is
    // lowered again before changed calls the owner.
    ++m_running;
    const KxDlgResult result = run(operation, a, b, c, d, pointer, out);
    --m_running;
    // Operation 6 with an empty mask only reads, so it is not reported. Column widths (3) and item
    // data (8) are written without a report.
    if (result == kKxDlgOk && (operation == 1 || operation == 2 || operation == 4 || operation == 5 ||
                               (operation == 6 && c != 0) || operation == 10)) {
        changed();
    }
    return result;
}

KxDlgResult KxHWNDListViewAdapter::run(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c,
                                       std::intptr_t d, const void* pointer, std::intptr_t* out) {
    // The pointer is UTF-8 text but for an icon, which it names.
    const bool names = operation == 10 && d != 0;
    const auto* utf8 = static_cast<const char*>(pointer);
    // An icon name is UTF-16 or an integer resource ID cast to a pointer, so converting it as
    // UTF-8 would read garbage or invalid memory.
    std::u16string text = WinUtf8ToUtf16(utf8 != nullptr && !names ? utf8 : "");
    const auto item = static_cast<WPARAM>(a);
    std::intptr_t result = 0;
    switch (operation) {
    case 1: {
        // b is the width and c the alignment, from LVCFMT_LEFT (0) to LVCFMT_CENTER (2). A
        // negative a adds the column after the last one.
        if (b < 0 || c < LVCFMT_LEFT || c > LVCFMT_CENTER) {
            return fail(kKxDlgListViewFailed);
        }
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = static_cast<int>(c);
        column.cx = static_cast<int>(b);
        column.pszText = text.data();
        const int at = a < 0 ? columnCount() : static_cast<int>(a);
        result = send(LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&column));
        if (result < 0) {
            return fail(kKxDlgListViewFailed);
        }
        break;
    }
    case 2:
        if (!send(LVM_DELETECOLUMN, item)) {
            return fail(kKxDlgListViewFailed);
        }
        break;
    case 3:
        // A negative b only reads the width; otherwise the width is set first and the one the
        // control took is returned.
        if (a < 0 || a >= columnCount() ||
            (b >= 0 && !send(LVM_SETCOLUMNWIDTH, item, static_cast<LPARAM>(b)))) {
            return fail(kKxDlgListViewFailed);
        }
        result = send(LVM_GETCOLUMNWIDTH, item);
        break;
    case 4: {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text.data();
        if (!send(LVM_SETCOLUMNW, item, reinterpret_cast<LPARAM>(&column))) {
            return fail(kKxDlgListViewFailed);
        }
        break;
    }
    case 5: {
        // b becomes the item data that operations 7 to 9 use, and a negative c gives a row without
        // an icon. A negative a appends, so with three rows present the new one becomes row 3.
        LVITEMW entry{};
        entry.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
        entry.iItem = a < 0 ? static_cast<int>(send(LVM_GETITEMCOUNT)) : static_cast<int>(a);
        entry.pszText = text.data();
        entry.lParam = static_cast<LPARAM>(b);
        entry.iImage = c < 0 ? I_IMAGENONE : static_cast<int>(c);
        result = send(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry));
        if (result < 0) {
            return fail(kKxDlgListViewFailed);
        }
        break;
    }
    case 6: {
        // b holds the state bits and c the mask of bits to change. a of -1 addresses all items at
        // once: with b of 0 and c of LVIS_SELECTED it clears the whole selection. Reading needs a
        // single item, so -1 with an empty mask fails.
        const LRESULT count = send(LVM_GETITEMCOUNT);
        if (a < -1 || a >= count || (a == -1 && c == 0)) {
            return fail(kKxDlgListViewFailed);
        }
        if (c != 0) {
            LVITEMW state{};
            state.state = static_cast<UINT>(b);
            state.stateMask = static_cast<UINT>(c);
            if (!send(LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state))) {
                return fail(kKxDlgListViewFailed);
            }
        }
        result = a >= 0 ? send(LVM_GETITEMSTATE, item, static_cast<LPARAM>(LVIS_SELECTED | LVIS_FOCUSED)) : 0;
        break;
    }
    case 7:
    case 8: {
        LVITEMW entry{};
        entry.mask = LVIF_PARAM;
        entry.iItem = static_cast<int>(a);
        entry.lParam = static_cast<LPARAM>(b);
        // LVM_GETITEMW overwrites lParam with the stored data, while LVM_SETITEMW leaves b in it,
        // so both return the item's data.
        if (!send(operation == 7 ? LVM_GETITEMW : LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&entry))) {
            return fail(kKxDlgListViewFailed);
        }
        result = entry.lParam;
        break;
    }
    case 9: {
        LVFINDINFOW find{};
        find.flags = LVFI_PARAM;
        find.lParam = static_cast<LPARAM>(a);
        // The search starts after item b; -1 includes the first item.
        result = send(LVM_FINDITEMW, static_cast<WPARAM>(b), reinterpret_cast<LPARAM>(&find));
        if (result < 0) {
            if (out != nullptr) {
                *out = -1;
            }
            return fail(kKxDlgListViewFailed);
        }
        break;
    }
    case 10: {
        if (a < 0 || a >= send(LVM_GETITEMCOUNT)) {
            return fail(kKxDlgListViewFailed);
        }
        LVITEMW entry{};
        entry.iItem = static_cast<int>(a);
        // With d of 0 the text of column b is set. Otherwise the item's icon is set: without a
        // pointer, c is an index in the image list; with one, c is the module and the pointer the
        // icon's resource name.
        if (d == 0) {
            entry.mask = LVIF_TEXT;
            entry.iSubItem = static_cast<int>(b);
            entry.pszText = text.data();
            if (!send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&entry))) {
                return fail(kKxDlgListViewFailed);
            }
            break;
        }
        auto images = reinterpret_cast<HIMAGELIST>(send(LVM_GETIMAGELIST, LVSIL_SMALL));
        int image = c < 0 ? I_IMAGENONE : static_cast<int>(c);
        if (pointer != nullptr) {
            HICON icon = LoadIconW(reinterpret_cast<HMODULE>(c), static_cast<const char16_t*>(pointer));
            // The image list keeps its own copy of the icon. The index is returned, so later calls
            // can reuse the image by passing it in c.
            image = icon != nullptr ? ImageList_AddIcon(images, icon) : -1;
            if (icon != nullptr) {
                DestroyIcon(icon);
            }
        }
        // -1 marks a failed load, while I_IMAGENONE is -2 and passes through to remove the icon.
        if (image == -1 || (image >= 0 && image >= ImageList_GetImageCount(images))) {
            return fail(kKxDlgListViewFailed);
        }
        entry.mask = LVIF_IMAGE;
        entry.iImage = image;
        if (!send(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&entry))) {
            return fail(kKxDlgListViewFailed);
        }
        result = image;
        break;
    }
    case 11:
        result = send(LVM_GETITEMCOUNT);
        break;
    case 12:
        result = columnCount();
        break;
    case 13: {
        const int count = columnCount();
        result = -1;
        for (int i = 0; i < count && result < 0; ++i) {
            if (columnText(window(), i) == text) {
                result = i;
            }
        }
        if (result < 0) {
            if (out != nullptr) {
                *out = -1;
            }
            return fail(kKxDlgListViewFailed);
        }
        break;
    }
    case 14:
        result = send(LVM_GETSELECTEDCOUNT);
        break;
    case 15: {
        // a is the number of slots in out; fewer slots than selected items fails before anything
        // is written.
        if ((out == nullptr && a > 0) || a < 0 || send(LVM_GETSELECTEDCOUNT) > a) {
            return fail(kKxDlgListViewFailed);
        }
        std::intptr_t at = 0;
        for (LRESULT i = send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED); i >= 0 && at < a;
             i = send(LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED)) {
            out[at++] = i;
        }
        // Unused slots are set to -1: with items 2 and 5 selected and a of 4, out holds 2, 5, -1,
        // -1. Returning here keeps the common write below from replacing the first slot.
        std::fill(out + at, out + a, -1);
        return kKxDlgOk;
    }
    default:
        return fail(kKxDlgNotSupported);
    }
    if (out != nullptr) {
        *out = result;
    }
    return kKxDlgOk;
}

// Tabs.

KxHWNDTabAdapter::KxHWNDTabAdapter(KxDialog& owner, HWND window, std::vector<HWND> pages,
                                   std::vector<std::u16string> names)
    : KxHWNDCtrlAdapter(owner, window), m_pages(std::move(pages)), m_names(std::move(names)) {}

// Pages keep their number when tabs are taken away, positions do not, so the page number is kept
// in the tab's lParam. With page 1 of 0, 1 and 2 removed, page 2 sits at position 1.
int KxHWNDTabAdapter::positionOf(int page) const {
    const int count = static_cast<int>(send(TCM_GETITEMCOUNT));
    for (int i = 0; i < count; ++i) {
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (send(TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)) &&
            item.lParam == page) {
            return i;
        }
    }
    return -1;
}

// With no tab selected, current is -1 and all pages get hidden.
void KxHWNDTabAdapter::showCurrentPage() {
    const int current = getValue();
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        ShowWindow(m_pages[i], static_cast<int>(i) == current ? SW_SHOW : SW_HIDE);
    }
}

KxDlgResult KxHWNDTabAdapter::setValue(int value) {
    const int position = positionOf(value);
    if (position < 0) {
        return fail(kKxDlgNoSuchTab);
    }
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so the page switch and the report are done here.
    send(TCM_SETCURSEL, static_cast<WPARAM>(position));
    showCurrentPage();
    changed();
    return kKxDlgOk;
}

int KxHWNDTabAdapter::getValue() const {
    const int position = static_cast<int>(send(TCM_GETCURSEL));
    if (position < 0) {
        return -1;
    }
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    send(TCM_GETITEMW, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item));
    return static_cast<int>(item.lParam);
}

KxDlgResult KxHWNDTabAdapter::command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t,
                                      std::intptr_t, const void*, std::intptr_t* out) {
    const int page = static_cast<int>(a);
    if (page < 0 || page >= static_cast<int>(m_pages.size())) {
        return fail(kKxDlgNoSuchTab);
    }
    const int position = positionOf(page);
    switch (operation) {
    case 1:
        if (b != 0 && position < 0) {
            // Back in page order: before the first present page that comes after it.
            int at = static_cast<int>(send(TCM_GETITEMCOUNT));
            for (int later = page + 1; later < static_cast<int>(m_pages.size()); ++later) {
                const int p = positionOf(later);
                if (p >= 0) {
                    // Bringing back page 1 beside pages 0 and 2 finds page 2 at position 1 and
                    // inserts there, which moves page 2 to position 2.
                    at = p;
                    break;
                }
            }
            TCITEMW item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            std::u16string label = m_names[static_cast<std::size_t>(page)];
            item.pszText = label.data();
            item.lParam = page;
            send(TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
        } else if (b == 0 && position >= 0) {
            send(TCM_DELETEITEM, static_cast<WPARAM>(position));
            ShowWindow(m_pages[static_cast<std::size_t>(page)], SW_HIDE);
        }
        // If the tab control has no selection after a deletion, this hides all pages until one is
        // chosen.
        showCurrentPage();
        return kKxDlgOk;
    case 2:
        if (out != nullptr) {
            *out = position >= 0 ? 1 : 0;
        }
        return kKxDlgOk;
    default:
        return fail(kKxDlgNotSupported);
    }
}

// Static images.

KxHWNDStaticImageAdapter::~KxHWNDStaticImageAdapter() {
    delete m_image;
}

KxDlgResult KxHWNDStaticImageAdapter::command(int operation, std::intptr_t a, std::intptr_t, std::intptr_t,
                                              std::intptr_t, const void* pointer, std::intptr_t*) {
    auto module = reinterpret_cast<HMODULE>(a);
    // Both operations take a UTF-16 resource name and the module in a, unlike the UTF-8 text of
    // the combo box commands.
    const auto* name = static_cast<const char16_t*>(pointer);
    if (operation == 1) {
        HRSRC resource = name != nullptr ? FindResourceW(module, name, u"PNG") : nullptr;
        const void* bytes = resource != nullptr ? LockResource(LoadResource(module, resource)) : nullptr;
        Gdiplus::Image* image = nullptr;
        if (bytes != nullptr) {
            IStream* stream =
                SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, resource));
            image = Gdiplus::Image::FromStream(stream);
            stream->Release();
        }
        // The old image goes even when the new resource was not found, leaving the control without
        // one.
        delete m_image;
        m_image = image;
        // TRUE asks for the background to be erased, which is where filter draws the image.
        InvalidateRect(window(), nullptr, TRUE);
        return image != nullptr ? kKxDlgOk : fail(kKxDlgValueNotSet);
    }
    if (operation == 2) {
        HICON icon = name != nullptr ? LoadIconW(module, name) : nullptr;
        if (icon == nullptr) {
            return fail(kKxDlgValueNotSet);
        }
        const bool isIcon = (styleOf(window()) & SS_TYPEMASK) == SS_ICON;
        send(STM_SETIMAGE, isIcon ? IMAGE_ICON : IMAGE_BITMAP, reinterpret_cast<LPARAM>(icon));
        return kKxDlgOk;
    }
    return fail(kKxDlgNotSupported);
}

bool KxHWNDStaticImageAdapter::filter(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message != WM_ERASEBKGND || m_image == nullptr) {
        return false;
    }
    HDC dc = reinterpret_cast<HDC>(wParam);
    RECT client{0, 0, 0, 0};
    GetClientRect(window(), &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    // Fitted into the control, its proportions kept, centred.
    const int iw = static_cast<int>(m_image->GetWidth()), ih = static_cast<int>(m_image->GetHeight());
    // Full width is tried first. In a 100 by 50 control, a 200 by 200 image would be 100 by 100,
    // too tall, so it becomes 50 by 50, drawn at x 25 and y 0.
    int w = client.right, h = iw > 0 ? client.right * ih / iw : 0;
    if (h > client.bottom && ih > 0) {
        h = client.bottom;
        w = client.bottom * iw / ih;
    }
    Gdiplus::ColorMatrix matrix{};
    for (int i = 0; i < 5; ++i) {
        matrix.m[i][i] = 1;
    }
    // Entry 3,3 scales alpha, so a disabled control shows the image at a third of its opacity; the
    // rest of the matrix leaves colours unchanged.
    matrix.m[3][3] = isEnabled() ? 1.0f : 0.33f;
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&matrix);
    Gdiplus::Graphics graphics(dc);
    graphics.DrawImage(m_image, Gdiplus::Rect{(client.right - w) / 2, (client.bottom - h) / 2, w, h}, 0, 0,
                       iw, ih, Gdiplus::UnitPixel, &attributes);
    // A nonzero answer tells Windows that the background has been erased.
    result = 1;
    return true;
}
