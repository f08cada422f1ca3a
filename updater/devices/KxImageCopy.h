#pragma once
// The device's own copy of an update image, which its engine reads while the caller's buffer may
// already be gone.

#include "foundation/KxBuffer.h"

// Replaces copy with one of image; false, with no copy left, when it cannot be made.
inline bool replaceImageCopy(KxBuffer*& copy, const KxBuffer& image) {
    delete copy;
    copy = nullptr;
    try {
        copy = new KxBuffer(image);
    } catch (...) {
        return false;
    }
    return true;
}
