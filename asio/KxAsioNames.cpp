/*
 * Turns ASIO codes into text and bit depths, converts between two-word 64-bit counts and doubles,
 * and groups product ids into families. The functions are independent of each other except that
 * currentSystemTime splits what currentSystemTimePacked returns and sameFamily asks the three
 * familyCodeOf functions in turn. The lookup tables are constant, so no call changes what a later
 * one returns.
 */
#include "asio/KxAsioNames.h"

#include "platform/win32/WinMultimediaTimer.h"

#include <cmath>
#include <cstdio>

namespace kxasio {

const char* getAsioSelectorName(std::int32_t selector) {
    static const char* const kNames[] = {
        "kAsioEnableTimeCodeRead", "kAsioDisableTimeCodeRead", "kAsioSetInputMonitor", "kAsioTransport",
        "kAsioSetInputGain",       "kAsioGetInputMeter",       "kAsioSetOutputGain",   "kAsioGetOutputMeter",
        "kAsioCanInputMonitor",    "kAsioCanTimeInfo",         "kAsioCanTimeCode",     "kAsioCanTransport",
        "kAsioCanInputGain",       "kAsioCanInputMeter",       "kAsioCanOutputGain",   "kAsioCanOutputMeter",
    };
    // kNames is indexed by selector minus one, so its order must follow the selector values: 1
    // gives kNames[0] and 16 gives kNames[15]. The I/O-format selectors lie outside that run and
    // go through the switch.
    if (selector >= kAsioEnableTimeCodeRead && selector <= kAsioCanOutputMeter) {
        return kNames[selector - 1];
    }
    switch (selector) {
    case kAsioSetIoFormat:
        return "kAsioSetIoFormat";
    case kAsioGetIoFormat:
        return "kAsioGetIoFormat";
    case kAsioCanDoIoFormat:
        return "kAsioCanDoIoFormat";
    default:
        return "Unknown selector";
    }
}

const char* getAsioErrorName(ASIOError code) {
    switch (code) {
    case ASE_OK:
        return "ASE_OK";
    case ASE_SUCCESS:
        return "ASE_SUCCESS";
    case ASE_NotPresent:
        return "ASE_NotPresent";
    case ASE_HWMalfunction:
        return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
        return "ASE_InvalidParameter";
    case ASE_InvalidMode:
        return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
        return "ASE_SPNotAdvancing";
    case ASE_NoClock:
        return "ASE_NoClock";
    case ASE_NoMemory:
        return "ASE_NoMemory";
    default:
        return "Unknown error code";
    }
}

void getAsioSampleTypeName(ASIOSampleType type, char* text) {
    static const struct {
        ASIOSampleType type;
        const char* name;
    } kTypes[] = {
        {ASIOSTInt16MSB, "ASIOSTInt16MSB"},     {ASIOSTInt24MSB, "ASIOSTInt24MSB"},
        {ASIOSTInt32MSB, "ASIOSTInt32MSB"},     {ASIOSTFloat32MSB, "ASIOSTFloat32MSB"},
        {ASIOSTFloat64MSB, "ASIOSTFloat64MSB"}, {ASIOSTInt32MSB16, "ASIOSTInt32MSB16"},
        {ASIOSTInt32MSB18, "ASIOSTInt32MSB18"}, {ASIOSTInt32MSB20, "ASIOSTInt32MSB20"},
        {ASIOSTInt32MSB24, "ASIOSTInt32MSB24"}, {ASIOSTInt16LSB, "ASIOSTInt16LSB"},
        {ASIOSTInt24LSB, "ASIOSTInt24LSB"},     {ASIOSTInt32LSB, "ASIOSTInt32LSB"},
        {ASIOSTFloat32LSB, "ASIOSTFloat32LSB"}, {ASIOSTFloat64LSB, "ASIOSTFloat64LSB"},
        {ASIOSTInt32LSB16, "ASIOSTInt32LSB16"}, {ASIOSTInt32LSB18, "ASIOSTInt32LSB18"},
        {ASIOSTInt32LSB20, "ASIOSTInt32LSB20"}, {ASIOSTInt32LSB24, "ASIOSTInt32LSB24"},
    };
    const char* name = "Unknown Format";
    for (const auto& entry : kTypes) {
        if (entry.type == type) {
            name = entry.name;
        }
    }
    // The bound is fixed at 256 whatever the caller passes, so a smaller buffer breaks the
    // contract.
    std::snprintf(text, 256, "%s", name);
}

std::uint32_t sampleTypeToBits(ASIOSampleType type) {
    switch (type) {
    case ASIOSTInt16LSB:
        return 16;
    case ASIOSTInt24LSB:
        return 24;
    case ASIOSTFloat32LSB:
        return 32;
    // Types that have a name above can still land here: ASIOSTInt32LSB gives 0.
    default:
        return 0;
    }
}

double asioWordsToDouble(const ASIOSamples& words) {
    // A double holds integers exactly up to 2^53; larger counts are rounded. hi 1 and lo 5 give
    // 4294967301.
    return static_cast<double>(words.hi) * 4294967296.0 + static_cast<double>(words.lo);
}

double asioWordsToDouble(const ASIOTimeStamp& words) {
    return static_cast<double>(words.hi) * 4294967296.0 + static_cast<double>(words.lo);
}

std::uint64_t currentSystemTimePacked() {
    // The cast comes before the multiplication so that the product is 64 bits wide: 5000 ms is
    // 5000000000 ns, already more than 32 bits hold. timeGetTime itself wraps after about 49.7
    // days, and this time then restarts from zero.
    return static_cast<std::uint64_t>(timeGetTime()) * 1000000u;
}

ASIOTimeStamp currentSystemTime() {
    // One reading feeds both words, so they belong to the same instant. 5000000000 splits into
    // high 1 and low 705032704.
    const std::uint64_t ns = currentSystemTimePacked();
    return ASIOTimeStamp{static_cast<std::uint32_t>(ns >> 32), static_cast<std::uint32_t>(ns)};
}

ASIOSamples samplesToWords(double samples) {
    // The count must be non-negative and below 2^64, or the casts to 32 bits are undefined.
    // 4294967301 gives high 1 and low 5.
    const double high = std::floor(samples / 4294967296.0);
    return ASIOSamples{static_cast<std::uint32_t>(high),
                       static_cast<std::uint32_t>(samples - high * 4294967296.0)};
}

std::uint32_t familyCodeOf5060(std::uint32_t id) {
    return id == 0x5061 || id == 0x5062 || id == 0x5064 || id == 0x5066 ? 0x5001 : 0x5000;
}

std::uint32_t familyCodeOf5063(std::uint32_t id) {
    return id == 0x5063 || id == 0x5065 ? 0x5001 : 0x5000;
}

std::uint32_t familyCodeOf4240(std::uint32_t id) {
    return id == 0x4241 || id == 0x4242 ? 0x4201 : 0x4200;
}

bool sameFamily(std::uint32_t configured, std::uint32_t device) {
    // The family tests see the low 16 bits, but the last comparison uses whole values: 0x4241
    // matches 0x14242, while 0x5060 does not match 0x15060. The first family that holds the
    // configured id decides alone.
    const std::uint32_t a = configured & 0xFFFF;
    const std::uint32_t b = device & 0xFFFF;
    if (familyCodeOf4240(a) == 0x4201) {
        return familyCodeOf4240(b) == 0x4201;
    }
    if (familyCodeOf5060(a) == 0x5001) {
        return familyCodeOf5060(b) == 0x5001;
    }
    if (familyCodeOf5063(a) == 0x5001) {
        return familyCodeOf5063(b) == 0x5001;
    }
    return configured == device;
}

} // namespace kxasio
