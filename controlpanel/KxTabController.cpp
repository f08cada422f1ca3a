/*
 * Asks the owner's tab control about this page by its index, and times the periodic refresh.
 */
#include "controlpanel/KxTabController.h"

#include "controlpanel/KxMainDialog.h"

KxTabController::KxTabController(KxMainDialog& owner, int tabIndex) : m_owner(owner), m_tabIndex(tabIndex) {}

IKxDlgCtrl& KxTabController::tab() {
    return m_owner.control(KxMainDialog::kTabs);
}

bool KxTabController::isRefreshDue(DWORD now, DWORD interval) {
    if (!m_refreshed) {
        m_refreshed = true;
        m_lastRefresh = now;
        return false;
    }
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32.
    // Exactly `interval` is not yet due.
    if (now - m_lastRefresh > interval) {
        m_lastRefresh = now;
        return true;
    }
    return false;
}

bool KxTabController::hasTab() {
    std::intptr_t present = 0;
    return tab().command(2, m_tabIndex, 0, 0, 0, nullptr, &present) == kKxDlgOk && present != 0;
}

bool KxTabController::isSelected() {
    return tab().getValue() == m_tabIndex;
}
