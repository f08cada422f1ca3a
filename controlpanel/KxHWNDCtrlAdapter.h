#pragma once
// The adapters of the dialog framework: one class per control kind, each subclassing its
// control's window. The base gives id, enable, show, text and the tooltip; a kind adds its value
// and commands. Value and text changes made through an adapter reach the dialog as
// onControlChanged(id, false).

#include "controlpanel/IKxDlgCtrl.h"

#include <memory>
#include <string>
#include <vector>

class KxDialog;
class KxToolTip;
struct NMLISTVIEW;

class KxHWNDCtrlAdapter : public IKxDlgCtrl {
public:
    KxHWNDCtrlAdapter(KxDialog& owner, HWND window);
    ~KxHWNDCtrlAdapter() override;

    int id() const override { return m_id; }
    HWND window() const override { return m_window; }
    KxDlgResult enable(bool on) override;
    bool isEnabled() const override;
    KxDlgResult show(bool on) override;
    bool isVisible() const override;
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult snapshot(bool restore) override;
    KxDlgResult setText(const char* utf8) override;
    KxDlgResult getText(char* buffer, std::size_t& size) const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    KxDlgResult tooltip(bool on) override;
    KxDlgResult tooltipText(const char* utf8) override;
    void* handle() const override { return m_window; }

    // Messages of the control's window before its own procedure; true: handled.
    virtual bool filter(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    KxDlgResult lastError() const { return m_lastError; }

    // The adapter for a child window of the dialog, by its class and style; null for a window
    // the framework does not wrap.
    static std::unique_ptr<IKxDlgCtrl> create(KxDialog& owner, HWND window);
    // For window classes the framework does not know (the meter): a factory asked first.
    using Factory = std::unique_ptr<IKxDlgCtrl> (*)(KxDialog& owner, HWND window,
                                                    const std::u16string& className);
    static void setFactory(Factory factory);

protected:
    KxDlgResult fail(KxDlgResult code) const;
    void changed();
    LRESULT send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    KxDialog& m_owner;
    mutable KxDlgResult m_lastError = kKxDlgOk;

private:
    static LRESULT procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void unhook();

    HWND m_window;
    int m_id;
    WNDPROC m_previous = nullptr;
    int m_snapshot = 0;
    bool m_hasSnapshot = false;
    std::unique_ptr<KxToolTip> m_tooltip;
    std::string m_tooltipText;
};

class KxHWNDButtonAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
};

class KxHWNDToggleAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    KxDlgResult setValue(int value) override;
    int getValue() const override;
};

class KxHWNDRadioAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    // The id of the checked button of the group (0 when none); setValue checks the button of
    // that id.
    KxDlgResult setValue(int value) override;
    int getValue() const override;

private:
    std::vector<HWND> group() const;
};

class KxHWNDEditBoxAdapter : public KxHWNDCtrlAdapter {
public:
    KxHWNDEditBoxAdapter(KxDialog& owner, HWND window);
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    // Losing the focus clamps the value to the spin buddy's range.
    bool filter(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // The sibling "msctls_updown32" whose buddy this edit is; null when it has none.
    HWND buddy();
    HWND m_buddy = nullptr;
};

class KxHWNDComboBoxAdapter : public KxHWNDCtrlAdapter {
public:
    KxHWNDComboBoxAdapter(KxDialog& owner, HWND window);
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    bool editable() const;
};

class KxHWNDSliderAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
};

class KxHWNDProgressAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
};

// A report list with full-row selection, grid lines and a 16 x 16 image list of its own (the list
// destroys it). It has no value. Commands (failures give kKxDlgListViewFailed):
//   1 insert column: a index (-1 the end), b width in pixels, c format (0 left, 1 right,
//     2 centred), pointer the header text; out the column's index
//   2 delete column a
//   3 column width: a column, b the width (negative: only read); out the width
//   4 column text: a column, pointer the text
//   5 insert item: a index (-1 the end), b its data, c its image (-1 none), pointer the text;
//     out the item's index
//   6 item state: a item (-1 every item), b the state under the mask c (0: only read); out
//     item a's state
//   7 item data: a item; out the data          8 set item data: a item, b the data
//   9 find by data: a the data, b the item to search after (-1: from the first); out the index
//   10 item text or icon: a item; d 0: the text of column b from pointer; d 1: the icon, either
//      the icon resource named by pointer (UTF-16 or a number) in module c, added to the image
//      list, or with a null pointer the image c already there (-1 none); out the image's index
//   11 item count, 12 column count: out
//   13 column lookup: pointer the header text; out the column's index
//   14 selected count: out
//   15 selected indices: out an array of a words, filled in order and the rest -1; fails,
//      writing nothing, when more than a items are selected
// Commands that change columns, items, texts or states report onControlChanged(id, false).
class KxHWNDListViewAdapter : public KxHWNDCtrlAdapter {
public:
    KxHWNDListViewAdapter(KxDialog& owner, HWND window);
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    // The list's LVN_ITEMCHANGED: a person's change of an item's selection is reported as
    // onControlChanged(id, true); the list's notices while a command runs are the command's.
    void noticed(const NMLISTVIEW& notice);

private:
    KxDlgResult run(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                    const void* pointer, std::intptr_t* out);
    int columnCount() const;
    int m_running = 0;
};

// The tab control; its pages are the dialog windows the window side made, in the order of the
// tab text. Tab item a is page a, wherever it stands in the tab control.
class KxHWNDTabAdapter : public KxHWNDCtrlAdapter {
public:
    KxHWNDTabAdapter(KxDialog& owner, HWND window, std::vector<HWND> pages,
                     std::vector<std::u16string> names);
    KxDlgResult setValue(int value) override;
    int getValue() const override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    // The page of the tab control's current item, shown; the others hidden.
    void showCurrentPage();

private:
    int positionOf(int page) const;
    std::vector<HWND> m_pages;
    std::vector<std::u16string> m_names;
};

namespace Gdiplus {
class Image;
}

class KxHWNDStaticImageAdapter : public KxHWNDCtrlAdapter {
public:
    using KxHWNDCtrlAdapter::KxHWNDCtrlAdapter;
    ~KxHWNDStaticImageAdapter() override;
    KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c, std::intptr_t d,
                        const void* pointer, std::intptr_t* out) override;
    bool filter(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void* handle() const override { return m_image; }

private:
    Gdiplus::Image* m_image = nullptr;
};
