// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pipeline_fixture.h"

#include <stdexcept>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Takes recordings through the whole delivery against fakes: screening, transcription, a check
// that the record still exists, history, clipboard, the paste after a delay, and the write-back to
// the cloud. Both process() and begin() yield true when a record is finished and false when it
// must be seen again. History entries, failure counts, noted requests and unreported deliveries
// are the state that carries over between attempts, so several tests send the same record twice.
// Tables of rows cover screening, fetch errors, paste windows and text clean-up.
const SpeechError undecodable(SpeechErrorKind::unreadableAudio, QStringLiteral("The recording cannot be decoded"));

class RecordingPipelineTest : public PipelineFixture
{
protected:
    const QString name = QStringLiteral("rec-1");

    // Appends to a copy and hands the whole history back. The audio name has no file behind it
    // here; the text is what a later write-back from the history carries.
    void putInHistory(const QString& id)
    {
        History history = inbox->history();
        history.entries.append(HistoryEntry {id, clock.now(), QStringLiteral("Said before"), QStringLiteral("a.m4a")});
        inbox->setHistory(history);
    }
};

// What the record carried when it was written back.
struct WriteBack
{
    QString transcript;
    qint64 pasted;
    QString outcome;

    // Compares all three fields, which also lets GoogleTest compare an optional WriteBack with a
    // plain one.
    bool operator==(const WriteBack&) const = default;
};

// Gives no value as soon as one field is missing or has another type, so a partial write-back
// cannot equal an expected one.
std::optional<WriteBack> writeBackOf(const Record& record)
{
    const auto* transcript = record.get<QString>(recordingField::transcript);
    const auto* pasted = record.get<qint64>(recordingField::pasted);
    const auto* outcome = record.get<QString>(recordingField::outcome);
    if (!transcript || !pasted || !outcome)
        return std::nullopt;
    return WriteBack {*transcript, *pasted, *outcome};
}

} // namespace

TEST_F(RecordingPipelineTest, DeliversPastesKeepsAndSettlesARecording)
{
    startPipeline();
    // The pieces are joined and then cleaned: the annotation goes together with the space before
    // it, leaving "Hello, world".
    speechEngine.transcript = {QStringLiteral("Hello,"), QStringLiteral(" world [music]")};
    const QDateTime createdAt = secondsAgo(12.4);
    const Record record = withAudio(name,
                                    {{recordingField::createdAt, createdAt},
                                     {recordingField::duration, 2.5},
                                     {recordingField::source, QStringLiteral("watch")}});

    begin(record);
    EXPECT_EQ(speechEngine.transcribedFiles, QStringList {audioFile(name)});
    // Only the fetch has been sent so far. The write-back waits for the paste, because it reports
    // whether the text was pasted or copied.
    EXPECT_EQ(cloud.calls, QStringList {"fetch rec-1"});
    EXPECT_EQ(clipboardWrites(), QStringList {"Hello, world"});
    EXPECT_EQ(inbox->receivedCount(), 1);
    EXPECT_TRUE(keysPosted().isEmpty());
    // The outcome is not known before the delay is over, so the inbox still shows itself as busy.
    EXPECT_EQ(inbox->status(), "Transcribing…");
    EXPECT_TRUE(inbox->isBusy());

    clock.advance(79ms);
    EXPECT_TRUE(keysPosted().isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(keysPosted(), (QStringList {"down 55", "up 55"}));
    EXPECT_EQ(result, true);
    EXPECT_EQ(inbox->status(), "Pasted: Hello, world");
    EXPECT_EQ(sound.plays, 1);
    EXPECT_EQ(busyChanges, (QList<bool> {true, false}));
    EXPECT_TRUE(inbox->failures().isEmpty());

    ASSERT_EQ(inbox->history().entries.size(), 1);
    const HistoryEntry& entry = inbox->history().entries.first();
    EXPECT_EQ(entry.id, name);
    // The entry takes the recording's date, not the time of delivery.
    EXPECT_EQ(entry.date, createdAt);
    EXPECT_EQ(entry.text, "Hello, world");
    EXPECT_TRUE(QFileInfo::exists(QDir(folders.historyFolder()).filePath(entry.audioFile)));

    ASSERT_EQ(cloud.modifyCalls.size(), 1);
    const auto& save = cloud.modifyCalls.first();
    EXPECT_EQ(save.policy, SavePolicy::changedKeys);
    EXPECT_TRUE(save.atomic);
    EXPECT_TRUE(save.remove.isEmpty());
    ASSERT_EQ(save.save.size(), 1);
    EXPECT_EQ(writeBackOf(save.save.first()), (WriteBack {"Hello, world", 1, "pasted"}));
    // Under the changed-keys policy these three are what is sent, so other fields such as the
    // source are left alone.
    EXPECT_EQ(save.save.first().changedKeys(), (QSet<QString> {"transcript", "pasted", "outcome"}));

    // The duration is rounded, 2.5 to 3. The age of a little over 12.4 s reads 12. The fake clock
    // stands still during this transcription, hence 0 seconds for it.
    EXPECT_EQ(events("recording_received"),
              (QList<EventParameters> {{
                  {"source", QStringLiteral("watch")},
                  {"outcome", QStringLiteral("pasted")},
                  {"words", qint64(2)},
                  {"audio_seconds", qint64(3)},
                  {"transcribe_seconds", qint64(0)},
                  {"age_seconds", qint64(12)},
                  {"offline_iphone_text", qint64(0)},
              }}));
}

TEST_F(RecordingPipelineTest, TranscriptionTimeIgnoresASetWallClockWhileTheAgeFollowsIt)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello")};
    // Holding the engine lets 3 s pass inside the transcription before the wall clock jumps.
    speechEngine.holdTranscriptions();
    begin(withAudio(name, {{recordingField::createdAt, secondsAgo(2)}}));
    clock.advance(3s);
    // Only the wall clock moves here, so the age becomes 2 + 3 + 600 = 605 s, past the 180 s
    // window.
    clock.jumpWallClock(10min);
    speechEngine.transcriptions.open();
    clock.advance(Delivery::autoPasteDelay);

    EXPECT_EQ(result, true);
    // Measured on a clock that does not jump; by the wall clock it would be 603.
    EXPECT_EQ(lastParameter("recording_received", "transcribe_seconds"), EventValue(qint64(3)));
    // The recording's date is compared with the wall clock: ten minutes old now, it is only copied.
    EXPECT_EQ(lastParameter("recording_received", "age_seconds"), EventValue(qint64(605)));
    EXPECT_EQ(lastParameter("recording_received", "outcome"), EventValue(QStringLiteral("copied")));
}

namespace {

// A record that is finished at once: not transcribed, nothing shown, nothing written.
struct Screening
{
    const char* name;
    QMap<QString, FieldValue> fields;
    // When false the record is built from the fields alone, so a row can leave the audio out or
    // give it a wrong form.
    bool audioOnDisk = true;
    bool inHistory = false;
    // The rows with true are the counter-examples: they pass the screening and must be
    // transcribed.
    bool transcribed = false;
};

void PrintTo(const Screening& row, std::ostream* out)
{
    *out << row.name;
}

class ScreeningTest : public RecordingPipelineTest, public ::testing::WithParamInterface<Screening>
{
};

// Any transcript field marks a record as handled, even one holding a number. For the target it is
// the other way round: a value that is not a string counts as no target, and the recording is
// taken.
const Screening screenings[] = {
    {"EmptyTranscript", {{recordingField::transcript, QString()}}},
    {"TranscriptThatIsNotAString", {{recordingField::transcript, qint64(0)}}},
    {"AlreadyInTheHistory", {}, true, true},
    {"MeantForAnotherComputer", {{recordingField::targetMac, QStringLiteral("OTHER-MAC")}}},
    {"NoAudio", {}, false},
    {"AudioThatIsNotAnAsset", {{recordingField::audio, QStringLiteral("/tmp/rec-1.m4a")}}, false},
    {"AssetWithoutALocalFile", {{recordingField::audio, Asset {}}}, false},
    {"MeantForThisComputer", {{recordingField::targetMac, QStringLiteral("THIS-MAC")}}, true, false, true},
    {"TargetThatIsNotAString", {{recordingField::targetMac, qint64(7)}}, true, false, true},
};

} // namespace

TEST_P(ScreeningTest, FinishesWithoutWorkWhatIsHandledNotOursOrWithoutAudio)
{
    const Screening& row = GetParam();
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello")};
    if (row.inHistory)
        putInHistory(name);
    // A count is put in beforehand so the test can tell that screening leaves it alone and does
    // not clear it.
    inbox->setFailures({{name, 1}});
    const QString statusBefore = inbox->status();

    EXPECT_EQ(process(row.audioOnDisk ? withAudio(name, row.fields) : fetched(name, row.fields)), true);
    if (row.transcribed) {
        EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
        EXPECT_EQ(inbox->status(), "Pasted: Hello");
        // The checks below are for the screened-out rows; a delivered recording would fail them.
        return;
    }
    EXPECT_TRUE(speechEngine.transcribedFiles.isEmpty());
    EXPECT_EQ(inbox->status(), statusBefore);
    EXPECT_TRUE(busyChanges.isEmpty());
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_TRUE(cloud.calls.isEmpty());
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, 1}}));
    EXPECT_EQ(inbox->receivedCount(), 0);
    EXPECT_TRUE(events("recording_received").isEmpty());
}

// The row names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Records, ScreeningTest, ::testing::ValuesIn(screenings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingPipelineTest, APasteRequestIsServedBeforeTheAudioIsLookedAt)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Heard here")};
    EXPECT_EQ(process(withAudio(name,
                                {{recordingField::pasteRequestedAt, secondsAgo(5)},
                                 {recordingField::phoneTranscript, QStringLiteral("From the phone")}})),
              true);
    // The record has usable audio, yet the engine is not started, as the request finds the phone's
    // text first.
    EXPECT_TRUE(speechEngine.transcribedFiles.isEmpty());
    EXPECT_EQ(clipboardWrites(), QStringList {"From the phone"});
    EXPECT_TRUE(cloud.calls.isEmpty());
}

// Ctrl+V before the clipboard holds the text, or after the clipboard tool failed, would paste
// whatever was there before.
TEST_F(RecordingPipelineTest, ThePasteWaitsUntilTheClipboardHoldsTheText)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Heard here")};
    const auto pasteRequest = [this](const QString& name) {
        return withAudio(name,
                         {{recordingField::pasteRequestedAt, secondsAgo(5)},
                          {recordingField::phoneTranscript, QStringLiteral("From the phone")}});
    };
    // Every delivery has an ID of its own, since a repeated one would be stopped by the history or
    // by the noted request date.
    const struct
    {
        const char* name;
        Record written;
        Record failed;
    } deliveries[] = {
        {"transcribed", withAudio(QStringLiteral("heard"), {}), withAudio(QStringLiteral("heard-too"), {})},
        {"paste request", pasteRequest(QStringLiteral("asked")), pasteRequest(QStringLiteral("asked-too"))},
    };
    for (const auto& delivery : deliveries) {
        SCOPED_TRACE(delivery.name);
        keyEvents.calls.clear();
        // The closed gate keeps the clipboard write from returning.
        pasteboard.writes.close();
        begin(delivery.written);
        // Ten delays pass, which shows that the delay is not counted from the start of the write.
        clock.advance(Delivery::autoPasteDelay * 10);
        EXPECT_TRUE(keysPosted().isEmpty()) << "the clipboard tool has not set the text yet";

        pasteboard.writes.open();
        // The delay starts only here, when the write has returned.
        clock.advance(Delivery::autoPasteDelay - 1ms);
        EXPECT_TRUE(keysPosted().isEmpty());
        clock.advance(1ms);
        EXPECT_EQ(keysPosted(), (QStringList {"down 55", "up 55"}));
        EXPECT_TRUE(inbox->status().startsWith("Pasted")) << inbox->status().toStdString();

        keyEvents.calls.clear();
        pasteboard.writesSucceed = false;
        // A failed write still finishes the record; it only rules out the keys.
        EXPECT_EQ(process(delivery.failed), true);
        EXPECT_TRUE(keysPosted().isEmpty()) << "the clipboard tool failed";
        EXPECT_TRUE(inbox->status().startsWith("Copied")) << inbox->status().toStdString();
        // Put back for the next round, which begins with a write that must succeed.
        pasteboard.writesSucceed = true;
    }
}

TEST_F(RecordingPipelineTest, DatesTheLocalFilesCannotKeepReadAsNoDate)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Heard here")};
    // One date lies past the year 9999 and one before the year 1.
    const QDateTime outOfRange[] = {QDateTime(QDate(10000, 1, 1), QTime(0, 0), QTimeZone::utc()),
                                    QDateTime(QDate(-1, 6, 1), QTime(0, 0), QTimeZone::utc())};
    for (const QDateTime& date : outOfRange) {
        const QString year = QString::number(date.date().year());
        SCOPED_TRACE(year.toStdString());

        // The year keeps the IDs of the two rounds apart.
        const QString created = QStringLiteral("created-") + year;
        // Without a usable creation date the entry gets the time of processing, taken here before
        // the delay moves the clock.
        const QDateTime processedAt = clock.now();
        EXPECT_EQ(process(withAudio(created, {{recordingField::createdAt, date}})), true);
        // New entries go to the front, so first() is the one just made.
        EXPECT_EQ(inbox->history().entries.first().date, processedAt);
        EXPECT_EQ(inbox->status(), "Pasted: Heard here");
        // The history file must read back what it was given.
        EXPECT_TRUE(History::load(folders.historyFolder()).entryExists(created));

        // A paste request whose date is no date is no paste request: the audio is transcribed.
        const QString requested = QStringLiteral("requested-") + year;
        EXPECT_EQ(process(withAudio(requested,
                                    {{recordingField::pasteRequestedAt, date},
                                     {recordingField::phoneTranscript, QStringLiteral("From the phone")}})),
                  true);
        // The phone's text is there, but without a usable request date it is not pasted.
        EXPECT_EQ(speechEngine.transcribedFiles.last(), audioFile(requested));
        EXPECT_FALSE(settings.handledPasteRequests().contains(requested));
    }
}

TEST_F(RecordingPipelineTest, ARecordBeingDeliveredIsNotDeliveredAgainByAnOverlappingCheck)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Once")};
    speechEngine.holdTranscriptions();
    const Record record = withAudio(name, {});
    begin(record);

    // The second check gets its own result, so the first one's stays unset until it ends.
    std::optional<bool> again;
    begin(record, again);
    // False makes a later check see the record again; it does not count as a failed attempt, as
    // the empty map shows.
    EXPECT_EQ(again, false);
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {}));

    speechEngine.transcriptions.open();
    clock.advance(Delivery::autoPasteDelay);
    EXPECT_EQ(result, true);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
    EXPECT_EQ(clipboardWrites(), QStringList {"Once"});
    EXPECT_EQ(inbox->history().entries.size(), 1);
    EXPECT_EQ(writtenBack().size(), 1);

    // Seen again once settled, it is finished at the history check.
    EXPECT_EQ(process(record), true);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
}

TEST_F(RecordingPipelineTest, WaitsForTheSpeechModelWithoutCountingAFailure)
{
    // The argument holds back the creation of the speech model until creations is opened below.
    startPipeline(false);
    speechEngine.transcript = {QStringLiteral("Hello")};
    inbox->setFailures({{name, 1}});
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});

    EXPECT_EQ(process(record), false);
    EXPECT_EQ(inbox->status(), "A recording is waiting for the speech model");
    // Waiting is neither a failure nor work: the count stays at 1 and the busy flag is not raised.
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, 1}}));
    EXPECT_TRUE(speechEngine.transcribedFiles.isEmpty());
    EXPECT_TRUE(busyChanges.isEmpty());

    speechEngine.creations.open();
    clock.settle();
    EXPECT_EQ(process(record), true);
    EXPECT_EQ(inbox->status(), "Pasted: Hello");
    EXPECT_TRUE(inbox->failures().isEmpty());
}

TEST_F(RecordingPipelineTest, TheThirdFailureGivesTheRecordingUp)
{
    startPipeline();
    speechEngine.transcribeError = undecodable;
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});

    // The first two failures return false and only raise the count, so nothing is written back or
    // reported yet.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(process(record), false) << attempt;
        EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, attempt}}));
        EXPECT_EQ(inbox->status(), "Transcribing…");
        EXPECT_FALSE(inbox->isBusy());
        EXPECT_TRUE(cloud.modifyCalls.isEmpty());
        EXPECT_TRUE(crashReporter.errors.isEmpty());
    }
    // The third ends it with true, or the record would be tried again and again. The count is
    // dropped, and the failure is written back and reported once.
    EXPECT_EQ(process(record), true);
    EXPECT_TRUE(inbox->failures().isEmpty());
    EXPECT_EQ(inbox->status(), "Couldn't transcribe a recording");
    EXPECT_EQ(crashReporter.errorAreas(), QStringList {"transcription"});
    EXPECT_EQ(crashReporter.errors.first().error.code, int(SpeechErrorKind::unreadableAudio));
    ASSERT_EQ(writtenBack().size(), 1);
    EXPECT_EQ(writeBackOf(writtenBack().first()), (WriteBack {"", 0, "failed"}));
    EXPECT_TRUE(events("recording_received").isEmpty());
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_EQ(inbox->receivedCount(), 0);
    // One pair for each attempt: busy is lowered after a failure too.
    EXPECT_EQ(busyChanges, (QList<bool> {true, false, true, false, true, false}));
}

TEST_F(RecordingPipelineTest, TwoFailuresThenASuccessDeliverAndForgetTheCount)
{
    startPipeline();
    speechEngine.transcribeError = undecodable;
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});
    EXPECT_EQ(process(record), false);
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, 1}}));
    EXPECT_EQ(process(record), false);
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, 2}}));

    speechEngine.transcribeError.reset();
    speechEngine.transcript = {QStringLiteral("Third time lucky")};
    EXPECT_EQ(process(record), true);
    // Success removes the entry, so a later failure would start from one again.
    EXPECT_TRUE(inbox->failures().isEmpty());
    EXPECT_EQ(inbox->status(), "Pasted: Third time lucky");
    ASSERT_EQ(writtenBack().size(), 1);
    EXPECT_EQ(writeBackOf(writtenBack().first()), (WriteBack {"Third time lucky", 1, "pasted"}));
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

TEST_F(RecordingPipelineTest, AnAnnotationAloneIsNothingHeard)
{
    startPipeline();
    // The pieces join to "[noise] ", and the clean-up leaves no text.
    speechEngine.transcript = {QStringLiteral("[noise]"), QStringLiteral(" ")};
    EXPECT_EQ(process(withAudio(name, {{recordingField::createdAt, secondsAgo(2)}})), true);

    EXPECT_EQ(inbox->status(), "Nothing heard");
    // It counts as received and is written back as empty, so it is settled, but history, clipboard
    // and sound are left out.
    EXPECT_EQ(inbox->receivedCount(), 1);
    EXPECT_TRUE(inbox->history().entries.isEmpty());
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_TRUE(keyEvents.calls.isEmpty());
    EXPECT_EQ(sound.plays, 0);
    ASSERT_EQ(writtenBack().size(), 1);
    EXPECT_EQ(writeBackOf(writtenBack().first()), (WriteBack {"", 0, "empty"}));
    EXPECT_EQ(lastParameter("recording_received", "outcome"), EventValue(QStringLiteral("empty")));
    EXPECT_EQ(lastParameter("recording_received", "words"), EventValue(qint64(0)));
    EXPECT_EQ(busyChanges, (QList<bool> {true, false}));
}

TEST_F(RecordingPipelineTest, AHistorySaveFailureCountsAsFailedButTheEntryStopsTheNextAttempt)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello there")};
    // A folder where the history file goes: the audio is copied, the entry inserted, the save fails.
    QDir().mkpath(QDir(folders.historyFolder()).filePath(QStringLiteral("history.json")));
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});

    EXPECT_EQ(process(record), false);
    EXPECT_EQ(inbox->failures(), (QMap<QString, int> {{name, 1}}));
    EXPECT_EQ(inbox->receivedCount(), 1);
    EXPECT_TRUE(inbox->history().entryExists(name));
    EXPECT_FALSE(inbox->isBusy());
    // The clipboard comes after the history save, so a failed save stops the delivery before the
    // text is copied or written back.
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_TRUE(writtenBack().isEmpty());
    EXPECT_TRUE(events("recording_received").isEmpty());

    // The entry stayed in memory, so screening finishes the record. No delivery was noted as
    // unreported, which is why nothing is written back either.
    EXPECT_EQ(process(record), true);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_TRUE(writtenBack().isEmpty());
    EXPECT_TRUE(events("recording_received").isEmpty());
    EXPECT_TRUE(crashReporter.errors.isEmpty());
}

// A delivery is noted until its write-back returns: a Voxlet that ends in between (a quit, a
// kill) writes it back at its next start, from the history, without delivering it again.
TEST_F(RecordingPipelineTest, ADeliveryWhoseWriteBackDidNotReturnIsWrittenBackAtTheNextStart)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello")};
    std::optional<QMap<QString, bool>> notedAtWriteBack;
    // Captures the note at the moment of the write-back. The value true stands for pasted, as the
    // write-back of rec-2 below shows.
    cloud.modifyReplies.push_back([&]() -> QCoro::Task<bool> {
        notedAtWriteBack = settings.unreportedDeliveries();
        co_return true;
    });
    EXPECT_EQ(process(withAudio(name, {{recordingField::createdAt, secondsAgo(2)}})), true);
    EXPECT_EQ(notedAtWriteBack, (QMap<QString, bool> {{name, true}}));
    EXPECT_TRUE(settings.unreportedDeliveries().isEmpty());

    // The next start finds the entry of a delivery whose write-back never returned.
    settings.setUnreportedDeliveries({{"rec-2", true}});
    // The seeded note and this entry stand for what a process ended in mid-delivery leaves behind.
    putInHistory("rec-2");
    EXPECT_EQ(process(withAudio("rec-2", {})), true);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
    EXPECT_EQ(clipboardWrites(), QStringList {"Hello"});
    ASSERT_EQ(writtenBack().size(), 2);
    // The text comes from the history and the outcome from the note; the engine and the clipboard
    // are not used again.
    EXPECT_EQ(writeBackOf(writtenBack().last()), (WriteBack {"Said before", 1, "pasted"}));
    EXPECT_TRUE(settings.unreportedDeliveries().isEmpty());

    // A record whose outcome arrived after all (the reply was lost) needs no write-back.
    settings.setUnreportedDeliveries({{"rec-3", false}});
    putInHistory("rec-3");
    // The transcript shows that the outcome reached the cloud, so the note is dropped and the
    // count of write-backs stays at 2.
    EXPECT_EQ(process(withAudio("rec-3", {{recordingField::transcript, QStringLiteral("Said before")}})), true);
    EXPECT_EQ(writtenBack().size(), 2);
    EXPECT_TRUE(settings.unreportedDeliveries().isEmpty());
}

// A check that replaced a hung one meets the record again while its write-back is under way: it
// is seen again later, so the change token does not pass a delivery that is not settled.
TEST_F(RecordingPipelineTest, ARecordWhoseWriteBackIsUnderWayIsSeenAgainLater)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Once")};
    // The reply never comes, which leaves the delivery in its write-back.
    cloud.modifyReplies.push_back(cloud.hang<bool>());
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});
    begin(record);
    clock.advance(Delivery::autoPasteDelay);
    ASSERT_EQ(writtenBack().size(), 1);
    // A set result here would mean the delivery had ended before its write-back.
    ASSERT_FALSE(result);

    std::optional<bool> again;
    begin(record, again);
    // The history already holds the entry, which would normally finish the record with true. The
    // running delivery takes precedence and gives false.
    EXPECT_EQ(again, false);
    EXPECT_EQ(writtenBack().size(), 1);
    EXPECT_EQ(settings.unreportedDeliveries(), (QMap<QString, bool> {{name, true}}));
}

TEST_F(RecordingPipelineTest, AFailedWriteBackIsIgnoredAndTheHistoryStopsASecondDelivery)
{
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello there")};
    cloud.modifyReplies.push_back(FakeCloudDatabase::fail<bool>(cloudError(CloudErrorCode::networkUnavailable)));
    const Record record = withAudio(name, {{recordingField::createdAt, secondsAgo(2)}});

    EXPECT_EQ(process(record), true);
    EXPECT_EQ(inbox->status(), "Pasted: Hello there");
    EXPECT_EQ(cloud.modifyCalls.size(), 1);
    EXPECT_TRUE(crashReporter.errors.isEmpty());
    EXPECT_EQ(events("recording_received").size(), 1);

    // The failed write-back has returned, so it is not tried a second time.
    EXPECT_EQ(process(record), true);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), 1);
    EXPECT_EQ(clipboardWrites().size(), 1);
    EXPECT_EQ(cloud.modifyCalls.size(), 1);
}

namespace {

struct FetchAnswer
{
    const char* name;
    FakeCloudDatabase::Reply<Record> reply;
    // Whether the error proves that the record is gone; the other errors leave that open.
    bool deleted;
};

void PrintTo(const FetchAnswer& row, std::ostream* out)
{
    *out << row.name;
}

class RecordPresenceTest : public RecordingPipelineTest, public ::testing::WithParamInterface<FetchAnswer>
{
};

const FetchAnswer fetchAnswers[] = {
    {"DeletedMeanwhile", FakeCloudDatabase::fail<Record>(cloudError(CloudErrorCode::unknownItem)), true},
    {"NoNetwork", FakeCloudDatabase::fail<Record>(cloudError(CloudErrorCode::networkUnavailable)), false},
    {"NotSignedIn", FakeCloudDatabase::fail<Record>(cloudError(CloudErrorCode::notAuthenticated)), false},
    {"NotACloudError",
     []() -> QCoro::Task<Record> {
         // The co_return after the throw makes this lambda a coroutine, so the exception is kept
         // in the task and surfaces when it is awaited, not when the lambda is called.
         throw std::runtime_error("timed out");
         co_return Record();
     },
     false},
};

} // namespace

TEST_P(RecordPresenceTest, OnlyARecordKnownToBeGoneIsCancelled)
{
    const FetchAnswer& row = GetParam();
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello")};
    cloud.fetchReplies.push_back(row.reply);

    // True in all rows: a cancelled record is finished as much as a delivered one.
    EXPECT_EQ(process(withAudio(name, {{recordingField::createdAt, secondsAgo(2)}})), true);
    EXPECT_EQ(cloud.callCount("fetch rec-1"), 1);
    EXPECT_EQ(busyChanges, (QList<bool> {true, false}));
    if (row.deleted) {
        EXPECT_EQ(inbox->status(), "Cancelled");
        EXPECT_EQ(inbox->receivedCount(), 0);
        EXPECT_TRUE(writtenBack().isEmpty());
        EXPECT_TRUE(inbox->history().entries.isEmpty());
        EXPECT_TRUE(clipboardWrites().isEmpty());
        EXPECT_EQ(sound.plays, 0);
        EXPECT_TRUE(events("recording_received").isEmpty());
    } else {
        // An error that does not prove deletion lets the delivery go on as usual.
        EXPECT_EQ(inbox->status(), "Pasted: Hello");
        EXPECT_EQ(inbox->receivedCount(), 1);
        EXPECT_EQ(writtenBack().size(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(FetchAnswers, RecordPresenceTest, ::testing::ValuesIn(fetchAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The later of "createdAt" and "pasteRequestedAt", measured after the delay, opens the paste.
struct PasteWindow
{
    const char* name;
    // With no value the field is left out of the record.
    std::optional<double> createdSecondsAgo;
    std::optional<double> requestedSecondsAgo;
    bool pasted;
    bool autoPasteEnabled = true;
};

void PrintTo(const PasteWindow& row, std::ostream* out)
{
    *out << row.name;
}

class PasteWindowTest : public RecordingPipelineTest, public ::testing::WithParamInterface<PasteWindow>
{
};

// The age counts after the 80 ms delay here. 179.9 s becomes 179.98 and is pasted; 179.95 becomes
// 180.03 and is only copied, whereas a stored text requested that long ago is still pasted. A
// record without dates counts as recent.
const PasteWindow pasteWindows[] = {
    {"JustRecorded", 2, std::nullopt, true},
    {"TenMinutesOld", 600, std::nullopt, false},
    {"TenMinutesOldButAskedFiveSecondsAgo", 600, 5, true},
    {"TenMinutesOldAndAskedLongAgo", 600, 600, false},
    {"NoCreationDate", std::nullopt, std::nullopt, true},
    {"InsideTheWindowAfterTheDelay", 179.9, std::nullopt, true},
    {"PastTheWindowOnlyAfterTheDelay", 179.95, std::nullopt, false},
    {"AutoPasteSwitchedOff", 2, std::nullopt, false, false},
};

} // namespace

TEST_P(PasteWindowTest, OnlyARecentRecordingIsPasted)
{
    const PasteWindow& row = GetParam();
    settings.setAutoPasteEnabled(row.autoPasteEnabled);
    startPipeline();
    speechEngine.transcript = {QStringLiteral("Hello there")};
    QMap<QString, FieldValue> fields;
    if (row.createdSecondsAgo)
        fields.insert(recordingField::createdAt, secondsAgo(*row.createdSecondsAgo));
    if (row.requestedSecondsAgo)
        fields.insert(recordingField::pasteRequestedAt, secondsAgo(*row.requestedSecondsAgo));

    EXPECT_EQ(process(withAudio(name, fields)), true);
    EXPECT_EQ(clipboardWrites(), QStringList {"Hello there"});
    // Copied or pasted, the sound plays once either way.
    EXPECT_EQ(sound.plays, 1);
    const QString word = row.pasted ? QStringLiteral("pasted") : QStringLiteral("copied");
    EXPECT_EQ(inbox->status(), (row.pasted ? "Pasted" : "Copied") + QStringLiteral(": Hello there"));
    // Two key events make one paste: a press and a release.
    EXPECT_EQ(keysPosted().size(), row.pasted ? 2 : 0);
    ASSERT_EQ(writtenBack().size(), 1);
    EXPECT_EQ(writeBackOf(writtenBack().first()), (WriteBack {"Hello there", row.pasted ? 1 : 0, word}));
    EXPECT_EQ(lastParameter("recording_received", "outcome"), EventValue(word));
}

INSTANTIATE_TEST_SUITE_P(Ages, PasteWindowTest, ::testing::ValuesIn(pasteWindows),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct Delivered
{
    const char* name;
    QString transcript; // as the engine gave it
    QString text; // after the clean-up
    // The text as shown in the status: cut at 50 characters, with line breaks turned into spaces.
    QString preview;
    qint64 words;
};

void PrintTo(const Delivered& row, std::ostream* out)
{
    *out << row.name;
}

class DeliveredTextTest : public RecordingPipelineTest, public ::testing::WithParamInterface<Delivered>
{
};

// 12 times 10 gives 120 characters without a space, so they count as one word.
const QString digits120 = QStringLiteral("0123456789").repeated(12);

// Only a text longer than 50 characters gets the ellipsis; one of exactly 50 is shown whole.
// Double spaces collapse in the kept text, while a line break, tab or ideographic space stays.
// Each of these still separates words, so the last row counts 2.
const Delivered delivered[] = {
    {"HundredTwentyCharacters", digits120, digits120, digits120.left(50) + QStringLiteral("…"), 1},
    {"FiftyCharacters", digits120.left(50), digits120.left(50), digits120.left(50), 1},
    {"LineBreaksShownAsSpaces", QStringLiteral("First line\nsecond line"), QStringLiteral("First line\nsecond line"),
     QStringLiteral("First line second line"), 4},
    {"CommaAndTwoSpaces", QStringLiteral("Hello,  world"), QStringLiteral("Hello, world"),
     QStringLiteral("Hello, world"), 2},
    {"PunctuationAttached", QStringLiteral("Yes. No! Maybe?"), QStringLiteral("Yes. No! Maybe?"),
     QStringLiteral("Yes. No! Maybe?"), 3},
    {"TabBetweenWords", QStringLiteral("one\ttwo"), QStringLiteral("one\ttwo"), QStringLiteral("one\ttwo"), 2},
    {"IdeographicSpace", QStringLiteral("東京\u3000大阪"), QStringLiteral("東京\u3000大阪"),
     QStringLiteral("東京\u3000大阪"), 2},
};

} // namespace

TEST_P(DeliveredTextTest, TheWholeTextIsKeptAndItsWordsCounted)
{
    const Delivered& row = GetParam();
    startPipeline();
    speechEngine.transcript = {row.transcript};
    EXPECT_EQ(process(withAudio(name, {{recordingField::createdAt, secondsAgo(2)}})), true);

    EXPECT_EQ(inbox->status(), "Pasted: " + row.preview);
    EXPECT_EQ(clipboardWrites(), QStringList {row.text});
    ASSERT_EQ(inbox->history().entries.size(), 1);
    EXPECT_EQ(inbox->history().entries.first().text, row.text);
    ASSERT_EQ(writtenBack().size(), 1);
    // The cloud gets the full text too, not the preview.
    EXPECT_EQ(*writtenBack().first().get<QString>(recordingField::transcript), row.text);
    EXPECT_EQ(lastParameter("recording_received", "words"), EventValue(row.words));
}

INSTANTIATE_TEST_SUITE_P(Texts, DeliveredTextTest, ::testing::ValuesIn(delivered),
                         [](const auto& info) { return std::string(info.param.name); });
