// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/telemetry.h"

#include "platform/error.h"

#include <QFileInfo>
#include <typeinfo>

namespace voxlet {

// Passes events, warnings and errors to two services: the crash reporter gets all of them, while
// analytics gets only events, and only once it is configured. startTelemetry has to run first, as
// it starts the one and configures the other.
Telemetry::Telemetry(CrashReporter& crashReporter, AnalyticsClient& analytics, TelemetryConfiguration configuration)
    : m_crashReporter(crashReporter)
    , m_analytics(analytics)
    , m_configuration(std::move(configuration))
{
}

void Telemetry::startTelemetry()
{
    CrashReporterOptions options;
    options.endpoint = m_configuration.crashEndpoint;
    m_crashReporter.start(options);

    // Without a configuration file analytics stays unconfigured, which logEvent checks on each
    // call.
    if (m_configuration.analyticsConfiguration.isEmpty() || !QFileInfo(m_configuration.analyticsConfiguration).isFile())
        return;
    m_analytics.configure(m_configuration.analyticsConfiguration);
    m_analytics.setUserProperty(QStringLiteral("mac"), QStringLiteral("app"));
}

void Telemetry::logEvent(const QString& name, const EventParameters& parameters)
{
    if (m_analytics.isConfigured())
        m_analytics.logEvent(name, parameters.empty() ? std::nullopt : std::optional(parameters));
    // The breadcrumb is left even when analytics is off, so the crash reporter still has the
    // event's name, though not its parameters.
    m_crashReporter.addBreadcrumb({QStringLiteral("info"), QStringLiteral("event"), name});
}

void Telemetry::reportWarning(const QString& message, const QVariantMap& extras)
{
    m_crashReporter.captureWarning(message, extras);
}

void Telemetry::reportError(const std::exception& error, const QString& area)
{
    ErrorReport report;
    // The program's own errors carry a domain and a code; the cast finds them behind the plain
    // std::exception reference.
    if (const auto* known = dynamic_cast<const Error*>(&error)) {
        report = {known->domain(), known->code(), known->localizedDescription()};
    } else {
        // typeid on the reference gives the thrown object's real type, which serves as the domain,
        // with code 0. The name is in the compiler's form: GCC gives "St13runtime_error" for
        // std::runtime_error.
        report = {QString::fromLatin1(typeid(error).name()), 0, QString::fromUtf8(error.what())};
    }
    m_crashReporter.captureError(report, {{QStringLiteral("area"), area}});
}

} // namespace voxlet
