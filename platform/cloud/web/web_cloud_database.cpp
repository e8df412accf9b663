// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/web_cloud_database.h"

#include "platform/cloud/web/web_errors.h"

#include <QJsonArray>

namespace voxlet::cloud::web {

namespace {

// Carries out the record database's operations as JSON calls through the web session, with asset
// files moved separately. Reading decodes an answer and then downloads each asset, so a record is
// handed out with local paths. Saving goes the other way: assets are uploaded first, the
// operations are sent per zone, and the answers are matched to them by position. Failures of
// single items become results or partial errors, while trouble with a whole request is mostly
// thrown. The calls share one session, which must outlive this object.
const QString privateDatabase = QStringLiteral("private");

Milliseconds requestLimit(const OperationConfiguration& config)
{
    return std::chrono::duration_cast<Milliseconds>(config.requestTimeout);
}

// Asset transfers get the longer-running resource time-out, counted for each file; the API calls
// use the request time-out.
Milliseconds transferLimit(const OperationConfiguration& config)
{
    return std::chrono::duration_cast<Milliseconds>(config.resourceTimeout);
}

// An empty array passes. Callers that take its first element then get an empty object, which their
// own checks must refuse.
QJsonArray arrayOf(const QJsonObject& answer, const char* key)
{
    const QJsonValue value = answer.value(QLatin1String(key));
    if (!value.isArray())
        throw unreadableAnswer();
    return value.toArray();
}

// The API has no code of its own for an expired sync token; a zone error that speaks of the
// token counts as one.
bool isExpiredToken(const QJsonObject& zoneEntry, const CloudError& error)
{
    if (error.errorCode() == CloudErrorCode::changeTokenExpired)
        return true;
    // Both conditions are needed: a bad request for another reason keeps its own error. The case
    // is ignored, so "Sync Token" matches as well.
    return zoneEntry.value(QStringLiteral("serverErrorCode")).toString() == QLatin1String("BAD_REQUEST")
        && zoneEntry.value(QStringLiteral("reason")).toString().contains(QLatin1String("token"), Qt::CaseInsensitive);
}

// The error is wrapped as a partial failure under a record ID with an empty name, so the zone it
// concerns travels with it.
CloudError tokenExpired(const RecordZoneID& zone)
{
    const CloudError expired(CloudErrorCode::changeTokenExpired, QStringLiteral("The change token has expired."));
    return CloudError::partial(QStringLiteral("Some changes could not be fetched."),
                               {{RecordID {QString(), zone}, expired}});
}

// Given to records that have no error of their own but were held back by another one in an atomic
// batch.
CloudError batchFailed()
{
    return CloudError(CloudErrorCode::batchRequestFailed,
                      QStringLiteral("The record was not saved because another change in the batch failed."));
}

// Under ifServerRecordUnchanged the change tag decides: a record without one has not come from the
// server and is created, one with a tag is updated. saveOperation sends the tag for "update"
// alone; the forced types go without it.
QString operationType(const Record& record, SavePolicy policy)
{
    switch (policy) {
    case SavePolicy::ifServerRecordUnchanged:
        return record.recordChangeTag().isEmpty() ? QStringLiteral("create") : QStringLiteral("update");
    case SavePolicy::changedKeys:
        return QStringLiteral("forceUpdate");
    case SavePolicy::allKeys:
        break;
    }
    return QStringLiteral("forceReplace");
}

// The keys a save sends: every field for all keys, the changed ones otherwise (a removed key
// among them, sent as null).
QStringList sentKeys(const Record& record, SavePolicy policy)
{
    if (policy == SavePolicy::allKeys)
        return record.keys();
    QStringList keys = record.changedKeys().values();
    // Sorting gives the keys, and with them the asset uploads, a fixed order.
    keys.sort();
    return keys;
}

} // namespace

WebCloudDatabase::WebCloudDatabase(Clock& clock, WebSession& session, QString assetCache, QObject* parent)
    : CloudDatabase(parent)
    , m_session(session)
    , m_assets(clock, session, std::move(assetCache))
{
    connect(&m_session, &WebSession::signedInChanged, this, &CloudDatabase::accountChanged);
}

QCoro::Task<AccountStatus> WebCloudDatabase::accountStatus(OperationConfiguration config)
{
    co_await m_session.load();
    if (!m_session.isSignedInLocally())
        co_return AccountStatus::noAccount;
    // Being signed in locally does not prove that the service still accepts the token, so a small
    // call tests it. A refusal counts as no account; a network failure is passed on, so that being
    // offline does not look like being signed out.
    try {
        co_await m_session.call(QStringLiteral("public"), QStringLiteral("users/caller"), std::nullopt,
                                requestLimit(config));
    } catch (const CloudError& error) {
        if (error.errorCode() == CloudErrorCode::notAuthenticated)
            co_return AccountStatus::noAccount;
        throw;
    }
    co_return AccountStatus::available;
}

// Creating a zone that is already there counts as success, so the call can be repeated without
// harm.
QCoro::Task<> WebCloudDatabase::saveZones(QList<RecordZoneID> zones, OperationConfiguration config)
{
    QJsonArray operations;
    for (const RecordZoneID& zone : zones) {
        operations.append(QJsonObject {
            {QStringLiteral("operationType"), QStringLiteral("create")},
            {QStringLiteral("zone"), QJsonObject {{QStringLiteral("zoneID"), encodeZoneID(zone)}}},
        });
    }
    const QJsonObject answer
        = co_await m_session.call(privateDatabase, QStringLiteral("zones/modify"),
                                  QJsonObject {{QStringLiteral("operations"), operations}}, requestLimit(config));
    std::vector<std::pair<RecordID, CloudError>> failures;
    const QJsonArray saved = arrayOf(answer, "zones");
    // Answers are matched to zones by position, and the loop stops at the end of the shorter list.
    for (qsizetype i = 0; i < saved.size() && i < zones.size(); ++i) {
        const QJsonObject entry = saved.at(i).toObject();
        if (!isErrorItem(entry) || entry.value(QStringLiteral("serverErrorCode")).toString() == QLatin1String("EXISTS"))
            continue;
        failures.emplace_back(RecordID {QString(), zones.at(i)}, itemError(entry));
    }
    // A single requested zone throws its own error directly. With two requested and one failed,
    // the caller gets a partial error that names the failed zone.
    if (failures.size() == 1 && zones.size() == 1)
        throw failures.front().second;
    if (!failures.empty())
        throw CloudError::partial(QStringLiteral("Some zones could not be saved."), std::move(failures));
}

QCoro::Task<> WebCloudDatabase::saveSubscription(ZoneSubscription, OperationConfiguration)
{
    co_return;
}

// Fetches one page of changes. The caller passes the returned token back in for the next page
// while moreComing is true; without a token the request asks from the beginning.
QCoro::Task<ZoneChanges> WebCloudDatabase::recordZoneChanges(RecordZoneID zone, std::optional<ServerChangeToken> since,
                                                             OperationConfiguration config)
{
    QJsonObject request {{QStringLiteral("zoneID"), encodeZoneID(zone)}, {QStringLiteral("resultsLimit"), batchLimit}};
    if (since)
        request.insert(QStringLiteral("syncToken"), QString::fromUtf8(since->bytes));
    const QJsonObject answer
        = co_await m_session.call(privateDatabase, QStringLiteral("changes/zone"),
                                  QJsonObject {{QStringLiteral("zones"), QJsonArray {request}}}, requestLimit(config));
    // An empty list gives an empty object here, which has no sync token and is refused below as
    // unreadable.
    const QJsonObject entry = arrayOf(answer, "zones").at(0).toObject();
    if (isErrorItem(entry)) {
        const CloudError error = itemError(entry);
        if (isExpiredToken(entry, error))
            throw tokenExpired(zone);
        throw error;
    }
    const QJsonValue syncToken = entry.value(QStringLiteral("syncToken"));
    const QJsonValue moreComing = entry.value(QStringLiteral("moreComing"));
    // A missing moreComing counts as false, but a value of another type is refused. An empty token
    // is refused too, because the caller would start the next fetch from it.
    if (!syncToken.isString() || syncToken.toString().isEmpty() || !(moreComing.isBool() || moreComing.isUndefined()))
        throw unreadableAnswer();

    ZoneChanges changes;
    changes.changeToken = ServerChangeToken {syncToken.toString().toUtf8()};
    changes.moreComing = moreComing.toBool();
    for (const QJsonValue& value : arrayOf(entry, "records")) {
        const QJsonObject item = value.toObject();
        const QString name = item.value(QStringLiteral("recordName")).toString();
        if (name.isEmpty())
            continue;
        const RecordID id {name, zone};
        // Errors and deletions are sorted out before decoding, since decodeRecord demands a record
        // type and such entries need not have one.
        if (isErrorItem(item)) {
            changes.records.append(RecordResult {id, std::nullopt, itemError(item)});
        } else if (item.value(QStringLiteral("deleted")).toBool()) {
            changes.deletions.append(id);
        } else if (auto decoded = decodeRecord(item, zone)) {
            // A download that throws ends the whole page. The caller then gets no new token and
            // can fetch the same changes again from the old one.
            Record record = co_await withLocalAssets(std::move(*decoded), config);
            changes.records.append(RecordResult {id, std::move(record), std::nullopt});
        }
    }
    co_return changes;
}

QCoro::Task<Record> WebCloudDatabase::fetchRecord(RecordID recordID, OperationConfiguration config)
{
    const QJsonObject request {
        {QStringLiteral("records"), QJsonArray {QJsonObject {{QStringLiteral("recordName"), recordID.recordName}}}},
        {QStringLiteral("zoneID"), encodeZoneID(recordID.zoneID)},
    };
    const QJsonObject answer
        = co_await m_session.call(privateDatabase, QStringLiteral("records/lookup"), request, requestLimit(config));
    const QJsonObject item = arrayOf(answer, "records").at(0).toObject();
    if (isErrorItem(item))
        throw itemError(item);
    auto decoded = decodeRecord(item, recordID.zoneID);
    // The record must be the one asked for. An empty answer also ends here, as it decodes to
    // nothing.
    if (!decoded || decoded->record.recordID() != recordID)
        throw unreadableAnswer();
    co_return co_await withLocalAssets(std::move(*decoded), config);
}

// Downloads the assets one after another and builds the record anew through fromServer, with the
// type, tag and dates unchanged. When the asset host has no file, the path is empty and the field
// stays, so one lost file does not cost the record.
QCoro::Task<Record> WebCloudDatabase::withLocalAssets(DecodedRecord decoded, OperationConfiguration config)
{
    QMap<QString, FieldValue> fields = decoded.record.fields();
    for (auto it = decoded.assets.begin(); it != decoded.assets.end(); ++it) {
        const QString path
            = co_await m_assets.download(it.value(), decoded.record.recordID(), it.key(), transferLimit(config));
        fields.insert(it.key(), Asset {path});
    }
    const Record& record = decoded.record;
    co_return Record::fromServer(record.recordType(), record.recordID(), std::move(fields), record.recordChangeTag(),
                                 record.creationDate().value_or(QDateTime()),
                                 record.modificationDate().value_or(QDateTime()));
}

// Builds the operation for one record. Its assets are uploaded here, before the request that
// refers to them is sent. A value that cannot be encoded gives nothing, while a failed upload
// throws; modifyZone turns either into an error for this record.
QCoro::Task<std::optional<QJsonObject>> WebCloudDatabase::saveOperation(const Record& record, SavePolicy policy,
                                                                        OperationConfiguration config)
{
    QJsonObject fields;
    for (const QString& key : sentKeys(record, policy)) {
        const FieldValue* value = record.value(key);
        // A key without a value is one the caller removed; the explicit null tells the server to
        // clear it, where leaving the key out would say nothing about it.
        if (!value) {
            fields.insert(key, QJsonObject {{QStringLiteral("value"), QJsonValue::Null}});
            continue;
        }
        QJsonObject uploaded;
        if (const auto* asset = std::get_if<Asset>(value))
            uploaded = co_await m_assets.upload(asset->filePath, record, key, transferLimit(config));
        const auto encoded = encodeField(*value, uploaded);
        if (!encoded)
            co_return std::nullopt;
        fields.insert(key, *encoded);
    }
    const QString type = operationType(record, policy);
    QJsonObject json {
        {QStringLiteral("recordName"), record.recordID().recordName},
        {QStringLiteral("recordType"), record.recordType()},
        {QStringLiteral("fields"), fields},
    };
    if (type == QLatin1String("update"))
        json.insert(QStringLiteral("recordChangeTag"), QString::fromUtf8(record.recordChangeTag()));
    co_return QJsonObject {{QStringLiteral("operationType"), type}, {QStringLiteral("record"), json}};
}

// A request names one zone, so the batch is split by zone and `atomic` holds within each zone, not
// across them. The results still come back in the order of `save`: for records in zones A, B, A,
// the first request fills places 0 and 2 and the second fills place 1.
QCoro::Task<ModifyResult> WebCloudDatabase::modifyRecords(QList<Record> save, QList<RecordID> remove, SavePolicy policy,
                                                          bool atomic, OperationConfiguration config)
{
    QList<RecordZoneID> zones;
    for (const Record& record : save) {
        if (!zones.contains(record.recordID().zoneID))
            zones.append(record.recordID().zoneID);
    }
    for (const RecordID& id : remove) {
        if (!zones.contains(id.zoneID))
            zones.append(id.zoneID);
    }

    QList<std::optional<RecordResult>> saved(save.size());
    ModifyResult result;
    for (const RecordZoneID& zone : zones) {
        QList<qsizetype> indexes;
        QList<Record> zoneSaves;
        QList<RecordID> zoneRemoves;
        for (qsizetype i = 0; i < save.size(); ++i) {
            if (save[i].recordID().zoneID == zone) {
                indexes.append(i);
                zoneSaves.append(save[i]);
            }
        }
        for (const RecordID& id : remove) {
            if (id.zoneID == zone)
                zoneRemoves.append(id);
        }
        const ModifyResult part = co_await modifyZone(zone, zoneSaves, zoneRemoves, policy, atomic, config);
        // This relies on modifyZone giving one result per record, in the order it was handed them.
        for (qsizetype i = 0; i < indexes.size(); ++i)
            saved[indexes[i]] = part.saved.at(i);
        result.deleted += part.deleted;
    }
    // Every place is filled by now, because each record's zone is in the list and is handled once.
    for (auto& item : saved)
        result.saved.append(std::move(*item));
    co_return result;
}

QCoro::Task<ModifyResult> WebCloudDatabase::modifyZone(RecordZoneID zone, QList<Record> save, QList<RecordID> remove,
                                                       SavePolicy policy, bool atomic, OperationConfiguration config)
{
    // Splitting would break the promise that all changes succeed or fail together, so an atomic
    // batch that is too big is refused before anything is uploaded.
    if (atomic && save.size() + remove.size() > batchLimit)
        throw CloudError(CloudErrorCode::limitExceeded, QStringLiteral("Too many changes for one atomic request."));
    ModifyResult result;
    if (!atomic && save.size() + remove.size() > batchLimit) {
        // One request per share of the batch; each share answers for its own records.
        while (!save.isEmpty() || !remove.isEmpty()) {
            // Saves go first and removals fill the room left. If the limit were 200, then 250
            // saves and 100 removals would go as 200 and 0, then 50 and 100. No share exceeds the
            // limit, so the inner call does not split again.
            const qsizetype saves = std::min<qsizetype>(save.size(), batchLimit);
            const qsizetype removes = std::min<qsizetype>(remove.size(), batchLimit - saves);
            const ModifyResult part
                = co_await modifyZone(zone, save.mid(0, saves), remove.mid(0, removes), policy, false, config);
            result.saved += part.saved;
            result.deleted += part.deleted;
            save.remove(0, saves);
            remove.remove(0, removes);
        }
        co_return result;
    }

    // Records that cannot be sent (an unreadable asset, a value JSON cannot hold) fail here.
    QJsonArray operations;
    // localErrors has one entry per record, empty when it could be sent, while sentIndexes maps
    // places in the request back to places in `save`. If the second of three records fails,
    // sentIndexes is 0, 2 and the second answer belongs to the third record.
    QList<std::optional<CloudError>> localErrors;
    QList<qsizetype> sentIndexes;
    for (qsizetype i = 0; i < save.size(); ++i) {
        std::optional<CloudError> error;
        try {
            if (const auto operation = co_await saveOperation(save[i], policy, config)) {
                operations.append(*operation);
                sentIndexes.append(i);
            } else {
                error = CloudError(CloudErrorCode::invalidArguments, QStringLiteral("A field value cannot be sent."));
            }
        } catch (const CloudError& failure) {
            // The error is kept instead of passed on, so the remaining records of a batch that is
            // not atomic still go out.
            error = failure;
        }
        localErrors.append(error);
    }
    const bool localFailure = std::any_of(localErrors.begin(), localErrors.end(), [](const auto& e) { return e; });
    // Nothing has been asked of the records API yet, so an atomic batch can stop here with no
    // record changed. The faulty records keep their own errors and the rest are told that the
    // batch failed.
    if (atomic && localFailure) {
        for (qsizetype i = 0; i < save.size(); ++i)
            result.saved.append(
                RecordResult {save[i].recordID(), std::nullopt, localErrors[i].value_or(batchFailed())});
        co_return result;
    }
    // Removals follow all the saves in the request, and the reading of the answers below depends
    // on that order.
    for (const RecordID& id : remove) {
        operations.append(QJsonObject {
            {QStringLiteral("operationType"), QStringLiteral("forceDelete")},
            {QStringLiteral("record"), QJsonObject {{QStringLiteral("recordName"), id.recordName}}},
        });
    }

    QList<RecordResult> outcomes;
    // Each outcome starts with its local error, if any. The answers fill in the sent records, and
    // the others keep what is set here.
    for (qsizetype i = 0; i < save.size(); ++i)
        outcomes.append(RecordResult {save[i].recordID(), std::nullopt, localErrors[i]});
    // With every save failed locally and no removals, there is nothing to send.
    if (operations.isEmpty()) {
        result.saved = outcomes;
        co_return result;
    }

    QJsonArray answered;
    try {
        const QJsonObject request {{QStringLiteral("operations"), operations},
                                   {QStringLiteral("zoneID"), encodeZoneID(zone)},
                                   {QStringLiteral("atomic"), atomic}};
        const QJsonObject answer
            = co_await m_session.call(privateDatabase, QStringLiteral("records/modify"), request, requestLimit(config));
        answered = arrayOf(answer, "records");
    } catch (const CloudError& error) {
        // A batch that failed as a whole is reported record by record, and errors found locally
        // are kept. Other errors, such as a time-out, say nothing about single records and are
        // thrown.
        if (error.errorCode() != CloudErrorCode::batchRequestFailed)
            throw;
        for (RecordResult& outcome : outcomes)
            outcome.error = outcome.error.value_or(batchFailed());
        result.saved = outcomes;
        co_return result;
    }
    // Matching by position makes sense only with one answer per operation; with a different count,
    // results could land on the wrong records.
    if (answered.size() != operations.size())
        throw unreadableAnswer();

    for (qsizetype n = 0; n < sentIndexes.size(); ++n) {
        const QJsonObject item = answered.at(n).toObject();
        const Record& sent = save[sentIndexes[n]];
        RecordResult& outcome = outcomes[sentIndexes[n]];
        if (isErrorItem(item)) {
            outcome.error = itemError(item);
            continue;
        }
        auto decoded = decodeRecord(item, zone);
        if (!decoded) {
            outcome.error = unreadableAnswer();
            continue;
        }
        // A saved record keeps the caller's own files; the server's copies stay where they are.
        QMap<QString, FieldValue> fields = decoded->record.fields();
        // An asset field that the sent record does not hold gets an Asset without a path, since
        // nothing is downloaded here.
        for (const QString& key : decoded->assets.keys())
            fields.insert(key, sent.get<Asset>(key) ? FieldValue(*sent.get<Asset>(key)) : FieldValue(Asset {}));
        // The new change tag comes from the server, so a later save that requires an unchanged
        // record compares against this version.
        outcome.record = Record::fromServer(decoded->record.recordType(), sent.recordID(), std::move(fields),
                                            decoded->record.recordChangeTag(),
                                            decoded->record.creationDate().value_or(QDateTime()),
                                            decoded->record.modificationDate().value_or(QDateTime()));
    }
    for (qsizetype n = 0; n < remove.size(); ++n) {
        // The removals' answers start after those of the sent saves: with two saves sent, the
        // first removal is item 2.
        const QJsonObject item = answered.at(sentIndexes.size() + n).toObject();
        // A record the server does not know is already gone, so removing it counts as done and a
        // repeated removal succeeds.
        if (!isErrorItem(item) || itemError(item).errorCode() == CloudErrorCode::unknownItem)
            result.deleted.append(remove[n]);
    }
    result.saved = outcomes;
    co_return result;
}

QCoro::Task<> WebCloudDatabase::restartService()
{
    co_await m_session.reload();
}

} // namespace voxlet::cloud::web
