#pragma once
// The router's channel to one floor unit over its Vaderadado pipe: each outgoing router packet
// is one KxVaderadadoLibrary::kMessageBusRecords message {12 + n, 1155, 0} sent on the router thread; a
// bulk-in thread of its own reads {12, 1155, 1} whenever the library reports data (callback type 5) or every
// 100 ms, at most 5 reads in a row, and hands each read to the router; with every receive
// transfer held by the router it reads nothing until one comes back. A 200 ms task on the
// router's timer list takes the channel from SYNCHING to RUNNING and, when closing, stops the
// bulk-in thread. The device object creates it with the pipe, the router and the bulk MTU.

#include "devlib/bus/BspTimer.h"
#include "devlib/bus/MsgRouter.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "foundation/KxEvent.h"
#include "foundation/KxList.h"
#include "foundation/KxMutex.h"

#include <atomic>
#include <cstdint>

constexpr std::int32_t kChannelNoTransmitTransfer = -9103;

class WindowsUsbBulkMsgChannel {
public:
    enum State : std::int32_t {
        STOPPED = 0,
        STARTED = 1,
        SYNCHING = 2,
        RUNNING = 3,
        STOPPING = 4,
        FINISHED = 5
    };

    static constexpr std::uint32_t kBulkInBufferSize = 4096;
    // The largest MTU the bulk-in buffer holds with the message header.
    static constexpr std::uint32_t kLargestMtu = kBulkInBufferSize - 12;
#ifdef KX_DEVLIB_UPDATER
    // The updater's channel carries one connection at a time.
    static constexpr int kTransfers = 8;
#else
    static constexpr int kTransfers = 64;
#endif

    WindowsUsbBulkMsgChannel(KxVaderadadoLibrary::Pipe pipe, BspRouter* router,
                             std::uint32_t maxTransferSize);
    virtual ~WindowsUsbBulkMsgChannel();
    WindowsUsbBulkMsgChannel(const WindowsUsbBulkMsgChannel&) = delete;
    WindowsUsbBulkMsgChannel& operator=(const WindowsUsbBulkMsgChannel&) = delete;

    // 0, -2 when memory is short, or the routing-entry error.
    std::int32_t initialize();
    // 0 (also when already running, and when RUNNING came late), or the library's error when the
    // data callback cannot be registered.
    std::int32_t Open();
    void Close();

    MsgChannel* channelRecord() {
        return &m_record;
    }
    std::int32_t state() const {
        return m_state.load();
    }
    std::uint32_t maxTransferSize() const {
        return m_maxTransferSize;
    }
    bool bulkInThreadRunning() const {
        return m_bulkInRunning.load() != 0;
    }
    // How often the 200 ms task ran.
    std::uint32_t taskRuns() const {
        return m_taskRuns.load();
    }
    // The receive transfers not held by the router.
    int freeReceiveTransfers();

    static const char* stateName(std::int32_t state);

    static std::int32_t HandleQueueOutPkt(MsgChannel* channel, MsgPacket* packet);
    static void HandleBspCallback(void* context, const std::uint8_t* message);
    static std::int32_t HandleBulkInThread(void* channel);
    static void execTasks(BspTimer* timer);

private:
    struct HostToDeviceTransfer;
    struct DeviceToHostTransfer;

    static void releaseReceive(MsgChannel* channel, MsgBuffer* buffer, std::int32_t result);
    // The data length handed to the router (0 for none), or the library's negative result.
    std::int32_t HandleDeviceToHostRequest();
    // Waits until a receive transfer is free; false when the thread is told to stop first.
    bool awaitReceiveTransfer();
    HostToDeviceTransfer* transmitAt(int index);
    DeviceToHostTransfer* receiveAt(int index);
    void stopBulkInThread();
    // True once the state is `state`, false when `milliseconds` passed first.
    bool waitForState(std::int32_t state, std::int32_t milliseconds);

    MsgChannel m_record;
    KxVaderadadoLibrary::Pipe m_pipe;
    unsigned m_bulkInThread = 0;
    std::atomic<std::uint8_t> m_bulkInRunning{0};
    BspTimer m_taskTimer{};
    std::atomic<bool> m_taskTimerSet{false};
    BspRouter* m_router;
    KxEvent m_dataReady;
    // Set each time the router gives a receive transfer back.
    KxEvent m_receiveReleased;
    // Set by the 200 ms task at each step it takes.
    KxEvent m_stateChanged;
    std::uint8_t* m_txMemory = nullptr;
    KxList<HostToDeviceTransfer*> m_txTransferList;
    std::uint8_t* m_rxMemory = nullptr;
    std::uint8_t* m_bulkInBuffer = nullptr;
    KxList<DeviceToHostTransfer*> m_rxTransferList;
    KxMutex m_mutex;
    std::atomic<std::int32_t> m_state{STOPPED};
    std::uint32_t m_maxTransferSize;
    std::size_t m_txStride = 0;
    std::size_t m_rxStride = 0;
    std::atomic<std::uint32_t> m_taskRuns{0};
};
