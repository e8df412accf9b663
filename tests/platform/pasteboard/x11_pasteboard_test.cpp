// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "platform/pasteboard/x11/x11_pasteboard.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/memory_defaults.h"
#include "tests/support/recording_telemetry.h"
#include "tests/support/virtual_clock.h"

#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// Reads the clipboard from another process while this one keeps serving it.
QByteArray readClipboard(const QStringList& extraArguments = {})
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), QStringList {"-o", "-selection", "clipboard"} + extraArguments);
    // This process owns the clipboard and must answer xclip's request from its own event loop. A
    // blocking wait would leave both sides waiting for each other.
    const bool finished = test::VirtualClock::settleUntil([&] { return xclip.state() == QProcess::NotRunning; });
    EXPECT_TRUE(finished) << "xclip did not finish";
    return xclip.readAllStandardOutput();
}

// Joins the real X11 pasteboard to a Delivery whose other collaborators are recording fakes.
// Delivery is built from the members above it, so it has to stay declared last.
class X11PasteboardTest : public ::testing::Test
{
protected:
    test::MemoryDefaults defaults;
    Settings settings {defaults};
    test::RecordingCrashReporter crashReporter;
    test::RecordingAnalytics analytics;
    Telemetry telemetry {crashReporter, analytics, {}};
    X11Pasteboard pasteboard;
    test::RecordingKeyEvents keys;
    test::RecordingSound sound;
    test::RecordingUrlOpener opener;
    Delivery delivery {{settings, telemetry, pasteboard, keys, sound, opener}, QUrl()};
};

} // namespace

// Compares raw bytes, so a changed encoding, a lost final line feed or text taken for an option
// would each show up.
TEST_F(X11PasteboardTest, AnotherProcessReadsExactlyTheCopiedText)
{
    const struct
    {
        const char* name;
        QString text;
    } cases[] = {
        {"plain", "Hello there"},
        {"beyond ASCII", "Grüße — 你好 🎤"},
        {"several lines", "first line\nsecond line\n"},
        {"looks like an option", "-o -selection primary"},
    };
    for (const auto& row : cases) {
        delivery.copyToPasteboard(row.text);
        EXPECT_EQ(readClipboard(), row.text.toUtf8()) << row.name;
    }
}

TEST_F(X11PasteboardTest, OnlyPlainTextIsOffered)
{
    delivery.copyToPasteboard(QStringLiteral("<b>not rich</b>"));

    // The names a plain text owner may offer, including the protocol's own such as TARGETS and
    // MULTIPLE. A target outside this set, such as text/html, fails the test.
    const QSet<QByteArray> plainTextTargets {
        "TIMESTAMP", "TARGETS", "MULTIPLE",      "SAVE_TARGETS", "UTF8_STRING",
        "STRING",    "TEXT",    "COMPOUND_TEXT", "text/plain",   "text/plain;charset=utf-8"};
    const auto targets = readClipboard({"-t", "TARGETS"}).split('\n');
    // Without this check an empty answer would pass the loop below, which accepts the empty part
    // after the last line feed.
    EXPECT_TRUE(targets.contains("UTF8_STRING"));
    for (const auto& target : targets)
        EXPECT_TRUE(target.isEmpty() || plainTextTargets.contains(target)) << target.constData();
}
