// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/change_token_archive.h"
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

class CheckCycleTest : public InboxFixture
{
protected:
    // A UTC time on the fake clock's current day, for the modification dates of records.
    QDateTime at(int hour, int minute, int second = 0) const
    {
        return QDateTime(clock.now().date(), QTime(hour, minute, second), Qt::UTC);
    }
    // Gives nullopt both when nothing is stored and when the archive cannot be read back, so
    // comparing with a text fails in either case.
    std::optional<QString> storedToken() const
    {
        const auto archive = settings.zoneChangeToken();
        if (!archive)
            return std::nullopt;
        const auto token = unarchiveChangeToken(*archive);
        return token ? std::optional(QString::fromUtf8(token->bytes)) : std::nullopt;
    }
    // Goes through the same archive format the inbox reads, as if an earlier run had left the
    // token.
    void storeToken(const QString& token) { settings.setZoneChangeToken(archiveChangeToken({token.toUtf8()})); }
    // Counts from the recorded calls, so clearing cloud.calls starts it again at 0.
    int fetches() const { return cloud.callCount("zoneChanges"); }
};

} // namespace

TEST_F(CheckCycleTest, ChecksAtStartThenEvery15sAndEvery3sInsideTheFastPollingWindow)
{
    cloud.zoneChangesReplies.push_back(cloud.answer(changes({}, "t1")));
    auto& box = start();
    clock.settle();
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(box.status(), "Ready");
    EXPECT_EQ(box.cloud(), CloudState::ready());
    EXPECT_EQ(storedToken(), "t1");

    clock.advance(14999ms);
    EXPECT_EQ(fetches(), 1);
    // Dated 1 ms ahead, which is the very moment of the next check, so the window measured from
    // the ping ends exactly 300 s after that check.
    cloud.zoneChangesReplies.push_back(cloud.answer(changes({pingRecord("ping", clock.now().addMSecs(1))}, "t2")));
    clock.advance(1ms);
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(box.sessionActiveUntil(), clock.monotonicNow() + 300s);

    clock.advance(3s);
    EXPECT_EQ(fetches(), 3);
    // 98 more checks at 3 s each: 3 + 98 = 101. This stops 3 s before the window closes.
    clock.advance(294s); // the window closes 300 s after the ping
    EXPECT_EQ(fetches(), 101);
    // Only one more check in these 15 s; at the fast pace there would be five.
    clock.advance(15s);
    EXPECT_EQ(fetches(), 102);
}

TEST_F(CheckCycleTest, ARunningCheckBlocksANewOneUntilItCountsAsHungAt300s)
{
    // The fetch never answers, so the check stays open until something gives up on it.
    cloud.zoneChangesReplies.push_back(cloud.hang<ZoneChanges>());
    auto& box = start();
    clock.settle();
    ASSERT_TRUE(box.isChecking());

    clock.advance(299s);
    // Asking by hand is refused as well while the running check is under its limit.
    box.check();
    clock.settle();
    EXPECT_EQ(fetches(), 1);
    EXPECT_TRUE(crashReporter.warnings.isEmpty());

    clock.advance(1s);
    box.check();
    clock.settle();
    // The new check gets the fake's default answer and finishes, which is why nothing is running
    // afterwards.
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(crashReporter.warningMessages(), QStringList {"Inbox check stuck, starting a new one"});
    EXPECT_FALSE(box.isChecking());
}

TEST_F(CheckCycleTest, SettingTheWallClockMovesNeitherTheHungLimitNorTheFastPollingWindow)
{
    const struct
    {
        const char* name;
        std::chrono::minutes wallJump;
        bool ping; // the first check finds a ping, else it hangs
        Milliseconds before; // after the first check, before the wall clock is set
        // Used only by the ping rows, which count the loop's own fetches. The hanging rows start
        // one check by hand instead.
        Milliseconds watched;
        // 30 s at 3 s is 10 fetches, 60 s at 15 s is 4. Were the window tied to the wall clock,
        // the forward jump would close it and give about 2, and the backward one would open it
        // again and give about 20.
        int fetchesWatched;
        int stuckWarnings;
    } cases[] = {
        {"a 5 s check, set forward", 10min, false, 5s, 0s, 0, 0},
        {"a 300 s check, set back", -10min, false, 300s, 0s, 1, 1},
        {"inside the window, set forward: every 3 s", 10min, true, 3s, 30s, 10, 0},
        {"after the window, set back: every 15 s", -10min, true, 300s, 60s, 4, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The inbox, the reports and the recorded calls all carry over between rows, so each is
        // cleared before a new inbox starts.
        inbox.reset();
        crashReporter = {};
        cloud.calls.clear();
        cloud.zoneChangesReplies
            = {row.ping ? cloud.answer(changes({pingRecord("ping", clock.now())}, "t1")) : cloud.hang<ZoneChanges>()};
        auto& box = start();
        clock.settle();
        ASSERT_EQ(fetches(), 1);
        // Lets time pass before the jump. A 5 s check with the clock set 10 min forward would look
        // 605 s old by wall time and be given up wrongly.
        clock.advance(row.before);
        clock.jumpWallClock(row.wallJump);
        // Taken after the jump, so fetches made while the time passed above do not count.
        const int fetchesBefore = fetches();
        if (row.ping) {
            clock.advance(row.watched);
        } else {
            box.check();
            clock.settle();
        }
        EXPECT_EQ(fetches() - fetchesBefore, row.fetchesWatched);
        EXPECT_EQ(crashReporter.warningMessages().count("Inbox check stuck, starting a new one"), row.stuckWarnings);
    }
}

TEST_F(CheckCycleTest, RecordsAreProcessedOldestFirstWithMissingDatesFirstAndTiesInFetchOrder)
{
    cloud.zoneChangesReplies.push_back(cloud.answer(
        changes({recordingRecord("ten", at(10, 0)), recordingRecord("nine-a", at(9, 0)), recordingRecord("undated"),
                 recordingRecord("nine-b", at(9, 0)), pingRecord("ping", at(9, 30))},
                "t1")));
    start();
    clock.settle();
    // The two records of 9:00 keep the order in which they were fetched, so the sort has to be
    // stable. The ping does not reach the recording processor.
    EXPECT_EQ(recordings->processed, (QStringList {"undated", "nine-a", "nine-b", "ten"}));
}

TEST_F(CheckCycleTest, AnUnsettledRecordKeepsTheTokenAndLeavesTheStateAlone)
{
    storeToken("t0");
    const auto batch = changes({recordingRecord("a", at(9, 0)), recordingRecord("b", at(9, 1))}, "t1");
    // The same batch twice, because the service sends it again as long as the token has not moved
    // on.
    cloud.zoneChangesReplies = {cloud.answer(batch), cloud.answer(batch)};
    auto& box = start();
    // Must be set before the clock settles, which is when the first check gets to run.
    recordings->settled["a"] = false;
    const MonotonicTime spell = clock.monotonicNow() - 30s;
    box.setTroubleSince(spell);
    clock.settle();

    // The second record is still processed after the first one fails to settle; one bad record
    // does not hold up the others of its batch.
    EXPECT_EQ(recordings->processed, (QStringList {"a", "b"}));
    // Storing "t1" now would skip the unsettled record for good, since the service sends only what
    // changed after the token.
    EXPECT_EQ(storedToken(), "t0");
    EXPECT_EQ(box.status(), "Starting…");
    // The fetch worked, but the check does not count as a success, so a trouble spell that was
    // already running goes on.
    EXPECT_EQ(box.troubleSince(), spell);

    recordings->settled["a"] = true;
    clock.advance(3s); // a recording opens the fast-polling window
    EXPECT_EQ(cloud.calls.filter("zoneChanges").last(), "zoneChanges Recordings since=t0");
    // Record "b" comes round again although it had settled, so processing has to cope with records
    // it has seen before.
    EXPECT_EQ(recordings->processed, (QStringList {"a", "b", "a", "b"}));
    EXPECT_EQ(storedToken(), "t1");
    EXPECT_EQ(box.status(), "Ready");
    EXPECT_FALSE(box.troubleSince());
}

TEST_F(CheckCycleTest, AnEmptyBatchStoresItsTokenAndTurnsSignInIntoReady)
{
    cloud.accountStatusReplies.push_back(cloud.answer(AccountStatus::noAccount));
    cloud.zoneChangesReplies.push_back(cloud.answer(changes({}, "empty")));
    auto& box = start();
    clock.settle();
    EXPECT_EQ(box.status(), "Sign in to iCloud");
    // Without an account the check stops before it fetches anything.
    EXPECT_EQ(fetches(), 0);

    // The next account check finds the account available. An empty batch still counts as a full
    // success: its token is stored and the sign-in text goes away.
    clock.advance(15s);
    EXPECT_EQ(storedToken(), "empty");
    EXPECT_EQ(box.cloud(), CloudState::ready());
    EXPECT_EQ(box.status(), "Ready");
}

TEST_F(CheckCycleTest, ReadyReplacesOnlyStartingAndICloudComplaints)
{
    const struct
    {
        const char* before;
        const char* after;
        // While the app is busy the text belongs to that work, so even "Starting…" is left alone.
        bool busy;
    } cases[] = {
        {"Starting…", "Ready", false},
        {"iCloud isn't reachable", "Ready", false},
        {"Sign in to iCloud", "Ready", false},
        {"Copied: meet me at the iCloud desk", "Ready", false},
        {"Copied: hello", "Copied: hello", false},
        {"Nothing heard", "Nothing heard", false},
        {"Starting…", "Starting…", true},
    };
    auto& box = start();
    clock.settle();
    for (const auto& row : cases) {
        box.setStatus(row.before);
        box.setIsBusy(row.busy);
        // Long enough for one regular check, which succeeds and tries to show "Ready".
        clock.advance(15s);
        EXPECT_EQ(box.status(), row.after) << row.before;
    }
}

TEST_F(CheckCycleTest, PagesAreFetchedInOneCheckEachWithTheTokenStoredBefore)
{
    // The last argument says that more pages follow. All three are fetched without the clock
    // moving, so the pages do not wait for turns of the loop.
    cloud.zoneChangesReplies = {
        cloud.answer(changes({recordingRecord("r1", at(9, 0))}, "p1", true)),
        cloud.answer(changes({recordingRecord("r2", at(9, 1))}, "p2", true)),
        cloud.answer(changes({recordingRecord("r3", at(9, 2))}, "p3", false)),
    };
    auto& box = start();
    clock.settle();
    EXPECT_EQ(cloud.calls.filter("zoneChanges"),
              (QStringList {"zoneChanges Recordings since=none", "zoneChanges Recordings since=p1",
                            "zoneChanges Recordings since=p2"}));
    EXPECT_EQ(recordings->processed, (QStringList {"r1", "r2", "r3"}));
    // The token is stored page by page, so a check cut short goes on from the last page that was
    // finished.
    EXPECT_EQ(storedToken(), "p3");
    EXPECT_FALSE(box.isChecking());
}

TEST_F(CheckCycleTest, AnOldPingNeverMovesTheWindowBackwards)
{
    auto& box = start();
    clock.settle();
    // Dated at the moment of the check that will find it, so the window opens at its full length.
    cloud.zoneChangesReplies.push_back(cloud.answer(changes({pingRecord("new", clock.now().addSecs(15))}, "t1")));
    clock.advance(15s);
    const MonotonicTime window = box.sessionActiveUntil();
    EXPECT_EQ(window, clock.monotonicNow() + 300s);

    // By its own date this ping's window would have ended 900 s ago. Taking it over would drop the
    // fast pace while the newer ping still holds it.
    cloud.zoneChangesReplies.push_back(cloud.answer(changes({pingRecord("old", clock.now().addSecs(-1200))}, "t2")));
    clock.advance(3s);
    EXPECT_EQ(box.sessionActiveUntil(), window);
}

TEST_F(CheckCycleTest, AFutureDateOpensTheWindowNoFurtherThanItsLengthFromNow)
{
    const QDateTime farFuture(QDate(9999, 12, 31), QTime(0, 0), Qt::UTC);
    // A date far beyond reach, where careless arithmetic could overflow, and a merely wrong one a
    // year ahead.
    for (const QDateTime& modified : {farFuture, clock.now().addDays(365)}) {
        cloud.zoneChangesReplies.push_back(cloud.answer(changes({pingRecord("ahead", modified)}, "t1")));
        auto& box = start();
        clock.settle();
        EXPECT_EQ(box.sessionActiveUntil(), clock.monotonicNow() + 300s) << modified.toString().toStdString();
        // Just past the 300 s, so the window must be closed by now.
        clock.advance(301s);
        cloud.calls.clear();
        clock.advance(60s);
        // The fast pace would make about 20 fetches in this minute.
        EXPECT_LE(cloud.callCount("zoneChanges"), 4) << "back to checking every 15 s";
        inbox.reset();
        cloud.calls.clear();
    }
}

TEST_F(CheckCycleTest, AnExpiredTokenStartsExactlyOneNewCheckFromTheBeginning)
{
    const struct
    {
        const char* name;
        CloudError error;
    } cases[] = {
        {"alone", cloudError(CloudErrorCode::changeTokenExpired)},
        {"inside a partial failure",
         CloudError::partial(
             "Partial failure",
             {{RecordID {"x", RecordZoneID {"Recordings"}}, cloudError(CloudErrorCode::changeTokenExpired)}})},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        inbox.reset();
        cloud.calls.clear();
        // The first answer is for the stored token, the second for the restart without one.
        cloud.zoneChangesReplies = {cloud.fail<ZoneChanges>(row.error), cloud.answer(changes({}, "fresh"))};
        // Needed in each row, as the one before it ends with "fresh" stored.
        storeToken("t0");
        start();
        clock.settle();
        EXPECT_EQ(cloud.calls.filter("zoneChanges"),
                  (QStringList {"zoneChanges Recordings since=t0", "zoneChanges Recordings since=none"}));
        EXPECT_EQ(storedToken(), "fresh");
        // An expired token is a normal event that the check recovers from, so it is not reported.
        EXPECT_TRUE(crashReporter.errors.isEmpty());
        // One second short of the next turn, so any further fetch here would be an extra restart.
        clock.advance(14s);
        EXPECT_EQ(fetches(), 2);
    }
}

TEST_F(CheckCycleTest, ATokenThatKeepsExpiringIsRetriedAtTheLoopsPaceNotAtOnce)
{
    // Enough that the fault lasts until the queue is cleared by hand.
    for (int i = 0; i < 30; ++i)
        cloud.zoneChangesReplies.push_back(cloud.fail<ZoneChanges>(cloudError(CloudErrorCode::changeTokenExpired)));
    storeToken("t0");
    auto& box = start();
    clock.settle();
    // The number of pending waits after the first failures, kept to show that failed checks do not
    // pile up more of them.
    const int sleepers = clock.sleeperCount();
    EXPECT_EQ(fetches(), 2) << "the stored token, then once from the beginning";
    EXPECT_EQ(box.status(), "iCloud isn't reachable");
    clock.advance(15s);
    // One fetch and not two: there is no stored token left to drop, so starting over at once would
    // only repeat the same request.
    EXPECT_EQ(fetches(), 3);

    cloud.zoneChangesReplies.clear();
    clock.advance(15s);
    EXPECT_EQ(fetches(), 4);
    EXPECT_EQ(box.cloud(), CloudState::ready()) << "the next check after the fault succeeds";
    EXPECT_EQ(clock.sleeperCount(), sleepers) << "nothing left waiting by the failed checks";
}

TEST_F(CheckCycleTest, ATokenStoredAfterAResetIsResetAgainWhenItExpires)
{
    // In order: the stored token expires, the restart gets a first page, and the second page fails
    // on the network. On the next turn the new token expires too, and a second restart succeeds.
    cloud.zoneChangesReplies = {
        cloud.fail<ZoneChanges>(cloudError(CloudErrorCode::changeTokenExpired)),
        cloud.answer(changes({}, "p1", true)),
        cloud.fail<ZoneChanges>(cloudError(CloudErrorCode::networkFailure)),
        cloud.fail<ZoneChanges>(cloudError(CloudErrorCode::changeTokenExpired)),
        cloud.answer(changes({}, "fresh")),
    };
    storeToken("t0");
    auto& box = start();
    clock.settle();
    // The page before the network error keeps its token, so the next turn asks from "p1" and not
    // from the beginning.
    EXPECT_EQ(storedToken(), "p1");

    clock.advance(15s);
    // The last two fetches happen in the same turn. The limit of one immediate restart holds only
    // until a token has been stored again; otherwise "p1" would have to wait another turn.
    EXPECT_EQ(cloud.calls.filter("zoneChanges"),
              (QStringList {"zoneChanges Recordings since=t0", "zoneChanges Recordings since=none",
                            "zoneChanges Recordings since=p1", "zoneChanges Recordings since=p1",
                            "zoneChanges Recordings since=none"}));
    EXPECT_EQ(storedToken(), "fresh");
    EXPECT_EQ(box.cloud(), CloudState::ready());
}

TEST_F(CheckCycleTest, NetworkErrorsMakeTheCloudUnreachableWithoutAReport)
{
    for (auto code : {CloudErrorCode::networkUnavailable, CloudErrorCode::networkFailure}) {
        // One answer for the first check and one for the turn at 15 s; the turn at 30 s finds the
        // queue empty and succeeds.
        cloud.zoneChangesReplies.push_back(
            FakeCloudDatabase::fail<ZoneChanges>(cloudError(code, "The Internet connection appears to be offline.")));
    }
    auto& box = start();
    clock.settle();
    EXPECT_EQ(box.cloud(), CloudState::unavailable("The Internet connection appears to be offline."));
    EXPECT_EQ(box.status(), "iCloud isn't reachable");
    // Drops the earlier setup, so the next turn begins with the account check, not with a fetch.
    EXPECT_FALSE(box.zoneReady());
    // Being offline begins no trouble spell here, so it does not count towards stuck.
    EXPECT_FALSE(box.troubleSince());

    clock.advance(15s); // retried from the account check
    EXPECT_EQ(cloud.callCount("accountStatus"), 2);
    EXPECT_TRUE(crashReporter.errors.isEmpty());

    clock.advance(15s);
    EXPECT_EQ(box.cloud(), CloudState::ready());
    EXPECT_EQ(box.status(), "Ready");
}

// A service that slows the program down says when to ask again: it is busy, not broken, and
// asking sooner would only keep it so.
TEST_F(CheckCycleTest, ACloudThatAsksToWaitIsBusyAndAskedAgainOnlyThen)
{
    // One for each fetch of this test: the first, the one after the wait, the one by hand and the
    // last.
    for (int i = 0; i < 4; ++i) {
        cloud.zoneChangesReplies.push_back(FakeCloudDatabase::fail<ZoneChanges>(
            cloudError(CloudErrorCode::requestRateLimited, "Slow down.").setRetryAfter(std::chrono::seconds(100))));
    }
    auto& box = start();
    clock.settle();
    EXPECT_EQ(box.cloud(), CloudState::busy("Slow down."));
    EXPECT_EQ(box.status(), "iCloud is busy");

    clock.advance(99s);
    EXPECT_EQ(fetches(), 1) << "asked again before the wait was over";
    // Turns come every 15 s, so the wait that ends at 100 s is noticed at 105 s, inside this step.
    clock.advance(16s); // the loop's first turn after 100 s
    EXPECT_EQ(fetches(), 2);

    box.resetAndCheck(); // the user's "Check Again" does not wait
    clock.settle();
    EXPECT_EQ(fetches(), 3);
    EXPECT_EQ(box.cloud(), CloudState::busy("Slow down."));

    // The fetch by hand brought a new wait of 100 s, and the fourth one brings another that
    // outlasts this step, so there is exactly one more fetch.
    clock.advance(200s); // well past the trouble limit
    EXPECT_EQ(fetches(), 4);
    // Busy does not turn into stuck, however long it lasts, and it is not reported as an error
    // either.
    EXPECT_EQ(box.cloud(), CloudState::busy("Slow down."));
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

// The monotonic clock stands still while the machine sleeps: a night asleep must not leave
// the rest of a long wait still to run after the wake.
TEST_F(CheckCycleTest, AWakeEndsAWaitTheServiceAskedFor)
{
    cloud.zoneChangesReplies.push_back(FakeCloudDatabase::fail<ZoneChanges>(
        cloudError(CloudErrorCode::requestRateLimited, "Slow down.").setRetryAfter(std::chrono::hours(1))));
    auto& box = start();
    clock.settle();
    ASSERT_EQ(box.cloud(), CloudState::busy("Slow down."));

    emit sleepMonitor.willSleep();
    // Only the wall clock moves. The monotonic clock still has the full hour to go, so the fetch
    // below can come only from the wake.
    clock.jumpWallClock(10h);
    emit sleepMonitor.didWake();
    clock.settle();
    EXPECT_EQ(fetches(), 2);
    EXPECT_EQ(box.cloud(), CloudState::ready());
}

TEST_F(CheckCycleTest, RepeatedErrorsAreReportedOnceWhileUnreachableButEachTimeWhileStuck)
{
    localAccounts.signedIn = true;
    // Exactly the checks this test runs: at 0, then every 15 s up to 165 s.
    for (int i = 0; i < 12; ++i)
        cloud.accountStatusReplies.push_back(
            cloud.fail<AccountStatus>(cloudError(CloudErrorCode::serviceUnavailable, "Service unavailable")));
    auto& box = start();
    clock.settle();
    EXPECT_EQ(box.cloud(), CloudState::unavailable("Service unavailable"));
    // The first failure is reported; the same one seen again while unreachable is not.
    EXPECT_EQ(crashReporter.errorAreas(), QStringList {"cloudkit"});

    clock.advance(120s); // checks at 15 … 120 s: still within the trouble limit
    EXPECT_EQ(box.cloud(), CloudState::unavailable("Service unavailable"));
    EXPECT_EQ(box.status(), "iCloud isn't reachable");
    EXPECT_EQ(crashReporter.errors.size(), 1);

    // The move to stuck sends its own warning in place of the error, so the error count stays at
    // 1.
    clock.advance(15s); // 135 s: stuck, the shown error itself is not reported again
    EXPECT_EQ(box.cloud(), CloudState::stuck());
    EXPECT_EQ(box.status(), "iCloud isn't responding");
    EXPECT_EQ(crashReporter.errors.size(), 1);
    EXPECT_EQ(crashReporter.warningMessages().count("iCloud stuck while signed in"), 1);

    // The checks at 150 s and 165 s each report their error, 1 + 2 = 3, while the stuck warning
    // belongs to the transition and is not repeated.
    clock.advance(30s);
    EXPECT_EQ(crashReporter.errors.size(), 3);
    EXPECT_EQ(crashReporter.warningMessages().count("iCloud stuck while signed in"), 1);
}

TEST_F(CheckCycleTest, NotAuthenticatedCountsAsNoAccount)
{
    // The account check passes and the refusal comes from the fetch, so the state has to be
    // derived from the error code.
    cloud.zoneChangesReplies.push_back(
        cloud.fail<ZoneChanges>(cloudError(CloudErrorCode::notAuthenticated, "Not signed in")));
    auto& box = start();
    clock.settle();
    EXPECT_EQ(box.cloud(), CloudState::noAccount());
    // The text is the general one for failed requests, not "Sign in to iCloud", which the account
    // check shows. Unlike the network errors above, this one is reported.
    EXPECT_EQ(box.status(), "iCloud isn't reachable");
    EXPECT_EQ(crashReporter.errorAreas(), QStringList {"cloudkit"});
}

TEST_F(CheckCycleTest, AResetDuringAFetchDropsTheOldCheckResults)
{
    // Answers 10 s after it is asked, so the reset at 2 s falls in the middle of the fetch.
    cloud.zoneChangesReplies.push_back(cloud.answerAfter(10s, changes({}, "late")));
    auto& box = start();
    clock.settle();
    ASSERT_TRUE(box.isChecking());

    // Queued once the first check has passed its account step, so it is the new check that hangs.
    cloud.accountStatusReplies.push_back(cloud.hang<AccountStatus>());
    clock.advance(2s);
    box.resetAndCheck();
    clock.settle();
    EXPECT_EQ(box.status(), "Checking iCloud…");
    // The new check begins at the account step again and does not wait for the old fetch to end.
    EXPECT_EQ(cloud.callCount("accountStatus"), 2);

    clock.advance(8s); // the old fetch answers now
    // The old check finished successfully just now. If it could still write its outcome, the state
    // would read ready while the new check has no answer yet.
    EXPECT_EQ(box.cloud(), CloudState::checking());
    EXPECT_EQ(box.status(), "Checking iCloud…");
    // The new check's account call has waited 8 s, under its 15 s limit, and the old check must
    // not clear the running mark of the new one.
    EXPECT_TRUE(box.isChecking());
    EXPECT_EQ(storedToken(), "late"); // a reset keeps the token
}

TEST_F(CheckCycleTest, NotificationsStartAChecksAndAnAccountChangeRepeatsTheAccountCheck)
{
    auto& box = start();
    clock.settle();
    ASSERT_EQ(fetches(), 1);

    emit cloud.remoteNotification();
    clock.settle();
    EXPECT_EQ(fetches(), 2);
    // A notification leads straight to a fetch: the zone is ready, so the account is not asked
    // about again.
    EXPECT_EQ(cloud.callCount("accountStatus"), 1);

    emit cloud.accountChanged();
    clock.settle();
    EXPECT_EQ(cloud.callCount("accountStatus"), 2);
    // The account change dropped the setup, and the check it started has already restored it.
    EXPECT_TRUE(box.zoneReady());

    emit sleepMonitor.willSleep();
    emit sleepMonitor.didWake();
    clock.settle();
    // The third fetch came with the account change and the fourth with the wake.
    EXPECT_EQ(fetches(), 4);
}

TEST_F(CheckCycleTest, ZonesSubscriptionPresenceAndLegacyRecordAreSetUpOncePerRecovery)
{
    start();
    clock.settle();
    const QString presence = "modify save mac-" + settings.macID() + " policy=2";
    // The order counts: the account is checked before anything is written, the zones exist before
    // the subscription and the records that need them, and changes are fetched last.
    EXPECT_EQ(cloud.calls.mid(0, 6),
              (QStringList {"accountStatus", "saveZones Recordings,Status",
                            "saveSubscription recordings-zone-changes on Recordings contentAvailable=1", presence,
                            "modify delete mac policy=0", "zoneChanges Recordings since=none"}));
    ASSERT_EQ(cloud.modifyCalls.size(), 2);
    EXPECT_EQ(cloud.modifyCalls.last().remove.first().zoneID.zoneName, "Status");
    // The delete goes through only if the record on the server has not changed in the meantime.
    EXPECT_EQ(cloud.modifyCalls.last().policy, SavePolicy::ifServerRecordUnchanged);

    // A regular turn goes straight to the fetch, so the setup calls are not made again.
    clock.advance(15s);
    EXPECT_EQ(cloud.callCount("saveZones"), 1);
    // An account change may mean a different account without zones or subscription, so the setup
    // runs again.
    emit cloud.accountChanged();
    clock.settle();
    EXPECT_EQ(cloud.callCount("saveZones"), 2);
    EXPECT_EQ(cloud.callCount("saveSubscription"), 2);
}
