#pragma once
// The center's notice an updater device posts when its engine reaches an end state.

#include "updater/engines/UpdateEngineListener.h"

// "DeviceUpdateCancelled", "DeviceUpdateFailed" or "DeviceUpdateFinished"; nullptr for a state
// that does not end the update.
inline const char* updateEndNotice(UpdateEngineState state) {
    switch (state) {
    case kUpdateCancelled:
        return "DeviceUpdateCancelled";
    case kUpdateFailed:
        return "DeviceUpdateFailed";
    case kUpdateComplete:
        return "DeviceUpdateFinished";
    default:
        return nullptr;
    }
}
