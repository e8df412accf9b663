// SPDX-License-Identifier: GPL-3.0-or-later
// Records and their typed fields as rows.
#include "platform/cloud/embedded/store_engine.h"

#include <cmath>
#include <limits>
#include <sqlite3.h>

namespace voxlet::cloud::embedded {

namespace {

// The field type is stored beside the value, so every type survives the round trip.
enum FieldType : qint64
{
    // These numbers are kept in the database, so changing or reusing one would make existing rows
    // read as another type.
    stringField = 1,
    integerField = 2,
    doubleField = 3,
    dateField = 4,
    assetField = 5,
    bytesField = 6,
};

// Binds type and value in one visit, so that the two cannot disagree. The last branch takes
// QByteArray, the one alternative not named above it; a type added to FieldValue needs its own
// branch before it.
void bindValue(Statement& statement, int typeIndex, int valueIndex, const FieldValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, QString>)
                statement.bind(typeIndex, qint64(stringField)).bind(valueIndex, v);
            else if constexpr (std::is_same_v<T, qint64>)
                statement.bind(typeIndex, qint64(integerField)).bind(valueIndex, v);
            else if constexpr (std::is_same_v<T, double>)
                statement.bind(typeIndex, qint64(doubleField)).bind(valueIndex, v);
            else if constexpr (std::is_same_v<T, QDateTime>)
                statement.bind(typeIndex, qint64(dateField)).bind(valueIndex, v.toMSecsSinceEpoch());
            else if constexpr (std::is_same_v<T, Asset>)
                statement.bind(typeIndex, qint64(assetField)).bind(valueIndex, v.filePath);
            else
                statement.bind(typeIndex, qint64(bytesField)).bindBlob(valueIndex, v);
        },
        value);
}

// Reads back what bindValue wrote. A type number it does not know gives nullopt, and loadFields
// then leaves that field out.
std::optional<FieldValue> columnValue(const Statement& statement, qint64 type, int column)
{
    switch (type) {
    case stringField:
        return statement.text(column);
    case integerField:
        return statement.integer(column);
    case doubleField:
        // SQLite keeps NaN as NULL.
        if (statement.columnType(column) == SQLITE_NULL)
            return std::numeric_limits<double>::quiet_NaN();
        return statement.real(column);
    case dateField:
        // Only the instant was stored, in milliseconds, so a date saved with another time zone
        // comes back in UTC.
        return QDateTime::fromMSecsSinceEpoch(statement.integer(column), Qt::UTC);
    case assetField:
        return Asset {statement.text(column)};
    case bytesField:
        return statement.blob(column);
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<StoreEngine::StoredRecord> StoreEngine::findRecord(qint64 zoneId, const QString& name)
{
    auto statement = m_db->prepare("SELECT id, change_tag FROM records WHERE zone_id = ?1 AND name = ?2");
    statement.bind(1, zoneId).bind(2, name);
    if (!statement.step())
        return std::nullopt;
    // The tag is stored as text but compared as bytes with the record's own tag in saveOne.
    return StoredRecord {statement.integer(0), statement.text(1).toUtf8()};
}

// Assets keep their stored names here, not local paths, so that saveOne can merge these fields and
// write them back unchanged.
QMap<QString, FieldValue> StoreEngine::loadFields(qint64 rowId)
{
    QMap<QString, FieldValue> fields;
    auto statement = m_db->prepare("SELECT key, type, value FROM fields WHERE record_id = ?1");
    statement.bind(1, rowId);
    while (statement.step()) {
        if (auto value = columnValue(statement, statement.integer(1), 2))
            fields.insert(statement.text(0), std::move(*value));
    }
    return fields;
}

// The row must exist already; saveOne calls this after writing both the record and its fields.
Record StoreEngine::loadRecord(qint64 rowId, const RecordID& recordID)
{
    auto statement = m_db->prepare("SELECT type, change_tag, created_ms, modified_ms FROM records WHERE id = ?1");
    statement.bind(1, rowId).step();
    QMap<QString, FieldValue> fields = loadFields(rowId);
    // Turns stored asset names into paths of local files, for the caller's copy only.
    for (auto& value : fields) {
        if (auto* asset = std::get_if<Asset>(&value))
            asset->filePath = m_assets.pathOf(asset->filePath);
    }
    // The record comes back with no changed keys, so a later changed-keys save sends just what the
    // caller sets or removes from then on.
    return Record::fromServer(statement.text(0), recordID, std::move(fields), statement.text(1).toUtf8(),
                              QDateTime::fromMSecsSinceEpoch(statement.integer(2), Qt::UTC),
                              QDateTime::fromMSecsSinceEpoch(statement.integer(3), Qt::UTC));
}

// Replaces the whole set of fields, so the caller must pass the ones to keep as well; an empty map
// leaves the record without fields. The transaction in modify keeps the delete and the inserts
// together.
void StoreEngine::writeFields(qint64 rowId, const QMap<QString, FieldValue>& fields)
{
    m_db->prepare("DELETE FROM fields WHERE record_id = ?1").bind(1, rowId).step();
    auto insert = m_db->prepare("INSERT INTO fields(record_id, key, type, value) VALUES(?1, ?2, ?3, ?4)");
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        insert.bind(1, rowId).bind(2, it.key());
        bindValue(insert, 3, 4, it.value());
        insert.step();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next field depends on this.
        insert.reset();
    }
}

} // namespace voxlet::cloud::embedded
