// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/embedded/embedded_cloud_database.h"
#include "tests/support/virtual_clock.h"

#include <QTemporaryDir>
#include <exception>
#include <gtest/gtest.h>
#include <optional>

namespace voxlet::test {

// Runs a task to its end, letting the store's worker thread answer; rethrows its error.
template <typename T> T await(QCoro::Task<T> task)
{
    // Stays empty until the task succeeds, and spares T a default constructor.
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    [](QCoro::Task<T> t, std::optional<T>& v, std::exception_ptr& e, bool& d) -> QCoro::Task<> {
        try {
            v = co_await t;
        } catch (...) {
            // Kept for the caller: left to escape here, the exception would end up in this
            // coroutine's own task, which nobody awaits.
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), value, error, done);
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_TRUE(VirtualClock::settleUntil([&] { return done; }, 30000));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

// There is no optional of void, so the task is wrapped in one that yields true and goes through
// the template above; errors pass through both.
inline void await(QCoro::Task<> task)
{
    await([](QCoro::Task<> t) -> QCoro::Task<bool> {
        co_await t;
        co_return true;
    }(std::move(task)));
}

// The code of the CloudError that `body` throws; -1 when it throws none.
template <typename Body> int errorCode(Body&& body)
{
    // Other kinds of exception are not caught and fail the test by themselves.
    try {
        body();
    } catch (const cloud::CloudError& error) {
        return error.code();
    }
    return -1;
}

inline const cloud::RecordZoneID recordings {QStringLiteral("Recordings")};
inline const cloud::RecordZoneID status {QStringLiteral("Status")};

inline cloud::RecordID recordId(const QString& name, const cloud::RecordZoneID& zone = recordings)
{
    return cloud::RecordID {name, zone};
}

// What a record fetch started with startFetch came to, while the test moved the clock.
struct BackgroundFetch
{
    // Set after success and after a CloudError alike; the error field tells the two apart.
    bool ended = false;
    std::optional<cloud::CloudError> error;
};

// Returns while the fetch may still be waiting, so the database and the result must outlive it.
// Unlike await, it leaves moving the clock to the test.
inline void startFetch(cloud::CloudDatabase& database, const QString& name, BackgroundFetch& fetch)
{
    [](cloud::CloudDatabase& db, cloud::RecordID id, BackgroundFetch& out) -> QCoro::Task<> {
        try {
            co_await db.fetchRecord(id, cloud::OperationConfiguration());
        } catch (const cloud::CloudError& error) {
            out.error = error;
        }
        out.ended = true;
    }(database, recordId(name), fetch);
}

// A store in a temporary folder with its two zones saved, on a virtual clock.
class StoreFixture : public ::testing::Test
{
protected:
    explicit StoreFixture(cloud::embedded::StoreOptions storeOptions = {})
        : options(storeOptions)
    {
        open();
    }

    void open()
    {
        // The new handle is built before the assignment destroys the old one, so a test that wants
        // the old one closed first resets db itself.
        db = std::make_unique<cloud::embedded::EmbeddedCloudDatabase>(clock, folder(), options);
        await(db->saveZones({recordings, status}, config));
    }

    // One level below the temporary folder, which leaves room for test files outside the store.
    QString folder() const { return dir.path() + QStringLiteral("/store"); }

    cloud::Record save(cloud::Record record, cloud::SavePolicy policy = cloud::SavePolicy::allKeys)
    {
        // A record can fail while the call as a whole succeeds, so the error of the single result
        // is thrown here, where errorCode can catch it.
        auto result = await(db->modifyRecords({std::move(record)}, {}, policy, true, config));
        if (result.saved.first().error)
            throw *result.saved.first().error;
        return *result.saved.first().record;
    }

    cloud::Record fetch(const QString& name) { return await(db->fetchRecord(recordId(name), config)); }

    // Without a token the zone is read from its beginning.
    cloud::ZoneChanges changes(std::optional<cloud::ServerChangeToken> since)
    {
        return await(db->recordZoneChanges(recordings, std::move(since), config));
    }

    // Folder and clock are declared before db and so outlive it: the store closes its files before
    // the folder is removed.
    QTemporaryDir dir;
    VirtualClock clock;
    cloud::OperationConfiguration config;
    cloud::embedded::StoreOptions options;
    std::unique_ptr<cloud::embedded::EmbeddedCloudDatabase> db;
};

} // namespace voxlet::test
