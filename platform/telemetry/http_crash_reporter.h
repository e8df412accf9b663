// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/telemetry/crash_reporter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

namespace voxlet {

// Problem reports as JSON documents, posted to the configured endpoint without waiting for
// the answer. With no accepted endpoint, reports stay in memory and nothing leaves the machine.
class HttpCrashReporter final : public CrashReporter
{
public:
    static constexpr qsizetype maxBreadcrumbs = 100;
    static constexpr qsizetype maxKeptReports = 50;

    explicit HttpCrashReporter(const Clock& clock);

    void start(const CrashReporterOptions& options) override;
    void addBreadcrumb(const Breadcrumb& breadcrumb) override;
    void captureWarning(const QString& message, const QVariantMap& extras) override;
    void captureError(const ErrorReport& error, const QMap<QString, QString>& tags) override;

    // True when reports are posted; false keeps them in `keptReports`.
    bool isSending() const { return !m_endpoint.isEmpty(); }
    // Reports made while not sending, oldest first.
    const QList<QJsonObject>& keptReports() const { return m_keptReports; }

private:
    QJsonObject newReport(const QString& level) const;
    // The text as it may leave: without personal data unless the options allow it.
    QString reportable(const QString& text) const;
    void submit(const QJsonObject& report);

    const Clock& m_clock;
    CrashReporterOptions m_options;
    QUrl m_endpoint;
    QJsonArray m_breadcrumbs;
    QList<QJsonObject> m_keptReports;
    QNetworkAccessManager m_network;
};

} // namespace voxlet
