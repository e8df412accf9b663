// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/outcome_report.h"

#include "core/cloud_layout.h"
#include "core/telemetry.h"
#include "platform/clock/clock.h"

#include <cmath>
#include <limits>

namespace voxlet {

using namespace cloud;

namespace {

// Rounded to the nearest whole number, halves away from zero. A value that is not a number or
// does not fit counts as 0: the report must not fail on what a phone wrote.
qint64 roundedSeconds(double seconds)
{
    // Rounding leaves NaN and infinity as they are, so the one check below catches both. 2.5
    // becomes 3 and -2.5 becomes -3.
    const double rounded = std::round(seconds);
    // The bound lies just under the largest qint64, about 9.22e18: casting a double beyond that
    // range is undefined behaviour.
    if (!std::isfinite(rounded) || std::fabs(rounded) >= 9.2e18)
        return 0;
    return static_cast<qint64>(rounded);
}

} // namespace

QString outcomeText(RecordingOutcome outcome)
{
    switch (outcome) {
    case RecordingOutcome::pasted:
        return QStringLiteral("pasted");
    case RecordingOutcome::copied:
        return QStringLiteral("copied");
    case RecordingOutcome::empty:
        return QStringLiteral("empty");
    case RecordingOutcome::failed:
        return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum. Without a default case, compilers can warn when a
    // new outcome has no text here.
    return {};
}

OutcomeReport::OutcomeReport(CloudDatabase& cloud, Telemetry& telemetry, Clock& clock)
    : m_cloud(cloud)
    , m_telemetry(telemetry)
    , m_clock(clock)
{
}

// Takes the record and the text by value, so the coroutine owns its copies while it is suspended
// and the caller's record stays unchanged.
QCoro::Task<> OutcomeReport::markHandled(Record record, QString transcript, RecordingOutcome outcome)
{
    record.set(recordingField::transcript, transcript);
    // Copied, empty and failed all give 0 here; only the outcome text tells them apart.
    record.set(recordingField::pasted, qint64(outcome == RecordingOutcome::pasted ? 1 : 0));
    record.set(recordingField::outcome, outcomeText(outcome));
    const QList<Record> save {record};
    const OperationConfiguration configuration;
    // An exception from the save ends here, so a caller awaiting this resumes normally and its
    // following steps still run.
    try {
        co_await m_cloud.modifyRecords(save, QList<RecordID>(), SavePolicy::changedKeys, true, configuration);
    } catch (...) {
        // Another computer still sees the record unhandled; this one has its history entry.
    }
}

void OutcomeReport::reportRecordingReceived(const Record& record, RecordingOutcome outcome, qint64 words,
                                            double transcribeSeconds)
{
    const QDateTime now = m_clock.now();
    // Without a creation date the recording counts as made now, which reports an age of 0.
    const QDateTime created = recordDate(record, recordingField::createdAt).value_or(now);
    const auto* source = record.get<QString>(recordingField::source);
    const auto* duration = record.get<double>(recordingField::duration);
    // Negative when the phone's clock runs ahead of this one. The report cuts the fraction off
    // instead of rounding it: 59,900 ms is 59.9 s and is logged as 59.
    const double ageSeconds = created.msecsTo(now) / 1000.0;
    m_telemetry.logEvent(
        QStringLiteral("recording_received"),
        {
            {QStringLiteral("source"), source ? *source : QStringLiteral("unknown")},
            {QStringLiteral("outcome"), outcomeText(outcome)},
            {QStringLiteral("words"), words},
            {QStringLiteral("audio_seconds"), roundedSeconds(duration ? *duration : 0.0)},
            {QStringLiteral("transcribe_seconds"), roundedSeconds(transcribeSeconds)},
            {QStringLiteral("age_seconds"), static_cast<qint64>(std::trunc(ageSeconds))},
            {QStringLiteral("offline_iphone_text"), qint64(record.contains(recordingField::phoneTranscript) ? 1 : 0)},
        });
}

} // namespace voxlet
