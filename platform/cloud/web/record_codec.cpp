// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/record_codec.h"

#include "platform/network/transport_policy.h"

#include <QJsonValue>
#include <cmath>

namespace voxlet::cloud::web {

namespace {

// A whole number within 64 bits; Qt keeps parsed integers exact.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The comparison is negated so that NaN, for which it is false, is refused too. The bound lies
    // a little under the largest 64-bit integer (about 9.223e18), and 1.5 is refused because its
    // floor is 1.
    if (!(std::abs(number) < 9.2e18) || number != std::floor(number))
        return std::nullopt;
    return value.toInteger();
}

// Dates are whole milliseconds since 1970 in UTC: 1000 is one second past midnight on 1 January
// 1970. A fraction or a number outside the range of integerOf gives nothing.
std::optional<QDateTime> dateOf(const QJsonValue& value)
{
    const auto ms = integerOf(value);
    if (!ms)
        return std::nullopt;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// The result is an Asset without a path; where the file can be fetched goes out through `asset`.
// The two must stay paired, because the download later fills in the path under the same field
// name.
std::optional<FieldValue> decodeAsset(const QJsonValue& value, RemoteAsset& asset)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue url = object.value(QStringLiteral("downloadURL"));
    if (url.isString()) {
        // The address leaves the file name to the client.
        const QUrl download(url.toString().replace(QLatin1String("${f}"), QLatin1String("file")), QUrl::StrictMode);
        // An address that fails this test leaves downloadUrl empty, but the field itself is still
        // decoded.
        if (isTlsOrLoopback(download))
            asset.downloadUrl = download;
    }
    asset.size = integerOf(object.value(QStringLiteral("size"))).value_or(-1);
    asset.checksum = object.value(QStringLiteral("fileChecksum")).toString();
    return FieldValue(Asset {});
}

// A field by its type tag; without a tag, by the JSON type (strings, integers, numbers).
std::optional<FieldValue> decodeField(const QJsonObject& field, RemoteAsset& asset)
{
    const QJsonValue value = field.value(QStringLiteral("value"));
    const QString type = field.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("STRING") || (type.isEmpty() && value.isString()))
        return value.isString() ? std::optional<FieldValue>(value.toString()) : std::nullopt;
    // JSON has one kind of number, so this test must come before the one for doubles: an untagged
    // 3 becomes an integer and an untagged 3.5 a double. A 3 tagged DOUBLE fails here and stays a
    // double.
    if (type == QLatin1String("INT64") || (type.isEmpty() && integerOf(value))) {
        const auto integer = integerOf(value);
        return integer ? std::optional<FieldValue>(*integer) : std::nullopt;
    }
    if (type == QLatin1String("DOUBLE") || (type.isEmpty() && value.isDouble()))
        return value.isDouble() ? std::optional<FieldValue>(value.toDouble()) : std::nullopt;
    if (type == QLatin1String("TIMESTAMP")) {
        const auto date = dateOf(value);
        return date ? std::optional<FieldValue>(*date) : std::nullopt;
    }
    if (type == QLatin1String("BYTES")) {
        if (!value.isString())
            return std::nullopt;
        auto bytes = QByteArray::fromBase64Encoding(value.toString().toLatin1());
        return bytes ? std::optional<FieldValue>(*bytes) : std::nullopt;
    }
    if (type == QLatin1String("ASSETID") || type == QLatin1String("ASSET"))
        return decodeAsset(value, asset);
    return std::nullopt;
}

// A missing key or a value of another kind turns into an empty object on the way, so it ends as no
// date instead of an error.
std::optional<QDateTime> metadataDate(const QJsonObject& json, const char* key)
{
    return dateOf(json.value(QLatin1String(key)).toObject().value(QStringLiteral("timestamp")));
}

} // namespace

// The zone is taken from the caller, not from the JSON, so it must be the zone the request was
// made for.
std::optional<DecodedRecord> decodeRecord(const QJsonObject& json, const RecordZoneID& zone)
{
    const QJsonValue name = json.value(QStringLiteral("recordName"));
    const QJsonValue type = json.value(QStringLiteral("recordType"));
    if (!name.isString() || name.toString().isEmpty() || !type.isString())
        return std::nullopt;

    DecodedRecord decoded;
    QMap<QString, FieldValue> fields;
    const QJsonObject jsonFields = json.value(QStringLiteral("fields")).toObject();
    for (auto it = jsonFields.begin(); it != jsonFields.end(); ++it) {
        if (!it.value().isObject())
            continue;
        // Made anew for each field, so an address or size from one asset cannot carry over to the
        // next.
        RemoteAsset asset;
        if (auto value = decodeField(it.value().toObject(), asset)) {
            fields.insert(it.key(), *value);
            // Each entry in `assets` thus has an Asset under the same key in `fields`, which is
            // where the local path is put later.
            if (std::holds_alternative<Asset>(*value))
                decoded.assets.insert(it.key(), asset);
        }
    }
    const QDateTime created = metadataDate(json, "created").value_or(QDateTime());
    // A record without a modification date takes its creation date; when both are missing, both
    // stay null.
    const QDateTime modified = metadataDate(json, "modified").value_or(created);
    decoded.record
        = Record::fromServer(type.toString(), RecordID {name.toString(), zone}, std::move(fields),
                             json.value(QStringLiteral("recordChangeTag")).toString().toUtf8(), created, modified);
    return decoded;
}

// The alternatives are tried one by one, and what is left at the end is an Asset. An integer 3
// becomes {"value": 3, "type": "INT64"}, and `uploadedAsset` is ignored for everything but an
// Asset.
std::optional<QJsonObject> encodeField(const FieldValue& value, const QJsonObject& uploadedAsset)
{
    auto typed = [](QJsonValue json, const char* type) {
        return QJsonObject {{QStringLiteral("value"), json}, {QStringLiteral("type"), QLatin1String(type)}};
    };
    if (const auto* text = std::get_if<QString>(&value))
        return typed(*text, "STRING");
    if (const auto* integer = std::get_if<qint64>(&value))
        return typed(*integer, "INT64");
    if (const auto* number = std::get_if<double>(&value)) {
        // JSON has no way to write NaN or infinity.
        if (!std::isfinite(*number))
            return std::nullopt;
        return typed(*number, "DOUBLE");
    }
    if (const auto* date = std::get_if<QDateTime>(&value)) {
        if (!date->isValid())
            return std::nullopt;
        return typed(date->toMSecsSinceEpoch(), "TIMESTAMP");
    }
    if (const auto* bytes = std::get_if<QByteArray>(&value))
        return typed(QString::fromLatin1(bytes->toBase64()), "BYTES");
    return typed(uploadedAsset, "ASSETID");
}

QJsonObject encodeZoneID(const RecordZoneID& zone)
{
    QJsonObject json {{QStringLiteral("zoneName"), zone.zoneName}};
    // The owner is named just for a zone that belongs to somebody else; a zone of the current user
    // is sent by its name alone.
    if (zone.ownerName != currentUserOwner)
        json.insert(QStringLiteral("ownerRecordName"), zone.ownerName);
    return json;
}

} // namespace voxlet::cloud::web
