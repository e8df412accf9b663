// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/audio/fft.h"

#include "engine/engine_error.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxlet::engine {

namespace {

// Fours first, then the remaining two and the odd primes: fewer, cheaper stages.
std::vector<std::size_t> factorize(std::size_t n)
{
    if (n == 0)
        throw Error(ErrorKind::invalidArgument, "a Fourier transform needs at least one point");
    std::vector<std::size_t> factors;
    for (const std::size_t f : {std::size_t {4}, std::size_t {2}}) {
        while (n % f == 0) {
            factors.push_back(f);
            n /= f;
        }
    }
    for (std::size_t f = 3; n > 1; f += 2) {
        if (f * f > n)
            f = n;
        while (n % f == 0) {
            factors.push_back(f);
            n /= f;
        }
    }
    return factors;
}

// Plain complex product: std::complex's operator* also handles infinities and NaNs, through a
// library call, which costs more than the whole butterfly.
inline std::complex<float> times(std::complex<float> a, std::complex<float> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// z · (−i), the quarter turn the radix-4 and radix-5 butterflies share.
inline std::complex<float> minusI(std::complex<float> z)
{
    return {z.imag(), -z.real()};
}

} // namespace

Fft::Fft(std::size_t size)
    : m_size(size)
    , m_factors(factorize(size))
    , m_twiddles(size)
{
    for (std::size_t j = 0; j < size; ++j) {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(size);
        m_twiddles[j] = Complex(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)));
    }
    std::size_t largest = 1;
    for (const std::size_t f : m_factors)
        largest = std::max(largest, f);
    m_scratch.resize(largest);
}

void Fft::transform(std::span<const Complex> in, std::span<Complex> out)
{
    if (in.size() != m_size || out.size() != m_size)
        throw Error(ErrorKind::invalidArgument, "Fourier transform input or output has the wrong length");
    stage(in.data(), out.data(), m_size, 1, 0);
}

// Transforms the n values in[0], in[stride], ... into out[0 .. n). With p the level's factor
// and m = n / p, it transforms the p interleaved subsequences into consecutive blocks of m,
// then combines them: X[k + q·m] = sum over r of W_n^(r·k) · W_p^(r·q) · Y_r[k].
void Fft::stage(const Complex* in, Complex* out, std::size_t n, std::size_t stride, std::size_t level)
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const std::size_t p = m_factors[level];
    const std::size_t m = n / p;
    for (std::size_t r = 0; r < p; ++r) {
        if (m == 1)
            out[r] = in[r * stride];
        else
            stage(in + r * stride, out + r * m, m, stride * p, level + 1);
    }
    // Here stride = N / n, so W_n^j is m_twiddles[j · stride].
    if (p == 4)
        radix4(out, m, stride);
    else if (p == 5)
        radix5(out, m, stride);
    else if (p == 2)
        radix2(out, m, stride);
    else
        radixOdd(out, m, stride, p);
}

void Fft::radix2(Complex* out, std::size_t m, std::size_t stride) const
{
    for (std::size_t k = 0; k < m; ++k) {
        const Complex a = out[k];
        const Complex b = times(out[m + k], m_twiddles[k * stride]);
        out[k] = a + b;
        out[m + k] = a - b;
    }
}

void Fft::radix4(Complex* out, std::size_t m, std::size_t stride) const
{
    for (std::size_t k = 0; k < m; ++k) {
        const Complex t0 = out[k];
        const Complex t1 = times(out[m + k], m_twiddles[k * stride]);
        const Complex t2 = times(out[2 * m + k], m_twiddles[2 * k * stride]);
        const Complex t3 = times(out[3 * m + k], m_twiddles[3 * k * stride]);
        const Complex sum02 = t0 + t2, diff02 = t0 - t2;
        const Complex sum13 = t1 + t3, diff13 = minusI(t1 - t3);
        out[k] = sum02 + sum13;
        out[m + k] = diff02 + diff13;
        out[2 * m + k] = sum02 - sum13;
        out[3 * m + k] = diff02 - diff13;
    }
}

// The pairing below with p = 5, written out: the 400-point transform spends half its time here.
void Fft::radix5(Complex* out, std::size_t m, std::size_t stride) const
{
    const float c1 = m_twiddles[m_size / 5].real(), s1 = -m_twiddles[m_size / 5].imag();
    const float c2 = m_twiddles[2 * m_size / 5].real(), s2 = -m_twiddles[2 * m_size / 5].imag();
    for (std::size_t k = 0; k < m; ++k) {
        const Complex t0 = out[k];
        const Complex t1 = times(out[m + k], m_twiddles[k * stride]);
        const Complex t2 = times(out[2 * m + k], m_twiddles[2 * k * stride]);
        const Complex t3 = times(out[3 * m + k], m_twiddles[3 * k * stride]);
        const Complex t4 = times(out[4 * m + k], m_twiddles[4 * k * stride]);
        const Complex a1 = t1 + t4, a2 = t2 + t3, b1 = t1 - t4, b2 = t2 - t3;
        const Complex r1 = t0 + c1 * a1 + c2 * a2, r2 = t0 + c2 * a1 + c1 * a2;
        const Complex i1 = minusI(s1 * b1 + s2 * b2), i2 = minusI(s2 * b1 - s1 * b2);
        out[k] = t0 + a1 + a2;
        out[m + k] = r1 + i1;
        out[2 * m + k] = r2 + i2;
        out[3 * m + k] = r2 - i2;
        out[4 * m + k] = r1 - i1;
    }
}

// An odd p-point butterfly that pairs r with p − r, halving the multiplications:
// y_q = t_0 + sum over r ≤ (p−1)/2 of (t_r + t_(p−r))·cos(2πrq/p) − i·(t_r − t_(p−r))·sin(2πrq/p).
void Fft::radixOdd(Complex* out, std::size_t m, std::size_t stride, std::size_t p)
{
    const std::size_t rootStep = m_size / p; // W_p^j is m_twiddles[j · rootStep]
    Complex* t = m_scratch.data();
    for (std::size_t k = 0; k < m; ++k) {
        for (std::size_t r = 0; r < p; ++r)
            t[r] = times(out[r * m + k], m_twiddles[(r * k * stride) % m_size]);
        for (std::size_t q = 0; q < p; ++q) {
            Complex y = t[0];
            for (std::size_t r = 1; 2 * r < p; ++r) {
                const Complex root = m_twiddles[((r * q) % p) * rootStep];
                const Complex sum = t[r] + t[p - r];
                const Complex diff = t[r] - t[p - r];
                // root = cos − i·sin, so the term is sum·cos + i·diff·(−sin).
                y += Complex(sum.real() * root.real() - diff.imag() * root.imag(),
                             sum.imag() * root.real() + diff.real() * root.imag());
            }
            out[q * m + k] = y;
        }
    }
}

} // namespace voxlet::engine
