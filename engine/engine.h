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
#include "decoder.h"
#include "decoding_options.h"
#include "encoder.h"
#include "error.h"
#include "greedy.h"
#include "model.h"
#include "run_state.h"
#include "token_source.h"
#include "variant_converter.h"
#include "vocabulary.h"
