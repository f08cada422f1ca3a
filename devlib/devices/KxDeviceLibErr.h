#pragma once
// Result codes of the device center and its device objects, and the open and initialisation
// results that are not failures.

#include "foundation/KxErr.h"

constexpr KxErr KxERR_DEVICE_NOT_SUPPORTED = -3;
constexpr KxErr KxERR_DEVICE_NO_CALLBACK = -9000;
constexpr KxErr KxERR_DEVICE_NO_LIBRARY = -9001;
// The floor unit's descriptor has no payload (the same number as the missing library).
constexpr KxErr KxERR_DEVICE_NO_PAYLOAD = -9001;
constexpr KxErr KxERR_DEVICE_NO_DEVICE = -9002;
constexpr KxErr KxERR_DEVICE_REFUSED = -9102;
constexpr KxErr KxERR_DEVICE_NO_DESCRIPTOR = -9106;
constexpr KxErr KxERR_DEVICE_BAD_KIND = -9109;
constexpr KxErr KxERR_DEVICE_ENVIRONMENT_INVALID = -9114;
constexpr KxErr KxERR_DEVICE_INTERLOCK_HELD = -9115;
constexpr KxErr KxERR_DEVICE_INTERLOCK_UNAVAILABLE = -9116;

// An initialisation that leaves the device verifying its environment.
constexpr KxErr KxDEVICE_VERIFYING = 9000;
// Open results that count as success besides 0.
constexpr KxErr KxDEVICE_OPEN_ALSO_A = -2006;
constexpr KxErr KxDEVICE_OPEN_ALSO_B = -2008;
