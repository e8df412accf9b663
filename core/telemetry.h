// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/telemetry/analytics_client.h"
#include "platform/telemetry/crash_reporter.h"

#include <QString>
#include <QVariantMap>
#include <exception>

namespace voxlet {

struct TelemetryConfiguration
{
    QString crashEndpoint; // a build setting; empty keeps reports on this machine
    QString analyticsConfiguration; // path of the analytics configuration file; may not exist
};

// Usage events and problem reports, the calls every part of the program makes.
// None of them fails or blocks the caller.
class Telemetry
{
public:
    Telemetry(CrashReporter& crashReporter, AnalyticsClient& analytics, TelemetryConfiguration configuration);

    // Once at launch: the crash reporter, then analytics when its configuration file exists.
    void startTelemetry();

    void logEvent(const QString& name, const EventParameters& parameters = {});
    void reportWarning(const QString& message, const QVariantMap& extras = {});
    void reportError(const std::exception& error, const QString& area);

private:
    CrashReporter& m_crashReporter;
    AnalyticsClient& m_analytics;
    TelemetryConfiguration m_configuration;
};

} // namespace voxlet
