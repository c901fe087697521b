// Bass speaker-tuning designs: the extended bass engine's printed speaker rows, analytic
// responses of the crossover, resonators and shelf, and the LVHD custom speaker block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/design/design.h"
#include "dsp/design_response.h"

namespace {

using namespace design_test;

// Quadratic map from the nominal speaker frequency to the frequency the corners, centres and
// bandwidths below are derived from. It pulls low values down most: 40 gives about 30.0, 100 about
// 77.0 and 600 about 561.7.
double EffectiveHz(double F) {
    return F * (0.0003321196 * F + 0.7368902);
}

// Fills the block with -7 before the call, so a word the design leaves alone is still -7
// afterwards. The block comes back whatever the status was; a caller that expects success has to
// check the status, or the values, itself.
std::vector<float> Tuning(uint32_t F, float t, float r, float e, uint32_t fs,
                          int32_t* status = nullptr) {
    std::vector<float> w(DESIGN_TUNING_WORDS, -7.0f);
    const int32_t st = design_BassSpeakerTuning(F, t, r, e, fs, w.data());
    if (status) *status = st;
    return w;
}

TEST(DesignBassSpeakerTuning, ReproducesThePrintedSpeakerRowsAt44100) {
    const struct {
        uint32_t F;
        float w[9];
    } rows[] = {{40,
                 {0.00416927f, 0.00416927f, 0.991662f, 0.998932f, -0.998932f, 0.997865f, 2.87983f,
                  -2.87344f, 0.993608f}},
                {100,
                 {0.0104558f, 0.0104558f, 0.979088f, 0.997265f, -0.997265f, 0.994529f, 2.63142f,
                  -2.6151f, 0.983676f}},
                {600,
                 {0.0598834f, 0.0598834f, 0.880233f, 0.980383f, -0.980383f, 0.960766f, 2.17203f,
                  -2.05866f, 0.886626f}}};
    // The nine printed numbers are three first-order triples (b0, b1, feedback) starting at words
    // 0, 8 and 26. The feedback term is added, so the low-pass at 40 Hz has DC gain (0.00416927 +
    // 0.00416927) / (1 - 0.991662), which is 1 to print precision.
    const int idx[9] = {0, 1, 2, 8, 9, 10, 26, 27, 28};
    for (const auto& row : rows) {
        int32_t st = -1;
        const std::vector<float> w = Tuning(row.F, 0.3335214f, 0.5f, 0.8f, 44100, &st);
        ASSERT_EQ(st, ORV_OK);
        for (int i = 0; i < 9; ++i) {
            // The rows carry six significant digits, so their rounding alone can cost a relative
            // 5e-6. The relative term covers that, and the small absolute term covers the words
            // close to zero.
            EXPECT_NEAR(w[idx[i]], row.w[i], 6.2e-7 + 6e-6 * std::fabs(row.w[i]))
                << row.F << " Hz word " << idx[i];
        }
    }
}

TEST(DesignBassSpeakerTuning, CrossoverIsTheCascadeOfAFirstAndASecondOrderPrototype) {
    // |H|^2 of 1 / ((s + 1)(s^2 + sqrt2 s + 1)) is 1 / ((1 + W^2)(1 + W^4)).
    for (const uint32_t fs : {32000u, 44100u, 48000u}) {
        for (const uint32_t F : {40u, 150u, 600u}) {
            // 0.04 lies below the 0.05 threshold under which the high-pass keeps just its
            // first-order part; the other ratios use the full third-order cascade.
            for (const float r : {0.3f, 0.5f, 1.0f, 0.04f}) {
                SCOPED_TRACE(testing::Message() << fs << " " << F << " " << r);
                const std::vector<float> w = Tuning(F, 0.5f, r, 0.5f, fs);
                const double fk = EffectiveHz(F);
                // Both corners follow the effective frequency, not the nominal one. For F = 40 the
                // low-pass lands at (1.9793812 - 0.0208) * 30.0, about 58.8 Hz, and a ratio of 0.5
                // puts the high-pass at about 15 Hz.
                const double lpHz = (1.9793812 - 0.0006936957 * fk) * fk, hpHz = r * fk;
                // Float coefficients of a corner at tangent K err by ~1e-7 / K^2 (see the
                // Butterworth tests); the high-pass corners here go down to 9 Hz.
                const double Kh = std::tan(kPi * hpHz / fs), Kl = std::tan(kPi * lpHz / fs);
                // At a 9 Hz corner and 48 kHz, K is about 5.9e-4, so this allowance grows to
                // roughly 0.086. For corners of several hundred hertz it is negligible and the
                // fixed tolerances decide.
                const double condH = 3e-8 / (Kh * Kh), condL = 3e-8 / (Kl * Kl);
                for (double hz = 5.0; hz < 0.5 * fs; hz *= 1.4) {
                    // The bilinear transform maps a digital frequency to tan(pi f / fs). Dividing
                    // by the tangent of the corner gives the prototype's W, so the analog formula
                    // holds without approximation up to half the rate.
                    const double wl = std::tan(kPi * hz / fs) / std::tan(kPi * lpHz / fs);
                    const double wh = std::tan(kPi * hz / fs) / std::tan(kPi * hpHz / fs);
                    const double lp = 1.0 / ((1 + wl * wl) * (1 + std::pow(wl, 4)));
                    const double hp1 = wh * wh / (1 + wh * wh);
                    const double hp =
                        r >= 0.05f ? std::pow(wh, 6) / ((1 + wh * wh) * (1 + std::pow(wh, 4)))
                                   : hp1;
                    // std::norm is the squared magnitude, which matches the power formulas above.
                    // The low-pass occupies words 0 to 7 and the high-pass words 8 to 15, both as
                    // a first-order triple followed by a five-word section.
                    const double gl = std::norm(FirstOrderResponse(&w[0], hz, fs) *
                                                SectionResponse(&w[3], hz, fs));
                    const double gh = std::norm(FirstOrderResponse(&w[8], hz, fs) *
                                                SectionResponse(&w[11], hz, fs));
                    EXPECT_NEAR(gl, lp, 1e-4 + 2e-3 * lp + condL) << hz;
                    EXPECT_NEAR(gh, hp, 1e-4 + 2e-3 * hp + condH) << hz;
                }
                // With the second-order part dropped, its slot must hold an exact pass-through,
                // because a cascade still runs it. EXPECT_EQ treats -0.0 and 0.0 as equal, so the
                // sign of the zeros is not tested.
                if (r < 0.05f) {
                    const float pass[5] = {1.0f, 0.0f, 0.0f, -0.0f, -0.0f};
                    for (int j = 0; j < 5; ++j) EXPECT_EQ(w[11 + j], pass[j]);
                }
            }
        }
    }
}

TEST(DesignBassSpeakerTuning, ResonatorsBoostByTheTemporalGainAtTheirCentres) {
    // m widens both resonators and changes in steps with the nominal speaker frequency, so the
    // rows sample several ranges of it.
    const struct {
        uint32_t F;
        double m;
    } speakers[] = {{40, 1.7},   {100, 1.7},  {120, 1.7}, {150, 1.2}, {250, 1.35},
                    {350, 1.35}, {400, 1.55}, {500, 1.7}, {600, 1.7}};
    for (const uint32_t fs : {44100u, 48000u}) {
        for (const auto& k : speakers) {
            SCOPED_TRACE(testing::Message() << fs << " " << k.F);
            const float t = 0.6f, e = 0.25f;
            const std::vector<float> w = Tuning(k.F, t, 0.5f, e, fs);
            // Above a nominal 100 Hz the gain carries an extra factor: 1.6 at 100 Hz and below,
            // but 1.6 * 1.2624519, about 2.02, from the 120 Hz row on.
            const double G = (1.0 + t) * (k.F > 100 ? 1.2624519 : 1.0);
            const double fk = EffectiveHz(k.F);
            const double centre[2] = {0.616 * fk, 0.77 * 1.25 * fk};
            // The extended-bass control widens just the first resonator. For F = 150 the effective
            // frequency is about 118 Hz, so with e = 0.25 the widths are 1.2 * 118 * 0.625 = 88.5
            // Hz and 0.85 * 1.2 * 118 = 120.4 Hz.
            const double bandwidth[2] = {k.m * fk * (0.5 + 0.5 * e), 0.85 * k.m * fk};
            for (int i = 0; i < 2; ++i) {
                const float* s = &w[DESIGN_TUNING_PEAK1 + 5 * i];
                EXPECT_NEAR(std::abs(SectionResponse(s, centre[i], fs)), G, 2e-3 * G);
                // Unity at 0 Hz and at half the rate: numerator and denominator share their
                // middle term, and b0 + b2 = 2 n with n (1 + T) = 1. (Evaluating the float
                // section at 0 Hz would measure rounding: 1 - cos of the centre is ~1e-6.)
                EXPECT_EQ(s[1], -s[3]);
                const double n = (double(s[0]) + s[2]) / 2.0;
                // The last feedback word is -(1 - T) n, so dividing by n and adding 1 recovers T
                // without needing the gain or the centre.
                const double T = 1.0 + s[4] / n;
                EXPECT_NEAR(n * (1.0 + T), 1.0, 1e-6);
                // T = tan(pi bandwidth / fs).
                EXPECT_NEAR(std::atan(T) * fs / kPi, bandwidth[i], 1e-3 * bandwidth[i]);
            }
        }
    }
}

TEST(DesignBassSpeakerTuning, ZeroTemporalGainLeavesIdentityResonatorsWhileTheShelfBoosts) {
    // The pairs 60/61 and 500/501 straddle steps of beta and show that the upper edge, 60 or 500,
    // still belongs to the lower range.
    const struct {
        uint32_t F;
        double beta;
    } speakers[] = {{40, 1.377}, {60, 1.377},  {61, 1.262},   {100, 1.262}, {200, 1.187},
                    {300, 1.04}, {400, 0.972}, {500, 0.9826}, {501, 1.07}};
    for (const auto& k : speakers) {
        const std::vector<float> w = Tuning(k.F, 0.0f, 0.5f, 0.8f, 48000);
        // Zero temporal gain is a case of its own. The resonator formula would still give
        // 1.2624519 above 100 Hz, yet the sections must be exact identities there too.
        const float identity[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        for (int j = 0; j < 5; ++j) {
            EXPECT_EQ(w[DESIGN_TUNING_PEAK1 + j], identity[j]);
            EXPECT_EQ(w[DESIGN_TUNING_PEAK2 + j], identity[j]);
        }
        const float* shelf = &w[DESIGN_TUNING_SHELF];
        EXPECT_NEAR(std::abs(FirstOrderResponse(shelf, 0.0, 48000)), 1.0, 1e-4) << k.F;
        // Half the rate is where the bilinear shelf reaches its full high-frequency gain, for
        // example 1.4015657 * 1.377 = 1.93 for the 40 Hz speaker.
        EXPECT_NEAR(std::abs(FirstOrderResponse(shelf, 24000.0, 48000)), 1.4015657 * k.beta, 1e-4)
            << k.F;
        // The corner sits at 1.5 F k: there the shelf is half way up in power.
        const double V2 = std::pow(1.4015657 * k.beta, 2);
        // A first-order shelf (1 + jVW) / (1 + jW) has power (1 + V^2) / 2 at W = 1. For F = 40
        // that is (1 + 3.72) / 2 = 2.36 at about 45 Hz.
        const double hz = 1.5 * EffectiveHz(k.F);
        EXPECT_NEAR(std::norm(FirstOrderResponse(shelf, hz, 48000)), (1 + V2) / 2, 2e-3 * V2)
            << k.F;
    }
}

TEST(DesignBassSpeakerTuning, ControlsOutsideTheUnitRangeAreRefusedWithNothingWritten) {
    int32_t st = -1;
    // Both ends of the unit range are valid, so 0 and 1 must be accepted for the three controls
    // together.
    std::vector<float> w = Tuning(120, 1.0f, 1.0f, 1.0f, 48000, &st);
    EXPECT_EQ(st, ORV_OK);
    w = Tuning(120, 0.0f, 0.0f, 0.0f, 48000, &st);
    EXPECT_EQ(st, ORV_OK);
    // NaN compares false with everything, so a check written as "below 0 or above 1" would let it
    // through. It must be refused like the values just outside the range.
    const float bad[] = {1.0001f, -0.0001f, NAN};
    for (int which = 0; which < 3; ++which) {
        for (const float b : bad) {
            float c[3] = {0.5f, 0.5f, 0.5f};
            c[which] = b;
            w = Tuning(120, c[0], c[1], c[2], 48000, &st);
            EXPECT_EQ(st, ORV_ERR_RANGE);
            for (const float v : w) EXPECT_EQ(v, -7.0f);
        }
    }
    // A zero sample rate would be a divisor in the corner tangents, so it has to be refused before
    // anything is written.
    w = Tuning(120, 0.5f, 0.5f, 0.5f, 0, &st);
    EXPECT_EQ(st, ORV_ERR_RANGE);
    for (const float v : w) EXPECT_EQ(v, -7.0f);
}

TEST(DesignBassSpeakerTuning, StoresTheSpeakerAndTheControlsAsPassed) {
    const std::vector<float> w = Tuning(333, 0.3335214f, 0.123f, 0.77f, 32000);
    // The stored speaker is the nominal frequency, not the effective one, and the controls come
    // back bit for bit, so exact comparison is right here.
    EXPECT_EQ(w[DESIGN_TUNING_SPEAKER_HZ], 333.0f);
    EXPECT_EQ(w[DESIGN_TUNING_TEMPORAL_GAIN], 0.3335214f);
    EXPECT_EQ(w[DESIGN_TUNING_HIGHPASS_RATIO], 0.123f);
    EXPECT_EQ(w[DESIGN_TUNING_EXTENDED_BASS], 0.77f);
}

// Expected constants for one speaker frequency f: centre, Q and gain in dB of both resonators.
struct SectionCase {
    double f, f1, f2, Q1, Q2, G1dB, G2dB;
};

TEST(DesignBassSections, ConstantsSwitchAt275HzAndEachResonatorHasItsGainAtItsFrequency) {
    // Below 275 Hz the centres are 1.01 f and 1.75 f. From 275 Hz up they are 1.05 f and that
    // value plus 147 Hz, so 600 gives 630 and 777. The 274 and 275 rows pin the side on which the
    // switch happens.
    const SectionCase cases[] = {{274, 276.74, 479.5, 2.1, 1.34, -2.5, 6.1},
                                 {275, 288.75, 435.75, 1.77, 1.82, 1.5, 5.4},
                                 {60, 60.6, 105, 2.1, 1.34, -2.5, 6.1},
                                 {600, 630, 777, 1.77, 1.82, 1.5, 5.4}};
    for (const int32_t fs : {32000, 48000}) {
        for (const SectionCase& k : cases) {
            SCOPED_TRACE(testing::Message() << fs << " " << k.f);
            float out[8];
            design_BassSections(k.f, fs, out);
            const double fi[2] = {k.f1, k.f2}, Qi[2] = {k.Q1, k.Q2}, Gi[2] = {k.G1dB, k.G2dB};
            for (int i = 0; i < 2; ++i) {
                const float* r = out + 2 + 3 * i;  // g (1 - z^-2) / (1 - p z^-1 - q z^-2)
                // The stored triple leaves out the zero middle coefficient and the mirrored third
                // one. They are put back here so that the general section evaluator can be used.
                const float s[5] = {r[0], 0.0f, -r[0], r[1], r[2]};
                EXPECT_NEAR(std::abs(SectionResponse(s, fi[i], fs)), std::pow(10.0, Gi[i] / 20.0),
                            1e-5);
                // The last feedback word is minus the squared pole radius, which Q and the centre
                // fix. With 60.6 Hz, Q 2.1 and 48 kHz it is about -0.9962.
                EXPECT_NEAR(r[2], -std::exp(-2 * kPi * fi[i] / (fs * Qi[i])), 1e-6);
                // The magnitude check above cannot see polarity; this pins both resonators as
                // inverting.
                EXPECT_LT(r[0], 0.0f);
            }
            // Low-pass a (1 + z^-1) / (1 - b z^-1): unit gain at DC, bilinear corner.
            const double eps = std::sqrt(std::pow(10.0, 0.3) - 1.0), om = 2 * kPi * k.f;
            EXPECT_NEAR(out[0], om / (om + 2.0 * fs * eps), 1e-7);
            // The DC gain is 2a / (1 - b), so unit gain is the same as 2a + b = 1.
            EXPECT_NEAR(2.0 * out[0] + out[1], 1.0, 1e-6);
        }
    }
}

TEST(DesignBassAllpass, SitsAboveTheSpeakerAndIsSkippedAtHalfTheRate) {
    // F is 2.835 f in the rows below 275 Hz and 1.701 f + 283.5 in the others. For 14000 that
    // gives 24097.5, past the 24000 Hz limit, so nothing is written; 8000 at 32 kHz gives 13891.5
    // and still fits.
    const struct {
        double f;
        int32_t fs;
        double F;
        bool written;
    } cases[] = {{120, 48000, 340.2, true},      {300, 44100, 793.8, true},
                 {274, 32000, 776.79, true},     {10000, 48000, 17293.5, true},
                 {14000, 48000, 24097.5, false}, {8000, 32000, 13891.5, true},
                 {9300, 32000, 16102.8, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.f);
        // Six words belong to the all-pass: five coefficients and a gain of 1. The seventh is a
        // guard.
        std::vector<float> out(7, -7.0f);
        design_BassAllpass(k.f, k.fs, out.data());
        if (!k.written) {
            for (const float v : out) EXPECT_EQ(v, -7.0f);
            continue;
        }
        const cd centre = SectionResponse(out.data(), k.F, k.fs);
        // Unit magnitude alone would also hold for an all-pass tuned elsewhere. Being -1 at this
        // frequency ties the section to its centre.
        EXPECT_NEAR(std::abs(centre + 1.0), 0.0, 1e-4);  // phase -pi at its frequency
        for (double hz = 10.0; hz < 0.5 * k.fs; hz *= 1.7) {
            EXPECT_NEAR(std::abs(SectionResponse(out.data(), hz, k.fs)), 1.0, 1e-5);
        }
        EXPECT_EQ(out[5], 1.0f);
        EXPECT_EQ(out[6], -7.0f);
    }
}

TEST(DesignBassPair, LaysOutBothSpeakerSectionsAndTheAudioAllpass) {
    std::vector<float> out(DESIGN_BASS_PAIR_FLOATS + 2, -7.0f);
    design_BassPair(150.0f, 90.0f, 44100, out.data());
    // The pair must equal the separate designs bit for bit, which works because 150 and 90 convert
    // between float and double without loss. The all-pass is taken from the first frequency alone.
    float a[8], b[8], ap[6];
    design_BassSections(150.0, 44100, a);
    design_BassSections(90.0, 44100, b);
    design_BassAllpass(150.0, 44100, ap);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], a[i]);
        EXPECT_EQ(out[8 + i], b[i]);
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[16 + i], ap[i]);
    EXPECT_EQ(out[22], -7.0f);
    EXPECT_EQ(out[23], -7.0f);

    // A speaker so high that its all-pass would reach half the rate keeps those words.
    std::vector<float> high(DESIGN_BASS_PAIR_FLOATS, -7.0f);
    design_BassPair(14000.0f, 100.0f, 48000, high.data());
    for (int i = 16; i < 22; ++i) EXPECT_EQ(high[i], -7.0f);
    // Skipping the all-pass must not skip the speaker sections in front of it.
    EXPECT_NE(high[0], -7.0f);
}

}  // namespace
