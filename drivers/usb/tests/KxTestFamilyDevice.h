#pragma once
// A device object for the driver's tests, standing in for a family: it starts with a status the
// test sets, configures every interface at setting 0 with the vendor interface's pipes, runs an
// engine thread that lingers after its stop as long as the test asks, enables a set of messages
// and answers IM_AUDIO_GET_FORMAT through a forwarder, counts the application contexts opened and
// closed, and answers one control code of its own with what the calling handle's file context
// holds. When asked, it also selects the streaming settings of the iso pair, streams with the
// engine's base behaviour and keeps the time of every processed transfer.

#include "drivers/usb/KxUsbMessageDevice.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

constexpr ULONG kTestQueryFile = 0x80002FF0;
// The reply of IM_AUDIO_GET_FORMAT: a header {16, 577, 0} and this word.
constexpr std::uint32_t kTestFormatWord = 0x0000BB80;
constexpr UCHAR kVendorInterface = 3;
// The test model's iso pair: OUT on interface 1, IN on interface 2, both streaming in setting 1.
constexpr UCHAR kIsochOutInterface = 1;
constexpr UCHAR kIsochInInterface = 2;
constexpr UCHAR kStreamingSetting = 1;

// The answer to kTestQueryFile.
struct KxTestFileRecord {
    std::uint64_t userAddress;
    std::uint64_t userAsioArea;
    std::uint32_t mappedBytes;
};

struct KxTestFamilyCounts {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> surpriseRemovals{0};
    std::atomic<int> live{0};
    std::atomic<NTSTATUS> startStatus{STATUS_SUCCESS};
    std::atomic<int> powerPolicies{0};
    std::atomic<int> engineThreadsStarted{0};
    std::atomic<int> engineThreadsEnded{0};
    std::atomic<ULONG> engineLingerMs{0};
    // The device object made last, until it goes.
    std::atomic<KxUsbAudioDevice*> last{nullptr};
    // The pipes also take the iso pair in its streaming settings, and the transfers are made.
    std::atomic<bool> streaming{false};
    // The messages and internal codes reach the message device's handlers, and each transfer
    // goes through the running audio clients: 6 frames a microframe each way (IN packets of the
    // model set to that length), a client in the device's format processes, any other is
    // skipped. The device's output count is `outputChannels`.
    std::atomic<bool> clients{false};
    std::atomic<ULONG> outputChannels{2};
};
KxTestFamilyCounts& kxTestFamilyCounts();

class KxTestFamilyDevice : public KxUsbMessageDevice {
public:
    explicit KxTestFamilyDevice(WDFDEVICE device);
    ~KxTestFamilyDevice() override;

    NTSTATUS Start() override;
    NTSTATUS ConfigurePipes() override;
    NTSTATUS ApplyPowerPolicy() override;
    NTSTATUS EngineThreadMain() override;
    NTSTATUS EnableMessages() override;
    NTSTATUS OnImAudioGetFormat(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T, SIZE_T,
                                ULONG_PTR* replyLength) override;
    void OnSurpriseRemoval() override;
    void OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                           ULONG controlCode) override;
    NTSTATUS OpenAppContext(FILE_CONTEXT* file) override;
    NTSTATUS CloseAppContext(FILE_CONTEXT* file) override;
    // Without streaming the family has no transfers to make.
    NTSTATUS AllocateTransfers() override;
    void ProcessTransfer(KxTransferSlot* slot, bool error) override;
    ULONG GetOutPacketSize(ULONG packet) override;
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;

#define KX_TEST_FORWARDER(operation)                                                                         \
    NTSTATUS operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength, \
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    KX_TEST_FORWARDER(OnImUsbControlPacket)
    KX_TEST_FORWARDER(OnImAudioGetPpq)
    KX_TEST_FORWARDER(OnImAudioSetPpq)
    KX_TEST_FORWARDER(OnImAsioGetFormat)
    KX_TEST_FORWARDER(OnImAsioSetFormat)
    KX_TEST_FORWARDER(OnImAsioGetBufferBounds)
    KX_TEST_FORWARDER(OnImAsioGetLatencies)
    KX_TEST_FORWARDER(OnImAsioSetPreferredBufferSize)
    KX_TEST_FORWARDER(OnImAsioGetSharedBuffer)
    KX_TEST_FORWARDER(OnImAsioSharedBufferReady)
    KX_TEST_FORWARDER(OnImAsioStart)
    KX_TEST_FORWARDER(OnImAsioStop)
    KX_TEST_FORWARDER(OnImDebugLoopback)
    KX_TEST_FORWARDER(OnImSimulateCallback)
    KX_TEST_FORWARDER(OnImGenericDebug)
    KX_TEST_FORWARDER(OnImGetDriverDashboard)
    KX_TEST_FORWARDER(OnImBlockAudio)
#undef KX_TEST_FORWARDER
#define KX_TEST_STREAM_FORWARDER(operation)                                                                  \
    NTSTATUS operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength, \
                       ULONG_PTR* replyLength) override;
    KX_TEST_STREAM_FORWARDER(OnAvsmSetFormat)
    KX_TEST_STREAM_FORWARDER(OnAvsmGetSharedBuffer)
    KX_TEST_STREAM_FORWARDER(OnAvsmSharedBufferReady)
    KX_TEST_STREAM_FORWARDER(OnAvsmStart)
    KX_TEST_STREAM_FORWARDER(OnAvsmStop)
    KX_TEST_STREAM_FORWARDER(OnAvsmGetPid)
#undef KX_TEST_STREAM_FORWARDER

    // The engine's parameters, as the registry gives them.
    void SetStreamParameters(ULONG packetsPerQuantum, ULONG debugFlags, ULONG holdOffPeriod, ULONG holdOffMs);
    // Performance-counter values (100 ns) at each processed transfer, and their count.
    std::vector<LONGLONG> ProcessedTimes();
    std::size_t ProcessedCount();

private:
    // The interface's streaming setting, its endpoints scanned and its one pipe in `slot`.
    NTSTATUS TakeIsochPipe(UCHAR interfaceNumber, ULONG slot);

    // One transfer through the running clients.
    void ProcessThroughClients(KxTransferSlot* slot);

    std::mutex m_timesMutex;
    std::vector<LONGLONG> m_processedTimes;
    bool m_clients;
    static constexpr ULONG kMaxFrames = 6 * 8 * 6;
    UCHAR m_captureBuffers[KxChannelBufferRecord::kMaxChannels][kMaxFrames * 4] = {};
    UCHAR m_playbackBuffers[KxChannelBufferRecord::kMaxChannels][kMaxFrames * 4] = {};
    KxChannelBufferRecord m_record;
};

KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device);
