// Reference transforms for the FFT tests: uniform noise from a fixed seed, and the half-complex
// spectrum (scaled by 1/N) by the defining sum in double precision.
#ifndef FXCORE_TESTS_REFERENCE_DFT_H
#define FXCORE_TESTS_REFERENCE_DFT_H

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<float> UniformNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// y[k] = Re X[k] / N for k = 0 .. N/2, y[N - k] = Im X[k] / N for 0 < k < N/2, with
// X[k] = sum x[t] e^{+i 2 pi k t / N} (the sign convention of the library's half-complex layout).
template <class T>
std::vector<double> NaiveHalfComplex(const std::vector<T>& x) {
    constexpr double kTwoPi = 6.283185307179586476925;
    const size_t n = x.size();
    std::vector<double> y(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t t = 0; t < n; ++t) {
            const double a = kTwoPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            re += static_cast<double>(x[t]) * std::cos(a);
            im += static_cast<double>(x[t]) * std::sin(a);
        }
        y[k] = re / static_cast<double>(n);
        if (k != 0 && k != n / 2) y[n - k] = im / static_cast<double>(n);
    }
    return y;
}

#endif
