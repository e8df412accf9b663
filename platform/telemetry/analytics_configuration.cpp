// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telemetry/analytics_configuration.h"

#include "platform/network/transport_policy.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace voxlet {

namespace {

// A configuration is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxFileSize = 64 * 1024;

// Accepts printable ASCII without spaces. Line breaks would end the header early, and the bytes of
// non-ASCII UTF-8 characters fail one of the two comparisons whether char is signed or not.
bool isHeaderSafe(const QByteArray& key)
{
    return !key.isEmpty() && std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < '\x7f'; });
}

} // namespace

std::optional<AnalyticsConfiguration> readAnalyticsConfiguration(const QString& filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileSize)
        return std::nullopt;
    // The limit applies to the read as well, so a file that grows after the size check still
    // cannot fill memory.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maxFileSize));
    if (!document.isObject())
        return std::nullopt;

    const QJsonObject object = document.object();
    const QJsonValue endpoint = object.value(QLatin1String("endpoint"));
    const QJsonValue apiKey = object.value(QLatin1String("apiKey"));
    // A missing key gives an undefined value, which is not a string, so absent and wrongly typed
    // entries are refused alike.
    if (!endpoint.isString() || !apiKey.isString())
        return std::nullopt;
    // StrictMode makes a malformed address an invalid URL instead of quietly repairing it.
    AnalyticsConfiguration configuration {QUrl(endpoint.toString(), QUrl::StrictMode), apiKey.toString().toUtf8()};
    if (!isTlsOrLoopback(configuration.endpoint) || !isHeaderSafe(configuration.apiKey))
        return std::nullopt;
    return configuration;
}

} // namespace voxlet
