// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/pipeline/recording_transcriber.h"

#include "engine/model/model.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace voxlet::engine {

namespace {

int threadsOrCores(int threads)
{
    return threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

RecordingTranscriber::RecordingTranscriber(const std::string& variantFolder, int threads)
    : m_run(Model::load(variantFolder), threadsOrCores(threads))
    , m_source(m_run)
{
}

std::string RecordingTranscriber::transcribe(std::span<const float> samples, const ChunkProgress& progress)
{
    const std::vector<std::string> texts = engine::transcribe(m_source, samples, {}, progress);
    std::string transcript;
    for (std::size_t i = 0; i < texts.size(); ++i)
        transcript += (i > 0 ? " " : "") + texts[i];
    return transcript;
}

} // namespace voxlet::engine
