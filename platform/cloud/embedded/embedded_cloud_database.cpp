// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/embedded/embedded_cloud_database.h"

#include "clock/time_limit.h"
#include "cloud/embedded/fault_switch.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>

namespace voxlet::cloud::embedded {

namespace {

// Runs `job` on the pool's thread and resumes the caller on its own thread with the result.
template <typename R> QCoro::Task<R> onPool(QThreadPool& pool, std::function<R()> job)
{
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool.start([promise, job = std::move(job)] {
        promise->addResult(job());
        promise->finish();
    });
    co_return co_await future;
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
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &EmbeddedCloudDatabase::onFolderChanged);
    start();
}

EmbeddedCloudDatabase::~EmbeddedCloudDatabase()
{
    m_pool.waitForDone();
}

template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::attempt(Clock& clock, QThreadPool& pool, std::shared_ptr<Worker> worker,
                                              QString operation, OperationConfiguration config,
                                              std::function<T(StoreEngine&)> work, RecordZoneID zone)
{
    const int busyMs = int(std::chrono::milliseconds(config.resourceTimeout).count());
    std::function<Outcome<T>()> job = [=]() -> Outcome<T> {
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
    Outcome<T> outcome = co_await onPool(pool, std::move(job));
    if (outcome.hang) {
        co_await clock.sleep(std::chrono::duration_cast<Milliseconds>(config.resourceTimeout));
        throw timedOut();
    }
    if (outcome.error)
        throw *outcome.error;
    co_return std::move(*outcome.value);
}

template <typename T>
QCoro::Task<T> EmbeddedCloudDatabase::call(QString operation, OperationConfiguration config,
                                           std::function<T(StoreEngine&)> work, RecordZoneID zone)
{
    auto answer = co_await withTimeLimit(
        m_clock, std::chrono::duration_cast<Milliseconds>(config.requestTimeout),
        attempt<T>(m_clock, m_pool, m_worker, std::move(operation), config, std::move(work), std::move(zone)));
    if (!answer)
        throw timedOut();
    co_return std::move(*answer);
}

QCoro::Task<AccountStatus> EmbeddedCloudDatabase::accountStatus(OperationConfiguration config)
{
    co_return co_await call<AccountStatus>(QStringLiteral("accountStatus"), config,
                                           [](StoreEngine& engine) { return engine.accountStatus(); });
}

QCoro::Task<> EmbeddedCloudDatabase::saveZones(QList<RecordZoneID> zones, OperationConfiguration config)
{
    co_await call<Done>(QStringLiteral("saveZones"), config, [zones](StoreEngine& engine) {
        engine.saveZones(zones);
        return Done {};
    });
}

QCoro::Task<> EmbeddedCloudDatabase::saveSubscription(ZoneSubscription subscription, OperationConfiguration config)
{
    co_await call<Done>(QStringLiteral("saveSubscription"), config, [subscription](StoreEngine& engine) {
        engine.saveSubscription(subscription);
        return Done {};
    });
}

QCoro::Task<ZoneChanges> EmbeddedCloudDatabase::recordZoneChanges(RecordZoneID zone,
                                                                  std::optional<ServerChangeToken> since,
                                                                  OperationConfiguration config)
{
    co_return co_await call<ZoneChanges>(
        QStringLiteral("recordZoneChanges"), config,
        [zone, since](StoreEngine& engine) { return engine.zoneChanges(zone, since); }, zone);
}

QCoro::Task<ModifyResult> EmbeddedCloudDatabase::modifyRecords(QList<Record> save, QList<RecordID> remove,
                                                               SavePolicy policy, bool atomic,
                                                               OperationConfiguration config)
{
    const QDateTime now = m_clock.now();
    co_return co_await call<ModifyResult>(QStringLiteral("modifyRecords"), config, [=](StoreEngine& engine) {
        return engine.modify(save, remove, policy, atomic, now);
    });
}

QCoro::Task<Record> EmbeddedCloudDatabase::fetchRecord(RecordID recordID, OperationConfiguration config)
{
    co_return co_await call<Record>(QStringLiteral("fetchRecord"), config,
                                    [recordID](StoreEngine& engine) { return engine.fetch(recordID); });
}

QCoro::Task<> EmbeddedCloudDatabase::restartService()
{
    auto worker = m_worker;
    co_await onPool<bool>(m_pool, [worker] {
        worker->engine.close();
        try {
            worker->engine.open();
        } catch (const CloudError&) {
            // The next call opens it again and reports what fails.
        }
        return true;
    });
}

QCoro::Task<> EmbeddedCloudDatabase::start()
{
    QPointer self(this);
    auto worker = m_worker;
    co_await onPool<bool>(m_pool, [worker] {
        try {
            worker->engine.open();
            return true;
        } catch (const CloudError&) {
            return false;
        }
    });
    if (!self)
        co_return;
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
    QPointer self(this);
    m_polling = true;
    do {
        m_pollAgain = false;
        auto worker = m_worker;
        const bool changed = co_await onPool<bool>(m_pool, [worker] {
            try {
                return worker->engine.takeForeignChange();
            } catch (const CloudError&) {
                return false;
            }
        });
        if (!self)
            co_return;
        if (changed)
            emit remoteNotification();
    } while (m_pollAgain);
    m_polling = false;
}

} // namespace voxlet::cloud::embedded
