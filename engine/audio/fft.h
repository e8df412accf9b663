// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace voxlet::engine {

// The forward discrete Fourier transform of one fixed length: mixed radix, recursive
// decimation in time, fastest for lengths made of 2, 3, 4 and 5 (400 = 4·4·5·5) but right for
// any length. The plan is made once; transform() allocates nothing. One instance serves one
// thread at a time.
class Fft
{
public:
    explicit Fft(std::size_t size);

    std::size_t size() const { return m_size; }

    // out[k] = sum over n of in[n]·exp(−2πi·k·n/N). Both spans hold size() values and must not overlap.
    void transform(std::span<const std::complex<float>> in, std::span<std::complex<float>> out);

private:
    using Complex = std::complex<float>;

    void stage(const Complex* in, Complex* out, std::size_t n, std::size_t stride, std::size_t level);
    void radix2(Complex* out, std::size_t m, std::size_t stride) const;
    void radix4(Complex* out, std::size_t m, std::size_t stride) const;
    void radix5(Complex* out, std::size_t m, std::size_t stride) const;
    void radixOdd(Complex* out, std::size_t m, std::size_t stride, std::size_t p);

    std::size_t m_size;
    std::vector<std::size_t> m_factors;
    std::vector<Complex> m_twiddles; // exp(−2πi·j/N) for j < N
    std::vector<Complex> m_scratch; // one butterfly's inputs, for odd factors
};

} // namespace voxlet::engine
