// SPDX-License-Identifier: GPL-3.0-or-later
// The check cycle against each real cloud backend, its troubles switched on and off.
#include "core/cloud_layout.h"
#include "tests/support/cloud_backends.h"
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Runs an inbox's check cycle over a real CloudBackend, once with the "embedded" backend and once
// with "web", as the test parameter says. SetUp builds the backend in a temporary folder, starts
// the inbox on its database and accounts, and waits for "Ready". A test then switches a trouble on
// in the backend, moves the clock on to a check and waits for the status that has to follow. The
// inbox, clock, settings and crash reporter come from InboxFixture.
class InboxWithBackendTest : public InboxFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        backend = QByteArray(GetParam()) == "web" ? CloudBackend::web(clock, storeHome.path())
                                                  : CloudBackend::embedded(clock, storeHome.filePath("store"));
        computerName = QStringLiteral("desk");
        start(backend->database(), backend->accounts());
        ASSERT_TRUE(settleUntil("Ready"));
    }
    // The inbox goes first: it holds the backend.
    void TearDown() override { inbox.reset(); }

    // Waiting for the text alone would not do: in the outage test the status already reads "iCloud
    // isn't reachable" when the second wait begins, so a running check must also have ended.
    bool settleUntil(const QString& status)
    {
        return VirtualClock::settleUntil([&] { return inbox->status() == status && !inbox->isChecking(); });
    }

    // The record goes straight to the database, past the inbox, which can learn of it only through
    // a check.
    void saveRecording(const QString& name)
    {
        Record record(recordTypeRecording, RecordID {name, recordingsZoneID()});
        record.set("createdAt", clock.now());
        bool saved = false;
        // The coroutine takes what it needs as parameters, because captures would die with this
        // temporary lambda while the call is still pending. The wait below keeps the referenced
        // flag alive until it is set.
        [](CloudDatabase& database, Record r, bool& done) -> QCoro::Task<> {
            const QList<Record> save {r};
            co_await database.modifyRecords(save, QList<RecordID>(), SavePolicy::allKeys, true,
                                            OperationConfiguration());
            done = true;
        }(backend->database(), record, saved);
        ASSERT_TRUE(VirtualClock::settleUntil([&] { return saved; }));
    }

    QTemporaryDir storeHome;
    std::unique_ptr<CloudBackend> backend;
};

} // namespace

TEST_P(InboxWithBackendTest, RecoversFromANetworkOutage)
{
    backend->goOffline();
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));
    EXPECT_EQ(inbox->cloud(), CloudState::unavailable(backend->offlineDescription()));
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));

    backend->clearFaults();
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("Ready"));
    EXPECT_EQ(inbox->cloud(), CloudState::ready());
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

TEST_P(InboxWithBackendTest, AnExpiredTokenFetchesTheZoneAgainFromTheBeginning)
{
    saveRecording("first");
    clock.advance(15s);
    // The count is what shows the check has done its work; the status is "Ready" before it as
    // well.
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return recordings->processed.size() == 1 && !inbox->isChecking(); }));
    EXPECT_TRUE(settings.zoneChangeToken());

    backend->expireNextChangeToken();
    clock.advance(3s); // a recording keeps the inbox in fast polling
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return recordings->processed.size() == 2 && !inbox->isChecking(); }));
    // The refused token makes the zone start over, so the one saved recording arrives a second
    // time.
    EXPECT_EQ(recordings->processed, (QStringList {"first", "first"}));
    EXPECT_EQ(inbox->status(), "Ready");
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

TEST_P(InboxWithBackendTest, AHungCallEndsAtItsTimeLimitAndTheNextCheckRecovers)
{
    backend->hangNextZoneChanges();
    clock.advance(15s);
    ASSERT_TRUE(VirtualClock::settleUntil([&] { return inbox->isChecking(); }));
    ASSERT_TRUE(backend->settleUntilHung());
    // The hung call gives no answer, so only the time limit can end this check.
    clock.advance(30s);
    ASSERT_TRUE(settleUntil("iCloud isn't reachable"));
    EXPECT_EQ(inbox->cloud(), CloudState::unavailable("The request timed out."));

    // Only one call was set to hang, so no clearFaults is needed before the next check.
    clock.advance(15s);
    ASSERT_TRUE(settleUntil("Ready"));
}

// The parameter itself becomes the suffix of the test name, such as "/web".
INSTANTIATE_TEST_SUITE_P(Backends, InboxWithBackendTest, ::testing::Values("embedded", "web"),
                         [](const auto& info) { return std::string(info.param); });
