#pragma once
// The USB face of the two-channel MIDI units 0x5057 and 0x5058: high speed, one interface whose
// setting 5 carries iso OUT 0x01 and iso IN 0x81 (36-byte packets, 6 frames of 2 packed 24-bit
// samples), interrupt IN 0x83 (16 bytes) and interrupt OUT 0x04 (8 bytes) carrying raw MIDI 1.0
// bytes; settings 0-4 carry no endpoint. The unit streams on setting 5.
//
// It sends raw MIDI bytes as the test gives them (running status and system-exclusive messages
// as they stand), cut into interrupt transfers of its maximum packet, and keeps every interrupt
// OUT transfer. Counted as protocol errors besides the stereo checks: any class or vendor
// request, an OUT transfer on another endpoint, and an empty or over-long interrupt OUT transfer.

#include "sim/products/SimStereoUnitUsb.h"
#include "sim/usb/SimUsbDescriptors.h"

#include <cstdint>
#include <vector>

class SimProductCUsb : public SimStereoUnitUsb {
public:
    static constexpr std::uint16_t kProductIds[2] = {0x5057, 0x5058};
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x81;
    static constexpr std::uint8_t kMidiIn = 0x83;
    static constexpr std::uint8_t kMidiOut = 0x04;
    static constexpr std::uint16_t kMaxPacket = 36;
    static constexpr std::uint16_t kMidiInMaxPacket = 16;
    static constexpr std::uint16_t kMidiOutMaxPacket = 8;
    static constexpr std::uint8_t kSetting = 5;

    SimProductCUsb();
    static SimUsbDescriptors descriptors(std::uint16_t productId = kProductIds[0]);

    void attached(SimUsbDevice* device) override;
    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    // Raw MIDI bytes to the host in transfers of at most the maximum packet; false off the bus.
    bool sendMidi(const std::vector<std::uint8_t>& bytes);
    // One interrupt IN transfer as given (it may be longer than the maximum packet).
    bool sendTransfer(const std::vector<std::uint8_t>& transfer);
    // The interrupt OUT transfers, in order.
    std::vector<std::vector<std::uint8_t>> midiWrites();
    SimUsbDevice* device();

private:
    std::mutex m_deviceMutex;
    SimUsbDevice* m_device = nullptr;
    std::vector<std::vector<std::uint8_t>> m_writes;
};
