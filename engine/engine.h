// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The speech engine's public interface, in the order a transcription uses it:
//
//   convertGgmlToVariant("ggml-base.en.bin", "Models/.../base.en");   // once, after a download
//   auto model = Model::load("Models/.../base.en");                    // immutable, shareable
//   RunState run(model, 2);                                            // per-run buffers
//   encode(run, mel);                          // one window: n_mels × 2·n_audio_ctx log-mel
//   DecodedText text = greedyDecode(run);      // or decodeStep() for other searches
//
// A whole recording, with the decoding settings the program uses (transcription.h, in the
// voxlet_engine_pipeline library with the audio front end):
//
//   ModelTokenSource source(run);
//   std::vector<std::string> texts = transcribe(source, decodeAudioFile("take.m4a"));
//
// model->vocabulary() is the tokenizer (ids to bytes, special ids). Every failure is an
// engine::Error with a kind; no input file can crash the engine.
#include "engine/engine_error.h"
#include "engine/forward/decoder.h"
#include "engine/forward/encoder.h"
#include "engine/forward/run_state.h"
#include "engine/model/model.h"
#include "engine/model/variant_converter.h"
#include "engine/model/vocabulary.h"
#include "engine/search/decoding_options.h"
#include "engine/search/greedy.h"
#include "engine/search/token_source.h"
