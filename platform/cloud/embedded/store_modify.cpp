// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and deleting records with the three save policies.
#include "platform/cloud/embedded/store_engine.h"
#include "platform/cloud/embedded/store_errors.h"

namespace voxlet::cloud::embedded {

// Applies a batch of saves and deletes inside one transaction. Asset files are imported first,
// then the records are saved one by one, the deletions follow, and the history of the touched
// zones is pruned before the commit. Each save collects its own error or saved record in its
// SaveItem. With `atomic`, one failed save gives up the whole batch; without it, the other changes
// are still committed. Every change takes the next sequence number of its zone, and for a saved
// record that number also becomes the change tag.
struct StoreEngine::SaveItem
{
    Record record;
    // The fields this save sends, assets already stored and named by their content hash.
    QMap<QString, FieldValue> outgoing;
    std::optional<CloudError> error;
    std::optional<Record> saved;
};

namespace {

// All keys sends the whole record; the other policies send only what changed on it.
QMap<QString, FieldValue> outgoingFields(const Record& record, SavePolicy policy)
{
    if (policy == SavePolicy::allKeys)
        return record.fields();
    QMap<QString, FieldValue> fields;
    for (const QString& key : record.changedKeys()) {
        // A changed key without a value was removed from the record. It is left out here, and
        // saveOne takes its absence as the order to remove the stored field.
        if (const FieldValue* value = record.value(key))
            fields.insert(key, *value);
    }
    return fields;
}

// For records that had no error of their own when an atomic batch was given up.
CloudError batchFailed()
{
    return CloudError(CloudErrorCode::batchRequestFailed,
                      QStringLiteral("The record was not saved because another change in the batch failed."));
}

} // namespace

// Raises the counter in the database and returns the new value: a zone at 41 gives 42, while
// `zone` itself keeps the old number. It also marks the zone for pruning at the end of modify.
qint64 StoreEngine::nextSequence(const ZoneRow& zone)
{
    m_touchedZones.insert(zone.id);
    auto statement = m_db->prepare("UPDATE zones SET last_seq = last_seq + 1 WHERE id = ?1 RETURNING last_seq");
    statement.bind(1, zone.id).step();
    return statement.integer(0);
}

void StoreEngine::pruneHistory(qint64 zoneId)
{
    // With last_seq 10500 and 10000 kept changes, oldest_seq becomes 500. MAX keeps it from moving
    // back, as in a young zone where the difference is negative.
    m_db->prepare("UPDATE zones SET oldest_seq = MAX(oldest_seq, last_seq - ?2) WHERE id = ?1")
        .bind(1, zoneId)
        .bind(2, m_options.keptChanges)
        .step();
    // Reads the oldest_seq just raised, so it must run second.
    m_db->prepare("DELETE FROM tombstones WHERE zone_id = ?1 AND seq <= (SELECT oldest_seq FROM zones WHERE id = ?1)")
        .bind(1, zoneId)
        .step();
}

// A missing zone or a tag conflict is returned, not thrown, and before anything is written, so the
// other saves of the batch can go on.
std::optional<CloudError> StoreEngine::saveOne(SaveItem& item, SavePolicy policy, const QDateTime& now)
{
    const RecordID& id = item.record.recordID();
    const auto zone = findZone(id.zoneID);
    if (!zone)
        return zoneNotFound();
    const auto existing = findRecord(zone->id, id.recordName);
    // A record not stored yet passes this policy whatever tag it carries.
    if (policy == SavePolicy::ifServerRecordUnchanged && existing
        && existing->changeTag != item.record.recordChangeTag())
        return CloudError(CloudErrorCode::serverRecordChanged, QStringLiteral("The record was changed on the server."));

    QMap<QString, FieldValue> fields = item.outgoing;
    // Merges the changes into the stored fields, so fields the caller did not touch keep their
    // stored values: with a=1, b=2, c=3 stored, setting a to 5 and removing b leaves a=5, c=3. A
    // new record, or one saved with all keys, gets exactly the outgoing fields.
    if (existing && policy != SavePolicy::allKeys) {
        fields = loadFields(existing->rowId);
        for (const QString& key : item.record.changedKeys()) {
            if (item.outgoing.contains(key))
                fields.insert(key, item.outgoing.value(key));
            else
                fields.remove(key);
        }
    }

    const qint64 seq = nextSequence(*zone);
    // Base 36 keeps the tag short: sequence 71 becomes "1z". As the sequence only rises, a zone
    // does not give the same tag twice.
    const QString tag = QString::number(seq, 36);
    qint64 rowId = 0;
    if (existing) {
        rowId = existing->rowId;
        m_db->prepare("UPDATE records SET type = ?2, change_tag = ?3, modified_ms = ?4, seq = ?5 WHERE id = ?1")
            .bind(1, rowId)
            .bind(2, item.record.recordType())
            .bind(3, tag)
            .bind(4, now.toMSecsSinceEpoch())
            .bind(5, seq)
            .step();
    } else {
        m_db->prepare("INSERT INTO records(zone_id, name, type, change_tag, created_ms, modified_ms, seq) "
                      "VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6)")
            .bind(1, zone->id)
            .bind(2, id.recordName)
            .bind(3, item.record.recordType())
            .bind(4, tag)
            .bind(5, now.toMSecsSinceEpoch())
            .bind(6, seq)
            .step();
        rowId = m_db->lastInsertId();
    }
    // A name deleted earlier is live again, so its tombstone must go, or it would count as both
    // stored and deleted.
    m_db->prepare("DELETE FROM tombstones WHERE zone_id = ?1 AND name = ?2")
        .bind(1, zone->id)
        .bind(2, id.recordName)
        .step();
    writeFields(rowId, fields);
    // Read back so that the caller gets the merged fields, the new tag and usable asset paths.
    item.saved = loadRecord(rowId, id);
    return std::nullopt;
}

// A missing zone or record is passed over without a tombstone or a sequence number; modify still
// lists its ID as deleted.
void StoreEngine::deleteOne(const RecordID& recordID)
{
    const auto zone = findZone(recordID.zoneID);
    if (!zone)
        return;
    const auto existing = findRecord(zone->id, recordID.recordName);
    if (!existing)
        return;
    m_db->prepare("DELETE FROM records WHERE id = ?1").bind(1, existing->rowId).step();
    m_db->prepare("INSERT OR REPLACE INTO tombstones(zone_id, name, seq) VALUES(?1, ?2, ?3)")
        .bind(1, zone->id)
        .bind(2, recordID.recordName)
        .bind(3, nextSequence(*zone))
        .step();
}

QList<StoreEngine::SaveItem> StoreEngine::prepareSaves(const QList<Record>& save, SavePolicy policy)
{
    QList<SaveItem> items;
    for (const Record& record : save) {
        SaveItem item {record, outgoingFields(record, policy), std::nullopt, std::nullopt};
        try {
            for (auto& value : item.outgoing) {
                if (auto* asset = std::get_if<Asset>(&value))
                    asset->filePath = m_assets.import(asset->filePath);
            }
        } catch (const CloudError& error) {
            // The failure stays with this record; modify skips its save and counts it as failed.
            item.error = error;
        }
        items.append(std::move(item));
    }
    return items;
}

ModifyResult StoreEngine::modify(const QList<Record>& save, const QList<RecordID>& remove, SavePolicy policy,
                                 bool atomic, const QDateTime& now)
{
    ownerOf(RecordZoneID {});
    // Done before the transaction begins, so that file work does not lengthen it.
    QList<SaveItem> items = prepareSaves(save, policy);
    ModifyResult result;
    const bool committed = guarded([&] {
        Transaction transaction(db(), true);
        m_touchedZones.clear();
        bool failed = false;
        for (SaveItem& item : items) {
            if (!item.error)
                item.error = saveOne(item, policy, now);
            failed = failed || item.error;
        }
        // Leaves without a commit and before any deletion. The loop above has already tried every
        // save, so each failing record reports its own error.
        if (atomic && failed)
            return false;
        for (const RecordID& id : remove)
            deleteOne(id);
        for (qint64 zone : std::as_const(m_touchedZones))
            pruneHistory(zone);
        transaction.commit();
        result.deleted = remove;
        return true;
    });
    for (SaveItem& item : items) {
        if (!committed && !item.error)
            item.error = batchFailed();
        // saveOne may have filled `saved` before the batch was given up, so it is passed on only
        // after a commit.
        result.saved.append(RecordResult {item.record.recordID(), committed ? item.saved : std::nullopt, item.error});
    }
    if (committed)
        rememberOwnWrite();
    return result;
}

} // namespace voxlet::cloud::embedded
