// SPDX-License-Identifier: GPL-3.0-or-later
// The store while another process holds its write lock.
#include "tests/platform/cloud/store_fixture.h"
#include "tests/platform/cloud/store_lock_holder.h"

#include <QElapsedTimer>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

embedded::StoreOptions shortLockWait()
{
    embedded::StoreOptions options;
    // Real time inside SQLite: kept short so that no test sits waiting for the lock.
    options.busyTimeoutMs = 50;
    return options;
}

class StoreLockTest : public StoreFixture
{
protected:
    StoreLockTest()
        : StoreFixture(shortLockWait())
    {
    }

    QString databaseFile() const { return folder() + "/cloud.sqlite"; }

    Record recording(const QString& name) { return Record(QStringLiteral("Recording"), recordId(name)); }
};

} // namespace

TEST_F(StoreLockTest, WritesFailAsBusyWhileReadsAndOpeningGoOn)
{
    save(recording("before"));
    StoreLockHolder lock(databaseFile());
    ASSERT_TRUE(lock.isHeld());

    // The request and resource timeouts are the defaults: the write must not sit out either.
    try {
        save(recording("during"));
        ADD_FAILURE() << "a write went through another process's lock";
    } catch (const CloudError& error) {
        EXPECT_EQ(error.errorCode(), CloudErrorCode::serviceUnavailable);
        EXPECT_EQ(error.localizedDescription(), "The cloud store is busy: another program is writing to it.");
        EXPECT_TRUE(error.retryAfter());
    }
    EXPECT_EQ(fetch("before").recordID().recordName, "before");
    EXPECT_EQ(changes(std::nullopt).records.size(), 1);

    // A handle started while the lock is held opens and reads too.
    db = std::make_unique<embedded::EmbeddedCloudDatabase>(clock, folder(), options);
    EXPECT_EQ(changes(std::nullopt).records.size(), 1);
    EXPECT_EQ(await(db->accountStatus(config)), AccountStatus::available);

    lock.release();
    save(recording("after"));
    EXPECT_EQ(changes(std::nullopt).records.size(), 2);
}

TEST_F(StoreLockTest, DestroyingTheHandleEndsAWaitForTheLock)
{
    // Default options: the write would wait for the lock as long as a call may.
    db = std::make_unique<embedded::EmbeddedCloudDatabase>(clock, folder());
    StoreLockHolder lock(databaseFile());
    ASSERT_TRUE(lock.isHeld());
    bool finished = false;
    [](QCoro::Task<ModifyResult> task, bool& done) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const CloudError&) {
        }
        done = true;
    }(db->modifyRecords({recording("late")}, {}, SavePolicy::allKeys, true, config), finished);
    // Lets the worker reach the lock; the write cannot finish while it is held.
    VirtualClock::settleUntil([] { return false; }, 200);
    ASSERT_FALSE(finished);

    QElapsedTimer quitting;
    quitting.start();
    db.reset();
    // Far below the longest wait for a lock: the wait ended when the handle went.
    EXPECT_LT(quitting.elapsed(), 1000);
}
