// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telemetry/http_crash_reporter.h"

#include "platform/network/transport_policy.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUuid>

namespace voxlet {

namespace {

// Builds JSON reports of warnings and errors and either posts them or keeps a limited number in
// memory. start sets the options and the endpoint, and addBreadcrumb maintains a bounded trail of
// recent events. Both capture methods take a common base from newReport, which includes that
// trail, add their own fields and hand the result to submit, which chooses between sending and
// keeping.
constexpr int transferTimeoutMs = 30'000;

QString isoTimestamp(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString release()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        return {};
    return QCoreApplication::applicationName() + QLatin1Char('@') + version;
}

// The login name comes from the environment; when USER is unset or empty the object is empty, but
// the report still has its "user" field.
QJsonObject userIdentity()
{
    const QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? QJsonObject {} : QJsonObject {{QStringLiteral("username"), name}};
}

} // namespace

HttpCrashReporter::HttpCrashReporter(const Clock& clock)
    : m_clock(clock)
{
}

void HttpCrashReporter::start(const CrashReporterOptions& options)
{
    m_options = options;
    const QUrl endpoint(options.endpoint);
    // A refused endpoint becomes an empty URL and raises no error, so the caller is not told.
    m_endpoint = isTlsOrLoopback(endpoint) ? endpoint : QUrl();
}

void HttpCrashReporter::addBreadcrumb(const Breadcrumb& breadcrumb)
{
    m_breadcrumbs.append(QJsonObject {
        {QStringLiteral("timestamp"), isoTimestamp(m_clock.now())},
        {QStringLiteral("level"), breadcrumb.level},
        {QStringLiteral("category"), breadcrumb.category},
        {QStringLiteral("message"), breadcrumb.message},
    });
    // Each call adds one entry, so removing the oldest one is enough to hold the limit.
    if (m_breadcrumbs.size() > maxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

void HttpCrashReporter::captureWarning(const QString& message, const QVariantMap& extras)
{
    QJsonObject report = newReport(QStringLiteral("warning"));
    report.insert(QStringLiteral("message"), message);
    // Extras become JSON values here, so they should be of types that JSON can express.
    report.insert(QStringLiteral("extra"), QJsonObject::fromVariantMap(extras));
    submit(report);
}

void HttpCrashReporter::captureError(const ErrorReport& error, const QMap<QString, QString>& tags)
{
    QJsonObject report = newReport(QStringLiteral("error"));
    report.insert(QStringLiteral("exception"),
                  QJsonObject {
                      {QStringLiteral("domain"), error.domain},
                      {QStringLiteral("code"), error.code},
                      {QStringLiteral("description"), error.description},
                  });
    QJsonObject tagObject;
    for (auto tag = tags.begin(); tag != tags.end(); ++tag)
        tagObject.insert(tag.key(), tag.value());
    // The field is written even without tags, as an empty object.
    report.insert(QStringLiteral("tags"), tagObject);
    submit(report);
}

// Collects what both kinds of report share. The breadcrumbs are copied by value, so a kept report
// goes on showing the trail as it was at that moment, whatever is added later.
QJsonObject HttpCrashReporter::newReport(const QString& level) const
{
    // The Id128 form is 32 hexadecimal digits without braces or hyphens, new for each report.
    QJsonObject report {
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), isoTimestamp(m_clock.now())},
        {QStringLiteral("level"), level},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("breadcrumbs"), m_breadcrumbs},
    };
    if (const QString name = release(); !name.isEmpty())
        report.insert(QStringLiteral("release"), name);
    // The host name and login name are added only under this option, which is off by default; new
    // fields that identify the user or the machine belong in this block.
    if (m_options.sendDefaultPii) {
        report.insert(QStringLiteral("server_name"), QSysInfo::machineHostName());
        report.insert(QStringLiteral("user"), userIdentity());
    }
    return report;
}

void HttpCrashReporter::submit(const QJsonObject& report)
{
    // Without sending, reports stay in memory only. The oldest goes once the limit is passed, so a
    // long run cannot pile them up.
    if (!isSending()) {
        m_keptReports.append(report);
        if (m_keptReports.size() > maxKeptReports)
            m_keptReports.removeFirst();
        return;
    }
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted after this time, which also finishes the reply and lets it be
    // freed.
    request.setTransferTimeout(transferTimeoutMs);
    // Failures are ignored by design: the reply is only kept until it ends.
    QNetworkReply* reply = m_network.post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace voxlet
