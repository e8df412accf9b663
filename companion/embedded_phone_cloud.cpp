// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/embedded_phone_cloud.h"

#include "companion/phone_store.h"

namespace voxlet::phone {

using namespace cloud;

// Lets the phone's commands work on the store engine in this process, passing each call straight
// on. The store is opened on construction, so an object that exists has an open store; if opening
// throws, no notices are printed. Each modify is stamped with the current UTC time.
EmbeddedPhoneCloud::EmbeddedPhoneCloud(const QString& folder, bool create)
    : m_store(folder)
{
    m_store.open(create);
    printNotices(m_store);
}

void EmbeddedPhoneCloud::saveZones(const QList<RecordZoneID>& zones)
{
    m_store.saveZones(zones);
}

ZoneChanges EmbeddedPhoneCloud::zoneChanges(const RecordZoneID& zone, const std::optional<ServerChangeToken>& since)
{
    return m_store.zoneChanges(zone, since);
}

ModifyResult EmbeddedPhoneCloud::modify(const QList<Record>& save, const QList<RecordID>& remove, SavePolicy policy)
{
    return m_store.modify(save, remove, policy, true, QDateTime::currentDateTimeUtc());
}

Record EmbeddedPhoneCloud::fetch(const RecordID& recordID)
{
    return m_store.fetch(recordID);
}

} // namespace voxlet::phone
