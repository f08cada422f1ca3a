#pragma once
// The synchronisation objects the driver's classes use through handles. An absent object gives
// an error code instead of a fault: -9 no memory, -43 no lock object, -28 time-out, -1 another
// wait failure.

#include "drivers/usb/lib/KxSpinLock.h"

constexpr int KX_ERROR_NO_MEMORY = -9;
constexpr int KX_ERROR_NO_LOCK = -43;
constexpr int KX_ERROR_TIMEOUT = -28;
constexpr int KX_ERROR_WAIT = -1;
