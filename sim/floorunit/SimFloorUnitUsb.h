#pragma once
// The floor unit's USB face: a high-speed audio-class-2 function of five interfaces, 0 the device
// bus (bulk), 1 audio control with its clock source 0x10 fixed at 48 kHz, 2 streaming OUT and 3
// streaming IN (setting 1: one isochronous endpoint of 224 bytes), 4 MIDI (bulk). The bulk
// endpoints are in the descriptors; their traffic is not served yet.
//
// Audio frames are 8 slots of 4 bytes, the 24-bit sample in the upper three bytes. Each IN
// microframe carries the next count of a repeating pattern of frames (default 6); IN samples are
// per-channel sequences, the channel in the top 3 bits and the frame count below, or in loopback
// mode what came in on OUT k frames earlier. The OUT checker decodes every packet per channel and
// counts malformed ones (not whole frames, too long, a slot's byte 0 not 0).
//
// As a strict peer it counts as protocol errors: streaming outside setting 1, class requests it
// does not know, a clock request of the wrong length, a rate other than 48000 set, a bulk OUT
// transfer that is empty, longer than 512 bytes or not whole 4-byte units, and a MIDI event
// whose byte 0 does not match its status byte, that starts with a data byte or 0xF0 / 0xF7, or
// whose unused bytes are not 0.

#include "sim/usb/SimUsbDescriptors.h"
#include "sim/usb/SimUsbModel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class SimFloorUnitUsb : public SimUsbModel {
public:
    static constexpr std::uint8_t kBusOut = 0x01;
    static constexpr std::uint8_t kBusIn = 0x81;
    static constexpr std::uint8_t kIsoOut = 0x02;
    static constexpr std::uint8_t kIsoIn = 0x83;
    static constexpr std::uint8_t kMidiOut = 0x04;
    static constexpr std::uint8_t kMidiIn = 0x84;
    static constexpr std::uint8_t kBusInterface = 0;
    static constexpr std::uint8_t kControlInterface = 1;
    static constexpr std::uint8_t kOutInterface = 2;
    static constexpr std::uint8_t kInInterface = 3;
    static constexpr std::uint8_t kMidiInterface = 4;
    static constexpr std::uint8_t kInterfaces = 5;
    static constexpr std::uint8_t kClockEntity = 0x10;
    static constexpr std::uint16_t kIsoMaxPacket = 224;
    static constexpr std::uint16_t kBulkMaxPacket = 512;
    static constexpr std::uint32_t kSampleRate = 48000;
    static constexpr std::uint32_t kChannels = 8;
    static constexpr std::uint32_t kFrameBytes = 32;
    // The byte IN slots carry below the sample; the host ignores it.
    static constexpr std::uint8_t kInSlotFill = 0xA5;

    static SimUsbDescriptors descriptors(std::uint16_t productId);
    // Channel c's sample at frame count n of the IN sequence.
    static std::uint32_t sequenceSample(std::uint32_t channel, std::uint64_t frame) {
        return (channel << 21) | static_cast<std::uint32_t>(frame & 0x1FFFFF);
    }

    // Frames per IN microframe, repeating; counts of 1..7.
    void setFramePattern(const std::vector<std::uint8_t>& pattern);
    // IN returns OUT `frames` frames later (silence until then); off returns the sequences.
    void setLoopback(bool on, std::uint32_t frames);
    // The next IN packet carries `bytes` (whole frames of the stream, the rest filled).
    void injectInLength(std::uint16_t bytes);
    // The clock requests are stalled.
    void refuseClock(bool on);
    // Selecting setting 1 of either streaming interface is stalled.
    void refuseStreamingSetting(bool on);
    // The OUT checker keeps the samples of each channel only while asked.
    void keepOutSamples(bool on);

    using MidiEvent = std::array<std::uint8_t, 4>;
    // Where device-bus OUT transfers go (the unit's bus side).
    void setBusReceiver(std::function<void(const std::uint8_t*, std::size_t)> receiver);
    // One device-bus IN transfer to the host; false when the face is on no bus.
    bool sendBusIn(const std::uint8_t* data, std::size_t size);
    // Device-bus OUT transfers are kept here instead of reaching the bus side.
    void captureBusOut(bool on);
    std::vector<std::vector<std::uint8_t>> capturedBusOut();
    std::uint64_t busOutTransfers();
    // Bulk OUT of the device bus waits on the bus while held; letting go delivers it in order.
    void holdBusOut(bool on);
    std::size_t heldBusOut();
    // The MIDI events received, in order.
    std::vector<MidiEvent> midiEvents();
    // One MIDI IN transfer carrying the events; false when the face is on no bus.
    bool sendMidi(const std::vector<MidiEvent>& events);

    void attached(SimUsbDevice* device) override;
    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    bool acceptsSetting(std::uint8_t interfaceNumber, std::uint8_t alternate) override;
    void configurationSet(std::uint8_t value) override;
    void interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) override;
    std::size_t isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                      std::size_t maxLength) override;
    void isoOut(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data,
                std::size_t length) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    std::uint8_t alternateSetting(std::uint8_t interfaceNumber);
    std::vector<std::uint32_t> outSamples(std::uint32_t channel);
    std::uint64_t inFrames();
    std::uint64_t outFrames();
    std::uint64_t outPackets();
    std::uint64_t malformedOutPackets();
    std::uint64_t loopbackUnderruns();
    // Clock requests answered: sampling-frequency CUR and RANGE.
    std::uint32_t clockCurRequests();
    std::uint32_t clockRangeRequests();

private:
    using Frame = std::array<std::uint32_t, kChannels>;

    bool clockRequest(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data);
    void midiOut(const std::uint8_t* data, std::size_t length);

    // Guards the device the face sits in, held around calls into it (never with m_mutex): a
    // delivery may come back to the face on the same thread.
    std::recursive_mutex m_hostMutex;
    SimUsbDevice* m_device = nullptr;
    std::function<void(const std::uint8_t*, std::size_t)> m_busReceiver;
    bool m_captureBusOut = false;
    std::vector<std::vector<std::uint8_t>> m_capturedBusOut;
    std::uint64_t m_busOutTransfers = 0;
    std::vector<MidiEvent> m_midiEvents;

    std::mutex m_mutex;
    std::uint8_t m_settings[kInterfaces] = {};
    std::vector<std::uint8_t> m_pattern{6};
    std::size_t m_patternIndex = 0;
    std::uint16_t m_injectedLength = 0;
    bool m_loopback = false;
    std::deque<Frame> m_loopbackFrames;
    bool m_refuseClock = false;
    bool m_refuseStreaming = false;
    bool m_keepOut = false;
    std::vector<std::uint32_t> m_out[kChannels];
    std::uint64_t m_inFrames = 0;
    std::uint64_t m_outFrames = 0;
    std::uint64_t m_outPackets = 0;
    std::uint64_t m_malformed = 0;
    std::uint64_t m_underruns = 0;
    std::uint32_t m_curRequests = 0;
    std::uint32_t m_rangeRequests = 0;
};
