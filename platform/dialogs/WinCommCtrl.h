#pragma once
// The common controls as window-class models: "Button", "Static", "Edit", "msctls_updown32",
// "ComboBox", "msctls_trackbar32", "msctls_progress32", "SysTabControl32", "SysListView32" and
// "tooltips_class32", each keeping its state in the window and answering the messages the
// dialog framework sends. The WinUser* calls are a person's actions: they change the control as
// a click, selection, key or drag would and send the parent the notices Windows sends.

#include "platform/dialogs/WinDialog.h"

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_WIN95_CLASSES = 0xFF;
constexpr DWORD ICC_STANDARD_CLASSES = 0x4000;
// Registers every class (also the standard ones); a second call does nothing.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);

inline WPARAM MAKEWPARAM(unsigned low, unsigned high) {
    return static_cast<WPARAM>((static_cast<DWORD>(high & 0xFFFF) << 16) | (low & 0xFFFF));
}
inline LPARAM MAKELPARAM(unsigned low, unsigned high) {
    return static_cast<LPARAM>(MAKEWPARAM(low, high));
}
inline WORD LOWORD(UINT_PTR value) {
    return static_cast<WORD>(value & 0xFFFF);
}
inline WORD HIWORD(UINT_PTR value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Buttons.
enum : DWORD {
    BS_PUSHBUTTON = 0x0,
    BS_DEFPUSHBUTTON = 0x1,
    BS_CHECKBOX = 0x2,
    BS_AUTOCHECKBOX = 0x3,
    BS_RADIOBUTTON = 0x4,
    BS_3STATE = 0x5,
    BS_AUTO3STATE = 0x6,
    BS_GROUPBOX = 0x7,
    BS_AUTORADIOBUTTON = 0x9,
    BS_TYPEMASK = 0xF,
};
enum : UINT {
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BM_CLICK = 0x00F5,
    BST_UNCHECKED = 0,
    BST_CHECKED = 1,
    BN_CLICKED = 0,
};

// Statics.
enum : DWORD {
    SS_LEFT = 0x0,
    SS_CENTER = 0x1,
    SS_RIGHT = 0x2,
    SS_ICON = 0x3,
    SS_BITMAP = 0xE,
    SS_OWNERDRAW = 0xD,
    SS_TYPEMASK = 0x1F,
    SS_CENTERIMAGE = 0x200,
    SS_REALSIZEIMAGE = 0x800,
};
enum : UINT {
    STM_SETIMAGE = 0x0172,
    STM_GETIMAGE = 0x0173,
    IMAGE_BITMAP = 0,
    IMAGE_ICON = 1,
};

// Edits and their spin buddies.
enum : DWORD {
    ES_NUMBER = 0x2000,
    ES_READONLY = 0x0800,
};
enum : UINT {
    EM_LIMITTEXT = 0x00C5,
    EM_SETREADONLY = 0x00CF,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
    UDM_SETBUDDY = 0x0469,
    UDM_GETBUDDY = 0x046A,
    UDM_SETRANGE32 = 0x046F,
    UDM_GETRANGE32 = 0x0470,
    UDM_SETPOS32 = 0x0471,
    UDM_GETPOS32 = 0x0472,
};
// An up-down with UDS_AUTOBUDDY takes the sibling made just before it; with UDS_SETBUDDYINT its
// position is the buddy's number; with UDS_ARROWKEYS the buddy's Up and Down keys spin it. A
// range whose minimum is above its maximum counts down.
enum : DWORD {
    UDS_SETBUDDYINT = 0x2,
    UDS_AUTOBUDDY = 0x10,
    UDS_ARROWKEYS = 0x20,
    UDS_HORZ = 0x40,
};
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
// Before a person's spin; a nonzero answer keeps the position.
constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);
enum : UINT {
    SB_THUMBPOSITION = 4,
    SB_ENDSCROLL = 8,
};

// Combo boxes.
enum : DWORD {
    CBS_DROPDOWN = 0x2,
    CBS_DROPDOWNLIST = 0x3,
    CBS_SORT = 0x100,
};
enum : UINT {
    CB_ADDSTRING = 0x0143,
    CB_DELETESTRING = 0x0144,
    CB_GETCOUNT = 0x0146,
    CB_GETCURSEL = 0x0147,
    CB_GETLBTEXT = 0x0148,
    CB_GETLBTEXTLEN = 0x0149,
    CB_INSERTSTRING = 0x014A,
    CB_RESETCONTENT = 0x014B,
    CB_FINDSTRING = 0x014C,
    CB_SETCURSEL = 0x014E,
    CB_GETITEMDATA = 0x0150,
    CB_SETITEMDATA = 0x0151,
    CB_FINDSTRINGEXACT = 0x0158,
    CBN_SELCHANGE = 1,
    CBN_SETFOCUS = 3,
    CBN_KILLFOCUS = 4,
    CBN_EDITCHANGE = 5,
};
constexpr LRESULT CB_ERR = -1;

// Trackbars.
enum : DWORD {
    TBS_VERT = 0x2,
    TBS_TOOLTIPS = 0x100,
};
enum : UINT {
    TBM_GETPOS = 0x0400,
    TBM_GETRANGEMIN = 0x0401,
    TBM_GETRANGEMAX = 0x0402,
    TBM_SETPOS = 0x0405,
    TBM_SETRANGE = 0x0406,
    TBM_SETRANGEMIN = 0x0407,
    TBM_SETRANGEMAX = 0x0408,
    TBM_SETPAGESIZE = 0x0415,
    TBM_SETLINESIZE = 0x0417,
    TBM_SETTOOLTIPS = 0x042D,
    TB_LINEUP = 0,
    TB_LINEDOWN = 1,
    TB_PAGEUP = 2,
    TB_PAGEDOWN = 3,
    TB_THUMBPOSITION = 4,
    TB_THUMBTRACK = 5,
    TB_TOP = 6,
    TB_BOTTOM = 7,
    TB_ENDTRACK = 8,
};

// Progress bars.
enum : UINT {
    PBM_SETPOS = 0x0402,
    PBM_SETRANGE32 = 0x0406,
    PBM_GETPOS = 0x0408,
};

// Tab controls.
struct TCITEMW {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
enum : UINT {
    TCIF_TEXT = 0x1,
    TCIF_PARAM = 0x8,
    TCM_GETITEMCOUNT = 0x1304,
    TCM_DELETEITEM = 0x1308,
    TCM_GETCURSEL = 0x130B,
    TCM_SETCURSEL = 0x130C,
    TCM_ADJUSTRECT = 0x1328,
    TCM_GETITEMW = 0x133C,
    TCM_INSERTITEMW = 0x133E,
};
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
constexpr UINT TCN_SELCHANGING = static_cast<UINT>(-552);

// Image lists: icons of one size, kept as copies of their icon files.
using HIMAGELIST = HANDLE;
enum : UINT {
    ILC_MASK = 0x1,
    ILC_COLOR32 = 0x20,
};
HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Index -1 adds the icon; the new image's index, -1 on failure.
int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
inline int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    return ImageList_ReplaceIcon(list, -1, icon);
}
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
// The icon file of an image, for the view, valid until the image is replaced or the list
// destroyed; null when there is none.
const unsigned char* WinImageListIconBytes(HIMAGELIST list, int index, DWORD* size);

// List views. Items keep a text per column (the item's own text is column 0's), their data, an
// image and their state; state changes, a person's and code's alike, reach the parent as
// LVN_ITEMCHANGED, one per item. Unless LVS_SHAREIMAGELISTS, the list destroys its image lists.
enum : DWORD {
    LVS_REPORT = 0x1,
    LVS_SINGLESEL = 0x4,
    LVS_SHOWSELALWAYS = 0x8,
    LVS_SHAREIMAGELISTS = 0x40,
    LVS_TYPEMASK = 0x3,
    LVS_EX_GRIDLINES = 0x1,
    LVS_EX_FULLROWSELECT = 0x20,
};
struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPWSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    LPWSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
struct LVFINDINFOW {
    UINT flags;
    LPCWSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
enum : UINT {
    LVIF_TEXT = 0x1,
    LVIF_IMAGE = 0x2,
    LVIF_PARAM = 0x4,
    LVIF_STATE = 0x8,
    LVIS_FOCUSED = 0x1,
    LVIS_SELECTED = 0x2,
    LVCF_FMT = 0x1,
    LVCF_WIDTH = 0x2,
    LVCF_TEXT = 0x4,
    LVCF_SUBITEM = 0x8,
    LVCFMT_LEFT = 0x0,
    LVCFMT_RIGHT = 0x1,
    LVCFMT_CENTER = 0x2,
    LVFI_PARAM = 0x1,
    LVFI_STRING = 0x2,
    LVNI_ALL = 0x0,
    LVNI_FOCUSED = 0x1,
    LVNI_SELECTED = 0x2,
    LVSIL_NORMAL = 0,
    LVSIL_SMALL = 1,
    LVM_GETIMAGELIST = 0x1002,
    LVM_SETIMAGELIST = 0x1003,
    LVM_GETITEMCOUNT = 0x1004,
    LVM_GETNEXTITEM = 0x100C,
    LVM_DELETECOLUMN = 0x101C,
    LVM_GETCOLUMNWIDTH = 0x101D,
    LVM_SETCOLUMNWIDTH = 0x101E,
    LVM_SETITEMSTATE = 0x102B,
    LVM_GETITEMSTATE = 0x102C,
    LVM_GETSELECTEDCOUNT = 0x1032,
    LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036,
    LVM_GETEXTENDEDLISTVIEWSTYLE = 0x1037,
    LVM_GETITEMW = 0x104B,
    LVM_SETITEMW = 0x104C,
    LVM_INSERTITEMW = 0x104D,
    LVM_FINDITEMW = 0x1053,
    LVM_GETCOLUMNW = 0x105F,
    LVM_SETCOLUMNW = 0x1060,
    LVM_INSERTCOLUMNW = 0x1061,
    LVM_GETITEMTEXTW = 0x1073,
    LVM_SETITEMTEXTW = 0x1074,
};
constexpr int I_IMAGENONE = -2;
constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);

// Tooltips.
struct TOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPWSTR lpszText;
    LPARAM lParam;
};
enum : UINT {
    TTS_ALWAYSTIP = 0x1,
    TTF_IDISHWND = 0x1,
    TTF_CENTERTIP = 0x2,
    TTF_SUBCLASS = 0x10,
    TTM_ACTIVATE = 0x0401,
    TTM_SETDELAYTIME = 0x0403,
    TTM_ADDTOOLW = 0x0432,
    TTM_DELTOOLW = 0x0433,
    TTM_GETTOOLCOUNT = 0x040D,
    TTM_UPDATETIPTEXTW = 0x0439,
    TTDT_AUTOPOP = 2,
};

// A person's actions on the controls.
// A button: a check box or radio button changes as its style says; the parent gets BN_CLICKED.
void WinUserClick(HWND button);
// A combo box: the item is selected (CBN_SELCHANGE); for an editable one its text is copied.
void WinUserSelect(HWND combo, int index);
// An editable combo box or an edit: the text typed (CBN_EDITCHANGE / EN_CHANGE).
void WinUserType(HWND control, const std::u16string& text);
// A trackbar: moved by a scroll code as the keyboard or mouse would (for TB_THUMBTRACK and
// TB_THUMBPOSITION to `position`), the parent getting WM_HSCROLL (WM_VSCROLL for TBS_VERT).
void WinUserScroll(HWND trackbar, UINT code, int position = 0);
// A drag of the thumb to `position`: thumb tracks, then the end of the drag.
void WinUserDrag(HWND trackbar, int position);
// A tab control: TCN_SELCHANGING (a TRUE answer keeps the tab), then TCN_SELCHANGE.
void WinUserSelectTab(HWND tab, int index);
// A key pressed with the modifiers held: WM_KEYDOWN and WM_KEYUP posted to the focus window
// (else `window`), the key states set meanwhile.
void WinUserKey(HWND window, int virtualKey, bool control, bool shift);
// Focus moved to the control (the parent hears the classes' focus notices, the control that
// had it first).
void WinUserFocus(HWND control);
// An up-down's arrow clicked `steps` times (negative: the down arrow): UDN_DELTAPOS, the new
// position (in a number buddy too, whose parent hears EN_CHANGE), then WM_VSCROLL (WM_HSCROLL
// for UDS_HORZ) with SB_THUMBPOSITION and SB_ENDSCROLL.
void WinUserSpin(HWND updown, int steps);
// A click on a list view's row (-1 or past the end: below the rows), with Ctrl or Shift held
// as a person would for several rows; the list takes the focus. Its keys Up, Down, Home and End
// (Shift extending) move the selection too.
void WinUserClickItem(HWND list, int index, bool control = false, bool shift = false);

// What the models hold, for the view and for tests.
struct WinComboState {
    std::vector<std::u16string> items;
    std::vector<LPARAM> data;
    int selected = -1;
};
bool WinComboStateOf(HWND combo, WinComboState& out);
struct WinTrackbarState {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};
bool WinTrackbarStateOf(HWND trackbar, WinTrackbarState& out);
struct WinTabState {
    std::vector<std::u16string> items;
    int selected = -1;
};
bool WinTabStateOf(HWND tab, WinTabState& out);
int WinButtonCheckOf(HWND button);
struct WinToolState {
    HWND tool;
    std::u16string text;
    UINT flags;
};
struct WinTooltipState {
    bool active = true;
    int autoPopMs = 0;
    std::vector<WinToolState> tools;
};
bool WinTooltipStateOf(HWND tooltip, WinTooltipState& out);
struct WinUpDownState {
    HWND buddy = nullptr;
    int minimum = 0;
    int maximum = 100;
    int position = 0;
};
bool WinUpDownStateOf(HWND updown, WinUpDownState& out);
struct WinListColumn {
    std::u16string text;
    int width = 0;
    int format = static_cast<int>(LVCFMT_LEFT);
};
struct WinListItem {
    std::vector<std::u16string> texts;
    LPARAM data = 0;
    int image = I_IMAGENONE;
    UINT state = 0;
};
struct WinListViewState {
    std::vector<WinListColumn> columns;
    std::vector<WinListItem> items;
    DWORD extendedStyle = 0;
    HIMAGELIST smallImages = nullptr;
};
bool WinListViewStateOf(HWND list, WinListViewState& out);
