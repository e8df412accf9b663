#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the release preset and benchmarks the engine on random-weight models of real shapes
# (made here, in bench/work, not committed). Run it on a quiet machine.
#
# Without WHISPER_CPP: "tiny" and "base", 10-s and 30-s espeak-ng clips, 1 and 2 threads, then
# the encoder's matrix products against OpenBLAS.
#
# With WHISPER_CPP=<whisper.cpp source tree> (and WHISPER_CPP_BUILD=<its CPU build folder>,
# by default $WHISPER_CPP/build): side by side with it on the same ggml files and clips, the
# two engines taking turns, ROUNDS rounds (3) at THREADS threads (2), exactly TOKENS (30)
# decoded tokens each: tiny and base on a 10-s clip, the large-v3-turbo shape's decoder alone;
# then the medians and ours ÷ whisper.cpp. VOXLET_KERNELS=<set> forces a lower kernel set.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/bench
work=bench/work

if [[ -z "${WHISPER_CPP:-}" ]]; then
    cmake --preset release -DVOXLET_WHISPER_CPP= >/dev/null
    nice cmake --build --preset release -j2 --target voxlet-engine-bench voxlet-gemm-bench
    for shape in tiny base; do
        "$bin/voxlet-engine-bench" prepare "$shape" "$work"
    done
    "$bin/voxlet-engine-bench" header
    for shape in tiny base; do
        for clip in 10 30; do
            for threads in 1 2; do
                "$bin/voxlet-engine-bench" run "$shape" "$work" "$clip" "$threads"
            done
        done
    done
    echo
    "$bin/voxlet-gemm-bench"
    exit 0
fi

rounds=${ROUNDS:-3}
threads=${THREADS:-2}
tokens=${TOKENS:-30}
# The library is looked up again: a cached one would outlive a change of build folder.
cmake --preset release -DVOXLET_WHISPER_CPP="$WHISPER_CPP" -UVOXLET_WHISPER_LIBRARY \
    -DVOXLET_WHISPER_CPP_BUILD="${WHISPER_CPP_BUILD:-$WHISPER_CPP/build}" >/dev/null
nice cmake --build --preset release -j2 --target voxlet-engine-bench voxlet-peer-bench
for shape in tiny base large-v3-turbo; do
    "$bin/voxlet-engine-bench" prepare "$shape" "$work"
done

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
echo "CPU: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores"
echo "whisper.cpp: $("$bin/voxlet-peer-bench" system)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bin/voxlet-engine-bench" header | tee "$rows"
for round in $(seq "$rounds"); do
    for shape in tiny base; do
        "$bin/voxlet-engine-bench" run "$shape" "$work" 10 "$threads" "$tokens" | tee -a "$rows"
        "$bin/voxlet-peer-bench" run "$shape" "$work/ggml-$shape.bin" 10 "$threads" "$tokens" | tee -a "$rows"
    done
    "$bin/voxlet-engine-bench" decode large-v3-turbo "$work" "$threads" "$tokens" | tee -a "$rows"
    "$bin/voxlet-peer-bench" decode large-v3-turbo "$work/ggml-large-v3-turbo.bin" "$threads" "$tokens" \
        | tee -a "$rows"
    echo "load after round $round: $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo
python3 bench/compare.py "$rows"
