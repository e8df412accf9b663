// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/telemetry/analytics_client.h"
#include "platform/telemetry/crash_reporter.h"

#include <QList>
#include <QStringList>

namespace voxlet::test {

// Records what the program reported, in order, for tests to read.
class RecordingCrashReporter final : public CrashReporter
{
public:
    struct Warning
    {
        QString message;
        QVariantMap extras;
    };
    struct ReportedError
    {
        ErrorReport error;
        QMap<QString, QString> tags;
    };

    // Appended rather than replaced, so a repeated start shows up as a second entry.
    void start(const CrashReporterOptions& options) override { started.append(options); }
    void addBreadcrumb(const Breadcrumb& breadcrumb) override { breadcrumbs.append(breadcrumb); }
    void captureWarning(const QString& message, const QVariantMap& extras) override
    {
        warnings.append({message, extras});
    }
    void captureError(const ErrorReport& error, const QMap<QString, QString>& tags) override
    {
        errors.append({error, tags});
    }

    QStringList warningMessages() const
    {
        QStringList messages;
        for (const auto& warning : warnings)
            messages.append(warning.message);
        return messages;
    }
    // Gives one entry per captured error, in order; an error without an "area" tag yields an empty
    // string, so positions still match `errors`.
    QStringList errorAreas() const
    {
        QStringList areas;
        for (const auto& error : errors)
            areas.append(error.tags.value(QStringLiteral("area")));
        return areas;
    }

    // Each kind of report has its own list, so order is kept within a kind but not between, say, a
    // breadcrumb and a warning.
    QList<CrashReporterOptions> started;
    QList<Breadcrumb> breadcrumbs;
    QList<Warning> warnings;
    QList<ReportedError> errors;
};

class RecordingAnalytics final : public AnalyticsClient
{
public:
    struct Event
    {
        QString name;
        // Stays nullopt when the event was logged without parameters, which a test can tell from
        // an empty set.
        std::optional<EventParameters> parameters;
    };

    void configure(const QString& configurationFile) override { configuredWith = configurationFile; }
    // Follows from the stored file name: configuring with an empty name leaves this false.
    bool isConfigured() const override { return !configuredWith.isEmpty(); }
    // The arguments arrive value first but are stored name first: ("pro", "plan") is kept as
    // {"plan", "pro"}.
    void setUserProperty(const QString& value, const QString& name) override { userProperties.append({name, value}); }
    void logEvent(const QString& name, const std::optional<EventParameters>& parameters) override
    {
        // Recorded whether or not configure() was called before.
        events.append({name, parameters});
    }

    // Repeated events stay repeated, so a test can check both count and order.
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& event : events)
            names.append(event.name);
        return names;
    }

    // Holds the latest configure() argument only; earlier ones are overwritten.
    QString configuredWith;
    QList<std::pair<QString, QString>> userProperties;
    QList<Event> events;
};

} // namespace voxlet::test
