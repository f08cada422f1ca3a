// The benchmark of issue 48: family B's channel against family G's device bus, on real time,
// both through the real interface library, back-end and driver. 512-byte transfers: out (host to
// unit, until the unit has them all), in (unit to host, at most 16 in flight, until the
// application has them all) and the round trip one at a time, B's peer echoing and G's unit
// echoing through its bus receiver. The figures are printed; with KX_BENCH set the test asks that
// B reach at least half of G on each (left off by default: on a loaded machine timing is noise).
// A write the driver refuses while its buffers are all taken is sent again.

#include "drivers/usb/KxFamilyBDevice.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/products/SimProductBUsb.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The inbound phase of each family also serves as a drain: all 1000 packets must be taken before
// echoing starts, so no leftover can pass for the first round trip's answer.
constexpr int kPackets = 1000;
constexpr int kRoundTrips = 200;
// The limit on packets the unit has sent and the application has not yet taken. Both inbound loops
// test it before sending, so with 16 out the next packet waits until one has been counted.
constexpr int kInFlight = 16;
// For B the 512 bytes include the packet's own 8 header bytes, which leaves 504 of data; for G all
// 512 are data. The 12-byte message header in front is extra in both, so either write message is
// 524 bytes long.
constexpr std::size_t kTransfer = 512;

struct Figures {
    double outPerSecond = 0;
    double inPerSecond = 0;
    double roundTripUs = 0;
};

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Calls done again and again until it returns true, at least once and never after it has
// succeeded. Callers rely on that: done may act as well as test, as send does, and a message that
// was accepted must not go out twice. The limit is looked at only between calls, so it cannot cut
// short a call that blocks.
template <typename F> bool waitFor(F done, double limit = 30.0) {
    const auto start = Clock::now();
    while (!done()) {
        if (seconds(start) > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void print(const char* who, const Figures& f) {
    std::printf("[ BENCH    ] %s: %.0f packets/s out, %.0f packets/s in, %.1f us round trip\n", who,
                f.outPerSecond, f.inPerSecond, f.roundTripUs);
}

// ---- B: IM_KX_TSL packets of 8 header bytes and 504 data bytes ----

Bytes tsl(const Bytes& packet) {
    // The vector starts zeroed, so the flags word at offset 8 stays 0 without a store. A 512-byte
    // packet gives a size word of 524, which counts the header too.
    Bytes message(12);
    vaderadadoStoreU32(message.data(), static_cast<std::uint32_t>(12 + packet.size()));
    vaderadadoStoreU32(message.data() + 4, IM_KX_TSL);
    message.insert(message.end(), packet.begin(), packet.end());
    return message;
}

Figures measureB() {
    Figures figures;
    auto unit = std::make_shared<SimProductBUsb>();
    KxDriverTransportMachine machine{SimProductBUsb::kProductId, SimProductBUsb::descriptors(), unit};
    EXPECT_TRUE(machine.start());
    EXPECT_EQ(VADERADADO_OK, machine.openPipe([](void*, const std::uint8_t*) {}, nullptr));
    std::uint32_t id = 0;
    EXPECT_EQ(VADERADADO_OK, machine.api().applicationId(machine.pipe(), &id));
    // Atomic because the callback counts while this function polls the value in waitFor.
    std::atomic<int> received{0};
    EXPECT_EQ(VADERADADO_OK,
              machine.api().registerCallback(
                  machine.pipe(),
                  [](void* user, const std::uint8_t*) { ++*static_cast<std::atomic<int>*>(user); }, &received,
                  IM_CALLBACK_KXTSL, 0));
    // 512 - 8 = 504 data bytes, so that header and data together fill one transfer.
    const Bytes payload(kTransfer - 8, 0x5A);
    // The application's id goes into the high byte of a 16-bit word: id 3 becomes 0x0300. The same
    // word leads the inbound packet further down.
    const Bytes message = tsl(SimProductBUsb::packet(0x0100, payload, static_cast<std::uint16_t>(id * 256)));
    // Any status other than OK reads as "not yet", so waitFor tries again. A lasting error
    // therefore shows up as a failed wait after 30 seconds and not as a status.
    auto send = [&] {
        std::uint32_t bytes = 0;
        return machine.api().message(machine.pipe(), message.data(), nullptr, 0, &bytes) == VADERADADO_OK;
    };

    auto start = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
        EXPECT_TRUE(waitFor(send));
    }
    // The last accepted message may still be on its way, so the clock stops only when the unit has
    // recorded every transfer. The figure is the rate of delivery, not the rate at which messages
    // are accepted.
    EXPECT_TRUE(waitFor([&] { return unit->transferLengths().size() >= std::size_t(kPackets); }));
    figures.outPerSecond = kPackets / seconds(start);

    const Bytes inbound = SimProductBUsb::packet(static_cast<std::uint16_t>(id * 256), payload);
    start = Clock::now();
    for (int sent = 0; sent < kPackets; ++sent) {
        // With sent at 16 and received at 0 the difference is 16, so the loop waits; one callback
        // makes it 15 and the next packet goes out.
        EXPECT_TRUE(waitFor([&] { return sent - received.load() < kInFlight; }));
        EXPECT_TRUE(unit->sendPackets({inbound}));
    }
    EXPECT_TRUE(waitFor([&] { return received.load() >= kPackets; }));
    figures.inPerSecond = kPackets / seconds(start);

    // Turned on only after the inbound phase, because echoes raise the same counter: during the
    // other phases they would widen the window and end the count early.
    unit->setEcho(true);
    start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        // Taken before the send, since the echo can be counted before send returns. Read
        // afterwards, the value could already include it and the wait would never end in success.
        const int before = received.load();
        EXPECT_TRUE(waitFor(send));
        EXPECT_TRUE(waitFor([&] { return received.load() > before; }));
    }
    figures.roundTripUs = 1e6 * seconds(start) / kRoundTrips;
    // The callback was given the address of a local. That local is declared after machine and so
    // is destroyed before it, which is why the registration is replaced by a null callback first.
    EXPECT_EQ(VADERADADO_OK,
              machine.api().registerCallback(machine.pipe(), nullptr, &received, IM_CALLBACK_KXTSL, 0));
    EXPECT_EQ(0u, unit->protocolErrors());
    EXPECT_EQ(0u, unit->malformedOutPackets());
    machine.stop();
    return figures;
}

// ---- G: IM_KX_BSP_RAW writes of 512 bytes, reads of the head message ----

Figures measureG() {
    Figures figures;
    KxDriverTransportMachine machine{{}, false, true};
    EXPECT_TRUE(machine.start());
    EXPECT_EQ(VADERADADO_OK, machine.openPipe([](void*, const std::uint8_t*) {}, nullptr));
    const std::shared_ptr<SimFloorUnitUsb> face = machine.face();
    EXPECT_NE(nullptr, face);
    // EXPECT_NE records the failure but lets the function go on, so the null face needs its own
    // way out before it is used.
    if (face == nullptr) {
        return figures;
    }
    std::atomic<bool> echo{false};
    SimFloorUnitUsb* unit = face.get();
    // The receiver holds a reference to the local echo flag and a plain pointer to the unit. It
    // must be cleared before this function returns, as is done below once the round trips are
    // over.
    face->setBusReceiver([unit, &echo](const std::uint8_t* data, std::size_t length) {
        if (echo.load()) {
            unit->sendBusIn(data, length);
        }
    });
    Bytes write = kxMessage(IM_KX_BSP_RAW);
    write.resize(12 + kTransfer, 0x5A);
    // kxMessage wrote 12 as the size of the bare header; after the resize the first word has to be
    // rewritten to 524.
    vaderadadoStoreU32(write.data(), static_cast<std::uint32_t>(write.size()));
    // The read uses the same code as the write and differs in its flags word, 1 here against 0
    // there.
    const Bytes readRequest = kxMessage(IM_KX_BSP_RAW, {}, 1);
    Bytes reply(12 + kTransfer);
    auto send = [&] {
        std::uint32_t bytes = 0;
        return machine.api().message(machine.pipe(), write.data(), nullptr, 0, &bytes) == VADERADADO_OK;
    };
    // True when a message was read.
    auto read = [&] {
        std::uint32_t bytes = 0;
        return machine.api().message(machine.pipe(), readRequest.data(), reply.data(),
                                     static_cast<std::uint32_t>(reply.size()), &bytes) == VADERADADO_OK &&
               bytes != 0;
    };

    // The transfers made so far are subtracted later, so that whatever the start caused does not
    // count as benchmark traffic.
    const std::uint64_t before = face->busOutTransfers();
    auto start = Clock::now();
    for (int i = 0; i < kPackets; ++i) {
        EXPECT_TRUE(waitFor(send));
    }
    EXPECT_TRUE(waitFor([&] { return face->busOutTransfers() - before >= std::uint64_t(kPackets); }));
    figures.outPerSecond = kPackets / seconds(start);

    const Bytes inbound(kTransfer, 0x5A);
    int received = 0;
    start = Clock::now();
    // G's messages are fetched by this same thread, so it cannot just wait for the window to open:
    // each pass either sends one or reads one. A read that finds nothing changes neither count and
    // the pass is repeated.
    for (int sent = 0; sent < kPackets;) {
        if (sent - received < kInFlight) {
            EXPECT_TRUE(face->sendBusIn(inbound.data(), inbound.size()));
            ++sent;
        } else if (read()) {
            ++received;
        }
    }
    // Up to 16 messages remain after the loop. The count is tested before reading, so no read
    // follows the thousandth message, and each successful read is counted exactly once.
    EXPECT_TRUE(waitFor([&] { return received >= kPackets || (read() && ++received >= kPackets); }));
    figures.inPerSecond = kPackets / seconds(start);

    echo = true;
    start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        EXPECT_TRUE(waitFor(send));
        EXPECT_TRUE(waitFor(read));
    }
    figures.roundTripUs = 1e6 * seconds(start) / kRoundTrips;
    echo = false;
    face->setBusReceiver({});
    EXPECT_EQ(0u, face->protocolErrors());
    machine.stop();
    return figures;
}

} // namespace

TEST(KxChannelBench, FamilyBsChannelAgainstFamilyGsDeviceBus) {
    const Figures b = measureB();
    const Figures g = measureG();
    print("B channel", b);
    print("G device bus", g);
    RecordProperty("b_out_per_s", static_cast<int>(b.outPerSecond));
    RecordProperty("b_in_per_s", static_cast<int>(b.inPerSecond));
    RecordProperty("b_round_trip_us", static_cast<int>(b.roundTripUs));
    RecordProperty("g_out_per_s", static_cast<int>(g.outPerSecond));
    RecordProperty("g_in_per_s", static_cast<int>(g.inPerSecond));
    RecordProperty("g_round_trip_us", static_cast<int>(g.roundTripUs));
    // Only the presence of the variable matters: KX_BENCH=0 turns the comparison on as well.
    if (std::getenv("KX_BENCH") != nullptr) {
        EXPECT_GE(b.outPerSecond, g.outPerSecond / 2);
        EXPECT_GE(b.inPerSecond, g.inPerSecond / 2);
        // Time runs the other way from rate, so half as good means twice as long: if G needs 50
        // us, B may take up to 100.
        EXPECT_LE(b.roundTripUs, g.roundTripUs * 2);
    }
}
