#pragma once
// The update of the products reached through system MIDI: the firmware file goes as a file dump
// in the maker's system-exclusive envelope (a header naming the file and its size, numbered data
// packets in 7-bit groups with an XOR checksum, an end-of-file handshake), each packet answered by
// a handshake of the device, which a receive thread reads from the port.

#include "updater/engines/KxGenericUpdateEngine.h"

#include "foundation/KxEvent.h"

#include <atomic>
#include <cstdint>
#include <string>

class KxSystemMidiMsgPort;

class KxMidiFileDumpUpdateEngine : public KxGenericUpdateEngine {
public:
    enum Status : int {
        kMKSysExCallbackStatus_ERROR = 0,
        kMKSysExCallbackStatus_WAIT = 1,
        kMKSysExCallbackStatus_CANCEL = 2,
        kMKSysExCallbackStatus_NAK = 3,
        kMKSysExCallbackStatus_ACK = 4,
        kMKSysExCallbackStatus_NONE = 5,
        kMKSysExCallbackStatus_USER_CANCEL = 6,
    };
    static constexpr std::uint8_t kMKSysexOpcode_FileDumpHeader = 0x01;
    static constexpr std::uint8_t kMKSysexOpcode_FileDumpData = 0x02;
    static constexpr std::uint8_t kMKSysexOpcode_HandshakeEOF = 0x7B;
    static constexpr std::uint8_t kMKSysexOpcode_HandshakeCancel = 0x7D;
    static constexpr int kPacketBufferSize = 512;
    static constexpr KxErr KxERR_DEVLIB_UPDATER_EXCEPTION = -9208;

    KxMidiFileDumpUpdateEngine(std::uint32_t productId, int packetDataSize, const char* fileName);
    ~KxMidiFileDumpUpdateEngine() override;

    KxErr initialize() override;
    // port: the KxSystemMidiMsgPort the device opened.
    KxErr startUpdate(void* port, const void* archive, std::uint32_t size) override;
    KxErr CancelUpdate() override;
    KxErr handleUpdateProcess() override;

    // The messages, into out (at least kPacketBufferSize bytes); the length, or -4.
    static int buildHeader(std::uint8_t* out, std::uint32_t productId, int packetDataSize,
                           const std::string& name, std::uint32_t fileSize);
    // Packs from data (remaining bytes left); *consumed tells how many file bytes went in.
    static int buildDataPacket(std::uint8_t* out, std::uint32_t productId, int packetNumber,
                               int packetDataSize, const std::uint8_t* data, std::uint32_t remaining,
                               std::uint32_t* consumed);
    static int buildHandshake(std::uint8_t* out, std::uint32_t productId, std::uint8_t code);
    // A device's handshake: false when it is not the maker's message at all; otherwise *forUs
    // tells whether it names this product, and *status and *packet what it says.
    static bool parseHandshake(const std::uint8_t* message, std::int32_t length, std::uint32_t productId,
                               bool* forUs, Status* status, int* packet);

    KxErr handleReceive();

protected:
    bool portsReady() const override { return m_port != nullptr; }
    KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                        const KxArray<DataInfo>& descriptors) override;
    void endTransfer() override;

private:
    KxErr SendSysExHandshake();
    KxErr sendHeader(std::uint32_t fileSize);
    KxErr sendDataPacket(int packetNumber, const std::uint8_t* data, std::uint32_t remaining,
                         std::uint32_t* consumed);
    KxErr HandleFileDumpDataPacket(int packetNumber, int length);
    KxErr ackResult(int packetNumber);
    void stopReceiver();

    KxSystemMidiMsgPort* m_port = nullptr;
    std::string m_fileName;
    std::atomic<int> m_status{kMKSysExCallbackStatus_NONE};
    std::atomic<int> m_statusPacket{0};
    int m_packetDataSize;
    std::uint8_t* m_packet = nullptr;
    KxEvent m_event;
    bool m_strict = true;
    std::atomic<bool> m_run{false};
    std::atomic<bool> m_alive{false};
    unsigned m_receiveId = 0;
};
