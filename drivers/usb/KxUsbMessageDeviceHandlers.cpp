// The handlers of the message device: IM messages from user mode, AVSM stream messages and the
// internal codes of the AVStream driver, and the queues of pended AVStream requests.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxChannelParameters.h"
#include "vaderadado/common/KxDriverDashboard.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

// Every message starts with this 12-byte header, so a message's own words start at +12, and the
// sizes checked below count from the header: 20 is the header and two words.
constexpr ULONG kHeaderSize = VaderadadoMessageHeader::kSize;

// A view of a request's memory. The request owns the bytes, so the view must not be used once the
// request has been completed or handed to a queue.
struct Buffer {
    std::uint8_t* bytes = nullptr;
    size_t length = 0;
};

// Fetches the input buffer and its actual length. The framework refuses a buffer shorter than
// `minimum`, so after a success that many bytes can be read; after a failure `bytes` must not be
// touched.
NTSTATUS input(WDFREQUEST request, SIZE_T minimum, Buffer* buffer) {
    PVOID data = nullptr;
    const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, minimum, &data, &buffer->length);
    buffer->bytes = static_cast<std::uint8_t*>(data);
    return status;
}

// A message's input of at least `size` bytes, by the request's length and the buffer's: the
// retrieval's failure as it is, a short message STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS messageInput(WDFREQUEST request, SIZE_T inputLength, SIZE_T size, Buffer* buffer) {
    const NTSTATUS status = input(request, kHeaderSize, buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both lengths must reach `size`: the retrieval above only asked for the header, so a message
    // with a valid header and a cut body is caught here. With size 20, a 16-byte message is
    // refused before the word at +16 is read.
    return inputLength < size || buffer->length < size ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

// The bit depth and rate of a message at +12 and +16 (0 keeps the value), both checked before
// either is kept: a refused message changes nothing.
NTSTATUS setClientFormat(KxAudioClient* client, const Buffer& in) {
    // The caller has to have checked at least 20 bytes. The ASIO handler asks for 20 and the AVSM
    // handler for 28, and both layouts keep these two words in the same place.
    const ULONG bits = vaderadadoLoadU32(in.bytes + 12);
    const ULONG rate = vaderadadoLoadU32(in.bytes + 16);
    if ((bits != 0 && !KxAudioClient::IsClientBitDepth(bits)) ||
        (rate != 0 && !KxAudioClient::IsClientRate(rate))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!NT_SUCCESS(client->SetBitDepth(bits)) || !NT_SUCCESS(client->SetSampleRate(rate))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

// The counterpart of input() for the output side. When a request uses buffered I/O, both calls
// give the same memory, so a handler must take what it needs from the input before it writes the
// output.
NTSTATUS output(WDFREQUEST request, SIZE_T minimum, Buffer* buffer) {
    PVOID data = nullptr;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, minimum, &data, &buffer->length);
    buffer->bytes = static_cast<std::uint8_t*>(data);
    return status;
}

// The output of a reply of `size` bytes: taken with at least 12 bytes and an output length of at
// least `size`, else STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS replyBuffer(WDFREQUEST request, SIZE_T outputLength, ULONG size, Buffer* buffer) {
    // Any failure of the retrieval is folded into the same status, so the caller sees one answer
    // for a missing and for a short output buffer.
    if (!NT_SUCCESS(output(request, kHeaderSize, buffer)) || outputLength < size || buffer->length < size) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

// Writes the 12 header bytes without checking the room: the caller has already made sure of it.
// `size` counts the whole message, header included.
void writeHeader(std::uint8_t* bytes, ULONG size, ULONG code, ULONG flags = 0) {
    VaderadadoMessageHeader header;
    header.size = size;
    header.code = code;
    header.flags = flags;
    header.write(bytes, kHeaderSize);
}

// Builds a reply of a header followed by 32-bit words and reports its length. The caller must have
// checked the buffer for the same total, since nothing is checked here.
NTSTATUS reply(const Buffer& buffer, ULONG code, std::initializer_list<ULONG> words, ULONG_PTR* replyLength) {
    // Two words give 12 + 4 * 2 = 20 bytes and three give 24, the sizes the handlers pass to
    // replyBuffer(). A word added to a reply needs the larger size there too.
    const ULONG size = kHeaderSize + 4 * static_cast<ULONG>(words.size());
    writeHeader(buffer.bytes, size, code);
    std::uint8_t* at = buffer.bytes + kHeaderSize;
    for (ULONG word : words) {
        vaderadadoStoreU32(at, word);
        at += 4;
    }
    *replyLength = size;
    return STATUS_SUCCESS;
}

// {24, code, 0, u32 size, u64 address}: the whole pointer, never cut to 32 bits.
NTSTATUS replyAddress(const Buffer& buffer, ULONG code, ULONG size, const void* address,
                      ULONG_PTR* replyLength) {
    // The 24 bytes are the header (12), the size word (4) and the address (8), so the address
    // starts at +16. The callers check the output for 24 bytes first.
    writeHeader(buffer.bytes, 24, code);
    vaderadadoStoreU32(buffer.bytes + 12, size);
    vaderadadoStoreU64(buffer.bytes + 16,
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address)));
    *replyLength = 24;
    return STATUS_SUCCESS;
}

// Sleeps in several short waits after a stop. It blocks the calling thread, so it must run at an
// IRQL that allows waiting, and the stop handlers call it after they have released the client
// lock.
void waitAfterStop() {
    for (ULONG i = 0; i < KxUsbMessageDevice::kStopWaits; ++i) {
        LARGE_INTEGER interval;
        // A negative interval is relative to now and counts units of 100 ns, hence the factor
        // 10000 per millisecond: 5 ms would be -50000. A positive value would be taken as an
        // absolute time.
        interval.QuadPart = -static_cast<LONGLONG>(KxUsbMessageDevice::kStopWaitMs) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
}

// Copies header bytes 7, 6, 5, 4 into bytes 8, 9, 10, 11: the magic mirrored into the ready mark.
void markReady(std::uint8_t* header) {
    // The other side of the shared area can see the mark as soon as it is written, so the callers
    // do this last, once the client has accepted the layout.
    for (int i = 0; i < 4; ++i) {
        header[8 + i] = header[7 - i];
    }
}

// True for a handle whose application has claimed ASIO through HandleAsioGetSharedBuffer(). A
// missing file or application context counts as not owning, so callers can pass `file` unchecked.
bool ownsAsio(const FILE_CONTEXT* file) {
    return file != nullptr && file->appContext != nullptr && file->appContext->OwnsAsio();
}

} // namespace

// Passes a USB control transfer from user mode to the device. The message is the header, the 8
// setup bytes at +12 and, for a transfer to the device, the data from +20; a read returns its data
// behind a reply header.
NTSTATUS KxUsbMessageDevice::HandleUsbControlPacket(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                    SIZE_T outputLength, SIZE_T inputLength,
                                                    ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    // The setup packet itself must be there before any of it is read.
    NTSTATUS status = messageInput(request, inputLength, 20, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    // The setup fields are taken byte by byte, low byte first, so the alignment of the buffer does
    // not matter: bytes 01 02 at +14 give wValue 0x0201.
    setup.bmRequestType = in.bytes[12];
    setup.bRequest = in.bytes[13];
    setup.wValue = static_cast<USHORT>(in.bytes[14] | in.bytes[15] << 8);
    setup.wIndex = static_cast<USHORT>(in.bytes[16] | in.bytes[17] << 8);
    setup.wLength = static_cast<USHORT>(in.bytes[18] | in.bytes[19] << 8);
    // Read now, because the reply written later may lie over this input. A read's reply returns
    // these flags to the sender.
    const ULONG flags = vaderadadoLoadU32(in.bytes + 8);
    // The requested length is kept apart, since setup.wLength is read again after the transfer as
    // the number of bytes moved. It is at most 65535, so the sums with 12 and 20 cannot wrap.
    const ULONG wanted = setup.wLength;
    // Bit 7 of bmRequestType gives the direction: set means device to host, so the data goes into
    // the output buffer.
    if ((setup.bmRequestType & 0x80) != 0) {
        if (outputLength < wanted + kHeaderSize) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        Buffer out;
        status = output(request, kHeaderSize, &out);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (out.length < wanted + kHeaderSize) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // The device's data goes straight to its final place behind the header, with no extra
        // copy. A transfer without a data stage passes null.
        status = SendControlTransferSync(&setup, wanted != 0 ? out.bytes + kHeaderSize : nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        // A device may return less than was asked, and the reply shrinks with it: a request for 18
        // bytes answered with 8 gives a reply of 20 bytes, not 30.
        const ULONG received = setup.wLength;
        writeHeader(out.bytes, kHeaderSize + received, IM_USB_CONTROL_PACKET, flags);
        *replyLength = kHeaderSize + received;
        return STATUS_SUCCESS;
    }
    // For a transfer to the device, the data must follow the setup packet in full: with wLength 4,
    // the message needs 24 bytes.
    if (inputLength < wanted + 20 || in.length < wanted + 20) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    status = SendControlTransferSync(&setup, wanted != 0 ? in.bytes + 20 : nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A short read is a normal answer, but a short write means that part of the data did not reach
    // the device, so it fails. A successful write has no reply bytes.
    return setup.wLength < wanted ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

// Reports the format of the device itself, not that of a client, as bit depth and then rate. It
// reads no input, so the output is the only thing to check.
NTSTATUS KxUsbMessageDevice::HandleAudioGetFormat(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                  SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer out;
    if (!NT_SUCCESS(output(request, 20, &out)) || outputLength < 20) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Kernel code must preserve the floating-point state around its own use of it. The rate is
    // turned into an integer between Save() and Restore(), so that building the reply needs no
    // floating point.
    KxFpuGuard fpu;
    fpu.Save();
    const ULONG rate = static_cast<ULONG>(m_deviceFormat.sampleRate);
    fpu.Restore();
    return reply(out, IM_AUDIO_GET_FORMAT, {m_deviceFormat.bitsPerSample, rate}, replyLength);
}

NTSTATUS KxUsbMessageDevice::HandleAudioGetPpq(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                               SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Four bytes follow the header, so 16 are needed. The input was only fetched to prove that a
    // whole header was sent; no value is taken from it.
    Buffer out;
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 16, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // While streaming the value in use; else the one the next start takes.
    return reply(out, IM_AUDIO_GET_PPQ, {ReportedPacketsPerQuantum()}, replyLength);
}

NTSTATUS KxUsbMessageDevice::HandleAudioSetPpq(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                               SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = messageInput(request, inputLength, 16, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // An out-of-range value is clamped, not refused, so the sender can learn the value kept by
    // asking for it when no stream runs. The value in use, m_activePacketsPerQuantum, is not
    // touched here.
    m_configuredPacketsPerQuantum = ClampPacketsPerQuantum(vaderadadoLoadU32(in.bytes + 12));
    // Comes after the assignment so that the settings saved include the new value.
    SaveRegistrySettings();
    return STATUS_SUCCESS;
}

// Gives the ASIO client's bit depth at +12 and its rate at +16, the same places from which
// HandleAsioSetFormat() takes them.
NTSTATUS KxUsbMessageDevice::HandleAsioGetFormat(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                 SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Buffer out;
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 20, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return reply(out, IM_ASIO_GET_FORMAT, {m_asioClient->GetBitDepth(), m_asioClient->GetSampleRate()},
                 replyLength);
}

NTSTATUS KxUsbMessageDevice::HandleAsioSetFormat(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                                 SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    // The header and both words must be present even when one of them is 0 to keep the current
    // value.
    const NTSTATUS status = messageInput(request, inputLength, 20, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return setClientFormat(m_asioClient, in);
}

NTSTATUS KxUsbMessageDevice::HandleAsioGetBufferBounds(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                       SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Buffer out;
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 24, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The three values land at +12, +16 and +20: minimum, maximum and preferred frames.
    return reply(out, IM_ASIO_GET_BUFFER_BOUNDS,
                 {m_asioClient->MinBufferFrames(), m_asioClient->MaxBufferFrames(),
                  m_asioClient->PreferredBufferFrames()},
                 replyLength);
}

NTSTATUS KxUsbMessageDevice::HandleAsioGetLatencies(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                    SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Buffer out;
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 20, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    ULONG inputLatency = 0;
    ULONG outputLatency = 0;
    // Both latencies are worked out together from the same packet count, so the pair in one reply
    // belongs together.
    AsioLatencyReply(&inputLatency, &outputLatency);
    return reply(out, IM_ASIO_GET_LATENCIES, {inputLatency, outputLatency}, replyLength);
}

// Requires m_asioClient to be set; the handler checks it before the call.
void KxUsbMessageDevice::AsioLatencyReply(ULONG* input, ULONG* output) {
    // Uses the active packets per quantum rather than the configured one, so a setting that waits
    // for the next start does not change the latencies reported now.
    const ULONG ppq = m_activePacketsPerQuantum;
    *input = m_asioClient->GetInputLatency(ppq, m_inputLatency);
    *output = m_asioClient->GetOutputLatency(ppq, m_outputLatency);
}

NTSTATUS KxUsbMessageDevice::HandleAsioSetPreferredBufferSize(DEVICE_CONTEXT*, FILE_CONTEXT*,
                                                              WDFREQUEST request, SIZE_T, SIZE_T,
                                                              ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    // The 24 bytes reach to the end of the word at +20, where the bounds reply also has the
    // preferred size. The words at +12 and +16 are not read, and the client decides whether the
    // size is acceptable.
    const NTSTATUS status = input(request, 24, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return m_asioClient->SetPreferredBufferSize(vaderadadoLoadU32(in.bytes + 20));
}

// Claims ASIO for the calling application and returns the address of the shared area in that
// process. It is the first step of a session: ready, start and stop are refused to a handle whose
// application has not claimed it.
NTSTATUS KxUsbMessageDevice::HandleAsioGetSharedBuffer(DEVICE_CONTEXT*, FILE_CONTEXT* file,
                                                       WDFREQUEST request, SIZE_T outputLength, SIZE_T,
                                                       ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr || m_asioClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxAppContext* application = file->appContext;
    // An application that already owns ASIO may ask again without a second AcquireExclusive().
    // `claimed` remembers whether this call took the claim, so that a failure gives back just what
    // this call took.
    const bool claimed = !application->OwnsAsio();
    if (claimed && !NT_SUCCESS(m_asioClient->AcquireExclusive())) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Each failure after the claim must return through here; otherwise the client would stay taken
    // by an application that never got the area. For a repeated call it changes nothing, and the
    // earlier ownership stays.
    auto undo = [&](NTSTATUS status) {
        if (claimed) {
            m_asioClient->ReleaseExclusive();
            application->SetOwnsAsio(false);
        }
        return status;
    };
    Buffer in;
    NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return undo(status);
    }
    Buffer out;
    // The area must have been mapped for this handle: without the memory descriptor or the user
    // address there is nothing to return.
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 24, &out)) || file->mdl == nullptr ||
        file->userAsioArea == nullptr) {
        return undo(STATUS_INVALID_DEVICE_REQUEST);
    }
    // Set only when nothing can fail any more, so an application marked as owner has also been
    // given the address.
    application->SetOwnsAsio(true);
    return replyAddress(out, IM_ASIO_GET_SHARED_BUFFER, AsioSharedBufferHeader::kAreaSize, file->userAsioArea,
                        replyLength);
}

// Takes up the ASIO area once user mode has laid it out: finds the channel states, lets the client
// attach, then writes the ready mark. It works on the kernel's address of the area, not the user
// one.
NTSTATUS KxUsbMessageDevice::HandleAsioSharedBufferReady(DEVICE_CONTEXT* context, FILE_CONTEXT* file,
                                                         WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // Only the owner lays the area out: any process that opens the device maps it.
    if (context == nullptr || context->asioArea == nullptr || m_asioClient == nullptr || !ownsAsio(file)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* header = static_cast<std::uint8_t*>(context->asioArea);
    // The offset comes from memory that user mode writes, so it is read once into a local and the
    // test and the pointer use the same value.
    const ULONG statesOffset = vaderadadoLoadU32(header + AsioSharedBufferHeader::kChannelStatesOffsetAt);
    std::uint8_t* states = statesOffset < AsioSharedBufferHeader::kAreaSize ? header + statesOffset : nullptr;
    // The client checks the layout before the kernel marks the area taken up: a refused one
    // leaves the kernel idle.
    const NTSTATUS status = m_asioClient->AttachShared(header, states);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Kept only after the client has accepted the layout, and before the mark tells user mode that
    // the area is in use.
    context->channelStates = states;
    markReady(header);
    return STATUS_SUCCESS;
}

// Starts the ASIO client for its owner.
NTSTATUS KxUsbMessageDevice::HandleAsioStart(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST, SIZE_T, SIZE_T,
                                             ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (!ownsAsio(file) || m_asioClient == nullptr || m_clientLock == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The same lock covers start and stop of the ASIO client and of the AVStream pins, so none of
    // these changes overlaps another.
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS status = m_asioClient->StartFromReady();
    KxKernelMutex::Release(m_clientLock);
    return status;
}

NTSTATUS KxUsbMessageDevice::HandleAsioStop(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST, SIZE_T, SIZE_T,
                                            ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (!ownsAsio(file) || m_asioClient == nullptr || m_clientLock == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS status = m_asioClient->StopAndClear();
    // Released before the wait, so that other starts and stops are not held up for its whole
    // length.
    KxKernelMutex::Release(m_clientLock);
    // The wait also follows a failed stop, and the status of the stop is what the sender gets.
    waitAfterStop();
    return status;
}

// Sends a message back unchanged, header included, so that a sender can test the path to the
// driver and back.
NTSTATUS KxUsbMessageDevice::HandleDebugLoopback(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                 SIZE_T outputLength, SIZE_T inputLength,
                                                 ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The output must have room for the whole message: 40 bytes in and 64 out are accepted and
    // return 40, while 40 in and 32 out are refused.
    if (outputLength < inputLength) {
        return STATUS_INVALID_PARAMETER;
    }
    Buffer out;
    status = output(request, outputLength, &out);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const size_t bytes = in.length < out.length ? in.length : out.length;
    // The two buffers can be the same memory with buffered I/O, which memcpy does not allow.
    std::memmove(out.bytes, in.bytes, bytes);
    *replyLength = bytes;
    return STATUS_SUCCESS;
}

// Takes a message wrapped inside another one and posts the inner one to the sender's own
// application as if the driver had raised it.
NTSTATUS KxUsbMessageDevice::HandleSimulateCallback(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request,
                                                    SIZE_T, SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const size_t length = inputLength < in.length ? inputLength : in.length;
    // There must be room for the outer header and at least an inner header, 24 bytes. This also
    // keeps the subtraction below from wrapping.
    if (length < 2 * kHeaderSize) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG inner = vaderadadoLoadU32(in.bytes + kHeaderSize);
    // The inner message states its own size in its first word. It must cover its header and end
    // within the input: in a 40-byte message, 12 to 28 are accepted.
    if (inner < kHeaderSize || inner > length - kHeaderSize) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Queued as any callback: with no request pending it waits for the next one (the back-end's
    // wake-up and its own end of callbacks come this way).
    const NTSTATUS posted = file->appContext->PostMessage(in.bytes + kHeaderSize, inner);
    return posted == KxAppContext::kNoPendingRequest ? STATUS_SUCCESS : posted;
}

NTSTATUS KxUsbMessageDevice::HandleGenericDebug(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                                SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // Works as a switch: any state other than idle takes the stop branch, and only idle starts the
    // stream.
    if (StreamState() != kStreamIdle) {
        StopStreaming(false);
    } else {
        StartStreaming();
    }
    Buffer in;
    if (!NT_SUCCESS(input(request, kHeaderSize, &in)) || inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::HandleGetDriverDashboard(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request,
                                                      SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, kHeaderSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    Buffer out;
    // The dashboard address belongs to this handle's mapping, so a handle without a memory
    // descriptor has none to report.
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 24, &out)) || file == nullptr ||
        file->mdl == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return replyAddress(out, IM_GET_DRIVER_DASHBOARD, KxDriverDashboard::kSize, file->userDashboard,
                        replyLength);
}

// Blocks both audio clients or neither, and records the block on the application that asked for
// it.
NTSTATUS KxUsbMessageDevice::HandleBlockAudio(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST, SIZE_T, SIZE_T,
                                              ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr || m_asioClient == nullptr ||
        m_avstreamClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = m_asioClient->Block();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = m_avstreamClient->Block();
    if (!NT_SUCCESS(status)) {
        // Undoes the first block, so a refusal by the AVStream client does not leave ASIO blocked
        // with no application recorded as the cause.
        m_asioClient->Unblock();
        return status;
    }
    // Set last, so the flag stands for a complete block of both clients.
    file->appContext->SetBlocksAudio(true);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::HandleAvsmSetFormat(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                                 SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (m_avstreamClient == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    // The 28 bytes are the header, bit depth (+12), rate (+16), pin (+20) and channel count (+24).
    NTSTATUS status = messageInput(request, inputLength, 28, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Applied before the channels, so a refused format leaves the channel counts as they were.
    // Depth and rate belong to the whole client, while the channel count belongs to one pin.
    status = setClientFormat(m_avstreamClient, in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG channels = vaderadadoLoadU32(in.bytes + 24);
    // Any pin value other than the capture pin is taken as render here; the ready message, by
    // contrast, refuses unknown values.
    if (vaderadadoLoadU32(in.bytes + 20) == KxAvstreamClient::kCapturePin) {
        m_avstreamClient->SetCaptureChannels(channels);
    } else {
        m_avstreamClient->SetRenderChannels(channels);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::HandleAvsmGetSharedBuffer(DEVICE_CONTEXT* context, WDFREQUEST request,
                                                       SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer out;
    if (context == nullptr || !NT_SUCCESS(replyBuffer(request, outputLength, 24, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Returns the block's address as the device context holds it, where the ASIO reply gives the
    // address mapped for one handle. The size goes with it because the render half is found from
    // it.
    return replyAddress(out, AVSM_GET_SHARED_BUFFER, context->avstreamBlockSize, context->avstreamBlock,
                        replyLength);
}

NTSTATUS KxUsbMessageDevice::HandleAvsmSharedBufferReady(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T,
                                                         SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (context == nullptr || context->avstreamBlock == nullptr || context->avstreamBlockSize == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    Buffer in;
    if (!NT_SUCCESS(input(request, 16, &in)) || inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // With no AVStream client there is nothing to attach, and the message succeeds without a ready
    // mark. The start and stop messages treat a missing client in the same way.
    if (m_avstreamClient == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG kind = vaderadadoLoadU32(in.bytes + 12);
    // An unknown pin must be refused before the address is worked out, since the choice below
    // would treat it as render.
    if (kind != KxAvstreamClient::kCapturePin && kind != KxAvstreamClient::kRenderPin) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Each pin has its own half with its own header: capture starts at kCaptureOffset and render
    // in the middle, so a block of 8192 bytes has its render half at 4096.
    auto* half = reinterpret_cast<std::uint8_t*>(context->avstreamBlock) +
                 (kind == KxAvstreamClient::kCapturePin ? KxAvstreamBlock::kCaptureOffset
                                                        : context->avstreamBlockSize / 2);
    if (!NT_SUCCESS(m_avstreamClient->AttachShared(kind, half))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Marks just this half, so capture and render become ready independently.
    markReady(half);
    return STATUS_SUCCESS;
}

// Starts one pin, named by the word at +12. The value goes to the client as it came, and the
// client's status is the answer.
NTSTATUS KxUsbMessageDevice::HandleAvsmStart(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T, SIZE_T inputLength,
                                             ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    if (!NT_SUCCESS(input(request, 16, &in)) || inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (m_avstreamClient == nullptr || m_clientLock == nullptr) {
        return STATUS_SUCCESS;
    }
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS status = m_avstreamClient->StartPin(vaderadadoLoadU32(in.bytes + 12));
    KxKernelMutex::Release(m_clientLock);
    return status;
}

NTSTATUS KxUsbMessageDevice::HandleAvsmStop(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T, SIZE_T inputLength,
                                            ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    if (!NT_SUCCESS(input(request, 16, &in)) || inputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (m_avstreamClient == nullptr || m_clientLock == nullptr) {
        return STATUS_SUCCESS;
    }
    // Shared with the ASIO handlers, so a pin cannot stop in the middle of an ASIO start. As
    // there, the wait comes after the release.
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS status = m_avstreamClient->StopPin(vaderadadoLoadU32(in.bytes + 12));
    KxKernelMutex::Release(m_clientLock);
    waitAfterStop();
    return status;
}

NTSTATUS KxUsbMessageDevice::HandleAvsmGetPid(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T outputLength,
                                              SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer out;
    if (!NT_SUCCESS(replyBuffer(request, outputLength, 16, &out))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The value is the USB product ID from the device descriptor, not a process ID, widened from
    // 16 bits to a full word.
    return reply(out, AVSM_GET_PID, {m_deviceDescriptor.idProduct}, replyLength);
}

// Internal requests carry no message header, so the threshold is the first word of the input. The
// request itself then waits in a queue.
NTSTATUS KxUsbMessageDevice::OnCaptureThreshold(WDFREQUEST request, SIZE_T, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, sizeof(ULONG), &in);
    // With a good input but no client, this returns success and queues nothing, so the request
    // does not wait for a threshold that no client would reach.
    if (!NT_SUCCESS(status) || m_avstreamClient == nullptr) {
        return status;
    }
    // Set before the request is queued, so that the new threshold is in force by the time the
    // request can be found there.
    m_avstreamClient->SetCaptureThreshold(vaderadadoLoadU32(in.bytes));
    const NTSTATUS forwarded = WdfRequestForwardToIoQueue(request, m_queues[kCaptureThresholdQueue]);
    // After a successful forward the request belongs to the queue and must be neither touched nor
    // completed here; STATUS_PENDING tells the caller so. After a failed one it is still the
    // caller's to complete.
    return NT_SUCCESS(forwarded) ? STATUS_PENDING : forwarded;
}

// Parks a render position request, by the same ownership rule as the capture threshold, but with
// no input to read.
NTSTATUS KxUsbMessageDevice::OnRenderStreamPointer(WDFREQUEST request, SIZE_T, SIZE_T,
                                                   ULONG_PTR* replyLength) {
    *replyLength = 0;
    const NTSTATUS forwarded = WdfRequestForwardToIoQueue(request, m_queues[kRenderPositionQueue]);
    return NT_SUCCESS(forwarded) ? STATUS_PENDING : forwarded;
}

// The number of channels the parameter handlers accept, capped at kMaxChannels so that a device
// reporting more cannot lead to a larger channel index.
ULONG KxUsbMessageDevice::ChannelCount(bool render) const {
    const ULONG count = render ? m_outputChannels : m_inputChannels;
    return count < KxChannelBufferRecord::kMaxChannels ? count : KxChannelBufferRecord::kMaxChannels;
}

NTSTATUS KxUsbMessageDevice::OnGetChannelParameters(WDFREQUEST request, SIZE_T, SIZE_T,
                                                    ULONG_PTR* replyLength, bool render) {
    *replyLength = 0;
    Buffer in;
    NTSTATUS status = input(request, KxChannelParameters::kSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KxChannelParameters parameters;
    // Copied into a local before the output is fetched and written, as both may be the same
    // memory.
    KxChannelParameters::read(in.bytes, in.length, parameters);
    Buffer out;
    status = output(request, KxChannelParameters::kSize, &out);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A read names exactly one existing channel. With 2 channels, 0 and 1 are accepted, and a
    // negative number or 2 is refused.
    if (parameters.channel < 0 || static_cast<ULONG>(parameters.channel) >= ChannelCount(render)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const int direction = render ? 1 : 0;
    // Just the mute byte at +8 and the volume at +12 are written; the other bytes of the output
    // stay as they were. The first index is 1 for render and 0 for capture.
    out.bytes[8] = m_channelMute[direction][parameters.channel];
    vaderadadoStoreU32(out.bytes + 12, static_cast<ULONG>(m_channelVolume[direction][parameters.channel]));
    *replyLength = KxChannelParameters::kSize;
    return STATUS_SUCCESS;
}

// Stores mute and volume for one channel or for all of them. The values are kept in the arrays
// that OnGetChannelParameters() reads.
NTSTATUS KxUsbMessageDevice::OnSetChannelParameters(WDFREQUEST request, SIZE_T, SIZE_T,
                                                    ULONG_PTR* replyLength, bool render) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, KxChannelParameters::kSize, &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KxChannelParameters parameters;
    KxChannelParameters::read(in.bytes, in.length, parameters);
    const ULONG count = ChannelCount(render);
    // The channels form a half-open range: with 4 channels, all of them is 0 to 4 and channel 2
    // alone is 2 to 3. With no channels, a request for all succeeds and changes nothing.
    ULONG first = 0;
    ULONG end = count;
    if (parameters.channel != KxChannelParameters::kAllChannels) {
        if (parameters.channel < 0 || static_cast<ULONG>(parameters.channel) >= count) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        first = static_cast<ULONG>(parameters.channel);
        end = first + 1;
    }
    const int direction = render ? 1 : 0;
    for (ULONG channel = first; channel < end; ++channel) {
        // Each value has its own flag, so a caller can change the volume without knowing the mute
        // state. With neither flag set, the request succeeds without a change.
        if ((parameters.flags & KxChannelParameters::kMuteValid) != 0) {
            m_channelMute[direction][channel] = parameters.mute;
        }
        if ((parameters.flags & KxChannelParameters::kVolumeValid) != 0) {
            m_channelVolume[direction][channel] = parameters.volume;
        }
    }
    return STATUS_SUCCESS;
}

// Counts one more user of a MIDI direction. Each activation needs a matching deactivation, or the
// direction stays active.
NTSTATUS KxUsbMessageDevice::OnMidiActivate(WDFREQUEST request, SIZE_T, SIZE_T inputLength,
                                            ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, sizeof(ULONG), &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (inputLength < sizeof(ULONG)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A word of 0 means capture and any other value means render; OnMidiDeactivate() must read it
    // the same way for the counts to balance.
    MidiActivate(vaderadadoLoadU32(in.bytes) == 0);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnMidiDeactivate(WDFREQUEST request, SIZE_T, SIZE_T inputLength,
                                              ULONG_PTR* replyLength) {
    *replyLength = 0;
    Buffer in;
    const NTSTATUS status = input(request, sizeof(ULONG), &in);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (inputLength < sizeof(ULONG)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // May flush the queued requests of that direction before this request returns, when it takes
    // away the last user.
    MidiDeactivate(vaderadadoLoadU32(in.bytes) == 0);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnMidiRenderStreamPointer(WDFREQUEST request, SIZE_T, SIZE_T,
                                                       ULONG_PTR* replyLength) {
    *replyLength = 0;
    const NTSTATUS forwarded = WdfRequestForwardToIoQueue(request, m_queues[kMidiRenderQueue]);
    if (!NT_SUCCESS(forwarded)) {
        return forwarded;
    }
    // The event is set after the request is in the queue, so a waiter woken by it can find the
    // request. In the other order it could wake, see an empty queue and wait again.
    MidiRenderEvent().Set();
    return STATUS_PENDING;
}

NTSTATUS KxUsbMessageDevice::OnMidiRetrieve(WDFREQUEST request, SIZE_T, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    const NTSTATUS forwarded = WdfRequestForwardToIoQueue(request, m_queues[kMidiRetrieveQueue]);
    if (!NT_SUCCESS(forwarded)) {
        return forwarded;
    }
    // The same order as for render: queue first, then wake. After a failed forward no event is
    // set, since there is nothing new to serve.
    MidiRetrieveEvent().Set();
    return STATUS_PENDING;
}

// Routes the internal codes to their handlers. Render and capture parameter codes share a handler
// and differ in the last argument. STATUS_PENDING from here means that the request now sits in a
// queue.
NTSTATUS KxUsbMessageDevice::DispatchInternalCode(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                                  SIZE_T inputLength, ULONG_PTR* replyLength) {
    switch (code) {
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
        return OnCaptureThreshold(request, outputLength, inputLength, replyLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
        return OnRenderStreamPointer(request, outputLength, inputLength, replyLength);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
        return OnGetChannelParameters(request, outputLength, inputLength, replyLength, true);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
        return OnGetChannelParameters(request, outputLength, inputLength, replyLength, false);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
        return OnSetChannelParameters(request, outputLength, inputLength, replyLength, true);
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return OnSetChannelParameters(request, outputLength, inputLength, replyLength, false);
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
        return OnMidiActivate(request, outputLength, inputLength, replyLength);
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
        return OnMidiDeactivate(request, outputLength, inputLength, replyLength);
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
        return OnMidiRenderStreamPointer(request, outputLength, inputLength, replyLength);
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return OnMidiRetrieve(request, outputLength, inputLength, replyLength);
    default:
        *replyLength = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

void KxUsbMessageDevice::MidiActivate(bool capture) {
    // Activations can arrive at the same time, so the count is raised atomically.
    InterlockedIncrement(capture ? &m_midiCaptureUsers : &m_midiRenderUsers);
}

// Takes one user off a direction's count, never going below zero, and flushes the requests waiting
// in its queue when the last user leaves.
void KxUsbMessageDevice::MidiDeactivate(bool capture) {
    volatile LONG* users = capture ? &m_midiCaptureUsers : &m_midiRenderUsers;
    for (;;) {
        // Exchanging 0 for 0 leaves the value as it is and returns it, which makes this an atomic
        // read.
        const LONG count = InterlockedCompareExchange(users, 0, 0);
        // A deactivation without an activation is ignored; a plain decrement would make the count
        // -1 and the next activation would bring it to 0, so an active direction would look idle.
        if (count == 0) {
            return;
        }
        // Succeeds only if the count is still the one read. If two threads both read 2, one stores
        // 1 and the other fails, loops, reads 1 and stores 0.
        if (InterlockedCompareExchange(users, count - 1, count) == count) {
            // Just the thread that moves the count from 1 to 0 gets here with 1, so each time the
            // direction falls idle its queue is flushed once.
            if (count == 1) {
                if (capture) {
                    FlushMidiRetrieveRequests();
                } else {
                    FlushMidiRenderRequests();
                }
            }
            return;
        }
    }
}

bool KxUsbMessageDevice::IsMidiActive(bool capture) const {
    // The interlocked call needs a non-const pointer, hence the cast in a const method; exchanging
    // 0 for 0 does not change the count. The answer can be out of date as soon as it is returned.
    volatile LONG* users = const_cast<volatile LONG*>(capture ? &m_midiCaptureUsers : &m_midiRenderUsers);
    return InterlockedCompareExchange(users, 0, 0) != 0;
}
