// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "companion/phone_cloud.h"
#include "platform/cloud/embedded/store_engine.h"

namespace voxlet::phone {

// The embedded store, opened directly: the fault switch is for Voxlet's calls, not the phone's.
class EmbeddedPhoneCloud final : public PhoneCloud
{
public:
    // Throws CloudError unknownItem when `create` is false and there is no store yet.
    EmbeddedPhoneCloud(const QString& folder, bool create);

    void saveZones(const QList<cloud::RecordZoneID>& zones) override;
    cloud::ZoneChanges zoneChanges(const cloud::RecordZoneID& zone,
                                   const std::optional<cloud::ServerChangeToken>& since) override;
    cloud::ModifyResult modify(const QList<cloud::Record>& save, const QList<cloud::RecordID>& remove,
                               cloud::SavePolicy policy) override;
    cloud::Record fetch(const cloud::RecordID& recordID) override;

private:
    cloud::embedded::StoreEngine m_store;
};

} // namespace voxlet::phone
