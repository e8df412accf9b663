// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkReply>

namespace voxlet::cloud::web {

// The error of a whole request: the answer's HTTP status and its body ({serverErrorCode,
// reason, retryAfter}); `retryHeader` is the Retry-After header (whole seconds), used when the
// body has no wait.
CloudError requestError(int httpStatus, const QJsonObject& body, const QByteArray& retryHeader = {});

// The error of one item inside a successful batch answer.
CloudError itemError(const QJsonObject& item);

// True for an item or zone entry that carries an error rather than a value.
bool isErrorItem(const QJsonObject& item);

// A failure below HTTP: no route, no connection, a broken TLS session.
CloudError transportError(QNetworkReply::NetworkError error);

CloudError timedOut();
CloudError unreadableAnswer();

} // namespace voxlet::cloud::web
