// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle against the real embedded store, its faults switched on and off.
#include "core/cloud_layout.h"
#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "platform/cloud/embedded/fault_switch.h"
#include "tests/platform/cloud/store_lock_holder.h"
#include "tests/support/inbox_fixture.h"

#include <QJsonDocument>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Runs whole inbox checks against the embedded store in a temporary folder, where a fault file
// makes its calls fail, expire or hang, and a lock holder blocks its writes. SetUp() builds the
// store, starts the inbox on it and waits for the first good check, so tests begin from Ready. A
// test then brings on the trouble, moves the virtual clock to the next check or asks for one, and
// waits for the inbox to settle before reading its state.
class InboxWithStoreTest : public InboxFixture
{
protected:
    void SetUp() override
    {
        store = std::make_unique<embedded::EmbeddedCloudDatabase>(clock, storeHome.filePath("store"), storeOptions);
        computerName = QStringLiteral("desk");
        start(*store, store->accounts());
        ASSERT_TRUE(settleUntil("Ready"));
    }
    // The inbox goes first: it holds the store.
    void TearDown() override { inbox.reset(); }

    // The path has to be the fault file inside the folder given to the store. A failed assertion
    // in here ends this helper, not the test that called it.
    void setFault(const QByteArray& json)
    {
        const auto fault = embedded::Fault::fromJson(QJsonDocument::fromJson(json).object());
        ASSERT_TRUE(fault);
        ASSERT_TRUE(embedded::FaultSwitch::write(storeHome.filePath("store/fault.json"), *fault));
    }
    void clearFault() { ASSERT_TRUE(embedded::FaultSwitch::clear(storeHome.filePath("store/fault.json"))); }

    // The status text may still be the last check's while a new check runs, so the check has to be
    // over too.
    bool settleUntil(const QString& status)
    {
        return VirtualClock::settleUntil([&] { return inbox->status() == status && !inbox->isChecking(); });
    }

    void saveRecording(const QString& name)
    {
        Record record(recordTypeRecording, RecordID {name, recordingsZoneID()});
        record.set("createdAt", clock.now());
        bool saved = false;
        // The lambda captures nothing, because the coroutine can outlive the lambda object and a
        // capture would go with it. The record is copied into the coroutine's frame; the store and
        // the flag are references, kept valid by the wait below.
        [](CloudDatabase& database, Record r, bool& done) -> QCoro::Task<> {
            const QList<Record> save {r};
            co_await database.modifyRecords(save, QList<RecordID>(), SavePolicy::allKeys, true,
                                            OperationConfiguration());
            done = true;
        }(*store, record, saved);
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return saved; }));
    }

    // Declared before the store, so the folder is removed after the store is destroyed.
    QTemporaryDir storeHome;
    embedded::StoreOptions storeOptions;
    std::unique_ptr<embedded::EmbeddedCloudDatabase> store;
};

// The constructor runs before SetUp(), so the shorter timeout is set when the store is built.
class InboxWithBusyStoreTest : public InboxWithStoreTest
{
protected:
    // Real time inside SQLite: kept short so that no test sits waiting for the lock.
    InboxWithBusyStoreTest() { storeOptions.busyTimeoutMs = 50; }
};

} // namespace

TEST_F(InboxWithStoreTest, RecoversFromANetworkOutage)
{
    // No count is given, so the fault stays until cleared and the second check fails as well.
    setFault(R"({"fault": "fail", "code": 3, "description": "The Internet connection appears to be offline."})");
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));
    EXPECT_EQ(inbox->cloud(), CloudState::unavailable("The Internet connection appears to be offline."));
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));

    clearFault();
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("Ready"));
    EXPECT_EQ(inbox->cloud(), CloudState::ready());
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

TEST_F(InboxWithStoreTest, AnExpiredTokenFetchesTheZoneAgainFromTheBeginning)
{
    saveRecording("first");
    clock.advance(15s);
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return recordings->processed.size() == 1 && !inbox->isChecking(); }));
    // Without a stored token the next fetch would start from the beginning anyway and the test
    // would prove nothing.
    EXPECT_TRUE(settings.zoneChangeToken());

    // Applies once, so the fetch from the beginning succeeds and delivers the same recording a
    // second time.
    setFault(R"({"fault": "partial-token-expired", "count": 1})");
    clock.advance(3s); // a recording keeps the inbox in fast polling
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return recordings->processed.size() == 2 && !inbox->isChecking(); }));
    EXPECT_EQ(recordings->processed, (QStringList {"first", "first"}));
    EXPECT_EQ(inbox->status(), "Ready");
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

TEST_F(InboxWithStoreTest, AHungCallEndsAtItsTimeLimitAndTheNextCheckRecovers)
{
    setFault(R"({"fault": "hang", "count": 1, "calls": ["recordZoneChanges"]})");
    clock.advance(15s);
    // The check has to be under way before the 30 s pass, or the hung call's time limit would not
    // be running yet.
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return inbox->isChecking(); }));
    clock.advance(30s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));
    EXPECT_EQ(inbox->cloud(), CloudState::unavailable("The request timed out."));

    clock.advance(15s);
    ASSERT_TRUE(settleUntil("Ready"));
}

TEST_F(InboxWithBusyStoreTest, AnotherProgramsWriteShowsAsBusyUntilItEnds)
{
    StoreLockHolder lock(storeHome.filePath("store/cloud.sqlite"));
    ASSERT_TRUE(lock.isHeld());
    inbox->resetAndCheck(); // saves the zones again: a write
    ASSERT_TRUE(settleUntil("iCloud is busy"));
    EXPECT_EQ(inbox->cloud(), CloudState::busy("The cloud store is busy: another program is writing to it."));
    EXPECT_EQ(inbox->problemText(), "iCloud is busy");

    // Past the trouble limit: still busy, never taken for a cloud that does not respond.
    for (int check = 0; check < 10; ++check) {
        clock.advance(15s);
        ASSERT_TRUE(settleUntil("iCloud is busy")) << check;
    }
    EXPECT_TRUE(crashReporter.errors.isEmpty());

    bool offline = false;
    [](Inbox& box, bool& done) -> QCoro::Task<> {
        // Has to finish while the lock is still held, within 3 s of virtual time.
        co_await box.goOffline();
        done = true;
    }(*inbox, offline);
    clock.advance(3s);
    EXPECT_TRUE(VirtualClock::settleUntil([&] { return offline; }));

    // resetAndCheck() writes, so the lock has to go first.
    lock.release();
    inbox->resetAndCheck();
    ASSERT_TRUE(settleUntil("Ready"));
}
