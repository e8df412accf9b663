// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/recording_transcriber.h"

#include "engine/forward/thread_pool.h"
#include "engine/model/model.h"
#include "engine/pipeline/transcript_text.h"

namespace voxlet::engine {

namespace {

int threadsOrCores(int threads)
{
    // Negative counts are treated like 0: -1 gives usableCores(), 6 stays 6.
    return threads > 0 ? threads : usableCores();
}

} // namespace

// m_source keeps a reference to m_run, so m_run must stay declared first.
RecordingTranscriber::RecordingTranscriber(const std::string& variantFolder, int threads)
    : m_run(Model::load(variantFolder), threadsOrCores(threads))
    , m_source(m_run)
{
}

std::vector<std::string> RecordingTranscriber::transcribePieces(std::span<const float> samples,
                                                                const ChunkProgress& progress)
{
    // Unqualified, the name would find the member transcribe, which hides the free function.
    return engine::transcribe(m_source, samples, {}, progress);
}

std::string RecordingTranscriber::transcribe(std::span<const float> samples, const ChunkProgress& progress)
{
    // Cleaning after joining collapses the doubled separator an empty piece leaves: "a", "", "b"
    // becomes "a b".
    return cleanTranscript(joinPieces(transcribePieces(samples, progress)));
}

} // namespace voxlet::engine
