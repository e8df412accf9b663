// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/updates/update_feed.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace voxlet {

struct UpdateCheckResult
{
    enum class Kind
    {
        notConfigured, // this build has no update feed
        unreadable, // the feed could not be fetched or understood; `problem` says why
        upToDate,
        available
    };

    Kind kind = Kind::notConfigured;
    std::optional<Release> newest; // for upToDate when the feed lists any release, and for available
    QString problem;
};

// Finds out whether a newer release than the running one exists. Never throws.
class UpdateChecker
{
public:
    virtual ~UpdateChecker() = default;

    virtual QCoro::Task<UpdateCheckResult> checkForUpdates() = 0;
};

} // namespace voxlet
