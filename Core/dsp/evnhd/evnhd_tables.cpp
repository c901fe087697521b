// K-weighting sections of the loudness measurement, one set per supported rate.
//
// Both sections come from the analogue prototypes of the BS.1770 weighting, mapped by the
// bilinear transform with the frequency pre-warped to each section's corner: a high shelf
// (the head's acoustic effect) and a second-order high-pass (the low-frequency roll-off). At
// 48000 Hz this reproduces the standard's published coefficients to float precision.
#include <cmath>

#include "dsp/evnhd/evnhd.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfBandExponent = 0.4996667741545416;  // band gain = shelf gain ^ this
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// Feedback coefficients are stored negated.
common_BiquadCoefs Section(double b0, double b1, double b2, double a1, double a2) {
    return common_BiquadCoefs{static_cast<float>(b0), static_cast<float>(b1),
                              static_cast<float>(b2), static_cast<float>(-a1),
                              static_cast<float>(-a2)};
}

evnhd_KWeighting Design(double fs) {
    evnhd_KWeighting kw{};
    {
        const double k = std::tan(kPi * kShelfHz / fs);
        const double vh = std::pow(10.0, kShelfDb / 20.0);
        const double vb = std::pow(vh, kShelfBandExponent);
        const double a0 = 1.0 + k / kShelfQ + k * k;
        kw.stage1 = Section((vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
                            (vh - vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                            (1.0 - k / kShelfQ + k * k) / a0);
    }
    {
        // The standard keeps the high-pass numerator unnormalised: {1, -2, 1}.
        const double k = std::tan(kPi * kHighPassHz / fs);
        const double a0 = 1.0 + k / kHighPassQ + k * k;
        kw.stage2 =
            Section(1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0);
    }
    return kw;
}

struct KWeightingSets {
    evnhd_KWeighting fs48000;
    evnhd_KWeighting fs44100;
    evnhd_KWeighting fs32000;
};

const KWeightingSets& Sets() {
    static const KWeightingSets sets{Design(48000.0), Design(44100.0), Design(32000.0)};
    return sets;
}

}  // namespace

const evnhd_KWeighting* evnhd_GetKWeighting(int32_t sampleRate) {
    return orv_ForRate(sampleRate, &Sets().fs48000, &Sets().fs44100, &Sets().fs32000);
}
