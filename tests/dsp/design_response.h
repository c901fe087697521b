// Frequency responses of coefficient blocks, evaluated in double for the design tests.
#ifndef TESTS_DSP_DESIGN_RESPONSE_H
#define TESTS_DSP_DESIGN_RESPONSE_H

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "dsp/design/design.h"

namespace design_test {

constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

inline cd UnitCircle(double hz, double fs) {
    return std::polar(1.0, -2.0 * kPi * hz / fs);
}

// {b0, b1, b2, c3, c4} with the feedback stored negated.
inline cd SectionResponse(const float* s, double hz, double fs) {
    const cd z1 = UnitCircle(hz, fs), z2 = z1 * z1;
    const cd num = double(s[0]) + double(s[1]) * z1 + double(s[2]) * z2;
    const cd den = 1.0 - double(s[3]) * z1 - double(s[4]) * z2;
    return num / den;
}

// {b0, b1, c2}.
inline cd FirstOrderResponse(const float* s, double hz, double fs) {
    const cd z1 = UnitCircle(hz, fs);
    return (double(s[0]) + double(s[1]) * z1) / (1.0 - double(s[2]) * z1);
}

// S sections followed by the final gain.
inline cd CascadeResponse(const float* c, int32_t sections, double hz, double fs) {
    cd h = c[5 * sections];
    for (int32_t i = 0; i < sections; ++i) h *= SectionResponse(c + 5 * i, hz, fs);
    return h;
}

// The coefficients a W-bit set stands for: q * 2^(shift - W).
inline std::vector<float> DequantizeSet(const void* set, int32_t bits, int32_t sections) {
    std::vector<float> c(5 * sections + 1);
    for (int32_t i = 0; i < sections; ++i) {
        const int32_t shift = design_FixedWord(set, bits, 6 * i);
        for (int32_t j = 0; j < 5; ++j) {
            c[5 * i + j] =
                float(std::ldexp(double(design_FixedWord(set, bits, 6 * i + 1 + j)), shift - bits));
        }
    }
    const int32_t shift = design_FixedWord(set, bits, 6 * sections);
    c[5 * sections] =
        float(std::ldexp(double(design_FixedWord(set, bits, 6 * sections + 1)), shift - bits));
    return c;
}

// |H|^2 of a digital Butterworth filter made by the prewarped bilinear transform.
inline double ButterworthPower(bool highpass, int32_t order, double fc, double hz, double fs) {
    double ratio = std::tan(kPi * hz / fs) / std::tan(kPi * fc / fs);
    if (highpass) ratio = 1.0 / ratio;
    return 1.0 / (1.0 + std::pow(ratio, 2.0 * order));
}

}  // namespace design_test

#endif
