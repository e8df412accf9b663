// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/record.h"

#include <QJsonObject>
#include <QMap>
#include <QUrl>
#include <optional>

namespace voxlet::cloud::web {

// An asset as an answer names it: where to download it from and how big it is.
struct RemoteAsset
{
    QUrl downloadUrl;
    qint64 size = -1; // -1 when the answer did not say
    QString checksum;
};

// A record read from an answer; its asset fields still point at nothing local.
struct DecodedRecord
{
    Record record;
    QMap<QString, RemoteAsset> assets;
};

// A Record Dictionary of an answer. Nothing when it lacks a name or a type; a field whose
// value does not match its type (or whose type the program does not use, such as lists and
// references) is left out.
std::optional<DecodedRecord> decodeRecord(const QJsonObject& json, const RecordZoneID& zone);

// One field as the API wants it, typed ({"value": …, "type": …}). An asset is given as the
// upload's answer (`uploadedAsset`). Nothing when the value cannot be sent (a double that is
// not finite, a date outside what the API holds).
std::optional<QJsonObject> encodeField(const FieldValue& value, const QJsonObject& uploadedAsset = {});

QJsonObject encodeZoneID(const RecordZoneID& zone);

} // namespace voxlet::cloud::web
