#pragma once
// Windows without a display: window classes, windows that belong to the thread that made them,
// and each thread's message queue. Posted messages wait in the owner thread's queue; a message
// sent from another thread waits there too, ahead of posted ones, and the sender blocks until
// the owner's GetMessageW or PeekMessageW has run the window procedure on it. Every wait goes
// through the platform clock.

#include "platform/win32/WinTypes.h"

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
    WM_QUIT = 0x0012,
    WM_POWERBROADCAST = 0x0218,
    WM_DEVICECHANGE = 0x0219,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;

enum : int {
    SW_MINIMIZE = 6,
    SW_RESTORE = 9,
};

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
};

// Class names are compared without regard to case; a class belongs to the module given in the
// class record.
ATOM RegisterClassW(const WNDCLASSW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// Size, position and menu are kept by nobody: there is no display. The title, the parent and
// whether the window is minimised (WS_MINIMIZE, ShowWindow) are kept. The
// procedure gets WM_CREATE with the creation record on the calling thread; -1 from it destroys the
// window again and the call gives null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Only the owner thread destroys its window; the procedure gets WM_DESTROY and messages still
// queued for the window are dropped.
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
