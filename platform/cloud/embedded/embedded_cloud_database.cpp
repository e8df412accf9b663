// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/embedded_cloud_database.h"

#include "platform/clock/time_limit.h"
#include "platform/cloud/embedded/fault_switch.h"
#include "platform/tasks/on_pool.h"
#include "platform/tasks/spawn.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <utility>

namespace voxlet::cloud::embedded {

namespace {

// Long enough after a folder event for the writer's commit to have landed.
constexpr Milliseconds recheckPause {100};
// Longer than any write of the program or voxlet-phone takes; short enough that one stuck writer
// elsewhere does not hold up the calls queued behind the waiting one.
constexpr Milliseconds longestLockWait {2000};

CloudError timedOut()
{
    return CloudError(CloudErrorCode::networkFailure, QStringLiteral("The request timed out."));
}

// The expiry is wrapped: errorCode() says partialFailure, and changeTokenExpired is found only in
// itemErrors(), under a record ID that has the zone but an empty name.
CloudError partialTokenExpired(const RecordZoneID& zone)
{
    const CloudError expired(CloudErrorCode::changeTokenExpired, QStringLiteral("The change token has expired."));
    return CloudError::partial(QStringLiteral("Some changes could not be fetched."),
                               {{RecordID {QString(), zone}, expired}});
}

// A value for calls that answer nothing.
struct Done
{
};

// Drops the answer but not the error: awaiting the inner task rethrows what it threw.
template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

// Device and inode number name the folder itself rather than its path, which lets watch() notice a
// folder that was replaced under the same path. Nothing when stat fails, for example because the
// path is missing.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(info.st_dev, info.st_ino);
}

// A file that cannot be opened gives nothing, an empty one gives an empty array; checkAccounts()
// relies on that difference to notice that the file has come or gone.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

// Lives on the worker thread: the engine and the fault switch are touched only there; `closing`
// is set from the owner's thread.
struct EmbeddedCloudDatabase::Worker
{
    Worker(EmbeddedCloudDatabase& owner, const QString& folder, StoreOptions options)
        : owner(owner)
        , engine(folder, options)
        , faults(folder + QLatin1Char('/') + FaultSwitch::fileName())
        , busyTimeoutMs(options.busyTimeoutMs)
    {
        // The engine keeps a pointer to `closing`, so `closing` has to stay declared before
        // `engine`: members are destroyed in reverse order, and the flag must outlast its reader.
        engine.setAbandonFlag(&closing);
        engine.setBusyTimeout(int(std::min(longestLockWait, Milliseconds(busyTimeoutMs)).count()));
    }

    // The owner outlives every job: its destructor waits for the worker.
    void postNotices()
    {
        for (const QString& notice : engine.takeNotices()) {
            // Runs on the worker thread, so the signal is queued to the owner's thread instead of
            // being emitted here.
            QMetaObject::invokeMethod(
                &owner, [owner = &owner, notice] { emit owner->storeNotice(notice); }, Qt::QueuedConnection);
        }
    }

    EmbeddedCloudDatabase& owner;
    std::atomic<bool> closing {false};
    StoreEngine engine;
    FaultSwitch faults;
    const int busyTimeoutMs;
};

EmbeddedCloudDatabase::EmbeddedCloudDatabase(Clock& clock, QString folder, StoreOptions options, QObject* parent)
    : CloudDatabase(parent)
    , m_clock(clock)
    , m_folder(std::move(folder))
    , m_accounts(m_folder + QLatin1Char('/') + AccountFile::fileName())
    , m_worker(std::make_shared<Worker>(*this, m_folder, options))
{
    // One thread means one job at a time, in the order queued. This is what lets the engine and
    // the fault switch do without a lock; a second thread would break them.
    m_pool.setMaxThreadCount(1);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    spawn(start());
}

EmbeddedCloudDatabase::~EmbeddedCloudDatabase()
{
    // Wakes a pending recheckAfterPause(), which then looks only at its own token and leaves this
    // object alone.
    if (m_recheck)
        m_recheck->cancel();
    // Set before the wait below, so that the engine can see the flag while the last jobs finish.
    // The wait itself is needed because the jobs use the worker's reference to this object.
    m_worker->closing = true;
    m_pool.waitForDone();
}

template <typename T>
std::function<std::optional<T>()> EmbeddedCloudDatabase::makeJob(std::shared_ptr<Worker> worker, QString operation,
                                                                 int lockWaitMs, std::function<T(StoreEngine&)> work,
                                                                 RecordZoneID zone)
{
    // The job holds copies and a share of the worker, nothing of the calling coroutine, since it
    // may still run after its caller has timed out. An empty answer means "hang"; attempt() turns
    // it into a wait.
    return [=]() -> std::optional<T> {
        // All calls share one engine, so each sets its own lock wait before it starts.
        worker->engine.setBusyTimeout(lockWaitMs);
        worker->engine.open();
        worker->postNotices();
        // Asked only after open() has succeeded: when opening throws, the fault is not taken and
        // stays for a later call.
        if (const auto fault = worker->faults.take(operation)) {
            switch (fault->kind) {
            case Fault::Kind::hang:
                // Returns at once instead of blocking the only worker thread, so the jobs queued
                // behind a simulated hang still run.
                return std::nullopt;
            case Fault::Kind::partialTokenExpired:
                throw partialTokenExpired(zone);
            case Fault::Kind::fail:
                throw CloudError(CloudErrorCode(fault->code), fault->description);
            case Fault::Kind::accountStatus:
                // For an operation with another answer type this fault has no effect, and the real
                // work below runs.
                if constexpr (std::is_same_v<T, AccountStatus>)
                    return AccountStatus(fault->accountStatus);
                break;
            }
        }
        std::optional<T> answer = work(worker->engine);
        worker->postNotices();
        return answer;
    };
}

// Plays out a hang on the caller's side: an empty answer waits for `hangFor` and then fails as a
// timeout. With the default configuration limited() ends the call first, at 30 s against 180 s.
template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::attempt(Clock& clock, QCoro::Task<std::optional<T>> job, Milliseconds hangFor)
{
    std::optional<T> answer = co_await job;
    if (!answer) {
        co_await clock.sleep(hangFor);
        throw timedOut();
    }
    co_return std::move(*answer);
}

// Wraps the job in layers, from the inside out: the pool runs it, attempt() waits out a hang,
// limited() applies the request timeout, and watchingAfter() renews the folder watch. A timeout
// doesn't stop a job that is already queued, so a caller that gets networkFailure can't conclude
// that nothing was written.
template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::call(const QString& operation, OperationConfiguration config,
                                           std::function<T(StoreEngine&)> work, RecordZoneID zone)
{
    const auto resourceTimeout = std::chrono::duration_cast<Milliseconds>(config.resourceTimeout);
    const auto requestTimeout = std::chrono::duration_cast<Milliseconds>(config.requestTimeout);
    // The smallest limit wins. With the default timeouts and a busy timeout of 5000 ms the wait is
    // 2000 ms; with a request timeout of 1 s it is 1000 ms, so waiting for a lock never outlasts
    // the request.
    const auto lockWait
        = std::min({longestLockWait, resourceTimeout, requestTimeout, Milliseconds(m_worker->busyTimeoutMs)});
    auto job = onPool<std::optional<T>>(
        m_pool, makeJob<T>(m_worker, operation, int(lockWait.count()), std::move(work), std::move(zone)));
    return watchingAfter<T>(this,
                            limited<T>(m_clock, requestTimeout, attempt<T>(m_clock, std::move(job), resourceTimeout)));
}

template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::watchingAfter(QPointer<EmbeddedCloudDatabase> alive, QCoro::Task<T> task)
{
    // Answer and error are both held back, so that the watch is renewed after a failed call as
    // well. `alive` is checked because the object may be destroyed while the task is awaited.
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
        answer = co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    // A folder removed while the program runs takes its watch along, and a call makes the store
    // again: without a new watch the phone would be heard only at the next poll.
    if (alive)
        alive->watch();
    if (failure)
        std::rethrow_exception(failure);
    co_return std::move(*answer);
}

// Turns the empty result of a passed limit into the same error a hang gives. The abandoned task
// runs on and its result is dropped.
template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::limited(Clock& clock, Milliseconds limit, QCoro::Task<T> task)
{
    auto answer = co_await withTimeLimit(clock, limit, std::move(task));
    if (!answer)
        throw timedOut();
    co_return std::move(*answer);
}

QCoro::Task<AccountStatus> EmbeddedCloudDatabase::accountStatus(OperationConfiguration config)
{
    return call<AccountStatus>(QStringLiteral("accountStatus"), config,
                               [](StoreEngine& engine) { return engine.accountStatus(); });
}

QCoro::Task<> EmbeddedCloudDatabase::saveZones(QList<RecordZoneID> zones, OperationConfiguration config)
{
    return discard(call<Done>(QStringLiteral("saveZones"), config, [zones](StoreEngine& engine) {
        engine.saveZones(zones);
        return Done {};
    }));
}

QCoro::Task<> EmbeddedCloudDatabase::saveSubscription(ZoneSubscription subscription, OperationConfiguration config)
{
    return discard(call<Done>(QStringLiteral("saveSubscription"), config, [subscription](StoreEngine& engine) {
        engine.saveSubscription(subscription);
        return Done {};
    }));
}

QCoro::Task<ZoneChanges> EmbeddedCloudDatabase::recordZoneChanges(RecordZoneID zone,
                                                                  std::optional<ServerChangeToken> since,
                                                                  OperationConfiguration config)
{
    // The zone is passed a second time for the fault switch: a simulated token expiry has to name
    // it.
    return call<ZoneChanges>(
        QStringLiteral("recordZoneChanges"), config,
        [zone, since](StoreEngine& engine) { return engine.zoneChanges(zone, since); }, zone);
}

QCoro::Task<ModifyResult> EmbeddedCloudDatabase::modifyRecords(QList<Record> save, QList<RecordID> remove,
                                                               SavePolicy policy, bool atomic,
                                                               OperationConfiguration config)
{
    // Read when the call is made, not when the job gets its turn, and handed over once for the
    // whole batch.
    const QDateTime now = m_clock.now();
    return call<ModifyResult>(QStringLiteral("modifyRecords"), config,
                              [=](StoreEngine& engine) { return engine.modify(save, remove, policy, atomic, now); });
}

QCoro::Task<Record> EmbeddedCloudDatabase::fetchRecord(RecordID recordID, OperationConfiguration config)
{
    return call<Record>(QStringLiteral("fetchRecord"), config,
                        [recordID](StoreEngine& engine) { return engine.fetch(recordID); });
}

QCoro::Task<> EmbeddedCloudDatabase::restartService()
{
    auto worker = m_worker;
    // Goes to the pool without call(), so neither a time limit nor the fault switch applies. Being
    // queued like any job, it can't close the engine in the middle of another one's work.
    return discard(onPool<bool>(m_pool, [worker] {
        worker->engine.close();
        try {
            worker->engine.open();
        } catch (const CloudError&) {
            // The next call opens it again and reports what fails.
        }
        worker->postNotices();
        return true;
    }));
}

QCoro::Task<bool> EmbeddedCloudDatabase::openOnWorker()
{
    auto worker = m_worker;
    return onPool<bool>(m_pool, [worker] {
        bool opened = true;
        try {
            worker->engine.open();
        } catch (const CloudError&) {
            // A store that can't be opened isn't fatal here: start() goes on either way, and the
            // next call tries to open it again.
            opened = false;
        }
        worker->postNotices();
        return opened;
    });
}

QCoro::Task<bool> EmbeddedCloudDatabase::takeForeignChange()
{
    auto worker = m_worker;
    return onPool<bool>(m_pool, [worker] {
        try {
            return worker->engine.takeForeignChange();
        } catch (const CloudError&) {
            // An error counts as "no change"; the next folder event or recheck looks again.
            return false;
        }
    });
}

QCoro::Task<> EmbeddedCloudDatabase::start()
{
    // The answer comes back even when the handle is gone by then.
    const QPointer<EmbeddedCloudDatabase> alive(this);
    // GCC12-COROUTINES: await named locals.
    auto opened = openOnWorker();
    co_await opened;
    if (!alive)
        co_return;
    // The baseline for checkAccounts(): without it, the first folder event would report an account
    // file that was there from the start as a change.
    m_accountsSnapshot = readFile(m_accounts.path());
    watch();
}

void EmbeddedCloudDatabase::watch()
{
    // Without a folder there is nothing to watch yet; every finished call() comes back here and
    // tries again.
    const auto folder = fileIdentity(m_folder);
    if (!folder)
        return;
    // A folder removed while the program runs and made again is another one, whatever the
    // watcher still lists from the old.
    if (folder != m_watchedFolder) {
        // Old paths are spelled like the new ones. Left in the list, they would pass for watched
        // below, and addPath would be skipped for the new folder.
        if (const QStringList stale = m_watcher.files() + m_watcher.directories(); !stale.isEmpty())
            m_watcher.removePaths(stale);
        m_watchedFolder = folder;
    }
    QStringList paths {m_folder};
    // These two are watched as files because a directory watch reports entries that come and go,
    // not writes into an existing file. One that doesn't exist yet is skipped; its creation
    // changes the folder, which leads back here.
    for (const QString& name : {StoreEngine::databaseFileName() + QStringLiteral("-wal"), AccountFile::fileName()}) {
        const QString path = m_folder + QLatin1Char('/') + name;
        if (QFileInfo::exists(path))
            paths.append(path);
    }
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    for (const QString& path : paths) {
        if (!watched.contains(path))
            m_watcher.addPath(path);
    }
}

void EmbeddedCloudDatabase::onFolderChanged()
{
    // An atomic replace drops the watch on the old file; watch the new one.
    watch();
    // The event's path isn't used, so each event checks both the accounts and the database.
    checkAccounts();
    spawn(pollRemoteChanges());
    // A writer publishes its commit in the shared-memory index just after its last write to the
    // log, and that update makes no file event: look again once it has surely landed.
    recheckLater();
}

void EmbeddedCloudDatabase::recheckLater()
{
    // Each event puts the look again back, so that it follows the last one.
    if (m_recheck)
        m_recheck->cancel();
    // With events at 0 ms and 60 ms the first look is cancelled and a single one follows at about
    // 160 ms.
    m_recheck = CancellationSource::create();
    spawn(recheckAfterPause());
}

QCoro::Task<> EmbeddedCloudDatabase::recheckAfterPause()
{
    // Taken before the first suspension, while `m_recheck` is still this look's own source. Later
    // the member may belong to a newer look or be gone with the object; the copied token keeps its
    // source alive.
    const Cancellation cancelled = m_recheck->token();
    co_await m_clock.sleep(recheckPause, cancelled);
    // Cancelled also when the handle is gone.
    if (!cancelled.isCancelled())
        co_await pollRemoteChanges();
}

void EmbeddedCloudDatabase::checkAccounts()
{
    auto content = readFile(m_accounts.path());
    // Compares contents, because database writes raise events here too; only a real difference is
    // announced.
    if (content == m_accountsSnapshot)
        return;
    m_accountsSnapshot = std::move(content);
    emit accountChanged();
}

// Lets one poll run at a time. Calls that come in meanwhile only set `m_pollAgain`, so five events
// during a poll cost one more round, not five.
QCoro::Task<> EmbeddedCloudDatabase::pollRemoteChanges()
{
    if (m_polling) {
        m_pollAgain = true;
        co_return;
    }
    m_polling = true;
    const QPointer<EmbeddedCloudDatabase> alive(this);
    do {
        // Cleared before the look, not after: a request that arrives while the worker is looking
        // must survive until the loop condition.
        m_pollAgain = false;
        auto poll = takeForeignChange();
        // The object may be destroyed during this wait, so no member may be touched before `alive`
        // is checked.
        const bool changed = co_await poll;
        if (!alive)
            co_return;
        if (changed)
            emit remoteNotification();
    } while (m_pollAgain);
    m_polling = false;
}

} // namespace voxlet::cloud::embedded
