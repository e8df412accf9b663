// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telemetry/http_analytics_client.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace voxlet {

namespace {

// Sends each usage event as its own JSON POST, without queueing or retrying. configure decides
// whether anything is sent, setUserProperty fills a set of properties shared by later events, and
// logEvent combines both with the clock's time into one request. Replies are not examined, so
// callers never learn of a failed delivery.
constexpr int transferTimeoutMs = 30'000;

QJsonObject parameterObject(const EventParameters& parameters)
{
    QJsonObject object;
    // QJsonObject sorts its keys, so the caller's order is not kept, and of two parameters with
    // the same name the last one wins.
    for (const auto& [key, value] : parameters) {
        if (const auto* number = std::get_if<qint64>(&value))
            object.insert(key, *number);
        else
            object.insert(key, std::get<QString>(value));
    }
    return object;
}

} // namespace

HttpAnalyticsClient::HttpAnalyticsClient(const Clock& clock)
    : m_clock(clock)
{
}

void HttpAnalyticsClient::configure(const QString& configurationFile)
{
    // The result replaces the earlier configuration even when it is empty, so a bad file also
    // turns off a client that was working.
    m_configuration = readAnalyticsConfiguration(configurationFile);
}

void HttpAnalyticsClient::setUserProperty(const QString& value, const QString& name)
{
    // Properties are kept even while unconfigured, and setting a name again overwrites its value.
    m_userProperties.insert(name, value);
}

void HttpAnalyticsClient::logEvent(const QString& name, const std::optional<EventParameters>& parameters)
{
    // Events logged before a successful configure are dropped, not saved for later.
    if (!m_configuration)
        return;
    QJsonObject event {
        {QStringLiteral("event"), name},
        {QStringLiteral("timestamp"), m_clock.now().toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("user_properties"), m_userProperties},
    };
    if (parameters)
        event.insert(QStringLiteral("params"), parameterObject(*parameters));

    QNetworkRequest request(m_configuration->endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + m_configuration->apiKey);
    request.setTransferTimeout(transferTimeoutMs);
    // A redirect would carry the key to wherever it points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The post returns at once; the reply has to outlive this call and deletes itself when it
    // finishes, whether it succeeded or not.
    QNetworkReply* reply = m_network.post(request, QJsonDocument(event).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace voxlet
