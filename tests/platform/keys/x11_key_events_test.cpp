// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "delivery/paste_key.h"
#include "platform/keys/x11/x11_key_events.h"
#include "platform/pasteboard/x11/x11_pasteboard.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/memory_defaults.h"
#include "tests/support/private_x_server.h"
#include "tests/support/recording_telemetry.h"
#include "tests/support/virtual_clock.h"

#include <QProcess>
#include <gtest/gtest.h>

// Xlib's header defines macros (None, Bool) that break GoogleTest's; these two are enough.
extern "C" {
Display* XOpenDisplay(const char* name);
int XCloseDisplay(Display* display);
}

using namespace voxlet;

namespace {

// These tests run on a display of their own (see the main), so they may change its keymap.
void useLayout(const QStringList& setxkbmapArguments)
{
    // execute() waits for the program to end, so the layout is in place on return. It gives a
    // negative number if the program could not run, which fails here too.
    ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), setxkbmapArguments), 0);
}

// A text field in another process, with the keyboard focus.
class Receiver
{
public:
    Receiver()
    {
        // Connected before the start so that no output is missed. Only whole lines are taken, a
        // partial one stays buffered, and chopped(1) removes the newline so that waitFor() can
        // compare entire lines.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(QString::fromUtf8(m_process.readLine()).chopped(1));
        });
        // The platform is forced to xcb so that the receiver is an X client even when the session
        // would make Qt choose another one.
        m_process.start(QStringLiteral(PASTE_RECEIVER), {"-platform", "xcb"});
    }
    ~Receiver()
    {
        // The receiver runs until it is stopped, and waiting for its end keeps it from holding the
        // focus when the next one starts.
        m_process.kill();
        m_process.waitForFinished();
    }

    bool waitFor(const QString& line)
    {
        // Lines are kept once read, so one that came before the call, or out of the order of the
        // waits, still counts.
        return test::VirtualClock::settleUntil([&] { return m_lines.contains(line); });
    }

private:
    QProcess m_process;
    QStringList m_lines;
};

class X11KeyEventsTest : public ::testing::Test
{
protected:
    // The layout belongs to the server and would otherwise carry over into the next test.
    void TearDown() override { useLayout({"us"}); }

    test::MemoryDefaults defaults;
    Settings settings {defaults};
    test::RecordingCrashReporter crashReporter;
    test::RecordingAnalytics analytics;
    Telemetry telemetry {crashReporter, analytics, {}};
    X11Pasteboard pasteboard;
    X11KeyEvents keys;
    test::RecordingSound sound;
    test::RecordingUrlOpener opener;
    // Built from the members above, so it has to be declared after them.
    Delivery delivery {{settings, telemetry, pasteboard, keys, sound, opener}, QUrl()};
};

} // namespace

TEST_F(X11KeyEventsTest, TrustedExactlyWhenTheServerHasXTest)
{
    EXPECT_TRUE(keys.canPostHere()) << "this display";
    EXPECT_FALSE(X11KeyEvents(nullptr, nullptr).canPostHere()) << "no X connection";

    // A second server, started with the XTEST extension switched off, gives a working connection
    // that still cannot post keys.
    const test::PrivateXServer withoutXTest({"-extension", "XTEST"});
    ASSERT_FALSE(withoutXTest.display().isEmpty());
    Display* display = XOpenDisplay(withoutXTest.display().toLocal8Bit().constData());
    ASSERT_NE(display, nullptr);
    X11KeyEvents untrusted(display, nullptr);
    EXPECT_FALSE(untrusted.canPostHere()) << "server without XTEST";
    // Delivery must report the failure, not claim a paste that never reached the server.
    EXPECT_FALSE(Delivery({settings, telemetry, pasteboard, untrusted, sound, opener}, QUrl()).autoPaste());
    XCloseDisplay(display);
}

TEST_F(X11KeyEventsTest, PasteKeyIsTheKeyThatTypesVInTheServersLayout)
{
    const struct
    {
        const char* name;
        QStringList layout;
        // The key code, then the index of the layout to switch to if the first has no v. "ru,us"
        // gives 55 and 1. With variant ",dvorak" the first layout keeps its default and the second
        // is Dvorak, giving 60 and 1. Russian alone has no v at all, so the US position, 55, is
        // used with no switch.
        PasteKey expected;
    } cases[] = {
        {"US", {"us"}, {55, std::nullopt}},
        {"US Dvorak", {"us", "-variant", "dvorak"}, {60, std::nullopt}},
        {"German", {"de"}, {55, std::nullopt}},
        {"Russian alone: the ANSI position", {"ru"}, {55, std::nullopt}},
        {"Russian first, US second", {"ru,us"}, {55, 1}},
        {"US Dvorak second", {"ru,us", "-variant", ",dvorak"}, {60, 1}},
    };
    for (const auto& row : cases) {
        useLayout(row.layout);
        const auto keymap = keys.currentKeymap();
        ASSERT_TRUE(keymap) << row.name;
        EXPECT_EQ(findPasteKey(keymap), row.expected) << row.name;
        // The same Delivery serves all rows, so its answer has to follow the server's current
        // layout and not one remembered from an earlier row.
        EXPECT_EQ(delivery.pasteKeyCode(), row.expected.code) << row.name;
    }
}

TEST_F(X11KeyEventsTest, AutoPasteTypesTheClipboardIntoAnotherClient)
{
    const struct
    {
        const char* name;
        QStringList layout;
    } cases[] = {
        {"US", {"us"}},
        // A fixed key code would press Control-K here.
        {"US Dvorak", {"us", "-variant", "dvorak"}},
        // The chord is read in the US layout, so the target sees Control-v, not Control-м.
        {"Russian active beside US", {"ru,us"}},
    };
    for (const auto& row : cases) {
        useLayout(row.layout);
        // A new receiver for each row, so lines from the previous one cannot satisfy the waits
        // below.
        Receiver receiver;
        // Keys go to whichever window has the focus, so nothing is posted until the receiver
        // reports that it has it.
        ASSERT_TRUE(receiver.waitFor("ready")) << row.name;
        // The row's name makes each text different, so a clipboard left from an earlier row cannot
        // pass. The umlauts and the emoji also have to survive the trip.
        const QString text = QStringLiteral("Grüße aus %1 🎤").arg(row.name);

        delivery.copyToPasteboard(text);
        EXPECT_TRUE(delivery.autoPaste()) << row.name;

        // The receiver prints keysyms in hex, and 0x76 is the Latin "v".
        EXPECT_TRUE(receiver.waitFor("chord:76")) << row.name << ": the target saw Control with keysym v";
        // Under X the clipboard's owner hands over the content on request, so this process must
        // keep handling events while it waits for the text to appear.
        EXPECT_TRUE(receiver.waitFor("text:" + text)) << row.name;
        // For "ru,us" the chord needs layout 1, so 0 here shows that the user's own layout came
        // back afterwards.
        EXPECT_EQ(keys.currentKeymap()->activeLayout, 0u) << row.name << ": the active layout is restored";
    }
}
