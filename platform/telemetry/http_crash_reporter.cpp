// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telemetry/http_crash_reporter.h"

#include "platform/network/transport_policy.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace voxlet {

namespace {

// Builds JSON problem reports and either posts them or keeps them in memory. Both capture methods
// start from a common report that includes the current breadcrumbs, add their own fields and hand
// it to one submit step. The endpoint accepted at start decides between posting and keeping, so
// reports made before start are kept. Both the breadcrumb list and the kept reports are bounded
// and drop their oldest entry first.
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

QJsonObject userIdentity()
{
    const QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? QJsonObject {} : QJsonObject {{QStringLiteral("username"), name}};
}

// Error texts name files, and a path in the home folder carries the user's name: it becomes "~".
// Only the whole folder name counts, so "/home/al" leaves "/home/alice" alone.
QString withoutHomeFolder(const QString& text)
{
    const QString home = QDir::homePath();
    // A home of "/" is left out because replacing it would put "~" in place of separators
    // throughout unrelated paths.
    if (home.isEmpty() || home == QDir::rootPath() || !text.contains(home))
        return text;
    // The double negative also accepts the end of the text: what follows must be nothing or one of
    // the listed separators. With home "/home/al", "/home/al/a.wav" becomes "~/a.wav".
    static const QString endOfName = QStringLiteral("(?![^/\\s\"'(),:;.])");
    return QString(text).replace(QRegularExpression(QRegularExpression::escape(home) + endOfName), QStringLiteral("~"));
}

} // namespace

// The clock is held by reference and must outlive the reporter.
HttpCrashReporter::HttpCrashReporter(const Clock& clock)
    : m_clock(clock)
{
}

void HttpCrashReporter::start(const CrashReporterOptions& options)
{
    m_options = options;
    const QUrl endpoint(options.endpoint);
    // A refused endpoint is stored as an empty URL, which is what makes isSending() false.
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
    // Entries arrive one at a time, so removing one is enough to restore the limit: the 101st
    // pushes out the first.
    if (m_breadcrumbs.size() > maxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

void HttpCrashReporter::captureWarning(const QString& message, const QVariantMap& extras)
{
    QJsonObject report = newReport(QStringLiteral("warning"));
    report.insert(QStringLiteral("message"), reportable(message));
    QVariantMap values = extras;
    // Works on a copy of the caller's map; values that are not strings, such as numbers, keep
    // their type in the JSON.
    for (QVariant& value : values) {
        if (value.typeId() == QMetaType::QString)
            value = reportable(value.toString());
    }
    report.insert(QStringLiteral("extra"), QJsonObject::fromVariantMap(values));
    submit(report);
}

void HttpCrashReporter::captureError(const ErrorReport& error, const QMap<QString, QString>& tags)
{
    QJsonObject report = newReport(QStringLiteral("error"));
    report.insert(QStringLiteral("exception"),
                  QJsonObject {
                      {QStringLiteral("domain"), error.domain},
                      {QStringLiteral("code"), error.code},
                      {QStringLiteral("description"), reportable(error.description)},
                  });
    QJsonObject tagObject;
    // Iterators are used because a range-based for over a QMap yields only the values, and the
    // keys are needed here.
    for (auto tag = tags.begin(); tag != tags.end(); ++tag)
        tagObject.insert(tag.key(), tag.value());
    report.insert(QStringLiteral("tags"), tagObject);
    submit(report);
}

QJsonObject HttpCrashReporter::newReport(const QString& level) const
{
    // The breadcrumbs go in by value, so ones added later do not change a report that is already
    // built or kept.
    QJsonObject report {
        {QStringLiteral("event_id"), QUuid::createUuid().toString(QUuid::Id128)},
        {QStringLiteral("timestamp"), isoTimestamp(m_clock.now())},
        {QStringLiteral("level"), level},
        {QStringLiteral("environment"), m_options.environment},
        {QStringLiteral("os"), QSysInfo::prettyProductName()},
        {QStringLiteral("breadcrumbs"), m_breadcrumbs},
    };
    // Without an application version the key is left out rather than sent empty.
    if (const QString name = release(); !name.isEmpty())
        report.insert(QStringLiteral("release"), name);
    if (m_options.sendDefaultPii) {
        report.insert(QStringLiteral("server_name"), QSysInfo::machineHostName());
        report.insert(QStringLiteral("user"), userIdentity());
    }
    return report;
}

QString HttpCrashReporter::reportable(const QString& text) const
{
    return m_options.sendDefaultPii ? text : withoutHomeFolder(text);
}

void HttpCrashReporter::submit(const QJsonObject& report)
{
    // Kept reports are bounded as well, so a long run without an endpoint cannot grow memory
    // without limit.
    if (!isSending()) {
        m_keptReports.append(report);
        if (m_keptReports.size() > maxKeptReports)
            m_keptReports.removeFirst();
        return;
    }
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A stalled transfer is aborted after this time, which also emits finished, so the reply below
    // is still released.
    request.setTransferTimeout(transferTimeoutMs);
    // Failures are ignored by design: the reply is only kept until it ends.
    QNetworkReply* reply = m_network.post(request, QJsonDocument(report).toJson(QJsonDocument::Compact));
    // The reply is deleted through the event loop, since it must not be destroyed directly while
    // it is emitting its own signal.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace voxlet
