// SPDX-License-Identifier: GPL-3.0-or-later
// Two processes on one store: the change signal, the account signal, and nothing lost.
#include "tests/platform/cloud/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

class StoreSignalsTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        await(db->saveSubscription(ZoneSubscription {"recordings-zone-changes", recordings, true}, config));
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return db->isWatching(); }));
    }

    // Starts the writer process: `count` recordings into `zone`.
    std::unique_ptr<QProcess> startWriter(const QString& zone, int count)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(STORE_WRITER), {folder(), zone, QString::number(count)});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static void finish(QProcess& process)
    {
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return process.state() == QProcess::NotRunning; }, 60000));
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Lets the store's second look after the last folder event pass (it sees a commit that landed
    // after the writer's last file event), then waits for every answer its worker owes: one worker
    // answers in order, so a call asked now comes back last.
    void letTheStoreLookAgain()
    {
        clock.advance(1s);
        await(db->accountStatus(config));
    }
};

} // namespace

TEST_F(StoreSignalsTest, AnotherProcessWritingToASubscribedZoneSignals)
{
    QSignalSpy notifications(db.get(), &CloudDatabase::remoteNotification);
    save(Record(QStringLiteral("Recording"), recordId("own"))); // own writes never signal
    auto unsubscribed = startWriter("Status", 1);
    finish(*unsubscribed);
    letTheStoreLookAgain();
    EXPECT_EQ(notifications.count(), 0);
    auto subscribed = startWriter("Recordings", 1);
    finish(*subscribed);
    letTheStoreLookAgain();
    EXPECT_EQ(notifications.count(), 1) << "once, however many file events the commit made";
}

TEST_F(StoreSignalsTest, AccountFileChangesSignal)
{
    QSignalSpy changed(db.get(), &CloudDatabase::accountChanged);
    QFile fault(folder() + "/fault.json"); // another file in the folder is not an account change
    ASSERT_TRUE(fault.open(QIODevice::WriteOnly));
    fault.write("{}");
    fault.close();

    ASSERT_TRUE(db->accounts().write(QJsonArray())); // an atomic replace, as sign-out does it
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return changed.count() >= 1; }));
    EXPECT_EQ(changed.count(), 1);

    QFile accounts(folder() + "/accounts.json"); // edited in place
    ASSERT_TRUE(accounts.open(QIODevice::WriteOnly | QIODevice::Truncate));
    accounts.write(R"({"Accounts": [{"AccountID": "_local"}]})");
    accounts.close();
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return changed.count() >= 2; }));
    EXPECT_TRUE(db->accounts().isSignedInLocally());
}

TEST_F(StoreSignalsTest, AStoreFolderRemovedWhileOpenIsWatchedAgainOnceMadeAgain)
{
    QSignalSpy notifications(db.get(), &CloudDatabase::remoteNotification);
    QSignalSpy accounts(db.get(), &CloudDatabase::accountChanged);
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return accounts.count() >= 1; }));
    // The recovery a check makes, in the new store the calls make; then the looks the removal
    // set off have passed before anything is written.
    await(db->saveZones({recordings, status}, config));
    await(db->saveSubscription(ZoneSubscription {"recordings-zone-changes", recordings, true}, config));
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return db->isWatching(); }));
    letTheStoreLookAgain();
    ASSERT_EQ(notifications.count(), 0);

    auto writer = startWriter("Recordings", 1);
    finish(*writer);
    letTheStoreLookAgain();
    EXPECT_EQ(notifications.count(), 1);
}

TEST_F(StoreSignalsTest, EveryRecordWrittenByAnotherProcessArrivesOnce)
{
    constexpr int count = 300;
    options.pageSize = 50;
    open();
    auto writer = startWriter("Recordings", count);
    QStringList arrived;
    std::optional<ServerChangeToken> token;
    const auto fetchPage = [&] {
        const ZoneChanges page = changes(token);
        for (const auto& result : page.records)
            arrived.append(result.recordID.recordName);
        token = page.changeToken;
        return page.moreComing;
    };
    // Fetch while the writer writes, then until the zone has nothing more.
    while (writer->state() != QProcess::NotRunning) {
        fetchPage();
        VirtualClock::settle();
    }
    finish(*writer);
    while (fetchPage()) { }

    QSet<QString> expected;
    for (int i = 0; i < count; ++i)
        expected.insert(QStringLiteral("w-%1").arg(i));
    EXPECT_EQ(arrived.size(), count);
    EXPECT_EQ(QSet<QString>(arrived.begin(), arrived.end()), expected);
}
