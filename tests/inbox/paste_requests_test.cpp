// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/pipeline_fixture.h"

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;
using namespace std::chrono_literals;

namespace {

// Runs records that carry a paste request date through the inbox pipeline, with fakes for the
// clock, cloud, clipboard, keyboard and speech engine. A request goes the short way: its stored
// text is put on the clipboard, its date is noted in the settings under the record's name, and
// after 80 ms the keys are posted if the request is recent. A record with no stored text falls
// through to ordinary transcription. The tests compare clipboard writes, events and the noted
// dates; begin() leaves the delay to the test, while process() runs past it.
class PasteRequestTest : public PipelineFixture
{
protected:
    const QString name = QStringLiteral("rec-1");

    // A record that was transcribed and written back before, now asked to be pasted.
    Record askedFor(const QString& id, const QDateTime& requestedAt, const QString& targetMac = thisMac)
    {
        // The stored transcript alone would make this a finished record; it is the request date
        // that opens it again.
        return withAudio(id,
                         {{recordingField::transcript, QStringLiteral("Written back")},
                          {recordingField::pasted, qint64(0)},
                          {recordingField::outcome, QStringLiteral("copied")},
                          {recordingField::pasteRequestedAt, requestedAt},
                          {recordingField::targetMac, targetMac}});
    }

    int served() const { return int(events(QStringLiteral("paste_request_handled")).size()); }
};

} // namespace

TEST_F(PasteRequestTest, EachRequestDateIsServedOnce)
{
    startPipeline();
    // Kept in a variable because the second round must carry the very same date, and the clock has
    // moved on by then.
    const QDateTime first = secondsAgo(5);
    EXPECT_EQ(process(askedFor(name, first)), true);
    EXPECT_EQ(clipboardWrites(), QStringList {"Written back"});
    EXPECT_EQ(settings.handledPasteRequests(), (QMap<QString, QDateTime> {{name, first}}));
    EXPECT_EQ(inbox->status(), "Pasted from your iPhone");
    EXPECT_EQ(served(), 1);
    // Nothing of an ordinary delivery.
    EXPECT_TRUE(speechEngine.transcribedFiles.isEmpty());
    EXPECT_TRUE(cloud.calls.isEmpty());
    EXPECT_TRUE(busyChanges.isEmpty());
    EXPECT_EQ(inbox->receivedCount(), 0);
    EXPECT_TRUE(inbox->history().entries.isEmpty());
    EXPECT_TRUE(events("recording_received").isEmpty());

    // The date equals the noted one, so the record is finished with true but nothing is copied.
    EXPECT_EQ(process(askedFor(name, first)), true);
    EXPECT_EQ(clipboardWrites().size(), 1);
    EXPECT_EQ(served(), 1);

    // One second later is a new request. The store holds one date per record, so the new date
    // replaces the first.
    const QDateTime again = first.addSecs(1);
    EXPECT_EQ(process(askedFor(name, again)), true);
    EXPECT_EQ(clipboardWrites().size(), 2);
    EXPECT_EQ(settings.handledPasteRequests(), (QMap<QString, QDateTime> {{name, again}}));
    EXPECT_EQ(served(), 2);
}

TEST_F(PasteRequestTest, OnlyTheNamedComputerServesTheRequest)
{
    startPipeline();
    // Finished with true although nothing is done here, and no date is noted for it.
    EXPECT_EQ(process(askedFor(QStringLiteral("for-other"), secondsAgo(5), QStringLiteral("OTHER-MAC"))), true);
    EXPECT_TRUE(clipboardWrites().isEmpty());
    EXPECT_TRUE(settings.handledPasteRequests().isEmpty());
    EXPECT_EQ(served(), 0);
    EXPECT_TRUE(speechEngine.transcribedFiles.isEmpty());

    EXPECT_EQ(process(askedFor(QStringLiteral("for-me"), secondsAgo(5))), true);
    EXPECT_EQ(clipboardWrites(), QStringList {"Written back"});
}

namespace {

struct RequestText
{
    const char* name;
    QMap<QString, FieldValue> fields;
    std::optional<QString> served; // none: left to the ordinary pipeline
    bool transcribed = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures in
// place of its raw bytes.
void PrintTo(const RequestText& row, std::ostream* out)
{
    *out << row.name;
}

class RequestTextTest : public PasteRequestTest, public ::testing::WithParamInterface<RequestText>
{
};

// The last two rows differ in whether a transcript field exists at all: present but empty marks
// the record as handled, absent sends it to the speech engine. An integer transcript is passed
// over as if there were no text.
const RequestText requestTexts[] = {
    {"TranscriptBeforeThePhonesText",
     {{recordingField::transcript, QStringLiteral("From the computer")},
      {recordingField::phoneTranscript, QStringLiteral("From the phone")}},
     QStringLiteral("From the computer")},
    {"PhonesTextWhenTheTranscriptIsEmpty",
     {{recordingField::transcript, QString()}, {recordingField::phoneTranscript, QStringLiteral("From the phone")}},
     QStringLiteral("From the phone")},
    {"PhonesTextWhenTheTranscriptIsNotAString",
     {{recordingField::transcript, qint64(1)}, {recordingField::phoneTranscript, QStringLiteral("From the phone")}},
     QStringLiteral("From the phone")},
    {"PhonesTextExactlyAsStored",
     {{recordingField::phoneTranscript, QStringLiteral("  from  the phone [laughs] ")}},
     QStringLiteral("  from  the phone [laughs] ")},
    {"BothEmptyAndAlreadyHandled",
     {{recordingField::transcript, QString()}, {recordingField::phoneTranscript, QString()}},
     std::nullopt},
    {"NeitherSoTranscribedHere", {}, std::nullopt, true},
};

} // namespace

TEST_P(RequestTextTest, TheFirstNonEmptyTextIsPasted)
{
    const RequestText& row = GetParam();
    startPipeline();
    // Worded unlike any row's text, so the clipboard shows which source was used.
    speechEngine.transcript = {QStringLiteral("Heard here")};
    QMap<QString, FieldValue> fields = row.fields;
    fields.insert(recordingField::pasteRequestedAt, secondsAgo(5));

    EXPECT_EQ(process(withAudio(name, fields)), true);
    EXPECT_EQ(served(), row.served ? 1 : 0);
    EXPECT_EQ(speechEngine.transcribedFiles.size(), row.transcribed ? 1 : 0);
    if (row.served)
        EXPECT_EQ(clipboardWrites(), QStringList {*row.served});
    else if (row.transcribed)
        EXPECT_EQ(clipboardWrites(), QStringList {"Heard here"});
    else
        EXPECT_TRUE(clipboardWrites().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Records, RequestTextTest, ::testing::ValuesIn(requestTexts),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// Freshness is judged when the request is served, before the delay.
struct RequestAge
{
    const char* name;
    double secondsAgo;
    const char* status;
    // The age in the event is cut towards zero: 2.9 gives 2, 179.95 gives 179 and -5.5 gives -5.
    qint64 ageSeconds;
    bool autoPasteEnabled = true;
};

void PrintTo(const RequestAge& row, std::ostream* out)
{
    *out << row.name;
}

class RequestAgeTest : public PasteRequestTest, public ::testing::WithParamInterface<RequestAge>
{
};

// The limit is 180 s and excludes 180 itself. A request 179.95 s old is pasted although it is
// 180.03 s old once the 80 ms delay is over.
const RequestAge requestAges[] = {
    {"FiveSecondsOld", 5, "Pasted from your iPhone", 5},
    {"AgeCutOffNotRounded", 2.9, "Pasted from your iPhone", 2},
    {"FreshWhenServedThoughNotAfterTheDelay", 179.95, "Pasted from your iPhone", 179},
    {"ThreeMinutesOld", 180, "Copied from your iPhone", 180},
    {"TenMinutesOld", 600, "Copied from your iPhone", 600},
    {"DatedInTheFuture", -5.5, "Pasted from your iPhone", -5},
    {"AutoPasteSwitchedOff", 5, "Copied from your iPhone", 5, false},
};

} // namespace

TEST_P(RequestAgeTest, ARecentRequestIsPastedAfterTheDelay)
{
    const RequestAge& row = GetParam();
    settings.setAutoPasteEnabled(row.autoPasteEnabled);
    startPipeline();
    const QString statusBefore = inbox->status();

    begin(askedFor(name, secondsAgo(row.secondsAgo)));
    // The result is there before the delay has passed, unlike that of an ordinary delivery, which
    // ends after its paste.
    EXPECT_EQ(result, true);
    EXPECT_EQ(clipboardWrites(), QStringList {"Written back"});
    EXPECT_EQ(lastParameter("paste_request_handled", "age_seconds"), EventValue(row.ageSeconds));
    EXPECT_EQ(events("paste_request_handled").first().size(), 1u);
    EXPECT_TRUE(keyEvents.calls.isEmpty());
    EXPECT_EQ(sound.plays, 0);
    EXPECT_EQ(inbox->status(), statusBefore);

    // 79 ms and then 1 ms pin the delay to exactly 80 ms.
    clock.advance(79ms);
    EXPECT_TRUE(keyEvents.calls.isEmpty());
    clock.advance(1ms);
    const bool pasted = QString::fromUtf8(row.status).startsWith("Pasted");
    EXPECT_EQ(keysPosted(), (pasted ? QStringList {"down 55", "up 55"} : QStringList {}));
    if (row.secondsAgo >= 180)
        EXPECT_TRUE(keyEvents.calls.isEmpty()) << "auto-paste is not even asked";
    EXPECT_EQ(sound.plays, 1);
    EXPECT_EQ(inbox->status(), row.status);
}

INSTANTIATE_TEST_SUITE_P(Ages, RequestAgeTest, ::testing::ValuesIn(requestAges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PasteRequestTest, AMalformedStoreReadsAsEmptyAndIsReplacedByTheNextWrite)
{
    startPipeline();
    const QDateTime requested = secondsAgo(5);
    const struct
    {
        const char* name;
        QVariant stored;
    } cases[] = {
        {"a value that is not a date", QVariantMap {{name, requested}, {QStringLiteral("old"), qint64(5)}}},
        {"not a dictionary", QStringLiteral("rec-1")},
    };
    for (const auto& row : cases) {
        // Each round overwrites the store, because the round before has noted this very date and
        // the request would count as handled.
        defaults.values.insert(settingsKey::handledPasteRequests, row.stored);
        const int before = served();
        EXPECT_EQ(process(askedFor(name, requested)), true) << row.name;
        EXPECT_EQ(served(), before + 1) << row.name;
        // The first case held a valid date for this record, yet the request was served: one bad
        // value discards the whole dictionary, so "old" is gone as well.
        EXPECT_EQ(defaults.values.value(settingsKey::handledPasteRequests), (QVariantMap {{name, requested}}))
            << row.name;
    }
}

// Noted before the transcript is written back: a Voxlet that ended in between would otherwise
// serve the request again from it at its next start. An attempt that failed notes nothing: the
// text may still come from another computer.
TEST_F(PasteRequestTest, AnOrdinaryDeliveryNotesTheRequestBeforeItWritesBack)
{
    startPipeline();
    speechEngine.transcribeError = SpeechError(SpeechErrorKind::transcriptionFailed, QStringLiteral("failed"));
    const QDateTime requested = secondsAgo(5);
    // There is no stored text, so the request falls through to transcription. At 600 s the
    // recording itself is too old to paste; the request date makes it recent.
    Record record = withAudio(
        name, {{recordingField::createdAt, secondsAgo(600)}, {recordingField::pasteRequestedAt, requested}});
    std::optional<QMap<QString, QDateTime>> notedAtWriteBack;
    // The reply runs when the write-back reaches the cloud, so it captures what the settings hold
    // at that moment. The failed attempt below sends nothing and leaves it queued.
    cloud.modifyReplies.push_back([&]() -> QCoro::Task<bool> {
        notedAtWriteBack = settings.handledPasteRequests();
        co_return true;
    });

    EXPECT_EQ(process(record), false);
    EXPECT_TRUE(writtenBack().isEmpty());
    EXPECT_TRUE(settings.handledPasteRequests().isEmpty());

    speechEngine.transcribeError.reset();
    speechEngine.transcript = {QStringLiteral("Heard here")};
    EXPECT_EQ(process(record), true);
    EXPECT_EQ(inbox->status(), "Pasted: Heard here");
    EXPECT_EQ(notedAtWriteBack, (QMap<QString, QDateTime> {{name, requested}}));

    // The record comes back carrying its write-back and the same request.
    ASSERT_EQ(writtenBack().size(), 1);
    // With its transcript and request date this record would be served as a paste request; the
    // noted date prevents a second clipboard write.
    EXPECT_EQ(process(writtenBack().first()), true);
    EXPECT_EQ(clipboardWrites(), QStringList {"Heard here"});
    EXPECT_EQ(served(), 0);
}
