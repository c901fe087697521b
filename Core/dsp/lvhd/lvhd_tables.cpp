// Per-rate size tables of the bass enhancer, designed from the speaker tunings below.
#include <cmath>
#include <complex>

#include "dsp/lvhd/lvhd.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The tuning of each built-in speaker size: band-split low-pass corner, the two resonators
// (centre, quality, peak gain in dB) and the centre of the clarity all-pass.
struct SizeTuning {
    double lowpassHz;
    double f1, q1, g1Db;
    double f2, q2, g2Db;
    double allpassHz;
};

constexpr SizeTuning kTunings[lvhd_kSizeCount] = {
    {40.00, 40.36, 2.0973, -2.479, 70.17, 1.3437, 6.084, 113},     // 40 Hz
    {60.00, 60.53, 2.0969, -2.479, 105.27, 1.3438, 6.084, 170},    // 60 Hz
    {100.00, 100.88, 2.0969, -2.479, 175.44, 1.3437, 6.084, 283},  // 100 Hz
    {120.28, 121.20, 2.1000, -2.500, 210.00, 1.3400, 6.100, 340},  // 120 Hz
    {150.00, 151.31, 2.0971, -2.480, 263.17, 1.3436, 6.084, 425},  // 150 Hz
    {200.00, 201.75, 2.0976, -2.481, 350.89, 1.3435, 6.085, 567},  // 200 Hz
    {250.00, 252.19, 2.0981, -2.483, 438.61, 1.3433, 6.085, 708},  // 250 Hz
    {300.00, 314.50, 1.7474, 0.109, 462.07, 1.6636, 5.607, 793},   // 300 Hz
    {400.00, 420.19, 1.7722, 1.455, 567.90, 1.8194, 5.428, 963},   // 400 Hz
};

// Unity-gain first-order low-pass a (1 + z^-1) / (1 - b z^-1).
void DesignLowpass(double fc, double fs, float* out) {
    const double k = std::tan(kPi * fc / fs);
    out[0] = static_cast<float>(k / (1.0 + k));
    out[1] = static_cast<float>((1.0 - k) / (1.0 + k));
}

// g (1 - z^-2) / (1 - p z^-1 - q z^-2) with magnitude 10^(G/20) at f0; g comes out negative.
void DesignResonator(double f0, double quality, double gainDb, double fs, float* out) {
    const double w = 2.0 * kPi * f0 / fs;
    const double r = std::exp(-w / (2.0 * quality));
    const double p = 2.0 * r * std::cos(w * std::sqrt(1.0 - 1.0 / (4.0 * quality * quality)));
    const double q = -r * r;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const double den = std::abs(1.0 - p * z1 - q * z2);
    const double num = std::abs(1.0 - z2);
    out[0] = static_cast<float>(-std::pow(10.0, gainDb / 20.0) * den / num);
    out[1] = static_cast<float>(p);
    out[2] = static_cast<float>(q);
}

// Second-order all-pass with Q = 1, as one cascade section followed by its final gain.
void DesignAllpass(double f, double fs, float* out) {
    const double w = 2.0 * kPi * f / fs;
    const double alpha = std::sin(w) / 2.0;
    const float b0 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));
    const float b1 = static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha));
    out[0] = b0;
    out[1] = b1;
    out[2] = 1.0f;
    out[3] = -b1;
    out[4] = -b0;
    out[5] = 1.0f;
}

lvhd_RateTable Build(int32_t rate) {
    lvhd_RateTable t{};
    const double fs = static_cast<double>(rate);
    t.rate = rate;
    for (uint32_t k = 0; k < lvhd_kSizeCount; ++k) {
        const SizeTuning& u = kTunings[k];
        DesignLowpass(u.lowpassHz, fs, t.lowpass[k]);
        DesignResonator(u.f1, u.q1, u.g1Db, fs, t.res1[k]);
        DesignResonator(u.f2, u.q2, u.g2Db, fs, t.res2[k]);
        DesignAllpass(u.allpassHz, fs, t.clarityAllpass[k]);
    }
    // Envelope time constants 0.2 ms (attack) and 60 ms (release); the level tracker holds
    // a segment for 50 ms.
    t.attack = static_cast<float>(std::exp(-1.0 / (fs * 0.0002)));
    t.release = static_cast<float>(std::exp(-1.0 / (fs * 0.06)));
    t.hold = rate / 20;
    return t;
}

}  // namespace

const lvhd_RateTable* lvhd_GetRateTable(int32_t rate) {
    static const lvhd_RateTable k48 = Build(48000);
    static const lvhd_RateTable k44 = Build(44100);
    static const lvhd_RateTable k32 = Build(32000);
    switch (rate) {
        case 48000: return &k48;
        case 44100: return &k44;
        case 32000: return &k32;
        default: return nullptr;
    }
}
