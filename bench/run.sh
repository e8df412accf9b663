#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release preset and benchmarks the engine: random-weight "tiny" and "base" models
# (made here, in bench/work, not committed), 10-s and 30-s espeak-ng clips, 1 and 2 threads,
# then the encoder's matrix products against OpenBLAS. Run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
nice cmake --build --preset release -j2 --target voxlet-engine-bench voxlet-gemm-bench
bin=build/release/bench
work=bench/work

for shape in tiny base; do
    "$bin/voxlet-engine-bench" prepare "$shape" "$work"
done
echo "| model | clip | threads | load | encoder (30-s window) | decode per token | tokens | total, model loaded | real-time factor | peak memory | weights | kernels |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for shape in tiny base; do
    for clip in 10 30; do
        for threads in 1 2; do
            "$bin/voxlet-engine-bench" run "$shape" "$work" "$clip" "$threads"
        done
    done
done
echo
"$bin/voxlet-gemm-bench"
