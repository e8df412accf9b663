// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/updates/feed_update_checker.h"

#include "platform/network/body_limit.h"
#include "platform/network/transport_policy.h"

#include <QCoro/QCoroNetworkReply>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

namespace voxlet {

namespace {

// Fetches the release feed and reports the outcome as a value. checkForUpdates vets the address,
// downloads under a time and a size limit, and hands the body to compare, which parses it and
// weighs the newest release against the running version. Failures of address, size, transfer or
// format go through unreadable, so the caller gets a sentence saying why.
UpdateCheckResult unreadable(const QString& problem)
{
    return {UpdateCheckResult::Kind::unreadable, std::nullopt, problem};
}

} // namespace

FeedUpdateChecker::FeedUpdateChecker(QUrl feed, QString currentVersion)
    : m_feed(std::move(feed))
    , m_currentVersion(std::move(currentVersion))
{
}

QCoro::Task<UpdateCheckResult> FeedUpdateChecker::checkForUpdates()
{
    if (m_feed.isEmpty())
        co_return UpdateCheckResult {};
    if (!m_feed.isValid() || !isTlsOrLoopback(m_feed))
        co_return unreadable(QStringLiteral("The update feed's address must start with https."));

    QNetworkRequest request(m_feed);
    // Each redirect waits for redirectAllowed, so the handler below can turn down a target that an
    // https feed must not lead to, such as plain http on another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    // deleteLater, because the coroutine can resume inside one of the reply's own signals, where
    // deleting it at once would pull the object from under its caller.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network.get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    QNetworkReply* pending = reply.get();
    QObject::connect(pending, &QNetworkReply::redirected, pending, [pending](const QUrl& target) {
        if (isTlsOrLoopback(target))
            emit pending->redirectAllowed();
        else
            pending->abort();
    });
    const std::shared_ptr<const bool> tooLarge = abortBeyond(pending, sizeLimit);
    co_await pending;
    // Tested before error(): an aborted reply reports an error too, and its general text would
    // hide the real cause.
    if (*tooLarge)
        co_return unreadable(QStringLiteral("The update feed is too large."));
    if (reply->error() != QNetworkReply::NoError)
        co_return unreadable(reply->errorString());
    co_return compare(reply->readAll());
}

UpdateCheckResult FeedUpdateChecker::compare(const QByteArray& body) const
{
    const auto releases = parseUpdateFeed(body);
    if (!releases)
        return unreadable(QStringLiteral("The update feed is neither a JSON nor an Atom feed."));
    const auto newest = newestRelease(*releases);
    // Strictly greater, so a running "1.2.0" is up to date when the feed's newest is "1.2". A feed
    // without releases also ends as up to date, with newest left empty.
    if (newest && compareVersions(newest->version, m_currentVersion) > 0)
        return {UpdateCheckResult::Kind::available, newest, {}};
    return {UpdateCheckResult::Kind::upToDate, newest, {}};
}

} // namespace voxlet
