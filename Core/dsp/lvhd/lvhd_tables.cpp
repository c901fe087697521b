// Per-rate size tables of the bass enhancer: the tuned 48000 Hz words, and the 44100 and 32000 Hz
// tables designed from the speaker tunings below.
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

// The 48000 Hz table as tuned, word for word: low-pass a, b; resonator 1 g, p, q; resonator 2
// g, p, q; all-pass b0, b1. The tunings above reproduce these to about 1e-4 only (they are
// rounded to 4-5 digits), so the words themselves are kept.
constexpr float kTuned48[lvhd_kSizeCount][10] = {
    {0.00261116377f, 0.994777679f, -0.000945662614f, 1.99745619f, -0.997484088f, -0.00686273957f,
     1.99310303f, -0.99318707f, 0.985317469f, -1.98510027f},
    {0.00391164981f, 0.992176712f, -0.00141746399f, 1.99616611f, -0.996228755f, -0.0102769118f,
     1.98960888f, -0.989797831f, 0.977993727f, -1.97750401f},
    {0.00650251843f, 0.986994982f, -0.00235930714f, 1.99354887f, -0.993722677f, -0.0170704518f,
     1.98253095f, -0.983053863f, 0.963637233f, -1.96229005f},
    {0.00781115843f, 0.984377682f, -0.00282197073f, 1.99222291f, -0.992473662f, -0.0204916131f,
     1.97894692f, -0.979694843f, 0.956476986f, -1.95453966f},
    {0.00972234085f, 0.980555296f, -0.00353261153f, 1.99020958f, -0.99059999f, -0.0254993103f,
     1.97351563f, -0.974687099f, 0.945900381f, -1.94288993f},
    {0.0129215643f, 0.974156857f, -0.00470119808f, 1.98679566f, -0.987488687f, -0.0338595025f,
     1.96431577f, -0.966389477f, 0.928498983f, -1.92318976f},
    {0.0161004551f, 0.967799067f, -0.00586484792f, 1.98330796f, -0.984389067f, -0.0421523638f,
     1.95493376f, -0.958159864f, 0.911548495f, -1.90334523f},
    {0.019259274f, 0.961481452f, -0.0117893834f, 1.97504091f, -0.976715684f, -0.0340431854f,
     1.96070433f, -0.964295983f, 0.901486695f, -1.89125144f},
    {0.025517717f, 0.948964596f, -0.0180672668f, 1.96646154f, -0.969439626f, -0.0373946503f,
     1.95455277f, -0.95996511f, 0.881712854f, -1.86678219f},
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

// The all-pass section {b0, b1, 1, -b1, -b0} and its final gain 1.
void StoreAllpass(float b0, float b1, float* out) {
    out[0] = b0;
    out[1] = b1;
    out[2] = 1.0f;
    out[3] = -b1;
    out[4] = -b0;
    out[5] = 1.0f;
}

// Second-order all-pass with Q = 1, as one cascade section followed by its final gain.
void DesignAllpass(double f, double fs, float* out) {
    const double w = 2.0 * kPi * f / fs;
    const double alpha = std::sin(w) / 2.0;
    StoreAllpass(static_cast<float>((1.0 - alpha) / (1.0 + alpha)),
                 static_cast<float>(-2.0 * std::cos(w) / (1.0 + alpha)), out);
}

lvhd_RateTable Build(int32_t rate) {
    lvhd_RateTable t{};
    const double fs = static_cast<double>(rate);
    t.rate = rate;
    for (uint32_t k = 0; k < lvhd_kSizeCount; ++k) {
        if (rate == 48000) {
            const float* w = kTuned48[k];
            t.lowpass[k][0] = w[0];
            t.lowpass[k][1] = w[1];
            for (int i = 0; i < 3; ++i) {
                t.res1[k][i] = w[2 + i];
                t.res2[k][i] = w[5 + i];
            }
            StoreAllpass(w[8], w[9], t.clarityAllpass[k]);
            continue;
        }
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
    return orv_ForRate(rate, &k48, &k44, &k32);
}
