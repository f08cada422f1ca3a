#pragma once
// Windows without a display: window classes, windows that belong to the thread that made them,
// and each thread's message queue. Posted messages wait in the owner thread's queue; a message
// sent from another thread waits there too, ahead of posted ones, and the sender blocks until
// the owner's GetMessageW or PeekMessageW has run the window procedure on it. Every wait goes
// through the platform clock.

#include "platform/win32/WinTypes.h"

#include <string>

using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using HINSTANCE = HMODULE;
using HMENU = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HBRUSH = HANDLE;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

// WM_CREATE's lParam points to it while the procedure runs.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_DRAWITEM = 0x002B,
    WM_SETFONT = 0x0030,
    WM_GETFONT = 0x0031,
    WM_NOTIFY = 0x004E,
    WM_SETICON = 0x0080,
    WM_NCDESTROY = 0x0082,
    WM_NCCALCSIZE = 0x0083,
    WM_NCPAINT = 0x0085,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_CTLCOLORSTATIC = 0x0138,
    WM_POWERBROADCAST = 0x0218,
    WM_DEVICECHANGE = 0x0219,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;

enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_RESTORE = 9,
};

constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;

enum : UINT {
    PM_NOREMOVE = 0x0000,
    PM_REMOVE = 0x0001,
};

// The window manager's error numbers.
enum : DWORD {
    ERROR_INVALID_WINDOW_HANDLE = 1400,
    ERROR_CLASS_ALREADY_EXISTS = 1410,
    ERROR_CLASS_DOES_NOT_EXIST = 1411,
    ERROR_CLASS_HAS_WINDOWS = 1412,
    ERROR_CONTROL_ID_NOT_FOUND = 1421,
};

// Class names are compared without regard to case; a class belongs to the module given in the
// class record.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// There is no display: the title, parent, styles, rectangle, the id (a child's menu) and the
// minimised, visible and enabled states are kept. The procedure gets WM_CREATE with the creation
// record on the calling thread; -1 from it destroys the window again and the call gives null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread destroys its window; the procedure gets WM_DESTROY, its children are
// destroyed, then it gets WM_NCDESTROY; messages still queued for the window are dropped.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);

// 0 for every message.
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Waits for a message of the calling thread's queue (a null window: any); 0 for WM_QUIT, -1
// with an unknown window.
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageW(const MSG* message);

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// From the owner thread a direct call of the procedure; from another thread it waits until the
// owner has handled the message, and gives 0 when the window or its thread goes first.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// For the device-change notifications: posts a message whose lParam points to a copy of
// `payload`; the copy lives until the owner thread retrieves its next message or ends.
BOOL WinPostMessageWithPayload(HWND window, UINT message, WPARAM wParam, const void* payload, SIZE_T size);

// As SendMessageW, with lParam pointing to a copy of `payload` that lives until the procedure has
// returned, and a limit: after `timeoutMs` of clock time the sender goes on (FALSE) while the
// message stays queued for the owner. FALSE too when the window or its thread goes first.
BOOL WinSendMessageWithPayload(HWND window, UINT message, WPARAM wParam, const void* payload, SIZE_T size,
                               DWORD timeoutMs);

// For the machine's power events: posts the message to every window of the process; the number
// of windows it reached.
int WinPostToAllWindows(UINT message, WPARAM wParam, LPARAM lParam);

// A top-level window (no parent) of this process with that class and title (either null: any);
// windows of other processes are not seen.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
// SW_MINIMIZE and SW_RESTORE change the minimised state; other commands keep it. TRUE when the
// window was not minimised before.
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
// The foreground window is recorded, nothing more.
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();

// Message hooks and the keyboard: see WinHook.h.

// What a dialog needs of a window: styles, an id, a rectangle in its parent's client area (there
// are no frames: the client area is the whole window), visibility, enabled state, focus,
// subclassing through GWLP_WNDPROC and window timers. See WinWindowModel.cpp.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

LONG GetWindowLongW(HWND window, int index);
LONG SetWindowLongW(HWND window, int index, LONG value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetParent(HWND window);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND window);

enum : UINT {
    GW_HWNDNEXT = 2,
    GW_CHILD = 5,
};
// Children in the order they were made.
HWND GetWindow(HWND window, UINT command);
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lParam);
// Every descendant, parents before their children.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC procedure, LPARAM lParam);

int GetWindowTextW(HWND window, LPWSTR buffer, int size);
int GetWindowTextLengthW(HWND window);
int GetClassNameW(HWND window, LPWSTR buffer, int size);

// Visible when it and all its parents are.
BOOL IsWindowVisible(HWND window);
// Sends WM_ENABLE on a change; TRUE when it was disabled before.
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();

enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOACTIVATE = 0x0010,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};
// Screen coordinates: a top-level window's position plus its parents' offsets.
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
// Sends WM_SIZE (client width and height) when the size changes.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
BOOL ScreenToClient(HWND window, POINT* point);
BOOL ClientToScreen(HWND window, POINT* point);

// A window marked for painting gets one WM_PAINT from its thread's GetMessageW or PeekMessageW
// once no posted message is waiting; UpdateWindow sends it at once.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);

using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
// WM_TIMER comes from the owner thread's message retrieval when the period has passed on the
// platform clock and nothing is posted; the same id replaces a running timer.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// For window-class models of our own (platform/dialogs): one pointer per window.
void WinSetWindowModel(HWND window, void* model);
void* WinWindowModel(HWND window);
// The class name of a window, lower case.
std::u16string WinWindowClass(HWND window);

// Observers of the window table (a view, the drawing surfaces): told after a window is made,
// changed or painted, and before it is destroyed, on the thread that made the change.
enum class WinWindowChange { Created, Changed, Destroyed };
using WinWindowObserver = void (*)(HWND window, WinWindowChange change);
void WinAddWindowObserver(WinWindowObserver observer);
void WinRemoveWindowObserver(WinWindowObserver observer);
// For class models whose state a view shows (a selection, a position, pixels).
void WinNotifyWindowChanged(HWND window);
