// SPDX-License-Identifier: GPL-3.0-or-later
#include "companion/web_phone_cloud.h"

#include "companion/phone_store.h"
#include "companion/run_to_end.h"

namespace voxlet::phone {

using namespace cloud;

namespace {

// The name Voxlet keeps its entries under in the secret store.
const QString secretService = QStringLiteral("Voxlet");

} // namespace

// Members are built in the order the class declares them, not the order listed here. The session
// takes the clock and the secrets, and the database takes the session and the download path, so
// those must stay declared before their users.
WebPhoneCloud::WebPhoneCloud(web::WebService service)
    : m_secrets(secretService)
    , m_session(m_clock, service, m_secrets, service.tokenSecretKey())
    , m_database(m_clock, m_session, m_downloads.path())
{
    // QTemporaryDir does not throw when it cannot make its folder, so the result has to be asked
    // for.
    if (!m_downloads.isValid())
        throw Failure(QStringLiteral("cannot make a temporary folder: %1").arg(m_downloads.errorString()));
}

// Lets the synchronous overrides below use the database's coroutines: it waits for the task and
// hands back its result.
template <typename T> T WebPhoneCloud::finish(QCoro::Task<T> task)
{
    try {
        return runToEnd(std::move(task));
    } catch (const CloudError& error) {
        // Only a missing sign-in becomes a Failure with advice; any other CloudError goes on with
        // its type and code intact.
        if (error.errorCode() == CloudErrorCode::notAuthenticated)
            throw Failure(QStringLiteral("not signed in to iCloud: start \"voxlet --cloud web\" and sign in there "
                                         "first (%1)")
                              .arg(error.localizedDescription()));
        throw;
    }
}

// Returns when the task has ended. While it waits, a nested event loop runs, so other Qt events
// can be handled before the caller continues.
void WebPhoneCloud::saveZones(const QList<RecordZoneID>& zones)
{
    finish(m_database.saveZones(zones, {}));
}

ZoneChanges WebPhoneCloud::zoneChanges(const RecordZoneID& zone, const std::optional<ServerChangeToken>& since)
{
    return finish(m_database.recordZoneChanges(zone, since, {}));
}

ModifyResult WebPhoneCloud::modify(const QList<Record>& save, const QList<RecordID>& remove, SavePolicy policy)
{
    return finish(m_database.modifyRecords(save, remove, policy, true, {}));
}

Record WebPhoneCloud::fetch(const RecordID& recordID)
{
    return finish(m_database.fetchRecord(recordID, {}));
}

} // namespace voxlet::phone
