// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/fft.h"
#include "engine/engine_error.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace voxlet;
using Complex = std::complex<float>;

namespace {

// Checks a fast Fourier transform against the plain O(n²) sum that defines it. One helper
// evaluates that sum in double precision, and the first test feeds the same complex signal to both
// and bounds the worst error over all outputs. The second test covers refusal: a length of zero
// when the object is made, and an input shorter than the length it was made for.
std::vector<std::complex<double>> definition(const std::vector<Complex>& in)
{
    const std::size_t n = in.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            // The factor repeats every n steps, so k * j is reduced modulo n first to keep the
            // angle within one turn and its rounding error small: for n = 400 and k = j = 399 the
            // product 159201 becomes 1.
            const double angle = -2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
            out[k] += std::complex<double>(in[j]) * std::polar(1.0, angle);
        }
    }
    return out;
}

TEST(FftTest, MatchesTheDefinitionForEveryKindOfLength)
{
    // Powers of two and four, the 3 and 5 butterflies, larger odd primes, and Whisper's 400.
    for (const std::size_t n : {1, 2, 3, 4, 5, 8, 12, 16, 25, 30, 49, 64, 97, 100, 121, 400}) {
        std::vector<Complex> in(n);
        for (std::size_t j = 0; j < n; ++j)
            in[j] = {static_cast<float>(std::sin(0.7 * static_cast<double>(j * j) + 1.0)),
                     static_cast<float>(std::cos(1.3 * static_cast<double>(j) + 0.2))};
        std::vector<Complex> out(n);
        engine::Fft fft(n);
        fft.transform(in, out);
        const auto expected = definition(in);
        double largestError = 0;
        for (std::size_t k = 0; k < n; ++k)
            largestError = std::max(largestError, std::abs(std::complex<double>(out[k]) - expected[k]));
        EXPECT_LT(largestError, 2e-6 * static_cast<double>(n)) << "length " << n;
    }
}

TEST(FftTest, RefusesLengthsItWasNotMadeFor)
{
    EXPECT_THROW(engine::Fft(0), engine::Error);
    engine::Fft fft(8);
    // The output has the right length, so the short input is the one reason left for the throw.
    std::vector<Complex> shortInput(7), out(8);
    EXPECT_THROW(fft.transform(shortInput, out), engine::Error);
}

} // namespace
