// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_error.h"
#include "platform/cloud/embedded/sqlite.h"

namespace voxlet::cloud::embedded {

CloudError zoneNotFound();
CloudError tokenExpired(const QString& description);
// A busy database reads as a service that is unavailable for now and asks to be tried again
// later; anything else is internal.
CloudError fromSqlite(const SqliteError& error);

// Runs `body`, turning SQLite failures into cloud errors.
template <typename Body> auto guarded(Body&& body) -> decltype(body())
{
    try {
        return body();
    } catch (const SqliteError& error) {
        throw fromSqlite(error);
    }
}

} // namespace voxlet::cloud::embedded
