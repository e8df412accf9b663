// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/chunking.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace voxlet::engine {

namespace {

// Splits a long recording into sample ranges that end at pauses where possible. chunkAtPauses
// settles empty and short input itself and hands the rest to a Chunker, whose constructor reduces
// the samples to a power and a voiced flag per frame; the samples are not read after that. run()
// then moves a cursor forward: chooseCut picks an end inside the window, and the next chunk starts
// at that cut or later. Ranges and cursors count samples, while the pause search counts frames.
constexpr std::size_t frameSamples = 160; // 10 ms
constexpr std::size_t minPauseFrames = 30; // 0.3 s
constexpr std::size_t quietFrames = 10; // 100 ms
constexpr std::size_t padSamples = 3200; // 0.2 s kept around speech at a cut
constexpr double silenceDb = -60.0;

// Takes a copy because nth_element reorders its input, and the caller needs the frames in time
// order. The values must not be empty, or size() - 1 would wrap. The index rounds down: with 201
// values, fraction 0.10 picks sorted index 20.
double percentile(std::vector<double> values, double fraction)
{
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), nth, values.end());
    return *nth;
}

double voiceThreshold(const std::vector<double>& decibels)
{
    const double quiet = percentile(decibels, 0.10);
    const double loud = percentile(decibels, 0.99);
    const double aboveQuiet = quiet + std::max(6.0, 0.25 * (loud - quiet));
    // Levels of -50 and -10 dB give min(-40, -20) = -40. A steady -20 dB recording gives min(-14,
    // -30) = -30, so the cap under the loud level keeps all of it voiced.
    return std::max(silenceDb, std::min(aboveQuiet, loud - 10.0));
}

class Chunker
{
public:
    Chunker(std::span<const float> samples, std::size_t maxWindow)
        : m_size(samples.size())
        , m_maxWindow(maxWindow)
    {
        std::vector<double> decibels;
        for (std::size_t begin = 0; begin < m_size; begin += frameSamples) {
            const auto frame = samples.subspan(begin, std::min(frameSamples, m_size - begin));
            double sum = 0;
            for (const float s : frame)
                sum += static_cast<double>(s) * s;
            // Non-finite samples count as silence: a NaN would break the percentiles' ordering.
            m_power.push_back(std::isfinite(sum) ? sum / static_cast<double>(frame.size()) : 0.0);
            // The small addend keeps log10 away from zero: a silent frame reads as -120 dB.
            decibels.push_back(10.0 * std::log10(m_power.back() + 1e-12));
        }
        const double threshold = voiceThreshold(decibels);
        for (const double db : decibels)
            m_voiced.push_back(db > threshold);
    }

    std::vector<SampleRange> run() const
    {
        std::vector<SampleRange> chunks;
        const auto first = std::find(m_voiced.begin(), m_voiced.end(), true);
        if (first == m_voiced.end())
            return chunks;
        const auto last = std::find(m_voiced.rbegin(), m_voiced.rend(), true);
        std::size_t cursor = beforeSpeech(static_cast<std::size_t>(first - m_voiced.begin()));
        const std::size_t lastEnd
            = std::min(m_size, frameEnd(static_cast<std::size_t>(m_voiced.rend() - last) - 1) + padSamples);
        // The subtraction cannot wrap: the cursor never passes the end of the last voiced frame,
        // and lastEnd is no earlier than that.
        while (lastEnd - cursor > m_maxWindow) {
            const std::size_t cut = chooseCut(cursor);
            chunks.push_back({cursor, cut});
            // No voiced frame after the cut means that only the padding behind the last speech is
            // left, so it is dropped.
            const auto next = voicedFrameEndingAfter(cut);
            if (!next)
                return chunks;
            // After a short pause the padding would reach back before the cut; max() keeps the
            // chunks from overlapping.
            cursor = std::max(cut, beforeSpeech(*next));
        }
        chunks.push_back({cursor, lastEnd});
        return chunks;
    }

private:
    std::size_t frameStart(std::size_t frame) const { return std::min(m_size, frame * frameSamples); }
    std::size_t frameEnd(std::size_t frame) const { return frameStart(frame + 1); }
    std::size_t frameCount() const { return m_voiced.size(); }
    std::size_t beforeSpeech(std::size_t frame) const
    {
        return frameStart(frame) - std::min(frameStart(frame), padSamples);
    }

    std::optional<std::size_t> voicedFrameEndingAfter(std::size_t position) const
    {
        // Starts at the frame holding position, so a voiced frame split by a cut is found again
        // and the next chunk resumes exactly at the cut.
        for (std::size_t f = position / frameSamples; f < frameCount(); ++f) {
            if (m_voiced[f] && frameEnd(f) > position)
                return f;
        }
        return std::nullopt;
    }

    // A cut in the second half of the window that starts at cursor, after the cursor and at
    // most a window after it.
    std::size_t chooseCut(std::size_t cursor) const
    {
        const std::size_t windowEnd = cursor + m_maxWindow;
        // Rounds up while high rounds down, so only whole frames count. With cursor 100 and a
        // window of 320, both come to 2: no frame fits, and the cut falls at the window's end,
        // 420.
        const std::size_t low = (cursor + m_maxWindow / 2 + frameSamples - 1) / frameSamples;
        const std::size_t high = windowEnd / frameSamples; // frames [low, high) lie inside
        if (high <= low)
            return windowEnd;
        if (const auto cut = cutAtPause(cursor, windowEnd, low, high))
            return *cut;
        return cutAtQuietest(low, high);
    }

    // The latest pause that reaches into frames [low, high), if any.
    std::optional<std::size_t> cutAtPause(std::size_t cursor, std::size_t windowEnd, std::size_t low,
                                          std::size_t high) const
    {
        for (std::size_t f = high; f-- > low;) {
            if (m_voiced[f])
                continue;
            // The pause is measured beyond [low, high) on both sides, so one that straddles a
            // limit still counts at its full length.
            std::size_t begin = f, end = f + 1;
            while (begin > 0 && !m_voiced[begin - 1])
                --begin;
            while (end < frameCount() && !m_voiced[end])
                ++end;
            if (end - begin >= minPauseFrames) {
                const std::size_t pauseStart = std::max(cursor, frameStart(begin));
                const std::size_t middle = pauseStart + (frameStart(end) - pauseStart) / 2;
                // A 30-frame pause spans 4800 samples and is cut at its middle, 2400 in; from 6400
                // samples on, the cut stays 3200 after the pause starts.
                return std::min({pauseStart + padSamples, middle, windowEnd});
            }
            f = begin; // the loop goes on below this pause
        }
        return std::nullopt;
    }

    // The middle of the quietest 100 ms in frames [low, high); the latest of equals.
    std::size_t cutAtQuietest(std::size_t low, std::size_t high) const
    {
        const std::size_t span = std::min(quietFrames, high - low);
        double sum = 0;
        for (std::size_t f = low; f < low + span; ++f)
            sum += m_power[f];
        double quietest = sum;
        std::size_t best = low;
        for (std::size_t f = low + 1; f + span <= high; ++f) {
            // Slides the sum by one frame: the frame entering is added and the one leaving is
            // subtracted.
            sum += m_power[f + span - 1] - m_power[f - 1];
            if (sum <= quietest) {
                quietest = sum;
                best = f;
            }
        }
        return frameStart(best) + span * frameSamples / 2;
    }

    std::size_t m_size;
    std::size_t m_maxWindow;
    std::vector<double> m_power;
    std::vector<bool> m_voiced;
};

} // namespace

std::vector<SampleRange> chunkAtPauses(std::span<const float> samples, std::size_t maxWindowSamples)
{
    if (maxWindowSamples < 2 * frameSamples)
        throw Error(ErrorKind::invalidArgument, "a chunk window must hold at least 320 samples");
    if (samples.empty())
        return {};
    // Past this point there are more than 320 samples, hence at least three frames, so the
    // percentiles always have values to work on.
    if (samples.size() <= maxWindowSamples)
        return {{0, samples.size()}};
    return Chunker(samples, maxWindowSamples).run();
}

} // namespace voxlet::engine
