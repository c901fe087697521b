// Parametric-EQ sections against the Audio EQ Cookbook forms and their analytic properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/design/design.h"
#include "dsp/design_response.h"

namespace {

using namespace design_test;

// Checks single biquad sections, float band cascades and fixed-point coefficient sets against
// reference values worked out in double. Cookbook recomputes a section in the layout used
// throughout, b0, b1, b2 and then the negated feedback pair, and ExpectSection compares it with
// what Section gets from design_Biquad. Other tests use no reference: they evaluate the response
// of the returned coefficients on the unit circle, or compare coefficients with each other
// exactly. Output buffers are prefilled with a marker, -7 or 0xAB, so the tests can also tell
// which elements a call left alone.
struct Sos {
    double b0, b1, b2, c3, c4;
};

// The cookbook's biquads, normalised by a0 (band-pass and all-pass scaled by the band gain).
Sos Cookbook(int32_t type, double f0, double Q, double dB, double fs) {
    const double w0 = 2.0 * kPi * f0 / fs, cs = std::cos(w0), sn = std::sin(w0);
    const double gain = std::pow(10.0, dB / 20.0);
    // A is the square root of the linear gain: 6 dB gives a gain of 1.995 and an A of 1.413. The
    // shelves and PEAKING2 apply A once in the numerator and once in the denominator, so the full
    // gain appears as A * A.
    const double A = std::pow(10.0, dB / 40.0);
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    double alpha = sn / (2.0 * Q);
    switch (type) {
        case DESIGN_PEQ_LOW_SHELF:
        case DESIGN_PEQ_HIGH_SHELF: {
            // A shelf uses Q as its slope. At Q = 1 the gain-dependent term vanishes and alpha is
            // sn / sqrt(2) at any gain; larger values shrink the term under the root.
            alpha = sn / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / Q - 1.0) + 2.0);
            const double k = 2.0 * std::sqrt(A) * alpha;
            // The high shelf is the low shelf mirrored in frequency: a sign of -1 replaces cs by
            // -cs and negates both first-order coefficients, so one set of formulas serves both.
            const double sg = type == DESIGN_PEQ_LOW_SHELF ? 1.0 : -1.0;
            b0 = A * ((A + 1) - sg * (A - 1) * cs + k);
            b1 = sg * 2 * A * ((A - 1) - sg * (A + 1) * cs);
            b2 = A * ((A + 1) - sg * (A - 1) * cs - k);
            a0 = (A + 1) + sg * (A - 1) * cs + k;
            a1 = -sg * 2 * ((A - 1) + sg * (A + 1) * cs);
            a2 = (A + 1) + sg * (A - 1) * cs - k;
            break;
        }
        case DESIGN_PEQ_LOWPASS:
        case DESIGN_PEQ_HIGHPASS: {
            // This overwrites the alpha taken from Q above, so Q has no effect here. A gain field
            // of -3.0103 dB stands for a Q of 0.7071.
            alpha = sn / (2.0 * gain);  // the Q travels in the gain field
            const double sg = type == DESIGN_PEQ_LOWPASS ? 1.0 : -1.0;
            b0 = (1 - sg * cs) / 2;
            // b1 is 2 * b0 for the low-pass and -2 * b0 for the high-pass, which puts a double
            // zero at half the rate or at 0 Hz.
            b1 = sg * (1 - sg * cs);
            b2 = b0;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        }
        case DESIGN_PEQ_BANDPASS:
            // At the centre frequency only the alpha terms are left, so the peak response is
            // exactly the gain.
            b0 = gain * alpha, b1 = 0, b2 = -gain * alpha;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case DESIGN_PEQ_ALLPASS:
            // The numerator is the denominator's coefficients in reverse order times the gain, so
            // the magnitude equals the gain at every frequency.
            b0 = gain * (1 - alpha), b1 = gain * -2 * cs, b2 = gain * (1 + alpha);
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case DESIGN_PEQ_NOTCH:
            b0 = 1, b1 = -2 * cs, b2 = 1;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case DESIGN_PEQ_PEAKING2:
            // At 0 dB A is 1, numerator and denominator coincide and the section passes the signal
            // unchanged.
            b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
            a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
            break;
        default:
            break;
    }
    // The feedback signs are flipped so that a filter adds both feedback products; SectionResponse
    // subtracts them in its denominator for the same reason.
    return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

std::vector<float> Section(const design_PeqBand& b, int32_t fs) {
    std::vector<float> s(5, -7.0f);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. If the call fails, the caller goes on with whatever the vector holds.
    EXPECT_EQ(design_Biquad(&b, fs, s.data()), ORV_OK);
    return s;
}

void ExpectSection(const std::vector<float>& s, const Sos& r, double tol = 2e-7) {
    const double ref[5] = {r.b0, r.b1, r.b2, r.c3, r.c4};
    // The tolerance is absolute for references up to 1 and relative above that: 0.001 may be off
    // by 2e-7, 1.9 by 3.8e-7. That leaves room for rounding to float and little more.
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(s[j], ref[j], tol * std::max(1.0, std::fabs(ref[j]))) << j;
}

TEST(DesignPeqBiquad, CookbookTypesMatchTheCookbookForms) {
    const struct {
        float f, Q, dB;
        int32_t fs;
    } cases[] = {{1000.0f, 0.707f, 6.0f, 48000},
                 {80.0f, 2.5f, -9.5f, 44100},
                 {12000.0f, 1.2f, 3.0f, 48000},
                 {300.0f, 0.5f, 12.0f, 32000},
                 {5000.0f, 1.0f, -12.0f, 44100}};
    // Eight types at five settings give forty sections. The settings mix boosts with cuts, Q below
    // and above 1, and three sample rates; 12 kHz at 48 kHz is a quarter of the rate, where cs is
    // almost zero.
    for (int32_t type = 1; type <= 8; ++type) {
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "type " << type << " " << k.f << " " << k.Q << " " << k.dB);
            const std::vector<float> s = Section({type, k.f, k.Q, k.dB, 0}, k.fs);
            ExpectSection(s, Cookbook(type, k.f, k.Q, k.dB, k.fs));
        }
    }
}

TEST(DesignPeqBiquad, TraditionalPeakingHasItsGainAtTheCentreAndUnityAtTheEnds) {
    for (const float dB : {-12.0f, -3.0f, 4.5f, 12.0f}) {
        for (const float Q : {0.3f, 1.0f, 8.0f}) {
            const std::vector<float> s = Section({DESIGN_PEQ_PEAKING, 2500.0f, Q, dB, 0}, 48000);
            EXPECT_NEAR(std::abs(SectionResponse(s.data(), 2500.0, 48000)),
                        std::pow(10.0, dB / 20.0), 1e-5);
            // At 0 Hz and at half the rate z is 1 and -1, so these two checks pin the ends of the
            // band whatever the Q.
            EXPECT_NEAR(std::abs(SectionResponse(s.data(), 0.0, 48000)), 1.0, 1e-5);
            EXPECT_NEAR(std::abs(SectionResponse(s.data(), 24000.0, 48000)), 1.0, 1e-5);
        }
    }
}

TEST(DesignPeqBiquad, TraditionalPeakingAtZeroDecibelsPassesTheSignalUnchanged) {
    const std::vector<float> s = Section({DESIGN_PEQ_PEAKING, 700.0f, 1.4f, 0.0f, 0}, 44100);
    EXPECT_EQ(s[0], 1.0f);
    // With the feedback stored negated, b1 == -c3 and b2 == -c4 mean that numerator and
    // denominator are the same polynomial and cancel. The comparison is exact, so no rounding
    // residue is accepted.
    EXPECT_EQ(s[1], -s[3]);
    EXPECT_EQ(s[2], -s[4]);
}

TEST(DesignPeqBiquad, TraditionalBoostAndCutOfOneSizeAreExactInverses) {
    const std::vector<float> up = Section({DESIGN_PEQ_PEAKING, 900.0f, 2.0f, 6.0f, 0}, 48000);
    const std::vector<float> down = Section({DESIGN_PEQ_PEAKING, 900.0f, 2.0f, -6.0f, 0}, 48000);
    // Steps of 1.25 give 35 frequencies from 10 Hz to about 19.7 kHz. Comparing the complex
    // product with 1 checks that the phases cancel as well as the magnitudes.
    for (double hz = 10.0; hz < 24000.0; hz *= 1.25) {
        const cd p =
            SectionResponse(up.data(), hz, 48000) * SectionResponse(down.data(), hz, 48000);
        EXPECT_NEAR(std::abs(p - 1.0), 0.0, 1e-5) << hz;
    }
}

TEST(DesignPeqBiquad, GainTypeIsAPlainGainAndInvertFlipsOnlyTheNumerator) {
    // 10^(6.0206 / 20) is 2, so b0 shows the gain directly.
    std::vector<float> s = Section({DESIGN_PEQ_GAIN, 1000.0f, 1.0f, 6.0206f, 0}, 48000);
    EXPECT_NEAR(s[0], 2.0f, 1e-4);
    for (int j = 1; j < 5; ++j) EXPECT_EQ(s[j], 0.0f);
    s = Section({DESIGN_PEQ_GAIN, 1000.0f, 1.0f, 6.0206f, 1}, 48000);
    EXPECT_NEAR(s[0], -2.0f, 1e-4);

    for (int32_t type = 0; type < DESIGN_PEQ_TYPE_COUNT; ++type) {
        const std::vector<float> plain = Section({type, 3000.0f, 0.9f, 4.0f, 0}, 48000);
        // A flag of 7 instead of 1 checks that a non-zero value flips the sign without scaling
        // anything. Negating the feedback pair too would move the poles.
        const std::vector<float> flipped = Section({type, 3000.0f, 0.9f, 4.0f, 7}, 48000);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(flipped[j], -plain[j]) << type;
        for (int j = 3; j < 5; ++j) EXPECT_EQ(flipped[j], plain[j]) << type;
    }
}

TEST(DesignPeqBiquad, ShelfRootIsFlooredForLargeSlopes) {
    // (1/Q - 1)(A + 1) + 2 sqrt(A) falls below 0.0081 as Q grows: +12 dB with Q 16 is floored,
    // while Q 4.9 is not (the quantity is still 0.026 there).
    for (const int32_t type : {DESIGN_PEQ_LOW_SHELF, DESIGN_PEQ_HIGH_SHELF}) {
        // R plays the part that A has in Cookbook, and A here is the whole linear gain, 3.98 for
        // 12 dB. Multiplying the cookbook's root through by R gives the form below.
        const double A = std::pow(10.0, 12.0 / 20.0), R = std::sqrt(A);
        const double w = 2.0 * kPi * 400.0 / 48000.0, c = std::cos(w), s = std::sin(w);
        for (const float Q : {16.0f, 4.9f}) {
            const double inner = (1.0 / Q - 1.0) * (A + 1.0) + 2.0 * R;
            // For Q 16 the quantity is about -0.68, which has no real root; the floor makes beta
            // 0.09 * s instead.
            const double beta = s * std::sqrt(inner < 0.0081 ? 0.0081 : inner);
            // Guards the test itself: one Q must take the floor and the other must not, or only
            // one branch would be checked.
            EXPECT_EQ(inner<0.0081, Q> 10.0f);
            const double sg = type == DESIGN_PEQ_LOW_SHELF ? 1.0 : -1.0;
            const double d = (R + 1) + sg * (R - 1) * c + beta;
            const Sos ref{R * ((R + 1) - sg * (R - 1) * c + beta) / d,
                          sg * 2 * R * ((R - 1) - sg * (R + 1) * c) / d,
                          R * ((R + 1) - sg * (R - 1) * c - beta) / d,
                          sg * 2 * ((R - 1) + sg * (R + 1) * c) / d,
                          -((R + 1) + sg * (R - 1) * c - beta) / d};
            ExpectSection(Section({type, 400.0f, Q, 12.0f, 0}, 48000), ref);
        }
    }
}

TEST(DesignPeqBiquad, LowAndHighPassTakeTheirQFromTheGainField) {
    for (const int32_t type : {DESIGN_PEQ_LOWPASS, DESIGN_PEQ_HIGHPASS}) {
        for (const float dB : {0.0f, -3.0103f, 6.0f}) {
            const std::vector<float> a = Section({type, 2000.0f, 0.3f, dB, 0}, 48000);
            const std::vector<float> b = Section({type, 2000.0f, 9.0f, dB, 0}, 48000);
            // Q of 0.3 and of 9 must give identical coefficients, not merely close ones.
            EXPECT_EQ(a, b);
            // The cookbook low- and high-pass has the magnitude Q at its corner.
            EXPECT_NEAR(std::abs(SectionResponse(a.data(), 2000.0, 48000)),
                        std::pow(10.0, dB / 20.0), 1e-5);
        }
    }
}

TEST(DesignPeqBiquad, UnknownTypesWriteNothing) {
    for (const int32_t type : {-1, 10, 1000}) {
        // With invert set, a sign flip applied after a refused design would show up as 7 in place
        // of -7.
        for (const int32_t invert : {0, 1}) {
            std::vector<float> s(5, -7.0f);
            const design_PeqBand b{type, 1000.0f, 1.0f, 3.0f, invert};
            EXPECT_EQ(design_Biquad(&b, 48000, s.data()), ORV_ERR_UNSUPPORTED);
            for (const float v : s) EXPECT_EQ(v, -7.0f);
        }
    }
}

TEST(DesignPeqFloat, WritesOneSectionPerBandAndTheGainOne) {
    design_PeqBand bands[3] = {{DESIGN_PEQ_PEAKING, 100.0f, 1.0f, 3.0f, 0},
                               {DESIGN_PEQ_HIGH_SHELF, 8000.0f, 0.7f, -4.0f, 0},
                               {DESIGN_PEQ_NOTCH, 50.0f, 5.0f, 0.0f, 0}};
    design_PeqBandSet set{3, bands, 44100};
    // Three bands take 15 values and the final gain one, which leaves four spare elements to catch
    // a write past the end.
    std::vector<float> out(20, -7.0f);
    ASSERT_EQ(design_PeqFloat(&set, out.data()), ORV_OK);
    for (int i = 0; i < 3; ++i) {
        const std::vector<float> s = Section(bands[i], 44100);
        for (int j = 0; j < 5; ++j) EXPECT_EQ(out[5 * i + j], s[j]);
    }
    EXPECT_EQ(out[15], 1.0f);
    for (int i = 16; i < 20; ++i) EXPECT_EQ(out[i], -7.0f);

    for (const int32_t n : {0, -4}) {
        std::vector<float> g(3, -7.0f);
        // A count of zero or less gives a cascade of no sections, just the unity gain, and the
        // null band pointer must not be read.
        design_PeqBandSet empty{n, nullptr, 48000};
        EXPECT_EQ(design_PeqFloat(&empty, g.data()), ORV_OK);
        EXPECT_EQ(g[0], 1.0f);
        EXPECT_EQ(g[1], -7.0f);
    }
}

TEST(DesignPeqFloat, StopsAtABandAtHalfTheRateOrOfAnUnknownType) {
    const struct {
        design_PeqBand bad;
        int32_t status;
    } cases[] = {{{DESIGN_PEQ_PEAKING, 24000.0f, 1.0f, 3.0f, 0}, ORV_ERR_RANGE},
                 {{DESIGN_PEQ_PEAKING, 30000.0f, 1.0f, 3.0f, 0}, ORV_ERR_RANGE},
                 {{10, 1000.0f, 1.0f, 3.0f, 0}, ORV_ERR_UNSUPPORTED},
                 {{-1, 1000.0f, 1.0f, 3.0f, 0}, ORV_ERR_UNSUPPORTED}};
    for (const auto& k : cases) {
        // The bad band sits between two good ones, so the test can tell stopping from skipping:
        // the third band and the final gain must stay unwritten. 24000 Hz at a 48 kHz rate shows
        // that the limit itself is refused.
        design_PeqBand bands[3] = {{DESIGN_PEQ_PEAKING, 1000.0f, 1.0f, 3.0f, 0},
                                   k.bad,
                                   {DESIGN_PEQ_PEAKING, 2000.0f, 1.0f, 3.0f, 0}};
        design_PeqBandSet set{3, bands, 48000};
        std::vector<float> out(16, -7.0f);
        EXPECT_EQ(design_PeqFloat(&set, out.data()), k.status);
        EXPECT_EQ(out[0], Section(bands[0], 48000)[0]);  // the earlier band is written
        for (int i = 5; i < 16; ++i) EXPECT_EQ(out[i], -7.0f);
    }
}

using PeqFixedFn = int32_t (*)(const design_PeqBandSet*, void*, void*);
// The 32-bit words are formed in single precision, so they carry float-sized errors too.
const struct {
    int32_t bits;
    PeqFixedFn fn;
    // Allowed error relative to the reference magnitude; 5e-2 at 16 bits is about 0.42 dB.
    double tol;
} kPeqFixed[] = {
    {32, design_PeqFixed32, 2e-4}, {24, design_PeqFixed24, 2e-3}, {16, design_PeqFixed16, 5e-2}};

TEST(DesignPeqFixed, SetsReproduceTheFloatCascade) {
    design_PeqBand bands[4] = {{DESIGN_PEQ_LOW_SHELF, 150.0f, 0.8f, 6.0f, 0},
                               {DESIGN_PEQ_PEAKING, 1200.0f, 2.0f, -5.0f, 0},
                               {DESIGN_PEQ_PEAKING2, 4000.0f, 1.0f, 4.0f, 1},
                               {DESIGN_PEQ_LOWPASS, 15000.0f, 1.0f, -3.0f, 0}};
    design_PeqBandSet set{4, bands, 48000};
    std::vector<float> ref(21);
    ASSERT_EQ(design_PeqFloat(&set, ref.data()), ORV_OK);
    for (const auto& f : kPeqFixed) {
        SCOPED_TRACE(f.bits);
        // Eight extra bytes behind the set keep their 0xAB unless the call writes beyond the size
        // it reports.
        std::vector<unsigned char> out(design_FixedCoefSetBytes(f.bits, 4) + 8, 0xAB);
        std::vector<unsigned char> work(design_FixedWorkBytes(4));
        ASSERT_EQ(f.fn(&set, out.data(), work.data() + 3 * (f.bits == 24)), ORV_OK);
        for (size_t i = design_FixedCoefSetBytes(f.bits, 4); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0xAB);
        const std::vector<float> c = DequantizeSet(out.data(), f.bits, 4);
        // The last step lands near 23.85 kHz, where the low-pass has almost reached its zero. The
        // tolerance scales with the magnitude, so such small values must agree in proportion too.
        for (double hz = 20.0; hz < 24000.0; hz *= 1.3) {
            const double a = std::abs(CascadeResponse(ref.data(), 4, hz, 48000));
            EXPECT_NEAR(std::abs(CascadeResponse(c.data(), 4, hz, 48000)), a, f.tol * a) << hz;
        }
    }
}

TEST(DesignPeqFixed, SixteenBitSetsTieLowHighAndBandPassNumerators) {
    design_PeqBand bands[4] = {{DESIGN_PEQ_LOWPASS, 3000.0f, 1.0f, 2.0f, 0},
                               {DESIGN_PEQ_HIGHPASS, 200.0f, 1.0f, -1.0f, 0},
                               {DESIGN_PEQ_BANDPASS, 1000.0f, 0.7f, 3.0f, 0},
                               {DESIGN_PEQ_BANDPASS, 5000.0f, 2.0f, 0.0f, 1}};
    design_PeqBandSet set{4, bands, 44100};
    // Each section takes six words, a shift and five coefficients, and the final gain takes a
    // shift and one word.
    int16_t w[6 * 4 + 2];
    std::vector<unsigned char> work(design_FixedWorkBytes(4));
    ASSERT_EQ(design_PeqFixed16(&set, w, work.data()), ORV_OK);
    // Rounding each coefficient alone could break the tie: 10.4 and 20.8 would become 10 and 21.
    // The words must keep the exact ratio, so that the double zero stays in place.
    EXPECT_EQ(w[2], 2 * w[1]);
    EXPECT_EQ(w[8], -2 * w[7]);
    for (const int i : {2, 3}) {
        EXPECT_EQ(w[6 * i + 2], 0);
        // The tie b2 = -b0 has to survive the inverted band as well, where both words change sign.
        EXPECT_EQ(w[6 * i + 3], -w[6 * i + 1]);
    }
}

TEST(DesignPeqFixed, RefusesEmptySetsBandsAtHalfTheRateAndUnknownTypes) {
    const struct {
        // A count of 0 is an error here, while design_PeqFloat accepts it and writes the gain.
        int32_t n;
        design_PeqBand band;
        int32_t status;
    } cases[] = {{0, {DESIGN_PEQ_PEAKING, 1000.0f, 1.0f, 0.0f, 0}, ORV_ERR_RANGE},
                 {1, {DESIGN_PEQ_PEAKING, 24000.0f, 1.0f, 0.0f, 0}, ORV_ERR_RANGE},
                 {1, {12, 1000.0f, 1.0f, 0.0f, 0}, ORV_ERR_UNSUPPORTED}};
    for (const auto& f : kPeqFixed) {
        for (const auto& k : cases) {
            design_PeqBand band = k.band;
            design_PeqBandSet set{k.n, &band, 48000};
            std::vector<unsigned char> out(40, 0xAB), work(design_FixedWorkBytes(1));
            EXPECT_EQ(f.fn(&set, out.data(), work.data()), k.status) << f.bits;
            // A refused set must leave the whole buffer as it was, with no partial result.
            EXPECT_TRUE(
                std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; }));
        }
    }
}

}  // namespace
