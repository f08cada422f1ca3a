#pragma once
// The ring arithmetic of the AVStream block's halves; their moving words are read and written
// through KxRingWord and KxSetRingWord.

#include "platform/kernel/NtTypes.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"

#include <cstdint>

inline ULONG KxRingFill(ULONG write, ULONG read, ULONG size) {
    if (write > read) {
        return write - read;
    }
    return write < read ? write - read + size : 0;
}
