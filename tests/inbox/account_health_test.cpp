// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Helpers for scripting account statuses and for reading back what was reported about them.
class AccountHealthTest : public InboxFixture
{
protected:
    // Appends the same answer several times. Answers are used up in order, one per account check;
    // once the queue is empty the fake lets the check succeed, so a test must queue enough to keep
    // a fault going.
    void answerStatus(AccountStatus status, int times)
    {
        for (int i = 0; i < times; ++i)
            cloud.accountStatusReplies.push_back(cloud.answer(status));
    }
    int notAvailableWarnings() const
    {
        return int(crashReporter.warningMessages().count("iCloud account not available"));
    }
    // Takes the status from the first matching warning. -1 means that none was sent, which keeps
    // it apart from 0, the value of an undetermined status.
    int reportedStatus() const
    {
        for (const auto& warning : crashReporter.warnings) {
            if (warning.message == "iCloud account not available")
                return warning.extras.value("status").toInt();
        }
        return -1;
    }
};

} // namespace

TEST_F(AccountHealthTest, AccountStatusMapsToStateAndText)
{
    const struct
    {
        const char* name;
        AccountStatus status;
        bool signedInLocally;
        CloudState cloud;
        const char* text;
        // A missing account while the machine says it is signed in is a contradiction and counts
        // as stuck on the first check. An undetermined status gets time first, so its row is still
        // checking.
        int stuckWarnings;
    } cases[] = {
        {"no account, signed in locally", AccountStatus::noAccount, true, CloudState::stuck(),
         "iCloud isn't responding", 1},
        {"no account", AccountStatus::noAccount, false, CloudState::noAccount(), "Sign in to iCloud", 0},
        {"needs attention", AccountStatus::temporarilyUnavailable, false, CloudState::needsAttention(),
         "iCloud needs attention in System Settings", 0},
        {"needs attention, signed in locally", AccountStatus::temporarilyUnavailable, true,
         CloudState::needsAttention(), "iCloud needs attention in System Settings", 0},
        {"restricted", AccountStatus::restricted, false, CloudState::checking(), "Checking iCloud…", 0},
        {"could not determine, signed in locally", AccountStatus::couldNotDetermine, true, CloudState::checking(),
         "Checking iCloud…", 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The old inbox goes before the recorders are cleared, so nothing from the previous row
        // can reach the new counts or use up the new answer.
        inbox.reset();
        crashReporter = {};
        cloud.accountStatusReplies.clear();
        localAccounts.signedIn = row.signedInLocally;
        answerStatus(row.status, 1);
        auto& box = start();
        clock.settle();
        EXPECT_EQ(box.cloud(), row.cloud);
        EXPECT_EQ(box.status(), row.text);
        EXPECT_EQ(crashReporter.warningMessages().count("iCloud stuck while signed in"), row.stuckWarnings);
        ASSERT_EQ(notAvailableWarnings(), 1);
        EXPECT_EQ(reportedStatus(), int(row.status));
        EXPECT_FALSE(box.zoneReady());
    }
}

TEST_F(AccountHealthTest, AnUnchangedStatusIsReportedOnceAndAgainAfterAvailable)
{
    // The first check and those at 15 s and 30 s take these three, the one at 45 s sees the
    // account available, and the last answer waits for the account change.
    answerStatus(AccountStatus::noAccount, 3);
    answerStatus(AccountStatus::available, 1);
    cloud.accountStatusReplies.push_back(cloud.answer(AccountStatus::noAccount));
    auto& box = start();
    clock.settle();
    clock.advance(30s);
    EXPECT_EQ(notAvailableWarnings(), 1);
    // 3 is the numeric value of the noAccount status.
    EXPECT_EQ(box.lastReportedAccountStatus(), 3);

    clock.advance(15s);
    EXPECT_EQ(box.status(), "Ready");
    // Success forgets the reported status, and this is what lets the same status be reported a
    // second time below.
    EXPECT_FALSE(box.lastReportedAccountStatus());

    // Starts a check at once, without waiting for the next turn of the loop.
    emit cloud.accountChanged();
    clock.settle();
    EXPECT_EQ(box.status(), "Sign in to iCloud");
    EXPECT_EQ(notAvailableWarnings(), 2);
}

TEST_F(AccountHealthTest, UndeterminedStatusWhileSignedInTurnsStuckAfter120s)
{
    localAccounts.signedIn = true;
    // More than the ten checks from 0 to 135 s need. Running out would make a check succeed and
    // end the fault.
    answerStatus(AccountStatus::couldNotDetermine, 20);
    auto& box = start();
    clock.settle();
    // The check at exactly 120 s is still within the limit; the one at 135 s is the first beyond
    // it.
    clock.advance(120s);
    EXPECT_EQ(box.cloud(), CloudState::checking());
    EXPECT_EQ(box.status(), "Checking iCloud…");

    clock.advance(15s);
    EXPECT_EQ(box.cloud(), CloudState::stuck());
    EXPECT_EQ(box.status(), "iCloud isn't responding");
    EXPECT_EQ(crashReporter.warningMessages().count("iCloud stuck while signed in"), 1);
}

TEST_F(AccountHealthTest, SettingTheWallClockNeitherRaisesNorHoldsBackStuck)
{
    const struct
    {
        const char* name;
        std::chrono::minutes wallJump;
        // How long the fault lasts by the monotonic clock, including the 2 s that pass before the
        // jump.
        std::chrono::seconds fault;
        CloudState cloud;
        int stuckWarnings;
    } cases[] = {
        {"set 10 min forward during a 4 s fault", 10min, 4s, CloudState::checking(), 0},
        {"set 10 min back during a 130 s fault", -10min, 130s, CloudState::stuck(), 1},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        inbox.reset();
        crashReporter = {};
        cloud.accountStatusReplies.clear();
        localAccounts.signedIn = true;
        answerStatus(AccountStatus::couldNotDetermine, 20);
        auto& box = start();
        clock.settle();
        clock.advance(2s);
        // Measured by wall time, the 4 s fault would look like 604 s and turn stuck, and the 130 s
        // one would look negative and never get there.
        clock.jumpWallClock(row.wallJump);
        clock.advance(row.fault - 2s);
        // Forces a check at the exact end of the fault, which falls between two turns of the 15 s
        // loop.
        box.resetAndCheck();
        clock.settle();
        EXPECT_EQ(box.cloud(), row.cloud);
        EXPECT_EQ(crashReporter.warningMessages().count("iCloud stuck while signed in"), row.stuckWarnings);
    }
}

TEST_F(AccountHealthTest, AStatusCallThatNeverAnswersCountsAsUndeterminedAfter15s)
{
    cloud.accountStatusReplies.push_back(cloud.hang<AccountStatus>());
    auto& box = start();
    clock.settle();
    // One millisecond short of the limit the pending call has changed nothing, neither the text
    // nor the reports.
    clock.advance(14999ms);
    EXPECT_EQ(box.status(), "Starting…");
    EXPECT_TRUE(crashReporter.warnings.isEmpty());

    clock.advance(1ms);
    EXPECT_EQ(box.cloud(), CloudState::checking());
    EXPECT_EQ(box.status(), "Checking iCloud…");
    ASSERT_EQ(notAvailableWarnings(), 1);
    // The timeout is reported with the value of an undetermined status, as if the service had
    // answered so.
    EXPECT_EQ(reportedStatus(), 0);
    // The check has ended even though its call never returned, so the loop can go on to the next
    // one.
    EXPECT_FALSE(box.isChecking());
}

TEST_F(AccountHealthTest, ResetAndRestartKeepTheTroubleSpell)
{
    localAccounts.signedIn = true;
    answerStatus(AccountStatus::couldNotDetermine, 20);
    auto& box = start();
    clock.settle();
    // The moment the trouble began. The stuck limit is measured from it.
    const auto spell = box.troubleSince();
    ASSERT_TRUE(spell);
    clock.advance(130s);
    box.resetAndCheck();
    clock.settle();
    // Had the reset begun a new spell, its check would see a fault of 0 s and the state would go
    // back to checking, so a user pressing the button could put off stuck for ever.
    EXPECT_EQ(box.troubleSince(), spell);
    EXPECT_EQ(box.cloud(), CloudState::stuck());
}

TEST_F(AccountHealthTest, RestartICloudRunsTheRestartStepPausesThenChecksOnce)
{
    auto& box = start();
    clock.settle();
    const int checksBefore = cloud.callCount("accountStatus");
    // Puts a complaint in place, so the texts below can only come from the restart.
    box.setStatus("iCloud isn't responding");

    box.restartICloud();
    clock.settle();
    EXPECT_EQ(box.status(), "Restarting iCloud…");
    EXPECT_EQ(box.cloud(), CloudState::checking());
    EXPECT_EQ(cloud.restarts, 1);
    // The restart leaves a breadcrumb for crash reports but sends no analytics event.
    EXPECT_EQ(analytics.eventNames(), QStringList {});
    EXPECT_EQ(crashReporter.breadcrumbs.last().message, "icloud_restart");

    // The pause is 5 s, well before the loop's own turn at 15 s, so the single extra check belongs
    // to the restart.
    clock.advance(4999ms);
    EXPECT_EQ(cloud.callCount("accountStatus"), checksBefore);
    clock.advance(1ms);
    EXPECT_EQ(cloud.callCount("accountStatus"), checksBefore + 1);
    EXPECT_EQ(box.status(), "Ready");
    EXPECT_EQ(box.generation(), 1);
}
