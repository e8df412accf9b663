// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "inbox/outcome_report.h"
#include "inbox/paste_requests.h"
#include "inbox/recording_processor.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <optional>

namespace voxlet {

class Clock;
class Delivery;
class Inbox;
class Settings;
class Telemetry;
class Transcriber;
namespace cloud {
class CloudDatabase;
} // namespace cloud

// What the program does with each recording the check cycle fetches: a paste request is
// served; a recording that is handled already, meant for another computer or without audio is
// left; otherwise it is transcribed, delivered at the cursor, kept in the history and settled
// in the cloud, with three attempts. Writes the Inbox's `status`, `isBusy`, `history`,
// `receivedCount` and `failures`.
class RecordingPipeline final : public RecordingProcessor
{
public:
    RecordingPipeline(Inbox& inbox, Transcriber& transcriber, Delivery& delivery, cloud::CloudDatabase& cloud,
                      Settings& settings, Telemetry& telemetry, Clock& clock);

    QCoro::Task<bool> processRecording(const cloud::Record& record) override;

private:
    // Throws only what the transcription or the history throws.
    QCoro::Task<> transcribeAndDeliver(cloud::Record record, QString id, QString audioFile);
    QCoro::Task<bool> recordStillExists(cloud::RecordID recordID);
    void countFailure(const QString& id, int attempts);
    void rememberPasteRequest(const cloud::Record& record, const QString& id);
    // Notes a delivery whose write-back is under way (`pasted` set), or forgets it.
    void setUnreported(const QString& id, std::optional<bool> pasted);

    Inbox& m_inbox;
    Transcriber& m_transcriber;
    Delivery& m_delivery;
    cloud::CloudDatabase& m_cloud;
    Settings& m_settings;
    Telemetry& m_telemetry;
    Clock& m_clock;
    PasteRequests m_pasteRequests;
    OutcomeReport m_outcomeReport;
    // Recordings being transcribed and delivered right now.
    QSet<QString> m_inFlight;
};

} // namespace voxlet
