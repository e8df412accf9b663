// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/inbox_fixture.h"

#include <QSignalSpy>

using namespace voxlet;
using namespace voxlet::test;

namespace {

// Pins down the values a new inbox holds, the text it derives for a problem, and which writes make
// it signal a change. Tests that need an inbox create it with the fixture's start(), then write
// through its setters or emit the fixture's sleep signals and read the result back. Neither the
// clock nor the event loop is run between the two, so an effect has to be in place when the call
// returns.
class InboxStateTest : public InboxFixture
{
};

} // namespace

TEST_F(InboxStateTest, FreshInboxStartsWithItsInitialValues)
{
    auto& box = start();
    EXPECT_EQ(box.status(), "Starting…");
    EXPECT_FALSE(box.isBusy());
    EXPECT_EQ(box.cloud(), CloudState::checking());
    EXPECT_EQ(box.model(), TranscriberState::idle());
    EXPECT_EQ(box.receivedCount(), 0);
    EXPECT_FALSE(box.zoneReady());
    EXPECT_FALSE(box.isChecking());
    EXPECT_EQ(box.checkStartedAt(), MonotonicTime());
    EXPECT_EQ(box.generation(), 0);
    EXPECT_FALSE(box.troubleSince());
    EXPECT_TRUE(box.failures().isEmpty());
    EXPECT_EQ(box.sessionActiveUntil(), MonotonicTime());
    EXPECT_FALSE(box.isAsleep());
    EXPECT_TRUE(box.history().entries.isEmpty());
    EXPECT_FALSE(box.problemText());
}

TEST_F(InboxStateTest, CreatingTheInboxResolvesTheStorageFolders)
{
    start();
    EXPECT_TRUE(QFileInfo(QDir(dataHome.path()).filePath("Voxlet/History")).isDir());
}

// A cloud problem wins over a model problem: with no account and a failed model, the iCloud text
// is expected. Checking and ready are no problem in themselves, so there the model decides: failed
// gives a text, loading gives none.
TEST_F(InboxStateTest, ProblemTextFollowsTheCloudStateThenTheModel)
{
    const struct
    {
        const char* name;
        CloudState cloud;
        TranscriberState model;
        std::optional<QString> expected;
    } cases[] = {
        {"checking", CloudState::checking(), TranscriberState::ready(), std::nullopt},
        {"ready", CloudState::ready(), TranscriberState::loading(), std::nullopt},
        {"ready, model failed", CloudState::ready(), TranscriberState::failed("x"), "Speech model couldn't download"},
        {"checking, model failed", CloudState::checking(), TranscriberState::failed("x"),
         "Speech model couldn't download"},
        {"no account", CloudState::noAccount(), TranscriberState::failed("x"), "Sign in to iCloud on this Mac"},
        {"needs attention", CloudState::needsAttention(), TranscriberState::ready(),
         "iCloud needs attention in System Settings"},
        {"stuck", CloudState::stuck(), TranscriberState::ready(), "iCloud on this Mac isn't responding"},
        {"unavailable", CloudState::unavailable("The request timed out."), TranscriberState::ready(),
         "iCloud isn't reachable"},
    };
    auto& box = start();
    for (const auto& row : cases) {
        // One inbox serves all rows, so both states are written each time; otherwise the row
        // before would leak into the result.
        box.setCloud(row.cloud);
        box.setModel(row.model);
        EXPECT_EQ(box.problemText(), row.expected) << row.name;
    }
}

TEST_F(InboxStateTest, EqualWritesNotifyNobodyWhileHistoryAndGenerationAlwaysDo)
{
    auto& box = start();
    QSignalSpy status(&box, &Inbox::statusChanged);
    QSignalSpy cloudState(&box, &Inbox::cloudChanged);
    QSignalSpy model(&box, &Inbox::modelChanged);
    QSignalSpy history(&box, &Inbox::historyChanged);
    QSignalSpy generation(&box, &Inbox::generationChanged);

    // These equal a fresh inbox's values, so they have to come before the other writes.
    box.setStatus("Starting…");
    box.setCloud(CloudState::checking());
    box.setModel(TranscriberState::idle());
    EXPECT_EQ(status.count() + cloudState.count() + model.count(), 0);

    box.setStatus("Ready");
    // The kind stays the same and just the message differs, which still counts as a change; the
    // repeated 0.5 below does not.
    box.setCloud(CloudState::unavailable("a"));
    box.setCloud(CloudState::unavailable("b"));
    box.setModel(TranscriberState::downloading(0.5));
    box.setModel(TranscriberState::downloading(0.5));
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(cloudState.count(), 2);
    EXPECT_EQ(model.count(), 1);

    box.setHistory(box.history());
    box.setHistory(box.history());
    box.bumpGeneration();
    EXPECT_EQ(history.count(), 2);
    EXPECT_EQ(generation.count(), 1);
}

// Equality covers the fraction and the message as well as the kind, and NaN compares unequal to
// itself under IEEE rules.
TEST_F(InboxStateTest, NanDownloadFractionNeverEqualsItself)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(TranscriberState::downloading(nan), TranscriberState::downloading(nan));
    EXPECT_EQ(TranscriberState::failed("a"), TranscriberState::failed("a"));
    EXPECT_NE(TranscriberState::failed("a"), TranscriberState::failed("b"));
}

TEST_F(InboxStateTest, WillSleepThenDidWakeLeavesTheInboxAwake)
{
    auto& box = start();
    emit sleepMonitor.willSleep();
    EXPECT_TRUE(box.isAsleep());
    emit sleepMonitor.didWake();
    EXPECT_FALSE(box.isAsleep());
}
