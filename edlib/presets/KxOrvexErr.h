#pragma once
// Result codes of the product preset beyond those of the editor library (edlib/KxEdLibErr.h).

#include "foundation/KxErr.h"

// An operation the product preset does not offer.
constexpr KxErr KxERR_ORVEX_NOT_IMPLEMENTED = -3;

// Signal-flow structure that the preset's groups express.
constexpr KxErr KxERR_MSGPACK_BAD_TOPOLOGY = -8607;
constexpr KxErr KxERR_MSGPACK_BAD_ZONE_COUNTS = -8608;

// No Librarian service to move setlists and bundles through.
constexpr KxErr KxERR_ORVEX_SERVICE_OFFLINE = -8207;
