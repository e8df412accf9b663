// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/cloud/cloud_database.h"
#include "platform/cloud/embedded/account_file.h"
#include "platform/cloud/embedded/store_engine.h"

#include <QFileSystemWatcher>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <utility>

namespace voxlet::cloud::embedded {

// The app's handle on the embedded store. SQLite work runs on one worker thread of its own;
// results come back on the thread that owns the handle.
//
// Limits: a call's request timeout bounds how long the caller waits for its answer (then
// CloudError networkFailure, "The request timed out."); the resource timeout bounds how long a
// hung call lives before it gives up on its own. A call waits for another process's write lock
// at most a couple of seconds (less when either timeout or the store's busy timeout is shorter),
// then fails with CloudError serviceUnavailable, "The cloud store is busy: ...": the calls queued
// behind it, reads among them, go on, and the next check tries again. Destroying the handle ends
// such a wait at once, so quitting never waits for another process's write.
//
// Signals: accountChanged when the account file's content changes; remoteNotification when
// another process commits to a zone that has a subscription (a watch on the write-ahead log,
// confirmed by SQLite's data version, so own writes never signal); storeNotice when the store
// set a damaged file aside, one sentence naming it and its new name.
class EmbeddedCloudDatabase final : public CloudDatabase
{
    Q_OBJECT
public:
    EmbeddedCloudDatabase(Clock& clock, QString folder, StoreOptions options = {}, QObject* parent = nullptr);
    ~EmbeddedCloudDatabase() override;

    const QString& folder() const { return m_folder; }
    // The account file, for the account-health logic's "signed in locally".
    const AccountFile& accounts() const { return m_accounts; }
    // True once the store is open and its folder watched.
    bool isWatching() const { return !m_watcher.directories().isEmpty(); }

    QCoro::Task<AccountStatus> accountStatus(OperationConfiguration config) override;
    QCoro::Task<> saveZones(QList<RecordZoneID> zones, OperationConfiguration config) override;
    QCoro::Task<> saveSubscription(ZoneSubscription subscription, OperationConfiguration config) override;
    QCoro::Task<ZoneChanges> recordZoneChanges(RecordZoneID zone, std::optional<ServerChangeToken> since,
                                               OperationConfiguration config) override;
    // Per-record failures (a stale change tag, a missing zone, an unreadable asset) come back
    // in the result; with `atomic` one failure keeps every change back.
    QCoro::Task<ModifyResult> modifyRecords(QList<Record> save, QList<RecordID> remove, SavePolicy policy, bool atomic,
                                            OperationConfiguration config) override;
    QCoro::Task<Record> fetchRecord(RecordID recordID, OperationConfiguration config) override;
    // Closes and reopens the database.
    QCoro::Task<> restartService() override;

signals:
    void storeNotice(const QString& message);

private:
    struct Worker;

    // One call: its work on the worker thread, faults first, raced against the request timeout.
    template <typename T>
    QCoro::Task<T> call(const QString& operation, OperationConfiguration config, std::function<T(StoreEngine&)> work,
                        RecordZoneID zone = {});
    // The work of a call; nothing when the fault switch says to hang.
    template <typename T>
    static std::function<std::optional<T>()> makeJob(std::shared_ptr<Worker> worker, QString operation, int lockWaitMs,
                                                     std::function<T(StoreEngine&)> work, RecordZoneID zone);
    template <typename T>
    static QCoro::Task<T> attempt(Clock& clock, QCoro::Task<std::optional<T>> job, Milliseconds hangFor);
    template <typename T> static QCoro::Task<T> limited(Clock& clock, Milliseconds limit, QCoro::Task<T> task);
    template <typename T>
    static QCoro::Task<T> watchingAfter(QPointer<EmbeddedCloudDatabase> alive, QCoro::Task<T> task);

    QCoro::Task<bool> openOnWorker();
    QCoro::Task<bool> takeForeignChange();
    QCoro::Task<> start();
    void watch();
    void onFolderChanged();
    void checkAccounts();
    QCoro::Task<> pollRemoteChanges();
    void recheckLater();
    QCoro::Task<> recheckAfterPause();

    Clock& m_clock;
    QString m_folder;
    AccountFile m_accounts;
    std::shared_ptr<Worker> m_worker;
    QThreadPool m_pool;
    QFileSystemWatcher m_watcher;
    std::shared_ptr<CancellationSource> m_recheck;
    std::optional<QByteArray> m_accountsSnapshot;
    // The device and inode of the folder being watched.
    std::optional<std::pair<quint64, quint64>> m_watchedFolder;
    bool m_polling = false;
    bool m_pollAgain = false;
};

} // namespace voxlet::cloud::embedded
