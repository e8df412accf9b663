// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/body_limit.h"

#include <QNetworkReply>

namespace voxlet {

// GCC12-COROUTINES: the watcher lambda is built here, in an ordinary function, never in a coroutine.
std::shared_ptr<const bool> abortBeyond(QNetworkReply* reply, qint64 limit)
{
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, limit, tooLarge](qint64 received, qint64) {
        if (received > limit && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    return tooLarge;
}

} // namespace voxlet
