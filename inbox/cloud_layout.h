// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cloud/cloud_database.h"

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
