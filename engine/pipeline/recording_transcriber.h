// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/forward/run_state.h"
#include "engine/pipeline/model_token_source.h"
#include "engine/pipeline/transcription.h"

#include <span>
#include <string>
#include <vector>

namespace voxlet::engine {

// A model loaded from its variant folder, transcribing one recording after another with the
// decoding settings Voxlet uses: what the program's speech instance, voxlet-transcribe and the
// checks of a model's accuracy all run, so that they measure the same path. Not thread-safe:
// one transcription at a time.
class RecordingTranscriber
{
public:
    // threads 0: one per core. Throws Error as Model::load does.
    explicit RecordingTranscriber(const std::string& variantFolder, int threads = 0);
    RecordingTranscriber(const RecordingTranscriber&) = delete;
    RecordingTranscriber& operator=(const RecordingTranscriber&) = delete;

    // The threads it computes with.
    int threads() { return m_run.pool().size(); }

    // The texts of 16 kHz mono samples' pieces (cut at pauses when longer than the window), in
    // order and as decoded: what the program's speech instance returns.
    std::vector<std::string> transcribePieces(std::span<const float> samples, const ChunkProgress& progress = {});

    // The text the program delivers for the samples: the pieces joined, then cleaned.
    std::string transcribe(std::span<const float> samples, const ChunkProgress& progress = {});

private:
    RunState m_run;
    ModelTokenSource m_source;
};

} // namespace voxlet::engine
