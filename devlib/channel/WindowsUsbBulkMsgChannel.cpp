/*
 * Carries router packets to and from a device through a library pipe, using two fixed pools of
 * transfer records. Outgoing packets are copied into a transmit record and sent within the
 * router's call; incoming data is read by a thread of its own, copied into a receive record and
 * lent to the router until releaseReceive returns it. The mutex guards both free lists, while
 * events wake the thread and those waiting for a state change. initialize() must succeed before
 * Open(), and a timer task makes the steps to RUNNING and STOPPED, so the router's timers must
 * keep running during Open() and Close().
 */
#include "devlib/channel/WindowsUsbBulkMsgChannel.h"

#include "devlib/channel/internal/KxChannelLog.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinTime.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr std::uint32_t kHeader = 12;
constexpr std::uint32_t kDirectionOut = 0;
constexpr std::uint32_t kDirectionIn = 1;
constexpr std::uint32_t kTaskPeriodMs = 200;
constexpr std::int32_t kWaitMs = 100;
constexpr std::int32_t kOpenLookMs = 500;
// Only the product with kCloseLookMs is used: 100 times 10 gives Close() a limit of 1000 ms, which
// spans five periods of the 200 ms task.
constexpr std::int32_t kCloseLooks = 100;
constexpr std::int32_t kCloseLookMs = 10;
#ifdef KX_DEVLIB_UPDATER
// The updater reads once per wake-up; a read that brought data counts as the next wake-up.
constexpr int kReadsInARow = 1;
#else
constexpr int kReadsInARow = 5;
#endif

// Writes the low byte first whatever the host's byte order: 1155 (0x483) becomes 83 04 00 00.
void putU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t getU32(const std::uint8_t* at) {
    // Each byte is widened to unsigned before its shift; otherwise a top byte of 0x80 or more
    // would be shifted into the sign bit of an int.
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::size_t aligned(std::size_t size) {
    // Rounds up to a multiple of the alignment, which must be a power of two for the mask to work.
    // With an alignment of 16, 20 becomes 32 and 32 stays 32.
    return (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

} // namespace

// The payload room (MTU + 4) follows each record in its block.
struct WindowsUsbBulkMsgChannel::HostToDeviceTransfer {
    std::uint32_t length;
    // Must stay the last member: the payload is written at message + kHeader, directly into the
    // room behind the struct, so that header and payload form one contiguous message.
    std::uint8_t message[kHeader];
};

struct WindowsUsbBulkMsgChannel::DeviceToHostTransfer {
    // Must stay the first member, because releaseReceive gets only the MsgBuffer pointer back and
    // casts it to the whole transfer.
    MsgBuffer buffer;
    std::uint32_t index;
    std::uint32_t length;
    std::uint32_t header[3];

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
};

WindowsUsbBulkMsgChannel::WindowsUsbBulkMsgChannel(KxVaderadadoLibrary::Pipe pipe, BspRouter* router,
                                                   std::uint32_t maxTransferSize)
    : m_record{}, m_pipe(pipe), m_router(router), m_maxTransferSize(maxTransferSize) {
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::WindowsUsbBulkMsgChannel(maxTransferSize %d)",
                 static_cast<int>(maxTransferSize));
    // A reply must fit the bulk-in buffer with its header.
    if (m_maxTransferSize > kLargestMtu) {
        // For example, 5000 is cut to 4084, which with the 12 header bytes fills the 4096 byte
        // buffer exactly.
        m_maxTransferSize = kLargestMtu;
    }
}

WindowsUsbBulkMsgChannel::~WindowsUsbBulkMsgChannel() {
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::~WindowsUsbBulkMsgChannel()");
    // Close() waits up to a second for the timer task to stop everything, and the loop below adds
    // at most ten waits of 500 ms before the destructor does the remaining work itself.
    Close();
    for (int i = 0; i < 10 && m_state.load() != STOPPED; ++i) {
        KxChannelLog(
            0,
            "WindowsUsbBulkMsgChannel::~WindowsUsbBulkMsgChannel() - WAITING for bulkIn message channel "
            "to stop, state %d\n",
            m_state.load());
        KxSleep(500);
    }
    // Freeing a timer still on the router's list, or memory the bulk-in thread still reads,
    // would crash later: what the task did not stop is stopped here.
    if (m_taskTimerSet) {
        BspTimer_Disarm(&m_taskTimer);
        BspTimer_Stop(&m_taskTimer);
        m_taskTimerSet = false;
    }
    stopBulkInThread();
    // The routing entries point at m_record, a member of this object, so they have to go before it
    // does.
    if (m_router != nullptr) {
        MsgRouter_RemoveRoutingEntries(m_router, &m_record);
    }
    m_mutex.lock();
    // The list nodes only point into the transfer blocks, so emptying the lists frees no transfer;
    // the blocks themselves are deleted further down.
    while (m_txTransferList.first() != nullptr) {
        m_txTransferList.removeLast();
    }
    while (m_rxTransferList.first() != nullptr) {
        m_rxTransferList.removeLast();
    }
    m_mutex.unlock();
    if (m_rxMemory != nullptr) {
        for (int i = 0; i < kTransfers; ++i) {
            // Undoes the placement new of initialize(), which delete[] on a byte array would not
            // do. Both run whenever m_rxMemory was allocated, even if another allocation failed.
            receiveAt(i)->buffer.~MsgBuffer();
        }
    }
    delete[] m_txMemory;
    delete[] m_rxMemory;
    delete[] m_bulkInBuffer;
}

const char* WindowsUsbBulkMsgChannel::stateName(std::int32_t state) {
    // Indexed by the State value, so the order must follow the enum.
    static const char* const kNames[] = {"STOPPED", "STARTED", "SYNCHING", "RUNNING", "STOPPING", "FINISHED"};
    return state >= STOPPED && state <= FINISHED ? kNames[state] : "UNKNOWN";
}

WindowsUsbBulkMsgChannel::HostToDeviceTransfer* WindowsUsbBulkMsgChannel::transmitAt(int index) {
    return reinterpret_cast<HostToDeviceTransfer*>(m_txMemory + m_txStride * static_cast<std::size_t>(index));
}

WindowsUsbBulkMsgChannel::DeviceToHostTransfer* WindowsUsbBulkMsgChannel::receiveAt(int index) {
    return reinterpret_cast<DeviceToHostTransfer*>(m_rxMemory + m_rxStride * static_cast<std::size_t>(index));
}

std::int32_t WindowsUsbBulkMsgChannel::initialize() {
    // The extra 4 bytes let an outgoing packet be up to MTU + 4 long. With an MTU of 512 the room
    // is 516, and a 16 byte transmit record plus room takes 532 bytes before rounding.
    const std::size_t room = m_maxTransferSize + 4;
    // The stride is rounded up so that each record in the block starts as well aligned as the
    // first one.
    m_txStride = aligned(sizeof(HostToDeviceTransfer) + room);
    m_rxStride = aligned(sizeof(DeviceToHostTransfer) + room);
    m_bulkInBuffer = new (std::nothrow) std::uint8_t[kBulkInBufferSize];
    m_txMemory = new (std::nothrow) std::uint8_t[m_txStride * kTransfers];
    m_rxMemory = new (std::nothrow) std::uint8_t[m_rxStride * kTransfers];
    bool listed = m_bulkInBuffer != nullptr && m_txMemory != nullptr && m_rxMemory != nullptr;
    if (m_rxMemory != nullptr) {
        for (int i = 0; i < kTransfers; ++i) {
            DeviceToHostTransfer* transfer = receiveAt(i);
            // The block is raw bytes, so the MsgBuffer has to be constructed in place before the
            // router may use it.
            new (&transfer->buffer) MsgBuffer{};
            transfer->index = static_cast<std::uint32_t>(i);
            transfer->length = 0;
        }
    }
    if (listed) {
        m_mutex.lock();
        for (int i = 0; i < kTransfers && listed; ++i) {
            // A failed append ends the loop and counts as short memory. Nothing is undone here:
            // the destructor empties partly filled lists and frees the blocks.
            listed = m_txTransferList.append(transmitAt(i)) && m_rxTransferList.append(receiveAt(i));
        }
        m_mutex.unlock();
    }
    if (!listed) {
        KxChannelLog(8, "WindowsUsbBulkMsgChannel::initialize() : Unable to instance txPackets memory");
        return -2;
    }
    // Gives the router its two ways in: HandleQueueOutPkt to send a packet and releaseReceive to
    // return a buffer. Both are static and find this object through the last field, the owner.
    m_record = MsgChannel{m_router, m_maxTransferSize, HandleQueueOutPkt, releaseReceive, this};
    MsgRouter_AddChannel(m_router, &m_record);
    const std::int32_t result = MsgRouter_AddRoutingEntry(m_router, 0x0300, 0x00FF, 0, &m_record);
    if (result != 0) {
        KxChannelLog(
            8, "WindowsUsbBulkMsgChannel::initialize() : MsgRouter_AddRoutingEntry() failed, response %d",
            result);
    }
    return result;
}

std::int32_t WindowsUsbBulkMsgChannel::Open() {
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::Open()");
    if (m_state.load() != STOPPED) {
        KxChannelLog(0, "WindowsUsbBulkMsgChannel::Open(), already running\n");
        return 0;
    }
    const KxVaderadadoLibrary::Result registered = KxVaderadadoLibrary::registerCallback(
        m_pipe, HandleBspCallback, this, KxVaderadadoLibrary::kCallbackData, 0);
    if (registered != 0) {
        KxChannelLog(
            8, "WindowsUsbBulkMsgChannel::Open(), unable to register for bsp callback from Vaderadado.");
        return static_cast<std::int32_t>(registered);
    }
    // Set before the timer starts, because the task moves only a channel in SYNCHING on to RUNNING
    // and ignores one that is STOPPED.
    m_state = SYNCHING;
    if (KxThreadPool::instance()->startThread(HandleBulkInThread, this, &m_bulkInThread)) {
        // Waits at most 100 times 10 ms for the thread to report itself, then goes on either way.
        for (int i = 0; i < 100; ++i) {
            if (m_bulkInRunning.load() != 0) {
                KxChannelLog(0, "WindowsUsbBulkMsgChannel::Open() - noting the start of bulkInThread");
                break;
            }
            KxSleep(10);
        }
    }
    if (m_router == nullptr) {
        KxChannelLog(8, "WindowsUsbBulkMsgChannel::Open() - msg channel problem\n");
        Close();
        return kBspFailed;
    }
    BspTimer_Init(&m_taskTimer, MsgRouter_TimerList(m_router), execTasks, this, 0);
    // Tells the destructor that the timer may be on the router's list; the task clears it once it
    // has stopped the timer.
    m_taskTimerSet = true;
    BspTimer_Start(&m_taskTimer, 0, kTaskPeriodMs);
    MsgRouter_AddChannel(m_router, &m_record);
    // Each of the ten looks waits up to 500 ms for the task's step rather than sleeping it out:
    // the channel is used as soon as it runs.
    for (int i = 0; i < 10; ++i) {
        if (waitForState(RUNNING, kOpenLookMs)) {
            break;
        }
        KxChannelLog(
            0, "WindowsUsbBulkMsgChannel::Open() - WAITING for bulkIn message channel to start, state %d\n",
            m_state.load());
    }
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::Open() state == %s", stateName(m_state.load()));
    return 0;
}

void WindowsUsbBulkMsgChannel::Close() {
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::Close(), current state %s", stateName(m_state.load()));
    if (m_state.load() != STOPPED) {
        KxChannelLog(0, "WindowsUsbBulkMsgChannel::Close(), starting process to stop the message channel\n");
        // Only a request: the timer task does the stopping on its next run and then sets STOPPED,
        // which is what the wait below looks for.
        m_state = STOPPING;
        if (waitForState(STOPPED, kCloseLooks * kCloseLookMs)) {
            KxChannelLog(0, "WindowsUsbBulkMsgChannel::Close() - noting the stop of message channel");
        }
    }
    // Done even when the channel was already STOPPED or the wait ran out, so that the library is
    // told to drop the callback carrying this object's pointer.
    KxVaderadadoLibrary::registerCallback(m_pipe, nullptr, this, KxVaderadadoLibrary::kCallbackData, 0);
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::Close() - done, state = %s", stateName(m_state.load()));
}

bool WindowsUsbBulkMsgChannel::waitForState(std::int32_t state, std::int32_t milliseconds) {
    // The deadline is fixed once, so a wake-up for some other state shortens the next wait instead
    // of starting the full time again.
    const std::uint64_t deadline = GetTickCount64() + static_cast<std::uint64_t>(milliseconds);
    for (;;) {
        // Reset before the look, so that a step taken after it still ends the wait.
        m_stateChanged.reset();
        if (m_state.load() == state) {
            return true;
        }
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        m_stateChanged.wait(static_cast<std::int32_t>(deadline - now));
    }
}

void WindowsUsbBulkMsgChannel::stopBulkInThread() {
    // A zero handle means never started or already joined, which lets the destructor call this
    // again after the task has done so.
    if (m_bulkInThread == 0) {
        return;
    }
    // Cleared before the events are set, so that the woken thread finds 0 when it looks and leaves
    // its loops.
    m_bulkInRunning = 0;
    // Wakes the thread from its 100 ms waits, so the join does not sit them out.
    m_dataReady.set();
    m_receiveReleased.set();
    KxThreadPool::instance()->requestCancel(m_bulkInThread);
    KxThreadPool::instance()->join(m_bulkInThread, -1);
    m_bulkInThread = 0;
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::execTasks() - bulkInThread has exited");
}

void WindowsUsbBulkMsgChannel::execTasks(BspTimer* timer) {
    WindowsUsbBulkMsgChannel* self = static_cast<WindowsUsbBulkMsgChannel*>(timer->user);
    ++self->m_taskRuns;
    const std::int32_t state = self->m_state.load();
    if (state == STOPPING) {
        KxChannelLog(0, "WindowsUsbBulkMsgChannel::execTasks() - state %s, transitioning to %s",
                     stateName(STOPPING), stateName(STOPPED));
        // The order matters: the timer is taken down and the thread joined before STOPPED is
        // published, since whoever waits for STOPPED may go on to free the memory both use.
        BspTimer_Disarm(timer);
        BspTimer_Stop(timer);
        self->m_taskTimerSet = false;
        self->stopBulkInThread();
        self->m_state = STOPPED;
        self->m_stateChanged.set();
    } else if (state == SYNCHING) {
        KxChannelLog(0, "WindowsUsbBulkMsgChannel::execTasks() - state %s, transitioning to %s",
                     stateName(SYNCHING), stateName(RUNNING));
        self->m_state = RUNNING;
        self->m_stateChanged.set();
    }
}

void WindowsUsbBulkMsgChannel::HandleBspCallback(void* context, const std::uint8_t* message) {
    WindowsUsbBulkMsgChannel* self = static_cast<WindowsUsbBulkMsgChannel*>(context);
    // Only signals the bulk-in thread; the data is fetched there with a separate read. The code
    // word at byte 4 must name the data callback, otherwise the message is logged and dropped.
    if (message != nullptr &&
        getU32(message + 4) == static_cast<std::uint32_t>(KxVaderadadoLibrary::kCallbackData)) {
        self->m_dataReady.set();
    } else {
        KxChannelLog(8, "WindowsUsbBulkMsgChannel::HandleBspCallback() invalid message type");
    }
}

std::int32_t WindowsUsbBulkMsgChannel::HandleBulkInThread(void* channel) {
    WindowsUsbBulkMsgChannel* self = static_cast<WindowsUsbBulkMsgChannel*>(channel);
    self->m_bulkInRunning = 1;
    self->m_dataReady.reset();
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::HandleBulkInThread() entering loop");
    bool pending = false;
    while (self->m_bulkInRunning.load() == 1) {
        // After a full run of reads that all brought data, more is likely queued behind it whose
        // signal came before the run: it is read at once rather than at the next 100 ms poll.
        if (!pending && self->m_dataReady.wait(kWaitMs)) {
            // Cleared before the reads, so a signal that arrives during them is kept for the next
            // round. A wait that times out still falls through to a read, which makes the 100 ms
            // poll.
            self->m_dataReady.reset();
        }
        std::int32_t result = 0;
        for (int i = 0; i < kReadsInARow; ++i) {
            // Data read with no receive transfer to carry it would be lost, and the connection
            // with it: it stays with the library until the router gives a transfer back.
            if (!self->awaitReceiveTransfer()) {
                // The thread was told to stop; a result of 0 keeps this from being taken for an
                // error or for pending data.
                result = 0;
                break;
            }
            result = self->HandleDeviceToHostRequest();
            if (result <= 0) {
                break;
            }
        }
        // True only if the last read of the run brought data, which means that none of them came
        // back empty.
        pending = result > 0;
        if (result < 0) {
            KxChannelLog(8,
                         "WindowsUsbBulkMsgChannel::HandleBulkInThread() HandleDeviceToHostRequest() "
                         "returned error %d\n",
                         result);
            // A library failure ends the thread without a retry. The channel state is not changed
            // here, but bulkInThreadRunning() turns false.
            break;
        }
    }
    self->m_bulkInRunning = 0;
    KxChannelLog(0, "WindowsUsbBulkMsgChannel::HandleBulkInThread() exiting");
    return 0;
}

bool WindowsUsbBulkMsgChannel::awaitReceiveTransfer() {
    for (;;) {
        // Reset before the look, so that a release after it still ends the wait.
        m_receiveReleased.reset();
        if (m_bulkInRunning.load() != 1) {
            return false;
        }
        m_mutex.lock();
        const bool free = m_rxTransferList.first() != nullptr;
        m_mutex.unlock();
        if (free) {
            return true;
        }
        // The timeout only bounds each wait; the loop goes on until a transfer is free or the
        // thread is stopped.
        m_receiveReleased.wait(kWaitMs);
    }
}

std::int32_t WindowsUsbBulkMsgChannel::HandleDeviceToHostRequest() {
    if (m_pipe == nullptr || m_bulkInBuffer == nullptr) {
        KxChannelLog(8, "WindowsUsbBulkMsgChannel::HandleDeviceToHostRequest() : invalid configuration");
        return 0;
    }
    // Clears the size word left by the previous read, so a call that succeeds without writing a
    // reply counts as no data.
    putU32(m_bulkInBuffer, 0);
    putU32(m_bulkInBuffer + 4, KxVaderadadoLibrary::kMessageBusRecords);
    putU32(m_bulkInBuffer + 8, 0);
    std::uint8_t request[kHeader];
    putU32(request, kHeader);
    putU32(request + 4, KxVaderadadoLibrary::kMessageBusRecords);
    putU32(request + 8, kDirectionIn);
    const KxVaderadadoLibrary::Result result =
        KxVaderadadoLibrary::message(m_pipe, request, m_bulkInBuffer, m_maxTransferSize + kHeader, nullptr);
    if (result != 0) {
        KxChannelLog(8, "HandleDeviceToHostRequest() : KxVaderadadoLibrary::message() FAILED, response = %d",
                     static_cast<std::int32_t>(result));
        // A failure is passed on and ends the thread; any other nonzero result just means nothing
        // was read this time.
        if (KxVaderadadoLibrary::failed(result)) {
            return static_cast<std::int32_t>(result);
        }
        return 0;
    }
    const std::uint32_t size = getU32(m_bulkInBuffer);
    if (size <= kHeader) {
        return 0;
    }
    // The size word counts the header too: 76 means 64 bytes of data, and 12 or less means none.
    std::uint32_t length = size - kHeader;
    // A size beyond what was asked for cannot be in the buffer; only what fits is taken.
    if (length > m_maxTransferSize) {
        KxChannelLog(8, "HandleDeviceToHostRequest() : problem with this packet size\n");
        length = m_maxTransferSize;
    }
    m_mutex.lock();
    KxList<DeviceToHostTransfer*>::Node* first = m_rxTransferList.first();
    DeviceToHostTransfer* transfer = first != nullptr ? first->value : nullptr;
    if (first != nullptr) {
        m_rxTransferList.remove(first);
    }
    m_mutex.unlock();
    // Only this thread takes receive transfers and it reads only with one free (awaitReceiveTransfer).
    if (transfer == nullptr) {
        KxChannelLog(8, "HandleDeviceToHostRequest() : rxTransferList is EMPTY!");
        return static_cast<std::int32_t>(length);
    }
    for (int i = 0; i < 3; ++i) {
        transfer->header[i] = getU32(m_bulkInBuffer + 4 * i);
    }
    transfer->length = length;
    // Copied out because the next read overwrites m_bulkInBuffer while the router may still hold
    // this transfer.
    std::memcpy(transfer->data(), m_bulkInBuffer + kHeader, length);
    transfer->buffer.type = kMsgBufferRecords;
    transfer->buffer.channel = &m_record;
    transfer->buffer.data = transfer->data();
    transfer->buffer.length = length;
    transfer->buffer.outstanding = 0;
    const std::int32_t handed = MsgChannel_HandleInPacket(m_router, &transfer->buffer);
    if (handed != 0) {
        KxChannelLog(8, "HandleDeviceToHostRequest(): MsgChannel_HandleInPacket() FAILED, sz=%d, response %d",
                     static_cast<int>(length), handed);
        // The router did not take the buffer, so the transfer goes straight back. No event is
        // needed, since the only thread that waits for a free transfer is this one.
        m_mutex.lock();
        m_rxTransferList.append(transfer);
        m_mutex.unlock();
    }
    // The length is returned even if the router refused the data, because the read itself
    // succeeded and more may be queued.
    return static_cast<std::int32_t>(length);
}

void WindowsUsbBulkMsgChannel::releaseReceive(MsgChannel* channel, MsgBuffer* buffer, std::int32_t) {
    WindowsUsbBulkMsgChannel* self = static_cast<WindowsUsbBulkMsgChannel*>(channel->owner);
    self->m_mutex.lock();
    self->m_rxTransferList.append(reinterpret_cast<DeviceToHostTransfer*>(buffer));
    self->m_mutex.unlock();
    // Set after the append, so the woken thread finds the transfer in the list.
    self->m_receiveReleased.set();
}

int WindowsUsbBulkMsgChannel::freeReceiveTransfers() {
    // The count is a snapshot and may be out of date as soon as the lock is released.
    m_mutex.lock();
    const int count = m_rxTransferList.count();
    m_mutex.unlock();
    return count;
}

// A refused packet is given back with the negative result and not completed: the router and the
// connection complete or recycle a packet that deliver refused themselves, and a completion as
// well would hand the same packet back twice.
std::int32_t WindowsUsbBulkMsgChannel::HandleQueueOutPkt(MsgChannel* channel, MsgPacket* packet) {
    WindowsUsbBulkMsgChannel* self = static_cast<WindowsUsbBulkMsgChannel*>(channel->owner);
    self->m_mutex.lock();
    KxList<HostToDeviceTransfer*>::Node* first = self->m_txTransferList.first();
    HostToDeviceTransfer* transfer = first != nullptr ? first->value : nullptr;
    if (first != nullptr) {
        self->m_txTransferList.remove(first);
    }
    // The lock covers only the list, not the library call, so a slow send does not hold up the
    // receive side.
    self->m_mutex.unlock();
    if (transfer == nullptr) {
        KxChannelLog(8, "HandleQueueOutPkt() : insufficient resources");
        return kChannelNoTransmitTransfer;
    }
    // With an MTU of 512, a length of 516 still fits and 517 is refused. MsgPacket_Read then
    // copies the packet from offset 0 to just behind the header.
    const std::uint32_t length = packet->totalLength;
    std::int32_t result = 0;
    // A packet longer than the transfer's room is not sent.
    if (length > self->m_maxTransferSize + 4 ||
        !MsgPacket_Read(packet, 0, transfer->message + kHeader, length)) {
        KxChannelLog(8, "HandleQueueOutPkt() : insufficient resources");
        result = kChannelNoTransmitTransfer;
    } else {
        transfer->length = length;
        // The size word includes the header, so a 100 byte packet is sent as 112.
        putU32(transfer->message, kHeader + length);
        putU32(transfer->message + 4, KxVaderadadoLibrary::kMessageBusRecords);
        putU32(transfer->message + 8, kDirectionOut);
        result = static_cast<std::int32_t>(
            KxVaderadadoLibrary::message(self->m_pipe, transfer->message, nullptr, 0, nullptr));
        if (result != 0) {
            KxChannelLog(8, "HandleQueueOutPkt() : KxVaderadadoLibrary::message() FAILED, response = %d",
                         result);
        }
    }
    self->m_mutex.lock();
    // Returned on success and failure alike, or the pool would shrink with each error. Reusing the
    // record here relies on the library being done with it once message() returns.
    self->m_txTransferList.append(transfer);
    self->m_mutex.unlock();
    // Zero and positive results complete the packet here, after its transfer is free again; a
    // negative one leaves the packet to the caller.
    if (result >= 0) {
        MsgPacket_Complete(packet, result);
    }
    return result;
}
