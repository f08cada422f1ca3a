/*
 * Plays the device side of a simulated USB audio, MIDI and bus unit. The host reads the
 * descriptors, reaches the clock through control, and may stream once interfaceSet has recorded
 * setting 1 for that direction; isoIn then makes packets and isoOut checks them, joined by
 * m_loopbackFrames when loopback is on. Bulk transfers arrive in bulkOut, which splits them
 * between the MIDI checker and the bus receiver. Stream, counter and test-switch state sits under
 * m_mutex, which is not recursive, while calls into m_device hold m_hostMutex instead, because
 * they can lead straight back into these callbacks.
 */
#include "sim/floorunit/SimFloorUnitUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;
constexpr std::uint8_t kCsEndpoint = 0x25;
constexpr std::uint8_t kRequestCur = 0x01;
constexpr std::uint8_t kRequestRange = 0x02;
constexpr std::uint16_t kSamplingFrequencyControl = 0x0100;
// The entity goes in the high byte and the interface in the low byte, as wIndex carries them: 0x10
// and 1 give 0x1001.
constexpr std::uint16_t kClockIndex =
    (SimFloorUnitUsb::kClockEntity << 8) | SimFloorUnitUsb::kControlInterface;

// Appends the value low byte first, the order of USB fields: 48000 is 0xBB80 and becomes 80 BB 00
// 00.
void putU32(std::vector<std::uint8_t>& data, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The streaming setting's general and format descriptors: 8 channels of 24 bits in 4-byte slots.
void streamingSetting(SimUsbDescriptorBuilder& builder, std::uint8_t number, std::uint8_t terminal) {
    // Setting 0 has no endpoint, so an idle stream reserves no bandwidth. Setting 1 must stay the
    // last one begun here, since the caller adds the isochronous endpoint straight after this
    // returns.
    builder.interface(number, 0, kAudio, 2, 0x20);
    builder.interface(number, 1, kAudio, 2, 0x20)
        .classSpecific(kCsInterface, {0x01, terminal, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 8, 0, 0, 0, 0, 0})
        .classSpecific(kCsInterface, {0x02, 0x01, 4, 24});
}

} // namespace

SimUsbDescriptors SimFloorUnitUsb::descriptors(std::uint16_t productId) {
    SimUsbDescriptorBuilder builder(productId);
    // The class triple EF/02/01 tells the host to look for interface association descriptors. It
    // is needed for the association below, which binds the four audio interfaces into one function
    // and leaves the bus interface on its own.
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xEF, 2, 1);
    builder.interface(kBusInterface, 0, 0xFF)
        .endpoint(kBusOut, 0x02, kBulkMaxPacket, 0)
        .endpoint(kBusIn, 0x02, kBulkMaxPacket, 0);
    // The association names a first interface and a count, so the audio interfaces must keep the
    // consecutive numbers 1 to 4.
    builder.iad(kControlInterface, 4, kAudio, 0, 0x20);
    // Header (audio 2.0, category 8), then the clock source: internal fixed, frequency readable.
    builder.interface(kControlInterface, 0, kAudio, 1, 0x20)
        .classSpecific(kCsInterface, {0x01, 0x00, 0x02, 0x08, 0x3C, 0x00, 0x00})
        .classSpecific(kCsInterface, {0x0A, kClockEntity, 0x01, 0x01, 0x00, 0x00});
    streamingSetting(builder, kOutInterface, 0x01);
    // An interval of 1 means one packet per microframe. 48000 frames over 8000 microframes is 6
    // frames or 192 bytes, and the 224 byte maximum leaves room for a seventh.
    builder.endpoint(kIsoOut, 0x05, kIsoMaxPacket, 1).classSpecific(kCsEndpoint, {0x01, 0, 0, 0, 0, 0});
    streamingSetting(builder, kInInterface, 0x02);
    // 0x25 is the asynchronous type of the OUT endpoint plus the implicit feedback usage bits: the
    // frame counts of the IN packets tell the host how fast to send OUT.
    builder.endpoint(kIsoIn, 0x25, kIsoMaxPacket, 1).classSpecific(kCsEndpoint, {0x01, 0, 0, 0, 0, 0});
    builder.interface(kMidiInterface, 0, kAudio, 3, 0)
        .endpoint(kMidiOut, 0x02, kBulkMaxPacket, 0)
        .endpoint(kMidiIn, 0x02, kBulkMaxPacket, 0);
    return builder.build();
}

// The pattern must not become empty, because isoIn indexes it and takes a remainder by its size;
// an empty argument therefore falls back to 6. The counts are not checked here, and isoIn cuts an
// oversized packet to the host's buffer.
void SimFloorUnitUsb::setFramePattern(const std::vector<std::uint8_t>& pattern) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pattern = pattern.empty() ? std::vector<std::uint8_t>{6} : pattern;
    m_patternIndex = 0;
}

// The delay is made by filling the queue with silent frames in advance: with 12 frames and 6 per
// microframe, the first two IN packets are silent and the third carries the first OUT frames. Each
// call discards what was queued before.
void SimFloorUnitUsb::setLoopback(bool on, std::uint32_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loopback = on;
    m_loopbackFrames.assign(on ? frames : 0, Frame{});
}

// Works once: isoIn takes the value and sets it back to 0. As 0 stands for no injection, an empty
// packet cannot be asked for this way.
void SimFloorUnitUsb::injectInLength(std::uint16_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_injectedLength = bytes;
}

void SimFloorUnitUsb::refuseClock(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseClock = on;
}

void SimFloorUnitUsb::refuseStreamingSetting(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseStreaming = on;
}

// Switching off stops the collecting but leaves the samples gathered so far, so a later switch on
// appends to them.
void SimFloorUnitUsb::keepOutSamples(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepOut = on;
}

bool SimFloorUnitUsb::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    // Bits 5 and 6 hold the request type and bits 0 to 4 the recipient. Both 0x21 (to the device)
    // and 0xA1 (to the host) give type 1, class, and recipient 1, interface.
    const std::uint8_t type = (setup.bmRequestType >> 5) & 3;
    const std::uint8_t recipient = setup.bmRequestType & 0x1F;
    if (type == 1 && recipient == 1 && setup.wIndex == kClockIndex &&
        setup.wValue == kSamplingFrequencyControl) {
        return clockRequest(setup, data);
    }
    protocolError("a class or vendor request the unit does not know");
    return false;
}

// For an IN request data is filled with the answer; for an OUT request it already holds the host's
// bytes. False refuses the request, with a protocol error unless refuseClock caused it.
bool SimFloorUnitUsb::clockRequest(const WDF_USB_CONTROL_SETUP_PACKET& setup,
                                   std::vector<std::uint8_t>& data) {
    const bool in = (setup.bmRequestType & 0x80) != 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (setup.bRequest == kRequestCur) {
        if (setup.wLength != 4) {
            protocolError("a clock CUR request of a length other than 4");
            return false;
        }
        // Checked after the length, so a request of the wrong length is a protocol error even
        // while the clock refuses. A refused request is not counted.
        if (m_refuseClock) {
            return false;
        }
        if (in) {
            ++m_curRequests;
            data.clear();
            putU32(data, kSampleRate);
            return true;
        }
        // Reads the rate low byte first. Data of another size becomes 0, which fails the
        // comparison below. The top byte is widened to unsigned before its shift so that it cannot
        // run into an int's sign bit.
        const std::uint32_t rate = data.size() == 4
                                       ? static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                                    static_cast<std::uint32_t>(data[3]) << 24)
                                       : 0;
        if (rate != kSampleRate) {
            protocolError("a clock rate other than 48000 set");
            return false;
        }
        // Setting 48000 succeeds and changes nothing, as the clock is fixed. m_curRequests counts
        // the reads, not these sets.
        return true;
    }
    if (setup.bRequest == kRequestRange && in) {
        // A parameter block of at least its count of subranges.
        if (setup.wLength < 2) {
            protocolError("a clock RANGE request shorter than 2");
            return false;
        }
        if (m_refuseClock) {
            return false;
        }
        // The block is a 16-bit count of 1, then minimum, maximum and step: 2 + 3 * 4 = 14 bytes.
        // It is built whole whatever wLength asks for, so a host may request 2 bytes first to
        // learn the count. Equal limits with step 0 describe a single rate.
        ++m_rangeRequests;
        data = {1, 0};
        putU32(data, kSampleRate);
        putU32(data, kSampleRate);
        putU32(data, 0);
        return true;
    }
    protocolError("a clock request the unit does not know");
    return false;
}

// Setting 0 stays acceptable during a refusal, so the host can still stop a stream.
bool SimFloorUnitUsb::acceptsSetting(std::uint8_t interfaceNumber, std::uint8_t alternate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !(m_refuseStreaming && alternate == 1 &&
             (interfaceNumber == kOutInterface || interfaceNumber == kInInterface));
}

// Selecting a configuration puts the interfaces back to setting 0, as USB defines it. Both streams
// then count as stopped until interfaceSet sees setting 1 again.
void SimFloorUnitUsb::configurationSet(std::uint8_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(std::begin(m_settings), std::end(m_settings), 0);
}

void SimFloorUnitUsb::interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the index inside m_settings, which has one entry for each of the five interfaces.
    if (interfaceNumber >= kInterfaces) {
        protocolError("a selection of an interface the unit does not have");
        return;
    }
    m_settings[interfaceNumber] = alternate;
    // Each stream starts its sequences from frame 0.
    if (interfaceNumber == kInInterface && alternate == 1) {
        // Restarts the IN count and the pattern only. The loopback queue, the underrun count and
        // the OUT counters carry on across a restart.
        m_inFrames = 0;
        m_patternIndex = 0;
    }
}

std::size_t SimFloorUnitUsb::isoIn(std::uint8_t endpoint, std::uint64_t, std::uint8_t* data,
                                   std::size_t maxLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kIsoIn || m_settings[kInInterface] != 1) {
        protocolError("isochronous IN outside the streaming setting");
        return 0;
    }
    // A pattern entry of 6 gives 6 * 32 = 192 bytes. The index moves on even when an injected
    // length replaces this one, so the injection takes the place of one pattern step.
    std::size_t length = m_pattern[m_patternIndex] * kFrameBytes;
    m_patternIndex = (m_patternIndex + 1) % m_pattern.size();
    if (m_injectedLength != 0) {
        length = m_injectedLength;
        m_injectedLength = 0;
    }
    // The cut comes after the injection, so no length chosen here writes past the host's buffer.
    length = std::min(length, maxLength);
    // A length need not be whole frames: an injected 100 gives 3 frames and leaves 4 bytes for the
    // fill at the end.
    const std::size_t frames = length / kFrameBytes;
    for (std::size_t f = 0; f < frames; ++f) {
        Frame frame{};
        if (!m_loopback) {
            for (std::uint32_t c = 0; c < kChannels; ++c) {
                // Channel 3 at frame 5 is 3 << 21 | 5 = 0x600005, which goes out as A5 05 00 60.
                frame[c] = sequenceSample(c, m_inFrames);
            }
        } else if (!m_loopbackFrames.empty()) {
            frame = m_loopbackFrames.front();
            m_loopbackFrames.pop_front();
        } else {
            // The frame stays silent, so a dry queue costs the host its data but not its packet
            // length. Underruns are counted in frames, not packets.
            ++m_underruns;
        }
        std::uint8_t* at = data + f * kFrameBytes;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            at[c * 4] = kInSlotFill;
            at[c * 4 + 1] = static_cast<std::uint8_t>(frame[c]);
            at[c * 4 + 2] = static_cast<std::uint8_t>(frame[c] >> 8);
            at[c * 4 + 3] = static_cast<std::uint8_t>(frame[c] >> 16);
        }
        // Counts looped and silent frames too, so the sequences resume at the current count, not
        // at 0, when loopback is switched off.
        ++m_inFrames;
    }
    std::fill(data + frames * kFrameBytes, data + length, 0xEE);
    return length;
}

void SimFloorUnitUsb::isoOut(std::uint8_t endpoint, std::uint64_t, const std::uint8_t* data,
                             std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kIsoOut || m_settings[kOutInterface] != 1) {
        protocolError("isochronous OUT outside the streaming setting");
        return;
    }
    ++m_outPackets;
    // A packet counts as malformed once at most, whatever is wrong with it, and its whole frames
    // are still decoded. 200 bytes are malformed yet give 6 frames; 256 bytes are too long and
    // give the first 7. An empty packet is well formed.
    bool malformed = length % kFrameBytes != 0 || length > kIsoMaxPacket;
    const std::size_t frames = std::min<std::size_t>(length, kIsoMaxPacket) / kFrameBytes;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* at = data + f * kFrameBytes;
        Frame frame{};
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            malformed = malformed || at[c * 4] != 0;
            // The 24 bits are kept without sign extension, so a sample of -1 is stored as
            // 0xFFFFFF.
            frame[c] = static_cast<std::uint32_t>(at[c * 4 + 1] | at[c * 4 + 2] << 8 | at[c * 4 + 3] << 16);
            if (m_keepOut) {
                m_out[c].push_back(frame[c]);
            }
        }
        if (m_loopback) {
            m_loopbackFrames.push_back(frame);
        }
        ++m_outFrames;
    }
    if (malformed) {
        ++m_malformed;
    }
}

// Taking m_hostMutex makes this wait until a call another thread has running in the old device is
// over. A null device makes sendBusIn and sendMidi return false.
void SimFloorUnitUsb::attached(SimUsbDevice* device) {
    std::lock_guard<std::recursive_mutex> lock(m_hostMutex);
    m_device = device;
}

void SimFloorUnitUsb::setBusReceiver(std::function<void(const std::uint8_t*, std::size_t)> receiver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busReceiver = std::move(receiver);
}

// m_mutex is left free on purpose: queueIn may come back into a callback on this thread, and that
// callback takes m_mutex.
bool SimFloorUnitUsb::sendBusIn(const std::uint8_t* data, std::size_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_hostMutex);
    if (m_device == nullptr) {
        return false;
    }
    m_device->queueIn(kBusIn, std::vector<std::uint8_t>(data, data + size));
    return true;
}

// Switching off leaves the captured transfers in place, and capturedBusOut returns a copy without
// emptying the list.
void SimFloorUnitUsb::captureBusOut(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_captureBusOut = on;
}

std::vector<std::vector<std::uint8_t>> SimFloorUnitUsb::capturedBusOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_capturedBusOut;
}

std::uint64_t SimFloorUnitUsb::busOutTransfers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_busOutTransfers;
}

// Letting go can run bulkOut on this thread for the waiting transfers, so it must not be called
// with m_mutex held.
void SimFloorUnitUsb::holdBusOut(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_hostMutex);
    if (m_device != nullptr) {
        m_device->holdOut(kBusOut, on);
    }
}

std::size_t SimFloorUnitUsb::heldBusOut() {
    std::lock_guard<std::recursive_mutex> lock(m_hostMutex);
    return m_device != nullptr ? m_device->heldOut(kBusOut) : 0;
}

std::vector<SimFloorUnitUsb::MidiEvent> SimFloorUnitUsb::midiEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_midiEvents;
}

// The events are joined before the lock is taken: 3 events make one transfer of 12 bytes. An empty
// list still queues a transfer, of no bytes.
bool SimFloorUnitUsb::sendMidi(const std::vector<MidiEvent>& events) {
    std::vector<std::uint8_t> transfer;
    for (const MidiEvent& event : events) {
        transfer.insert(transfer.end(), event.begin(), event.end());
    }
    std::lock_guard<std::recursive_mutex> lock(m_hostMutex);
    if (m_device == nullptr) {
        return false;
    }
    m_device->queueIn(kMidiIn, std::move(transfer));
    return true;
}

void SimFloorUnitUsb::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    // Checked before the endpoint is looked at, so the MIDI and bus paths share one rule and
    // midiOut gets whole 4-byte packets.
    if (length == 0 || length > kBulkMaxPacket || length % 4 != 0) {
        protocolError("a bulk OUT transfer that is empty, longer than 512 bytes or not whole 4-byte units");
        return;
    }
    if (endpoint == kMidiOut) {
        midiOut(data, length);
        return;
    }
    if (endpoint != kBusOut) {
        protocolError("bulk OUT on an endpoint the unit does not have");
        return;
    }
    std::function<void(const std::uint8_t*, std::size_t)> receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_busOutTransfers;
        if (m_captureBusOut) {
            m_capturedBusOut.emplace_back(data, data + length);
            return;
        }
        // The receiver is copied under the lock and called after its release, so it may call back
        // into this class. Captured transfers have returned by now; without a receiver the
        // transfer is counted and dropped.
        receiver = m_busReceiver;
    }
    if (receiver) {
        receiver(data, length);
    }
}

// Derives from the status byte what byte 0 must be and how many MIDI bytes follow, then compares.
// Byte 0 carries the channel in its high half: 93 3C 64 needs 0x39 in front, and 0x09 is refused.
void SimFloorUnitUsb::midiOut(const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t at = 0; at + 4 <= length; at += 4) {
        MidiEvent event{data[at], data[at + 1], data[at + 2], data[at + 3]};
        const std::uint8_t status = event[1];
        std::uint8_t codeIndex = 0xF;
        std::uint8_t bytes = 1;
        if (status >= 0x80 && status < 0xF0) {
            codeIndex = static_cast<std::uint8_t>(status >> 4);
            // Program change and channel pressure have one data byte, the other channel messages
            // two. C2 05 thus counts 2 bytes, needs 0x2C in front and a last byte of 0.
            bytes = codeIndex == 0xC || codeIndex == 0xD ? 2 : 3;
        } else if (status == 0xF1 || status == 0xF3) {
            codeIndex = 2;
            bytes = 2;
        } else if (status == 0xF2) {
            codeIndex = 3;
            bytes = 3;
        }
        const std::uint8_t channel = status >= 0x80 && status < 0xF0 ? status & 0x0F : 0;
        bool sound = status >= 0x80 && status != 0xF0 && status != 0xF7 &&
                     event[0] == static_cast<std::uint8_t>(channel << 4 | codeIndex);
        // Byte 0 is not part of the message, so the unused bytes start at bytes + 1: a two-byte
        // message checks index 3, and a lone F8 checks 2 and 3.
        for (std::uint8_t i = bytes + 1; i < 4; ++i) {
            sound = sound && event[i] == 0;
        }
        if (!sound) {
            protocolError("a MIDI event packet that does not match its status byte");
            // One bad packet costs one protocol error; the rest of the transfer is still read.
            continue;
        }
        m_midiEvents.push_back(event);
    }
}

std::uint8_t SimFloorUnitUsb::alternateSetting(std::uint8_t interfaceNumber) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return interfaceNumber < kInterfaces ? m_settings[interfaceNumber] : 0;
}

std::vector<std::uint32_t> SimFloorUnitUsb::outSamples(std::uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel < kChannels ? m_out[channel] : std::vector<std::uint32_t>{};
}

// Counts since the IN stream last started, whereas outFrames runs on over the unit's whole life.
std::uint64_t SimFloorUnitUsb::inFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFrames;
}

std::uint64_t SimFloorUnitUsb::outFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outFrames;
}

std::uint64_t SimFloorUnitUsb::outPackets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outPackets;
}

std::uint64_t SimFloorUnitUsb::malformedOutPackets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_malformed;
}

std::uint64_t SimFloorUnitUsb::loopbackUnderruns() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_underruns;
}

std::uint32_t SimFloorUnitUsb::clockCurRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_curRequests;
}

std::uint32_t SimFloorUnitUsb::clockRangeRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rangeRequests;
}
