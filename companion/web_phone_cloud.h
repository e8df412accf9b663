// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "companion/phone_cloud.h"
#include "platform/clock/system_clock.h"
#include "platform/cloud/web/web_cloud_database.h"
#include "platform/secrets/keychain_secret_store.h"

#include <QTemporaryDir>

namespace voxlet::phone {

// The cloud service's web API, signed in with the web token Voxlet keeps in the secret store:
// both take turns with it, so neither loses the token the other's answers rotate.
class WebPhoneCloud final : public PhoneCloud
{
public:
    explicit WebPhoneCloud(cloud::web::WebService service);

    void saveZones(const QList<cloud::RecordZoneID>& zones) override;
    cloud::ZoneChanges zoneChanges(const cloud::RecordZoneID& zone,
                                   const std::optional<cloud::ServerChangeToken>& since) override;
    cloud::ModifyResult modify(const QList<cloud::Record>& save, const QList<cloud::RecordID>& remove,
                               cloud::SavePolicy policy) override;
    cloud::Record fetch(const cloud::RecordID& recordID) override;

private:
    template <typename T> T finish(QCoro::Task<T> task);

    SystemClock m_clock;
    KeychainSecretStore m_secrets;
    cloud::web::WebSession m_session;
    // Audio the answers carry: the commands only list records, so it is dropped at exit.
    QTemporaryDir m_downloads;
    cloud::web::WebCloudDatabase m_database;
};

} // namespace voxlet::phone
