// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

#include <QCoro/QCoroTask>

namespace voxlet {

class Clock;
class Telemetry;

// What became of one recording; its text goes into the record's "outcome" and the report.
enum class RecordingOutcome
{
    pasted,
    copied,
    empty,
    failed,
};

QString outcomeText(RecordingOutcome outcome);

// Writes a recording's outcome back into its record, by which every computer knows it is
// handled, and reports each delivery.
class OutcomeReport
{
public:
    OutcomeReport(cloud::CloudDatabase& cloud, Telemetry& telemetry, Clock& clock);

    // Saves "transcript", "pasted" and "outcome" (changed keys only); failures are ignored.
    QCoro::Task<> markHandled(cloud::Record record, QString transcript, RecordingOutcome outcome);
    // Logs "recording_received" with its seven parameters.
    void reportRecordingReceived(const cloud::Record& record, RecordingOutcome outcome, qint64 words,
                                 double transcribeSeconds);

private:
    cloud::CloudDatabase& m_cloud;
    Telemetry& m_telemetry;
    Clock& m_clock;
};

} // namespace voxlet
