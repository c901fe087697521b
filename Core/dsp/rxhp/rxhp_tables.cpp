// The passive matrix's LFE low-pass per rate: a second-order Butterworth low-pass at 80 Hz,
// bilinear transform with the tangent pre-warp, designed in double and stored as floats with
// the feedback coefficients negated.
#include <cmath>

#include "dsp/rxhp/rxhp.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLfeCorner = 80.0;
constexpr int32_t kRates[3] = {48000, 44100, 32000};

common_BiquadCoefs DesignLowpass(double fc, double fs) {
    const double k = std::tan(kPi * fc / fs);
    const double root2 = std::sqrt(2.0);
    const double norm = 1.0 / (1.0 + root2 * k + k * k);
    const double b0 = k * k * norm;
    const double a1 = 2.0 * (k * k - 1.0) * norm;
    const double a2 = (1.0 - root2 * k + k * k) * norm;
    common_BiquadCoefs c;
    c.b0 = static_cast<float>(b0);
    c.b1 = static_cast<float>(2.0 * b0);
    c.b2 = static_cast<float>(b0);
    c.c3 = static_cast<float>(-a1);
    c.c4 = static_cast<float>(-a2);
    return c;
}

struct LfeTables {
    common_BiquadCoefs set[3];
    LfeTables() {
        for (int k = 0; k < 3; ++k) set[k] = DesignLowpass(kLfeCorner, kRates[k]);
    }
};

}  // namespace

const common_BiquadCoefs* rxhp_LfeLowpass(int32_t rate) {
    static const LfeTables tables;
    for (int k = 0; k < 3; ++k) {
        if (kRates[k] == rate) return &tables.set[k];
    }
    return nullptr;
}
