// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/run_state.h"
#include "engine/pipeline/model_token_source.h"
#include "engine/pipeline/transcription.h"

#include <span>
#include <string>

namespace voxlet::engine {

// A model loaded from its variant folder, transcribing one recording after another with the
// decoding settings Voxlet uses: what voxlet-transcribe runs, and what checks of a model's
// accuracy run, so that both measure the same path.
class RecordingTranscriber
{
public:
    // threads 0: one per core. Throws Error as Model::load does.
    explicit RecordingTranscriber(const std::string& variantFolder, int threads = 0);
    RecordingTranscriber(const RecordingTranscriber&) = delete;
    RecordingTranscriber& operator=(const RecordingTranscriber&) = delete;

    // The threads it computes with.
    int threads() { return m_run.pool().size(); }

    // The text of 16 kHz mono samples, its chunks joined by single spaces.
    std::string transcribe(std::span<const float> samples, const ChunkProgress& progress = {});

private:
    RunState m_run;
    ModelTokenSource m_source;
};

} // namespace voxlet::engine
