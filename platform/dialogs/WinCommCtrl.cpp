/*
 * Emulates the Win32 common controls: each control class gets a window procedure, and its data
 * lives in a heap-allocated model attached to the window. InitCommonControlsEx registers the
 * classes; WM_CREATE then attaches a model, later messages read or change it, and WM_NCDESTROY
 * frees it. The WinUser functions act as a person's input: they change the model and tell the
 * parent with the usual notifications, while setters such as CB_SETCURSEL and TBM_SETPOS leave the
 * parent alone. The StateOf functions copy models out. Image lists are separate: a registry of
 * live handles behind one mutex.
 */
#include "platform/dialogs/WinCommCtrl.h"

#include "platform/dialogs/WinGdi.h"
#include "platform/win32/WinHook.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace {

// The value is kept exactly as BM_SETCHECK passes it; a click changes it only for the automatic
// button styles, see WinUserClick.
struct ButtonModel {
    int check = BST_UNCHECKED;
};

struct ComboModel {
    WinComboState state;
};

struct TrackbarModel {
    WinTrackbarState state;
    int line = 1;
    // Zero or less means no page size was set; WinUserScroll then takes a fifth of the range.
    int page = 0;
};

struct ProgressModel {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};

struct TabModel {
    WinTabState state;
    // Runs parallel to state.items: entry i is the lParam of tab i, so an insert or erase must hit
    // both vectors at the same index.
    std::vector<LPARAM> params;
};

struct TooltipModel {
    WinTooltipState state;
};

struct UpDownModel {
    // Not owned. The buddy can be destroyed before the up-down, so the position helpers test it
    // with IsWindow before use.
    HWND buddy = nullptr;
    // The minimum may lie above the maximum, for a control that counts downwards; code that clamps
    // sorts the two first.
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};

struct StaticModel {
    // Only the handle is kept; the control does not free the image.
    HANDLE image = nullptr;
};

struct EditModel {
    int limit = 0;
};

// The model pointer of a window is untyped, so the class name is what makes the cast valid.
// Callers pass the name in lower case although registration uses mixed case, so the match relies
// on WinWindowClass giving the lower-case form. Null comes back for another class and for a window
// whose model is already gone.
template <class Model> Model* modelOf(HWND window, const char16_t* className) {
    return WinWindowClass(window) == className ? static_cast<Model*>(WinWindowModel(window)) : nullptr;
}

// Shared create and destroy handling. Both messages must be passed with the same Model type, since
// the delete goes through a cast from an untyped pointer. The result 0 lets WM_CREATE succeed.
template <class Model> LRESULT lifetime(HWND window, UINT message) {
    if (message == WM_CREATE) {
        WinSetWindowModel(window, new Model);
    } else if (message == WM_NCDESTROY) {
        delete static_cast<Model*>(WinWindowModel(window));
        // A message that arrives after the delete finds null here, which the procedures test for,
        // instead of a dangling pointer.
        WinSetWindowModel(window, nullptr);
    }
    return 0;
}

// The control id travels in the low word and the code in the high word, with the control's handle
// in lParam. SendMessageW runs the parent's handler before it returns, so the model has to be up
// to date before this call.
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
        // Setting the value it already has causes no change notice.
        if (model != nullptr && model->check != static_cast<int>(wParam)) {
            model->check = static_cast<int>(wParam);
            WinNotifyWindowChanged(window);
        }
        return 0;
    // Takes the same path as a person's click, so a disabled button ignores it and the parent
    // hears BN_CLICKED.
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
    // CB_ADDSTRING passes -1. The comparison is by UTF-16 code unit, so "Zoo" sorts before
    // "apple". With items a, b, b, c a new b gets index 3. The binary search counts on the items
    // being in that order already.
    if (wanted < 0 && (styleOf(window) & CBS_SORT) != 0) {
        return static_cast<int>(std::upper_bound(items.begin(), items.end(), text) - items.begin());
    }
    // An index equal to the item count passes this test and means the same as appending.
    if (wanted < 0 || wanted > static_cast<int>(items.size())) {
        return static_cast<int>(items.size());
    }
    return wanted;
}

// Looks at each item once, beginning with the one behind `after`, wrapping at the end and
// finishing with `after` itself. Returns -1 when nothing matches, which is also the value of
// CB_ERR.
int findText(const ComboModel& model, int after, const std::u16string& text, bool exact) {
    const int count = static_cast<int>(model.state.items.size());
    for (int step = 1; step <= count; ++step) {
        // With 3 items, `after` = -1 visits 0, 1, 2, and `after` = 1 visits 2, 0, 1.
        const int i = (after + step + count) % count;
        const std::u16string& item = model.state.items[static_cast<std::size_t>(i)];
        // Folds A to Z only; other letters must match exactly.
        auto lower = [](std::u16string s) {
            for (auto& c : s) {
                c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
            }
            return s;
        };
        const std::u16string a = lower(item), b = lower(text);
        // In the prefix case an item shorter than the wanted text compares unequal, and an empty
        // text matches the first item visited.
        if (exact ? a == b : a.compare(0, b.size(), b) == 0) {
            return i;
        }
    }
    return -1;
}

// Queries and errors return straight from the switch. Messages that change the model set `changed`
// and break, so that they share the one change notice at the end.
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
    // A -1 packed in the unsigned WPARAM comes out as -1 again: CB_SETCURSEL uses it to clear the
    // selection, CB_FINDSTRING to start at the first item.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    LRESULT result = 0;
    bool changed = false;
    switch (message) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
        const std::u16string text = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
        const int at = insertIndex(*model, window, message == CB_ADDSTRING ? -1 : index, text);
        s.items.insert(s.items.begin() + at, text);
        // `data` runs parallel to `items`, so each insert and erase is done on both.
        s.data.insert(s.data.begin() + at, 0);
        // Keeps the same item selected: with 2 selected, an insert at 1 makes it 3. No selection
        // is -1, which is below every insert position and stays.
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
        // Deleting the selected item leaves nothing selected. Deleting one in front of it shifts
        // the index: with 3 selected, deleting 1 gives 2.
        s.selected = s.selected == index ? -1 : (s.selected > index ? s.selected - 1 : s.selected);
        // `count` was read before the erase, so one less is the number of items left.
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
        // An index out of range clears the selection, just as -1 does.
        s.selected = index >= 0 && index < count ? index : -1;
        // The low two style bits are one number, not two flags: CBS_DROPDOWN is 2 and
        // CBS_DROPDOWNLIST is 3. Hence the masked comparison, which lets only the drop-down box
        // with an edit field copy the chosen item into its window text.
        if (s.selected >= 0 && (styleOf(window) & 0x3) == CBS_DROPDOWN) {
            SetWindowTextW(window, s.items[static_cast<std::size_t>(s.selected)].c_str());
        }
        // CB_ERR is -1 too, so the sender sees the same answer for clearing and for a bad index.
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
        // The message carries no buffer size. The sender must provide room for the length
        // CB_GETLBTEXTLEN reports plus one for the terminator.
        item.copy(out, item.size());
        out[item.size()] = 0;
        return static_cast<LRESULT>(item.size());
    }
    case CB_GETITEMDATA:
        // Item data of -1 looks the same to the sender as CB_ERR.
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
        // wParam names the item before the first one searched, not the first one itself.
        return findText(*model, index, reinterpret_cast<LPCWSTR>(lParam), message == CB_FINDSTRINGEXACT);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        notifyParent(window, message == WM_SETFOCUS ? WORD{CBN_SETFOCUS} : WORD{CBN_KILLFOCUS});
        return 0;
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

// Each change of range or position ends with the position clamped and one change notice. The
// parent gets no scroll message from here; those belong to WinUserScroll.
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
        // Both ends come packed as 16-bit halves of lParam. The cast to short restores the sign,
        // so 0xFFF6 becomes -10. Ends outside -32768..32767 need TBM_SETRANGEMIN and
        // TBM_SETRANGEMAX.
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
    // Line and page size affect only later scrolling, not what is shown, so they return without a
    // change notice.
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
        // The sender gets the position from before the change, so it is saved before the clamp
        // overwrites it.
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

// Keeps the tab texts, their lParam values and the current index in step. Selecting by message
// sends no TCN_ notification; WinUserSelectTab does that for a person's choice.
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
    // Answers with the tab that was current before, or -1 with nothing changed when the index is
    // out of range.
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
        // An index past the end appends: with 3 tabs, 99 inserts at 3. A negative one inserts at
        // the front.
        const int at = std::max(0, std::min(index, count));
        s.items.insert(s.items.begin() + at,
                       (item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr ? item->pszText : u"");
        model->params.insert(model->params.begin() + at, (item->mask & TCIF_PARAM) != 0 ? item->lParam : 0);
        // The first tab inserted becomes current. After that, an insert at or before the current
        // tab raises its index so that the same tab stays current: with 1 current, an insert at 0
        // gives 2.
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
        // When the current tab goes, the first remaining one takes over, or -1 if none is left; a
        // tab deleted in front of it lowers the index by one.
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
            // cchTextMax counts the terminator, so a buffer of 8 receives at most 7 characters of
            // text.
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
            // Zero in wParam turns the control's rectangle into the page area inside it; nonzero
            // does the reverse with the same margins. So 0,0,200,100 becomes 4,24,196,96, and that
            // turns back into 0,0,200,100.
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
    // lParam is a TOOLINFOW only for the tool messages. For TTM_SETDELAYTIME it is a number, so
    // `info` may be followed only in the cases that know it is a pointer.
    const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
    // A tool is identified by its uId alone, read as a window handle.
    auto find = [&](HWND tool) {
        return std::find_if(s.tools.begin(), s.tools.end(),
                            [&](const WinToolState& t) { return t.tool == tool; });
    };
    switch (message) {
    case TTM_ACTIVATE:
        s.active = wParam != 0;
        return 0;
    case TTM_SETDELAYTIME:
        // Only the time a tip stays visible is stored; other delay kinds are accepted and ignored.
        // The low word limits it to 65535 ms.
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
        // Adding a tool that is already listed replaces its text and keeps its flags, so a tool is
        // never listed twice. Updating the text of an unlisted tool fails instead of adding it.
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

// The up-down's position; a number buddy's text is the position while it is a number in range.
int upDownPosition(HWND window, UpDownModel& model, bool* error = nullptr) {
    bool bad = false;
    if ((styleOf(window) & UDS_SETBUDDYINT) != 0 && IsWindow(model.buddy)) {
        BOOL good = FALSE;
        // The buddy is read by its parent and control id, not by its handle, so it needs an id of
        // its own among its siblings. The last argument allows a minus sign.
        const int value =
            static_cast<int>(GetDlgItemInt(GetParent(model.buddy), GetDlgCtrlID(model.buddy), &good, TRUE));
        const int low = std::min(model.minimum, model.maximum), high = std::max(model.minimum, model.maximum);
        // A typed number enters the model only when it is in range, so reading the position can
        // change the model. Otherwise the last good position stands and the caller is told through
        // `error`: with range 0..100 and position 40, a buddy text of 500 yields 40 and an error.
        if (good && value >= low && value <= high) {
            model.position = value;
        } else {
            bad = true;
        }
    }
    if (error != nullptr) {
        *error = bad;
    }
    return model.position;
}

// Clamps first, so the model and the buddy text both get a value in range. It sends the parent no
// scroll message or UDN_DELTAPOS; WinUserSpin adds those for a person's input.
void setUpDownPosition(HWND window, UpDownModel& model, int position) {
    const int low = std::min(model.minimum, model.maximum), high = std::max(model.minimum, model.maximum);
    model.position = std::max(low, std::min(high, position));
    if ((styleOf(window) & UDS_SETBUDDYINT) != 0 && IsWindow(model.buddy)) {
        SetDlgItemInt(GetParent(model.buddy), GetDlgCtrlID(model.buddy), static_cast<UINT>(model.position),
                      TRUE);
    }
    WinNotifyWindowChanged(window);
}

LRESULT updownProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        // The model has to exist before the buddy can be stored in it below.
        lifetime<UpDownModel>(window, message);
        if ((styleOf(window) & UDS_AUTOBUDDY) != 0) {
            HWND previous = nullptr;
            // The automatic buddy is the sibling directly before the up-down: the walk remembers
            // the last window seen until it reaches the up-down itself. With no sibling in front
            // the buddy stays null.
            for (HWND w = GetWindow(GetParent(window), GW_CHILD); w != nullptr && w != window;
                 w = GetWindow(w, GW_HWNDNEXT)) {
                previous = w;
            }
            static_cast<UpDownModel*>(WinWindowModel(window))->buddy = previous;
        }
        return 0;
    }
    if (message == WM_NCDESTROY) {
        return lifetime<UpDownModel>(window, message);
    }
    auto* model = static_cast<UpDownModel*>(WinWindowModel(window));
    if (model == nullptr) {
        return 0;
    }
    switch (message) {
    case UDM_SETBUDDY: {
        // The old buddy is handed back to the sender. Setting a new one does not write the
        // position into its text.
        HWND previous = model->buddy;
        model->buddy = reinterpret_cast<HWND>(wParam);
        return reinterpret_cast<LRESULT>(previous);
    }
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(model->buddy);
    case UDM_SETRANGE32:
        model->minimum = static_cast<int>(wParam);
        model->maximum = static_cast<int>(lParam);
        WinNotifyWindowChanged(window);
        return 0;
    case UDM_GETRANGE32:
        // Either pointer may be null when the sender wants only one end.
        if (wParam != 0) {
            *reinterpret_cast<int*>(wParam) = model->minimum;
        }
        if (lParam != 0) {
            *reinterpret_cast<int*>(lParam) = model->maximum;
        }
        return 0;
    case UDM_SETPOS32: {
        // Read before the new position is set, since setting it overwrites the buddy text from
        // which the old one may come.
        const int previous = upDownPosition(window, *model);
        setUpDownPosition(window, *model, static_cast<int>(lParam));
        return previous;
    }
    case UDM_GETPOS32: {
        bool error = false;
        const int position = upDownPosition(window, *model, &error);
        // The flag is TRUE when the buddy text could not be used; the returned position is then
        // the last good one.
        if (lParam != 0) {
            *reinterpret_cast<BOOL*>(lParam) = error ? TRUE : FALSE;
        }
        return position;
    }
    default:
        return 0;
    }
}

// The up-down whose buddy a window is and that spins on its keys.
HWND arrowKeysUpDownOf(HWND buddy) {
    // Searches the buddy's siblings and asks each up-down with arrow-key support for its buddy by
    // message. The first match in sibling order wins.
    for (HWND w = GetWindow(GetParent(buddy), GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (WinWindowClass(w) == u"msctls_updown32" && (styleOf(w) & UDS_ARROWKEYS) != 0 &&
            reinterpret_cast<HWND>(SendMessageW(w, UDM_GETBUDDY, 0, 0)) == buddy) {
            return w;
        }
    }
    return nullptr;
}

// Handles the read-only style, the focus notifications and the arrow keys. The text itself is not
// in the model; WinUserType sets it as window text.
LRESULT editProcedure(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_CREATE || message == WM_NCDESTROY) {
        return lifetime<EditModel>(window, message);
    }
    auto* model = static_cast<EditModel*>(WinWindowModel(window));
    switch (message) {
    case EM_SETREADONLY: {
        const DWORD style = styleOf(window);
        // The style bit is the only record of the read-only state.
        SetWindowLongPtrW(window, GWL_STYLE, wParam != 0 ? (style | ES_READONLY) : (style & ~ES_READONLY));
        return TRUE;
    }
    case EM_LIMITTEXT:
        if (model != nullptr) {
            model->limit = static_cast<int>(wParam);
        }
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        notifyParent(window, message == WM_SETFOCUS ? WORD{EN_SETFOCUS} : WORD{EN_KILLFOCUS});
        return 0;
    case WM_KEYDOWN:
        if (wParam == VK_UP || wParam == VK_DOWN) {
            if (HWND updown = arrowKeysUpDownOf(window)) {
                // Up is +1 and Down is -1 in terms of the control; WinUserSpin turns that into a
                // rise or fall of the number according to the direction of the range.
                WinUserSpin(updown, wParam == VK_UP ? 1 : -1);
            }
        }
        return 0;
    default:
        return 0;
    }
}

// Changes of image or enabled state only invalidate the window. The change notice follows from
// WM_PAINT, so creation, STM_SETIMAGE and WM_ENABLE all reach observers by one route.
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
        // Neither the old nor the new image is freed here. The old handle goes back to the sender,
        // who can then release it.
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
        // Nothing is drawn between the two calls. They mark the window as painted, without which
        // WM_PAINT would keep coming back, and the change notice then passes the repaint on.
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        WinNotifyWindowChanged(window);
        return 0;
    }
    default:
        return 0;
    }
}

// Image lists.

struct ImageList {
    int cx = 16;
    int cy = 16;
    // One entry per image, holding a copy of the icon's bytes; the position in the vector is the
    // image index callers use.
    std::vector<std::vector<unsigned char>> icons;
};

// Guards the registry and also the contents of the lists in it, so a list cannot be deleted while
// another thread reads it under the lock.
std::mutex gImageListsLock;

// The set is allocated once and never freed, so it still exists when destructors of static objects
// destroy image lists at exit. Use the reference only while holding gImageListsLock.
std::set<ImageList*>& imageLists() {
    static auto* lists = new std::set<ImageList*>;
    return *lists;
}

// The list of a handle this module made and has not destroyed; the caller holds the lock.
ImageList* imageListLocked(HIMAGELIST handle) {
    auto* list = static_cast<ImageList*>(handle);
    // The pointer is only compared with the known ones, not followed, so a handle that is null,
    // foreign or already destroyed gives null instead of a bad read.
    return imageLists().count(list) != 0 ? list : nullptr;
}

// List views.

struct ListViewModel {
    WinListViewState state;
    HIMAGELIST normalImages = nullptr;
    // The item from which a Shift selection is measured, or -1 before there is one. Plain and Ctrl
    // choices move it, and so does selecting one item with LVM_SETITEMSTATE.
    int anchor = -1;
};

// Tells the parent of one item's state change through WM_NOTIFY. The parent's handler runs inside
// this call and may change or destroy the list, so pointers into the model are not to be used
// afterwards.
void sendItemChanged(HWND list, int item, UINT oldState, UINT newState, LPARAM data) {
    HWND parent = GetParent(list);
    if (parent == nullptr) {
        return;
    }
    NMLISTVIEW notice{};
    notice.hdr = NMHDR{list, static_cast<UINT_PTR>(GetDlgCtrlID(list)), LVN_ITEMCHANGED};
    notice.iItem = item;
    notice.uNewState = newState;
    notice.uOldState = oldState;
    notice.uChanged = LVIF_STATE;
    notice.lParam = data;
    SendMessageW(parent, WM_NOTIFY, notice.hdr.idFrom, reinterpret_cast<LPARAM>(&notice));
}

// Gives every item its new state, one notice per changed item: the ones that lose their
// selection first, so a single-selection list never has two. The parent may change the list
// while it hears a notice: the items are looked up again each time.
void applyStates(HWND list, std::vector<UINT> wanted) {
    // Pass 0 handles items that end up unselected, including those where only the focus changes;
    // pass 1 handles those that end up selected. Moving a selection from item 0 to item 2 thus
    // reports item 0 first.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            auto* model = static_cast<ListViewModel*>(WinWindowModel(list));
            // Ends the work if a handler has destroyed the list, or if it holds fewer items than
            // `wanted`.
            if (model == nullptr || i >= model->state.items.size()) {
                return;
            }
            WinListItem& item = model->state.items[i];
            const UINT before = item.state;
            const bool gains = (wanted[i] & LVIS_SELECTED) != 0;
            if (before == wanted[i] || gains != (pass == 1)) {
                continue;
            }
            // Stored before the notices go out, so a parent that asks for the item's state from
            // its handler gets the new one.
            item.state = wanted[i];
            WinNotifyWindowChanged(list);
            sendItemChanged(list, static_cast<int>(i), before, wanted[i], item.data);
        }
    }
}

// A snapshot with one entry per item in list order. Callers edit it and hand it to applyStates,
// which works out what really changed.
std::vector<UINT> statesOf(const ListViewModel& model) {
    std::vector<UINT> states;
    for (const WinListItem& item : model.state.items) {
        states.push_back(item.state);
    }
    return states;
}

// A person's choice: `focus` focused; selected the range from the anchor (extend), the focus
// toggled (toggle) or the focus alone.
void choose(HWND list, ListViewModel& model, int focus, bool extend, bool toggle) {
    const int count = static_cast<int>(model.state.items.size());
    // A single-selection list ignores Shift and Ctrl: the chosen item alone ends up selected.
    if ((styleOf(list) & LVS_SINGLESEL) != 0) {
        extend = toggle = false;
    }
    std::vector<UINT> wanted = statesOf(model);
    // A Shift choice without a usable anchor starts its range at the chosen item.
    if (extend && (model.anchor < 0 || model.anchor >= count)) {
        model.anchor = focus;
    }
    for (int i = 0; i < count; ++i) {
        UINT& state = wanted[static_cast<std::size_t>(i)];
        // Focus is taken from every item and given back to the chosen one further down, so at most
        // one item has it.
        state &= ~LVIS_FOCUSED;
        if (toggle) {
            if (i == focus) {
                state ^= LVIS_SELECTED;
            }
        } else if (extend) {
            // With anchor 2, choosing 5 selects 2 to 5; choosing 0 next selects 0 to 2, because
            // extending leaves the anchor alone. Items outside the range lose their selection.
            const bool in =
                focus >= 0 && i >= std::min(model.anchor, focus) && i <= std::max(model.anchor, focus);
            state = in ? (state | LVIS_SELECTED) : (state & ~LVIS_SELECTED);
        } else {
            state = i == focus ? (state | LVIS_SELECTED) : (state & ~LVIS_SELECTED);
        }
        if (i == focus) {
            state |= LVIS_FOCUSED;
        }
    }
    // Done before applyStates, since a handler run by its notices may destroy the list and `model`
    // with it.
    if (!extend) {
        model.anchor = focus;
    }
    applyStates(list, wanted);
}

// Gives -1 when no item has the focus; the arrow-key arithmetic relies on that value.
int focusedItem(const ListViewModel& model) {
    for (std::size_t i = 0; i < model.state.items.size(); ++i) {
        if ((model.state.items[i].state & LVIS_FOCUSED) != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// `size` counts the terminator, so text too long is cut to size - 1 characters and still
// terminated. Without a buffer nothing is written.
void copyText(const std::u16string& text, LPWSTR out, int size) {
    if (out == nullptr || size <= 0) {
        return;
    }
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
    text.copy(out, n);
    out[n] = 0;
}

// Folds only A to Z, like the search in the combo box.
std::u16string lowerText(std::u16string s) {
    for (auto& c : s) {
        c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    return s;
}

// Sets what an LVITEMW names of an item; false for a column the list does not have.
bool setItem(HWND list, ListViewModel& model, int index, const LVITEMW& item) {
    WinListItem& target = model.state.items[static_cast<std::size_t>(index)];
    // A list without columns still has one text per item, the item's own, so sub-item 0 is
    // accepted then.
    const std::size_t columns = std::max<std::size_t>(1, model.state.columns.size());
    if (item.iSubItem < 0 || static_cast<std::size_t>(item.iSubItem) >= columns) {
        return false;
    }
    if ((item.mask & LVIF_TEXT) != 0) {
        // Makes room for the sub-item when the row holds fewer texts, and never shortens the row.
        target.texts.resize(std::max(target.texts.size(), static_cast<std::size_t>(item.iSubItem) + 1));
        target.texts[static_cast<std::size_t>(item.iSubItem)] = item.pszText != nullptr ? item.pszText : u"";
    }
    // Image, data and state belong to the whole row, so they are taken only when the request names
    // sub-item 0.
    if ((item.mask & LVIF_IMAGE) != 0 && item.iSubItem == 0) {
        target.image = item.iImage;
    }
    if ((item.mask & LVIF_PARAM) != 0 && item.iSubItem == 0) {
        target.data = item.lParam;
    }
    WinNotifyWindowChanged(list);
    if ((item.mask & LVIF_STATE) != 0 && item.iSubItem == 0) {
        std::vector<UINT> wanted = statesOf(model);
        // Only bits in stateMask change: with focused (1) and selected (2) both set, mask 2 and
        // state 0 leave 1.
        wanted[static_cast<std::size_t>(index)] =
            (target.state & ~item.stateMask) | (item.state & item.stateMask);
        // Kept as the last step: the notices may let the parent change the list, after which
        // `target` and `model` may no longer be valid.
        applyStates(list, wanted);
    }
    return true;
}

LRESULT listViewProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        return lifetime<ListViewModel>(window, message);
    }
    auto* model = static_cast<ListViewModel*>(WinWindowModel(window));
    if (message == WM_NCDESTROY) {
        // Unless LVS_SHAREIMAGELISTS is set, the list view owns its image lists and destroys them
        // with itself. This has to come before the model is freed. An empty slot, or one handle in
        // both slots, does no harm, because ImageList_Destroy refuses handles it does not know.
        if (model != nullptr && (styleOf(window) & LVS_SHAREIMAGELISTS) == 0) {
            ImageList_Destroy(model->state.smallImages);
            ImageList_Destroy(model->normalImages);
        }
        return lifetime<ListViewModel>(window, message);
    }
    if (model == nullptr) {
        return 0;
    }
    auto& s = model->state;
    const int count = static_cast<int>(s.items.size());
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    const bool valid = index >= 0 && index < count;
    // The same lParam is viewed as an item and as a column; each case uses the view that fits its
    // message and tests it for null.
    auto* item = reinterpret_cast<LVITEMW*>(lParam);
    auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
    const int columns = static_cast<int>(s.columns.size());
    switch (message) {
    case LVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wParam == LVSIL_SMALL ? s.smallImages : model->normalImages);
    case LVM_SETIMAGELIST: {
        HIMAGELIST& slot = wParam == LVSIL_SMALL ? s.smallImages : model->normalImages;
        // The replaced image list is not destroyed; its handle goes back to the sender.
        HIMAGELIST previous = slot;
        slot = reinterpret_cast<HIMAGELIST>(lParam);
        WinNotifyWindowChanged(window);
        return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETITEMCOUNT:
        return count;
    case LVM_GETNEXTITEM:
        // Starts behind the given index, so -1 starts at the first item. LVNI_FOCUSED and
        // LVNI_SELECTED have the values of the matching LVIS bits, so the flags can be compared
        // with the state directly. Flags of 0 match the next item whatever its state.
        for (int i = std::max(0, index + 1); i < count; ++i) {
            const UINT state = s.items[static_cast<std::size_t>(i)].state;
            if ((state & static_cast<UINT>(lParam)) == static_cast<UINT>(lParam)) {
                return i;
            }
        }
        return -1;
    case LVM_GETSELECTEDCOUNT:
        return std::count_if(s.items.begin(), s.items.end(),
                             [](const WinListItem& i) { return (i.state & LVIS_SELECTED) != 0; });
    case LVM_SETITEMSTATE: {
        // Index -1 addresses every item; any other index has to exist.
        if (item == nullptr || (index != -1 && !valid)) {
            return FALSE;
        }
        std::vector<UINT> wanted = statesOf(*model);
        for (int i = 0; i < count; ++i) {
            if (index == -1 || i == index) {
                UINT& state = wanted[static_cast<std::size_t>(i)];
                state = (state & ~item->stateMask) | (item->state & item->stateMask);
            }
        }
        // One focused item; one selected in a single-selection list.
        for (UINT bit : {UINT{LVIS_FOCUSED}, UINT{LVIS_SELECTED}}) {
            // Looks only at bits this call actually sets. Clearing a bit, or setting it for all
            // items with -1, takes nothing from the others.
            if (index >= 0 && (item->state & item->stateMask & bit) != 0 &&
                (bit == LVIS_FOCUSED || (styleOf(window) & LVS_SINGLESEL) != 0)) {
                for (int i = 0; i < count; ++i) {
                    if (i != index) {
                        wanted[static_cast<std::size_t>(i)] &= ~bit;
                    }
                }
            }
        }
        // A selection made by message also becomes the start of the next Shift range. It is stored
        // before applyStates, whose notices could end the model's life.
        if (index >= 0 && (item->state & item->stateMask & LVIS_SELECTED) != 0) {
            model->anchor = index;
        }
        applyStates(window, wanted);
        return TRUE;
    }
    case LVM_GETITEMSTATE:
        return valid ? static_cast<LRESULT>(s.items[static_cast<std::size_t>(index)].state & lParam) : 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        const DWORD previous = s.extendedStyle;
        // A mask of 0 means that all bits are replaced. With 0x21 stored, mask 0x20 and value 0
        // leave 0x01, while mask 0 and value 0 clear everything.
        const DWORD mask = wParam != 0 ? static_cast<DWORD>(wParam) : ~DWORD{0};
        s.extendedStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
        WinNotifyWindowChanged(window);
        return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return s.extendedStyle;
    case LVM_INSERTITEMW: {
        // Insertion creates whole rows; the texts of further columns are set afterwards with
        // LVM_SETITEMTEXTW or LVM_SETITEMW.
        if (item == nullptr || item->iSubItem != 0) {
            return -1;
        }
        const int at = item->iItem < 0 || item->iItem > count ? count : item->iItem;
        WinListItem made;
        // Each row starts with one text per column and at least one, so texts[0] exists even in a
        // list without columns.
        made.texts.assign(static_cast<std::size_t>(std::max(1, columns)), u"");
        if ((item->mask & LVIF_TEXT) != 0 && item->pszText != nullptr) {
            made.texts[0] = item->pszText;
        }
        made.image = (item->mask & LVIF_IMAGE) != 0 ? item->iImage : I_IMAGENONE;
        made.data = (item->mask & LVIF_PARAM) != 0 ? item->lParam : 0;
        // The state comes with the row itself, so no LVN_ITEMCHANGED is sent for it.
        made.state = (item->mask & LVIF_STATE) != 0 ? (item->state & item->stateMask) : 0;
        s.items.insert(s.items.begin() + at, std::move(made));
        // Keeps the anchor on the same row when a new one goes in at or before it.
        if (model->anchor >= at) {
            ++model->anchor;
        }
        WinNotifyWindowChanged(window);
        return at;
    }
    case LVM_GETITEMW: {
        if (item == nullptr || item->iItem < 0 || item->iItem >= count || item->iSubItem < 0 ||
            item->iSubItem >= std::max(1, columns)) {
            return FALSE;
        }
        const WinListItem& source = s.items[static_cast<std::size_t>(item->iItem)];
        if ((item->mask & LVIF_TEXT) != 0) {
            const auto sub = static_cast<std::size_t>(item->iSubItem);
            // A valid column for which the row holds no text reads as empty.
            copyText(sub < source.texts.size() ? source.texts[sub] : u"", item->pszText, item->cchTextMax);
        }
        if ((item->mask & LVIF_IMAGE) != 0) {
            item->iImage = source.image;
        }
        if ((item->mask & LVIF_PARAM) != 0) {
            item->lParam = source.data;
        }
        if ((item->mask & LVIF_STATE) != 0) {
            item->state = source.state & item->stateMask;
        }
        return TRUE;
    }
    case LVM_SETITEMW:
        if (item == nullptr || item->iItem < 0 || item->iItem >= count) {
            return FALSE;
        }
        return setItem(window, *model, item->iItem, *item) ? TRUE : FALSE;
    case LVM_SETITEMTEXTW: {
        if (item == nullptr || !valid) {
            return FALSE;
        }
        // For this message the item index comes in wParam and only the text counts, so a copy with
        // its own mask goes to setItem and the sender's structure stays as it was.
        LVITEMW text = *item;
        text.mask = LVIF_TEXT;
        return setItem(window, *model, index, text) ? TRUE : FALSE;
    }
    case LVM_GETITEMTEXTW: {
        if (item == nullptr || !valid || item->iSubItem < 0) {
            return 0;
        }
        const WinListItem& source = s.items[static_cast<std::size_t>(index)];
        const auto sub = static_cast<std::size_t>(item->iSubItem);
        const std::u16string text = sub < source.texts.size() ? source.texts[sub] : u"";
        copyText(text, item->pszText, item->cchTextMax);
        // The result is the number of characters copied, not the full length: "example" with a
        // buffer of 4 gives 3.
        return item->pszText != nullptr && item->cchTextMax > 0
                   ? static_cast<LRESULT>(
                         std::min(text.size(), static_cast<std::size_t>(item->cchTextMax - 1)))
                   : 0;
    }
    case LVM_FINDITEMW: {
        const auto* find = reinterpret_cast<const LVFINDINFOW*>(lParam);
        if (find == nullptr) {
            return -1;
        }
        // The search starts behind the given index and does not wrap; -1 covers the whole list.
        for (int i = std::max(0, index + 1); i < count; ++i) {
            const WinListItem& candidate = s.items[static_cast<std::size_t>(i)];
            // LVFI_PARAM takes precedence over LVFI_STRING. A text must match the item's whole
            // first text, apart from the case of A to Z. With neither flag nothing matches.
            if ((find->flags & LVFI_PARAM) != 0 ? candidate.data == find->lParam
                                                : (find->flags & LVFI_STRING) != 0 && find->psz != nullptr &&
                                                      lowerText(candidate.texts[0]) == lowerText(find->psz)) {
                return i;
            }
        }
        return -1;
    }
    case LVM_INSERTCOLUMNW: {
        if (column == nullptr) {
            return -1;
        }
        const int at = index < 0 || index > columns ? columns : index;
        WinListColumn made;
        made.text = (column->mask & LVCF_TEXT) != 0 && column->pszText != nullptr ? column->pszText : u"";
        made.width = (column->mask & LVCF_WIDTH) != 0 ? std::max(0, column->cx) : 0;
        made.format = (column->mask & LVCF_FMT) != 0 ? column->fmt : static_cast<int>(LVCFMT_LEFT);
        // The first column shows the items' own texts; a later one gets empty texts.
        if (columns > 0) {
            for (WinListItem& entry : s.items) {
                if (static_cast<std::size_t>(at) <= entry.texts.size()) {
                    // Moves the texts of the columns behind it one place on, so that each stays
                    // with its column.
                    entry.texts.insert(entry.texts.begin() + at, u"");
                }
            }
        }
        s.columns.insert(s.columns.begin() + at, std::move(made));
        WinNotifyWindowChanged(window);
        return at;
    }
    case LVM_DELETECOLUMN:
        if (index < 0 || index >= columns) {
            return FALSE;
        }
        s.columns.erase(s.columns.begin() + index);
        for (WinListItem& entry : s.items) {
            // `columns` is the number before the erase. When the only column goes, the rows keep
            // their first text, because texts[0] has to exist for LVM_FINDITEMW.
            if (columns > 1 && static_cast<std::size_t>(index) < entry.texts.size()) {
                entry.texts.erase(entry.texts.begin() + index);
            }
        }
        WinNotifyWindowChanged(window);
        return TRUE;
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNW: {
        if (column == nullptr || index < 0 || index >= columns) {
            return FALSE;
        }
        WinListColumn& target = s.columns[static_cast<std::size_t>(index)];
        // The mask picks the fields in both directions; fields it does not name stay untouched in
        // the sender's structure or in the column.
        if (message == LVM_GETCOLUMNW) {
            if ((column->mask & LVCF_FMT) != 0) {
                column->fmt = target.format;
            }
            if ((column->mask & LVCF_WIDTH) != 0) {
                column->cx = target.width;
            }
            if ((column->mask & LVCF_TEXT) != 0) {
                copyText(target.text, column->pszText, column->cchTextMax);
            }
            if ((column->mask & LVCF_SUBITEM) != 0) {
                column->iSubItem = index;
            }
            return TRUE;
        }
        if ((column->mask & LVCF_FMT) != 0) {
            target.format = column->fmt;
        }
        if ((column->mask & LVCF_WIDTH) != 0) {
            target.width = std::max(0, column->cx);
        }
        if ((column->mask & LVCF_TEXT) != 0) {
            target.text = column->pszText != nullptr ? column->pszText : u"";
        }
        WinNotifyWindowChanged(window);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        return index >= 0 && index < columns ? s.columns[static_cast<std::size_t>(index)].width : 0;
    case LVM_SETCOLUMNWIDTH:
        // Negative widths are refused, among them the special LVSCW_AUTOSIZE values.
        if (index < 0 || index >= columns || static_cast<int>(lParam) < 0) {
            return FALSE;
        }
        s.columns[static_cast<std::size_t>(index)].width = static_cast<int>(lParam);
        WinNotifyWindowChanged(window);
        return TRUE;
    case WM_KEYDOWN: {
        if (!IsWindowEnabled(window) || count == 0) {
            return 0;
        }
        // With no focused item this is -1, and both Up and Down then land on item 0.
        const int focus = focusedItem(*model);
        int to = focus;
        switch (wParam) {
        case VK_UP:
            to = std::max(0, focus - 1);
            break;
        case VK_DOWN:
            to = std::min(count - 1, focus + 1);
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = count - 1;
            break;
        default:
            return 0;
        }
        // Shift extends the selection from the anchor. Ctrl is not looked at, so a key moves the
        // focus and the selection together.
        choose(window, *model, to, (GetKeyState(VK_SHIFT) & 0x8000) != 0, false);
        return 0;
    }
    default:
        return 0;
    }
}

// Fields not set here stay zero. The name must outlive only this call as far as this function is
// concerned; the callers pass literals.
void registerClass(const char16_t* name, WNDPROC procedure) {
    WNDCLASSW c{};
    c.lpfnWndProc = procedure;
    c.lpszClassName = name;
    RegisterClassW(&c);
}

} // namespace

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls) {
    // The size has to match exactly. The requested class set is not examined: the first successful
    // call registers all the classes.
    if (controls == nullptr || controls->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        return FALSE;
    }
    static std::once_flag once;
    // A second registration of a class name would fail, so it is done once; threads that call at
    // the same time wait until it is finished.
    std::call_once(once, [] {
        registerClass(u"Button", buttonProcedure);
        registerClass(u"Static", staticProcedure);
        registerClass(u"Edit", editProcedure);
        registerClass(u"msctls_updown32", updownProcedure);
        registerClass(u"ComboBox", comboProcedure);
        registerClass(u"msctls_trackbar32", trackbarProcedure);
        registerClass(u"msctls_progress32", progressProcedure);
        registerClass(u"SysTabControl32", tabProcedure);
        registerClass(u"SysListView32", listViewProcedure);
        registerClass(u"tooltips_class32", tooltipProcedure);
    });
    return TRUE;
}

// Updates the check state first and sends BN_CLICKED last, so the parent's handler reads the new
// state. Button types other than the three automatic ones keep their state, and the parent may set
// it with BM_SETCHECK.
void WinUserClick(HWND button) {
    if (!IsWindowEnabled(button)) {
        return;
    }
    if (auto* model = modelOf<ButtonModel>(button, u"button")) {
        const DWORD type = styleOf(button) & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX) {
            model->check = model->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        } else if (type == BS_AUTO3STATE) {
            // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate.
            model->check = (model->check + 1) % 3;
        } else if (type == BS_AUTORADIOBUTTON) {
            // The group: from the last WS_GROUP sibling up to the next.
            HWND parent = GetParent(button);
            std::vector<HWND> group;
            // Collects siblings and starts afresh at each WS_GROUP, stopping at the first one
            // after the button was collected. With A and C starting groups in A, B, C, D, a click
            // on B collects A and B, and a click on D collects C and D.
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
                    // A group may hold other controls; only its automatic radio buttons are
                    // cleared, and only those that were set get a change notice.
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

// A person's choice from the list. Unlike CB_SETCURSEL it sends CBN_SELCHANGE, after the new
// selection is stored, and it does so even if the item was already selected.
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

// Replaces the whole text rather than adding to it. Any class but the combo box is treated as an
// edit control when the notification code is chosen.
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
    // Without a set page size a range of 0..100 moves by 20. For 0..3 the division gives 0, so the
    // floor of 1 keeps the page keys moving.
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
    // Other codes, such as TB_ENDTRACK, move nothing but are still passed on to the parent.
    default:
        break;
    }
    WinNotifyWindowChanged(trackbar);
    // Only the two thumb codes carry the position, in the high word and so with 16 bits; for other
    // codes the parent asks with TBM_GETPOS.
    const bool thumb = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    const UINT message = (styleOf(trackbar) & TBS_VERT) != 0 ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(trackbar);
    if (parent != nullptr) {
        SendMessageW(parent, message, MAKEWPARAM(code, thumb ? static_cast<unsigned>(s.position) : 0),
                     reinterpret_cast<LPARAM>(trackbar));
        // An action is closed with TB_ENDTRACK at once, except tracking, which goes on until the
        // thumb is let go.
        if (code != TB_THUMBTRACK && code != TB_ENDTRACK) {
            SendMessageW(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(trackbar));
        }
    }
}

// A drag in one step: the parent hears TB_THUMBTRACK, then TB_THUMBPOSITION, then the TB_ENDTRACK
// that WinUserScroll adds.
void WinUserDrag(HWND trackbar, int position) {
    WinUserScroll(trackbar, TB_THUMBTRACK, position);
    WinUserScroll(trackbar, TB_THUMBPOSITION, position);
}

// Choosing the tab that is already current does nothing, so the parent hears of real changes only.
void WinUserSelectTab(HWND tab, int index) {
    auto* model = modelOf<TabModel>(tab, u"systabcontrol32");
    if (model == nullptr || index < 0 || index >= static_cast<int>(model->state.items.size()) ||
        index == model->state.selected) {
        return;
    }
    HWND parent = GetParent(tab);
    NMHDR header{tab, static_cast<UINT_PTR>(GetDlgCtrlID(tab)), TCN_SELCHANGING};
    // The parent is asked while the old tab is still current; a nonzero answer forbids the change.
    if (SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) != 0) {
        return;
    }
    model->state.selected = index;
    WinNotifyWindowChanged(tab);
    // Sent after the new index is stored, so that TCM_GETCURSEL in the parent's handler gives the
    // new tab.
    header.code = TCN_SELCHANGE;
    SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void WinUserKey(HWND window, int virtualKey, bool control, bool shift) {
    // The key goes to the focused window, as from a keyboard; `window` is used only when nothing
    // has the focus.
    HWND target = GetFocus() != nullptr ? GetFocus() : window;
    // The modifier state is set at once, while the key messages are posted and handled later. The
    // modifiers' own WM_KEYUP therefore goes into the queue behind the key, so that its handler
    // still finds them held down.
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
    if (IsWindowEnabled(control)) {
        SetFocus(control);
    }
}

// Runs a click on an arrow in the order the parent expects: ask with UDN_DELTAPOS, set the
// position, report EN_CHANGE for the buddy, then send the scroll message and its end.
void WinUserSpin(HWND updown, int steps) {
    auto* model = modelOf<UpDownModel>(updown, u"msctls_updown32");
    if (model == nullptr || !IsWindowEnabled(updown) || steps == 0) {
        return;
    }
    const int from = upDownPosition(updown, *model);
    const int low = std::min(model->minimum, model->maximum), high = std::max(model->minimum, model->maximum);
    // Up moves towards the maximum, wherever it lies.
    const long long wanted =
        static_cast<long long>(from) + (model->maximum >= model->minimum ? steps : -steps);
    // The sum is formed in long long so that a position near the limits of int does not overflow
    // before the clamp. In 0..100, 98 plus 5 steps gives 100; with minimum 100 and maximum 0, one
    // step up from 40 gives 39.
    const int to = static_cast<int>(std::max<long long>(low, std::min<long long>(high, wanted)));
    HWND parent = GetParent(updown);
    // At the end of the range nothing moves and the parent hears nothing.
    if (to == from || parent == nullptr) {
        return;
    }
    NMUPDOWN change{{updown, static_cast<UINT_PTR>(GetDlgCtrlID(updown)), UDN_DELTAPOS}, from, to - from};
    // Asked before anything changes; a nonzero answer leaves both the position and the buddy text
    // as they were.
    if (SendMessageW(parent, WM_NOTIFY, change.hdr.idFrom, reinterpret_cast<LPARAM>(&change)) != 0) {
        return;
    }
    setUpDownPosition(updown, *model, to);
    // The buddy text was rewritten by program, so the EN_CHANGE that typing would cause is sent
    // here on its behalf.
    if ((styleOf(updown) & UDS_SETBUDDYINT) != 0 && IsWindow(model->buddy)) {
        notifyParent(model->buddy, EN_CHANGE);
    }
    const UINT message = (styleOf(updown) & UDS_HORZ) != 0 ? WM_HSCROLL : WM_VSCROLL;
    // The high word holds only 16 bits of the position; for a larger range the parent has to ask
    // with UDM_GETPOS32.
    SendMessageW(parent, message, MAKEWPARAM(SB_THUMBPOSITION, static_cast<unsigned>(to)),
                 reinterpret_cast<LPARAM>(updown));
    SendMessageW(parent, message, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(updown));
}

// Gives a copy, which later changes to the combo box do not affect. For a window of another class
// the result is false and `out` is left alone; the other StateOf functions with an `out` keep the
// same rule.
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

// A window that is no button gives 0, the same as an unchecked one.
int WinButtonCheckOf(HWND button) {
    auto* model = modelOf<ButtonModel>(button, u"button");
    return model != nullptr ? model->check : 0;
}

bool WinUpDownStateOf(HWND updown, WinUpDownState& out) {
    auto* model = modelOf<UpDownModel>(updown, u"msctls_updown32");
    if (model != nullptr) {
        // The position is read through the buddy, so this query may first take over a number typed
        // there.
        out = WinUpDownState{model->buddy, model->minimum, model->maximum, upDownPosition(updown, *model)};
    }
    return model != nullptr;
}

bool WinTooltipStateOf(HWND tooltip, WinTooltipState& out) {
    auto* model = modelOf<TooltipModel>(tooltip, u"tooltips_class32");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}

void WinUserClickItem(HWND list, int index, bool control, bool shift) {
    auto* model = modelOf<ListViewModel>(list, u"syslistview32");
    if (model == nullptr || !IsWindowEnabled(list)) {
        return;
    }
    // Moving the focus runs handlers that may destroy the list, so the model is looked up again
    // before it is used.
    WinUserFocus(list);
    model = modelOf<ListViewModel>(list, u"syslistview32");
    if (model == nullptr) {
        return;
    }
    const int count = static_cast<int>(model->state.items.size());
    if (index < 0 || index >= count) {
        // Below the rows: the selection goes, unless Ctrl keeps it.
        if (!control) {
            std::vector<UINT> wanted = statesOf(*model);
            for (UINT& state : wanted) {
                // Only the selection bit goes; the focused item and the anchor stay for the next
                // Shift choice.
                state &= ~LVIS_SELECTED;
            }
            applyStates(list, wanted);
        }
        return;
    }
    // Shift takes precedence: with both keys held the range is extended and nothing is toggled.
    choose(list, *model, index, shift, control && !shift);
}

bool WinListViewStateOf(HWND list, WinListViewState& out) {
    auto* model = modelOf<ListViewModel>(list, u"syslistview32");
    if (model != nullptr) {
        out = model->state;
    }
    return model != nullptr;
}

// The flags and the initial and growth counts are ignored, as the list grows on demand. The caller
// gets a handle to pass to ImageList_Destroy, or null for a size that is not positive.
HIMAGELIST ImageList_Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0) {
        return nullptr;
    }
    auto* list = new ImageList;
    list->cx = cx;
    list->cy = cy;
    // The lock is needed only now: until the list is in the registry no other thread can reach it.
    std::lock_guard<std::mutex> lock(gImageListsLock);
    imageLists().insert(list);
    return list;
}

// Removes the handle from the registry and frees the list under one lock, so no other call can
// find it half gone. A second destroy of the same handle returns FALSE.
BOOL ImageList_Destroy(HIMAGELIST handle) {
    std::lock_guard<std::mutex> lock(gImageListsLock);
    ImageList* list = imageListLocked(handle);
    if (list == nullptr) {
        return FALSE;
    }
    imageLists().erase(list);
    delete list;
    return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
    DWORD size = 0;
    // The icon is read before the lock is taken, so the lock is not held during a call into other
    // code.
    const unsigned char* bytes = icon != nullptr ? WinIconBytes(icon, &size) : nullptr;
    std::lock_guard<std::mutex> lock(gImageListsLock);
    ImageList* list = imageListLocked(handle);
    // Index -1 means append; any other index must name an image already there.
    if (list == nullptr || bytes == nullptr || index < -1 || index >= static_cast<int>(list->icons.size())) {
        return -1;
    }
    // The list keeps its own copy, so it does not depend on the icon handle afterwards.
    std::vector<unsigned char> copy(bytes, bytes + size);
    if (index == -1) {
        list->icons.push_back(std::move(copy));
        return static_cast<int>(list->icons.size()) - 1;
    }
    list->icons[static_cast<std::size_t>(index)] = std::move(copy);
    return index;
}

// An unknown or destroyed handle counts as empty.
int ImageList_GetImageCount(HIMAGELIST handle) {
    std::lock_guard<std::mutex> lock(gImageListsLock);
    ImageList* list = imageListLocked(handle);
    return list != nullptr ? static_cast<int>(list->icons.size()) : 0;
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
    std::lock_guard<std::mutex> lock(gImageListsLock);
    ImageList* list = imageListLocked(handle);
    // Both pointers are required; if either is missing nothing is written.
    if (list == nullptr || cx == nullptr || cy == nullptr) {
        return FALSE;
    }
    *cx = list->cx;
    *cy = list->cy;
    return TRUE;
}

// Returns a pointer into the list's own storage, and the lock is released on return. The bytes
// stay valid until that image is replaced or the list destroyed, so the caller must prevent both
// while using them. Appending further images does not move them.
const unsigned char* WinImageListIconBytes(HIMAGELIST handle, int index, DWORD* size) {
    std::lock_guard<std::mutex> lock(gImageListsLock);
    ImageList* list = imageListLocked(handle);
    if (list == nullptr || index < 0 || index >= static_cast<int>(list->icons.size())) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(list->icons[static_cast<std::size_t>(index)].size());
    }
    return list->icons[static_cast<std::size_t>(index)].data();
}
