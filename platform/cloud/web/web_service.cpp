// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/web_service.h"

#include "platform/network/transport_policy.h"

#include <QRegularExpression>

namespace voxlet::cloud::web {

namespace {

bool isPrintableToken(const QString& token)
{
    static const QRegularExpression printable(QStringLiteral("^[\\x21-\\x7e]{1,4096}$"));
    return printable.match(token).hasMatch();
}

// Only the value is encoded, so the name must already be fit for a query. A value "a+b=" comes out
// as "a%2Bb%3D".
QByteArray queryPart(const char* name, const QString& value)
{
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

QString WebService::problem() const
{
    static const QRegularExpression containerForm(QStringLiteral("^iCloud\\.[A-Za-z0-9][A-Za-z0-9._-]{0,200}$"));
    // A query in the setting would be lost, because operationUrl puts its own in place.
    if (!isTlsOrLoopback(server) || server.hasQuery() || server.hasFragment())
        return QStringLiteral("The cloud server must be an https address.");
    // The container becomes one segment of the path, so the form allows no slash.
    // "iCloud.org.example" passes, "iCloud." does not.
    if (!containerForm.match(container).hasMatch())
        return QStringLiteral("\"%1\" is not a cloud container identifier (iCloud.…).").arg(container);
    if (environment != QLatin1String("development") && environment != QLatin1String("production"))
        return QStringLiteral("The cloud environment must be \"development\" or \"production\".");
    if (!isPrintableToken(apiToken))
        return QStringLiteral("No API token for the cloud service is set.");
    return {};
}

QUrl WebService::operationUrl(const QString& database, const QString& operation, const QString& webToken) const
{
    QUrl url = server;
    QString path = server.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // All four values go in with one arg call, so a "%1" inside a value is not filled in again.
    url.setPath(path + QStringLiteral("/database/1/%1/%2/%3/%4").arg(container, environment, database, operation));
    QByteArray query = queryPart("ckAPIToken", apiToken);
    if (!webToken.isEmpty())
        query += '&' + queryPart("ckWebAuthToken", webToken);
    // queryPart has already encoded the values, so the text is taken as encoded and must not be
    // encoded again.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace voxlet::cloud::web
