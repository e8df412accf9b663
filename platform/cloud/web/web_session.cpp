// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/web_session.h"

#include "platform/cloud/web/web_errors.h"
#include "platform/network/transport_policy.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace voxlet::cloud::web {

namespace {

// Answers of the API stay well below this; a bigger one is not read.
constexpr qint64 answerLimit = 64 * 1024 * 1024;

// Gives nothing for broken JSON and also for valid JSON that is not an object, such as an array.
std::optional<QJsonObject> parseObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

CloudError notSignedIn()
{
    return CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("Sign in to iCloud to continue."));
}

} // namespace

WebSession::WebSession(Clock& clock, WebService service, SecretStore& secrets, QString secretKey, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_service(std::move(service))
    , m_secrets(secrets)
    , m_secretKey(std::move(secretKey))
    , m_http(clock, answerLimit)
{
}

// Guards each way a token gets in: the secret store, the sign-in and the rotated token of an
// answer.
bool WebSession::isToken(const QString& token)
{
    static const QRegularExpression printable(QStringLiteral("^[\\x21-\\x7e]{1,4096}$"));
    return printable.match(token).hasMatch();
}

QCoro::Task<> WebSession::load()
{
    auto turn = co_await m_turns.take();
    co_await loadWithinTurn();
}

// The caller must hold a turn. call and reload already do, which is why they use this and not
// load.
QCoro::Task<> WebSession::loadWithinTurn()
{
    if (m_loaded)
        co_return;
    const auto kept = co_await m_secrets.read(m_secretKey);
    m_loaded = true;
    // Keeps the entry as read, even when it is no token, because takeTokenRotatedElsewhere
    // compares the store with it later.
    m_stored = kept;
    setToken(kept && isToken(*kept) ? *kept : QString());
}

// Tries before it looks at the clock, so even a limit of zero gets one attempt. With 50 ms it
// tries at about 0, 20, 40 and 60 ms and then throws, so it can overrun by one interval.
QCoro::Task<std::unique_ptr<SecretLease>> WebSession::holdToken(Milliseconds limit)
{
    // Short enough that a waiting call goes on soon after the other program's answer came.
    constexpr Milliseconds pollInterval {20};
    const MonotonicTime deadline = m_clock.monotonicNow() + limit;
    while (true) {
        if (auto lease = m_secrets.tryHold(m_secretKey))
            co_return lease;
        if (m_clock.monotonicNow() >= deadline)
            throw timedOut();
        co_await m_clock.sleep(pollInterval);
    }
}

// Example: the store holds A, an answer rotated the token to B, and writing B failed. The store
// still equals m_stored (A), so B stays in use. If the store now holds C, C is taken.
QCoro::Task<> WebSession::takeTokenRotatedElsewhere()
{
    const auto kept = co_await m_secrets.read(m_secretKey);
    // Only a change since this session last saw the store is another program's doing; a store
    // that cannot be read, or lost a write of ours, leaves the token held here.
    if (!kept || kept == m_stored || !isToken(*kept))
        co_return;
    m_stored = kept;
    setToken(*kept);
}

QCoro::Task<> WebSession::reload()
{
    auto turn = co_await m_turns.take();
    m_loaded = false;
    m_http.reset();
    co_await loadWithinTurn();
}

// The turn orders calls within this session, the lease orders them between programs. Both last
// until the coroutine ends, by return or by throw, so the token is updated before anyone else uses
// it. `limit` applies to the wait for the lease and to the request separately.
QCoro::Task<QJsonObject> WebSession::call(QString database, QString operation, std::optional<QJsonObject> body,
                                          Milliseconds limit)
{
    auto turn = co_await m_turns.take();
    const auto lease = co_await holdToken(limit);
    if (m_loaded)
        co_await takeTokenRotatedElsewhere();
    else
        co_await loadWithinTurn();
    if (m_token.isEmpty())
        throw notSignedIn();
    const QUrl url = m_service.operationUrl(database, operation, m_token);
    const QByteArray payload = body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    const HttpAnswer answer = co_await m_http.send(url, body ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET"),
                                                   payload, QByteArrayLiteral("application/json"), limit);
    // Done before the status is looked at, so a token that comes with an error answer is kept too.
    co_await keepRotatedToken(answer.webAuthToken);
    const auto json = parseObject(answer.body);
    if (answer.status == 200) {
        if (!json)
            throw unreadableAnswer();
        co_return *json;
    }
    // An unreadable body becomes an empty object here, which leaves the choice of error to the
    // HTTP status.
    CloudError error = requestError(answer.status, json.value_or(QJsonObject()), answer.retryAfter);
    // Makes the next call open a new connection instead of meeting the same wrongly shared one
    // again.
    if (answer.status == 421)
        m_http.reset();
    if (error.errorCode() == CloudErrorCode::notAuthenticated)
        co_await forgetWithinTurn();
    throw error;
}

// Asks without the web token, so that the server answers with its challenge. Only 401 and 421
// count as one; any other status, even a 200, is thrown as an error.
QCoro::Task<QUrl> WebSession::signInPage(Milliseconds limit)
{
    auto turn = co_await m_turns.take();
    const HttpAnswer answer
        = co_await m_http.send(m_service.operationUrl(QStringLiteral("public"), QStringLiteral("users/caller")),
                               QByteArrayLiteral("GET"), {}, {}, limit);
    const auto json = parseObject(answer.body).value_or(QJsonObject());
    const QUrl page(json.value(QStringLiteral("redirectURL")).toString(), QUrl::StrictMode);
    if (answer.status != 421 && answer.status != 401)
        throw requestError(answer.status, json, answer.retryAfter);
    if (!isTlsOrLoopback(page))
        throw unreadableAnswer();
    co_return page;
}

QCoro::Task<bool> WebSession::adoptToken(QString token)
{
    if (!isToken(token))
        co_return false;
    auto turn = co_await m_turns.take();
    // Stops a later load from replacing the new token with what the store holds.
    m_loaded = true;
    const bool kept = co_await m_secrets.write(m_secretKey, token);
    if (kept)
        m_stored = token;
    setToken(token);
    co_return kept;
}

QCoro::Task<> WebSession::signOut()
{
    auto turn = co_await m_turns.take();
    m_loaded = true;
    co_await forgetWithinTurn();
}

QCoro::Task<> WebSession::keepRotatedToken(const QByteArray& rotated)
{
    const QString token = QString::fromLatin1(rotated);
    if (m_token.isEmpty() || token == m_token || !isToken(token))
        co_return;
    // Stored before the next request goes out: the old token may no longer be accepted.
    if (co_await m_secrets.write(m_secretKey, token))
        m_stored = token;
    // Set even when the write failed, since the server may expect the new token. Both values are
    // non-empty, so signedInChanged has nothing to report.
    m_token = token;
}

QCoro::Task<> WebSession::forgetWithinTurn()
{
    // If the removal fails, m_stored stays, so an unchanged entry is not mistaken for another
    // program's new token.
    if (co_await m_secrets.remove(m_secretKey))
        m_stored.reset();
    setToken(QString());
}

void WebSession::setToken(const QString& token)
{
    if (token == m_token)
        return;
    // Only a change between empty and non-empty is a change of sign-in; replacing A with B stays
    // silent. The signal comes after the assignment, so slots see the new state.
    const bool changed = token.isEmpty() != m_token.isEmpty();
    m_token = token;
    if (changed)
        emit signedInChanged();
}

} // namespace voxlet::cloud::web
