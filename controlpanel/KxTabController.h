#pragma once
// One page of the main dialog's tab control: its dirty groups, the apply and revert of its
// baseline, and the periodic refresh's clock.

#include "controlpanel/KxDialog.h"

class KxMainDialog;

class KxTabController {
public:
    enum : unsigned {
        kFormatGroup = 1u << 0,
        kAsioGroup = 1u << 1,
        kPacketsPerQuantum = 1u << 2,
    };

    KxTabController(KxMainDialog& owner, int tabIndex);
    virtual ~KxTabController() = default;
    virtual void initialize() {}
    virtual void onDestroy() {}
    virtual bool onCommand(int) { return false; }
    virtual void onControlChanged(int, bool) {}
    virtual void onEvent(std::uint32_t, const std::uint32_t*) { hasTab(); }
    virtual void onTimer(DWORD) {}
    virtual void apply(bool commit) = 0;
    virtual void refresh() = 0;
    bool isDirty() const { return m_dirty != 0; }
    // The first call stores `now` and answers false; later calls answer true, storing `now`,
    // once more than `interval` has passed.
    bool isRefreshDue(DWORD now, DWORD interval);
    bool hasTab();
    bool isSelected();
    unsigned dirty() const { return m_dirty; }

protected:
    IKxDlgCtrl& tab();
    KxMainDialog& m_owner;
    int m_tabIndex;
    unsigned m_dirty = 0;
    bool m_reverting = false;
    bool m_refreshed = false;
    DWORD m_lastRefresh = 0;
};
