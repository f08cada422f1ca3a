#pragma once
// Codes of the blob's assignment, command and snapshot sections beyond those of KxOrvexBlobErr.h.

#include "foundation/KxErr.h"

namespace kxorvexblob {

// A name or slot index past its table.
constexpr KxErr kBadIndex = -4;

} // namespace kxorvexblob
