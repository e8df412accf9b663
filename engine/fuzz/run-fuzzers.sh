#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan and UBSan), seeds them from the
# small test models and spoken audio, and runs each for the given seconds (default 600), one
# after the other. Exits non-zero when a target finds a crash, a leak or a sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
cmake --preset fuzz >/dev/null
nice cmake --build --preset fuzz -j2 --target ggml_reader_fuzz part_file_fuzz audio_decoder_fuzzer voxlet-convert-model

work=build/fuzz/work
rm -rf "$work" && mkdir -p "$work/ggml" "$work/part" "$work/audio" "$work/crashes"
gunzip -c tests/data/engine/micro-f16.bin.gz >"$work/ggml/micro.bin"
head -c $((4 + 44 + 8 + 4 * 201 * 4 + 4)) "$work/ggml/micro.bin" >"$work/ggml/tokenizer-only.bin"
build/fuzz/engine/voxlet-convert-model "$work/ggml/micro.bin" "$work/variant"
cp "$work"/variant/*.mlmodelc "$work/part/"
tools/make-audio-fuzz-corpus "$work/audio" >/dev/null

run() {
    local target=$1 corpus=$2
    echo "== $target, $seconds s"
    nice "$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$work/crashes/" -print_final_stats=1 >"$work/$(basename "$target").log" 2>&1 || {
        tail -n 40 "$work/$(basename "$target").log"
        return 1
    }
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/$(basename "$target").log" | tail -n 2
}
run build/fuzz/engine/fuzz/ggml_reader_fuzz "$work/ggml"
run build/fuzz/engine/fuzz/part_file_fuzz "$work/part"
run build/fuzz/engine/audio/fuzz/audio_decoder_fuzzer "$work/audio"
