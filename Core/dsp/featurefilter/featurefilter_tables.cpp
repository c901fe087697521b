// Per-rate coefficient sets of the add-back blocks.
#include <cmath>

#include "dsp/featurefilter/featurefilter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLenzaHz = 723.0;
constexpr double kLenzaGainDb = 6.0;

// First-order high-pass by the bilinear transform with the tangent prewarp, with a pass-band
// gain G: b0 = G / (1 + K), b1 = -b0, c2 = (1 - K) / (1 + K).
common_FirstOrderCoefs DesignLenza(double fs) {
    const double k = std::tan(kPi * kLenzaHz / fs);
    const double g = std::pow(10.0, kLenzaGainDb / 20.0);
    const double b0 = g / (1.0 + k);
    return {static_cast<float>(b0), static_cast<float>(-b0),
            static_cast<float>((1.0 - k) / (1.0 + k))};
}

struct LenzaSets {
    common_FirstOrderCoefs r48, r44, r32;
};

const LenzaSets& Lenza() {
    static const LenzaSets sets{DesignLenza(48000.0), DesignLenza(44100.0), DesignLenza(32000.0)};
    return sets;
}

// Second-order high-passes near 1.1 kHz, Q about 0.33 (numerator b0, -2 b0, b0); tuned sets
// with no closed design rule, kept as they were measured in.
const common_BiquadCoefs kVivra48 = {0.816104472f, -1.63220894f, 0.816104472f, 1.62367117f,
                                     -0.640746832f};
const common_BiquadCoefs kVivra44 = {0.802387357f, -1.60477471f, 0.802387357f, 1.59531248f,
                                     -0.615221083f};
const common_BiquadCoefs kVivra32 = {0.740911424f, -1.48182285f, 0.740911424f, 1.47347248f,
                                     -0.50851512f};

}  // namespace

const common_FirstOrderCoefs* featurefilter_LenzaSet(int32_t rate) {
    return orv_ForRate(rate, &Lenza().r48, &Lenza().r44, &Lenza().r32);
}

const common_BiquadCoefs* featurefilter_VivraSet(int32_t rate) {
    return orv_ForRate(rate, &kVivra48, &kVivra44, &kVivra32);
}
