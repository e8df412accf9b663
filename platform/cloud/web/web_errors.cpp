// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/web_errors.h"

#include <QHash>
#include <chrono>
#include <cmath>
#include <optional>

namespace voxlet::cloud::web {

namespace {

// Descriptions are the program's own: a server's reason is outside text and may change with
// every answer, which would make the same trouble look new each time.
struct Kind
{
    // The code also decides in make whether a wait is passed on, so changing an entry's code can
    // change when callers try again.
    CloudErrorCode code;
    // Points at a string literal, which lives as long as the program, so a Kind can be copied
    // freely. make reads it as UTF-8.
    const char* description;
};

// Built on the first call and then shared. requestError and itemError look a serverErrorCode up
// here by exact, case-sensitive match, and each has its own fallback for a code that is not
// listed.
const QHash<QString, Kind>& serverCodes()
{
    static const QHash<QString, Kind> codes = {
        {"AUTHENTICATION_REQUIRED", {CloudErrorCode::notAuthenticated, "Sign in to iCloud to continue."}},
        {"AUTHENTICATION_FAILED", {CloudErrorCode::notAuthenticated, "The iCloud sign-in has expired."}},
        {"ACCESS_DENIED", {CloudErrorCode::permissionFailure, "iCloud refused access to the data."}},
        {"NOT_FOUND", {CloudErrorCode::unknownItem, "Record not found."}},
        {"ZONE_NOT_FOUND", {CloudErrorCode::zoneNotFound, "Zone does not exist."}},
        {"CONFLICT", {CloudErrorCode::serverRecordChanged, "The record was changed on the server."}},
        {"EXISTS", {CloudErrorCode::serverRecordChanged, "The record already exists on the server."}},
        {"VALIDATING_REFERENCE_ERROR", {CloudErrorCode::invalidArguments, "A referenced record does not exist."}},
        {"QUOTA_EXCEEDED", {CloudErrorCode::quotaExceeded, "iCloud storage is full."}},
        {"THROTTLED", {CloudErrorCode::requestRateLimited, "iCloud asked Voxlet to slow down."}},
        {"TRY_AGAIN_LATER", {CloudErrorCode::serviceUnavailable, "iCloud is unavailable right now."}},
        {"INTERNAL_ERROR", {CloudErrorCode::internalError, "iCloud had an internal error."}},
        {"BAD_REQUEST", {CloudErrorCode::invalidArguments, "iCloud rejected the request."}},
        {"ATOMIC_ERROR",
         {CloudErrorCode::batchRequestFailed, "The record was not saved because another change in the batch failed."}},
        {"CHANGE_TOKEN_EXPIRED", {CloudErrorCode::changeTokenExpired, "The change token has expired."}},
    };
    return codes;
}

// The fallback of requestError, for a body with no listed code, such as a proxy's HTML page. Mind
// which statuses give notAuthenticated: WebSession::call forgets the user's token on that code.
Kind fromHttpStatus(int status)
{
    switch (status) {
    case 400:
        return {CloudErrorCode::invalidArguments, "iCloud rejected the request."};
    case 401:
        return {CloudErrorCode::notAuthenticated, "Sign in to iCloud to continue."};
    case 421:
        // The sign-in answer names itself in its body; a bare 421 is a connection shared with
        // another host answering for it (HTTP/2), and no reason to sign the user out.
        return {CloudErrorCode::networkFailure, "Could not connect to iCloud."};
    case 403:
        return {CloudErrorCode::permissionFailure, "iCloud refused access to the data."};
    case 404:
        return {CloudErrorCode::unknownItem, "Record not found."};
    case 409:
        return {CloudErrorCode::serverRecordChanged, "The record was changed on the server."};
    case 412:
        return {CloudErrorCode::invalidArguments, "A referenced record does not exist."};
    case 413:
        return {CloudErrorCode::quotaExceeded, "iCloud storage is full."};
    case 429:
        return {CloudErrorCode::requestRateLimited, "iCloud asked Voxlet to slow down."};
    case 500:
        return {CloudErrorCode::internalError, "iCloud had an internal error."};
    default:
        // 500 has its own case above, so this takes the higher ones: 503 becomes
        // serviceUnavailable, which may carry a wait, while an unlisted 418 falls through to
        // serverRejectedRequest.
        if (status >= 500)
            return {CloudErrorCode::serviceUnavailable, "iCloud is unavailable right now."};
        return {CloudErrorCode::serverRejectedRequest, "iCloud rejected the request."};
    }
}

// A wait in seconds, within a day; anything else is no advice.
std::optional<std::chrono::seconds> retryAfterOf(const QJsonObject& body)
{
    // A missing key gives an undefined value and a quoted "30" a string; neither is a double, so
    // both count as no wait.
    const QJsonValue value = body.value(QStringLiteral("retryAfter"));
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // Written as a negated range so that NaN, for which both comparisons are false, is turned away
    // as well.
    if (!(seconds >= 0 && seconds <= 86400))
        return std::nullopt;
    // Rounded up so that the wait is not shorter than the server asked: 1.2 becomes 2 seconds. The
    // limit is whole, so rounding cannot pass it.
    return std::chrono::seconds(qint64(std::ceil(seconds)));
}

// The header form takes whole seconds only. An empty header, "1.5" or the HTTP date form fails the
// conversion and gives no wait.
std::optional<std::chrono::seconds> retryAfterOf(const QByteArray& header)
{
    bool ok = false;
    const qint64 seconds = header.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0 || seconds > 86400)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

// Only rate limiting and unavailability keep the wait. THROTTLED with 30 gives an error with 30
// seconds, CONFLICT with 30 one without.
CloudError make(const Kind& kind, std::optional<std::chrono::seconds> retry)
{
    CloudError error(kind.code, QString::fromUtf8(kind.description));
    if (kind.code == CloudErrorCode::requestRateLimited || kind.code == CloudErrorCode::serviceUnavailable)
        error.setRetryAfter(retry);
    return error;
}

} // namespace

// A listed code in the body wins over the status, as it is more exact: a 421 with
// AUTHENTICATION_REQUIRED is notAuthenticated, a 421 without a code is networkFailure.
CloudError requestError(int httpStatus, const QJsonObject& body, const QByteArray& retryHeader)
{
    const auto known = serverCodes().constFind(body.value(QStringLiteral("serverErrorCode")).toString());
    const Kind kind = known != serverCodes().constEnd() ? *known : fromHttpStatus(httpStatus);
    const auto retry = retryAfterOf(body);
    // A body wait that retryAfterOf turned down counts as missing: with 90000 in the body and 20
    // in the header, the result is 20 seconds.
    return make(kind, retry ? retry : retryAfterOf(retryHeader));
}

// There is no HTTP status to fall back on, as the batch as a whole succeeded, so an unlisted code
// becomes serverRejectedRequest.
CloudError itemError(const QJsonObject& item)
{
    const auto known = serverCodes().constFind(item.value(QStringLiteral("serverErrorCode")).toString());
    const Kind kind = known != serverCodes().constEnd()
        ? *known
        : Kind {CloudErrorCode::serverRejectedRequest, "iCloud rejected the request."};
    return make(kind, retryAfterOf(item));
}

bool isErrorItem(const QJsonObject& item)
{
    // Any string counts, listed or not, so an unknown code is still treated as a failure and not
    // read as a record.
    return item.value(QStringLiteral("serverErrorCode")).isString();
}

CloudError transportError(QNetworkReply::NetworkError error)
{
    // Separates having no usable network from failing to reach the service over one; a refused
    // connection, for example, lands in the default.
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return CloudError(CloudErrorCode::networkUnavailable,
                          QStringLiteral("The Internet connection appears to be offline."));
    case QNetworkReply::SslHandshakeFailedError:
        return CloudError(CloudErrorCode::networkFailure,
                          QStringLiteral("A secure connection to iCloud could not be made."));
    default:
        return CloudError(CloudErrorCode::networkFailure, QStringLiteral("Could not connect to iCloud."));
    }
}

// WebSession::holdToken throws this too, when another program keeps the token's entry beyond the
// limit.
CloudError timedOut()
{
    return CloudError(CloudErrorCode::networkFailure, QStringLiteral("The request timed out."));
}

// Thrown by WebSession for a 200 whose body is not a JSON object, and for a sign-in page address
// that does not pass isTlsOrLoopback.
CloudError unreadableAnswer()
{
    return CloudError(CloudErrorCode::serverRejectedRequest,
                      QStringLiteral("iCloud sent an answer Voxlet cannot read."));
}

} // namespace voxlet::cloud::web
