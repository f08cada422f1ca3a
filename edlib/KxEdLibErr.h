#pragma once
// Result codes of the editor library's data files and presets. The message texts shown for them
// are held by the application shell.

#include "foundation/KxErr.h"

// Data-file envelope. -8303 and -8304 belong to the area but are never returned.
constexpr KxErr KxERR_DATAFILE_FORMAT = -8300;
constexpr KxErr KxERR_DATAFILE_ENCRYPTION = -8301;
constexpr KxErr KxERR_DATAFILE_COMPRESSION_TYPE = -8302;
constexpr KxErr KxERR_DATAFILE_COMPRESS = -8305;
constexpr KxErr KxERR_DATAFILE_DECOMPRESS = -8306;

// Preset files.
constexpr KxErr KxERR_PRESET_SCHEMA = -8307;
constexpr KxErr KxERR_PRESET_VERSION = -8308;
constexpr KxErr KxERR_PRESET_DEVICE = -8309;
constexpr KxErr KxERR_PRESET_DEVICE_VERSION = -8310;
constexpr KxErr KxERR_PRESET_TONE = -8311;
constexpr KxErr KxERR_PRESET_INVALID = -8312;

// Allocation of a work area failed.
constexpr KxErr KxERR_EDLIB_NO_MEMORY = -2;
