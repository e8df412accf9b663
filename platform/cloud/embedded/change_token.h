// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

#include <optional>

namespace voxlet::cloud::embedded {

// What a change token of this store holds: the store, the zone (with its resolved owner) and
// the position in the zone's change sequence. The bytes are opaque to callers.
struct ChangePosition
{
    QByteArray storeId;
    QString owner;
    QString zoneName;
    qint64 sequence = 0;
    // The record whose change holds that position, when one did: a store put back from an older
    // copy may have reached the position again with other changes. Empty in tokens made before.
    QString changedRecord;

    bool operator==(const ChangePosition&) const = default;
};

ServerChangeToken encodeToken(const ChangePosition& position);
// Nothing when the bytes are not a token of this format.
std::optional<ChangePosition> decodeToken(const ServerChangeToken& token);

} // namespace voxlet::cloud::embedded
