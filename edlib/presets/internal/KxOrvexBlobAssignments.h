#pragma once
// Shared by the controller and footswitch sections of the device preset blob.

#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxString.h"

#include <cstdint>

// The table id of a global parameter ("global") or a device setting ("global_device").
std::uint16_t KxOrvexGlobalAssignmentId(const KxString& group, const KxString& param);

// The input block through which the device addresses a global assignment: its stored
// "@globaldsp" and "@globalblock" under prefix in the top-level group, or, when either is
// missing, the input block that the parameter applies to.
void KxOrvexGlobalAssignmentInput(const KxOrvexPreset& preset, const KxString& group, const KxString& prefix,
                                  const KxString& assignedGroup, const KxString& param, std::int32_t& dsp,
                                  KxString& input);
