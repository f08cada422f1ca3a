#pragma once
// The trace name of a framework device power state.

#include "platform/kernel/WdfDevice.h"

const char* KxPowerStateName(int state);
