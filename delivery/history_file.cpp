// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/history_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace voxlet {

namespace {

// Translates between the list of entries and the JSON text of the history file. Encoding writes
// one object per entry in list order, and decoding keeps that order. Decoding is all or nothing:
// the first value that fails a check ends it without a result, so a caller can't mistake part of a
// history for the whole.
const QString audioFileKey = QStringLiteral("audioFile");
const QString dateKey = QStringLiteral("date");
const QString idKey = QStringLiteral("id");
const QString textKey = QStringLiteral("text");

QString encodeDate(const QDateTime& date)
{
    // The "Z" is quoted literal text, so the time must be converted first: 14:05:09 at UTC+1 is
    // written as 13:05:09Z. Milliseconds are dropped, so a date read back can be slightly earlier
    // than the one saved.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> decodeDate(const QString& text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$)"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate day(number(1), number(2), number(3));
    const QTime time(number(4), number(5), number(6));
    // The pattern checks only the shape, so "2025-02-30T10:00:00Z" matches it and is refused here.
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, QTimeZone::utc());
}

std::optional<HistoryEntry> decodeEntry(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    for (const auto& key : {audioFileKey, dateKey, idKey, textKey}) {
        // A missing member reads as undefined, which is not a string, so absent and wrongly typed
        // members are refused alike; an empty string passes.
        if (!object.value(key).isString())
            return std::nullopt;
    }
    const auto date = decodeDate(object.value(dateKey).toString());
    if (!date)
        return std::nullopt;
    return HistoryEntry {object.value(idKey).toString(), *date, object.value(textKey).toString(),
                         object.value(audioFileKey).toString()};
}

} // namespace

QByteArray encodeHistory(const QList<HistoryEntry>& entries)
{
    QJsonArray array;
    for (const auto& entry : entries) {
        // QJsonObject keeps its members sorted by name, which the file format asks for.
        array.append(QJsonObject {{audioFileKey, entry.audioFile},
                                  {dateKey, encodeDate(entry.date)},
                                  {idKey, entry.id},
                                  {textKey, entry.text}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

std::optional<QList<HistoryEntry>> decodeHistory(const QByteArray& json)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(json, &error);
    // Empty input gives no result, whereas "[]" gives an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<HistoryEntry> entries;
    for (const auto& value : document.array()) {
        auto entry = decodeEntry(value);
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
    }
    return entries;
}

} // namespace voxlet
