/*
 * Queues the stream requests sent to a pin and lends their frames to its Process routine through
 * stream pointers. kxKsDispatchStream wraps a request in a Frame, appends it and calls process,
 * which runs Process; that routine fetches the leading edge, advances it and may clone it. A
 * request completes once its frame is passed, unheld and at the front of the queue. KxKsPinStream
 * carries the shared state, and requests are completed only after its `lock` is released.
 * kxKsPinStarted has to come first; kxKsPinQuiesce ends the worker before kxKsPinStopping frees
 * the stream.
 */
#include "platform/ks/KsStream.h"

#include "platform/kernel/PsThread.h"
#include "platform/ks/internal/KxKsObjects.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <vector>

namespace {

// One queued request. The positions belong to the frame, not to a pointer, so the leading edge and
// the clones on the same frame share them. `holds` counts the clones that are on it.
struct Frame {
    PIRP irp = nullptr;
    KSSTREAM_HEADER* header = nullptr;
    ULONG inPos = 0;
    ULONG outPos = 0;
    int holds = 0;
    bool passed = false;
};

// `sp` has to stay the first member: callers see only its address, and cloneOf casts that back to
// the Clone. `frame` is null once the clone has moved past the last queued frame.
struct Clone {
    KSSTREAM_POINTER sp{};
    Frame* frame = nullptr;
};

} // namespace

// `lock` is not held while Process or a request's completion runs: both can come back into
// functions here that take it, and std::mutex is not recursive.
struct KxKsPinStream {
    KxKsPin* pin = nullptr;
    std::mutex lock; // the queue, the edge and the clones
    std::deque<Frame*> frames;
    std::size_t edge = 0; // frames before it have been passed by the leading edge
    KSSTREAM_POINTER leading{};
    std::list<Clone*> clones;

    std::mutex processing; // held while Process runs
    // Set by each request for processing and cleared by the thread that takes it up, so requests
    // made during a call merge into one more round.
    std::atomic<bool> again{false};
    std::atomic<std::int64_t> gatedAt{-1}; // see gateClosed
    std::atomic<unsigned> attempts{0};     // KsPinAttemptProcessing calls

    KEVENT work{};
    KEVENT done{};
    std::atomic<bool> stop{false};
    // Null again after kxKsPinQuiesce, which makes a second call return at once.
    HANDLE thread = nullptr;
};

namespace {

bool flowsIn(const KxKsPinStream& stream) {
    return stream.pin->ks.DataFlow == KSPIN_DATAFLOW_IN;
}

// Rebuilds the pointer from the frame's positions. With DataUsed 100 and inPos 30, OffsetIn gets
// Data + 30, Count 100 and Remaining 70, so Count is the whole and not the rest. The min keeps the
// unsigned subtraction from wrapping if a position lies beyond the limit.
void aim(KxKsPinStream& stream, KSSTREAM_POINTER& sp, const Frame& frame) {
    KSSTREAM_HEADER* header = frame.header;
    auto* data = static_cast<UCHAR*>(header->Data);
    sp.Pin = &stream.pin->ks;
    sp.StreamHeader = header;
    sp.OffsetIn = {data + frame.inPos, header->DataUsed,
                   header->DataUsed - std::min(frame.inPos, header->DataUsed)};
    sp.OffsetOut = {data + frame.outPos, header->FrameExtent,
                    header->FrameExtent - std::min(frame.outPos, header->FrameExtent)};
    // Points into `sp` itself, so a stream pointer copied by value would still refer to the
    // original's offsets.
    sp.Offset = flowsIn(stream) ? &sp.OffsetIn : &sp.OffsetOut;
}

// Frames the leading edge passed and no clone holds, in order; taken off the queue under the lock.
std::vector<Frame*> takeReturning(KxKsPinStream& stream) {
    std::vector<Frame*> back;
    // Stops at the first frame that cannot go, so requests complete in queue order. With A and B
    // passed and a clone on A, nothing leaves; once the clone lets go both leave, and the edge
    // drops from 2 to 0.
    while (!stream.frames.empty() && stream.frames.front()->passed && stream.frames.front()->holds == 0) {
        back.push_back(stream.frames.front());
        stream.frames.pop_front();
        --stream.edge;
    }
    return back;
}

// Call without `lock`, since completing a request can run code that sends the next one. The
// request is not touched after its completion.
void giveBack(const std::vector<Frame*>& frames, NTSTATUS status = STATUS_SUCCESS) {
    for (Frame* frame : frames) {
        frame->irp->IoStatus.Status = status;
        frame->irp->IoStatus.Information = NT_SUCCESS(status) ? sizeof(KSSTREAM_HEADER) : 0;
        IofCompleteRequest(frame->irp, IO_NO_INCREMENT);
        delete frame;
    }
}

// Marks the edge's frame passed and moves the edge on; false when no frame follows.
bool passEdge(KxKsPinStream& stream) {
    // The caller holds `lock` and has checked that the edge lies inside the queue.
    Frame* frame = stream.frames[stream.edge];
    frame->passed = true;
    if (!flowsIn(stream)) {
        // This is how the sender learns the number of bytes produced, so it is written before the
        // frame can go back.
        frame->header->DataUsed = frame->outPos;
    }
    ++stream.edge;
    if (stream.edge < stream.frames.size()) {
        aim(stream, stream.leading, *stream.frames[stream.edge]);
        return true;
    }
    return false;
}

// The KSSTATE values rise from stop through acquire and pause to run, so the comparison admits
// pause and run.
bool eligible(const KxKsPin& pin) {
    const bool runOnly = (pin.ks.Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) != 0;
    const KSSTATE state = kxKsPinState(pin);
    return runOnly ? state == KSSTATE_RUN : state >= KSSTATE_PAUSE;
}

bool frameWaiting(KxKsPinStream& stream) {
    std::lock_guard<std::mutex> lock(stream.lock);
    return stream.edge < stream.frames.size();
}

// Attempts made when the last Process returned STATUS_PENDING; kOpen once it returned otherwise.
// The gate is closed while no attempt came since, so a later attempt opens it by counting alone.
constexpr std::int64_t kOpen = -1;

// If Process starts at attempt 5 and returns STATUS_PENDING, gatedAt becomes 5 and the gate is
// closed; the next attempt makes the count 6 and opens it. An arriving frame does not count as an
// attempt. kOpen is negative and so equals no count.
bool gateClosed(const KxKsPinStream& stream) {
    return stream.gatedAt.load() == static_cast<std::int64_t>(stream.attempts.load());
}

// One Process call for each request: a request made while another thread processes is taken
// up by that thread, during its call or when it looks at `again` once more after letting go.
// While the gate is closed only an attempt, or with the every-arrival flag any request, runs it.
void process(KxKsPinStream& stream) {
    if (stream.stop) {
        return; // the pin is closing: its descriptor and context may be gone
    }
    KxKsPin& pin = *stream.pin;
    const KSPIN_DISPATCH* dispatch = pin.ks.Descriptor->Dispatch;
    if (dispatch == nullptr || dispatch->Process == nullptr) {
        return;
    }
    const ULONG flags = pin.ks.Descriptor->Flags;
    const bool dispatchLevel = (flags & KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING) != 0;
    const bool everyArrival = (flags & KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL) != 0;
    // Set before trying the mutex: if another thread has it, that thread still has to look at the
    // flag after letting go and will find this request.
    stream.again = true;
    while (stream.again.load()) {
        std::unique_lock<std::mutex> running(stream.processing, std::try_to_lock);
        if (!running.owns_lock()) {
            return;
        }
        // The flag is cleared before the work, so a request made during Process sets it anew and
        // gets its own round. A request that cannot run now is dropped by `continue`.
        while (stream.again.exchange(false)) {
            if ((!everyArrival && gateClosed(stream)) || !eligible(pin) || !frameWaiting(stream)) {
                continue;
            }
            KIRQL irql = PASSIVE_LEVEL;
            if (dispatchLevel) {
                KeRaiseIrql(DISPATCH_LEVEL, &irql);
            }
            // Sampled before the call; read afterwards, the count would include attempts made
            // meanwhile and close the gate on them.
            const unsigned attempts = stream.attempts.load();
            const bool pending = dispatch->Process(&pin.ks) == STATUS_PENDING;
            if (dispatchLevel) {
                KeLowerIrql(irql);
            }
            // An attempt made during the call leaves the gate open, and its request is still
            // in `again`.
            stream.gatedAt = pending ? static_cast<std::int64_t>(attempts) : kOpen;
        }
    }
}

void worker(PVOID context) {
    auto* stream = static_cast<KxKsPinStream*>(context);
    while (true) {
        // The event resets itself on a wake, and several sets may merge into one. That is enough,
        // because process goes by the queue and the gate, not by the number of wakes.
        KeWaitForSingleObject(&stream->work, Executive, KernelMode, FALSE, nullptr);
        if (stream->stop) {
            break;
        }
        process(*stream);
    }
    // Set last, because the stream may be deleted once kxKsPinQuiesce has seen it.
    KeSetEvent(&stream->done, 0, FALSE);
}

KxKsPinStream* streamOf(PKSSTREAM_POINTER sp) {
    return kxKsPin(sp->Pin)->stream;
}

Clone* cloneOf(PKSSTREAM_POINTER sp) {
    return reinterpret_cast<Clone*>(sp);
}

} // namespace

void kxKsPinStarted(KxKsPin* pin) {
    auto* stream = new KxKsPinStream;
    stream->pin = pin;
    // The events and the pin's link are set up before the thread starts, since the worker waits on
    // `work` at once.
    KeInitializeEvent(&stream->work, SynchronizationEvent, FALSE);
    KeInitializeEvent(&stream->done, NotificationEvent, FALSE);
    pin->stream = stream;
    PsCreateSystemThread(&stream->thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, worker, stream);
}

void kxKsPinQuiesce(KxKsPin* pin) {
    KxKsPinStream* stream = pin->stream;
    if (stream == nullptr || stream->thread == nullptr) {
        return;
    }
    // The flag goes first so that the worker sees it on waking. From here on process also turns
    // away calls from other threads.
    stream->stop = true;
    KeSetEvent(&stream->work, 0, FALSE);
    KeWaitForSingleObject(&stream->done, Executive, KernelMode, FALSE, nullptr);
    ZwClose(stream->thread);
    stream->thread = nullptr;
}

void kxKsPinStopping(KxKsPin* pin) {
    kxKsPinQuiesce(pin);
    KxKsPinStream* stream = pin->stream;
    std::vector<Frame*> frames;
    {
        std::lock_guard<std::mutex> lock(stream->lock);
        // All clones end here, so holds no longer matter and every frame goes back, passed or not.
        for (Clone* clone : stream->clones) {
            delete clone;
        }
        stream->clones.clear();
        frames.assign(stream->frames.begin(), stream->frames.end());
        stream->frames.clear();
        stream->edge = 0;
    }
    // The pin still points to the stream here, so a completion that asks for processing finds it
    // and is turned away by `stop`.
    giveBack(frames, STATUS_CANCELLED);
    pin->stream = nullptr;
    delete stream;
}

void kxKsPinStateChanged(KxKsPin* pin, KSSTATE, KSSTATE to) {
    KxKsPinStream* stream = pin->stream;
    if (stream == nullptr) {
        return;
    }
    if (to == KSSTATE_RUN) {
        // Asynchronous, so Process runs on the worker and not on the thread that changes the
        // state. The attempt also opens a closed gate.
        KsPinAttemptProcessing(&pin->ks, TRUE);
    } else if (to == KSSTATE_STOP) {
        // Stopping flushes the queue: frames no clone holds go back.
        std::vector<Frame*> frames;
        {
            std::lock_guard<std::mutex> lock(stream->lock);
            // Held frames stay, marked as passed, and the edge moves behind them, so none is
            // offered again. With A held and B and C free, B and C go back, A remains and the edge
            // becomes 1.
            for (auto it = stream->frames.begin(); it != stream->frames.end();) {
                if ((*it)->holds == 0) {
                    frames.push_back(*it);
                    it = stream->frames.erase(it);
                } else {
                    (*it)->passed = true;
                    ++it;
                }
            }
            stream->edge = stream->frames.size();
        }
        giveBack(frames, STATUS_CANCELLED);
    }
}

NTSTATUS kxKsDispatchStream(KxKsHeader* header, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    auto* frameHeader = static_cast<KSSTREAM_HEADER*>(irp->UserBuffer);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (header->type == KxKsHeader::Type::Pin &&
        (code == IOCTL_KS_WRITE_STREAM || code == IOCTL_KS_READ_STREAM)) {
        auto* pin = static_cast<KxKsPin*>(header->object);
        KxKsPinStream* stream = pin->stream;
        const bool in = pin->ks.DataFlow == KSPIN_DATAFLOW_IN;
        // A write needs a pin data flows into, a read one it flows out of. For a read on an inflow
        // pin the test is false != true, so the request is refused.
        if (frameHeader == nullptr || frameHeader->Size < sizeof(KSSTREAM_HEADER) ||
            (code == IOCTL_KS_WRITE_STREAM) != in || frameHeader->DataUsed > frameHeader->FrameExtent) {
            status = STATUS_INVALID_PARAMETER;
        } else if (kxKsPinState(*pin) == KSSTATE_STOP) {
            status = STATUS_INVALID_DEVICE_STATE;
        } else {
            auto* frame = new Frame;
            frame->irp = irp;
            frame->header = frameHeader;
            if (!in) {
                frameHeader->DataUsed = 0;
            }
            // Marked before queueing: once the frame is in the queue another thread may complete
            // the request, so neither it nor the frame is touched after the push.
            IoMarkIrpPending(irp);
            {
                std::lock_guard<std::mutex> lock(stream->lock);
                stream->frames.push_back(frame);
            }
            process(*stream);
            return STATUS_PENDING;
        }
    }
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous) {
    KxKsPinStream* stream = kxKsPin(pin)->stream;
    if (stream == nullptr) {
        return;
    }
    // Counted first, so that the gate is already open when process looks at it.
    ++stream->attempts;
    // process takes mutexes that can block, so a caller above PASSIVE_LEVEL leaves the work to the
    // worker.
    if (asynchronous || KeGetCurrentIrql() > PASSIVE_LEVEL) {
        KeSetEvent(&stream->work, 0, FALSE);
    } else {
        process(*stream);
    }
}

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE) {
    KxKsPinStream* stream = kxKsPin(pin)->stream;
    std::lock_guard<std::mutex> lock(stream->lock);
    if (stream->edge >= stream->frames.size()) {
        return nullptr;
    }
    // A pin has one leading pointer: each call aims it afresh and returns the same address. It
    // adds no hold to the frame.
    aim(*stream, stream->leading, *stream->frames[stream->edge]);
    return &stream->leading;
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER sp, ULONG inUsed, ULONG outUsed, BOOLEAN eject) {
    KxKsPinStream* stream = streamOf(sp);
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<Frame*> back;
    {
        std::lock_guard<std::mutex> lock(stream->lock);
        Frame* frame = nullptr;
        if (sp == &stream->leading) {
            if (stream->edge >= stream->frames.size()) {
                return STATUS_DEVICE_NOT_READY;
            }
            frame = stream->frames[stream->edge];
        } else {
            frame = cloneOf(sp)->frame;
            if (frame == nullptr) {
                return STATUS_DEVICE_NOT_READY;
            }
        }
        // Clamped to the frame: with DataUsed 100 and inPos 90, using 30 more gives 100.
        frame->inPos = std::min(frame->inPos + inUsed, frame->header->DataUsed);
        frame->outPos = std::min(frame->outPos + outUsed, frame->header->FrameExtent);
        // Only the position in the pin's own direction decides. An inflow frame with DataUsed 0 is
        // at its end even when no bytes are used.
        const bool end = eject || (flowsIn(*stream) ? frame->inPos >= frame->header->DataUsed
                                                    : frame->outPos >= frame->header->FrameExtent);
        if (!end) {
            aim(*stream, *sp, *frame);
        } else if (sp == &stream->leading) {
            status = passEdge(*stream) ? STATUS_SUCCESS : STATUS_DEVICE_NOT_READY;
        } else {
            Clone* clone = cloneOf(sp);
            // The hold moves from this frame to the next one before takeReturning runs, so the
            // next frame cannot leave while the clone is on it.
            --frame->holds;
            auto at = std::find(stream->frames.begin(), stream->frames.end(), frame);
            clone->frame = at != stream->frames.end() && at + 1 != stream->frames.end() ? *(at + 1) : nullptr;
            if (clone->frame != nullptr) {
                ++clone->frame->holds;
                aim(*stream, *sp, *clone->frame);
            } else {
                // The clone stays in the list without a frame; advancing or cloning it is refused,
                // and it still has to be deleted.
                status = STATUS_DEVICE_NOT_READY;
            }
        }
        back = takeReturning(*stream);
    }
    giveBack(back);
    return status;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER sp, BOOLEAN eject) {
    KxKsPinStream* stream = streamOf(sp);
    if (!eject || sp != &stream->leading) {
        return;
    }
    std::vector<Frame*> back;
    {
        std::lock_guard<std::mutex> lock(stream->lock);
        if (stream->edge < stream->frames.size()) {
            passEdge(*stream);
        }
        back = takeReturning(*stream);
    }
    giveBack(back);
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER sp, PFNKSSTREAMPOINTER, ULONG, PKSSTREAM_POINTER* clone) {
    KxKsPinStream* stream = streamOf(sp);
    std::lock_guard<std::mutex> lock(stream->lock);
    Frame* frame = nullptr;
    if (sp == &stream->leading) {
        frame = stream->edge < stream->frames.size() ? stream->frames[stream->edge] : nullptr;
    } else {
        frame = cloneOf(sp)->frame;
    }
    if (frame == nullptr) {
        return STATUS_DEVICE_NOT_READY;
    }
    auto* made = new Clone;
    made->frame = frame;
    // This hold keeps the frame queued after the leading edge has passed it.
    ++frame->holds;
    aim(*stream, made->sp, *frame);
    stream->clones.push_back(made);
    *clone = &made->sp;
    return STATUS_SUCCESS;
}

void KsStreamPointerDelete(PKSSTREAM_POINTER sp) {
    // Fetched first, because streamOf reads sp->Pin and `sp` goes with the clone.
    KxKsPinStream* stream = streamOf(sp);
    std::vector<Frame*> back;
    {
        std::lock_guard<std::mutex> lock(stream->lock);
        Clone* clone = cloneOf(sp);
        if (clone->frame != nullptr) {
            --clone->frame->holds;
        }
        stream->clones.remove(clone);
        delete clone;
        // This may have been the last hold on the front frame, which can also free passed frames
        // behind it.
        back = takeReturning(*stream);
    }
    giveBack(back);
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin) {
    KxKsPinStream* stream = kxKsPin(pin)->stream;
    std::lock_guard<std::mutex> lock(stream->lock);
    return stream->clones.empty() ? nullptr : &stream->clones.front()->sp;
}

// Looks the clone up by address, so a walk that deletes clones has to fetch the next one before
// deleting the current one.
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER sp) {
    KxKsPinStream* stream = streamOf(sp);
    std::lock_guard<std::mutex> lock(stream->lock);
    auto it = std::find(stream->clones.begin(), stream->clones.end(), cloneOf(sp));
    if (it == stream->clones.end() || ++it == stream->clones.end()) {
        return nullptr;
    }
    return &(*it)->sp;
}
