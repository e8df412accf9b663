// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Checks the presence record the inbox saves to the cloud: its content, when it is sent, and how
// long going offline may hold things up. The helpers pick presence records out of the fake cloud's
// modify calls in sending order, failed or hanging ones included, and the tests read the online
// flag and the state text from them. Time moves through the fake clock: settle() lets pending work
// finish, advance() reaches the timers.
class PresenceTest : public InboxFixture
{
protected:
    QList<Record> presenceRecords() const
    {
        QList<Record> records;
        for (const auto& call : cloud.modifyCalls) {
            for (const auto& record : call.save) {
                if (record.recordType() == "MacPresence")
                    records.append(record);
            }
        }
        return records;
    }
    QList<qint64> onlineFlags() const
    {
        QList<qint64> flags;
        // get() gives a pointer, so this relies on every presence record having an integer online
        // field.
        for (const auto& record : presenceRecords())
            flags.append(*record.get<qint64>("online"));
        return flags;
    }
};

} // namespace

TEST_F(PresenceTest, TheRecordIsWrittenWholeOnceTheZonesAreSaved)
{
    start();
    clock.settle();
    const auto records = presenceRecords();
    ASSERT_EQ(records.size(), 1);
    const Record& record = records.first();
    const QString macID = settings.macID();
    EXPECT_EQ(macID.size(), 36);
    // Built from the computer's own ID, so later saves address the same record.
    EXPECT_EQ(record.recordID().recordName, "mac-" + macID);
    EXPECT_EQ(record.recordID().zoneID.zoneName, "Status");
    EXPECT_EQ(*record.get<QString>("macID"), macID);
    EXPECT_EQ(*record.get<qint64>("online"), 1);
    EXPECT_EQ(*record.get<QString>("macName"), "Jane’s desk");
    EXPECT_EQ(*record.get<QString>("macState"), "loading");
    const auto& call = cloud.modifyCalls.first();
    // Every field is sent, where the write-back of a recording sends changed keys only.
    EXPECT_EQ(call.policy, SavePolicy::allKeys);
    EXPECT_TRUE(call.atomic);
}

TEST_F(PresenceTest, StateTextFollowsTheModel)
{
    const struct
    {
        TranscriberState model;
        const char* expected;
    } cases[] = {
        {TranscriberState::downloading(0.5), "downloading:0.50"},
        {TranscriberState::downloading(0.427), "downloading:0.43"},
        {TranscriberState::idle(), "loading"},
        {TranscriberState::loading(), "loading"},
        {TranscriberState::failed("No internet connection"), "failed"},
        {TranscriberState::ready(), "ready"},
    };
    auto& box = start();
    clock.settle();
    // One inbox goes through all the states, so last() must be the record just published. Progress
    // is shown with two decimals: 0.427 becomes 0.43.
    for (const auto& row : cases) {
        box.setModel(row.model);
        box.publishPresence(true);
        clock.settle();
        EXPECT_EQ(*presenceRecords().last().get<QString>("macState"), row.expected);
    }
}

TEST_F(PresenceTest, HeartbeatPublishesEvery20sWhileAwakeWithKnownZones)
{
    // The first account check finds no account, so the zones stay unknown until the next check.
    cloud.accountStatusReplies.push_back(cloud.answer(AccountStatus::noAccount));
    auto& box = start();
    clock.settle();
    clock.advance(14s);
    EXPECT_TRUE(presenceRecords().isEmpty()); // zones not known yet

    clock.advance(1s); // the account check succeeds at 15 s
    EXPECT_EQ(onlineFlags(), (QList<qint64> {1}));
    clock.advance(25s); // heartbeat at 20 s and 40 s
    EXPECT_EQ(onlineFlags(), (QList<qint64> {1, 1, 1}));

    emit sleepMonitor.willSleep();
    clock.settle();
    EXPECT_EQ(onlineFlags().last(), 0);
    // Three heartbeat periods pass without a record while asleep.
    clock.advance(60s);
    EXPECT_EQ(onlineFlags(), (QList<qint64> {1, 1, 1, 0}));

    // Waking publishes at once and does not wait for the next heartbeat.
    emit sleepMonitor.didWake();
    clock.settle();
    EXPECT_EQ(onlineFlags(), (QList<qint64> {1, 1, 1, 0, 1}));
    EXPECT_FALSE(box.isAsleep());
}

TEST_F(PresenceTest, GoingOfflineWaitsAtMost3sForAnUnreachableCloud)
{
    auto& box = start();
    clock.settle();
    // Queued after the start has settled, or the first online record would take the hanging reply.
    cloud.modifyReplies.push_back(cloud.hang<bool>());
    bool done = false;
    // The coroutine gets its variables as parameters. Captures would live in the temporary lambda,
    // which is gone at the end of this statement while the coroutine is still waiting.
    [](Inbox& target, bool& finished) -> QCoro::Task<> {
        co_await target.goOffline();
        finished = true;
    }(box, done);
    clock.advance(2999ms);
    EXPECT_FALSE(done);
    clock.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(box.isAsleep());
    EXPECT_EQ(onlineFlags().last(), 0);
}

TEST_F(PresenceTest, SleepWaitsForTheOfflineRecordAtMost3s)
{
    auto& box = start();
    clock.settle();

    emit sleepMonitor.willSleep();
    clock.settle();
    EXPECT_EQ(onlineFlags().last(), 0);
    EXPECT_EQ(sleepMonitor.sleepsAllowed, 1) << "let go once the record is saved";
    emit sleepMonitor.didWake();
    clock.settle();

    // Queued after the wake-up record was sent, so it meets the offline one.
    cloud.modifyReplies.push_back(cloud.hang<bool>());
    emit sleepMonitor.willSleep();
    clock.advance(2999ms);
    EXPECT_EQ(sleepMonitor.sleepsAllowed, 1);
    clock.advance(1ms);
    EXPECT_EQ(sleepMonitor.sleepsAllowed, 2) << "let go when the save had its time";
    EXPECT_TRUE(box.isAsleep());
}

TEST_F(PresenceTest, AFailedSaveChangesNothingShown)
{
    auto& box = start();
    clock.settle();
    const auto status = box.status();
    const auto state = box.cloud();
    cloud.modifyReplies.push_back(FakeCloudDatabase::fail<bool>(cloudError(CloudErrorCode::networkFailure)));
    box.publishPresence(true);
    clock.settle();
    EXPECT_EQ(box.status(), status);
    EXPECT_EQ(box.cloud(), state);
}
