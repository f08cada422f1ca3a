// The router's split of a channel's buffer into records, their forwarding (with the path header
// rewrite of kind-2 records) and a bound connection's reading of the records addressed to it.
#include "devlib/bus/BspConnection.h"
#include "devlib/bus/MsgRouter.h"
#include "devlib/bus/internal/BspRouterState.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int gReleases = 0;

std::int32_t deliverAndComplete(MsgChannel*, MsgPacket* packet) {
    std::vector<std::uint8_t> bytes(packet->totalLength);
    if (!MsgPacket_Read(packet, 0, bytes.data(), packet->totalLength)) {
        std::abort();
    }
    MsgPacket_Complete(packet, 0);
    return 0;
}

std::int32_t refuse(MsgChannel*, MsgPacket*) {
    return -9;
}

void release(MsgChannel*, MsgBuffer*, std::int32_t) {
    ++gReleases;
}

MsgChannel gDevice{nullptr, 512, deliverAndComplete, release, nullptr};
MsgChannel gRefusing{nullptr, 0xFFFF, refuse, release, nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MsgRouter_Init(kBspRouterAddress);
    BspRouter* router = MsgRouter_Get();
    gDevice.router = router;
    gRefusing.router = router;
    MsgRouter_AddRoutingEntry(router, 0x0300, 0x00FF, 0, &gRefusing);
    MsgRouter_AddRoutingEntry(router, 0x0000, 0x0FFF, 0, &gDevice);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BspRouter* router = MsgRouter_Get();
    BspConnection* connection = BspConnection_New(256, 256);
    BspConnection_Bind(connection, 2, nullptr);
    // An allocation of exactly the input's size, so that every read past it is caught.
    std::uint8_t* bytes = new std::uint8_t[size == 0 ? 1 : size];
    std::memcpy(bytes, data, size);
    MsgBuffer buffer;
    buffer.type = kMsgBufferRecords;
    buffer.channel = &gDevice;
    buffer.data = size == 0 ? nullptr : bytes;
    buffer.length = static_cast<std::uint32_t>(size);
    buffer.outstanding = 0;
    gReleases = 0;
    BspRouter_ProcessBuffer(router, &buffer);
    if (gReleases != 1) {
        std::abort();
    }
    delete[] bytes;
    BspConnection_Free(connection);
    return 0;
}
