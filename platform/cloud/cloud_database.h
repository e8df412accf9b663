// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/record.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <chrono>
#include <optional>

namespace voxlet::cloud {

// Status of the user's cloud account, with the service's values.
enum class AccountStatus : int
{
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// Applied to every call: a call that cannot finish within these limits ends with an error.
struct OperationConfiguration
{
    int qualityOfService = 25; // user-initiated
    std::chrono::seconds requestTimeout {30};
    std::chrono::seconds resourceTimeout {180};
};

enum class SavePolicy : int
{
    ifServerRecordUnchanged = 0, // refuse when the server's change tag differs from the record's
    changedKeys = 1, // send only the fields changed on the record
    allKeys = 2, // overwrite the whole server record
};

// An opaque position in a zone's change history.
struct ServerChangeToken
{
    QByteArray bytes;
    bool operator==(const ServerChangeToken&) const = default;
};

struct ZoneSubscription
{
    QString subscriptionID;
    RecordZoneID zoneID;
    bool contentAvailable = true; // a silent push: no alert, badge or sound
};

// One record's outcome inside a batch: the record, or the error that kept it back.
struct RecordResult
{
    RecordID recordID;
    std::optional<Record> record;
    std::optional<CloudError> error;
};

struct ZoneChanges
{
    QList<RecordResult> records;
    QList<RecordID> deletions;
    ServerChangeToken changeToken;
    bool moreComing = false;
};

struct ModifyResult
{
    QList<RecordResult> saved;
    QList<RecordID> deleted;
};

// The private cloud database of the program's container, as the inbox uses it. Every call
// may throw CloudError; a call that does not finish within its configuration's limits
// throws too. Signals are emitted on the thread that owns the object.
class CloudDatabase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<AccountStatus> accountStatus(OperationConfiguration config) = 0;

    // Saving a zone that already exists succeeds.
    virtual QCoro::Task<> saveZones(QList<RecordZoneID> zones, OperationConfiguration config) = 0;

    virtual QCoro::Task<> saveSubscription(ZoneSubscription subscription, OperationConfiguration config) = 0;

    // Changes of `zone` after `since` (from the beginning when none), every changed record
    // once in its latest version; `moreComing` asks for another call with the new token.
    virtual QCoro::Task<ZoneChanges> recordZoneChanges(RecordZoneID zone, std::optional<ServerChangeToken> since,
                                                       OperationConfiguration config)
        = 0;

    // With `atomic`, either every save and delete happens or none does.
    virtual QCoro::Task<ModifyResult> modifyRecords(QList<Record> save, QList<RecordID> remove, SavePolicy policy,
                                                    bool atomic, OperationConfiguration config)
        = 0;

    // Throws CloudError unknownItem when there is no such record.
    virtual QCoro::Task<Record> fetchRecord(RecordID recordID, OperationConfiguration config) = 0;

    // The backend's restart step, for a service that keeps failing. Runs to its end; errors ignored.
    virtual QCoro::Task<> restartService() = 0;

signals:
    // The account's sign-in state changed.
    void accountChanged();
    // Another writer changed the database: a silent push for the zone subscription.
    void remoteNotification();
};

} // namespace voxlet::cloud
