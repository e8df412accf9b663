// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QUrl>

namespace voxlet::cloud::web {

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QByteArray webAuthToken; // the rotated token, when the answer carries one
    QByteArray retryAfter; // the Retry-After header
};

// One HTTP request at a time limit, on a connection pool of its own. Redirects are not
// followed (tokens in the address must reach no other host), bodies beyond `bodyLimit` end
// the transfer, and the address never appears in an error.
class HttpExchange
{
public:
    HttpExchange(Clock& clock, qint64 bodyLimit);

    // Throws CloudError for a transfer that fails, times out or grows too large; any HTTP
    // status is an answer.
    QCoro::Task<HttpAnswer> send(QUrl url, QByteArray method, QByteArray body, QByteArray contentType,
                                 Milliseconds limit);

    // Drops idle connections, as a restart does.
    void reset();

private:
    Clock& m_clock;
    qint64 m_bodyLimit;
    QNetworkAccessManager m_network;
};

} // namespace voxlet::cloud::web
