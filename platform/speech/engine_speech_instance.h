// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_engine.h"

#include <memory>

namespace voxlet {

// A loaded model with its run state: transcriptions run on the general thread pool, one at a
// time, with the decoding options the program always uses.
class EngineSpeechInstance final : public SpeechInstance
{
public:
    // Loads the variant folder and allocates the run's buffers; blocking. Throws
    // SpeechError(invalidModel). `threads` ≥ 1.
    static std::shared_ptr<EngineSpeechInstance> load(const QString& folder, int threads);

    QCoro::Task<QStringList> transcribe(QString audioPath) override;

    struct State;

private:
    explicit EngineSpeechInstance(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace voxlet
