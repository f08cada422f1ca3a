#pragma once
// Result codes of the device preset blob. The topology and zone-count codes (-8607, -8608) live
// with the signal-flow structure in KxOrvexErr.h. The texts shown for them belong to the
// application shell.

#include "edlib/presets/KxOrvexErr.h"

// The device's own message errors as the device library reports them.
constexpr KxErr KxERR_MSGPACK_SERIALIZE_MESSAGE = -8600;
constexpr KxErr KxERR_MSGPACK_UNSERIALIZE_MESSAGE = -8601;
// A section that cannot be packed.
constexpr KxErr KxERR_MSGPACK_SERIALIZE_PRESET = -8602;
constexpr KxErr KxERR_MSGPACK_UNSERIALIZE_PRESET = -8603;
// No context or symbol table; no blob bytes.
constexpr KxErr KxERR_MSGPACK_NO_SYMBOL_TABLE = -8604;
// Wrong or missing tag or offset table.
constexpr KxErr KxERR_MSGPACK_BAD_FORMAT = -8605;
// A section or record of the wrong container type, or a DSP number outside 0 and 1.
constexpr KxErr KxERR_MSGPACK_BAD_TYPE = -8606;
// A model or cab the symbol table or the model definitions do not know.
constexpr KxErr KxERR_MSGPACK_BAD_MODEL = -8609;
// A block or parameter location that names nothing in the preset.
constexpr KxErr KxERR_MSGPACK_BAD_LOCATION = -8610;
