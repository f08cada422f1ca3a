#pragma once
// Names, device ids, value types and defaults of the device settings, the global parameters and
// the global EQ parameters. The ids are the ones that go on the wire; 85 stands for "no id" in
// the device-setting and global-parameter tables, -1 in the EQ table. Names compare as exact
// byte strings.

#include "foundation/KxVariant.h"

#include <cstdint>

constexpr std::uint16_t KxOrvexNoSettingId = 85;

const char* KxOrvexDeviceSettingName(std::uint16_t id);
std::uint16_t KxOrvexDeviceSettingId(const char* name);
// 0 int32, 1 float, 2 bool; -1 for an unknown name.
int KxOrvexDeviceSettingType(const char* name);
// The default as int32, float or bool by the setting's type; false and null when unknown.
bool KxOrvexDeviceSettingDefault(const char* name, KxVariant& value);

const char* KxOrvexGlobalParamName(std::uint16_t id);
std::uint16_t KxOrvexGlobalParamId(const char* name);
int KxOrvexGlobalParamCount();
// 85 and null for an index outside the table.
std::uint16_t KxOrvexGlobalParamIdAt(int index);
const char* KxOrvexGlobalParamNameAt(int index);

const char* KxOrvexGlobalEqParamName(int id);
int KxOrvexGlobalEqParamId(const char* name);

// Whether a global parameter concerns an input block with that input source.
bool KxOrvexGlobalParamAppliesToInput(std::uint16_t id, std::uint32_t source);
