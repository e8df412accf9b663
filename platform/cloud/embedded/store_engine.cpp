// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/store_engine.h"

#include "platform/cloud/embedded/change_token.h"
#include "platform/cloud/embedded/damaged_file.h"
#include "platform/cloud/embedded/store_errors.h"
#include "platform/files/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <optional>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utility>

namespace voxlet::cloud::embedded {

namespace {

// Runs the store on one SQLite file: it opens or creates it, replaces it when damaged, and serves
// zones, subscriptions and records by owner. open must come first; operations reach the connection
// through db, which throws while it is closed. Zone names are resolved through the signed-in
// account, so signing out stops those lookups. The data version and the sequences of subscribed
// zones are remembered between calls, so that takeForeignChange can tell other connections'
// commits from this one's. Problems repaired along the way are kept as notices until takeNotices
// collects them.
std::optional<std::pair<quint64, quint64>> fileIdentity(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return std::pair<quint64, quint64>(info.st_dev, info.st_ino);
}

// Each statement tolerates what already exists, so running it on a store that another process has
// just made changes nothing. Deleting a zone takes its subscriptions, records, fields and
// tombstones along, provided foreign keys are switched on for the connection. The value column of
// fields has no declared type, so a value keeps the type it was bound with.
const char* const schema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS zones(
    id INTEGER PRIMARY KEY, owner TEXT NOT NULL, name TEXT NOT NULL,
    last_seq INTEGER NOT NULL DEFAULT 0, oldest_seq INTEGER NOT NULL DEFAULT 0, UNIQUE(owner, name));
CREATE TABLE IF NOT EXISTS subscriptions(
    owner TEXT NOT NULL, id TEXT NOT NULL, zone_id INTEGER NOT NULL REFERENCES zones(id) ON DELETE CASCADE,
    content_available INTEGER NOT NULL, PRIMARY KEY(owner, id));
CREATE TABLE IF NOT EXISTS records(
    id INTEGER PRIMARY KEY, zone_id INTEGER NOT NULL REFERENCES zones(id) ON DELETE CASCADE,
    name TEXT NOT NULL, type TEXT NOT NULL, change_tag TEXT NOT NULL,
    created_ms INTEGER NOT NULL, modified_ms INTEGER NOT NULL, seq INTEGER NOT NULL, UNIQUE(zone_id, name));
CREATE INDEX IF NOT EXISTS records_by_seq ON records(zone_id, seq);
CREATE TABLE IF NOT EXISTS fields(
    record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
    key TEXT NOT NULL, type INTEGER NOT NULL, value, PRIMARY KEY(record_id, key));
CREATE TABLE IF NOT EXISTS tombstones(
    zone_id INTEGER NOT NULL REFERENCES zones(id) ON DELETE CASCADE,
    name TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(zone_id, name));
CREATE INDEX IF NOT EXISTS tombstones_by_seq ON tombstones(zone_id, seq);
)sql";

const QString databaseFile = QStringLiteral("cloud.sqlite");

// A file that is not a database, or one whose pages do not hold together.
bool isDamage(int code)
{
    // Compares primary codes, which Connection guarantees by turning extended ones off.
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The id the store was given when it was made; none while the database holds no store.
std::optional<QByteArray> storeIdOf(Connection& db)
{
    // Looks for the table first, because preparing a query on a missing table would throw instead
    // of reporting an empty database.
    auto table = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (!table.step())
        return std::nullopt;
    auto read = db.prepare("SELECT value FROM meta WHERE key = 'store_id'");
    if (!read.step())
        return std::nullopt;
    return read.blob(0);
}

// SQLite changes this number when another connection commits to the file, but not for commits made
// on this connection.
qint64 dataVersion(Connection& db)
{
    auto statement = db.prepare("PRAGMA data_version");
    statement.step();
    return statement.integer(0);
}

} // namespace

StoreEngine::StoreEngine(QString folder, StoreOptions options)
    : m_folder(std::move(folder))
    , m_options(options)
    , m_accounts(m_folder + QLatin1Char('/') + AccountFile::fileName())
    , m_assets(m_folder)
{
    // A page size of 0 would make zoneChanges take the last entry of an empty page, so at least 1
    // is enforced.
    m_options.pageSize = std::max(1, m_options.pageSize);
    m_options.keptChanges = std::max<qint64>(1, m_options.keptChanges);
}

StoreEngine::~StoreEngine() = default;

QString StoreEngine::databaseFileName()
{
    return databaseFile;
}

void StoreEngine::open(bool create)
{
    const QString path = m_folder + QLatin1Char('/') + databaseFile;
    // A second open is cheap while the path still leads to the same device and inode. If the file
    // is gone or replaced, the old connection is dropped and the steps below run again.
    if (m_db) {
        // Another process may have set a damaged store aside and started a new one: this
        // connection would go on with the old file, where nobody writes any more.
        if (fileIdentity(path) == m_openedFile)
            return;
        m_db.reset();
    }
    // Taken before anything is created, as both the refusal below and the first account file
    // depend on it.
    const bool fresh = !QFileInfo::exists(path);
    if (fresh && !create)
        throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("There is no cloud store at %1.").arg(m_folder));
    guarded([&] {
        if (!QDir().mkpath(m_folder))
            throw CloudError(CloudErrorCode::internalError, QStringLiteral("Cannot create %1.").arg(m_folder));
        restrictFolderToOwner(m_folder);
        // Before the database: a store that exists is no longer fresh, and its account would
        // then never be written.
        if (fresh && !QFileInfo::exists(m_accounts.path()) && !m_accounts.write(AccountFile::localAccount()))
            throw CloudError(CloudErrorCode::internalError, QStringLiteral("Cannot write %1.").arg(m_accounts.path()));
        // Damage is repaired only for a caller that may create; otherwise the file stays in place
        // and the error names it. Other failures, such as a lock, pass through, so a healthy store
        // is not set aside. The failed connection is already closed here, because unwinding out of
        // connect destroyed it.
        try {
            m_db = connect(path, create);
        } catch (const SqliteError& error) {
            if (!isDamage(error.code()))
                throw;
            if (!create)
                throw CloudError(
                    CloudErrorCode::internalError,
                    QStringLiteral("The cloud store %1 is damaged (%2).").arg(path, QString::fromUtf8(error.what())));
            setAsideDamagedStore(path, QString::fromUtf8(error.what()));
            m_db = connect(path, true);
        }
        // Read after a possible replacement, so that it describes the file now in use.
        m_openedFile = fileIdentity(path);
    });
    // Follows the connection, since the account check queries the zones. The values read here are
    // the baseline: changes committed earlier are not reported as foreign.
    guarded([&] {
        setAsideDamagedAccounts();
        m_dataVersion = dataVersion(*m_db);
        m_seenSequences = subscribedSequences();
    });
}

std::unique_ptr<Connection> StoreEngine::connect(const QString& path, bool create)
{
    auto db = std::make_unique<Connection>(path, create);
    db->setAbandonFlag(m_abandoned);
    db->setBusyTimeout(m_options.busyTimeoutMs);
    // With a write-ahead log, readers go on while another connection writes. NORMAL syncs less
    // often: a power cut may lose the latest commits but does not break the file.
    db->exec("PRAGMA journal_mode=WAL");
    db->exec("PRAGMA synchronous=NORMAL");
    // SQLite keeps this setting per connection, and the cascades in the schema do nothing without
    // it.
    db->exec("PRAGMA foreign_keys=ON");
    // Stops at the first problem found. A sound file gives the single row "ok"; other text is
    // thrown as corruption, so open handles it like damage SQLite reports itself.
    auto check = db->prepare("PRAGMA quick_check(1)");
    if (check.step() && check.text(0) != QStringLiteral("ok"))
        throw SqliteError(SQLITE_CORRUPT, check.text(0));
    // An existing store is opened without the write lock, so another process's long write
    // holds up only writes, never opening and reading.
    if (const auto id = storeIdOf(*db)) {
        m_storeId = *id;
        return db;
    }
    createSchema(*db);
    return db;
}

void StoreEngine::setAsideDamagedStore(const QString& path, const QString& reason)
{
    // The log and shared-memory files go along, because a log left behind would sit beside a new
    // database it does not belong to.
    const auto aside = setAsideDamagedFile(path, {QStringLiteral("-wal"), QStringLiteral("-shm")});
    if (!aside)
        throw CloudError(
            CloudErrorCode::internalError,
            QStringLiteral("The cloud store %1 is damaged (%2) and could not be set aside.").arg(path, reason));
    m_notices.append(QStringLiteral("The cloud store %1 was damaged (%2): it was set aside as %3, and a new, empty "
                                    "store took its place.")
                         .arg(path, reason, *aside));
}

void StoreEngine::setAsideDamagedAccounts()
{
    if (!m_accounts.isDamaged())
        return;
    const QString path = m_accounts.path();
    const auto aside = setAsideDamagedFile(path);
    // exchange returns the old value, so the notice is added on the first failure and skipped on
    // later ones.
    if (!aside) {
        // Said once; the file reads as signed out meanwhile.
        if (!std::exchange(m_accountsStuck, true))
            m_notices.append(QStringLiteral("The account file %1 is damaged and could not be set aside.").arg(path));
        return;
    }
    // Only the local account's zones in the store: signing it in again loses nothing.
    auto others = m_db->prepare("SELECT 1 FROM zones WHERE owner <> ?1 LIMIT 1");
    others.bind(1, AccountFile::localUser());
    // If a zone has another owner, or the account file cannot be written, control falls to the
    // last notice and the user has to sign in. A store with no zones at all counts as local.
    if (!others.step() && m_accounts.write(AccountFile::localAccount())) {
        m_notices.append(
            QStringLiteral("The account file %1 was damaged: it was set aside as %2, and the local account signed in "
                           "again.")
                .arg(path, *aside));
        return;
    }
    m_notices.append(QStringLiteral("The account file %1 was damaged: it was set aside as %2. Sign in again to use "
                                    "the cloud store.")
                         .arg(path, *aside));
}

void StoreEngine::createSchema(Connection& db)
{
    // The write lock is taken before looking, so two processes creating the store at once take
    // turns.
    Transaction transaction(db, true);
    db.exec(schema);
    db.prepare("INSERT OR IGNORE INTO meta(key, value) VALUES('store_id', ?1)")
        .bindBlob(1, QUuid::createUuid().toRfc4122())
        .step();
    // Reads the id back rather than keeping the one just generated: if another process stored its
    // id first, the insert was ignored and that id is the valid one.
    m_storeId = storeIdOf(db).value_or(QByteArray());
    transaction.commit();
}

void StoreEngine::close()
{
    m_db.reset();
}

void StoreEngine::setBusyTimeout(int milliseconds)
{
    // Stored as well as applied, so a connection opened later gets the same limit.
    m_options.busyTimeoutMs = milliseconds;
    if (m_db)
        m_db->setBusyTimeout(milliseconds);
}

void StoreEngine::setAbandonFlag(const std::atomic<bool>* abandoned)
{
    // Just the pointer is kept, so the flag must outlive its use here or be replaced with null.
    m_abandoned = abandoned;
    if (m_db)
        m_db->setAbandonFlag(abandoned);
}

QStringList StoreEngine::takeNotices()
{
    // Hands the list over and leaves an empty one, so a notice is delivered once.
    return std::exchange(m_notices, {});
}

AccountStatus StoreEngine::accountStatus()
{
    // The repair queries the database, so it is skipped while the store is closed; the account
    // file is still asked below.
    if (m_db)
        guarded([&] { setAsideDamagedAccounts(); });
    return m_accounts.isSignedInLocally() ? AccountStatus::available : AccountStatus::noAccount;
}

Connection& StoreEngine::db()
{
    if (!m_db)
        throw CloudError(CloudErrorCode::serviceUnavailable, QStringLiteral("The cloud store is not open."));
    return *m_db;
}

QString StoreEngine::ownerOf(const RecordZoneID& zone) const
{
    // A signed-in user is required even when the zone names its owner outright. The
    // currentUserOwner placeholder becomes the real user, so rows carry a concrete owner.
    const auto user = m_accounts.currentUser();
    if (!user)
        throw CloudError(CloudErrorCode::notAuthenticated,
                         QStringLiteral("No account is signed in to the cloud store."));
    return zone.ownerName == currentUserOwner ? *user : zone.ownerName;
}

// Uses m_db without a check, so callers go through db first. Owner and name are unique together,
// hence at most one row.
std::optional<StoreEngine::ZoneRow> StoreEngine::findZone(const RecordZoneID& zone)
{
    auto statement = m_db->prepare("SELECT id, last_seq, oldest_seq FROM zones WHERE owner = ?1 AND name = ?2");
    statement.bind(1, ownerOf(zone)).bind(2, zone.zoneName);
    if (!statement.step())
        return std::nullopt;
    return ZoneRow {statement.integer(0), statement.integer(1), statement.integer(2)};
}

void StoreEngine::saveZones(const QList<RecordZoneID>& zones)
{
    guarded([&] {
        // The zones are saved together or not at all: a failure part way rolls back those already
        // inserted.
        Transaction transaction(db(), true);
        auto insert = m_db->prepare("INSERT OR IGNORE INTO zones(owner, name) VALUES(?1, ?2)");
        for (const auto& zone : zones) {
            // A zone that exists is ignored, keeping its id and sequence numbers, so saving it
            // again is harmless.
            insert.bind(1, ownerOf(zone)).bind(2, zone.zoneName).step();
            insert.reset();
        }
        transaction.commit();
    });
    // Runs after the commit, so that the remembered sequences include it.
    rememberOwnWrite();
}

void StoreEngine::saveSubscription(const ZoneSubscription& subscription)
{
    guarded([&] {
        Transaction transaction(db(), true);
        const auto zone = findZone(subscription.zoneID);
        if (!zone)
            throw zoneNotFound();
        // The same owner and subscription id replace the earlier row, which can point the
        // subscription at a different zone.
        m_db->prepare("INSERT OR REPLACE INTO subscriptions(owner, id, zone_id, content_available) "
                      "VALUES(?1, ?2, ?3, ?4)")
            .bind(1, ownerOf(subscription.zoneID))
            .bind(2, subscription.subscriptionID)
            .bind(3, zone->id)
            .bind(4, qint64(subscription.contentAvailable))
            .step();
        transaction.commit();
    });
    rememberOwnWrite();
}

Record StoreEngine::fetch(const RecordID& recordID)
{
    return guarded([&] {
        // One snapshot covers the lookups, so a commit by another process cannot fall between
        // finding the record and loading it.
        Transaction transaction(db(), false);
        const auto zone = findZone(recordID.zoneID);
        if (!zone)
            throw zoneNotFound();
        const auto stored = findRecord(zone->id, recordID.recordName);
        if (!stored)
            throw CloudError(CloudErrorCode::unknownItem, QStringLiteral("Record not found."));
        return loadRecord(stored->rowId, recordID);
    });
}

QHash<qint64, qint64> StoreEngine::subscribedSequences()
{
    QHash<qint64, qint64> sequences;
    // A zone may have several subscriptions; DISTINCT lists it once.
    auto statement
        = m_db->prepare("SELECT DISTINCT z.id, z.last_seq FROM zones z JOIN subscriptions s ON s.zone_id = z.id");
    while (statement.step())
        sequences.insert(statement.integer(0), statement.integer(1));
    return sequences;
}

bool StoreEngine::takeForeignChange()
{
    if (!m_db)
        return false;
    return guarded([&] {
        // An unchanged version settles the common case without reading the zones.
        const qint64 version = dataVersion(*m_db);
        if (version == m_dataVersion)
            return false;
        m_dataVersion = version;
        const auto sequences = subscribedSequences();
        // Commits that touch only unsubscribed zones move the version but leave the map equal. If
        // zone 3 was seen at 10 and another process brings it to 12, this call returns true and
        // the next one false. A subscription added or removed elsewhere can also alter the map.
        const bool changed = sequences != m_seenSequences;
        m_seenSequences = sequences;
        return changed;
    });
}

// Takes this connection's own change into the baseline. Without it, subscribing to a zone would
// add an entry that the next unrelated foreign commit would make look like a foreign change.
void StoreEngine::rememberOwnWrite()
{
    // A foreign commit not yet reported stays for takeForeignChange to find.
    if (dataVersion(*m_db) == m_dataVersion)
        m_seenSequences = subscribedSequences();
}

} // namespace voxlet::cloud::embedded
