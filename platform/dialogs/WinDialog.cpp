/*
 * Builds dialogs from a line-based text template, runs them modal or modeless, and shows message
 * boxes laid out in code. A template is found as a resource, parsed, scaled from dialog units to
 * pixels and turned into a window with its controls; then the caller's procedure gets
 * WM_INITDIALOG. Modal dialogs and boxes share one message loop and end by a flag in a table:
 * ending one sets the flag and posts a message to wake the loop, and the function that opened the
 * window destroys it. One non-recursive mutex guards the tables, the idle handler and the box
 * records, so it must be released before callers' code, hooks or sent messages run.
 */
#include "platform/dialogs/WinDialog.h"

#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinMessageHooks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Pixels per 4 horizontal and per 8 vertical dialog units. They are fixed: the template's font
// name and point size do not change the layout.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;
constexpr char16_t kDialogClass[] = u"#32770";

// What EndDialog leaves for the modal loop. `ended` is kept apart from `result` because 0 is a
// valid result.
struct DialogState {
    DLGPROC procedure = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
};

std::mutex gLock;
WinDialogIdleHandler gIdle;
std::vector<WinDialogBoxRecord> gBoxes;

// The caller must hold gLock. The table is never deleted, so no static destructor takes it away
// from windows that go late at program exit.
std::map<HWND, DialogState>& dialogs() {
    static auto* table = new std::map<HWND, DialogState>;
    return *table;
}

// The pointer is used after the lock is released. Map entries do not move when others are added or
// removed, so it holds until this dialog's own entry is erased.
DialogState* dialogOf(HWND dialog) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = dialogs().find(dialog);
    return it == dialogs().end() ? nullptr : &it->second;
}

struct StyleName {
    const char* name;
    DWORD value;
};

// Names a template may use; a style not listed, such as ES_READONLY, has to be written as a number
// (0x800). Lookup is by name, so equal values of different classes do not clash, and zero styles
// such as SS_LEFT are accepted without adding a bit.
const StyleName kStyles[] = {
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_CONTROL", DS_CONTROL},
    {"DS_CENTER", DS_CENTER},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_BITMAP", SS_BITMAP},
    {"SS_OWNERDRAW", SS_OWNERDRAW},
    {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"SS_REALSIZEIMAGE", SS_REALSIZEIMAGE},
    {"ES_NUMBER", ES_NUMBER},
    {"CBS_DROPDOWN", CBS_DROPDOWN},
    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"CBS_SORT", CBS_SORT},
    {"TBS_VERT", TBS_VERT},
    {"TBS_TOOLTIPS", TBS_TOOLTIPS},
    {"UDS_SETBUDDYINT", UDS_SETBUDDYINT},
    {"UDS_AUTOBUDDY", UDS_AUTOBUDDY},
    {"UDS_ARROWKEYS", UDS_ARROWKEYS},
    {"UDS_HORZ", UDS_HORZ},
    {"LVS_REPORT", LVS_REPORT},
    {"LVS_SINGLESEL", LVS_SINGLESEL},
    {"LVS_SHOWSELALWAYS", LVS_SHOWSELALWAYS},
};

// Joins styles separated by `|`, as in `WS_CHILD|0x3`. An empty word gives 0, while an unknown
// name or an empty part between two bars fails. Button types are numbers, not flags:
// BS_DEFPUSHBUTTON|BS_CHECKBOX is 1|2 = 3, which is BS_AUTOCHECKBOX.
bool parseStyles(const std::string& word, DWORD& out) {
    out = 0;
    std::stringstream parts(word);
    std::string part;
    while (std::getline(parts, part, '|')) {
        if (!part.empty() && (std::isdigit(static_cast<unsigned char>(part[0])) != 0)) {
            char* end = nullptr;
            // Base 0 takes decimal, 0x hexadecimal and, after a leading 0, octal, so `010` is 8
            // and `08` is refused at the 8.
            out |= static_cast<DWORD>(std::strtoul(part.c_str(), &end, 0));
            if (*end != 0) {
                return false;
            }
            continue;
        }
        bool found = false;
        for (const StyleName& s : kStyles) {
            if (part == s.name) {
                out |= s.value;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Words of a line: bare words and "quoted text" (\" and \\ inside, \n for a line break).
bool splitLine(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
            ++at;
            continue;
        }
        std::string word;
        // A quote counts only at the start of a word; inside a bare word it is an ordinary
        // character. `""` yields an empty word, which is how a control without text keeps its word
        // count.
        if (line[at] == '"') {
            ++at;
            bool closed = false;
            while (at < line.size()) {
                const char c = line[at++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && at < line.size()) {
                    const char e = line[at++];
                    word.push_back(e == 'n' ? '\n' : e);
                } else {
                    word.push_back(c);
                }
            }
            // The line ended inside the quotes. A backslash as the very last character ends up
            // here too, since it has nothing to escape.
            if (!closed) {
                return false;
            }
        } else {
            while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
                word.push_back(line[at++]);
            }
        }
        words.push_back(word);
    }
    return true;
}

// Accepts the whole word or nothing and leaves `out` alone on failure. The empty check is needed
// because strtol stops at the terminator of an empty word, just as it does after a good number.
// The range keeps the later sums and pixel products far from overflow.
bool parseInt(const std::string& word, LONG& out) {
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 0);
    if (word.empty() || *end != 0 || value < -65536 || value > 65535) {
        return false;
    }
    out = static_cast<LONG>(value);
    return true;
}

// Turns x, y, width and height into edges: `10 20 50 14` becomes {10, 20, 60, 34}. The caller must
// have checked that four words follow `from`.
bool parseRect(const std::vector<std::string>& words, std::size_t from, RECT& out) {
    LONG x = 0, y = 0, w = 0, h = 0;
    if (!parseInt(words[from], x) || !parseInt(words[from + 1], y) || !parseInt(words[from + 2], w) ||
        !parseInt(words[from + 3], h) || w < 0 || h < 0) {
        return false;
    }
    out = RECT{x, y, x + w, y + h};
    return true;
}

// Scales each edge by itself and drops the fraction, so a size can differ by a pixel with its
// position. For {10, 20, 60, 34} the top is 20*13/8 = 32 and the bottom 34*13/8 = 55, a height of
// 23, while the same 14 units from 0 give 22.
RECT toPixels(const RECT& units) {
    return RECT{units.left * kBaseX / 4, units.top * kBaseY / 8, units.right * kBaseX / 4,
                units.bottom * kBaseY / 8};
}

void registerDialogClass();

// Shared by the modal and modeless openers. Returns null when the template cannot be loaded, the
// window cannot be made, or the procedure destroys the dialog during WM_INITDIALOG. The procedure
// is called directly, so it must not be null.
HWND createFromTemplate(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC procedure, LPARAM param,
                        bool modal) {
    WinDialogTemplate described;
    // A missing resource and a malformed template look the same here and set the same error; only
    // the malformed one also writes a debug line.
    if (!WinLoadDialogTemplate(instance, name, described)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The dialog class and the control classes must exist before the windows below are created.
    // Both registrations can be repeated for each dialog.
    registerDialogClass();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    const bool child = (described.style & WS_CHILD) != 0;
    const RECT frame = toPixels(described.units);
    // Created hidden, so nothing shows before the controls exist and WM_INITDIALOG has filled
    // them. Only a child dialog takes its position from the frame; others start at 0,0.
    HWND dialog = CreateWindowExW(0, kDialogClass, described.caption.c_str(), described.style & ~WS_VISIBLE,
                                  child ? frame.left : 0, child ? frame.top : 0, frame.right - frame.left,
                                  frame.bottom - frame.top, parent, nullptr, instance, nullptr);
    if (dialog == nullptr) {
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(gLock);
        // Entered before WM_INITDIALOG, because the procedure may already call EndDialog there and
        // that needs the entry.
        dialogs()[dialog] = DialogState{procedure, modal, false, 0};
    }
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(procedure));
    HWND first = nullptr;
    for (const WinDialogItem& item : described.items) {
        const RECT r = toPixels(item.units);
        // An id of -1 becomes its 16-bit form 0xFFFF; cast directly to UINT_PTR it would be
        // sign-extended to a far larger value.
        const int id = item.id == -1 ? 0xFFFF : item.id;
        HWND control = CreateWindowExW(0, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD,
                                       r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), instance, nullptr);
        // A control that cannot be created is logged and left out; the rest of the dialog still
        // comes up.
        if (control == nullptr) {
            OutputDebugStringA(
                ("WinDialog - no control of class " + WinUtf16ToUtf8(item.className) + "\n").c_str());
            continue;
        }
        if (first == nullptr && (item.style & WS_TABSTOP) != 0) {
            first = control;
        }
    }
    // The first tab-stop control in template order is offered as the focus. A nonzero answer
    // accepts it; zero means the procedure has set the focus itself or wants none.
    const LONG_PTR focus = procedure(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog)) {
        return nullptr;
    }
    if (focus != 0 && first != nullptr) {
        SetFocus(first);
    }
    if ((described.style & WS_VISIBLE) != 0) {
        ShowWindow(dialog, SW_SHOW);
    }
    return dialog;
}

// Clears a held Ctrl or Shift once its key-up has been handled. It has to run after the dispatch,
// so that handlers of that message and of the keys queued before it still see the modifier down.
void releaseModifier(const MSG& message) {
    if (message.message == WM_KEYUP && (message.wParam == VK_CONTROL || message.wParam == VK_SHIFT)) {
        WinSetKeyState(static_cast<int>(message.wParam), false);
    }
}

// Runs the loop of a modal window until `done` says so; the idle handler runs whenever the
// thread's queue is empty.
template <class Done> void runModal(HWND window, Done done) {
    while (!done()) {
        MSG message;
        if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Posts the quit again, so that the loop outside this one sees it and ends as
                // well.
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            DispatchMessageW(&message);
            releaseModifier(message);
            continue;
        }
        // Copied under the lock but called without it, since the handler may end the dialog or
        // open another, and both take gLock. Reading it on each pass lets a handler set meanwhile
        // take effect.
        WinDialogIdleHandler idle;
        {
            std::lock_guard<std::mutex> lock(gLock);
            idle = gIdle;
        }
        // A true answer means there may be more to do, so the queue is polled again instead of
        // waiting.
        if (idle && idle(window)) {
            continue;
        }
        // The idle handler may have ended the window; without this second test the loop could go
        // on to wait for a message with nothing left to do.
        if (done()) {
            return;
        }
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
            }
            return;
        }
        DispatchMessageW(&message);
        releaseModifier(message);
    }
}

// Offers each message to the caller's procedure first and falls back to DefDlgProcW when it
// answers 0. WM_INITDIALOG is left out because createFromTemplate delivers it itself.
LRESULT dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto procedure = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (procedure != nullptr && message != WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        if (procedure(dialog, message, wParam, lParam) != 0) {
            // For most messages the nonzero answer only says "handled". These two need a real
            // value, which the procedure stores in DWLP_MSGRESULT: to refuse TCN_SELCHANGING it
            // stores TRUE there and returns nonzero.
            return message == WM_NOTIFY || message == WM_CTLCOLORSTATIC
                       ? GetWindowLongPtrW(dialog, DWLP_MSGRESULT)
                       : TRUE;
        }
    }
    // Once the entry is gone, the loop test in DialogBoxParamW finds no state and stops, so a
    // dialog destroyed without EndDialog does not leave its loop waiting.
    if (message == WM_NCDESTROY) {
        std::lock_guard<std::mutex> lock(gLock);
        dialogs().erase(dialog);
    }
    return DefDlgProcW(dialog, message, wParam, lParam);
}

void registerDialogClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW c{};
        c.lpfnWndProc = dialogProcedure;
        c.lpszClassName = kDialogClass;
        RegisterClassW(&c);
    });
}

} // namespace

// Reads one header line, `dialog width height style font points caption`, then one line per
// control, `class id x y width height style text`. An example control is `Button 1 10 20 50 14
// WS_TABSTOP "OK"`. Blank lines and lines starting with # are skipped. `text` needs no terminator,
// since `size` bounds it.
bool WinParseDialogTemplate(const char* text, std::size_t size, WinDialogTemplate& out) {
    out = WinDialogTemplate{};
    std::stringstream lines(std::string(text, size));
    std::string line;
    int number = 0;
    bool header = false;
    std::vector<std::string> words;
    while (std::getline(lines, line)) {
        ++number;
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') {
            continue;
        }
        bool good = splitLine(line, words);
        if (good && !header) {
            // The word count is tested first, and each later test hangs on it, so a short line
            // never indexes past the end of `words`.
            good = words.size() == 7 && words[0] == "dialog";
            LONG w = 0, h = 0, points = 0;
            good = good && parseInt(words[1], w) && parseInt(words[2], h) &&
                   parseStyles(words[3], out.style) && parseInt(words[5], points) && w > 0 && h > 0;
            if (good) {
                out.units = RECT{0, 0, w, h};
                out.font = WinUtf8ToUtf16(words[4]);
                out.points = points;
                out.caption = WinUtf8ToUtf16(words[6]);
                header = true;
            }
        } else if (good) {
            WinDialogItem item;
            LONG id = 0;
            good = words.size() == 8 && parseInt(words[1], id) && parseRect(words, 2, item.units) &&
                   parseStyles(words[6], item.style);
            if (good) {
                item.className = WinUtf8ToUtf16(words[0]);
                item.id = id;
                item.text = WinUtf8ToUtf16(words[7]);
                out.items.push_back(std::move(item));
            }
        }
        if (!good) {
            OutputDebugStringA(
                ("WinDialog - template line " + std::to_string(number) + " is malformed\n").c_str());
            // One bad line rejects the whole template, and `out` is emptied so that the caller
            // cannot use a half-read one.
            out = WinDialogTemplate{};
            return false;
        }
    }
    return header;
}

bool WinLoadDialogTemplate(HINSTANCE instance, LPCWSTR name, WinDialogTemplate& out) {
    HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
    if (resource == nullptr) {
        return false;
    }
    HGLOBAL data = LoadResource(instance, resource);
    const auto* bytes = static_cast<const char*>(LockResource(data));
    return bytes != nullptr && WinParseDialogTemplate(bytes, SizeofResource(instance, resource), out);
}

// Returns the value given to EndDialog, or -1 when the dialog could not be created or was
// destroyed without it. If WM_QUIT breaks the loop first, the result is still the initial 0.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM param) {
    HWND dialog = createFromTemplate(instance, templateName, owner, procedure, param, true);
    if (dialog == nullptr) {
        return -1;
    }
    DialogState* state = dialogOf(dialog);
    // A modal dialog is shown even without WS_VISIBLE in its template, unless WM_INITDIALOG has
    // already ended it; then it never appears and the loop returns at once.
    if (state != nullptr && !state->ended) {
        ShowWindow(dialog, SW_SHOW);
    }
    runModal(dialog, [&] {
        DialogState* s = dialogOf(dialog);
        return s == nullptr || s->ended;
    });
    DialogState* s = dialogOf(dialog);
    const INT_PTR result = s != nullptr ? s->result : -1;
    if (IsWindow(dialog)) {
        DestroyWindow(dialog);
    }
    return result;
}

// Runs no loop: the caller's own loop must dispatch the messages. The dialog stays hidden until
// ShowWindow unless its template has WS_VISIBLE.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param) {
    return createFromTemplate(instance, templateName, parent, procedure, param, false);
}

std::map<HWND, struct BoxState>& boxes();
// Declared ahead because EndDialog first tries its handle as a message box.
bool endBox(HWND box, int result);

// Only marks the dialog as ended; DialogBoxParamW destroys it after its loop stops. A repeated
// call replaces the result, whereas for a message box the first result stays. endBox takes gLock
// itself, so it has to be called before the lock below.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    if (endBox(dialog, static_cast<int>(result))) {
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(gLock);
    auto it = dialogs().find(dialog);
    if (it == dialogs().end()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    it->second.ended = true;
    it->second.result = result;
    // Wakes a loop that waits for the next message.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// The dialog is ignored because the base units are the same for all: {0, 0, 4, 8} becomes {0, 0,
// 6, 13}.
BOOL MapDialogRect(HWND, RECT* rect) {
    if (rect == nullptr) {
        return FALSE;
    }
    *rect = toPixels(*rect);
    return TRUE;
}

// A missing control answers 0, so IsDlgButtonChecked reports BST_UNCHECKED for it.
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control == nullptr ? 0 : SendMessageW(control, message, wParam, lParam);
}

// The same bits give different text: 0xFFFFFFFF is written as -1 when signed and as 4294967295
// otherwise.
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    const std::string text =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(static_cast<unsigned>(value));
    return SetDlgItemTextW(dialog, id, WinUtf8ToUtf16(text).c_str());
}

// Returns 0 for a missing control, empty text, trailing characters or a number out of range; only
// `translated` tells that from a real 0. `2147483648` is refused when signed and accepted when
// unsigned, and `-5` the other way round.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    char16_t buffer[64];
    HWND control = GetDlgItem(dialog, id);
    const int length = control == nullptr ? 0 : GetWindowTextW(control, buffer, 64);
    const std::string text = WinUtf16ToUtf8(std::u16string(buffer, static_cast<std::size_t>(length)));
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // As Windows: a number past the type's range is not translated (never wrapped around).
    const long long low = isSigned ? std::numeric_limits<int>::min() : 0;
    const long long high = isSigned ? std::numeric_limits<int>::max() : std::numeric_limits<UINT>::max();
    const bool good = !text.empty() && *end == 0 && errno != ERANGE && value >= low && value <= high;
    if (translated != nullptr) {
        *translated = good ? TRUE : FALSE;
    }
    return good ? static_cast<UINT>(value) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND control = GetDlgItem(dialog, id);
    return control == nullptr ? FALSE : SetWindowTextW(control, text);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    return SendDlgItemMessageW(dialog, id, BM_SETCHECK, check, 0) == 0 ? TRUE : FALSE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0));
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // As Windows does: the close box is the Cancel button.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    return DefWindowProcW(dialog, message, wParam, lParam);
}

// An empty handler removes the current one, and MessageBoxW then answers its boxes by itself.
void WinSetDialogIdleHandler(WinDialogIdleHandler handler) {
    std::lock_guard<std::mutex> lock(gLock);
    gIdle = std::move(handler);
}

namespace {} // namespace

struct BoxState {
    bool ended = false;
    int result = 0;
};

std::map<HWND, BoxState>& boxes() {
    static auto* table = new std::map<HWND, BoxState>;
    return *table;
}

namespace {} // namespace

// Returns whether the handle is an open message box, even one that has already ended. Only the
// first answer counts, so a second click before the loop stops cannot change the result.
bool endBox(HWND box, int result) {
    std::lock_guard<std::mutex> lock(gLock);
    auto it = boxes().find(box);
    if (it == boxes().end()) {
        return false;
    }
    if (!it->second.ended) {
        it->second.ended = true;
        it->second.result = result;
        PostMessageW(box, WM_NULL, 0, 0);
    }
    return true;
}

namespace {

LRESULT boxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    // A box's WM_CLOSE comes through here as IDCANCEL, by way of DefDlgProcW, so closing it
    // returns IDCANCEL whichever buttons it has.
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) >= IDOK &&
        LOWORD(wParam) <= IDCONTINUE) {
        endBox(box, LOWORD(wParam));
        return 0;
    }
    return DefDlgProcW(box, message, wParam, lParam);
}

struct BoxButton {
    int id;
    const char16_t* text;
};

// Buttons from left to right. The order matters beyond the layout: the first one is the answer
// when no idle handler is set, for example IDYES for MB_YESNO.
std::vector<BoxButton> buttonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE:
        return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default:
        return {{IDOK, u"OK"}};
    }
}

} // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW c{};
        c.lpfnWndProc = boxProcedure;
        c.lpszClassName = u"KxMessageBox";
        RegisterClassW(&c);
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
    });
    const std::u16string body = text != nullptr ? text : u"";
    const std::u16string title = caption != nullptr ? caption : u"Error";
    const std::vector<BoxButton> buttons = buttonsOf(type);
    // Each button takes 88 pixels, 80 wide with a gap of 8. Three need 3*88+24 = 288, so the
    // minimum of 300 applies; they start at 300-264-4 = 32 and the last ends at 288, 12 short of
    // the edge.
    const int width = std::max(300, static_cast<int>(buttons.size()) * 88 + 24);
    // Only line breaks in the text are counted; a long line adds no height.
    const int lines = 1 + static_cast<int>(std::count(body.begin(), body.end(), u'\n'));
    const int height = 70 + lines * 16;
    HWND box = CreateWindowExW(0, u"KxMessageBox", title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                               width, height, owner, nullptr, nullptr, nullptr);
    if (box == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(gLock);
        boxes()[box] = BoxState{};
    }
    CreateWindowExW(0, u"Static", body.c_str(), WS_CHILD | WS_VISIBLE, 16, 14, width - 32, lines * 16, box,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(0xFFFF)), nullptr, nullptr);
    int x = width - static_cast<int>(buttons.size()) * 88 - 4;
    for (const BoxButton& b : buttons) {
        CreateWindowExW(0, u"Button", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, height - 38, 80, 24, box,
                        reinterpret_cast<HMENU>(static_cast<UINT_PTR>(b.id)), nullptr, nullptr);
        x += 88;
    }
    // Runs once the text and buttons exist but before the box is shown, so a hook can find them by
    // id and change them unseen.
    WinRunCbtHooks(HCBT_ACTIVATE, reinterpret_cast<WPARAM>(box), 0);
    OutputDebugStringA(
        ("MessageBoxW - " + WinUtf16ToUtf8(title) + ": " + WinUtf16ToUtf8(body) + "\n").c_str());
    ShowWindow(box, SW_SHOW);
    // Noted under the lock and acted on after it, because the WM_COMMAND sent below reaches
    // endBox, which locks gLock again.
    bool hasIdle = false;
    {
        std::lock_guard<std::mutex> lock(gLock);
        hasIdle = static_cast<bool>(gIdle);
    }
    if (!hasIdle) {
        // Nobody there to answer: the first button.
        SendMessageW(box, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(buttons.front().id), BN_CLICKED), 0);
    }
    runModal(box, [&] {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = boxes().find(box);
        return it == boxes().end() || it->second.ended;
    });
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(gLock);
        auto it = boxes().find(box);
        // Stays 0 if WM_QUIT stopped the loop before an answer.
        result = it != boxes().end() ? it->second.result : 0;
        boxes().erase(box);
        // Recorded when answered, not when opened: a box opened from within another one's loop
        // comes first in the list.
        gBoxes.push_back(WinDialogBoxRecord{owner, body, title, type, result});
    }
    if (IsWindow(box)) {
        DestroyWindow(box);
    }
    return result;
}

// Hands over the records and leaves the list empty, so each box is reported once.
std::vector<WinDialogBoxRecord> WinTakeDialogBoxes() {
    std::lock_guard<std::mutex> lock(gLock);
    std::vector<WinDialogBoxRecord> taken;
    taken.swap(gBoxes);
    return taken;
}

// The variable's address serves only as a handle that is not null; every window is on this one
// monitor.
HMONITOR MonitorFromWindow(HWND, DWORD) {
    static int monitor = 0;
    return &monitor;
}

// Refuses a structure whose cbSize is not exactly that of MONITORINFO. The work area ends 40
// pixels above the bottom of the monitor.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (monitor == nullptr || info == nullptr || info->cbSize != sizeof(MONITORINFO)) {
        return FALSE;
    }
    info->rcMonitor = RECT{0, 0, 1920, 1080};
    info->rcWork = RECT{0, 0, 1920, 1040};
    info->dwFlags = 1;
    return TRUE;
}

HWND GetDesktopWindow() {
    return nullptr;
}
