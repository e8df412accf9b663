// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/embedded_cloud_database.h"

#include "platform/clock/time_limit.h"
#include "platform/cloud/embedded/fault_switch.h"

#include <QFile>
#include <QFileInfo>
#include <coroutine>

namespace voxlet::cloud::embedded {

// The answer of a job on the worker thread, delivered on the thread of the object that asked.
template <typename R> struct PoolResult
{
    struct State
    {
        std::optional<R> pending; // written by the worker before it posts the delivery
        std::optional<R> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
    R await_resume() { return std::move(*state->value); }
};

namespace {

// Starts `job` on the pool's thread; its answer resumes the awaiting coroutine through an event
// to `context`, exactly once.
// GCC12-COROUTINES: every lambda handed to the worker is built in an ordinary function like this
// one, never inside a coroutine.
template <typename R> PoolResult<R> startOnPool(QThreadPool& pool, QObject* context, std::function<R()> job)
{
    auto state = std::make_shared<typename PoolResult<R>::State>();
    pool.start([state, context, job = std::move(job)] {
        state->pending = job();
        QMetaObject::invokeMethod(
            context,
            [state] {
                state->value = std::move(state->pending);
                if (auto waiter = std::exchange(state->waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    });
    return PoolResult<R> {state};
}

CloudError timedOut()
{
    return CloudError(CloudErrorCode::networkFailure, QStringLiteral("The request timed out."));
}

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

template <typename T> QCoro::Task<> discard(QCoro::Task<T> task)
{
    co_await std::move(task);
}

template <typename T> QCoro::Task<> discard(PoolResult<T> result)
{
    co_await result;
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

// Lives on the worker thread: the engine and the fault switch are touched only there.
struct EmbeddedCloudDatabase::Worker
{
    Worker(const QString& folder, StoreOptions options)
        : engine(folder, options)
        , faults(folder + QLatin1Char('/') + FaultSwitch::fileName())
    {
    }
    StoreEngine engine;
    FaultSwitch faults;
};

// What a call's work on the worker thread came to.
template <typename T> struct EmbeddedCloudDatabase::Outcome
{
    std::optional<T> value;
    std::optional<CloudError> error;
    bool hang = false;

    static Outcome of(T value) { return {std::move(value), std::nullopt, false}; }
    static Outcome failed(CloudError error) { return {std::nullopt, std::move(error), false}; }
    static Outcome hung() { return {std::nullopt, std::nullopt, true}; }
};

EmbeddedCloudDatabase::EmbeddedCloudDatabase(Clock& clock, QString folder, StoreOptions options, QObject* parent)
    : CloudDatabase(parent)
    , m_clock(clock)
    , m_folder(std::move(folder))
    , m_accounts(m_folder + QLatin1Char('/') + AccountFile::fileName())
    , m_worker(std::make_shared<Worker>(m_folder, options))
{
    m_pool.setMaxThreadCount(1);
    m_recheck.setSingleShot(true);
    m_recheck.setInterval(100);
    connect(&m_recheck, &QTimer::timeout, this, [this] { pollRemoteChanges(); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    start();
}

EmbeddedCloudDatabase::~EmbeddedCloudDatabase()
{
    m_pool.waitForDone();
}

template <typename T>
std::function<EmbeddedCloudDatabase::Outcome<T>()>
EmbeddedCloudDatabase::makeJob(std::shared_ptr<Worker> worker, QString operation, int busyMs,
                               std::function<T(StoreEngine&)> work, RecordZoneID zone)
{
    return [=]() -> Outcome<T> {
        try {
            worker->engine.open();
            worker->engine.setBusyTimeout(busyMs);
            if (const auto fault = worker->faults.take(operation)) {
                switch (fault->kind) {
                case Fault::Kind::hang:
                    return Outcome<T>::hung();
                case Fault::Kind::partialTokenExpired:
                    return Outcome<T>::failed(partialTokenExpired(zone));
                case Fault::Kind::fail:
                    return Outcome<T>::failed(CloudError(CloudErrorCode(fault->code), fault->description));
                case Fault::Kind::accountStatus:
                    if constexpr (std::is_same_v<T, AccountStatus>)
                        return Outcome<T>::of(AccountStatus(fault->accountStatus));
                    break;
                }
            }
            return Outcome<T>::of(work(worker->engine));
        } catch (const CloudError& error) {
            return Outcome<T>::failed(error);
        }
    };
}

template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::attempt(Clock& clock, PoolResult<Outcome<T>> job, Milliseconds hangFor)
{
    Outcome<T> outcome = co_await job;
    if (outcome.hang) {
        co_await clock.sleep(hangFor);
        throw timedOut();
    }
    if (outcome.error)
        throw *outcome.error;
    co_return std::move(*outcome.value);
}

template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::call(const QString& operation, OperationConfiguration config,
                                           std::function<T(StoreEngine&)> work, RecordZoneID zone)
{
    const auto resourceTimeout = std::chrono::duration_cast<Milliseconds>(config.resourceTimeout);
    auto job = startOnPool(
        m_pool, this, makeJob<T>(m_worker, operation, int(resourceTimeout.count()), std::move(work), std::move(zone)));
    return limited<T>(m_clock, std::chrono::duration_cast<Milliseconds>(config.requestTimeout),
                      attempt<T>(m_clock, std::move(job), resourceTimeout));
}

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
    return call<ZoneChanges>(
        QStringLiteral("recordZoneChanges"), config,
        [zone, since](StoreEngine& engine) { return engine.zoneChanges(zone, since); }, zone);
}

QCoro::Task<ModifyResult> EmbeddedCloudDatabase::modifyRecords(QList<Record> save, QList<RecordID> remove,
                                                               SavePolicy policy, bool atomic,
                                                               OperationConfiguration config)
{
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
    return discard(startOnPool<bool>(m_pool, this, [worker] {
        worker->engine.close();
        try {
            worker->engine.open();
        } catch (const CloudError&) {
            // The next call opens it again and reports what fails.
        }
        return true;
    }));
}

PoolResult<bool> EmbeddedCloudDatabase::openOnWorker()
{
    auto worker = m_worker;
    return startOnPool<bool>(m_pool, this, [worker] {
        try {
            worker->engine.open();
            return true;
        } catch (const CloudError&) {
            return false;
        }
    });
}

PoolResult<bool> EmbeddedCloudDatabase::takeForeignChange()
{
    auto worker = m_worker;
    return startOnPool<bool>(m_pool, this, [worker] {
        try {
            return worker->engine.takeForeignChange();
        } catch (const CloudError&) {
            return false;
        }
    });
}

QCoro::Task<> EmbeddedCloudDatabase::start()
{
    // GCC12-COROUTINES: await named locals.
    auto opened = openOnWorker();
    co_await opened;
    m_accountsSnapshot = readFile(m_accounts.path());
    watch();
}

void EmbeddedCloudDatabase::watch()
{
    if (!QFileInfo::exists(m_folder))
        return;
    QStringList paths {m_folder};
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
    checkAccounts();
    pollRemoteChanges();
    // A writer publishes its commit in the shared-memory index just after its last write to the
    // log, and that update makes no file event: look again once it has surely landed.
    m_recheck.start();
}

void EmbeddedCloudDatabase::checkAccounts()
{
    auto content = readFile(m_accounts.path());
    if (content == m_accountsSnapshot)
        return;
    m_accountsSnapshot = std::move(content);
    emit accountChanged();
}

QCoro::Task<> EmbeddedCloudDatabase::pollRemoteChanges()
{
    if (m_polling) {
        m_pollAgain = true;
        co_return;
    }
    m_polling = true;
    do {
        m_pollAgain = false;
        auto poll = takeForeignChange();
        const bool changed = co_await poll;
        if (changed)
            emit remoteNotification();
    } while (m_pollAgain);
    m_polling = false;
}

} // namespace voxlet::cloud::embedded
