// The updater's own version check against the local web service.

#include "updater/app/ZtWeb.h"
#include "updater/app/tests/UpdaterLayerFixture.h"

#include <json/json.h>

#include <ostream>
#include <thread>
#include <vector>

namespace {

using ApplicationController_ = UpdaterLayerFixture;

// Builds one release entry as the service lists it. Only version and id differ between uses; the
// notes and the date are fixed filler.
Json::Value release(const char* version, const char* id) {
    Json::Value value;
    value["version"] = version;
    value["id"] = id;
    value["description"] = "Notes";
    value["release_date"] = "2026-11-01";
    return value;
}

// The latest available version starts equal to the updater's own, so no update is on offer before
// a check has run.
TEST_F(ApplicationController_, Defaults) {
    makeLayer();
    EXPECT_EQ(text("/Application/Name")->string(), "Tarsel Updater");
    EXPECT_EQ(text("/Application/Version")->string(), "1.09");
    EXPECT_EQ(text("/Application/LatestAvailableVersion")->string(), "1.09");
    EXPECT_EQ(text("/Application/DeviceFamily")->string(), "Talvane");
    EXPECT_FALSE(flag("/Application/Fetch")->state());
    EXPECT_FALSE(flag("/Application/IsFetching")->state());
}

// One case of the check: the versions the service lists, the fault it answers with, and the
// version expected afterwards, which is the updater's own 1.09 when nothing newer is offered.
struct CheckRow {
    const char* name;
    std::vector<const char*> versions;
    SimWebFault fault;
    const char* offered;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckRow. Without it a failing case would print the row's raw bytes.
void PrintTo(const CheckRow& row, std::ostream* out) {
    *out << row.name;
}

class SelfUpdateCheck : public UpdaterLayerFixture, public ::testing::WithParamInterface<CheckRow> {};

// From 1.08 and 1.10 the check offers 1.10, and 1.09a counts as above 1.09. An empty list and a
// server error both leave 1.09 standing.
TEST_P(SelfUpdateCheck, OffersOnlyAVersionAboveItsOwn) {
    const CheckRow& row = GetParam();
    for (const char* version : row.versions) {
        m_service.addRelease(48, 0x00190100, release(version, "9"));
    }
    // Releases of another product are not the updater's.
    m_service.addRelease(48, 0x00190101, release("9.99", "10"));
    if (row.fault != SimWebFault::None) {
        m_service.setFault("release/list", {row.fault, false, "", "", 0});
    }
    makeLayer();
    std::vector<bool> fetching;
    QObject::connect(flag("/Application/IsFetching"), &TwoStateProperty::stateChanged,
                     [&] { fetching.push_back(flag("/Application/IsFetching")->state()); });
    flag("/Application/Fetch")->setState(true);
    // Fetch is a trigger, not a state: it drops back within the call, while IsFetching tells how
    // long the check runs.
    EXPECT_FALSE(flag("/Application/Fetch")->state());
    // Waits for two changes, the start and the end. Waiting for a false flag could succeed before
    // the check began.
    ASSERT_TRUE(runEventsUntil([&] { return fetching.size() == 2; }));
    EXPECT_EQ(fetching, (std::vector<bool>{true, false}));
    EXPECT_EQ(text("/Application/LatestAvailableVersion")->string(), row.offered);
    const auto checks = requestsTo("/api/rest/v1/release/list");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].param("products_id"), "48");
    EXPECT_EQ(checks[0].param("midi_id"), "1638656");
}

INSTANTIATE_TEST_SUITE_P(Rows, SelfUpdateCheck,
                         ::testing::Values(CheckRow{"Newer", {"1.08", "1.10"}, SimWebFault::None, "1.10"},
                                           CheckRow{"Same", {"1.09"}, SimWebFault::None, "1.09"},
                                           CheckRow{"Letter", {"1.09a"}, SimWebFault::None, "1.09a"},
                                           CheckRow{"Empty", {}, SimWebFault::None, "1.09"},
                                           CheckRow{"Error", {"1.10"}, SimWebFault::Http500, "1.09"}),
                         [](const ::testing::TestParamInfo<CheckRow>& info) {
                             // The text becomes part of the test's name, so row names must be
                             // unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(ApplicationController_, ALaterCheckOfferingTheSameVersionChangesNothing) {
    m_service.addRelease(48, 0x00190100, release("1.10", "9"));
    makeLayer();
    int changes = 0;
    QObject::connect(text("/Application/LatestAvailableVersion"), &QStringProperty::stringChanged,
                     [&] { ++changes; });
    int ended = 0;
    // Counts only the falling edge: true adds 0 and false adds 1, so ended is 1 after the first
    // check and 2 after the second.
    QObject::connect(flag("/Application/IsFetching"), &TwoStateProperty::stateChanged,
                     [&] { ended += flag("/Application/IsFetching")->state() ? 0 : 1; });
    for (int check = 0; check < 2; ++check) {
        flag("/Application/Fetch")->setState(true);
        ASSERT_TRUE(runEventsUntil([&] { return ended == check + 1; }));
        EXPECT_EQ(text("/Application/LatestAvailableVersion")->string(), "1.10");
    }
    // Shows that the second check really asked the service, so the single change is not due to a
    // skipped check.
    EXPECT_EQ(requestsTo("/api/rest/v1/release/list").size(), 2u);
    EXPECT_EQ(changes, 1);
}

TEST_F(ApplicationController_, TearDownWaitsForACheckStillRunning) {
    m_service.setFault("release/list", {SimWebFault::None, true, "", "", 0});
    makeLayer();
    flag("/Application/Fetch")->setState(true);
    // Once the request is held, the check is certainly in progress when the teardown starts.
    ASSERT_TRUE(m_service.waitForHeld(1));
    std::thread release([&] {
        // The reply goes once the tree is being torn down (or just before: either way the check
        // must end before the client goes).
        QThread::msleep(50);
        m_service.releaseHeld();
    });
    // Blocks until the check has ended, which is why the held reply is released from another
    // thread.
    m_layer.reset();
    release.join();
    EXPECT_EQ(ZtWeb::referenceCount(), 0);
}

} // namespace
