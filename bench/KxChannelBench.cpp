// Family B's message channel against family G's device bus, both on the real clock through the
// real interface library, back-end and driver, with 512-byte transfers:
// - Out: one write per iteration, host to unit (a write the driver refuses while its buffers are
//   all taken is sent again); the time includes the unit receiving the last.
// - In: one transfer per iteration, unit to host, at most 16 in flight; B's packets come as
//   type-5 callbacks, G's are read by the application after the unit sends them.
// - RoundTrip: one write, echoed by the unit, until the application has it back.
// B is the subject, G the peer in the same run: items_per_second of B against G's.

#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/products/SimProductBUsb.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The whole transfer as it goes over the bus. Family B spends 8 of these bytes on its packet
// header, so its payload is 504 bytes, while family G sends all 512 as data.
constexpr std::size_t kTransfer = 512;
constexpr int kInFlight = 16;
constexpr int kIterations = 2000;

// Polls done until it returns true or 30 seconds have passed. The predicate may have effects of
// its own: Out passes a lambda that attempts a write, which is tried again after each refusal and
// not once more after it succeeds. It runs at least once before the limit is looked at. The steady
// clock keeps changes of the system time from cutting the wait short.
template <typename F> bool waitFor(F done) {
    const auto limit = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// What a measurement does with one unit and its driver.
class Channel {
public:
    virtual ~Channel() = default;
    virtual bool ok() const = 0;
    virtual bool send() = 0;
    // A running total for the unit, not a count since the last call, so a caller that wants the
    // transfers of one run subtracts a starting value.
    virtual std::uint64_t unitReceived() = 0;
    virtual bool unitSend() = 0;
    virtual std::uint64_t hostReceived() = 0; // reads what is there first, where reads are the way
    virtual void setEcho(bool on) = 0;
};

// IM_KX_TSL packets: 8 header bytes and 504 data bytes for the application's own range.
class FamilyB : public Channel {
public:
    FamilyB() {
        // The chain stops at the first failure, so the id query and the callback registration run
        // only on a pipe that did open. Registration comes last, which lets the destructor take
        // m_ok as proof that there is a callback to remove.
        m_ok = m_machine.start() &&
               m_machine.openPipe([](void*, const std::uint8_t*) {}, nullptr) == VADERADADO_OK &&
               m_machine.api().applicationId(m_machine.pipe(), &m_id) == VADERADADO_OK &&
               m_machine.api().registerCallback(m_machine.pipe(), &FamilyB::received, this, IM_CALLBACK_KXTSL,
                                                0) == VADERADADO_OK;
        const Bytes payload(kTransfer - 8, 0x5A);
        // Each application id gets a block of 256 addresses: an id of 3 gives a range that starts
        // at 768.
        const auto range = static_cast<std::uint16_t>(m_id * 256);
        const Bytes packet = SimProductBUsb::packet(0x0100, payload, range);
        // The message starts with 12 bytes: the total length, the message type, and four bytes
        // that stay zero from the resize. The packet follows, so 512 packet bytes make a message
        // of 524.
        m_message.resize(12);
        // The length counts the 12 leading bytes too, so it can be written only once the packet
        // has been built.
        vaderadadoStoreU32(m_message.data(), static_cast<std::uint32_t>(12 + packet.size()));
        vaderadadoStoreU32(m_message.data() + 4, IM_KX_TSL);
        m_message.insert(m_message.end(), packet.begin(), packet.end());
        m_inbound = SimProductBUsb::packet(range, payload);
    }
    ~FamilyB() override {
        if (m_ok) {
            // Replaces the callback with null before the machine stops, as the registered one
            // holds a pointer to this object.
            m_machine.api().registerCallback(m_machine.pipe(), nullptr, this, IM_CALLBACK_KXTSL, 0);
        }
        m_machine.stop();
    }
    bool ok() const override { return m_ok && m_unit->protocolErrors() == 0; }
    bool send() override {
        std::uint32_t bytes = 0;
        return m_machine.api().message(m_machine.pipe(), m_message.data(), nullptr, 0, &bytes) ==
               VADERADADO_OK;
    }
    std::uint64_t unitReceived() override { return m_unit->transferLengths().size(); }
    bool unitSend() override { return m_unit->sendPackets({m_inbound}); }
    std::uint64_t hostReceived() override { return m_received.load(); }
    void setEcho(bool on) override { m_unit->setEcho(on); }

private:
    // The API takes a plain function, so the object comes back through the user pointer. The
    // counter is atomic because the callback may run on another thread while the measuring loop
    // polls it.
    static void received(void* user, const std::uint8_t*) { ++static_cast<FamilyB*>(user)->m_received; }

    // Must stay declared before m_machine: members are initialised in declaration order, and the
    // machine's initialiser takes this pointer.
    std::shared_ptr<SimProductBUsb> m_unit = std::make_shared<SimProductBUsb>();
    KxDriverTransportMachine m_machine{SimProductBUsb::kProductId, SimProductBUsb::descriptors(), m_unit};
    bool m_ok = false;
    std::uint32_t m_id = 0;
    Bytes m_message;
    Bytes m_inbound;
    std::atomic<std::uint64_t> m_received{0};
};

// IM_KX_BSP_RAW writes of 512 bytes and reads of the head message.
class FamilyG : public Channel {
public:
    FamilyG() {
        m_ok = m_machine.start() &&
               m_machine.openPipe([](void*, const std::uint8_t*) {}, nullptr) == VADERADADO_OK &&
               m_machine.face() != nullptr;
        if (m_ok) {
            m_face = m_machine.face();
            SimFloorUnitUsb* face = m_face.get();
            // The receiver captures a raw pointer to the unit, so the unit does not end up holding
            // a shared pointer to itself. The echo flag is read on each transfer, which lets one
            // receiver serve the runs with and without echo.
            m_face->setBusReceiver([this, face](const std::uint8_t* data, std::size_t length) {
                if (m_echo.load()) {
                    face->sendBusIn(data, length);
                }
            });
        }
        m_write = kxMessage(IM_KX_BSP_RAW);
        // The resize writes 0x5A only into the bytes it adds. The message grows to 524 bytes here,
        // so its length field has to be stored again on the next line.
        m_write.resize(12 + kTransfer, 0x5A);
        vaderadadoStoreU32(m_write.data(), static_cast<std::uint32_t>(m_write.size()));
        m_read = kxMessage(IM_KX_BSP_RAW, {}, 1);
        m_reply.resize(12 + kTransfer);
        m_inbound.assign(kTransfer, 0x5A);
    }
    ~FamilyG() override {
        // The receiver refers to this object, so it is taken off while the object still exists.
        // The pointer is null when the set-up failed.
        if (m_face) {
            m_face->setBusReceiver({});
        }
        m_machine.stop();
    }
    // The order matters: m_face is null unless m_ok is true.
    bool ok() const override { return m_ok && m_face->protocolErrors() == 0; }
    bool send() override {
        std::uint32_t bytes = 0;
        return m_machine.api().message(m_machine.pipe(), m_write.data(), nullptr, 0, &bytes) == VADERADADO_OK;
    }
    std::uint64_t unitReceived() override { return m_face->busOutTransfers(); }
    bool unitSend() override { return m_face->sendBusIn(m_inbound.data(), m_inbound.size()); }
    // Takes at most one message per call, so the total rises by one at most and callers have to
    // keep polling to drain a queue. A successful read of zero bytes means that nothing was
    // waiting and is not counted. The counter needs no atomic, since only this method touches it.
    std::uint64_t hostReceived() override {
        std::uint32_t bytes = 0;
        if (m_machine.api().message(m_machine.pipe(), m_read.data(), m_reply.data(),
                                    static_cast<std::uint32_t>(m_reply.size()), &bytes) == VADERADADO_OK &&
            bytes != 0) {
            ++m_received;
        }
        return m_received;
    }
    void setEcho(bool on) override { m_echo = on; }

private:
    KxDriverTransportMachine m_machine{{}, false, true};
    std::shared_ptr<SimFloorUnitUsb> m_face;
    bool m_ok = false;
    std::atomic<bool> m_echo{false};
    Bytes m_write;
    Bytes m_read;
    Bytes m_reply;
    Bytes m_inbound;
    std::uint64_t m_received = 0;
};

template <typename T> void Out(benchmark::State& state) {
    T channel;
    if (!channel.ok()) {
        state.SkipWithError("the unit did not start");
        return;
    }
    // Taken before the first write, so that only transfers of this run count in the final wait.
    const std::uint64_t before = channel.unitReceived();
    std::uint64_t sent = 0;
    for (auto _ : state) {
        if (!waitFor([&] { return channel.send(); })) {
            state.SkipWithError("a write was refused for 30 s");
            break;
        }
        ++sent;
        // The wait belongs to the last iteration, because the clock stops when the loop ends. With
        // 2000 iterations it runs once, when sent reaches 2000, and puts the delivery of writes
        // still queued into the measured time.
        if (sent == static_cast<std::uint64_t>(state.max_iterations) &&
            !waitFor([&] { return channel.unitReceived() - before >= sent; })) {
            state.SkipWithError("the unit did not get every write");
        }
    }
    if (!channel.ok()) {
        state.SkipWithError("a protocol error");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

template <typename T> void In(benchmark::State& state) {
    T channel;
    if (!channel.ok()) {
        state.SkipWithError("the unit did not start");
        return;
    }
    std::uint64_t sent = 0;
    for (auto _ : state) {
        // Holds the window at 16: with 16 sent and none received the difference is 16 and the loop
        // waits, and one arrival brings it to 15 and lets the next packet go. For family G this
        // poll is also what reads the messages. The unit's send is tried once, and a failure ends
        // the run.
        if (!waitFor([&] { return sent - channel.hostReceived() < kInFlight; }) || !channel.unitSend()) {
            state.SkipWithError("the host stopped taking packets");
            break;
        }
        ++sent;
        if (sent == static_cast<std::uint64_t>(state.max_iterations) &&
            !waitFor([&] { return channel.hostReceived() >= sent; })) {
            state.SkipWithError("the host did not get every packet");
        }
    }
    if (!channel.ok()) {
        state.SkipWithError("a protocol error");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}

template <typename T> void RoundTrip(benchmark::State& state) {
    T channel;
    if (!channel.ok()) {
        state.SkipWithError("the unit did not start");
        return;
    }
    channel.setEcho(true);
    std::uint64_t back = 0;
    for (auto _ : state) {
        // Only one message is under way at a time: the next write starts after the total has
        // passed back, so the result is latency and not throughput.
        if (!waitFor([&] { return channel.send(); }) ||
            !waitFor([&] { return channel.hostReceived() > back; })) {
            state.SkipWithError("the echo did not come back");
            break;
        }
        ++back;
    }
    channel.setEcho(false);
    if (!channel.ok()) {
        state.SkipWithError("a protocol error");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(back));
}

} // namespace

// Fixed iteration counts give both families the same work. Real time is used because much of the
// work happens on other threads or in waiting, which the CPU time of the measuring thread would
// not show.
BENCHMARK_TEMPLATE(Out, FamilyB)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(Out, FamilyG)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(In, FamilyB)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(In, FamilyG)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A quarter of the count, 500 round trips, as each one waits for its own echo.
BENCHMARK_TEMPLATE(RoundTrip, FamilyB)
    ->Iterations(kIterations / 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(RoundTrip, FamilyG)
    ->Iterations(kIterations / 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
