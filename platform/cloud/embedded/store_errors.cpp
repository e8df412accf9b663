// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/store_errors.h"

#include <sqlite3.h>

namespace voxlet::cloud::embedded {

// Builds the CloudError values for the store's failures, so that its callers deal in cloud error
// codes and not in SQLite result codes. Two helpers give fixed codes for a missing zone and an
// expired token, while fromSqlite chooses by result code and supplies what guarded() throws.
CloudError zoneNotFound()
{
    return CloudError(CloudErrorCode::zoneNotFound, QStringLiteral("Zone does not exist."));
}

CloudError tokenExpired(const QString& description)
{
    return CloudError(CloudErrorCode::changeTokenExpired, description);
}

CloudError fromSqlite(const SqliteError& error)
{
    if (error.code() == SQLITE_BUSY || error.code() == SQLITE_LOCKED) {
        // The wait is worth trying again soon: the other program's write usually ends.
        return CloudError(CloudErrorCode::serviceUnavailable,
                          QStringLiteral("The cloud store is busy: another program is writing to it."))
            .setRetryAfter(std::chrono::seconds(5));
    }
    // No retry delay is set here, unlike the busy case above.
    return CloudError(CloudErrorCode::internalError,
                      QStringLiteral("The cloud store failed: %1").arg(QString::fromUtf8(error.what())));
}

} // namespace voxlet::cloud::embedded
