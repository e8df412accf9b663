// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/cancellation.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace voxlet {

class Clock;
class Inbox;
class Telemetry;
class Transcriber;

// Gets the speech model ready for the Inbox: mirrors each state of the preparation into the
// Inbox's `model`, retries 30 s after a failure, and when ready reports it, checks the inbox
// for recordings that waited and publishes presence.
class ModelTask
{
public:
    ModelTask(Inbox& inbox, Transcriber& transcriber, Clock& clock, Telemetry& telemetry);

    // Starts the model task unless one runs; with `force`, replaces the running one at once.
    void ensureModel(bool force);

private:
    QCoro::Task<> runModelLoop(Cancellation cancel);

    Inbox& m_inbox;
    Transcriber& m_transcriber;
    Clock& m_clock;
    Telemetry& m_telemetry;
    // The running task's cancellation; none once the model is ready.
    std::shared_ptr<CancellationSource> m_modelTask;
};

} // namespace voxlet
