// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/outcome_report.h"
#include "tests/support/pipeline_fixture.h"

#include <cmath>
#include <limits>

using namespace voxlet;
using namespace voxlet::cloud;
using namespace voxlet::test;

namespace {

// Checks what is written back to a recording once it has been handled, and what is sent to
// analytics about it. The write-back is a coroutine, so the markHandled() helper starts it,
// settles the clock and confirms that it finished; the analytics report is a plain call whose
// event is read back through the fixture. Records come from the fixture's fetched(), so a field
// set afterwards shows up in changedKeys().
class OutcomeReportTest : public PipelineFixture
{
protected:
    // The flag stays false when an exception leaves report.markHandled(), so that fails the test
    // too. The flag lives on this stack frame, so the clock has to settle before returning.
    void markHandled(const Record& record, const QString& transcript, RecordingOutcome outcome)
    {
        bool done = false;
        run(report, record, transcript, outcome, done);
        clock.settle();
        EXPECT_TRUE(done);
    }

    // The base class is constructed first, so the fakes exist when they are passed here.
    OutcomeReport report {cloud, telemetry, clock};

private:
    // The record and the transcript are taken by value, so the coroutine's frame owns them across
    // the wait.
    static QCoro::Task<> run(OutcomeReport& report, Record record, QString transcript, RecordingOutcome outcome,
                             bool& done)
    {
        co_await report.markHandled(record, transcript, outcome);
        done = true;
    }
};

} // namespace

TEST_F(OutcomeReportTest, TheWriteBackSendsTheThreeFieldsOnly)
{
    const struct
    {
        const char* name;
        QString transcript;
        RecordingOutcome outcome;
        // Sent as a number: 1 for pasted and 0 for the other three outcomes.
        qint64 pasted;
        const char* text;
    } cases[] = {
        {"pasted", QStringLiteral("Hello"), RecordingOutcome::pasted, 1, "pasted"},
        {"copied", QStringLiteral("Hello"), RecordingOutcome::copied, 0, "copied"},
        {"empty", QString(), RecordingOutcome::empty, 0, "empty"},
        {"failed", QString(), RecordingOutcome::failed, 0, "failed"},
    };
    for (const auto& row : cases) {
        // Drops the previous row's call, so that a count of one holds for this row.
        cloud.modifyCalls.clear();
        const Record record = fetched(QStringLiteral("rec-1"), {{recordingField::createdAt, clock.now()}});
        markHandled(record, row.transcript, row.outcome);
        ASSERT_EQ(cloud.modifyCalls.size(), 1) << row.name;
        const auto& call = cloud.modifyCalls.first();
        EXPECT_EQ(call.policy, SavePolicy::changedKeys) << row.name;
        EXPECT_TRUE(call.atomic) << row.name;
        ASSERT_EQ(call.save.size(), 1) << row.name;
        const Record& saved = call.save.first();
        // createdAt came with the fetched record and does not count as changed, so the changedKeys
        // policy leaves it out of the write.
        EXPECT_EQ(saved.changedKeys(), (QSet<QString> {"transcript", "pasted", "outcome"})) << row.name;
        // An empty transcript has to be present as an empty string, not left out. A missing field
        // gives null, so the pointer is checked before it is dereferenced.
        ASSERT_NE(saved.get<QString>(recordingField::transcript), nullptr) << row.name;
        EXPECT_EQ(*saved.get<QString>(recordingField::transcript), row.transcript) << row.name;
        ASSERT_NE(saved.get<qint64>(recordingField::pasted), nullptr) << row.name;
        EXPECT_EQ(*saved.get<qint64>(recordingField::pasted), row.pasted) << row.name;
        ASSERT_NE(saved.get<QString>(recordingField::outcome), nullptr) << row.name;
        EXPECT_EQ(*saved.get<QString>(recordingField::outcome), row.text) << row.name;
        EXPECT_NE(saved.get<QDateTime>(recordingField::createdAt), nullptr) << row.name;
    }
}

TEST_F(OutcomeReportTest, AFailedWriteBackIsNeitherRetriedNorReported)
{
    // The queued reply fails, yet the helper still expects the coroutine to finish, so the error
    // must not come out of it.
    cloud.modifyReplies.push_back(FakeCloudDatabase::fail<bool>(cloudError(CloudErrorCode::networkUnavailable)));
    markHandled(fetched(QStringLiteral("rec-1"), {}), QStringLiteral("Hello"), RecordingOutcome::copied);
    EXPECT_EQ(cloud.modifyCalls.size(), 1);
    EXPECT_TRUE(crashReporter.errors.isEmpty());
    EXPECT_TRUE(crashReporter.warnings.isEmpty());
}

TEST_F(OutcomeReportTest, TheEventHasItsSevenParametersInOrder)
{
    const Record record = fetched(QStringLiteral("rec-1"),
                                  {{recordingField::createdAt, secondsAgo(42.7)},
                                   {recordingField::duration, 7.5},
                                   {recordingField::source, QStringLiteral("watch")},
                                   {recordingField::phoneTranscript, QStringLiteral("Hi")}});
    // 7.5 s of audio gives 8 and 1.5 s of transcription gives 2, as both are rounded; the age of
    // 42.7 s is cut to 42. The phone text is sent as 1 for present, not as its words.
    report.reportRecordingReceived(record, RecordingOutcome::copied, 5, 1.5);
    EXPECT_EQ(events("recording_received"),
              (QList<EventParameters> {{
                  {"source", QStringLiteral("watch")},
                  {"outcome", QStringLiteral("copied")},
                  {"words", qint64(5)},
                  {"audio_seconds", qint64(8)},
                  {"transcribe_seconds", qint64(2)},
                  {"age_seconds", qint64(42)},
                  {"offline_iphone_text", qint64(1)},
              }}));
}

// Durations round to the nearest second with halves away from zero, so -2.5 gives -3, while ages
// are cut towards zero, so -2.5 gives -2. A duration that is missing, of another type, not finite
// or too large gives 0; converting such a double to qint64 would be undefined in C++. A missing
// source becomes "unknown" but an empty one stays empty. For the phone text the field's presence
// counts, whatever its type or content.
TEST_F(OutcomeReportTest, EachParameterReadsItsFieldLeniently)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        QMap<QString, FieldValue> fields;
        double transcribeSeconds;
        const char* parameter;
        EventValue expected;
        // Last and defaulted, so rows that need no age can leave it out; the loop turns it into
        // createdAt.
        std::optional<double> createdSecondsAgo = std::nullopt;
    } cases[] = {
        {"duration 2.5 rounds up", {{recordingField::duration, 2.5}}, 0, "audio_seconds", qint64(3)},
        {"duration 2.49 rounds down", {{recordingField::duration, 2.49}}, 0, "audio_seconds", qint64(2)},
        {"duration -2.5 away from zero", {{recordingField::duration, -2.5}}, 0, "audio_seconds", qint64(-3)},
        {"duration absent", {}, 0, "audio_seconds", qint64(0)},
        {"duration a string", {{recordingField::duration, QStringLiteral("2.5")}}, 0, "audio_seconds", qint64(0)},
        {"duration not a number", {{recordingField::duration, nan}}, 0, "audio_seconds", qint64(0)},
        {"duration infinite", {{recordingField::duration, infinity}}, 0, "audio_seconds", qint64(0)},
        {"duration too large", {{recordingField::duration, 1e300}}, 0, "audio_seconds", qint64(0)},
        {"transcription 0.49 s", {}, 0.49, "transcribe_seconds", qint64(0)},
        {"transcription 0.5 s", {}, 0.5, "transcribe_seconds", qint64(1)},
        {"created 59.9 s ago", {}, 0, "age_seconds", qint64(59), 59.9},
        {"created in the future", {}, 0, "age_seconds", qint64(-2), -2.5},
        {"no creation date", {}, 0, "age_seconds", qint64(0)},
        {"creation date a string",
         {{recordingField::createdAt, QStringLiteral("yesterday")}},
         0,
         "age_seconds",
         qint64(0)},
        {"source absent", {}, 0, "source", QStringLiteral("unknown")},
        {"source empty", {{recordingField::source, QString()}}, 0, "source", QString()},
        {"source not a string", {{recordingField::source, qint64(2)}}, 0, "source", QStringLiteral("unknown")},
        {"phone text empty", {{recordingField::phoneTranscript, QString()}}, 0, "offline_iphone_text", qint64(1)},
        {"phone text of another type",
         {{recordingField::phoneTranscript, qint64(0)}},
         0,
         "offline_iphone_text",
         qint64(1)},
        {"no phone text", {}, 0, "offline_iphone_text", qint64(0)},
    };
    for (const auto& row : cases) {
        QMap<QString, FieldValue> fields = row.fields;
        if (row.createdSecondsAgo)
            fields.insert(recordingField::createdAt, secondsAgo(*row.createdSecondsAgo));
        report.reportRecordingReceived(fetched(QStringLiteral("rec-1"), fields), RecordingOutcome::pasted, 1,
                                       row.transcribeSeconds);
        // Events pile up over the rows, so the last one is read.
        EXPECT_EQ(lastParameter("recording_received", row.parameter), row.expected) << row.name;
    }
}
