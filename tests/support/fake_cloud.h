// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/local_accounts.h"

#include <QStringList>
#include <coroutine>
#include <deque>
#include <functional>
#include <vector>

namespace voxlet::test {

// A cloud database whose answers a test scripts, one queue per operation, and which records
// every call. An unscripted call answers as a healthy, empty database would.
class FakeCloudDatabase final : public cloud::CloudDatabase
{
    Q_OBJECT
public:
    // A function and not a finished task, so nothing in a reply runs until its turn comes. The
    // function object must outlive the task it returns, as the lambdas below keep their values in
    // it.
    template <typename T> using Reply = std::function<QCoro::Task<T>()>;

    explicit FakeCloudDatabase(Clock& clock);

    // Answers.
    template <typename T> Reply<T> answer(T value)
    {
        return [value]() -> QCoro::Task<T> { co_return value; };
    }
    template <typename T> Reply<T> answerAfter(Milliseconds delay, T value)
    {
        return [this, delay, value]() -> QCoro::Task<T> {
            // The delay counts from when the call takes this reply, not from when the test queued
            // it.
            co_await m_clock.sleep(delay);
            co_return value;
        };
    }
    template <typename T> static Reply<T> fail(cloud::CloudError error)
    {
        return [error]() -> QCoro::Task<T> {
            throw error;
            // Not reached, but a co_return makes the lambda a coroutine, so the error arrives when
            // the task is awaited instead of escaping from the call itself.
            co_return T {};
        };
    }
    // A call that never answers.
    template <typename T> Reply<T> hang()
    {
        return [this]() -> QCoro::Task<T> {
            Hang never {this};
            // Suspends here and leaves the handle in m_hung, where hungCalls() counts it.
            co_await never;
            co_return T {};
        };
    }

    // Each queue is used from the front, one reply per call; once it is empty, calls get the
    // default answer again. Replies queued for one operation do not affect another.
    std::deque<Reply<cloud::AccountStatus>> accountStatusReplies;
    // bool because answer() takes its value as a parameter, which cannot be void.
    std::deque<Reply<bool>> saveZonesReplies; // the value is ignored
    std::deque<Reply<cloud::ZoneChanges>> zoneChangesReplies;
    std::deque<Reply<cloud::Record>> fetchReplies;
    std::deque<Reply<bool>> modifyReplies; // the value is ignored

    // What was asked, one line per call, e.g. "zoneChanges since=t1".
    QStringList calls;
    // The token passed to each recordZoneChanges call, in order; nullopt means the caller asked
    // without one.
    QList<std::optional<cloud::ServerChangeToken>> zoneChangeTokens;
    // The full arguments of one modifyRecords call. The text log holds just names and the policy,
    // so field values and the atomic flag have to be checked here.
    struct ModifyCall
    {
        QList<cloud::Record> save;
        QList<cloud::RecordID> remove;
        cloud::SavePolicy policy;
        bool atomic;
    };
    QList<ModifyCall> modifyCalls;
    int restarts = 0;
    // The total since construction: a hung call is not taken off the list.
    int hungCalls() const { return int(m_hung.size()); }
    int callCount(const QString& prefix) const;

    QCoro::Task<cloud::AccountStatus> accountStatus(cloud::OperationConfiguration config) override;
    QCoro::Task<> saveZones(QList<cloud::RecordZoneID> zones, cloud::OperationConfiguration config) override;
    QCoro::Task<> saveSubscription(cloud::ZoneSubscription subscription, cloud::OperationConfiguration config) override;
    QCoro::Task<cloud::ZoneChanges> recordZoneChanges(cloud::RecordZoneID zone,
                                                      std::optional<cloud::ServerChangeToken> since,
                                                      cloud::OperationConfiguration config) override;
    QCoro::Task<cloud::ModifyResult> modifyRecords(QList<cloud::Record> save, QList<cloud::RecordID> remove,
                                                   cloud::SavePolicy policy, bool atomic,
                                                   cloud::OperationConfiguration config) override;
    QCoro::Task<cloud::Record> fetchRecord(cloud::RecordID recordID, cloud::OperationConfiguration config) override;
    QCoro::Task<> restartService() override;

private:
    struct Hang
    {
        FakeCloudDatabase* database;
        bool await_ready() const noexcept { return false; }
        // Nothing resumes the stored handle, so code after the co_await does not run.
        void await_suspend(std::coroutine_handle<> handle) { database->m_hung.push_back(handle); }
        void await_resume() const noexcept { }
    };

    // Defined in the source file, so it can be instantiated just there, by the overrides that use
    // it.
    template <typename T> QCoro::Task<T> next(std::deque<Reply<T>>& replies, Reply<T> fallback);

    // Held by reference for answerAfter, so the clock must outlive this object and its delayed
    // replies.
    Clock& m_clock;
    int m_tokenCounter = 0;
    // Suspended forever; their frames are left alone when the fake goes away.
    std::vector<std::coroutine_handle<>> m_hung;
};

// Signed out until a test sets signedIn; the flag is read on each call, so a change shows at the
// next question.
class FakeLocalAccounts final : public cloud::LocalAccounts
{
public:
    bool isSignedInLocally() const override { return signedIn; }
    bool signedIn = false;
};

// Builders for the records a test feeds the inbox.
cloud::Record recordingRecord(const QString& name, std::optional<QDateTime> createdAt = std::nullopt);
// The one time given is passed for both dates of the server record.
cloud::Record pingRecord(const QString& name, const QDateTime& modified);
// Wraps each record as a successful result; changes({}, "t1") is an answer with no records that
// still moves the token on.
cloud::ZoneChanges changes(QList<cloud::Record> records, const QString& token, bool moreComing = false);
cloud::CloudError cloudError(cloud::CloudErrorCode code, const QString& description = QStringLiteral("failed"));

} // namespace voxlet::test
