// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/inbox_fixture.h"

using namespace voxlet;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Drives the inbox's model task from its start to ready or failed: loading a model from disk or
// downloading it, trying again after a failure, and telling analytics and the cloud once it is
// ready. A test scripts the fake engine first, then calls startNoting(), which starts the task,
// and lets the virtual clock settle or advance. The engine's gates hold a download or a creation
// until opened, so a test decides how long it takes. Results are read from the noted states and
// from the calls the fakes have recorded.
const SpeechError offline(SpeechErrorKind::urlLoading, "The model hub cannot be reached: Host not found", 3);

// The Inbox's model task on a scripted engine: every state of `model` is noted as it changes.
class ModelTaskTest : public InboxFixture
{
protected:
    // Creations pass straight through unless a test holds them again. The download gate is left
    // shut, so a test that downloads has to open it.
    ModelTaskTest()
    {
        analytics.configure(QStringLiteral("analytics.json"));
        speechEngine.creations.open();
    }

    // No variant on disk: the download path.
    void withoutLocalModel() { QDir(repositoryFolder).removeRecursively(); }

    Inbox& startNoting()
    {
        Inbox& box = start();
        // The connection is made after start(), so the state at that point is noted by hand.
        states.append(box.model());
        QObject::connect(&box, &Inbox::modelChanged, [this, &box] { states.append(box.model()); });
        return box;
    }

    // Takes the first such event; without one, or without parameters on it, the result is empty.
    EventParameters modelReady() const
    {
        for (const auto& event : analytics.events) {
            if (event.name == "model_ready")
                return event.parameters.value_or(EventParameters {});
        }
        return {};
    }

    // Later saves overwrite earlier ones, so the last presence record in call order wins; with
    // none the result is empty. A presence record has to hold macState as a string, since the
    // field is dereferenced directly.
    QString lastPresenceState() const
    {
        QString state;
        for (const auto& call : cloud.modifyCalls) {
            for (const auto& record : call.save) {
                if (record.recordType() == "MacPresence")
                    state = *record.get<QString>("macState");
            }
        }
        return state;
    }

    QList<TranscriberState> states;
};

} // namespace

TEST_F(ModelTaskTest, FirstStartWithoutNetworkFailsReportsOnceAndTriesAgainAfter30s)
{
    withoutLocalModel();
    speechEngine.downloads.open();
    speechEngine.downloadError = offline;
    startNoting();
    clock.settle();
    EXPECT_EQ(states,
              (QList<TranscriberState> {TranscriberState::idle(), TranscriberState::downloading(0.0),
                                        TranscriberState::downloading(0.5), TranscriberState::downloading(1.0),
                                        TranscriberState::failed("No internet connection")}));
    EXPECT_EQ(crashReporter.errorAreas(), QStringList {"model_download"});
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 1);

    // 29 s is one short of the wait; the next second completes 30 s and starts the second attempt,
    // whose failure is reported again.
    clock.advance(29s);
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 1);
    clock.advance(1s);
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 2);
    EXPECT_EQ(crashReporter.errorAreas(), (QStringList {"model_download", "model_download"}));
}

// Each state the Inbox takes redraws the menu and the setup window: a download reporting every
// piece that arrives must not make them redraw more often than the progress bar can move.
TEST_F(ModelTaskTest, DownloadProgressReachesTheInboxOncePerThousandth)
{
    withoutLocalModel();
    speechEngine.downloads.open();
    // Starting from 0.0, the values 0.0004 and 0.0009 have not reached the next thousandth and are
    // dropped, while 0.001 passes. 0.0015 is still within that thousandth, and 0.5004 within that
    // of 0.5. Rounding to the nearest thousandth would wrongly let 0.0009 through.
    speechEngine.progress = {0.0, 0.0004, 0.0009, 0.001, 0.0015, 0.5, 0.5004, 1.0};
    startNoting();
    clock.settle();
    QList<TranscriberState> downloading;
    std::copy_if(states.begin(), states.end(), std::back_inserter(downloading),
                 [](const auto& state) { return state.kind() == TranscriberState::Kind::downloading; });
    EXPECT_EQ(downloading,
              (QList<TranscriberState> {TranscriberState::downloading(0.0), TranscriberState::downloading(0.001),
                                        TranscriberState::downloading(0.5), TranscriberState::downloading(1.0)}));
    EXPECT_EQ(states.last(), TranscriberState::ready());
}

TEST_F(ModelTaskTest, AVariantOnDiskIsLoadedWithoutDownloadAndChecksAtOnce)
{
    // Holds the model back so that the first check finishes before it is ready. The clock does not
    // advance afterwards, so the second zoneChanges call cannot come from a polling timer.
    speechEngine.holdCreations();
    Inbox& box = startNoting();
    clock.settle();
    ASSERT_EQ(cloud.callCount("zoneChanges"), 1);
    speechEngine.creations.open();
    clock.settle();
    EXPECT_EQ(
        states,
        (QList<TranscriberState> {TranscriberState::idle(), TranscriberState::loading(), TranscriberState::ready()}));
    EXPECT_TRUE(speechEngine.downloadedVariants.isEmpty());
    EXPECT_EQ(modelReady(), (EventParameters {{"seconds", qint64(0)}, {"downloaded", qint64(0)}}));
    EXPECT_EQ(cloud.callCount("zoneChanges"), 2) << "a check as soon as the model is ready";
    EXPECT_EQ(lastPresenceState(), "ready") << "published as soon as the model is ready";
    EXPECT_TRUE(box.zoneReady());
}

TEST_F(ModelTaskTest, ModelReadyCountsTheSecondsOfEveryAttemptAndAnyDownload)
{
    withoutLocalModel();
    speechEngine.downloadError = offline;
    startNoting();
    clock.settle();
    clock.advance(5s); // the first attempt takes 5 s to fail
    clock.jumpWallClock(-1h); // setting the clock changes no duration
    speechEngine.downloads.open();
    clock.settle();
    ASSERT_EQ(states.last(), TranscriberState::failed("No internet connection"));

    speechEngine.downloadError.reset();
    speechEngine.holdDownloads();
    clock.advance(30s);
    clock.advance(12700ms); // the second takes 12.7 s
    speechEngine.downloads.open();
    clock.settle();
    EXPECT_EQ(states.last(), TranscriberState::ready());
    // 5 s for the first attempt, 30 s of waiting and 12.7 s for the second make 47.7 s, cut to 47.
    EXPECT_EQ(modelReady(), (EventParameters {{"seconds", qint64(47)}, {"downloaded", qint64(1)}}));
}

TEST_F(ModelTaskTest, RetryNowDuringTheWaitStartsAtOnceAndEndsTheOldLoop)
{
    withoutLocalModel();
    speechEngine.downloads.open();
    speechEngine.downloadError = offline;
    Inbox& box = startNoting();
    clock.settle();
    ASSERT_EQ(speechEngine.downloadedVariants.size(), 1);

    // The old loop would try again at 30 s, the new one at 10 + 30 = 40 s; looking at both moments
    // tells them apart.
    clock.advance(10s);
    box.ensureModel(true);
    clock.settle();
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 2) << "a new attempt at once";
    clock.advance(20s);
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 2) << "the old loop does not try again";
    clock.advance(10s);
    EXPECT_EQ(speechEngine.downloadedVariants.size(), 3) << "the new loop's wait";
}

TEST_F(ModelTaskTest, ReadyWithoutZonesPublishesNoPresenceButStillChecks)
{
    // Queued before the start, so the first check finds no account and the zones stay unready.
    for (int i = 0; i < 3; ++i)
        cloud.accountStatusReplies.push_back(cloud.answer(cloud::AccountStatus::noAccount));
    speechEngine.holdCreations();
    Inbox& box = startNoting();
    clock.settle();
    ASSERT_FALSE(box.zoneReady());
    const int checks = cloud.callCount("accountStatus");
    const qsizetype saves = cloud.modifyCalls.size();
    speechEngine.creations.open();
    clock.settle();
    EXPECT_EQ(box.model(), TranscriberState::ready());
    EXPECT_EQ(cloud.modifyCalls.size(), saves) << "no presence record";
    EXPECT_GT(cloud.callCount("accountStatus"), checks) << "a check started";
}
