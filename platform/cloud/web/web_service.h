// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

namespace voxlet::cloud::web {

// Where the cloud service's web API is and which container it serves: the operator's settings.
struct WebService
{
    QUrl server = QUrl(QStringLiteral("https://api.apple-cloudkit.com"));
    QString container;
    QString environment = QStringLiteral("development"); // or "production"
    QString apiToken;

    // Empty when the settings can be used; otherwise a sentence that says what is wrong.
    QString problem() const;

    // The secret store's entry of the user's web token: one per container and environment, as a
    // token only works with the ones that produced it. Voxlet and voxlet-phone share it.
    QString tokenSecretKey() const { return QStringLiteral("web-token:%1/%2").arg(container, environment); }

    // The address of `operation` (e.g. "records/modify") in `database` ("private" or "public"),
    // with the API token and, when there is one, the user's web token. Tokens are encoded in
    // full ("+", "/" and "=" too); the address is never logged.
    QUrl operationUrl(const QString& database, const QString& operation, const QString& webToken = {}) const;
};

} // namespace voxlet::cloud::web
