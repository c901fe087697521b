// Speaker-tuning designs of the two bass enhancers.
#include "dsp/design/design_bass.h"

#include <cmath>
#include <cstdint>

#include "dsp/design/design_peq.h"

namespace {

// DesignResonator and design_BassSections work in double and round to float only when they store a
// coefficient. The speaker-tuning functions work in single precision and use kPi, so swapping the
// two constants changes the low bits of stored coefficients.
constexpr double kPiD = 3.14159265358979323846;
constexpr float kPi = 3.1415927f;
constexpr float kSqrt2 = 1.4142135f;
// The fits on either side do not meet: just below 275 Hz design_BassAllpass places its band near
// 779.6 Hz, at 275 Hz at about 751.3 Hz. The split value itself takes the upper fit.
constexpr double kSectionSplitHz = 275.0;

struct Resonator {
    double f, Q, G;
};

// g * (1 - z^-2) / (1 - p z^-1 - q z^-2) with its pole pair at f and Q and the magnitude G at f.
void DesignResonator(const Resonator& r, int32_t fs, bool floatCosine, float* out) {
    // The poles are mapped directly from the analogue pair, with radius exp(-pi f / (fs Q)). Q
    // must be above 0.5, or the square root that gives the pole angle has no real value.
    const double fsd = static_cast<double>(fs);
    const double theta = 2.0 * kPiD * r.f / fsd;
    const double r2 = std::exp(-2.0 * kPiD * r.f / (fsd * r.Q));
    const double p = 2.0 * std::exp(-kPiD * r.f / (fsd * r.Q)) *
                     std::cos(theta * std::sqrt(1.0 - 1.0 / (4.0 * r.Q * r.Q)));
    const double q = -r2;
    double c = std::cos(theta);
    // Only the gain out[0] depends on this rounding, because p and q are already fixed and the
    // sine stays in double.
    if (floatCosine) c = static_cast<float>(c);
    const double s = std::sin(theta);
    const double dRe = c * c - s * s - p * c - q;
    const double dIm = 2.0 * s * c - p * s;
    const double nRe = 1.0 - (c * c - s * s);
    const double nIm = 2.0 * s * c;
    const double D = std::sqrt(dRe * dRe + dIm * dIm);
    const double N = std::sqrt(nRe * nRe + nIm * nIm);
    // D and N are the denominator and numerator magnitudes at f, so D / N cancels the section's
    // own gain there and leaves G. The minus sign inverts the polarity of the output.
    out[0] = static_cast<float>(-r.G * D / N);
    out[1] = static_cast<float>(p);
    out[2] = static_cast<float>(q);
}

// The empirical factor that turns a speaker's nominal frequency into its effective one.
float EffectiveFactor(float F) {
    // A nominal 100 Hz gives a factor of about 0.770 and so an effective 77.0 Hz. The factor
    // reaches 1 only near 792 Hz.
    return 0.0003321196f * F + 0.7368902f;
}

void Identity(float* section) {
    section[0] = 1.0f;
    section[1] = section[2] = section[3] = section[4] = 0.0f;
}

// Peaking section {(1 + G T) n, -2 k n, (1 - G T) n, 2 k n, -(1 - T) n}, n = 1 / (T + 1).
void Peaking(float G, float T, float kappa, float* out) {
    // Dividing by 1 + T makes the leading denominator term 1. Gain is 1 at 0 Hz and at half the
    // rate, and G at the angle whose cosine is kappa; T sets the width.
    const float n = 1.0f / (T + 1.0f);
    out[0] = (1.0f + G * T) * n;
    out[1] = -2.0f * kappa * n;
    out[2] = (1.0f - G * T) * n;
    out[3] = 2.0f * kappa * n;
    out[4] = -(1.0f - T) * n;
}

// A NaN fails both comparisons and is therefore refused.
bool InUnitRange(float v) {
    return v >= 0.0f && v <= 1.0f;
}

}  // namespace

// For f = 200 the lower fit puts the resonators at 202 Hz with magnitude 0.75 and at 350 Hz with
// magnitude 2.02.
void design_BassSections(double f, int32_t fs, float* out) {
    if (out == nullptr || fs <= 0) return;
    const bool low = f < kSectionSplitHz;
    const Resonator r1 = low ? Resonator{1.01 * f, 2.1, std::pow(10.0, -2.5 / 20.0)}
                             : Resonator{1.05 * f, 1.77, std::pow(10.0, 1.5 / 20.0)};
    const Resonator r2 = low ? Resonator{1.75 * f, 1.34, std::pow(10.0, 6.1 / 20.0)}
                             : Resonator{1.05 * f + 147.0, 1.82, std::pow(10.0, 5.4 / 20.0)};

    // First-order low-pass by the plain bilinear transform of w / (s * eps + w), with eps the
    // ripple factor of 3 dB.
    const double eps = std::sqrt(std::exp(0.6907755278982138) - 1.0);
    // There is no tangent prewarp here. out[0] serves as both feedforward taps and out[1] is the
    // feedback term, which gives 2a / (1 - b) = 1 at 0 Hz.
    const double omega = 2.0 * kPiD * f;
    const double h = 2.0 * static_cast<double>(fs) * eps;
    out[0] = static_cast<float>(omega / (omega + h));
    out[1] = static_cast<float>((h - omega) / (omega + h));
    DesignResonator(r1, fs, true, out + 2);
    DesignResonator(r2, fs, false, out + 5);
}

void design_BassAllpass(double f, int32_t fs, float* out) {
    if (out == nullptr) return;
    const float F = static_cast<float>(f < kSectionSplitHz ? 2.835 * f : 1.701 * f + 283.5);
    // A rate of 0 or less also ends here for a non-negative f, so fs needs no check of its own.
    if (F >= static_cast<float>(fs / 2)) return;
    const design_PeqBand band{DESIGN_PEQ_ALLPASS, F, 1.0f, 0.0f, 0};
    design_Biquad(&band, fs, out);
    out[5] = 1.0f;
}

void design_BassPair(float audioHz, float analysisHz, int32_t fs, float* out) {
    if (out == nullptr || fs <= 0) return;
    design_BassSections(audioHz, fs, out);
    design_BassSections(analysisHz, fs, out + 8);
    design_BassAllpass(audioHz, fs, out + 16);
}

void design_SpeakerCrossover(float* lowPass, float* highPass, uint32_t speakerHz, uint32_t fs,
                             float r) {
    const float F = static_cast<float>(speakerHz);
    const float k = EffectiveFactor(F);
    // This is half the digital angle of the effective frequency, the argument the bilinear prewarp
    // tangent needs. Both corners below are multiples of it.
    const float w = kPi * F * k / static_cast<float>(fs);

    // The low-pass corner sits a little below twice the effective frequency.
    const float K = std::tan((1.9793812f - 0.0006936957f * F * k) * w);
    // Both stages share this corner, about 148 Hz for a 100 Hz speaker. Each is 3 dB down there,
    // so the cascade is 6 dB down, unlike a third-order Butterworth.
    const float v = 1.0f / K;
    lowPass[0] = 1.0f / (v + 1.0f);
    lowPass[1] = 1.0f / (v + 1.0f);
    lowPass[2] = -(1.0f - 2.0f * v / (v + 1.0f));
    const float d = v * kSqrt2 + v * v + 1.0f;
    lowPass[3] = 1.0f / d;
    lowPass[4] = 2.0f / d;
    lowPass[5] = 1.0f / d;
    lowPass[6] = -(2.0f - 2.0f * v * v) / d;
    lowPass[7] = -(v * v - v * kSqrt2 + 1.0f) / d;

    // The ratio scales the effective frequency, not the nominal one: r = 0.5 with a 100 Hz speaker
    // puts the corner near 38.5 Hz.
    const float Kh = std::tan(w * r);
    highPass[0] = 1.0f / (Kh + 1.0f);
    highPass[1] = -1.0f / (Kh + 1.0f);
    highPass[2] = -(2.0f * Kh / (Kh + 1.0f) - 1.0f);
    if (r >= 0.05f) {
        const float dh = Kh * kSqrt2 + Kh * Kh + 1.0f;
        highPass[3] = 1.0f / dh;
        highPass[4] = -2.0f / dh;
        highPass[5] = 1.0f / dh;
        highPass[6] = -(2.0f * Kh * Kh - 2.0f) / dh;
        highPass[7] = -(Kh * Kh - Kh * kSqrt2 + 1.0f) / dh;
    } else {
        // Below a ratio of 0.05 only the first-order stage guards the speaker.
        highPass[3] = 1.0f;
        highPass[4] = 0.0f;
        highPass[5] = 0.0f;
        highPass[6] = -0.0f;
        highPass[7] = -0.0f;
    }
}

void design_SpeakerResonators(float* res1, float* res2, float t, uint32_t speakerHz, uint32_t fs,
                              float e) {
    float G = static_cast<float>(static_cast<double>(t) + 1.0);
    // This test must come before the 1.26 factor below, otherwise a zero t would still boost
    // speakers above 100 Hz.
    if (G <= 1.0f) {
        Identity(res1);
        Identity(res2);
        return;
    }
    const float F = static_cast<float>(speakerHz);
    const float k = EffectiveFactor(F);
    const float Fk = F * k;
    const float fsf = static_cast<float>(fs);
    float m;
    // The width factor follows the effective frequency, while the extra gain below follows the
    // nominal one. A 120 Hz speaker has F k of about 93.2, so it takes m = 1.7 and the extra gain
    // as well.
    if (Fk < 100.0f) {
        m = 1.7f;
    } else if (Fk < 200.0f) {
        m = 1.2f;
    } else if (Fk < 300.0f) {
        m = 1.35f;
    } else if (Fk < 400.0f) {
        m = 1.55f;
    } else {
        m = 1.7f;
    }
    if (speakerHz > 100u) G *= 1.2624519f;

    // Resonator 1 at 0.616 F k, widened by the extended-bass level.
    const float T1 = std::tan(kPi * m * F * k * (0.5f + 0.5f * e) / fsf);
    const float kappa1 = std::cos(3.8704422f * F * k / fsf);
    Peaking(G, T1, kappa1, res1);

    // Resonator 2 at 0.9625 F k.
    const float T2 = std::tan(5.340708f * m * F * k / fsf * 0.5f);
    // T2's angle comes to 0.85 pi m F k / fs and has no e in it, so the extended-bass level
    // changes resonator 1 alone. The two widths match at e = 0.7.
    const float kappa2 = std::cos(2.0f * kPi * 0.77f * 1.25f * F * k / fsf);
    Peaking(G, T2, kappa2, res2);
}

void design_SpeakerFirstOrder(float* out, float t, uint32_t speakerHz, uint32_t fs) {
    const float T = static_cast<float>(static_cast<double>(t) + 1.0);
    const float F = static_cast<float>(speakerHz);
    float beta;
    // These steps use the nominal frequency and include their upper bound: exactly 60 Hz takes
    // 1.377.
    if (F <= 60.0f) {
        beta = 1.377f;
    } else if (F <= 100.0f) {
        beta = 1.262f;
    } else if (F <= 200.0f) {
        beta = 1.187f;
    } else if (F <= 300.0f) {
        beta = 1.04f;
    } else if (F <= 400.0f) {
        beta = 0.972f;
    } else if (F <= 500.0f) {
        beta = 0.9826f;
    } else {
        beta = 1.07f;
    }
    const float V = (0.22138274f * T * T - 0.0067901528f * T + 1.1869731f) * beta * T;
    // At t = 0 the bracket is about 1.40, so even the smallest beta gives V of about 1.36. The
    // shelf therefore still boosts when both peaks are identity, and this branch needs a negative
    // t, which design_BassSpeakerTuning refuses.
    if (V <= 1.0f) {
        out[0] = 1.0f;
        out[1] = 0.0f;
        out[2] = 0.0f;
        return;
    }
    const float fsf = static_cast<float>(fs);
    // The corner is 1.5 times the effective frequency, about 115.5 Hz for a 100 Hz speaker.
    const float fc = std::fmin(1.5f * F * EffectiveFactor(F), fsf / 2.0f);
    const float u = 1.0f / std::tan(kPi * fc / fsf);
    const float n = 1.0f / (u + 1.0f);
    // The gain works out to V at half the rate.
    out[0] = (u * V + 1.0f) * n;
    out[1] = (1.0f - u * V) * n;
    out[2] = -(1.0f - u) * n;
}

int32_t design_BassSpeakerTuning(uint32_t speakerHz, float t, float r, float e, uint32_t fs,
                                 float* out) {
    // All checks come before the first write because the three part functions check neither
    // pointers, controls nor rate.
    if (out == nullptr || fs == 0u) return ORV_ERR_RANGE;
    if (!InUnitRange(t) || !InUnitRange(r) || !InUnitRange(e)) return ORV_ERR_RANGE;
    design_SpeakerCrossover(out + DESIGN_TUNING_LOWPASS, out + DESIGN_TUNING_HIGHPASS, speakerHz,
                            fs, r);
    design_SpeakerResonators(out + DESIGN_TUNING_PEAK1, out + DESIGN_TUNING_PEAK2, t, speakerHz, fs,
                             e);
    design_SpeakerFirstOrder(out + DESIGN_TUNING_SHELF, t, speakerHz, fs);
    // The last four words keep the settings the coefficients were made from.
    out[DESIGN_TUNING_SPEAKER_HZ] = static_cast<float>(speakerHz);
    out[DESIGN_TUNING_TEMPORAL_GAIN] = t;
    out[DESIGN_TUNING_HIGHPASS_RATIO] = r;
    out[DESIGN_TUNING_EXTENDED_BASS] = e;
    return ORV_OK;
}
