#pragma once
// The dialog framework's shared services, started with a count: the common controls, the
// adapter factory for window classes the framework does not know, GDI+ and the theme functions.

#include "controlpanel/KxHWNDCtrlAdapter.h"

namespace KxDialogServices {
// The first start starts them; true when they run.
bool start(KxHWNDCtrlAdapter::Factory factory);
// The last stop stops them.
void stop();
int count();
} // namespace KxDialogServices
