// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/telemetry/http_analytics_client.h"
#include "platform/telemetry/http_crash_reporter.h"
#include "tests/platform/loopback_http_server.h"
#include "tests/support/virtual_clock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

// Runs the crash reporter and the analytics client against a loopback HTTP server, with a virtual
// clock that makes timestamps exact. Reports without an accepted endpoint are read back from the
// reporter's memory; with one, the tests read the request that reached the server. Requests leave
// only when the event loop runs, so a test waits for them before it looks. PrintTo gives gtest
// readable JSON in failure messages; it stands in the global namespace, where the lookup for a Qt
// type finds it, and wraps the value in an array because a QJsonDocument holds only an array or an
// object.
void PrintTo(const QJsonValue& value, std::ostream* out)
{
    *out << QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// Global because a Qt message handler is a plain function that can carry no state. It outlives a
// test, so a test that records clears it first.
QStringList printedMessages;

// While installed it takes the place of Qt's own output: messages of every type are stored and not
// printed.
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    printedMessages.append(message);
}

// gtest builds a new fixture for each test, so the server's request list, the clock and the folder
// start fresh. Reporters and clients are locals of the test bodies and so end before the clock
// they refer to.
class TelemetryHttpTest : public ::testing::Test
{
protected:
    // An existing file of the same name is replaced, which lets a loop reuse one name. The QFile
    // closes as the function returns, so the contents are on disk before the caller passes the
    // path on. A failed open is an EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    QString writeFile(const QString& name, const QByteArray& contents)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // The key is pasted in without JSON escaping, so it must contain no quote or backslash. An
    // empty key still gives well-formed JSON, which is how a test gets a readable but unusable
    // configuration.
    QString analyticsConfiguration(const QUrl& endpoint, const QByteArray& key)
    {
        return writeFile(QStringLiteral("analytics.json"),
                         R"({"endpoint": ")" + endpoint.toEncoded() + R"(", "apiKey": ")" + key + R"("})");
    }

    // The result points into the given list and is valid only as long as that list's storage is.
    // It is null when no request carries the event, so callers assert before they dereference.
    static const test::LoopbackHttpServer::Request* findEvent(const QList<test::LoopbackHttpServer::Request>& requests,
                                                              const QString& name)
    {
        for (const auto& request : requests) {
            if (request.json().value("event").toString() == name)
                return &request;
        }
        return nullptr;
    }

    test::VirtualClock clock;
    test::LoopbackHttpServer server;
    QTemporaryDir dir;
};

} // namespace

// An endpoint needs both an accepted scheme and an accepted host: ftp is refused even on the
// loopback address, and plain http is refused for another host. A refused endpoint does not lose
// the report.
TEST_F(TelemetryHttpTest, ReportsStayInMemoryWithoutAnAcceptedEndpoint)
{
    const struct
    {
        const char* name;
        const char* endpoint;
    } cases[] = {
        {"none configured", ""},
        {"plain http to another host", "http://reports.example/api/1"},
        {"another scheme", "ftp://127.0.0.1/reports"},
        {"not a URL", "://"},
    };
    for (const auto& row : cases) {
        // A new reporter for each row, so that the count of one kept report belongs to that row
        // alone.
        HttpCrashReporter reporter(clock);
        reporter.start({QString::fromLatin1(row.endpoint)});
        reporter.captureWarning("iCloud stuck while signed in", {});
        EXPECT_FALSE(reporter.isSending()) << row.name;
        EXPECT_EQ(reporter.keptReports().size(), 1) << row.name;
    }
}

TEST_F(TelemetryHttpTest, ReportCarriesLevelExtrasEnvironmentAndBreadcrumbsButNoPersonalDataByDefault)
{
    for (const bool allowPersonalData : {false, true}) {
        // Each pass needs its own clock. On the fixture's clock the second pass would start five
        // seconds late, and its report would read 10:00:10 instead of 10:00:05.
        test::VirtualClock rowClock;
        HttpCrashReporter reporter(rowClock);
        CrashReporterOptions options;
        options.sendDefaultPii = allowPersonalData;
        reporter.start(options);
        reporter.addBreadcrumb({"info", "event", "model_ready"});
        // Time passes between the breadcrumb and the warning so that the two timestamps differ:
        // the breadcrumb keeps 10:00:00, when it was added, and the report gets 10:00:05.
        rowClock.advance(std::chrono::seconds(5));
        reporter.captureWarning("iCloud account not available", {{"status", 3}});

        // Must stop the test on failure, since first() on an empty list is not allowed.
        ASSERT_EQ(reporter.keptReports().size(), 1);
        const QJsonObject report = reporter.keptReports().first();
        EXPECT_EQ(report.value("level"), "warning");
        EXPECT_EQ(report.value("message"), "iCloud account not available");
        EXPECT_EQ(report.value("extra").toObject().value("status").toInt(), 3);
        EXPECT_EQ(report.value("environment"), "production");
        EXPECT_EQ(report.value("timestamp"), "2025-03-01T10:00:05.000Z");
        EXPECT_EQ(report.value("event_id").toString().size(), 32);
        const QJsonArray crumbs = report.value("breadcrumbs").toArray();
        ASSERT_EQ(crumbs.size(), 1);
        EXPECT_EQ(crumbs[0].toObject().value("message"), "model_ready");
        EXPECT_EQ(crumbs[0].toObject().value("category"), "event");
        EXPECT_EQ(crumbs[0].toObject().value("level"), "info");
        EXPECT_EQ(crumbs[0].toObject().value("timestamp"), "2025-03-01T10:00:00.000Z");

        // Comparing with the flag checks both directions: the fields are absent by default and
        // present once personal data is allowed.
        EXPECT_EQ(report.contains("server_name"), allowPersonalData);
        EXPECT_EQ(report.contains("user"), allowPersonalData);
        const QByteArray text = QJsonDocument(report).toJson();
        // The search covers the whole report, so the host name is found under whatever key it
        // might appear. An empty host name has to be left out because every byte array contains
        // the empty string.
        if (!allowPersonalData && !QSysInfo::machineHostName().isEmpty()) {
            EXPECT_FALSE(text.contains(QSysInfo::machineHostName().toUtf8()));
        }
    }
}

TEST_F(TelemetryHttpTest, PathsInTheHomeFolderLeaveTheUserNameOutOfReportsByDefault)
{
    const QString home = QDir::homePath();
    if (home == QDir::rootPath())
        GTEST_SKIP() << "a home at the root names no one";
    // Only the home folder itself or a path below it is shortened to "~". With the home /home/me,
    // "/home/me/.local" becomes "~/.local", but "/home/me2/x" merely starts with the same
    // characters and must stay whole.
    const struct
    {
        const char* name;
        QString text;
        QString reported;
    } cases[] = {
        {"a quoted file", "Cannot read \"" + home + "/.local/share/x.m4a\": bad",
         "Cannot read \"~/.local/share/x.m4a\": bad"},
        {"the folder itself", "Cannot create " + home + ".", "Cannot create ~."},
        {"another user's folder", "Cannot create " + home + "2/x.", "Cannot create " + home + "2/x."},
        {"no path", "The network connection was lost.", "The network connection was lost."},
    };
    for (const auto& row : cases) {
        for (const bool allowPersonalData : {false, true}) {
            HttpCrashReporter reporter(clock);
            CrashReporterOptions options;
            options.sendDefaultPii = allowPersonalData;
            reporter.start(options);
            // The same text enters by three routes, the error's description, the warning's message
            // and a string among the extras, and each has to be shortened. The number 3 shows that
            // other extras pass through unchanged.
            reporter.captureError({"VoxletSpeechErrorDomain", 5, row.text}, {{"area", "transcription"}});
            reporter.captureWarning(row.text, {{"where", row.text}, {"status", 3}});

            ASSERT_EQ(reporter.keptReports().size(), 2);
            const std::string expected = (allowPersonalData ? row.text : row.reported).toStdString();
            // Kept reports are in the order of capture: the error is at 0, the warning at 1.
            const QJsonObject error = reporter.keptReports()[0];
            EXPECT_EQ(error.value("exception").toObject().value("description").toString().toStdString(), expected)
                << row.name;
            const QJsonObject warning = reporter.keptReports()[1];
            EXPECT_EQ(warning.value("message").toString().toStdString(), expected) << row.name;
            EXPECT_EQ(warning.value("extra").toObject().value("where").toString().toStdString(), expected) << row.name;
            EXPECT_EQ(warning.value("extra").toObject().value("status").toInt(), 3) << row.name;
        }
    }
}

// Both lists drop their oldest entries. Of warnings 0 to 59 the first one kept is 10, which leaves
// 50; of events 0 to 149 the first one kept is 50, which leaves 100.
TEST_F(TelemetryHttpTest, BreadcrumbsAndKeptReportsAreBounded)
{
    HttpCrashReporter reporter(clock);
    reporter.start({});
    for (int i = 0; i < 150; ++i)
        reporter.addBreadcrumb({"info", "event", QStringLiteral("event %1").arg(i)});
    for (int i = 0; i < 60; ++i)
        reporter.captureWarning(QStringLiteral("warning %1").arg(i), {});

    const auto& kept = reporter.keptReports();
    ASSERT_EQ(kept.size(), HttpCrashReporter::maxKeptReports);
    EXPECT_EQ(kept.first().value("message"), "warning 10");
    // The last report is read after 60 warnings, and its trail still ends with event 149: captured
    // warnings do not push breadcrumbs out.
    const QJsonArray crumbs = kept.last().value("breadcrumbs").toArray();
    ASSERT_EQ(crumbs.size(), HttpCrashReporter::maxBreadcrumbs);
    EXPECT_EQ(crumbs.first().toObject().value("message"), "event 50");
    EXPECT_EQ(crumbs.last().toObject().value("message"), "event 149");
}

TEST_F(TelemetryHttpTest, ErrorReportIsPostedWithoutWaitingForTheServer)
{
    // The server takes the request but does not reply, so nothing below can depend on an answer.
    server.setAnswering(false);
    HttpCrashReporter reporter(clock);
    reporter.start({server.url("/api/1/reports").toString()});
    reporter.addBreadcrumb({"info", "event", "recording_received"});
    reporter.captureError({"CKErrorDomain", 6, "Service unavailable"}, {{"area", "cloudkit"}});

    // No event loop has run since captureError, so a request seen here would mean that the call
    // itself had done the sending.
    EXPECT_TRUE(server.requests().isEmpty()) << "the caller was held until the request went out";
    ASSERT_TRUE(server.waitForRequests(1));
    const auto& request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/1/reports");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    const QJsonObject report = request.json();
    EXPECT_EQ(report.value("level"), "error");
    EXPECT_EQ(report.value("tags").toObject().value("area"), "cloudkit");
    const QJsonObject exception = report.value("exception").toObject();
    EXPECT_EQ(exception.value("domain"), "CKErrorDomain");
    EXPECT_EQ(exception.value("code").toInt(), 6);
    EXPECT_EQ(exception.value("description"), "Service unavailable");
    EXPECT_EQ(report.value("breadcrumbs").toArray().first().toObject().value("message"), "recording_received");
    // A report that was sent is not kept as well, even though the server has not answered.
    EXPECT_TRUE(reporter.keptReports().isEmpty());
}

TEST_F(TelemetryHttpTest, AnalyticsConfigurationMustBeUsable)
{
    const QByteArray endpoint = server.url("/events").toEncoded();
    // Each row spoils one thing. In the raw string \r\n stays a JSON escape, so the parsed key
    // holds a real line break, which would end the authorization header and begin another. Plain
    // http is accepted for the loopback address only.
    const struct
    {
        const char* name;
        QByteArray contents;
        bool configured;
    } cases[] = {
        {"https endpoint and key", R"({"endpoint": "https://analytics.example/v1/events", "apiKey": "k-123"})", true},
        {"loopback endpoint", R"({"endpoint": ")" + endpoint + R"(", "apiKey": "k-123"})", true},
        {"plain http to another host", R"({"endpoint": "http://analytics.example/e", "apiKey": "k-123"})", false},
        {"no key", R"({"endpoint": "https://analytics.example/e"})", false},
        {"empty key", R"({"endpoint": "https://analytics.example/e", "apiKey": ""})", false},
        {"key that would break the header", R"({"endpoint": "https://a.example/e", "apiKey": "k\r\nX-Evil: 1"})",
         false},
        {"endpoint not a string", R"({"endpoint": 42, "apiKey": "k-123"})", false},
        {"not an object", R"(["https://analytics.example/e", "k-123"])", false},
        {"not JSON", "endpoint=https://analytics.example/e", false},
    };
    for (const auto& row : cases) {
        HttpAnalyticsClient client(clock);
        client.configure(writeFile("analytics.json", row.contents));
        EXPECT_EQ(client.isConfigured(), row.configured) << row.name;
    }

    HttpAnalyticsClient client(clock);
    client.configure(dir.filePath("missing.json"));
    EXPECT_FALSE(client.isConfigured()) << "missing file";
    // A usable file comes first so that the client has something to lose: the truncated "{" must
    // clear the earlier endpoint and key, not leave them in force.
    client.configure(writeFile("good.json", R"({"endpoint": "https://a.example/e", "apiKey": "k"})"));
    client.configure(writeFile("bad.json", "{"));
    EXPECT_FALSE(client.isConfigured()) << "a later unusable file turns analytics off";
}

TEST_F(TelemetryHttpTest, EventsCarryParametersOnlyWhenGivenAndTheKeyOnlyInTheHeader)
{
    printedMessages.clear();
    // Installed before configure() so that whatever is printed while the key is read is recorded
    // too.
    const QtMessageHandler previousHandler = qInstallMessageHandler(recordMessage);
    HttpAnalyticsClient client(clock);
    client.configure(analyticsConfiguration(server.url("/v1/events"), "secret-key-7"));
    ASSERT_TRUE(client.isConfigured());
    // The value comes first and the name second: this call becomes {"app": "mac"} in the request.
    client.setUserProperty("mac", "app");
    client.logEvent("recording_received", EventParameters {{"source", QString("watch")}, {"words", qint64(3)}});
    client.logEvent("icloud_restart", std::nullopt);

    ASSERT_TRUE(server.waitForRequests(2));
    // Put back only after both requests have arrived, so the recording covers sending as well as
    // configuration.
    qInstallMessageHandler(previousHandler);
    EXPECT_FALSE(printedMessages.join('\n').contains("secret-key-7"));
    // Looked up by name, so the test does not depend on the order in which the two requests
    // arrive.
    const auto* withParameters = findEvent(server.requests(), "recording_received");
    const auto* without = findEvent(server.requests(), "icloud_restart");
    ASSERT_TRUE(withParameters && without);
    for (const auto* request : {withParameters, without}) {
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->path, "/v1/events");
        EXPECT_EQ(request->headers.value("authorization"), "Bearer secret-key-7");
        EXPECT_FALSE(request->body.contains("secret-key-7"));
        EXPECT_FALSE(request->path.contains("secret-key-7"));
        EXPECT_EQ(request->json().value("user_properties").toObject(), QJsonObject({{"app", "mac"}}));
        EXPECT_EQ(request->json().value("timestamp"), "2025-03-01T10:00:00.000Z");
    }
    EXPECT_EQ(withParameters->json().value("params").toObject(), QJsonObject({{"source", "watch"}, {"words", 3}}));
    // Without parameters the key is missing altogether; an empty object would not pass.
    EXPECT_FALSE(without->json().contains("params"));
}

// Events logged before a usable configuration are dropped, not queued for later.
TEST_F(TelemetryHttpTest, NothingIsSentWhileUnconfigured)
{
    HttpAnalyticsClient client(clock);
    client.logEvent("before_configuration", std::nullopt);
    client.configure(analyticsConfiguration(server.url("/v1/events"), ""));
    client.logEvent("with_an_unusable_configuration", std::nullopt);
    client.configure(analyticsConfiguration(server.url("/v1/events"), "k"));
    client.logEvent("configured", std::nullopt);

    ASSERT_TRUE(server.waitForRequests(1));
    // A second request could still be on its way after the first. Letting the event loop settle
    // gives it time to arrive, so that a count of one means the other events were dropped and not
    // just late.
    test::VirtualClock::settle();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().json().value("event"), "configured");
}
