// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/network/transport_policy.h"

#include <QHostAddress>

namespace voxlet {

bool isTlsOrLoopback(const QUrl& url)
{
    // Comes first because the https case below accepts without looking at the host.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

} // namespace voxlet
