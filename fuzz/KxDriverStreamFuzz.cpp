// The driver's library reads what devices send: buffers of packed messages through the router,
// MIDI bytes through the MIDI ring, length-prefixed and packed records through the byte ring.
// Any content must be walked without a fault, every container must complete exactly once with
// every block back in the pool, and every ring must keep its counts consistent.

#include "drivers/usb/lib/KxMessageRouter.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"
#include "drivers/usb/lib/KxRingBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

int g_completions = 0;

int accept(KxHandlerRecord*, KxMessageBlock* block) {
    if (block->size > 0xFFFF + 8 || block->descriptor->length != block->size) {
        std::abort();
    }
    block->release(block);
    return 0;
}

int refuse(KxHandlerRecord*, KxMessageBlock*) {
    return -1;
}

void completed(KxRouterOwner*, KxMessageContainer*, int) {
    ++g_completions;
}

void route(const std::uint8_t* data, std::size_t size) {
    KxWorker worker;
    KxBlockPool pool;
    KxMessageRouter router;
    KxHandlerEntry table[3];
    if (worker.Initialize() != 0 || pool.Initialize(sizeof(KxMessageBlock), 4) != 0 ||
        router.Initialize(&worker, &pool, table, 3) != 0) {
        std::abort();
    }
    KxHandlerRecord all{0, 0x40, accept};
    KxHandlerRecord odd{0, 0xFFFF, refuse};
    KxHandlerRecord low{0, 0x10, accept};
    router.AddHandler(0x0000, 0xFFFE, &all);
    router.AddHandler(0x0001, 0x0000, &odd);
    router.AddHandler(0x0000, 0x00FF, &low);
    std::vector<UCHAR> copy(data, data + size);
    KxRouterOwner owner{&router, 0, nullptr, completed};
    KxMessageContainer container{
        {}, size > 0 && data[0] == 0xFF ? 1u : KX_CONTAINER_PACKED, &owner, copy.data(), ULONG(copy.size()),
        0};
    g_completions = 0;
    router.Post(&container);
    worker.WaitAndDrain();
    if (g_completions != 1 || pool.InUse() != 0) {
        std::abort();
    }
    router.Shutdown();
    pool.Destroy();
    worker.Destroy();
}

void rings(const std::uint8_t* data, std::size_t size) {
    KxMidiRingBuffer midi;
    KxRingBuffer bytes;
    KxRingBuffer sink;
    if (!midi.Allocate(64) || !bytes.Allocate(64) || !sink.Allocate(256)) {
        std::abort();
    }
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min<std::size_t>(size - done, 1 + data[done] % 40);
        midi.Write(ULONG(piece), data + done);
        bytes.Write(ULONG(piece), data + done);
        done += piece;
        while (midi.ReadMessage(&sink) != 0) {
        }
        ULONG packed = 0;
        if (bytes.PeekPackedMessageSize(&packed) && (packed < 8 || packed > bytes.Count())) {
            std::abort();
        }
        bytes.ReadLengthPrefixed(&sink);
        bytes.SkipWordRecord();
        sink.Clear(false);
        if (midi.Count() >= midi.Capacity() || bytes.Count() >= bytes.Capacity() ||
            midi.StatusCount() > midi.Count()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    route(data, size);
    rings(data, size);
    return 0;
}
