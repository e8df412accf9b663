// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/fault_switch.h"
#include "tests/platform/cloud/store_fixture.h"

#include <QFile>
#include <QJsonDocument>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;
using embedded::Fault;
using embedded::FaultSwitch;

namespace {

// Switches faults on in the embedded store and checks how its calls fail, count down and recover.
// A fault travels as JSON: setFault parses it and writes it to fault.json in the store's folder,
// where the running store picks it up, while one test hands it over in an environment variable at
// the start. Tests then make calls one after another and compare the errors. The last test uses
// the parser alone, without a store.
class StoreFaultsTest : public StoreFixture
{
protected:
    void setFault(const QByteArray& json)
    {
        // Filled with the parser's reason, which is shown if a test's own JSON is refused.
        QString error;
        auto fault = Fault::fromJson(QJsonDocument::fromJson(json).object(), &error);
        ASSERT_TRUE(fault) << error.toStdString();
        ASSERT_TRUE(FaultSwitch::write(folder() + "/fault.json", *fault));
    }

    // The error of one zone-changes call, or none.
    std::optional<CloudError> zoneChangesError()
    {
        try {
            changes(std::nullopt);
        } catch (const CloudError& error) {
            return error;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(StoreFaultsTest, FailingCallsCountDownThenRecover)
{
    // Only recordZoneChanges uses up the count: it goes from 2 to 1 to 0 in the loop, and the
    // third call succeeds. Had the fetch below counted as well, the second pass of the loop would
    // find no error.
    setFault(R"({"fault": "fail", "code": 4, "count": 2, "calls": ["recordZoneChanges"]})");
    EXPECT_EQ(errorCode([&] { fetch("absent"); }), 11); // other calls are not affected
    for (int call = 0; call < 2; ++call) {
        const auto error = zoneChangesError();
        ASSERT_TRUE(error) << call;
        EXPECT_EQ(error->code(), 4);
        // The fault gives no description, so this is the text that goes with code 4.
        EXPECT_EQ(error->localizedDescription(), "The network connection was lost.");
    }
    EXPECT_FALSE(zoneChangesError());
    // A spent fault removes its own file, so it cannot strike again after a restart.
    EXPECT_FALSE(QFile::exists(folder() + "/fault.json"));
}

TEST_F(StoreFaultsTest, FaultWithoutCountHoldsUntilCleared)
{
    setFault(R"({"fault": "fail", "code": 9, "description": "Signed out elsewhere."})");
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(zoneChangesError()->localizedDescription(), "Signed out elsewhere.");
    // Without a "calls" list the fault applies to other calls too, not just to zone changes.
    EXPECT_EQ(errorCode([&] { await(db->saveZones({recordings}, config)); }), 9);
    ASSERT_TRUE(FaultSwitch::clear(folder() + "/fault.json"));
    EXPECT_FALSE(zoneChangesError());
}

TEST_F(StoreFaultsTest, PartialFailureCarriesPerItemTokenExpired)
{
    setFault(R"({"fault": "partial-token-expired", "count": 1})");
    // Asking for the account does not use up the single count; the zone call after it still fails.
    EXPECT_EQ(await(db->accountStatus(config)), AccountStatus::available);
    const auto error = zoneChangesError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), CloudErrorCode::partialFailure);
    // The outer error says only partialFailure. That the token expired is found in the item error,
    // under the zone it belongs to.
    ASSERT_EQ(error->itemErrors().size(), 1u);
    EXPECT_EQ(error->itemErrors()[0].first.zoneID, recordings);
    EXPECT_EQ(error->itemErrors()[0].second.errorCode(), CloudErrorCode::changeTokenExpired);
    EXPECT_FALSE(zoneChangesError());
}

TEST_F(StoreFaultsTest, ForcedAccountStatus)
{
    setFault(R"({"fault": "account-status", "status": 4})");
    EXPECT_EQ(await(db->accountStatus(config)), AccountStatus::temporarilyUnavailable);
    // A forced status changes what accountStatus answers and nothing else.
    EXPECT_FALSE(zoneChangesError());
}

TEST_F(StoreFaultsTest, HungCallEndsAtTheRequestTimeout)
{
    setFault(R"({"fault": "hang"})");
    clock.advance(1s); // the store's second look after the fault file's folder event is not among the sleepers below
    std::optional<CloudError> error;
    bool finished = false;
    // Counted before the call starts, so that the wait below can look for exactly two more
    // sleepers.
    const int sleepersBefore = clock.sleeperCount();
    // Started without await, because the test has to move the clock while the call is pending.
    // Error and flag are references to locals of the test, which stay alive until the call has
    // ended.
    [](QCoro::Task<ZoneChanges> task, std::optional<CloudError>& e, bool& done) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const CloudError& thrown) {
            e = thrown;
        }
        done = true;
    }(db->recordZoneChanges(recordings, std::nullopt, config), error, finished);
    // The time limit and the hung call both wait on the clock.
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return clock.sleeperCount() == sleepersBefore + 2; }));

    // Together with the last millisecond this makes 30000 ms, which pins the limit from both
    // sides.
    clock.advance(29999ms);
    EXPECT_FALSE(finished);
    clock.advance(1ms);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
    EXPECT_EQ(error->localizedDescription(), "The request timed out.");
    clock.advance(300s); // the abandoned call ends on its own without touching anything
}

TEST_F(StoreFaultsTest, EnvironmentFaultAppliesToAHandleStartedWithIt)
{
    qputenv("VOXLET_CLOUD_FAULT", R"({"fault": "fail", "code": 3, "count": 1})");
    db = std::make_unique<embedded::EmbeddedCloudDatabase>(clock, folder(), options);
    // Removed before the first call, so the fault can only come from what the handle read when it
    // was built. It also keeps later tests free of it.
    qunsetenv("VOXLET_CLOUD_FAULT");
    EXPECT_EQ(zoneChangesError()->code(), 3);
    EXPECT_FALSE(zoneChangesError());
}

TEST(FaultJsonTest, BadControlFilesAreRefusedWithAReason)
{
    // Each entry spoils one thing: the fault's name, the type of the code, a count below one, a
    // status out of range, and the name of a call.
    const char* cases[] = {
        R"({"fault": "explode"})",
        R"({"fault": "fail", "code": "four"})",
        R"({"fault": "fail", "count": 0})",
        R"({"fault": "account-status", "status": 7})",
        R"({"fault": "hang", "calls": ["fetchRecords"]})",
    };
    for (const char* json : cases) {
        QString error;
        // A refusal must come with a reason, so both the result and the text are checked.
        EXPECT_FALSE(Fault::fromJson(QJsonDocument::fromJson(json).object(), &error)) << json;
        EXPECT_FALSE(error.isEmpty()) << json;
    }
}
