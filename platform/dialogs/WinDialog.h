#pragma once
// Dialogs without a display. A dialog template is a resource of type RT_DIALOG in our own text
// form (below); DialogBoxParamW and CreateDialogParamW make the dialog window of class "#32770"
// and its controls as windows of the table in platform/win32, with their rectangles in pixels
// from dialog units of a fixed "MS Shell Dlg" 8 font (a base unit of 6 x 13 pixels).
//
// Template text, one item a line ('#' starts a comment):
//   dialog <width> <height> <styles> "<font>" <points> "<caption>"
//   <class> <id> <x> <y> <width> <height> <styles> "<text>"
// Styles are names joined by '|' (WS_VISIBLE|BS_GROUPBOX) or a number; every control is a
// WS_CHILD. An id of -1 is the static id 0xFFFF.

#include "platform/win32/WinMessageBox.h"
#include "platform/win32/WinResource.h"
#include "platform/win32/WinWindow.h"

#include <functional>
#include <string>
#include <vector>

using INT_PTR = std::intptr_t;
using DLGPROC = LONG_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define RT_DIALOG MAKEINTRESOURCEW(5)

constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;

enum : int {
    IDCANCEL = 2,
    IDABORT = 3,
    IDRETRY = 4,
    IDIGNORE = 5,
    IDYES = 6,
    IDNO = 7,
    IDTRYAGAIN = 10,
    IDCONTINUE = 11,
};

constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_CONTROL = 0x400;
constexpr DWORD DS_CENTER = 0x800;

// The dialog's procedure gets WM_INITDIALOG with `param`; the modal loop runs until EndDialog.
// -1 when the template or the window cannot be made.
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC procedure,
                        LPARAM param);
// The modeless dialog, shown when its template says WS_VISIBLE.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
// Dialog units of the fixed font to pixels.
BOOL MapDialogRect(HWND dialog, RECT* rect);

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

// The dialog's default handling (focus, the default button, Escape), for a procedure's
// messages it leaves.
LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Message boxes are model dialogs too: a static with the text (id 0xFFFF) and one button a
// choice, ids IDOK to IDCONTINUE. WH_CBT hooks hear HCBT_ACTIVATE before the box's loop, so a
// caller may add controls. Without an idle handler (no person, no test script) the box is
// answered with its first button at once. Every box is recorded.
enum : UINT {
    MB_OKCANCEL = 0x1,
    MB_ABORTRETRYIGNORE = 0x2,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_RETRYCANCEL = 0x5,
    MB_CANCELTRYCONTINUE = 0x6,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_TYPEMASK = 0xF,
};
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

struct WinDialogBoxRecord {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;
    int result;
};
// The boxes closed since the last take, oldest first; the record is emptied.
std::vector<WinDialogBoxRecord> WinTakeDialogBoxes();

// Called by every modal loop (dialogs and boxes) when its thread's queue is empty, with the
// loop's window; true when it did something, false to let the loop wait for the next message.
// A person's view pumps its own events here; a test drives the dialog from here.
using WinDialogIdleHandler = std::function<bool(HWND modal)>;
void WinSetDialogIdleHandler(WinDialogIdleHandler handler);

// The parsed template, for the view and for tests.
struct WinDialogItem {
    std::u16string className;
    int id = 0;
    RECT units{0, 0, 0, 0};
    DWORD style = 0;
    std::u16string text;
};
struct WinDialogTemplate {
    RECT units{0, 0, 0, 0};
    DWORD style = 0;
    std::u16string font;
    int points = 0;
    std::u16string caption;
    std::vector<WinDialogItem> items;
};
// False for a malformed text (the line is named in the debugger output).
bool WinParseDialogTemplate(const char* text, std::size_t size, WinDialogTemplate& out);
// The template resource of a module; false when it is missing or malformed.
bool WinLoadDialogTemplate(HINSTANCE instance, LPCWSTR name, WinDialogTemplate& out);

// One monitor of 1920 x 1080 pixels with a 40-pixel task bar at the bottom.
using HMONITOR = HANDLE;
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
HWND GetDesktopWindow();
