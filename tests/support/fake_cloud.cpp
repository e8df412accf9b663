// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/fake_cloud.h"

namespace voxlet::test {

using namespace cloud;

// Stands in for the cloud database by logging each call and then answering from a queue or with a
// default. The scriptable operations go through next, which waits one turn of the event loop
// before it picks the reply, so a test must keep that loop running. A scripted reply may return a
// value, wait on the clock, throw or hang. saveSubscription and restartService skip next and
// finish at once. The free functions at the end build the records, changes and errors that tests
// put in those replies.
FakeCloudDatabase::FakeCloudDatabase(Clock& clock)
    : m_clock(clock)
{
}

int FakeCloudDatabase::callCount(const QString& prefix) const
{
    // Matches the start of the log line, so "save" counts both saveZones and saveSubscription,
    // while "saveZones" counts just the first.
    return int(std::count_if(calls.begin(), calls.end(), [&](const QString& call) { return call.startsWith(prefix); }));
}

namespace {

// Like a real database call, an answer arrives on a later turn of the event loop; never
// once the database is gone.
struct NextTurn
{
    QObject* database;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // Queued, so the caller gets its task back before the answer comes. With the database as
        // context object, Qt drops the pending call when the database is destroyed.
        QMetaObject::invokeMethod(
            database, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

} // namespace

template <typename T> QCoro::Task<T> FakeCloudDatabase::next(std::deque<Reply<T>>& replies, Reply<T> fallback)
{
    NextTurn turn {this};
    co_await turn;
    // The reply must live in this coroutine's frame until its task ends: the task is a lambda
    // coroutine that reads its captures from the function object. Calling the queue's front and
    // popping it would leave those captures dangling. The queue is read after the turn, so a reply
    // added just after the call still counts.
    Reply<T> reply = fallback;
    if (!replies.empty()) {
        reply = std::move(replies.front());
        replies.pop_front();
    }
    co_return co_await reply();
}

QCoro::Task<AccountStatus> FakeCloudDatabase::accountStatus(OperationConfiguration)
{
    calls.append(QStringLiteral("accountStatus"));
    co_return co_await next(accountStatusReplies, answer(AccountStatus::available));
}

QCoro::Task<> FakeCloudDatabase::saveZones(QList<RecordZoneID> zones, OperationConfiguration)
{
    QStringList names;
    for (const auto& zone : zones)
        names.append(zone.zoneName);
    calls.append(QStringLiteral("saveZones ") + names.join(','));
    // The value is dropped, but an exception from a scripted failure still passes through to the
    // caller.
    co_await next(saveZonesReplies, answer(true));
}

QCoro::Task<> FakeCloudDatabase::saveSubscription(ZoneSubscription subscription, OperationConfiguration)
{
    calls.append(QStringLiteral("saveSubscription %1 on %2 contentAvailable=%3")
                     .arg(subscription.subscriptionID, subscription.zoneID.zoneName)
                     .arg(subscription.contentAvailable));
    co_return;
}

QCoro::Task<ZoneChanges> FakeCloudDatabase::recordZoneChanges(RecordZoneID zone, std::optional<ServerChangeToken> since,
                                                              OperationConfiguration)
{
    // Reads like "zoneChanges Recordings since=t1", or "since=none" without a token.
    calls.append(QStringLiteral("zoneChanges %1 since=%2")
                     .arg(zone.zoneName, since ? QString::fromUtf8(since->bytes) : QStringLiteral("none")));
    zoneChangeTokens.append(since);
    // Counts up even when a scripted reply is used, so after two scripted calls the first default
    // answer carries "auto3".
    const QString token = QStringLiteral("auto%1").arg(++m_tokenCounter);
    const ZoneChanges empty = changes({}, token);
    co_return co_await next(zoneChangesReplies, answer(empty));
}

QCoro::Task<ModifyResult> FakeCloudDatabase::modifyRecords(QList<Record> save, QList<RecordID> remove,
                                                           SavePolicy policy, bool atomic, OperationConfiguration)
{
    QStringList names;
    for (const auto& record : save)
        names.append(QStringLiteral("save ") + record.recordID().recordName);
    for (const auto& id : remove)
        names.append(QStringLiteral("delete ") + id.recordName);
    // Logged before the wait, so calls that fail or hang show up too. One save and one delete read
    // "modify save A,delete B policy=", followed by the policy's number.
    calls.append(QStringLiteral("modify %1 policy=%2").arg(names.join(',')).arg(int(policy)));
    modifyCalls.append({save, remove, policy, atomic});
    co_await next(modifyReplies, answer(true));
    // Empty whatever the script said: a reply here can delay, fail or hang the call, but not
    // supply results for single records.
    co_return ModifyResult {};
}

QCoro::Task<Record> FakeCloudDatabase::fetchRecord(RecordID recordID, OperationConfiguration)
{
    calls.append(QStringLiteral("fetch ") + recordID.recordName);
    co_return co_await next(fetchReplies, answer(Record(QStringLiteral("Recording"), recordID)));
}

QCoro::Task<> FakeCloudDatabase::restartService()
{
    ++restarts;
    calls.append(QStringLiteral("restartService"));
    co_return;
}

Record recordingRecord(const QString& name, std::optional<QDateTime> createdAt)
{
    Record record(QStringLiteral("Recording"), RecordID {name, RecordZoneID {QStringLiteral("Recordings")}});
    // Without a date the field stays unset, which lets a test feed a record that lacks it.
    if (createdAt)
        record.set(QStringLiteral("createdAt"), *createdAt);
    return record;
}

Record pingRecord(const QString& name, const QDateTime& modified)
{
    return Record::fromServer(QStringLiteral("ClientPing"),
                              RecordID {name, RecordZoneID {QStringLiteral("Recordings")}}, {}, "tag", modified,
                              modified);
}

ZoneChanges changes(QList<Record> records, const QString& token, bool moreComing)
{
    ZoneChanges result;
    for (auto& record : records)
        result.records.append(RecordResult {record.recordID(), record, std::nullopt});
    // Stored as UTF-8, which recordZoneChanges decodes for its log, so a token "t1" handed back
    // later shows as "since=t1".
    result.changeToken = ServerChangeToken {token.toUtf8()};
    result.moreComing = moreComing;
    return result;
}

CloudError cloudError(CloudErrorCode code, const QString& description)
{
    return CloudError(code, description);
}

} // namespace voxlet::test
