// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

namespace voxlet::phone {

// The cloud as the phone's commands use it, one call at a time: the embedded store on this
// computer or the cloud service's web API. Every call may throw CloudError.
class PhoneCloud
{
public:
    virtual ~PhoneCloud() = default;

    // Saving a zone that already exists succeeds.
    virtual void saveZones(const QList<cloud::RecordZoneID>& zones) = 0;
    virtual cloud::ZoneChanges zoneChanges(const cloud::RecordZoneID& zone,
                                           const std::optional<cloud::ServerChangeToken>& since)
        = 0;
    // All or nothing; a refused record comes back with its error.
    virtual cloud::ModifyResult modify(const QList<cloud::Record>& save, const QList<cloud::RecordID>& remove,
                                       cloud::SavePolicy policy)
        = 0;
    // Throws CloudError unknownItem when there is no such record.
    virtual cloud::Record fetch(const cloud::RecordID& recordID) = 0;
};

} // namespace voxlet::phone
