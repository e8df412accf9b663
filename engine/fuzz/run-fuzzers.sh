#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (preset "fuzz": clang, libFuzzer, ASan and UBSan), seeds them from the
# small test models and runs each for the given seconds (default 600), one after the other.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
cmake --preset fuzz >/dev/null
nice cmake --build --preset fuzz -j2 --target ggml_reader_fuzz part_file_fuzz voxlet-convert-model

work=build/fuzz/work
rm -rf "$work" && mkdir -p "$work/ggml" "$work/part" "$work/crashes"
gunzip -c tests/data/engine/micro-f16.bin.gz >"$work/ggml/micro.bin"
head -c $((4 + 44 + 8 + 4 * 201 * 4 + 4)) "$work/ggml/micro.bin" >"$work/ggml/tokenizer-only.bin"
build/fuzz/engine/voxlet-convert-model "$work/ggml/micro.bin" "$work/variant"
cp "$work"/variant/*.mlmodelc "$work/part/"

for target in ggml_reader_fuzz part_file_fuzz; do
    corpus=$work/${target%_fuzz}
    corpus=${corpus/ggml_reader/ggml}
    corpus=${corpus/part_file/part}
    nice build/fuzz/engine/fuzz/$target "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$work/crashes/" -print_final_stats=1 2>&1 | tail -n 15
done
