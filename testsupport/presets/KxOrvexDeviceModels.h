#pragma once
// The device that the blob frame tests, the blob import fuzz target and the blob benchmark work
// with: its model definitions (invented models, only the keys the preset and the blob read), its
// symbol table, whose numbers the built-in default blob uses, and the presets built on them.

#include "edlib/presets/KxOrvexPreset.h"
#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include <cstdint>

constexpr std::uint32_t kKxOrvexBlobDevice = 0x210001;
constexpr std::uint32_t kKxOrvexBlobDeviceVersion = 0x03010000;

extern const char kKxOrvexDeviceModels[];

KxOrvexTestSymbolTable KxOrvexDeviceSymbols();

// Adds a block group of the model at the type, path and position.
void KxOrvexAddBlock(KxOrvexPreset& preset, std::int32_t dsp, const char* key, const char* model,
                     std::uint32_t type, std::uint32_t path, std::uint32_t position);

// The content of a new preset, as the built-in default blob describes it.
void KxOrvexBuildDefaultPreset(KxOrvexPreset& preset);

// A preset that fills every section: blocks in all four zones of a split and joined DSP 0
// (a cab, trails, a type-6 block), a second DSP with two paths, block, parameter, cab, global
// and MIDI controller assignments, footswitch blocks and properties, commands, snapshots and
// a cursor on a block.
void KxOrvexBuildFullPreset(KxOrvexPreset& preset);
