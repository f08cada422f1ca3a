#pragma once
// The audio graph: what the system's audio stack does with the stream filter driver, run
// in-process against the driver's device. It opens filters by factory reference string through
// the driver's dispatch hook, asks properties of filters, nodes and pins, intersects caller
// ranges with a pin's, creates a streaming pin with a chosen format, walks its states and moves
// frames: render frames it fills and submits, capture frames it submits empty and collects.

#include "platform/kernel/IoWdm.h"
#include "platform/ks/KsStream.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class KxAudioGraph {
public:
    struct Reply {
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR bytes = 0;
        std::vector<std::uint8_t> data;
    };

    // A handle on a filter or a pin: its file object and the requests sent on it.
    class Object {
    public:
        ~Object();
        Object(const Object&) = delete;
        Object& operator=(const Object&) = delete;

        // A property request: `extra` follows the KSPROPERTY head (a pin id, a node id and a
        // channel), `data` is the data buffer (its size is the output length).
        Reply property(const GUID& set, ULONG id, ULONG flags, const std::vector<std::uint8_t>& extra,
                       std::vector<std::uint8_t> data) const;
        // A node's property with KSNODEPROPERTY_AUDIO_CHANNEL (topology flag set).
        Reply nodeProperty(ULONG node, LONG channel, ULONG id, ULONG flags,
                           std::vector<std::uint8_t> data) const;
        NTSTATUS setState(KSSTATE state) const;
        KSSTATE state() const;
        PFILE_OBJECT file() { return &m_file; }
        NTSTATUS closeStatus() const { return m_closed; }
        void close();

    private:
        friend class KxAudioGraph;
        Object(PDEVICE_OBJECT top, std::u16string name);
        PDEVICE_OBJECT m_top;
        std::u16string m_name;
        FILE_OBJECT m_file{};
        bool m_open = false;
        NTSTATUS m_closed = STATUS_SUCCESS;
    };

    // One frame on its way: render frames carry data, capture frames room.
    class Frame {
    public:
        bool done();
        // Waits for the frame to come back (the clock moves on meanwhile).
        NTSTATUS wait();
        const KSSTREAM_HEADER& header() const { return m_header; }
        const std::vector<std::uint8_t>& data() const { return m_data; }

    private:
        friend class KxAudioGraph;
        KSSTREAM_HEADER m_header{};
        std::vector<std::uint8_t> m_data;
        KEVENT m_event{};
        IO_STATUS_BLOCK m_statusBlock{};
    };

    explicit KxAudioGraph(PDEVICE_OBJECT top) : m_top(top) {}

    // The filter of a factory ("GLOBAL", "AudioRender", ...); null with `status` when refused.
    std::unique_ptr<Object> openFilter(const std::u16string& reference, NTSTATUS* status = nullptr) const;
    // The pin's proposal for the caller's ranges (each a whole KSDATARANGE record).
    Reply intersect(const Object& filter, ULONG pinId, const std::vector<std::vector<std::uint8_t>>& ranges,
                    ULONG outputLength) const;
    std::unique_ptr<Object> createPin(Object& filter, ULONG pinId, const std::vector<std::uint8_t>& format,
                                      NTSTATUS* status = nullptr) const;
    // A render frame holding `data` (data-used its size), or a capture frame with `extent` bytes
    // of room.
    std::shared_ptr<Frame> submitRender(Object& pin, std::vector<std::uint8_t> data) const;
    std::shared_ptr<Frame> submitCapture(Object& pin, ULONG extent) const;

    // A KSDATAFORMAT_WAVEFORMATEXTENSIBLE of 104 bytes for PCM at the given shape.
    static std::vector<std::uint8_t> waveFormat(ULONG channels, ULONG rate, ULONG bits, ULONG mask = 0);
    // The KSDATAFORMAT of the MIDI pins: music, MIDI, no specifier.
    static std::vector<std::uint8_t> musicFormat();
    // A frame of one music event {time 0, byte count, bytes}: `size` bytes, or by default 8 and
    // the count rounded up to 4.
    static std::vector<std::uint8_t> musicEvent(const std::vector<std::uint8_t>& midi, std::size_t size = 0);
    // A KSDATARANGE_AUDIO record (84 bytes) as a caller offers it.
    static std::vector<std::uint8_t> audioRange(const GUID& specifier, ULONG maxChannels, ULONG minBits,
                                                ULONG maxBits, ULONG minRate, ULONG maxRate,
                                                const GUID& major = KSDATAFORMAT_TYPE_AUDIO,
                                                const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM);
    // Writes interleaved little-endian PCM to a WAV file; false when the file cannot be written.
    static bool writeWav(const std::string& path, const std::vector<std::uint8_t>& pcm, ULONG channels,
                         ULONG rate, ULONG bits);

private:
    std::shared_ptr<Frame> submit(Object& pin, std::shared_ptr<Frame> frame, ULONG code) const;

    PDEVICE_OBJECT m_top;
};
