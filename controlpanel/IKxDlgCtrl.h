#pragma once
// One control of a dialog, whatever its kind, looked up by its control id. Results are the
// framework's codes (KxDialog.h); an operation a control does not have reports
// kKxDlgNotSupported.

#include "platform/win32/WinWindow.h"

#include <cstdint>

using KxDlgResult = std::int32_t;

constexpr KxDlgResult kKxDlgOk = 0;
constexpr KxDlgResult kKxDlgTitleNotSet = static_cast<KxDlgResult>(0x80005000);
constexpr KxDlgResult kKxDlgNotCreated = static_cast<KxDlgResult>(0x80005001);
constexpr KxDlgResult kKxDlgNoImplementation = static_cast<KxDlgResult>(0x80005002);
constexpr KxDlgResult kKxDlgAlreadyOpen = static_cast<KxDlgResult>(0x80005003);
constexpr KxDlgResult kKxDlgNoSuchTab = static_cast<KxDlgResult>(0x80005004);
constexpr KxDlgResult kKxDlgNotSupported = static_cast<KxDlgResult>(0x80005005);
constexpr KxDlgResult kKxDlgValueNotReadable = static_cast<KxDlgResult>(0x80005006);
constexpr KxDlgResult kKxDlgValueNotSet = static_cast<KxDlgResult>(0x80005007);
constexpr KxDlgResult kKxDlgNotAWindow = static_cast<KxDlgResult>(0x80005008);
constexpr KxDlgResult kKxDlgListViewFailed = static_cast<KxDlgResult>(0x80005009);

class IKxDlgCtrl {
public:
    virtual ~IKxDlgCtrl() = default;
    virtual int id() const = 0;
    virtual HWND window() const = 0;
    virtual KxDlgResult enable(bool on) = 0;
    virtual bool isEnabled() const = 0;
    virtual KxDlgResult show(bool on) = 0;
    virtual bool isVisible() const = 0;
    virtual KxDlgResult setValue(int value) = 0;
    virtual int getValue() const = 0;
    // false: remembers getValue; true: sets the remembered value when the control differs.
    virtual KxDlgResult snapshot(bool restore) = 0;
    virtual KxDlgResult setText(const char* utf8) = 0;
    // `size` in: the buffer's bytes; out: the text's bytes without the end.
    virtual KxDlgResult getText(char* buffer, std::size_t& size) const = 0;
    virtual KxDlgResult command(int operation, std::intptr_t a, std::intptr_t b, std::intptr_t c,
                                std::intptr_t d, const void* pointer, std::intptr_t* out) = 0;
    virtual KxDlgResult tooltip(bool on) = 0;
    virtual KxDlgResult tooltipText(const char* utf8) = 0;
    // The control's drawing surface or window, as its kind has one.
    virtual void* handle() const = 0;
};

// Every id without a control: does nothing and reports kKxDlgNotSupported; its value is -1.
class KxNullCtrl : public IKxDlgCtrl {
public:
    static KxNullCtrl& shared();
    int id() const override { return -1; }
    HWND window() const override { return nullptr; }
    KxDlgResult enable(bool) override { return kKxDlgNotSupported; }
    bool isEnabled() const override { return false; }
    KxDlgResult show(bool) override { return kKxDlgNotSupported; }
    bool isVisible() const override { return false; }
    KxDlgResult setValue(int) override { return kKxDlgNotSupported; }
    int getValue() const override { return -1; }
    KxDlgResult snapshot(bool) override { return kKxDlgNotSupported; }
    KxDlgResult setText(const char*) override { return kKxDlgNotSupported; }
    KxDlgResult getText(char*, std::size_t&) const override { return kKxDlgNotSupported; }
    KxDlgResult command(int, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, const void*,
                        std::intptr_t*) override {
        return kKxDlgNotSupported;
    }
    KxDlgResult tooltip(bool) override { return kKxDlgNotSupported; }
    KxDlgResult tooltipText(const char*) override { return kKxDlgNotSupported; }
    void* handle() const override { return nullptr; }
};
