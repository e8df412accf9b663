// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/http_exchange.h"

#include "platform/clock/time_limit.h"
#include "platform/cloud/web/web_errors.h"
#include "platform/network/body_limit.h"
#include "platform/network/transport_policy.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace voxlet::cloud::web {

namespace {

// Sends one HTTP request and turns the reply into an HttpAnswer. After the address check the reply
// is held by a pointer whose deleter aborts the transfer, so a time-out, a thrown error and a
// normal return all release it the same way. The waiter here is raced against the time limit, and
// its result is then tested in a fixed order: time-out, size, missing status. The body and headers
// are read after those tests have passed.
QCoro::Task<> finished(QNetworkReply* reply)
{
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // last until the time limit.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
}

} // namespace

HttpExchange::HttpExchange(Clock& clock, qint64 bodyLimit)
    : m_clock(clock)
    , m_bodyLimit(bodyLimit)
{
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void HttpExchange::reset()
{
    m_network.clearConnectionCache();
}

QCoro::Task<HttpAnswer> HttpExchange::send(QUrl url, QByteArray method, QByteArray body, QByteArray contentType,
                                           Milliseconds limit)
{
    if (!isTlsOrLoopback(url))
        throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("Voxlet talks to iCloud over https only."));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network.sendCustomRequest(request, method, body),
                                                                   [](QNetworkReply* r) {
                                                                       // An abandoned transfer ends here; its waiter
                                                                       // hears `finished` and lets go.
                                                                       r->abort();
                                                                       r->deleteLater();
                                                                   });
    // A transfer ended for its size also counts as finished, so this flag must be tested before
    // the status, which may already read 200 by then.
    const std::shared_ptr<const bool> tooLarge = abortBeyond(reply.get(), m_bodyLimit);

    const bool done = co_await withTimeLimit(m_clock, limit, finished(reply.get()));
    if (!done)
        throw timedOut();
    if (*tooLarge)
        throw unreadableAnswer();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived. A 404 or 503 does have one, so it is returned for
    // the caller to judge.
    if (!status.isValid())
        throw transportError(reply->error());
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.webAuthToken = reply->rawHeader("X-Apple-CloudKit-Web-Auth-Token");
    if (answer.webAuthToken.isEmpty())
        answer.webAuthToken = reply->rawHeader("X-Apple-CloudKit-Session");
    answer.retryAfter = reply->rawHeader("Retry-After");
    co_return answer;
}

} // namespace voxlet::cloud::web
