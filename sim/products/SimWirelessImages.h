#pragma once
// The images the wireless products take, made as their maker's tools make them: the logic image
// (16-byte header: byte 1 the model, bytes 4-7 the version its CFG ends with; the payload with both
// arrays scrambled), the microcontroller image (32-byte header, then a bootloader data file) and
// the USB-serial bridge's image.

#include <cstdint>
#include <string>
#include <vector>

struct SimMcuRow {
    std::uint8_t arrayId = 0;
    std::uint16_t row = 0;
    std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> SimLogicPayload(const std::vector<std::uint8_t>& cfg,
                                          const std::vector<std::uint8_t>& ufm, std::uint32_t cfgAddress = 0,
                                          std::uint32_t ufmAddress = 0);
// A CFG of 24 pages of 16 bytes made from seed, ending with the version the logic's soft
// processor then reports.
std::vector<std::uint8_t> SimLogicCfg(std::uint8_t seed, const std::uint8_t version[4]);
// The header's version is the CFG's last four bytes (zeros when it is shorter).
std::vector<std::uint8_t> SimLogicImage(std::uint8_t model, const std::vector<std::uint8_t>& cfg,
                                        const std::vector<std::uint8_t>& ufm);

// The row checksum of a data-file line: the two's complement of the data's byte sum.
std::uint8_t SimMcuRowChecksum(const std::vector<std::uint8_t>& data);
// A title line (left out when `withTitle` is false), the header line and one line per row, CR LF.
std::string SimMcuDataFile(std::uint32_t siliconId, std::uint8_t revision, std::uint8_t checksumType,
                           const std::vector<SimMcuRow>& rows, bool withTitle = true);
std::vector<std::uint8_t> SimMcuImage(std::uint8_t model, const std::string& dataFile);
// The USB-serial bridge's firmware image: a 32-byte header (byte 1 the model, the program bytes'
// count at 24 and their flash address at 28, big-endian), the program bytes and the 512-byte
// configuration block.
std::vector<std::uint8_t> SimBridgeImage(std::uint8_t model, std::uint32_t address,
                                         const std::vector<std::uint8_t>& program,
                                         const std::vector<std::uint8_t>& configBlock);
