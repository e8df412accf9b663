// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/telemetry/analytics_client.h"
#include "platform/telemetry/analytics_configuration.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <optional>

namespace voxlet {

// Usage events posted as JSON to the endpoint of the configuration file, with its API key
// in the Authorization header (and nowhere else). Unconfigured, it sends nothing.
class HttpAnalyticsClient final : public AnalyticsClient
{
public:
    explicit HttpAnalyticsClient(const Clock& clock);

    // A file that cannot be used leaves (or turns) analytics off.
    void configure(const QString& configurationFile) override;
    bool isConfigured() const override { return m_configuration.has_value(); }
    void setUserProperty(const QString& value, const QString& name) override;
    void logEvent(const QString& name, const std::optional<EventParameters>& parameters) override;

private:
    const Clock& m_clock;
    std::optional<AnalyticsConfiguration> m_configuration;
    QJsonObject m_userProperties;
    QNetworkAccessManager m_network;
};

} // namespace voxlet
