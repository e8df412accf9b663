// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/updates/update_checker.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace voxlet {

// Reads the release feed at a URL fixed when the program is built, over https (plain http only
// to a loopback host), and compares its newest release with the running version.
class FeedUpdateChecker final : public UpdateChecker
{
public:
    static constexpr int timeoutMs = 30000;
    // A release list is a few kilobytes; a feed far bigger is not one.
    static constexpr qint64 sizeLimit = 4 * 1024 * 1024;

    // An empty `feed` means the build has no feed.
    FeedUpdateChecker(QUrl feed, QString currentVersion);

    QCoro::Task<UpdateCheckResult> checkForUpdates() override;

private:
    UpdateCheckResult compare(const QByteArray& body) const;

    QUrl m_feed;
    QString m_currentVersion;
    QNetworkAccessManager m_network;
};

} // namespace voxlet
