#pragma once
// What the setlist and the bundle share: the meta of their files and the progress notices.

#include "edlib/presets/IKxOrvexSetlistLibrarian.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxOrvexPreset;

// "name", "modifieddate" (now), "application", "appversion", "device", "device_version", and
// "build_sha" when the first preset's file meta holds a non-empty one.
KxVariant KxOrvexSetlistFileMeta(IKxOrvexSetlistLibrarian* librarian, const KxString& name,
                                 std::uint32_t device, std::uint32_t deviceVersion,
                                 const KxOrvexPreset* first);

// Sets "progress", "progress_total" and "status" and posts the payload.
void KxOrvexPostProgress(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress, std::int32_t value,
                         std::int32_t total, std::int32_t status);
// "progress" read back and stored plus one, then posted.
void KxOrvexPostProgressStep(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress);
