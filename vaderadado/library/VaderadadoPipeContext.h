#pragma once
// One open device. Its handle is a number that is never given twice in a process, so a closed
// pipe's handle can never reach a newer pipe.

#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/KxStringEx.h"
#include "vaderadado/library/VaderadadoDeviceProxy.h"

#include <cstdint>
#include <memory>

struct VaderadadoPipeContext {
    std::uint32_t refs = 1;
    std::uint32_t appId = 0;
    VaderadadoDeviceRecord record;
    // Calls in flight hold a share, so the back-end stays loaded until the last of them returns.
    std::shared_ptr<VaderadadoDeviceProxy> proxy;
    kxdrv::KxStringEx library;
    VaderadadoPipe handle = nullptr;
};
