// What threads use outlives the waits that give up on them: a context event kept busy by a unit
// that does not answer while the librarian shuts down, a unit pulled out while connected, and a
// switch to another unit and back. Each runs clean under the address sanitizer.

#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <algorithm>

namespace {

class LibrarianFaultTest : public LibrarianFixture {
protected:
    bool waitFor(const std::function<bool()>& check) {
        for (int i = 0; i < 3000; ++i) {
            if (check()) {
                return true;
            }
            KxSleep(10);
        }
        return false;
    }

    bool waitForNote(const char* name) {
        return waitFor([&] {
            const std::vector<std::string> names = m_app.names();
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    }

    bool sawRequest(std::size_t from, std::uint8_t opcode) {
        const std::vector<SimFrameLayer::Request> requests = unit().frames().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].opcode == opcode) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(LibrarianFaultTest, AContextEventBusyPastEveryWaitWhileTheLibrarianShutsDown) {
    ASSERT_EQ(connectDevice(activate()), 0);
    std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
    std::weak_ptr<OrvexEditBufferContext> watched = context;
    context.reset();
    // The unit takes the edit-buffer read and never answers it: the reload runs into the request's
    // 5000 ms, past the context's 2000 ms stop.
    unit().frames().setScript(6, 79, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::None;
        return reply;
    });
    const std::size_t before = requestCount();
    ASSERT_TRUE(unit().services().selectPreset(1, 1));
    ASSERT_TRUE(waitFor([&] { return sawRequest(before, 79); }));
    KxDestroyEditorLibrarian(m_librarian);
    m_librarian = nullptr;
    // The event ends with the failed read, then the thread lets its context go.
    ASSERT_TRUE(waitFor([&] { return watched.expired(); }));
    const std::vector<AppNote> notes = m_app.take();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back().name, "EdLib_Disconnect");
}

TEST_F(LibrarianFaultTest, AUnitPulledOutWhileConnected) {
    ASSERT_EQ(connectDevice(activate()), 0);
    std::shared_ptr<SimFloorUnit> pulled = SimMachine::instance().floorUnit(m_unitId);
    ASSERT_TRUE(SimMachine::instance().surpriseRemove(m_unitId));
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
    EXPECT_FALSE(m_librarian->isConnected());
    EXPECT_EQ(pulled->protocolErrors(), 0);
}

TEST_F(LibrarianFaultTest, ASwitchToAnotherUnitAndBackComesBackOnline) {
    // One unit at a time holds the interlock: the first is unplugged, the second plugged in and
    // used, then the first comes back under its old handle.
    const DEVHANDLE first = activate();
    ASSERT_EQ(connectDevice(first), 0);
    const std::shared_ptr<OrvexEditBufferContext> firstContext = m_librarian->currentContext();
    ASSERT_TRUE(SimMachine::instance().detach(m_unitId));
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));

    const int secondId = attachUnit("QS0002");
    ASSERT_TRUE(waitFor([&] { return connected().size() == 1; }));
    const DEVHANDLE second = connected()[0];
    ASSERT_NE(second, first);
    ASSERT_EQ(m_center->setActiveDevice(second, false), 0);
    m_app.take();
    ASSERT_EQ(connectDevice(second), 0);
    EXPECT_TRUE(m_librarian->isConnected());
    EXPECT_EQ(unit(secondId).protocolErrors(), 0);
    ASSERT_TRUE(SimMachine::instance().detach(secondId));
    ASSERT_TRUE(waitForNote("EdLib_Disconnect"));

    m_unitId = attachUnit("QS0001");
    ASSERT_TRUE(waitFor([&] { return connected().size() == 1; }));
    ASSERT_EQ(connected()[0], first);
    ASSERT_EQ(m_center->setActiveDevice(first, false), 0);
    m_app.take();
    ASSERT_EQ(connectDevice(first), 0);
    EXPECT_TRUE(m_librarian->isConnected());
    EXPECT_EQ(m_librarian->currentContext(), firstContext);
    EXPECT_EQ(unit().protocolErrors(), 0);
}

} // namespace
