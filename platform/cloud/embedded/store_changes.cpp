// SPDX-License-Identifier: GPL-3.0-or-later
// A zone's changes since a change token, in pages.
#include "platform/cloud/embedded/change_token.h"
#include "platform/cloud/embedded/store_engine.h"
#include "platform/cloud/embedded/store_errors.h"

namespace voxlet::cloud::embedded {

namespace {

// Answers what changed in a zone since a caller's token, one page at a time, and hands back a new
// token for the next call. The token is first checked against this store, owner and zone, then
// against the history still kept. Live records and tombstones are then read in sequence order, and
// the new token stores the sequence reached with the name of the record found there.
struct Change
{
    QString name;
    qint64 seq;
    bool deleted;
};

} // namespace

ZoneChanges StoreEngine::zoneChanges(const RecordZoneID& zoneID, const std::optional<ServerChangeToken>& since)
{
    return guarded([&] {
        // One read transaction: the page and its token come from the same snapshot.
        Transaction transaction(db(), false);
        const QString owner = ownerOf(zoneID);
        const auto zone = findZone(zoneID);
        if (!zone)
            throw zoneNotFound();

        qint64 after = 0;
        if (since) {
            const auto position = decodeToken(*since);
            // A sequence beyond the zone's last one is refused too, since this history has not got
            // that far.
            if (!position || position->storeId != m_storeId || position->owner != owner
                || position->zoneName != zoneID.zoneName || position->sequence > zone->lastSeq)
                throw tokenExpired(QStringLiteral("The change token is not valid for this zone."));
            if (position->sequence < zone->oldestSeq)
                throw tokenExpired(QStringLiteral("The change token has expired."));
            // Changes are numbered in order and a record's number only ever moves on, so another
            // record at the token's number means a history the token never saw.
            const QString changed = recordChangedAt(zone->id, position->sequence);
            // An empty name on either side proves nothing, so the token passes. If record A was at
            // 7 when the token was made and has since moved to 12, nothing is at 7 now; if B is at
            // 7, the token is refused.
            if (!position->changedRecord.isEmpty() && !changed.isEmpty() && changed != position->changedRecord)
                throw tokenExpired(QStringLiteral("The change token is not valid for this zone."));
            after = position->sequence;
        }

        // Every record appears once, at the position of its latest change.
        auto query = m_db->prepare("SELECT name, seq, 0 FROM records WHERE zone_id = ?1 AND seq > ?2 "
                                   "UNION ALL SELECT name, seq, 1 FROM tombstones WHERE zone_id = ?1 AND seq > ?2 "
                                   "AND ?3 ORDER BY 2 LIMIT ?4");
        // Without a token ?3 is 0, which drops the tombstones: a first fetch has nothing to
        // delete. The limit asks for one row beyond the page, so with a page size of 200, a 201st
        // row means more is coming and is then cut off.
        query.bind(1, zone->id)
            .bind(2, after)
            .bind(3, qint64(since.has_value()))
            .bind(4, qint64(m_options.pageSize) + 1);
        QList<Change> page;
        while (query.step())
            page.append(Change {query.text(0), query.integer(1), query.integer(2) != 0});

        ZoneChanges changes;
        changes.moreComing = page.size() > m_options.pageSize;
        if (changes.moreComing)
            page.resize(m_options.pageSize);
        for (const Change& change : page) {
            const RecordID id {change.name, zoneID};
            if (change.deleted)
                changes.deletions.append(id);
            else if (const auto stored = findRecord(zone->id, change.name))
                changes.records.append(RecordResult {id, loadRecord(stored->rowId, id), std::nullopt});
        }
        // A cut page resumes after its last row; a final page, even an empty one, moves the token
        // up to the zone's last sequence.
        const qint64 position = changes.moreComing ? page.last().seq : zone->lastSeq;
        changes.changeToken = encodeToken(
            ChangePosition {m_storeId, owner, zoneID.zoneName, position, recordChangedAt(zone->id, position)});
        return changes;
    });
}

QString StoreEngine::recordChangedAt(qint64 zoneId, qint64 sequence)
{
    auto query = m_db->prepare("SELECT name FROM records WHERE zone_id = ?1 AND seq = ?2 "
                               "UNION ALL SELECT name FROM tombstones WHERE zone_id = ?1 AND seq = ?2 LIMIT 1");
    query.bind(1, zoneId).bind(2, sequence);
    return query.step() ? query.text(0) : QString();
}

} // namespace voxlet::cloud::embedded
