// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace voxlet::bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);
double median(std::vector<double> values);

// The process's peak resident memory so far.
double peakMemoryMiB();

// The process's resident memory that no file backs (its heap and other anonymous pages), now.
// Weights mapped from a model file are not in it: the kernel can drop their clean pages and read
// them again, and processes mapping the same file share them; weights copied into buffers are.
double privateMemoryMiB();

// Roughly what English dictation produces.
inline constexpr double tokensPerSecondOfSpeech = 3.0;

// One run's figures, the same for our engine and the peer. A figure not measured is NaN.
struct Figures
{
    std::string engine; // "voxlet" or "whisper.cpp"
    std::string model;
    double clipSeconds = 0;
    int threads = 0;
    std::string kernels;
    double load = 0; // seconds
    double logMel = 0; // seconds, one window
    double encoder = 0; // seconds per 30-s window, median
    double perToken = 0; // seconds per decoded token, median
    int tokens = 0;
    double dictation = 0; // seconds from samples to the last token, model loaded and warm
    double peakMiB = 0;
    double privateMiB = 0; // at the end of the run, when the engines' buffers are all allocated
    double weightsMiB = 0;
};

// The column titles, then one table row per run (markdown; bench/compare.py reads them).
void printHeader();
void printRow(const Figures& f);

} // namespace voxlet::bench
