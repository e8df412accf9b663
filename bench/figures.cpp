// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace voxlet::bench {

namespace {

// Formats one number for a table cell; the format must take exactly one double, and text beyond 31
// characters is cut.
std::string figure(const char* format, double value)
{
    if (std::isnan(value)) {
        return "—";
    }
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

double seconds(Clock::duration d)
{
    // Converts clock ticks to fractional seconds: 1,500,000 ns becomes 0.0015.
    return std::chrono::duration<double>(d).count();
}

// Sorts its own copy, so the caller's order stays. Needs at least one value; of an even count it
// takes the upper middle, index 2 of 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double peakMemoryMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double privateMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) {
            // Skips the 8 characters of the label; stod passes over the blanks and stops at the
            // unit.
            return std::stod(line.substr(8)) / 1024.0; // in kB
        }
    }
    // Without an RssAnon line the cell becomes a dash.
    return NAN;
}

void printHeader()
{
    std::printf(
        "| engine | model | clip | threads | kernels | load | log-mel | encoder (30-s window) | decode per token "
        "| tokens | warm dictation | real-time factor | peak memory | private memory "
        "| weights |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

void printRow(const Figures& f)
{
    // The 15 cells must keep the order of printHeader's titles. NaN survives the scaling and the
    // division, so an unmeasured time also blanks the real-time factor.
    std::printf("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %d | %s | %s | %s | %s | %s |\n", f.engine.c_str(),
                f.model.c_str(), figure("%.0f s", f.clipSeconds).c_str(), f.threads, f.kernels.c_str(),
                figure("%.2f s", f.load).c_str(), figure("%.1f ms", f.logMel * 1e3).c_str(),
                figure("%.3f s", f.encoder).c_str(), figure("%.2f ms", f.perToken * 1e3).c_str(), f.tokens,
                figure("%.3f s", f.dictation).c_str(), figure("%.3f", f.dictation / f.clipSeconds).c_str(),
                figure("%.0f MiB", f.peakMiB).c_str(), figure("%.0f MiB", f.privateMiB).c_str(),
                figure("%.0f MiB", f.weightsMiB).c_str());
    std::fflush(stdout);
}

} // namespace voxlet::bench
