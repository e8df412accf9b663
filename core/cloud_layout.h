// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

namespace voxlet {

// Where the program keeps its records in the user's private database; shared with the
// companion apps.
inline cloud::RecordZoneID recordingsZoneID()
{
    return {QStringLiteral("Recordings")};
}
inline cloud::RecordZoneID statusZoneID()
{
    return {QStringLiteral("Status")};
}

inline const QString recordTypeRecording = QStringLiteral("Recording");
inline const QString recordTypeClientPing = QStringLiteral("ClientPing");
inline const QString recordTypeMacPresence = QStringLiteral("MacPresence");

// The fields of a "Recording": set by the phone, then written back by the computer that
// handled it.
namespace recordingField {
inline const QString audio = QStringLiteral("audio");
inline const QString createdAt = QStringLiteral("createdAt");
inline const QString duration = QStringLiteral("duration");
inline const QString source = QStringLiteral("source");
inline const QString targetMac = QStringLiteral("targetMac");
inline const QString phoneTranscript = QStringLiteral("phoneTranscript");
inline const QString pasteRequestedAt = QStringLiteral("pasteRequestedAt");
inline const QString transcript = QStringLiteral("transcript");
inline const QString pasted = QStringLiteral("pasted");
inline const QString outcome = QStringLiteral("outcome");
} // namespace recordingField

// A date field of a record, when it holds a date the program's own files can keep: years 1 to
// 9999 in UTC. The phone sets these fields, and anything else reads as no date at all.
inline std::optional<QDateTime> recordDate(const cloud::Record& record, const QString& key)
{
    const auto* date = record.get<QDateTime>(key);
    if (!date || !date->isValid())
        return std::nullopt;
    const int year = date->toUTC().date().year();
    if (year < 1 || year > 9999)
        return std::nullopt;
    return *date;
}

// The fields of a computer's "MacPresence".
namespace presenceField {
inline const QString macID = QStringLiteral("macID");
inline const QString online = QStringLiteral("online");
inline const QString macName = QStringLiteral("macName");
inline const QString macState = QStringLiteral("macState");
} // namespace presenceField

inline cloud::ZoneSubscription recordingsSubscription()
{
    return {QStringLiteral("recordings-zone-changes"), recordingsZoneID(), true};
}

// Presence was once one record named "mac"; each computer now has its own.
inline cloud::RecordID legacyPresenceRecordID()
{
    return {QStringLiteral("mac"), statusZoneID()};
}

} // namespace voxlet
