// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"
#include "platform/cloud/embedded/account_file.h"
#include "platform/cloud/embedded/asset_store.h"
#include "platform/cloud/embedded/sqlite.h"

#include <QHash>
#include <QSet>
#include <memory>

namespace voxlet::cloud::embedded {

struct StoreOptions
{
    // Changes returned by one zone-changes call at most; more come with `moreComing`.
    int pageSize = 200;
    // Changes of a zone kept for change tokens; a token older than this answers changeTokenExpired.
    qint64 keptChanges = 10000;
    // How long a call waits for another process's write lock before it fails.
    int busyTimeoutMs = 180000;
};

// The store's operations, synchronous, on one SQLite connection. Use it from one thread at a
// time: the app's handle runs it on a worker thread, voxlet-phone on its only thread. Every
// operation throws CloudError.
class StoreEngine
{
public:
    StoreEngine(QString folder, StoreOptions options = {});
    ~StoreEngine();

    // Opens the database, creating the folder, the database and a signed-in local account on a
    // fresh machine. With `create` false a missing store throws CloudError unknownItem.
    // A damaged database is set aside with its log and, with `create`, an empty one takes its
    // place; without, it throws CloudError internalError. A damaged account file is set aside
    // and the local account written again when no zone belongs to another account. Once open,
    // it opens again only when another process has put a new database file in place of this one.
    void open(bool create = true);
    void close();

    static QString databaseFileName();
    const QString& folder() const { return m_folder; }
    const AccountFile& accounts() const { return m_accounts; }
    void setBusyTimeout(int milliseconds);
    // Every wait for another process's lock ends while `abandoned` is set (from any thread).
    void setAbandonFlag(const std::atomic<bool>* abandoned);
    // What the store set aside since the last call, one sentence each, naming the files.
    QStringList takeNotices();

    // Sets a damaged account file aside first, as opening does.
    AccountStatus accountStatus();
    void saveZones(const QList<RecordZoneID>& zones);
    void saveSubscription(const ZoneSubscription& subscription);
    ZoneChanges zoneChanges(const RecordZoneID& zone, const std::optional<ServerChangeToken>& since);
    ModifyResult modify(const QList<Record>& save, const QList<RecordID>& remove, SavePolicy policy, bool atomic,
                        const QDateTime& now);
    Record fetch(const RecordID& recordID);

    // True once for each batch of commits by another connection that touched a zone with a
    // subscription; own writes never count.
    bool takeForeignChange();

private:
    struct ZoneRow
    {
        qint64 id = 0;
        qint64 lastSeq = 0;
        qint64 oldestSeq = 0;
    };
    struct StoredRecord
    {
        qint64 rowId = 0;
        QByteArray changeTag;
    };
    struct SaveItem;

    Connection& db();
    std::unique_ptr<Connection> connect(const QString& path, bool create);
    void setAsideDamagedStore(const QString& path, const QString& reason);
    void setAsideDamagedAccounts();
    void createSchema(Connection& db);
    QString ownerOf(const RecordZoneID& zone) const;
    std::optional<ZoneRow> findZone(const RecordZoneID& zone);
    qint64 nextSequence(const ZoneRow& zone);
    void pruneHistory(qint64 zoneId);
    QHash<qint64, qint64> subscribedSequences();
    void rememberOwnWrite();

    std::optional<StoredRecord> findRecord(qint64 zoneId, const QString& name);
    // The name of the record, kept or deleted, whose change is at `sequence`; empty when none is.
    QString recordChangedAt(qint64 zoneId, qint64 sequence);
    Record loadRecord(qint64 rowId, const RecordID& recordID);
    QMap<QString, FieldValue> loadFields(qint64 rowId);
    void writeFields(qint64 rowId, const QMap<QString, FieldValue>& fields);

    std::optional<CloudError> saveOne(SaveItem& item, SavePolicy policy, const QDateTime& now);
    void deleteOne(const RecordID& recordID);
    QList<SaveItem> prepareSaves(const QList<Record>& save, SavePolicy policy);

    QString m_folder;
    StoreOptions m_options;
    AccountFile m_accounts;
    AssetStore m_assets;
    std::unique_ptr<Connection> m_db;
    // The database file the connection has open, as (device, inode).
    std::optional<std::pair<quint64, quint64>> m_openedFile;
    const std::atomic<bool>* m_abandoned = nullptr;
    QStringList m_notices;
    bool m_accountsStuck = false;
    QByteArray m_storeId;
    qint64 m_dataVersion = -1;
    QHash<qint64, qint64> m_seenSequences;
    QSet<qint64> m_touchedZones;
};

} // namespace voxlet::cloud::embedded
