// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/telemetry.h"
#include "platform/cloud/cloud_error.h"
#include "tests/support/recording_telemetry.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

class TelemetryTest : public ::testing::Test
{
protected:
    Telemetry start(bool withAnalyticsConfiguration)
    {
        const QString path = dir.filePath("analytics.json");
        if (withAnalyticsConfiguration) {
            QFile file(path);
            // Opening for writing creates an empty file; its presence is enough, as nothing is put
            // in it.
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
        Telemetry telemetry(crashReporter, analytics, {QStringLiteral("https://reports.example/1"), path});
        telemetry.startTelemetry();
        return telemetry;
    }

    QTemporaryDir dir;
    test::RecordingCrashReporter crashReporter;
    test::RecordingAnalytics analytics;
};

} // namespace

TEST_F(TelemetryTest, StartConfiguresTheCrashReporterThenAnalyticsWhenItsFileExists)
{
    // The returned object is dropped at once; the checks below need only the recorders.
    start(true);
    ASSERT_EQ(crashReporter.started.size(), 1);
    const auto& options = crashReporter.started.first();
    EXPECT_EQ(options.endpoint, "https://reports.example/1");
    EXPECT_FALSE(options.sendDefaultPii);
    EXPECT_EQ(options.environment, "production");
    // A rate of 0.2 means about one trace in five is sent.
    EXPECT_DOUBLE_EQ(options.tracesSampleRate, 0.2);
    EXPECT_EQ(analytics.configuredWith, dir.filePath("analytics.json"));
    ASSERT_EQ(analytics.userProperties.size(), 1);
    EXPECT_EQ(analytics.userProperties.first(), std::make_pair(QStringLiteral("app"), QStringLiteral("mac")));
}

TEST_F(TelemetryTest, LogEventSendsAnalyticsOnlyWhenConfiguredAndAlwaysLeavesABreadcrumb)
{
    const struct
    {
        const char* name;
        bool configured;
        EventParameters parameters;
        // An event without parameters must arrive with no parameter object at all, not with an
        // empty one.
        bool expectParameterObject;
    } cases[] = {
        {"configured, no parameters", true, {}, false},
        {"configured, with parameters", true, {{"on", qint64(1)}}, true},
        {"not configured, no parameters", false, {}, false},
        {"not configured, with parameters", false, {{"on", qint64(0)}}, false},
    };
    for (const auto& row : cases) {
        // Each row starts telemetry again, so without the reset the second row would find two
        // breadcrumbs where one is expected.
        crashReporter = {};
        analytics = {};
        auto telemetry = start(row.configured);
        telemetry.logEvent("icloud_restart", row.parameters);

        ASSERT_EQ(crashReporter.breadcrumbs.size(), 1) << row.name;
        EXPECT_EQ(crashReporter.breadcrumbs.first().level, "info");
        EXPECT_EQ(crashReporter.breadcrumbs.first().category, "event");
        EXPECT_EQ(crashReporter.breadcrumbs.first().message, "icloud_restart");
        // The breadcrumb above is expected in all four rows, the analytics event only in the two
        // configured ones.
        ASSERT_EQ(analytics.events.size(), row.configured ? 1 : 0) << row.name;
        if (row.configured) {
            EXPECT_EQ(analytics.events.first().parameters.has_value(), row.expectParameterObject) << row.name;
            if (row.expectParameterObject) {
                EXPECT_EQ(*analytics.events.first().parameters, row.parameters);
            }
        }
        // Calling start(false) does not delete the file, so the third row would still count as
        // configured if the second row's file were left.
        QFile::remove(dir.filePath("analytics.json"));
    }
}

TEST_F(TelemetryTest, ReportsCarryTheirLevelExtrasAndArea)
{
    auto telemetry = start(false);
    telemetry.reportWarning("iCloud account not available", {{"status", 3}});
    telemetry.reportError(cloud::CloudError(cloud::CloudErrorCode::serviceUnavailable, "Service unavailable"),
                          "cloudkit");

    ASSERT_EQ(crashReporter.warnings.size(), 1);
    EXPECT_EQ(crashReporter.warnings.first().message, "iCloud account not available");
    EXPECT_EQ(crashReporter.warnings.first().extras.value("status").toInt(), 3);
    ASSERT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.errors.first().tags.value("area"), "cloudkit");
    // The reporter gets the error code as a plain number, and serviceUnavailable is 6. A
    // renumbered enum would change what reports show.
    EXPECT_EQ(crashReporter.errors.first().error.code, 6);
    EXPECT_EQ(crashReporter.errors.first().error.description, "Service unavailable");
}
