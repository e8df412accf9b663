// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/record.h"
#include "platform/cloud/web/http_exchange.h"
#include "platform/cloud/web/record_codec.h"

#include <QJsonObject>
#include <chrono>
#include <optional>

namespace voxlet::cloud::web {

class WebSession;

// Asset files to and from the asset host, on connections apart from the API's. Downloads land
// in a cache folder under names the program makes, never names from an answer.
class AssetTransfer
{
public:
    AssetTransfer(Clock& clock, WebSession& session, QString cacheFolder);

    static constexpr qint64 sizeLimit = 50 * 1024 * 1024;
    // The history keeps its own copy of every recording's audio, so a downloaded copy is only
    // needed while its record is being handled: one unread for this long is removed.
    static constexpr std::chrono::hours unreadCopyLifetime {24 * 7};

    // The local copy of `asset` of `field` on `record`; empty when the asset host has no such
    // file or it is over the size limit. Throws CloudError for trouble worth another try: the
    // network, a time-out, a server error, a refused (perhaps expired) address, a download cut
    // short, a copy that cannot be kept.
    QCoro::Task<QString> download(RemoteAsset asset, RecordID record, QString field, Milliseconds limit);

    // Uploads the file for `field` of `record`; returns the asset dictionary a save sends.
    // Throws CloudError: assetFileNotFound for a file that cannot be read, limitExceeded for
    // one that is too big.
    QCoro::Task<QJsonObject> upload(QString filePath, Record record, QString field, Milliseconds limit);

private:
    QString cachePath(const RemoteAsset& asset, const RecordID& record, const QString& field) const;
    void markRead(const QString& path) const;
    // At most once a day, before a download adds to the cache.
    void removeUnreadCopiesWhenDue();

    Clock& m_clock;
    WebSession& m_session;
    QString m_cacheFolder;
    HttpExchange m_http;
    std::optional<MonotonicTime> m_lastRemoval;
};

} // namespace voxlet::cloud::web
