/*
 * Builds firmware image files in memory as byte vectors or text. SimLogicImage wraps the output of
 * SimLogicPayload, which scrambles copies of its two arrays, while SimLogicCfg makes a predictable
 * array to feed it. SimMcuDataFile writes rows as hexadecimal text that SimMcuImage puts behind a
 * header, and SimBridgeImage joins two binary blocks behind another. The functions share no state
 * and do not change their inputs.
 */
#include "sim/products/SimWirelessImages.h"

#include "tools/fwarchive/KxLogicScramble.h"

#include <algorithm>
#include <cstdio>

namespace {

// Most significant byte first: 0x00000180 is appended as 00 00 01 80.
void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::string hex(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    // Two digits and the terminator snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

// Lays out two addresses, two byte counts, then each array followed by a fixed word. That makes 24
// bytes beyond the arrays: a 384-byte cfg and an empty ufm give 408.
std::vector<std::uint8_t> SimLogicPayload(const std::vector<std::uint8_t>& cfg,
                                          const std::vector<std::uint8_t>& ufm, std::uint32_t cfgAddress,
                                          std::uint32_t ufmAddress) {
    std::vector<std::uint8_t> out;
    putBigEndian(out, cfgAddress);
    putBigEndian(out, ufmAddress);
    putBigEndian(out, static_cast<std::uint32_t>(cfg.size()));
    putBigEndian(out, static_cast<std::uint32_t>(ufm.size()));
    // Scrambled in a copy, and each array on its own, so the caller's data stays plain and
    // SimLogicImage can still read the version from it.
    std::vector<std::uint8_t> scrambled = cfg;
    KxLogicScramble(scrambled.data(), scrambled.size());
    out.insert(out.end(), scrambled.begin(), scrambled.end());
    putBigEndian(out, 0xC0FFEE01);
    scrambled = ufm;
    KxLogicScramble(scrambled.data(), scrambled.size());
    out.insert(out.end(), scrambled.begin(), scrambled.end());
    putBigEndian(out, 0xC0FFEE02);
    return out;
}

std::vector<std::uint8_t> SimLogicCfg(std::uint8_t seed, const std::uint8_t version[4]) {
    std::vector<std::uint8_t> cfg(16 * 24);
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        // The cast wraps at 256: seed 1 gives 1, 8, 15 and so on, so different seeds give
        // different contents.
        cfg[i] = static_cast<std::uint8_t>(i * 7 + seed);
    }
    // Overwrites bytes 380 to 383, where SimLogicImage looks for the version.
    std::copy(version, version + 4, cfg.end() - 4);
    return cfg;
}

std::vector<std::uint8_t> SimLogicImage(std::uint8_t model, const std::vector<std::uint8_t>& cfg,
                                        const std::vector<std::uint8_t>& ufm) {
    std::vector<std::uint8_t> out(16, 0);
    out[0] = 0x4C;
    out[1] = model;
    // Guards the index below, which would wrap for a shorter array.
    if (cfg.size() >= 4) {
        for (int i = 0; i < 4; ++i) {
            out[4 + i] = cfg[cfg.size() - 4 + i];
        }
    }
    const std::vector<std::uint8_t> payload = SimLogicPayload(cfg, ufm);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::uint8_t SimMcuRowChecksum(const std::vector<std::uint8_t>& data) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : data) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    // Data and checksum add up to 0 modulo 256: 01 02 03 sums to 6 and gives FA. Empty data gives
    // 0x100, which the cast turns into 0.
    return static_cast<std::uint8_t>(0x100 - sum);
}

std::string SimMcuDataFile(std::uint32_t siliconId, std::uint8_t revision, std::uint8_t checksumType,
                           const std::vector<SimMcuRow>& rows, bool withTitle) {
    std::string text = withTitle ? "receiver application\r\n" : "";
    const std::uint8_t header[6] = {std::uint8_t(siliconId >> 24),
                                    std::uint8_t(siliconId >> 16),
                                    std::uint8_t(siliconId >> 8),
                                    std::uint8_t(siliconId),
                                    revision,
                                    checksumType};
    text += hex(header, 6) + "\r\n";
    for (const SimMcuRow& row : rows) {
        // Row number and data length are two bytes each, high byte first, so a row can hold at
        // most 65535 bytes. Row 0x0102 of array 0 with data 01 02 becomes ":00010200020102FD"; the
        // checksum covers the data only, not these five bytes.
        const std::uint8_t head[5] = {row.arrayId, std::uint8_t(row.row >> 8), std::uint8_t(row.row),
                                      std::uint8_t(row.data.size() >> 8), std::uint8_t(row.data.size())};
        const std::uint8_t checksum = SimMcuRowChecksum(row.data);
        text += ":" + hex(head, 5) + hex(row.data.data(), row.data.size()) + hex(&checksum, 1) + "\r\n";
    }
    return text;
}

std::vector<std::uint8_t> SimMcuImage(std::uint8_t model, const std::string& dataFile) {
    // Sized once and filled in place: growing a vector by insert trips GCC's bounds analysis
    // at -O3.
    std::vector<std::uint8_t> out(32 + dataFile.size(), 0);
    // Only the first two header bytes are set; the other 30 stay zero.
    out[0] = 0x4D;
    out[1] = model;
    std::copy(dataFile.begin(), dataFile.end(), out.begin() + 32);
    return out;
}

std::vector<std::uint8_t> SimBridgeImage(std::uint8_t model, std::uint32_t address,
                                         const std::vector<std::uint8_t>& program,
                                         const std::vector<std::uint8_t>& configBlock) {
    std::vector<std::uint8_t> out(32 + program.size() + configBlock.size(), 0);
    out[0] = 0x42;
    out[1] = model;
    const auto count = static_cast<std::uint32_t>(program.size());
    for (int i = 0; i < 4; ++i) {
        // Big-endian again: a count of 0x1000 is stored as 00 00 10 00. The header holds no size
        // for the configuration block, which is simply what follows the program bytes.
        out[24 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        out[28 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    }
    std::copy(program.begin(), program.end(), out.begin() + 32);
    std::copy(configBlock.begin(), configBlock.end(), out.begin() + 32 + program.size());
    return out;
}
