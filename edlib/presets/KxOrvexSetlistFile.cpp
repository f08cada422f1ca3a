/*
 * Builds the meta dictionary of a setlist file and posts the progress notices of a transfer. The
 * running count lives in the caller's progress dictionary: KxOrvexPostProgress sets it, and each
 * KxOrvexPostProgressStep reads it back and adds one. The dictionary is updated even when no
 * librarian or notification center is there to post through.
 */
#include "edlib/presets/internal/KxOrvexSetlistFile.h"

#include "edlib/KxEdLibNotificationCenter.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "platform/win32/WinTime.h"

namespace {

// FILETIME counts ticks of 100 nanoseconds from 1601. The span to 1970 is 11,644,473,600 seconds,
// times 10,000,000 ticks.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;
constexpr std::uint64_t kFileTicksPerSecond = 10000000ull;

std::uint64_t secondsSince1970() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    const std::uint64_t ticks = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // The comparison keeps the unsigned subtraction from wrapping when the clock stands before
    // 1970. Fractions are cut off: 25,000,000 ticks past 1970 give 2 seconds.
    return ticks > kFileTimeOf1970 ? (ticks - kFileTimeOf1970) / kFileTicksPerSecond : 0;
}

void post(IKxOrvexSetlistLibrarian* librarian, const KxVariant& progress) {
    KxEdLibNotificationCenter* center = librarian != nullptr ? librarian->notificationCenter() : nullptr;
    if (center != nullptr) {
        center->postNotification(KxOrvexSetlist::kProgressNotice, nullptr, &progress, false);
    }
}

// A caller's payload that is no dictionary would have its entries written nowhere.
void ensureDictionary(KxVariant& progress) {
    if (progress.type() != KxVariant::TypeDictionary) {
        progress.setToDictionary();
    }
}

} // namespace

KxVariant KxOrvexSetlistFileMeta(IKxOrvexSetlistLibrarian* librarian, const KxString& name,
                                 std::uint32_t device, std::uint32_t deviceVersion,
                                 const KxOrvexPreset* first) {
    KxString buildSha;
    if (first != nullptr) {
        buildSha = first->getMetaValue(KxVariant(KxEdLibPresetV5::kFileMetaGroup), KxVariant("build_sha"))
                       .stringValue();
    }
    KxVariant meta;
    meta.setToDictionary();
    meta.valueForKey("name") = KxVariant(name);
    meta.valueForKey("modifieddate") = KxVariant(secondsSince1970());
    // Without a librarian the application entries are still present, as empty text and version 0.
    meta.valueForKey("application") =
        KxVariant(librarian != nullptr ? librarian->applicationName() : KxString());
    meta.valueForKey("appversion") = KxVariant(librarian != nullptr ? librarian->applicationVersion() : 0u);
    meta.valueForKey("device") = KxVariant(device);
    meta.valueForKey("device_version") = KxVariant(deviceVersion);
    // The key is left out rather than stored empty when the first preset is null or has no
    // build_sha.
    if (!buildSha.isEmpty()) {
        meta.valueForKey("build_sha") = KxVariant(buildSha);
    }
    return meta;
}

void KxOrvexPostProgress(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress, std::int32_t value,
                         std::int32_t total, std::int32_t status) {
    ensureDictionary(progress);
    progress.valueForKey("progress") = KxVariant(value);
    progress.valueForKey("progress_total") = KxVariant(total);
    progress.valueForKey("status") = KxVariant(status);
    post(librarian, progress);
}

// Changes the count alone; total and status stay as the opening notice set them. After an opening
// of 0 out of 3, three steps post 1, 2 and 3.
void KxOrvexPostProgressStep(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress) {
    ensureDictionary(progress);
    const std::int32_t done = progress.valueForKey("progress").toInt32();
    progress.valueForKey("progress") = KxVariant(std::int32_t(done + 1));
    post(librarian, progress);
}

// The type is checked first because a dictionary has a count too. Anything but an array counts as
// 0, so a loop over it does not run.
int KxOrvexElementCount(const KxVariant& list) {
    return list.type() == KxVariant::TypeArray ? list.count() : 0;
}
