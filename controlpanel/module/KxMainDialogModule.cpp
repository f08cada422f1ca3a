// The module's main dialog.

#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxMainDialog.h"

// The dialog comes from new and nothing here keeps it, so the caller owns it.
KxMainDialog* KxMainDialog::create(HWND owner, std::uint16_t productId, LPARAM extra) {
    return new KxMainDialog(KxControlPanelInstance(), owner, productId, extra);
}
