#include "platform/dialogs/WinCommCtrl.h"

#include "platform/dialogs/WinGdi.h"
#include "platform/win32/WinHook.h"

#include <algorithm>
#include <mutex>

namespace {

struct ButtonModel {
    int check = BST_UNCHECKED;
};

struct ComboModel {
    WinComboState state;
};

struct TrackbarModel {
    WinTrackbarState state;
    int line = 1;
    int page = 0;
};

struct ProgressModel {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};

struct TabModel {
    WinTabState state;
    std::vector<LPARAM> params;
};

struct TooltipModel {
    WinTooltipState state;
};

struct UpDownModel {
    HWND buddy = nullptr;
    int minimum = 0;
    int maximum = 100;
};

struct StaticModel {
    HANDLE image = nullptr;
};

struct EditModel {
    int limit = 0;
};

template <class Model> Model* modelOf(HWND window, const char16_t* className) {
    return WinWindowClass(window) == className ? static_cast<Model*>(WinWindowModel(window)) : nullptr;
}

template <class Model> LRESULT lifetime(HWND window, UINT message) {
    if (message == WM_CREATE) {
        WinSetWindowModel(window, new Model);
    } else if (message == WM_NCDESTROY) {
        delete static_cast<Model*>(WinWindowModel(window));
        WinSetWindowModel(window, nullptr);
    }
    return 0;
}

void notifyParent(HWND control, WORD code) {
    HWND parent = GetParent(control);
    if (parent != nullptr) {
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(GetDlgCtrlID(control)), code),
                     reinterpret_cast<LPARAM>(control));
    }
}

DWORD styleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
}

LRESULT buttonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
    auto* model = static_cast<ButtonModel*>(WinWindowModel(window));
    switch (message) {
    case WM_CREATE:
    case WM_NCDESTROY:
        return lifetime<ButtonModel>(window, message);
    case BM_GETCHECK:
        return model != nullptr ? model->check : 0;
    case BM_SETCHECK:
        if (model != nullptr && model->check != static_cast<int>(wParam)) {
            model->check = static_cast<int>(wParam);
            WinNotifyWindowChanged(window);
        }
        return 0;
    case BM_CLICK:
        WinUserClick(window);
        return 0;
    default:
        return 0;
    }
}

// Stable order of the combo box's items: a sorting box places a new item after the equal ones.
int insertIndex(const ComboModel& model, HWND window, int wanted, const std::u16string& text) {
    const auto& items = model.state.items;
    if (wanted < 0 && (styleOf(window) & CBS_SORT) != 0) {
        return static_cast<int>(std::upper_bound(items.begin(), items.end(), text) - items.begin());
    }
    if (wanted < 0 || wanted > static_cast<int>(items.size())) {
        return static_cast<int>(items.size());
    }
    return wanted;
}

int findText(const ComboModel& model, int after, const std::u16string& text, bool exact) {
    const int count = static_cast<int>(model.state.items.size());
    for (int step = 1; step <= count; ++step) {
        const int i = (after + step + count) % count;
        const std::u16string& item = model.state.items[static_cast<std::size_t>(i)];
        auto lower = [](std::u16string s) {
            for (auto& c : s) {
                c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            }
            return s;
        };
        const std::u16string a = lower(item), b = lower(text);
        if (exact ? a == b : a.compare(0, b.size(), b) == 0) {
            return i;
        }
    }
    return -1;
}

LRESULT comboProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<ComboModel>(window, message);
    }
    auto* model = static_cast<ComboModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    auto& s = model->state;
    const int count = static_cast<int>(s.items.size());
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    LRESULT result = 0;
    bool changed = false;
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const std::u16string text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        const int at = insertIndex(*model, window, message == CB_ADDSTRING ? -1 : index, text);
        s.items.insert(s.items.begin() + at, text);
        s.data.insert(s.data.begin() + at, 0);
        if (s.selected >= at) {
            ++s.selected;
        }
        result = at;
        changed = true;
        break;
    }
    case CB_DELETESTRING:
        if (index < 0 || index >= count) {
            return CB_ERR;
        }
        s.items.erase(s.items.begin() + index);
        s.data.erase(s.data.begin() + index);
        s.selected = s.selected == index ? -1 : (s.selected > index ? s.selected - 1 : s.selected);
        result = count - 1;
        changed = true;
        break;
    case CB_RESETCONTENT:
        s = WinComboState{};
        changed = true;
        break;
    case CB_GETCOUNT:
        return count;
    case CB_GETCURSEL:
        return s.selected;
    case CB_SETCURSEL:
        s.selected = index >= 0 && index < count ? index : -1;
        if (s.selected >= 0 && (styleOf(window) & 0x3) == CBS_DROPDOWN) {
            SetWindowTextW(window, s.items[static_cast<std::size_t>(s.selected)].c_str());
        }
        result = s.selected >= 0 || index == -1 ? s.selected : CB_ERR;
        changed = true;
        break;
    case CB_GETLBTEXTLEN:
        return index >= 0 && index < count
                   ? static_cast<LRESULT>(s.items[static_cast<std::size_t>(index)].size())
                   : CB_ERR;
    case CB_GETLBTEXT: {
        if (index < 0 || index >= count || lParam == 0) {
            return CB_ERR;
        }
        const std::u16string& item = s.items[static_cast<std::size_t>(index)];
        auto* out = reinterpret_cast<LPWSTR>(lParam);
        item.copy(out, item.size());
        out[item.size()] = 0;
        return static_cast<LRESULT>(item.size());
    }
    case CB_GETITEMDATA:
        return index >= 0 && index < count ? s.data[static_cast<std::size_t>(index)] : CB_ERR;
    case CB_SETITEMDATA:
        if (index < 0 || index >= count) {
            return CB_ERR;
        }
        s.data[static_cast<std::size_t>(index)] = lParam;
        return 0;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
        if (count == 0 || lParam == 0) {
            return CB_ERR;
        }
        return findText(*model, index, reinterpret_cast<LPCWSTR>(lParam), message == CB_FINDSTRINGEXACT);
    default:
        return 0;
    }
    if (changed) {
        WinNotifyWindowChanged(window);
    }
    return result;
}

int clampTo(const WinTrackbarState& s, int value) {
    return std::max(s.minimum, std::min(s.maximum, value));
}

LRESULT trackbarProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<TrackbarModel>(window, message);
    }
    auto* model = static_cast<TrackbarModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    auto& s = model->state;
    switch (message) {
    case TBM_GETPOS:
        return s.position;
    case TBM_GETRANGEMIN:
        return s.minimum;
    case TBM_GETRANGEMAX:
        return s.maximum;
    case TBM_SETPOS:
        s.position = clampTo(s, static_cast<int>(lParam));
        break;
    case TBM_SETRANGE:
        s.minimum = static_cast<short>(LOWORD(static_cast<UINT_PTR>(lParam)));
        s.maximum = static_cast<short>(HIWORD(static_cast<UINT_PTR>(lParam)));
        s.position = clampTo(s, s.position);
        break;
    case TBM_SETRANGEMIN:
        s.minimum = static_cast<int>(lParam);
        s.position = clampTo(s, s.position);
        break;
    case TBM_SETRANGEMAX:
        s.maximum = static_cast<int>(lParam);
        s.position = clampTo(s, s.position);
        break;
    case TBM_SETLINESIZE:
        model->line = static_cast<int>(lParam);
        return 0;
    case TBM_SETPAGESIZE:
        model->page = static_cast<int>(lParam);
        return 0;
    default:
        (void)wParam;
        return 0;
    }
    WinNotifyWindowChanged(window);
    return 0;
}

LRESULT progressProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<ProgressModel>(window, message);
    }
    auto* model = static_cast<ProgressModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    switch (message) {
    case PBM_SETRANGE32:
        model->minimum = static_cast<int>(wParam);
        model->maximum = static_cast<int>(lParam);
        return 0;
    case PBM_SETPOS: {
        const int previous = model->position;
        model->position = std::max(model->minimum, std::min(model->maximum, static_cast<int>(wParam)));
        WinNotifyWindowChanged(window);
        return previous;
    }
    case PBM_GETPOS:
        return model->position;
    default:
        return 0;
    }
}

LRESULT tabProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<TabModel>(window, message);
    }
    auto* model = static_cast<TabModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    auto& s = model->state;
    const int count = static_cast<int>(s.items.size());
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (message) {
    case TCM_GETITEMCOUNT:
        return count;
    case TCM_GETCURSEL:
        return s.selected;
    case TCM_SETCURSEL: {
        if (index < 0 || index >= count) {
            return -1;
        }
        const int previous = s.selected;
        s.selected = index;
        WinNotifyWindowChanged(window);
        return previous;
    }
    case TCM_INSERTITEMW: {
        const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
        if (item == nullptr) {
            return -1;
        }
        const int at = std::max(0, std::min(index, count));
        s.items.insert(s.items.begin() + at,
                       (item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr ? item->pszText : u"");
        model->params.insert(model->params.begin() + at, (item->mask & TCIF_PARAM) != 0 ? item->lParam : 0);
        if (s.selected < 0) {
            s.selected = 0;
        } else if (s.selected >= at && count > 0) {
            ++s.selected;
        }
        WinNotifyWindowChanged(window);
        return at;
    }
    case TCM_DELETEITEM:
        if (index < 0 || index >= count) {
            return FALSE;
        }
        s.items.erase(s.items.begin() + index);
        model->params.erase(model->params.begin() + index);
        if (s.selected == index) {
            s.selected = s.items.empty() ? -1 : 0;
        } else if (s.selected > index) {
            --s.selected;
        }
        WinNotifyWindowChanged(window);
        return TRUE;
    case TCM_GETITEMW: {
        auto* item = reinterpret_cast<TCITEMW*>(lParam);
        if (item == nullptr || index < 0 || index >= count) {
            return FALSE;
        }
        if ((item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
            const std::u16string& text = s.items[static_cast<std::size_t>(index)];
            const std::size_t n = std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
            text.copy(item->pszText, n);
            item->pszText[n] = 0;
        }
        if ((item->mask & TCIF_PARAM) != 0) {
            item->lParam = model->params[static_cast<std::size_t>(index)];
        }
        return TRUE;
    }
    case TCM_ADJUSTRECT: {
        auto* rect = reinterpret_cast<RECT*>(lParam);
        if (rect != nullptr) {
            const int sign = wParam != 0 ? -1 : 1;
            rect->left += sign * 4;
            rect->top += sign * 24;
            rect->right -= sign * 4;
            rect->bottom -= sign * 4;
        }
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT tooltipProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<TooltipModel>(window, message);
    }
    auto* model = static_cast<TooltipModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    auto& s = model->state;
    const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
    auto find = [&](HWND tool) {
        return std::find_if(s.tools.begin(), s.tools.end(),
                            [&](const WinToolState& t) { return t.tool == tool; });
    };
    switch (message) {
    case TTM_ACTIVATE:
        s.active = wParam != 0;
        return 0;
    case TTM_SETDELAYTIME:
        if (wParam == TTDT_AUTOPOP) {
            s.autoPopMs = static_cast<int>(LOWORD(static_cast<UINT_PTR>(lParam)));
        }
        return 0;
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(s.tools.size());
    case TTM_ADDTOOLW:
    case TTM_UPDATETIPTEXTW: {
        if (info == nullptr) {
            return FALSE;
        }
        const HWND tool = reinterpret_cast<HWND>(info->uId);
        const std::u16string text = info->lpszText != nullptr ? info->lpszText : u"";
        auto it = find(tool);
        if (it == s.tools.end()) {
            if (message == TTM_UPDATETIPTEXTW) {
                return FALSE;
            }
            s.tools.push_back(WinToolState{tool, text, info->uFlags});
        } else {
            it->text = text;
        }
        return TRUE;
    }
    case TTM_DELTOOLW:
        if (info != nullptr) {
            auto it = find(reinterpret_cast<HWND>(info->uId));
            if (it != s.tools.end()) {
                s.tools.erase(it);
            }
        }
        return 0;
    default:
        return 0;
    }
}

LRESULT updownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<UpDownModel>(window, message);
    }
    auto* model = static_cast<UpDownModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    switch (message) {
    case UDM_SETBUDDY: {
        HWND previous = model->buddy;
        model->buddy = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(model->buddy);
    case UDM_SETRANGE32:
        model->minimum = static_cast<int>(wParam);
        model->maximum = static_cast<int>(lParam);
        return 0;
    case UDM_GETRANGE32:
        if (wParam != 0) {
            *reinterpret_cast<int*>(wParam) = model->minimum;
        }
        if (lParam != 0) {
            *reinterpret_cast<int*>(lParam) = model->maximum;
        }
        return 0;
    default:
        return 0;
    }
}

LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<EditModel>(window, message);
    }
    auto* model = static_cast<EditModel*>(WinWindowModel(window));
    if (message == EM_SETREADONLY) {
        const DWORD style = styleOf(window);
        SetWindowLongPtrW(window, GWL_STYLE, wParam != 0 ? (style | ES_READONLY) : (style & ~ES_READONLY));
        return TRUE;
    }
    if (message == EM_LIMITTEXT && model != nullptr) {
        model->limit = static_cast<int>(wParam);
    }
    return 0;
}

LRESULT staticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        lifetime<StaticModel>(window, message);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    }
    if (message == WM_NCDESTROY) {
        return lifetime<StaticModel>(window, message);
    }
    auto* model = static_cast<StaticModel*>(WinWindowModel(window));
    switch (message) {
    case STM_SETIMAGE: {
        if (model == nullptr) {
            return 0;
        }
        HANDLE previous = model->image;
        model->image = reinterpret_cast<HANDLE>(lParam);
        InvalidateRect(window, nullptr, TRUE);
        (void)wParam;
        return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
        return model != nullptr ? reinterpret_cast<LRESULT>(model->image) : 0;
    case WM_ENABLE:
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        WinNotifyWindowChanged(window);
        return 0;
    }
    default:
        return 0;
    }
}

void registerClass(const char16_t* name, WNDPROC procedure) {
    WNDCLASSW c{};
    c.lpfnWndProc = procedure;
    c.lpszClassName = name;
    RegisterClassW(&c);
}

} // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
    if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    static std::once_flag once;
    std::call_once(once, [] {
        registerClass(u"Button", buttonProcedure);
        registerClass(u"Static", staticProcedure);
        registerClass(u"Edit", editProcedure);
        registerClass(u"msctls_updown32", updownProcedure);
        registerClass(u"ComboBox", comboProcedure);
        registerClass(u"msctls_trackbar32", trackbarProcedure);
        registerClass(u"msctls_progress32", progressProcedure);
        registerClass(u"SysTabControl32", tabProcedure);
        registerClass(u"tooltips_class32", tooltipProcedure);
    });
    return TRUE;
}

void WinUserClick(HWND button) {
    if (!IsWindowEnabled(button)) {
        return;
    }
    if (auto* model = modelOf<ButtonModel>(button, u"button")) {
        const DWORD type = styleOf(button) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            model->check = model->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        } else if (type == BS_AUTO3STATE) {
            model->check = (model->check + 1) % 3;
        } else if (type == BS_AUTORADIOBUTTON) {
            // The group: from the last WS_GROUP sibling up to the next.
            HWND parent = GetParent(button);
            std::vector<HWND> group;
            for (HWND w = GetWindow(parent, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
                if ((styleOf(w) & WS_GROUP) != 0) {
                    if (std::find(group.begin(), group.end(), button) != group.end()) {
                        break;
                    }
                    group.clear();
                }
                group.push_back(w);
            }
            for (HWND w : group) {
                if (auto* other = modelOf<ButtonModel>(w, u"button")) {
                    if ((styleOf(w) & BS_TYPEMASK) == BS_AUTORADIOBUTTON && w != button &&
                        other->check != 0) {
                        other->check = BST_UNCHECKED;
                        WinNotifyWindowChanged(w);
                    }
                }
            }
            model->check = BST_CHECKED;
        }
        WinNotifyWindowChanged(button);
    }
    notifyParent(button, BN_CLICKED);
}

void WinUserSelect(HWND combo, int index) {
    auto* model = modelOf<ComboModel>(combo, u"combobox");
    if (model == nullptr || !IsWindowEnabled(combo) || index < 0 ||
        index >= static_cast<int>(model->state.items.size())) {
        return;
    }
    model->state.selected = index;
    WinNotifyWindowChanged(combo);
    notifyParent(combo, CBN_SELCHANGE);
}

void WinUserType(HWND control, const std::u16string& text) {
    SetWindowTextW(control, text.c_str());
    notifyParent(control, WinWindowClass(control) == u"combobox" ? WORD{CBN_EDITCHANGE} : WORD{EN_CHANGE});
}

void WinUserScroll(HWND trackbar, UINT code, int position) {
    auto* model = modelOf<TrackbarModel>(trackbar, u"msctls_trackbar32");
    if (model == nullptr || !IsWindowEnabled(trackbar)) {
        return;
    }
    auto& s = model->state;
    const int page = model->page > 0 ? model->page : std::max(1, (s.maximum - s.minimum) / 5);
    switch (code) {
    case TB_LINEUP:
        s.position = clampTo(s, s.position - model->line);
        break;
    case TB_LINEDOWN:
        s.position = clampTo(s, s.position + model->line);
        break;
    case TB_PAGEUP:
        s.position = clampTo(s, s.position - page);
        break;
    case TB_PAGEDOWN:
        s.position = clampTo(s, s.position + page);
        break;
    case TB_THUMBTRACK:
    case TB_THUMBPOSITION:
        s.position = clampTo(s, position);
        break;
    case TB_TOP:
        s.position = s.minimum;
        break;
    case TB_BOTTOM:
        s.position = s.maximum;
        break;
    default:
        break;
    }
    WinNotifyWindowChanged(trackbar);
    const bool thumb = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    const UINT message = (styleOf(trackbar) & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(trackbar);
    if (parent != nullptr) {
        SendMessageW(parent, message, MAKEWPARAM(code, thumb ? static_cast<unsigned>(s.position) : 0),
                     reinterpret_cast<LPARAM>(trackbar));
        if (code != TB_THUMBTRACK && code != TB_ENDTRACK) {
            SendMessageW(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(trackbar));
        }
    }
}

void WinUserDrag(HWND trackbar, int position) {
    WinUserScroll(trackbar, TB_THUMBTRACK, position);
    WinUserScroll(trackbar, TB_THUMBPOSITION, position);
}

void WinUserSelectTab(HWND tab, int index) {
    auto* model = modelOf<TabModel>(tab, u"systabcontrol32");
    if (model == nullptr || index < 0 || index >= static_cast<int>(model->state.items.size()) ||
        index == model->state.selected) {
        return;
    }
    HWND parent = GetParent(tab);
    NMHDR header{tab, static_cast<UINT_PTR>(GetDlgCtrlID(tab)), TCN_SELCHANGING};
    if (SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) != 0) {
        return;
    }
    model->state.selected = index;
    WinNotifyWindowChanged(tab);
    header.code = TCN_SELCHANGE;
    SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void WinUserKey(HWND window, int virtualKey, bool control, bool shift) {
    HWND target = GetFocus() != nullptr ? GetFocus() : window;
    WinSetKeyState(VK_CONTROL, control);
    WinSetKeyState(VK_SHIFT, shift);
    PostMessageW(target, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 1);
    PostMessageW(target, WM_KEYUP, static_cast<WPARAM>(virtualKey), 0xC0000001);
    // The modal loop lets go of the modifiers when it hands these out.
    if (shift) {
        PostMessageW(target, WM_KEYUP, VK_SHIFT, 0xC0000001);
    }
    if (control) {
        PostMessageW(target, WM_KEYUP, VK_CONTROL, 0xC0000001);
    }
}

void WinUserFocus(HWND control) {
    SetFocus(control);
    const std::u16string cls = WinWindowClass(control);
    if (cls == u"combobox") {
        notifyParent(control, CBN_SETFOCUS);
    } else if (cls == u"edit") {
        notifyParent(control, EN_SETFOCUS);
    }
}

bool WinComboStateOf(HWND combo, WinComboState& out) {
    auto* model = modelOf<ComboModel>(combo, u"combobox");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}

bool WinTrackbarStateOf(HWND trackbar, WinTrackbarState& out) {
    auto* model = modelOf<TrackbarModel>(trackbar, u"msctls_trackbar32");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}

bool WinTabStateOf(HWND tab, WinTabState& out) {
    auto* model = modelOf<TabModel>(tab, u"systabcontrol32");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}

int WinButtonCheckOf(HWND button) {
    auto* model = modelOf<ButtonModel>(button, u"button");
    return model != nullptr ? model->check : 0;
}

bool WinTooltipStateOf(HWND tooltip, WinTooltipState& out) {
    auto* model = modelOf<TooltipModel>(tooltip, u"tooltips_class32");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}
