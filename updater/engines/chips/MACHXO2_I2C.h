#pragma once
// The logic device's programming over I2C through its configuration port: a logic payload
// ({CFG address, UFM address, CFG length, UFM length} big-endian, then the scrambled arrays, each
// followed by a word) is descrambled and run through the steps the flags select. It also reads
// the device's id, its done bit and the version its soft processor reports.

#include "updater/engines/chips/KxI2cTransport.h"
#include "updater/engines/chips/PsocAppInfo.h"

#include <cstdint>
#include <vector>

class MACHXO2_I2C {
public:
    static constexpr std::uint32_t MACHXO2_DISABLE_MICO_FLAG = 0x1;
    static constexpr std::uint32_t MACHXO2_CONNECT_CPLD_FLAG = 0x2;
    static constexpr std::uint32_t MACHXO2_ERASE_FLAG = 0x4;
    static constexpr std::uint32_t MACHXO2_PROGRAM_CFG_FLAG = 0x8;
    static constexpr std::uint32_t MACHXO2_PROGRAM_UFM_FLAG = 0x10;
    static constexpr std::uint32_t MACHXO2_PROGRAM_FEATURE_ROW_FLAG = 0x20;
    static constexpr std::uint32_t MACHXO2_PROGRAM_FEA_FLAG = 0x40;
    static constexpr std::uint32_t MACHXO2_SET_DONE_FLAG = 0x80;
    static constexpr std::uint32_t MACHXO2_DISCONNECT_CPLD_FLAG = 0x100;
    static constexpr std::uint32_t MACHXO2_RESTART_FLAG = 0x200;
    static constexpr std::uint32_t MACHXO2_VERIFY_FLAG = 0x400;
    static constexpr std::uint32_t kVerifyNotFatal = 0x800;
    static constexpr std::uint32_t kEraseAll = 0x2000;
    static constexpr std::uint32_t kEraseCfgUfm = 0x4000;
    static constexpr std::uint32_t kEraseUfm = 0x8000;

    // The mode byte of the transmitter, whose soft processor marks its answers.
    static constexpr std::uint8_t kTransmitterMode = 0x83;

    static constexpr std::uint32_t kArrayLimit = 0x90000;
    static constexpr std::uint32_t kPageBytes = 16;
    static constexpr int kWaitRereads = 60;
    static constexpr std::uint32_t kWaitPauseMs = 100;
    static constexpr int kPageAttempts = 3;
    static constexpr std::uint32_t kProgressPages = 50;

    static constexpr std::uint32_t kStatusDone = 1u << 8;
    static constexpr std::uint32_t kStatusEnabled = 1u << 9;
    static constexpr std::uint32_t kStatusBusy = 1u << 12;
    static constexpr std::uint32_t kStatusFail = 1u << 13;

    MACHXO2_I2C() = default;

    void setTransport(std::uint8_t mode, KxI2cTransport* transport, std::uint8_t configAddress,
                      std::uint8_t softProcessorAddress);

    // False on the first failed step; an image whose arrays do not fit the payload or the buffers
    // fails before any transfer.
    bool MACHXO2_I2C_Update(KxChipProgress progress, void* context, std::uint32_t flags, PsocAppInfo* info,
                            const std::uint8_t* header, const std::uint8_t* payload, std::uint32_t length);

    bool readDeviceId(std::uint32_t* id);
    // Waits while busy (as a command's wait does); false when it stays busy or fails.
    bool waitForDone(bool* done);
    // Registers 0x21 and 0x20 of the soft processor, high byte first.
    bool readSoftProcessorVersion(std::uint8_t version[4]);

    static int stepCount(std::uint32_t flags);
    static std::uint8_t eraseOperand(std::uint32_t flags);

private:
    struct Arrays {
        std::uint32_t cfgAddress = 0;
        std::uint32_t ufmAddress = 0;
        std::vector<std::uint8_t> cfg;
        std::vector<std::uint8_t> ufm;
    };
    static bool parsePayload(const std::uint8_t* payload, std::uint32_t length, Arrays* arrays);

    bool command(std::initializer_list<std::uint8_t> bytes, std::uint8_t* reply = nullptr,
                 std::uint32_t replyLength = 0);
    bool frame(const std::vector<std::uint8_t>& bytes, std::uint8_t* reply, std::uint32_t replyLength);
    bool readStatus(std::uint32_t* status);
    // One status read, then re-reads 100 ms apart while busy and not failed.
    bool wait(std::uint32_t* status = nullptr);
    bool programPages(std::uint8_t opcode, const std::vector<std::uint8_t>& array, int step, int count,
                      KxChipProgress progress, void* context);

    std::uint8_t m_mode = 0;
    std::uint8_t m_configAddress = 0;
    std::uint8_t m_softProcessorAddress = 0;
    KxI2cTransport* m_transport = nullptr;
};
