#pragma once
// The wireless receiver's component record: the microcontroller's application information and
// the logic's soft-processor version.

#include <cstdint>

struct PsocVersion {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    std::uint8_t build = 0;
    // ' ' for a release.
    char suffix = 0;
};

struct PsocAppInfo {
    std::uint8_t checksum = 0;
    std::uint32_t appAddress = 0;
    std::uint32_t appLength = 0;
    PsocVersion otherVersion;
    char revisionDigit = 0;
    std::uint8_t revisionNumber = 0;
    std::uint8_t revisionSmall = 0;
    PsocVersion appVersion;
    // 1 "PROG" (the bootloader runs), 2 "USB", else 0.
    std::int32_t mode = 0;
    std::uint32_t usbValue = 0;
    bool byte27Set = false;
    std::uint8_t logicVersion[4] = {};
    // The radio module's answer to the selection of the paired transmitter's logic (0: no link).
    std::uint8_t forwardAnswer = 0;
};
