/*
 * Drives a KS device stack from its top as a streaming client would, with hand-built IRPs. A
 * filter is opened first; intersect and createPin need it, and state changes and frames then go to
 * the pin. Creates, closes and properties pass through send, which blocks until the request
 * completes, while submit returns at once and leaves the waiting to the Frame. The static builders
 * make the formats, ranges and MIDI frames as plain bytes for these calls, and writeWav stores PCM
 * in a file.
 */
#include "drivers/avstream/harness/KxAudioGraph.h"

#include "platform/win32/WinGuid.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// The event and the status block live in this stack frame, so the wait has no timeout: returning
// earlier would let the completion write into a dead frame. The result of IofCallDriver is ignored
// because a pended request has no final status yet; the outcome is read from the status block
// after the wait. When no IRP can be allocated, nothing is sent.
KxAudioGraph::Reply send(PDEVICE_OBJECT top, UCHAR major, PFILE_OBJECT file, ULONG code, void* input,
                         ULONG inputLength, void* userBuffer, ULONG outputLength, void* argument = nullptr) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK statusBlock{STATUS_PENDING, 0};
    KxAudioGraph::Reply reply;
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        reply.status = STATUS_INSUFFICIENT_RESOURCES;
        return reply;
    }
    irp->UserEvent = &event;
    irp->UserIosb = &statusBlock;
    irp->UserBuffer = userBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    if (major == IRP_MJ_DEVICE_CONTROL) {
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.DeviceIoControl.Type3InputBuffer = input;
        next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
        next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    } else {
        // A pin create carries its KSPIN_CONNECT here; the other requests leave it null.
        next->Parameters.Others.Argument1 = argument;
    }
    IofCallDriver(top, irp);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    reply.status = statusBlock.Status;
    reply.bytes = statusBlock.Information;
    return reply;
}

// The characters are not copied, so the string must outlive the file object and stay unchanged.
// Lengths are in bytes: 5 characters give 10.
void setName(FILE_OBJECT& file, const std::u16string& name) {
    file.FileName.Buffer = const_cast<WCHAR*>(name.c_str());
    file.FileName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    file.FileName.MaximumLength = file.FileName.Length;
}

// Low byte first, as RIFF wants it: 0x1234 becomes 34 12. put32 builds on this, low half first.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

KxAudioGraph::Object::Object(PDEVICE_OBJECT top, std::u16string name) : m_top(top), m_name(std::move(name)) {
    m_file.DeviceObject = top;
    // Takes m_name, not the moved-from parameter, since the file object keeps pointing into the
    // string.
    setName(m_file, m_name);
}

KxAudioGraph::Object::~Object() {
    close();
}

// Cleanup goes before close, the order in which the I/O manager sends them for a handle. Clearing
// m_open first makes a second call, such as the destructor's after an explicit close, do nothing.
void KxAudioGraph::Object::close() {
    if (!m_open) {
        return;
    }
    m_open = false;
    send(m_top, IRP_MJ_CLEANUP, &m_file, 0, nullptr, 0, nullptr, 0);
    m_closed = send(m_top, IRP_MJ_CLOSE, &m_file, 0, nullptr, 0, nullptr, 0).status;
}

// The request is a KSPROPERTY with the extra bytes directly behind it. The data buffer serves both
// directions: a set reads its value from it, a get writes its answer there. Empty data is sent as
// a null buffer of length 0.
KxAudioGraph::Reply KxAudioGraph::Object::property(const GUID& set, ULONG id, ULONG flags,
                                                   const std::vector<std::uint8_t>& extra,
                                                   std::vector<std::uint8_t> data) const {
    std::vector<std::uint8_t> request(sizeof(KSPROPERTY) + extra.size());
    KSPROPERTY head{set, id, flags};
    std::memcpy(request.data(), &head, sizeof head);
    if (!extra.empty()) {
        std::memcpy(request.data() + sizeof head, extra.data(), extra.size());
    }
    Reply reply = send(m_top, IRP_MJ_DEVICE_CONTROL, const_cast<PFILE_OBJECT>(&m_file), IOCTL_KS_PROPERTY,
                       request.data(), static_cast<ULONG>(request.size()),
                       data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()));
    reply.data = std::move(data);
    // Cuts the data to what was reported but never grows it. If 104 bytes are reported for a
    // 4-byte buffer, data stays at 4 and reply.bytes still says 104.
    if (reply.bytes < reply.data.size()) {
        reply.data.resize(reply.bytes);
    }
    return reply;
}

KxAudioGraph::Reply KxAudioGraph::Object::nodeProperty(ULONG node, LONG channel, ULONG id, ULONG flags,
                                                       std::vector<std::uint8_t> data) const {
    // The 16 bytes that KSNODEPROPERTY_AUDIO_CHANNEL adds to KSPROPERTY: node id at 0, channel at
    // 8, and after each a reserved word that stays zero.
    std::vector<std::uint8_t> extra(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) - sizeof(KSPROPERTY));
    std::memcpy(extra.data(), &node, sizeof node);
    std::memcpy(extra.data() + 8, &channel, sizeof channel);
    return property(KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY, extra, std::move(data));
}

NTSTATUS KxAudioGraph::Object::setState(KSSTATE state) const {
    std::vector<std::uint8_t> data(4);
    const ULONG value = state;
    std::memcpy(data.data(), &value, sizeof value);
    return property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, {}, data)
        .status;
}

KSSTATE KxAudioGraph::Object::state() const {
    const Reply reply = property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET, {},
                                 std::vector<std::uint8_t>(4));
    ULONG value = 0;
    // A reply of another length leaves the value 0, which is KSSTATE_STOP, so a get that returns
    // no data reads as stopped.
    if (reply.data.size() == 4) {
        std::memcpy(&value, reply.data.data(), sizeof value);
    }
    return static_cast<KSSTATE>(value);
}

std::unique_ptr<KxAudioGraph::Object> KxAudioGraph::openFilter(const std::u16string& reference,
                                                               NTSTATUS* status) const {
    std::unique_ptr<Object> filter(new Object(m_top, u"\\" + reference));
    const NTSTATUS result = send(m_top, IRP_MJ_CREATE, filter->file(), 0, nullptr, 0, nullptr, 0).status;
    if (status != nullptr) {
        *status = result;
    }
    if (!NT_SUCCESS(result)) {
        // A refused create is followed by a close without cleanup, sent directly because m_open is
        // set on success alone.
        send(m_top, IRP_MJ_CLOSE, filter->file(), 0, nullptr, 0, nullptr, 0);
        return nullptr;
    }
    filter->m_open = true;
    return filter;
}

// Behind the KSPROPERTY go the pin id, a reserved word, then a KSMULTIPLE_ITEM with its size and
// count, and the ranges. Size and count are filled in last, once the ranges are in place.
KxAudioGraph::Reply KxAudioGraph::intersect(const Object& filter, ULONG pinId,
                                            const std::vector<std::vector<std::uint8_t>>& ranges,
                                            ULONG outputLength) const {
    std::vector<std::uint8_t> extra(8 + sizeof(KSMULTIPLE_ITEM));
    std::memcpy(extra.data(), &pinId, sizeof pinId);
    ULONG count = 0;
    for (const auto& range : ranges) {
        extra.insert(extra.end(), range.begin(), range.end());
        // Each range starts on an 8-byte boundary: with the 16 bytes in front, an 84-byte range
        // ends at 100 and is padded to 104.
        extra.resize((extra.size() + 7) & ~std::size_t{7});
        ++count;
    }
    // Leaves out the pin id and the reserved word but counts the item header and the padding: 104
    // bytes in all give 96.
    const ULONG size = static_cast<ULONG>(extra.size() - 8);
    std::memcpy(extra.data() + 8, &size, sizeof size);
    std::memcpy(extra.data() + 12, &count, sizeof count);
    return filter.property(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, extra,
                           std::vector<std::uint8_t>(outputLength));
}

std::unique_ptr<KxAudioGraph::Object> KxAudioGraph::createPin(Object& filter, ULONG pinId,
                                                              const std::vector<std::uint8_t>& format,
                                                              NTSTATUS* status) const {
    std::unique_ptr<Object> pin(new Object(m_top, u"\\{146F1A80-4791-11D0-A5D6-28DB04C10000}"));
    // Ties the pin to its filter; the pointer goes into the filter's Object, which must therefore
    // outlive the pin.
    pin->m_file.RelatedFileObject = filter.file();
    // The data format follows the KSPIN_CONNECT directly. The buffer is local, which suffices
    // because send returns after the create has completed.
    std::vector<std::uint8_t> connect(sizeof(KSPIN_CONNECT) + format.size());
    KSPIN_CONNECT head{pinId, 0};
    std::memcpy(connect.data(), &head, sizeof head);
    std::memcpy(connect.data() + sizeof head, format.data(), format.size());
    const NTSTATUS result =
        send(m_top, IRP_MJ_CREATE, pin->file(), 0, nullptr, 0, nullptr, 0, connect.data()).status;
    if (status != nullptr) {
        *status = result;
    }
    if (!NT_SUCCESS(result)) {
        send(m_top, IRP_MJ_CLOSE, pin->file(), 0, nullptr, 0, nullptr, 0);
        return nullptr;
    }
    pin->m_open = true;
    return pin;
}

// The IRP holds raw pointers to the frame's header, event, status block and data, and no reference
// to the frame itself. The caller must keep the returned pointer until the frame is done, and
// m_data must have its final size before this call, since resizing could move the buffer.
std::shared_ptr<KxAudioGraph::Frame> KxAudioGraph::submit(Object& pin, std::shared_ptr<Frame> frame,
                                                          ULONG code) const {
    PDEVICE_OBJECT top = m_top;
    frame->m_header.Size = sizeof(KSSTREAM_HEADER);
    frame->m_header.Data = frame->m_data.data();
    KeInitializeEvent(&frame->m_event, NotificationEvent, FALSE);
    frame->m_statusBlock = IO_STATUS_BLOCK{STATUS_PENDING, 0};
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    irp->UserEvent = &frame->m_event;
    irp->UserIosb = &frame->m_statusBlock;
    irp->UserBuffer = &frame->m_header;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    next->FileObject = pin.file();
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(KSSTREAM_HEADER);
    IofCallDriver(top, irp);
    return frame;
}

// Polls without blocking. The notification event stays signaled, so a wait after this returns true
// comes back at once.
bool KxAudioGraph::Frame::done() {
    return KeReadStateEvent(&m_event) != 0;
}

NTSTATUS KxAudioGraph::Frame::wait() {
    KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, nullptr);
    return m_statusBlock.Status;
}

std::shared_ptr<KxAudioGraph::Frame> KxAudioGraph::submitRender(Object& pin,
                                                                std::vector<std::uint8_t> data) const {
    auto frame = std::make_shared<Frame>();
    frame->m_data = std::move(data);
    frame->m_header.FrameExtent = static_cast<ULONG>(frame->m_data.size());
    // The whole buffer counts as valid data, so the pin is offered every byte of it.
    frame->m_header.DataUsed = frame->m_header.FrameExtent;
    return submit(pin, frame, IOCTL_KS_WRITE_STREAM);
}

std::shared_ptr<KxAudioGraph::Frame> KxAudioGraph::submitCapture(Object& pin, ULONG extent) const {
    auto frame = std::make_shared<Frame>();
    // Sized before submit takes the data pointer; bytes the driver does not write read as 0.
    frame->m_data.assign(extent, 0);
    frame->m_header.FrameExtent = extent;
    return submit(pin, frame, IOCTL_KS_READ_STREAM);
}

std::vector<std::uint8_t> KxAudioGraph::musicFormat() {
    KSDATAFORMAT format{
        sizeof(KSDATAFORMAT),       0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
        KSDATAFORMAT_SPECIFIER_NONE};
    std::vector<std::uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// Lays out a KSMUSICFORMAT: time delta 0, the byte count, then the MIDI bytes padded to 4. Three
// bytes give a 12-byte frame, five give 16. A nonzero size replaces the computed one and must be
// at least 8 plus the MIDI length; the count still gives the real number of bytes.
std::vector<std::uint8_t> KxAudioGraph::musicEvent(const std::vector<std::uint8_t>& midi, std::size_t size) {
    const ULONG count = static_cast<ULONG>(midi.size());
    std::vector<std::uint8_t> frame(size != 0 ? size : 8 + ((count + 3) & ~3u), 0);
    std::memcpy(frame.data() + 4, &count, 4);
    if (!midi.empty()) {
        std::memcpy(frame.data() + 8, midi.data(), midi.size());
    }
    return frame;
}

// Sample size and block align are one frame over all channels: 2 channels of 16 bits give 4 bytes,
// and at 48000 Hz 192000 bytes per second. Valid bits equal container bits, so 24-bit samples are
// packed in 3 bytes.
std::vector<std::uint8_t> KxAudioGraph::waveFormat(ULONG channels, ULONG rate, ULONG bits, ULONG mask) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format,
                         0,
                         channels * bits / 8,
                         0,
                         KSDATAFORMAT_TYPE_AUDIO,
                         KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    WAVEFORMATEXTENSIBLE& wave = format.WaveFormatExt;
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<USHORT>(channels);
    wave.Format.nSamplesPerSec = rate;
    wave.Format.nBlockAlign = static_cast<USHORT>(channels * bits / 8);
    wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
    wave.Format.wBitsPerSample = static_cast<USHORT>(bits);
    // The bytes WAVEFORMATEXTENSIBLE adds behind WAVEFORMATEX: 2 for the valid bits, 4 for the
    // mask, 16 for the subformat.
    wave.Format.cbSize = 22;
    wave.wValidBitsPerSample = static_cast<USHORT>(bits);
    // A mask of 0 asks for the default: front left and right for two channels, no speaker
    // positions for other counts.
    wave.dwChannelMask = mask != 0 ? mask : (channels == 2 ? 0x3 : 0);
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::vector<std::uint8_t> bytes(sizeof format);
    std::memcpy(bytes.data(), &format, sizeof format);
    return bytes;
}

// The result can serve as one entry of the ranges given to intersect. The specifier comes first
// among the parameters but last in the structure.
std::vector<std::uint8_t> KxAudioGraph::audioRange(const GUID& specifier, ULONG maxChannels, ULONG minBits,
                                                   ULONG maxBits, ULONG minRate, ULONG maxRate,
                                                   const GUID& major, const GUID& sub) {
    KSDATARANGE_AUDIO range{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, major, sub, specifier},
                            maxChannels,
                            minBits,
                            maxBits,
                            minRate,
                            maxRate};
    std::vector<std::uint8_t> bytes(sizeof range);
    std::memcpy(bytes.data(), &range, sizeof range);
    return bytes;
}

bool KxAudioGraph::writeWav(const std::string& path, const std::vector<std::uint8_t>& pcm, ULONG channels,
                            ULONG rate, ULONG bits) {
    std::vector<std::uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 bytes, so it is the rest of the 44-byte header plus the
    // data: 1000 bytes of PCM give 1036.
    put32(head, static_cast<std::uint32_t>(36 + pcm.size()));
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(head, 16);
    put16(head, WAVE_FORMAT_PCM);
    put16(head, channels);
    put32(head, rate);
    put32(head, rate * channels * bits / 8);
    put16(head, channels * bits / 8);
    put16(head, bits);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    put32(head, static_cast<std::uint32_t>(pcm.size()));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    // A failed open is caught here too, since the stream keeps its error state through both
    // writes.
    return static_cast<bool>(out);
}
