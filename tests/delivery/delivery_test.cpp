// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "tests/support/fake_delivery.h"
#include "tests/support/memory_defaults.h"
#include "tests/support/recording_telemetry.h"

#include <gtest/gtest.h>

using namespace voxlet;

namespace {

// Lets a test look at the rest of the world at the moment a setting is stored.
class WatchedDefaults final : public UserDefaults
{
public:
    QVariant value(const QString& key) const override { return values.value(key); }
    void setValue(const QString& key, const QVariant& value) override
    {
        // Runs before the value goes in, so the callback sees the world just ahead of the store.
        // With no callback set, storing works as usual.
        if (onStore)
            onStore();
        values.insert(key, value);
    }
    void remove(const QString& key) override { values.remove(key); }

    QVariantMap values;
    std::function<void()> onStore;
};

// Each key pairs a keycode with one list of texts per layout. For example, {55, {{"м"}, justV}} is
// key 55 typing м in layout 0 and v in layout 1.
Keymap keymapOf(LayoutIndex layoutCount, LayoutIndex active, QList<Keymap::Key> keys)
{
    return Keymap {layoutCount, active, std::move(keys)};
}

const QStringList justV {QStringLiteral("v")};

class DeliveryTest : public ::testing::Test
{
protected:
    // startTelemetry() is not called in this fixture, so the analytics recorder is marked as
    // configured by hand.
    DeliveryTest() { analytics.configuredWith = QStringLiteral("analytics.json"); }

    // Deliveries made here share the fixture's recorders and differ only in their help page.
    Delivery makeDelivery(QUrl help) { return Delivery({settings, telemetry, pasteboard, keys, sound, opener}, help); }

    WatchedDefaults defaults;
    Settings settings {defaults};
    test::RecordingCrashReporter crashReporter;
    test::RecordingAnalytics analytics;
    Telemetry telemetry {crashReporter, analytics, {}};
    test::RecordingPasteboard pasteboard;
    test::RecordingKeyEvents keys;
    test::RecordingSound sound;
    test::RecordingUrlOpener opener;
    const QUrl helpPage = QUrl::fromLocalFile(QStringLiteral("/usr/share/voxlet/help/auto-paste.html"));
    // Stays last: makeDelivery() uses the members above, which must be built by then.
    Delivery delivery = makeDelivery(helpPage);
};

} // namespace

TEST_F(DeliveryTest, CopyClearsThenWritesTheTextAsTheOnlyItem)
{
    delivery.copyToPasteboard(QStringLiteral("first"));
    delivery.copyToPasteboard(QStringLiteral("second line\nand more"));

    // The full list of calls is compared, so a write without a clear before it would fail, as
    // would text split at its line break.
    EXPECT_EQ(pasteboard.calls, (QStringList {"clear", "set first", "clear", "set second line\nand more"}));
    EXPECT_EQ(pasteboard.text, QStringLiteral("second line\nand more"));
}

TEST_F(DeliveryTest, AutoPastePostsOnlyWhenTheSettingIsOnAndTheDesktopTrustsUs)
{
    // The whole course of a successful paste: ask for trust, make an event source, read the
    // keymap, then press and release the key. With no keymap set, the key is 55.
    const QStringList posted {"canPostHere", "createEventSource", "currentKeymap", "down 55", "up 55"};
    // The rows show where the course ends early. With the setting off nothing is called, and
    // without trust it stops after canPostHere.
    const struct
    {
        const char* name;
        std::optional<QVariant> stored;
        bool trusted;
        bool enabled;
        bool pastes;
        QStringList calls;
    } cases[] = {
        {"setting never written", std::nullopt, true, true, true, posted},
        {"setting on", QVariant(true), true, true, true, posted},
        {"setting of another type reads as on", QVariant(QStringLiteral("false")), true, true, true, posted},
        {"setting off, trust not even asked", QVariant(false), true, false, false, {}},
        {"not trusted", QVariant(true), false, true, false, {"canPostHere"}},
        {"never written and not trusted", std::nullopt, false, true, false, {"canPostHere"}},
    };
    for (const auto& row : cases) {
        defaults.values.clear();
        if (row.stored)
            defaults.values.insert(settingsKey::autoPasteEnabled, *row.stored);
        keys.calls.clear();
        keys.trusted = row.trusted;

        // Enabled tells of the setting alone, so an untrusted desktop gives true here and false
        // from autoPaste().
        EXPECT_EQ(delivery.isAutoPasteEnabled(), row.enabled) << row.name;
        EXPECT_EQ(delivery.autoPaste(), row.pastes) << row.name;
        EXPECT_EQ(keys.calls, row.calls) << row.name;
    }
    // Delivering never prompts: the prompt belongs to the explicit request only.
    EXPECT_TRUE(opener.opened.isEmpty());
    EXPECT_TRUE(pasteboard.calls.isEmpty());
}

TEST_F(DeliveryTest, AutoPastePressesTheKeyThatTypesVInALayoutThatHasOne)
{
    const struct
    {
        const char* name;
        // In the third row layout 0 is active but only layout 1 has v, so the chord is wrapped in
        // selectLayout 1 and restoreLayout to leave the user's layout as it was. When no layout
        // has v, the key falls back to 55.
        std::optional<Keymap> keymap;
        QStringList events;
    } cases[] = {
        {"no keymap: the ANSI position", std::nullopt, {"down 55", "up 55"}},
        {"v elsewhere in the active layout", keymapOf(1, 0, {{55, {{"k"}}}, {60, {justV}}}), {"down 60", "up 60"}},
        {"active layout without v: the chord is read in the one with v",
         keymapOf(2, 0, {{55, {{"м"}, justV}}}),
         {"selectLayout 1", "down 55", "up 55", "restoreLayout"}},
        {"no layout with v", keymapOf(1, 0, {{55, {{"м"}}}}), {"down 55", "up 55"}},
    };
    for (const auto& row : cases) {
        keys.keymap = row.keymap;
        keys.calls.clear();

        EXPECT_TRUE(delivery.autoPaste()) << row.name;
        // Skips the first three calls, canPostHere, createEventSource and currentKeymap, which
        // come before the key events in each row.
        EXPECT_EQ(keys.calls.mid(3), row.events) << row.name;
    }
}

TEST_F(DeliveryTest, AutoPasteCountsAsPastedWhenNoEventCouldBeMade)
{
    keys.sourceAvailable = false;

    // The result is true although no key went down: it says that pasting was allowed and tried,
    // not that events were made.
    EXPECT_TRUE(delivery.autoPaste());
    EXPECT_EQ(keys.calls, (QStringList {"canPostHere", "createEventSource", "currentKeymap"}));
}

TEST_F(DeliveryTest, ToggleLogsFirstThenStoresThenAsksForTrustWhenSwitchedOnWithoutIt)
{
    const struct
    {
        const char* name;
        bool on;
        bool trusted;
        bool asksForTrust;
    } cases[] = {
        {"on, untrusted", true, false, true},
        {"on, trusted", true, true, false},
        {"off, untrusted", false, false, false},
    };
    for (const auto& row : cases) {
        analytics.events.clear();
        keys.calls.clear();
        opener.opened.clear();
        keys.trusted = row.trusted;
        // Starting at -1 tells a store that never happened from one that saw zero events.
        qsizetype eventsWhenStored = -1, keyCallsWhenStored = -1;
        // The callback refers to this pass's local variables, so it has to be set anew before each
        // toggle.
        defaults.onStore = [&] {
            eventsWhenStored = analytics.events.size();
            keyCallsWhenStored = keys.calls.size();
        };

        delivery.setAutoPasteEnabled(row.on);

        ASSERT_EQ(analytics.events.size(), 1) << row.name;
        EXPECT_EQ(analytics.events[0].name, QStringLiteral("autopaste_toggled")) << row.name;
        EXPECT_EQ(analytics.events[0].parameters, (EventParameters {{"on", qint64(row.on ? 1 : 0)}})) << row.name;
        // One event at the time of storing means the log came first; the zero key calls checked
        // next mean that trust is asked for only after the store.
        EXPECT_EQ(eventsWhenStored, 1) << row.name;
        EXPECT_EQ(keyCallsWhenStored, 0) << row.name;
        EXPECT_EQ(defaults.values.value(settingsKey::autoPasteEnabled), QVariant(row.on)) << row.name;
        EXPECT_EQ(keys.calls.contains("requestTrust"), row.asksForTrust) << row.name;
        // The help page opens exactly when trust is requested; switching off does neither, even on
        // an untrusted desktop.
        EXPECT_EQ(opener.opened, row.asksForTrust ? QList<QUrl> {helpPage} : QList<QUrl> {}) << row.name;
    }
}

TEST_F(DeliveryTest, RequestAccessibilityAsksThenOpensTheHelpPageWhenThereIsOne)
{
    delivery.requestAccessibility();
    EXPECT_EQ(keys.calls, QStringList {"requestTrust"});
    EXPECT_EQ(opener.opened, QList<QUrl> {helpPage});

    // Built on the same recorders, so its request is added to the first one's calls.
    auto withoutPage = makeDelivery(QUrl());
    withoutPage.requestAccessibility();
    EXPECT_EQ(keys.calls, (QStringList {"requestTrust", "requestTrust"}));
    // Still 1 from the first delivery: an empty address is not handed to the opener.
    EXPECT_EQ(opener.opened.size(), 1);
}
