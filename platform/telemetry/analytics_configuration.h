// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace voxlet {

// Where analytics events go and the key that authorises them. The file is a JSON object:
//   {"endpoint": "https://…", "apiKey": "…"}
struct AnalyticsConfiguration
{
    QUrl endpoint;
    QByteArray apiKey;
};

// Nothing when the file is missing, unreadable, not such an object, names an endpoint that
// is not https (or loopback http), or has a key that could not travel in an HTTP header.
std::optional<AnalyticsConfiguration> readAnalyticsConfiguration(const QString& filePath);

} // namespace voxlet
