// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/recording_pipeline.h"

#include "core/cloud_layout.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "delivery/delivery.h"
#include "delivery/text_preview.h"
#include "inbox/inbox.h"
#include "platform/cloud/cloud_error.h"
#include "transcription/clean_transcript.h"
#include "transcription/transcriber.h"

#include <QRegularExpression>

namespace voxlet {

using namespace cloud;

namespace {

// The local file of the record's audio, when it has one.
std::optional<QString> audioFileOf(const Record& record)
{
    const auto* audio = record.get<Asset>(recordingField::audio);
    if (!audio || audio->filePath.isEmpty())
        return std::nullopt;
    return audio->filePath;
}

qint64 wordCount(const QString& text)
{
    // Unicode white space too, such as the ideographic space the clean-up also treats as a gap.
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whiteSpace, Qt::SkipEmptyParts).size();
}

} // namespace

RecordingPipeline::RecordingPipeline(Inbox& inbox, Transcriber& transcriber, Delivery& delivery, CloudDatabase& cloud,
                                     Settings& settings, Telemetry& telemetry, Clock& clock)
    : m_inbox(inbox)
    , m_transcriber(transcriber)
    , m_delivery(delivery)
    , m_cloud(cloud)
    , m_settings(settings)
    , m_telemetry(telemetry)
    , m_clock(clock)
    , m_pasteRequests(inbox, delivery, settings, telemetry, clock)
    , m_outcomeReport(cloud, telemetry, clock)
{
}

QCoro::Task<bool> RecordingPipeline::processRecording(const Record& record)
{
    const QString id = record.recordID().recordName;
    if (m_pasteRequests.servePasteRequest(record, id))
        co_return true;
    if (record.contains(recordingField::transcript)) {
        // Its outcome reached the record after all (a reply lost on the way, another computer).
        if (!m_inFlight.contains(id) && m_settings.unreportedDeliveries().contains(id))
            setUnreported(id, std::nullopt);
        co_return true;
    }
    if (const HistoryEntry* kept = m_inbox.history().findEntry(id)) {
        // Still being delivered for a check that was replaced: settled only once its write-back
        // returns, so the change token does not pass it before.
        if (m_inFlight.contains(id))
            co_return false;
        if (const auto unreported = m_settings.unreportedDeliveries(); unreported.contains(id)) {
            // Delivered by a run that ended before its write-back returned (a quit or a kill in
            // between): the phone learns the outcome now; nothing is copied or pasted again.
            const QString text = kept->text;
            co_await m_outcomeReport.markHandled(
                record, text, unreported.value(id) ? RecordingOutcome::pasted : RecordingOutcome::copied);
            setUnreported(id, std::nullopt);
        }
        co_return true;
    }
    const auto* targetMac = record.get<QString>(recordingField::targetMac);
    if (targetMac && *targetMac != m_settings.macID())
        co_return true;
    const std::optional<QString> audioFile = audioFileOf(record);
    if (!audioFile)
        co_return true;
    // A check that replaced a hung one fetches the same record again: it is seen again later,
    // when this delivery has put it in the history.
    if (m_inFlight.contains(id))
        co_return false;
    if (!m_transcriber.isReady()) {
        m_inbox.setStatus(QStringLiteral("A recording is waiting for the speech model"));
        co_return false;
    }

    std::exception_ptr failure;
    m_inFlight.insert(id);
    try {
        co_await transcribeAndDeliver(record, id, *audioFile);
    } catch (...) {
        failure = std::current_exception();
    }
    m_inFlight.remove(id);
    if (!failure) {
        rememberPasteRequest(record, id);
        QMap<QString, int> failures = m_inbox.failures();
        failures.remove(id);
        m_inbox.setFailures(failures);
        co_return true;
    }

    const int attempts = m_inbox.failures().value(id, 0) + 1;
    countFailure(id, attempts);
    if (attempts < Inbox::maxAttempts)
        co_return false;
    m_inbox.setStatus(QStringLiteral("Couldn't transcribe a recording"));
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        m_telemetry.reportError(error, QStringLiteral("transcription"));
    } catch (...) {
    }
    co_await m_outcomeReport.markHandled(record, QString(), RecordingOutcome::failed);
    co_return true;
}

void RecordingPipeline::rememberPasteRequest(const Record& record, const QString& id)
{
    if (const auto requested = recordDate(record, recordingField::pasteRequestedAt))
        m_pasteRequests.rememberPasteRequest(id, *requested);
}

void RecordingPipeline::setUnreported(const QString& id, std::optional<bool> pasted)
{
    QMap<QString, bool> unreported = m_settings.unreportedDeliveries();
    if (pasted)
        unreported.insert(id, *pasted);
    else
        unreported.remove(id);
    m_settings.setUnreportedDeliveries(unreported);
}

void RecordingPipeline::countFailure(const QString& id, int attempts)
{
    QMap<QString, int> failures = m_inbox.failures();
    if (attempts < Inbox::maxAttempts)
        failures.insert(id, attempts);
    else
        failures.remove(id);
    m_inbox.setFailures(failures);
}

QCoro::Task<> RecordingPipeline::transcribeAndDeliver(Record record, QString id, QString audioFile)
{
    const QDateTime createdAt = recordDate(record, recordingField::createdAt).value_or(m_clock.now());
    m_inbox.setIsBusy(true);
    m_inbox.setStatus(QStringLiteral("Transcribing…"));
    const MonotonicTime start = m_clock.monotonicNow();

    QString raw;
    try {
        raw = co_await m_transcriber.transcribe(audioFile);
    } catch (...) {
        m_inbox.setIsBusy(false);
        throw;
    }
    const QString text = cleanTranscript(raw);
    const double transcribeSeconds = m_clock.secondsSince(start);

    if (!co_await recordStillExists(record.recordID())) {
        m_inbox.setStatus(QStringLiteral("Cancelled"));
        m_inbox.setIsBusy(false);
        co_return;
    }
    m_inbox.setReceivedCount(m_inbox.receivedCount() + 1);

    if (text.isEmpty()) {
        m_inbox.setStatus(QStringLiteral("Nothing heard"));
        m_outcomeReport.reportRecordingReceived(record, RecordingOutcome::empty, 0, transcribeSeconds);
        co_await m_outcomeReport.markHandled(record, QString(), RecordingOutcome::empty);
        m_inbox.setIsBusy(false);
        co_return;
    }

    History history = m_inbox.history();
    try {
        history.addEntry(id, createdAt, text, audioFile);
    } catch (...) {
        // The entry is in memory even when saving it failed: the record stops at the history check.
        m_inbox.setHistory(history);
        m_inbox.setIsBusy(false);
        throw;
    }
    m_inbox.setHistory(history);
    // From here the delivery is not repeated: a request noted only after the write-back would be
    // served again from the written transcript by a Voxlet that ended in between.
    rememberPasteRequest(record, id);

    m_delivery.copyToPasteboard(text);
    // Noted until the write-back returns, so a Voxlet that ends in between reports it at its next start.
    setUnreported(id, false);
    const bool onPasteboard = co_await m_delivery.readyToPaste(m_clock);

    const QDateTime requestedAt = recordDate(record, recordingField::pasteRequestedAt).value_or(distantPast());
    const QDateTime reference = std::max(createdAt, requestedAt);
    const double age = reference.msecsTo(m_clock.now()) / 1000.0;
    const bool pasted = onPasteboard && age < Delivery::autoPasteMaxAge.count() && m_delivery.autoPaste();
    const RecordingOutcome outcome = pasted ? RecordingOutcome::pasted : RecordingOutcome::copied;
    m_delivery.playGlassSound();

    const auto& entries = m_inbox.history().entries;
    const QString preview = entries.isEmpty() ? QString() : textPreview(entries.first().text);
    m_inbox.setStatus((pasted ? QStringLiteral("Pasted: ") : QStringLiteral("Copied: ")) + preview);
    if (pasted)
        setUnreported(id, true);
    co_await m_outcomeReport.markHandled(record, text, outcome);
    setUnreported(id, std::nullopt);
    m_outcomeReport.reportRecordingReceived(record, outcome, wordCount(text), transcribeSeconds);
    m_inbox.setIsBusy(false);
}

QCoro::Task<bool> RecordingPipeline::recordStillExists(RecordID recordID)
{
    const OperationConfiguration configuration;
    try {
        co_await m_cloud.fetchRecord(recordID, configuration);
    } catch (const CloudError& error) {
        co_return error.errorCode() != CloudErrorCode::unknownItem;
    } catch (...) {
    }
    co_return true;
}

} // namespace voxlet
