// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/model/hparams.h"

#include "engine/engine_error.h"
#include "engine/model/special_tokens.h"

#include <string>

namespace voxlet::engine {

// Converts the model's shape to and from a flat array and judges whether the shape is usable.
// toArray and fromArray must list the fields in the same order, or values land in the wrong field
// without a compile error, as all are int32_t. validate stops at the first broken rule.
std::array<int32_t, HyperParams::count> HyperParams::toArray() const
{
    return {nVocab,     nAudioCtx, nAudioState, nAudioHead, nAudioLayer, nTextCtx,
            nTextState, nTextHead, nTextLayer,  nMels,      ftype};
}

// The braces fill the members in declaration order, so reordering the struct changes which file
// value each one receives.
HyperParams HyperParams::fromArray(const std::array<int32_t, count>& v)
{
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10]};
}

namespace {

// Both bounds are inclusive.
void requireRange(const char* name, int32_t value, int32_t low, int32_t high)
{
    if (value < low || value > high) {
        throw Error(ErrorKind::corrupt,
                    std::string("model hyper-parameter ") + name + " = " + std::to_string(value) + " is outside "
                        + std::to_string(low) + ".." + std::to_string(high));
    }
}

// Needs heads to be at least 1, so validate runs the range checks first; zero would be a division
// by zero. A state of 1280 with 20 heads passes, at 64 values per head.
void requireHeads(const char* name, int32_t state, int32_t heads)
{
    if (state % heads != 0) {
        throw Error(ErrorKind::corrupt,
                    std::string(name) + ": " + std::to_string(heads) + " heads do not divide the state size "
                        + std::to_string(state));
    }
}

} // namespace

void HyperParams::validate() const
{
    // Bounds are generous (large-v3 is 1500/1280/20/32 and 448/1280/20/32) but keep every
    // product of two of them far from overflowing 64-bit sizes.
    requireRange("n_vocab", nVocab, 1, 1 << 20);
    requireRange("n_audio_ctx", nAudioCtx, 1, 1 << 14);
    requireRange("n_audio_state", nAudioState, 1, 1 << 14);
    requireRange("n_audio_head", nAudioHead, 1, 1 << 10);
    requireRange("n_audio_layer", nAudioLayer, 1, 256);
    requireRange("n_text_ctx", nTextCtx, 1, 1 << 14);
    requireRange("n_text_state", nTextState, 1, 1 << 14);
    requireRange("n_text_head", nTextHead, 1, 1 << 10);
    requireRange("n_text_layer", nTextLayer, 1, 256);
    requireRange("n_mels", nMels, 1, 1024);
    requireHeads("encoder", nAudioState, nAudioHead);
    requireHeads("decoder", nTextState, nTextHead);
    if (nAudioState != nTextState) {
        throw Error(ErrorKind::unsupported,
                    "encoder and decoder state sizes differ (" + std::to_string(nAudioState) + " and "
                        + std::to_string(nTextState) + ")");
    }
    SpecialTokens::forVocabularySize(nVocab);
}

} // namespace voxlet::engine
