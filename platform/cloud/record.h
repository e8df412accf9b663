// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>
#include <variant>

namespace voxlet::cloud {

// The owner name that stands for the signed-in user.
inline const QString currentUserOwner = QStringLiteral("__defaultOwner__");

struct RecordZoneID
{
    QString zoneName;
    QString ownerName = currentUserOwner;

    bool operator==(const RecordZoneID&) const = default;
};

struct RecordID
{
    QString recordName;
    RecordZoneID zoneID;

    bool operator==(const RecordID&) const = default;
};

// A file attached to a record. On a fetched record `filePath` is the local copy of the file
// (empty when it could not be downloaded); on a record to save it is the file to upload.
struct Asset
{
    QString filePath;

    bool operator==(const Asset&) const = default;
};

// The value types a record field can hold; the type survives the round trip.
using FieldValue = std::variant<QString, qint64, double, QDateTime, Asset, QByteArray>;

class Record
{
public:
    Record() = default;
    Record(QString recordType, RecordID recordID)
        : m_recordType(std::move(recordType))
        , m_recordID(std::move(recordID))
    {
    }

    const QString& recordType() const { return m_recordType; }
    const RecordID& recordID() const { return m_recordID; }

    // The field's value, or nullptr when it is absent.
    const FieldValue* value(const QString& key) const
    {
        auto it = m_fields.constFind(key);
        return it == m_fields.constEnd() ? nullptr : &it.value();
    }
    // The field's value when it holds a T; nullptr when absent or of another type.
    template <typename T> const T* get(const QString& key) const
    {
        const FieldValue* v = value(key);
        return v ? std::get_if<T>(v) : nullptr;
    }
    bool contains(const QString& key) const { return m_fields.contains(key); }
    QStringList keys() const { return m_fields.keys(); }
    const QMap<QString, FieldValue>& fields() const { return m_fields; }

    // Sets a field and marks it changed, so a changed-keys save sends it.
    void set(const QString& key, FieldValue value)
    {
        m_fields.insert(key, std::move(value));
        m_changedKeys.insert(key);
    }
    void remove(const QString& key)
    {
        m_fields.remove(key);
        m_changedKeys.insert(key);
    }
    const QSet<QString>& changedKeys() const { return m_changedKeys; }

    // Server metadata, set by the database on records it returns.
    const QByteArray& recordChangeTag() const { return m_changeTag; }
    const std::optional<QDateTime>& modificationDate() const { return m_modificationDate; }
    const std::optional<QDateTime>& creationDate() const { return m_creationDate; }

    // For database implementations: a record as the server holds it, with nothing changed.
    static Record fromServer(QString recordType, RecordID recordID, QMap<QString, FieldValue> fields,
                             QByteArray changeTag, QDateTime creationDate, QDateTime modificationDate)
    {
        Record record(std::move(recordType), std::move(recordID));
        record.m_fields = std::move(fields);
        record.m_changeTag = std::move(changeTag);
        record.m_creationDate = std::move(creationDate);
        record.m_modificationDate = std::move(modificationDate);
        return record;
    }

private:
    QString m_recordType;
    RecordID m_recordID;
    QMap<QString, FieldValue> m_fields;
    QSet<QString> m_changedKeys;
    QByteArray m_changeTag;
    std::optional<QDateTime> m_creationDate;
    std::optional<QDateTime> m_modificationDate;
};

} // namespace voxlet::cloud
