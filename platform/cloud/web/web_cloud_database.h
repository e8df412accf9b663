// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"
#include "platform/cloud/web/asset_transfer.h"
#include "platform/cloud/web/web_session.h"

namespace voxlet::cloud::web {

// The private database of the cloud service's web API. Requests go one at a time through the
// session; asset files come down into `assetCache`.
//
// The web API has no push for desktop programs: saveSubscription succeeds without asking the
// server and remoteNotification is never emitted; the inbox's polling finds the changes.
// accountChanged follows the session's token: signed in, or signed out (also when the server
// rejects the token).
class WebCloudDatabase final : public CloudDatabase
{
    Q_OBJECT
public:
    WebCloudDatabase(Clock& clock, WebSession& session, QString assetCache, QObject* parent = nullptr);

    // Operations per request the API accepts at most.
    static constexpr int batchLimit = 200;

    QCoro::Task<AccountStatus> accountStatus(OperationConfiguration config) override;
    QCoro::Task<> saveZones(QList<RecordZoneID> zones, OperationConfiguration config) override;
    QCoro::Task<> saveSubscription(ZoneSubscription subscription, OperationConfiguration config) override;
    QCoro::Task<ZoneChanges> recordZoneChanges(RecordZoneID zone, std::optional<ServerChangeToken> since,
                                               OperationConfiguration config) override;
    // Per-record failures come back in the result, as the embedded store does. Records of
    // different zones go in one request per zone, so `atomic` holds within each zone.
    QCoro::Task<ModifyResult> modifyRecords(QList<Record> save, QList<RecordID> remove, SavePolicy policy, bool atomic,
                                            OperationConfiguration config) override;
    QCoro::Task<Record> fetchRecord(RecordID recordID, OperationConfiguration config) override;
    // Reads the token again and drops idle connections.
    QCoro::Task<> restartService() override;

private:
    QCoro::Task<Record> withLocalAssets(DecodedRecord decoded, OperationConfiguration config);
    QCoro::Task<ModifyResult> modifyZone(RecordZoneID zone, QList<Record> save, QList<RecordID> remove,
                                         SavePolicy policy, bool atomic, OperationConfiguration config);
    QCoro::Task<std::optional<QJsonObject>> saveOperation(const Record& record, SavePolicy policy,
                                                          OperationConfiguration config);

    WebSession& m_session;
    AssetTransfer m_assets;
};

} // namespace voxlet::cloud::web
