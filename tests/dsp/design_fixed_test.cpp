// L1 scaling, integer bits, quantisation and the HPF/LPF fixed-point sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/design/design.h"
#include "dsp/design_response.h"

namespace {

using namespace design_test;

// L1 norms of the impulse response of sections 0 ... last at the output and at both state
// words of the last section, the largest of the three; a naive run in double.
double PartialCascadeNorm(const float* c, int32_t last, int32_t samples = 400000) {
    // Two state words for each section, zero at the start, so the run below gives the impulse
    // response itself.
    std::vector<double> st(2 * (last + 1), 0.0);
    double out = 0, n0 = 0, n1 = 0;
    for (int32_t t = 0; t < samples; ++t) {
        double x = t == 0 ? 1.0 : 0.0;
        for (int32_t i = 0; i <= last; ++i) {
            const float* s = c + 5 * i;
            // Transposed direct form II with the feedback terms added. The first state word must
            // be updated before the second, because it needs the second's value from the previous
            // sample.
            const double y = s[0] * x + st[2 * i];
            st[2 * i] = (s[1] * x + st[2 * i + 1]) + s[3] * y;
            st[2 * i + 1] = s[4] * y + s[2] * x;
            x = y;
        }
        out += std::fabs(x);
        // Just the last section's states are summed; earlier sections are covered by calling this
        // again with a smaller last index.
        n0 += std::fabs(st[2 * last]);
        n1 += std::fabs(st[2 * last + 1]);
    }
    return std::max(out, std::max(n0, n1));
}

// Takes the cascade by value, so the caller keeps the unscaled coefficients to compare with the
// scaled copy.
std::vector<float> Scaled(std::vector<float> c, int32_t S) {
    std::vector<float> scratch(design_ScaleScratchFloats(S));
    design_ScaleCascadeL1(c.data(), S, scratch.data());
    return c;
}

TEST(DesignIntegerBits, CountsTheSignBitAndOneMoreForPositivePowersOfTwo) {
    // n bits cover the range from -2^(n-1) up to, but not including, 2^(n-1). So 1.0 needs 2 bits
    // and 2.0 needs 3, while -2.0 still fits in 2. Magnitudes below one half need none.
    const struct {
        float v;
        int32_t bits;
    } cases[] = {{0.0f, 0}, {0.2f, 0},   {0.3f, 0},  {0.49f, 0},  {0.5f, 1}, {0.7f, 1},
                 {1.0f, 2}, {1.2f, 2},   {1.5f, 2},  {1.999f, 2}, {2.0f, 3}, {3.0f, 3},
                 {4.0f, 4}, {1e-30f, 0}, {-2.0f, 2}, {-1.5f, 2}};
    for (const auto& k : cases) EXPECT_EQ(design_IntegerBits(k.v), k.bits) << k.v;
}

TEST(DesignQuantize, SectionWordsCarryTheShiftOfTheLargestCoefficientAndRoundHalfAway) {
    const float cascade[6] = {0.5f, 1.0f, 0.5f, 1.2f, -0.4f, 1.0f};
    int16_t w16[8];
    design_QuantizeFixed16(cascade, 2, w16);
    // The layout is shift, five coefficients, gain shift, gain. The largest coefficient, 1.2,
    // needs 2 integer bits, so the scale is 2^(16 - 2) = 16384: 1.2 becomes 19660.8 and rounds to
    // 19661, and -0.4 becomes -6553.6 and rounds to -6554.
    const int16_t want16[8] = {2, 8192, 16384, 8192, 19661, -6554, 2, 16384};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(w16[i], want16[i]) << i;

    int32_t w24[8], w32[8];
    // Orders 1 and 2 both mean one section, so this call fills the same eight words as an order of
    // 2 would.
    design_QuantizeFixed24(cascade, 1, w24);
    design_QuantizeFixed32(cascade, 2, w32);
    const int32_t want24[8] = {2, 2097152, 4194304, 2097152, 5033165, -1677722, 2, 4194304};
    // The 32-bit product is formed in single precision, so its low bits are those of a float.
    const int32_t want32[8] = {2,          536870912,  1073741824, 536870912,
                               1288490240, -429496736, 2,          1073741824};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(w24[i], want24[i]) << i;
        EXPECT_EQ(w32[i], want32[i]) << i;
    }
}

TEST(DesignQuantize, WordsBeyondTheFormatSaturateAndTwoNeedsThreeBits) {
    // Values just below 1 take one integer bit, so the 16-bit scale is 32768. The product 32767.67
    // rounds to 32768, one more than the format holds, and must clamp to 32767; the negative one
    // rounds to -32768, which fits.
    const float nearOne[6] = {0.99999f, -0.99999f, 0.0f, 0.0f, 0.0f, 0.99999f};
    int16_t w16[8];
    design_QuantizeFixed16(nearOne, 2, w16);
    EXPECT_EQ(w16[0], 1);
    EXPECT_EQ(w16[1], 32767);
    EXPECT_EQ(w16[2], -32768);
    EXPECT_EQ(w16[7], 32767);
    // This float is 1 - 2^-24, so the 24-bit product is exactly 8388607.5. Rounding half away from
    // zero gives 8388608, which clamps, and -8388608 on the negative side, which fits.
    const float belowOne[6] = {0.99999994f, -0.99999994f, 0.0f, 0.0f, 0.0f, 1.0f};
    int32_t w24[8];
    design_QuantizeFixed24(belowOne, 2, w24);
    EXPECT_EQ(w24[0], 1);
    EXPECT_EQ(w24[1], 8388607);
    EXPECT_EQ(w24[2], -8388608);

    const float two[6] = {2.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    design_QuantizeFixed16(two, 2, w16);
    // With three integer bits the scale drops to 2^13, so 2.0 becomes 16384. Two bits would have
    // overflowed, since 2.0 * 16384 is 32768.
    EXPECT_EQ(w16[0], 3);
    EXPECT_EQ(w16[1], 16384);
    EXPECT_EQ(w16[2], 8192);
}

TEST(DesignQuantize, WritesExactlyTheSetSizeAndNothingBelowOrderOne) {
    std::vector<float> c(5 * 3 + 1, 0.25f);
    for (const int32_t bits : {16, 24, 32}) {
        std::vector<unsigned char> out(200, 0xAB);
        auto run = [&](int32_t order) {
            if (bits == 16) design_QuantizeFixed16(c.data(), order, out.data());
            if (bits == 24) design_QuantizeFixed24(c.data(), order, out.data());
            if (bits == 32) design_QuantizeFixed32(c.data(), order, out.data());
        };
        // Orders below one must leave the whole buffer alone, the gain words included.
        run(0);
        run(-2);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; }));
        run(5);
        const int32_t bytes = design_FixedCoefSetBytes(bits, 3);
        // Two untouched filler bytes would OR to 0xAB again, so this shows that the set reaches
        // its stated end. The loop below shows that it goes no further.
        EXPECT_NE(out[bytes - 1] | out[bytes - 2], 0xAB);
        for (size_t i = bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << bits << " " << i;
    }
}

TEST(DesignScaleL1, SingleSectionGainIsItsLargestNormAndItsNumeratorIsDividedByIt) {
    design_PeqBand band{DESIGN_PEQ_PEAKING, 1000.0f, 2.0f, 9.0f, 0};
    std::vector<float> c(6);
    ASSERT_EQ(design_Biquad(&band, 48000, c.data()), ORV_OK);
    // The biquad design yields five coefficients; the cascade's gain word is supplied here.
    // Starting it at 1 makes the gain after scaling equal to the norm itself.
    c[5] = 1.0f;
    const double m = PartialCascadeNorm(c.data(), 0);
    const std::vector<float> s = Scaled(c, 1);
    // Dividing the numerator by the norm m lowers the output by m, and the gain word takes m up
    // again. The feedback words stay as they are, because changing them would move the poles.
    EXPECT_NEAR(s[5], m, 1e-4 * m);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s[j], c[j] / s[5], 1e-6 * std::fabs(c[j]));
    EXPECT_EQ(s[3], c[3]);
    EXPECT_EQ(s[4], c[4]);
}

TEST(DesignScaleL1, PartialCascadesStayWithinUnitNormAndTheWholeResponseIsKept) {
    std::vector<float> lp(5 * 4 + 1);
    ASSERT_EQ(design_ButterworthLowpass(150.0f, 7, 44100, lp.data()), ORV_OK);
    design_PeqBand bands[3] = {{DESIGN_PEQ_PEAKING, 120.0f, 4.0f, 12.0f, 0},
                               {DESIGN_PEQ_LOW_SHELF, 300.0f, 0.7f, -6.0f, 0},
                               {DESIGN_PEQ_NOTCH, 5000.0f, 1.5f, 0.0f, 1}};
    design_PeqBandSet set{3, bands, 48000};
    std::vector<float> peq(16);
    ASSERT_EQ(design_PeqFloat(&set, peq.data()), ORV_OK);

    const struct {
        // Pointers to the original cascades: a seventh-order low-pass with four sections, the
        // first of them first order, and three mixed equaliser bands.
        const std::vector<float>* c;
        int32_t S;
        double fs;
    } cases[] = {{&lp, 4, 44100}, {&peq, 3, 48000}};
    for (const auto& k : cases) {
        const std::vector<float>& c = *k.c;
        const std::vector<float> s = Scaled(c, k.S);
        // Each numerator is scaled as a whole and the gain undoes the product of the scalings.
        double product = s[5 * k.S];
        for (int32_t i = 0; i < k.S; ++i) {
            // r is the factor applied to this section's numerator. The product of these factors
            // with the final gain must come back to 1, or the overall level would have changed.
            const double r = double(s[5 * i]) / c[5 * i];
            for (int j = 1; j < 3; ++j) {
                // A first-order section has a zero b2, and 0 / 0 would give no usable ratio.
                if (c[5 * i + j] != 0.0f) {
                    EXPECT_NEAR(double(s[5 * i + j]) / c[5 * i + j], r, 2e-7 * r);
                }
            }
            EXPECT_EQ(s[5 * i + 3], c[5 * i + 3]);
            EXPECT_EQ(s[5 * i + 4], c[5 * i + 4]);
            product *= r;
        }
        EXPECT_NEAR(product, 1.0, 1e-5);
        for (int32_t i = 0; i < k.S; ++i) {
            // Measured on the scaled cascade, so the sections before i already carry their own
            // scaling, just as they do when the scaler reaches section i.
            const double m = PartialCascadeNorm(s.data(), i);
            EXPECT_LE(m, 1.0 + 1e-4) << i;
            EXPECT_GE(m, 1.0 - 1e-3) << i;  // each partial cascade is scaled by its own norm
        }
        for (double hz = 10.0; hz < 0.5 * k.fs; hz *= 1.5) {
            const cd a = CascadeResponse(k.c->data(), k.S, hz, k.fs);
            const cd b = CascadeResponse(s.data(), k.S, hz, k.fs);
            // Rounding each scaled coefficient costs ~1e-7 of numerators that nearly cancel.
            EXPECT_NEAR(std::abs(b - a), 0.0, 2e-3 * std::abs(a) + 1e-9) << hz;
        }
    }
}

TEST(DesignScaleL1, ASilentSectionLeavesFiniteCoefficientsAndAZeroGain) {
    // Section 0 passes nothing, so every partial norm is zero.
    std::vector<float> c = {0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.3f, 0.2f, 0.1f, 0.4f, -0.2f, 1.0f};
    const std::vector<float> s = Scaled(c, 2);
    for (const float v : s) EXPECT_TRUE(std::isfinite(v));
    // A zero norm cannot be used as a divisor, since it would turn the coefficients into
    // infinities or NaN. Both sections see a zero norm, because the second one receives no signal,
    // so both keep their numerators.
    for (int j = 0; j < 10; ++j) EXPECT_EQ(s[j], c[j]) << j;
    // The gain still collects the zero norms and becomes 0, which agrees with a cascade that
    // passes nothing.
    EXPECT_EQ(s[10], 0.0f);
}

TEST(DesignScaleL1, NoSectionsChangesNothing) {
    // With no sections the cascade is just its gain word, and that word must survive.
    std::vector<float> c = {0.75f};
    std::vector<float> scratch(design_ScaleScratchFloats(0), -3.0f);
    design_ScaleCascadeL1(c.data(), 0, scratch.data());
    EXPECT_EQ(c[0], 0.75f);
    for (const float v : scratch) EXPECT_EQ(v, -3.0f);
}

TEST(DesignScaleL1, ASectionThatNeverDecaysIsMeasuredUpToThePassBound) {
    const double w = 2.0 * kPi * 1000.0 / 48000.0;
    // The feedback pair 2 cos w and -1 puts the poles on the unit circle, so the impulse response
    // sin((n + 1) w) / sin w rings on without decay and the pass bound is what ends the sum.
    std::vector<float> osc = {1.0f, 0.0f, 0.0f, float(2.0 * std::cos(w)), -1.0f, 1.0f};
    const std::vector<float> s = Scaled(osc, 1);
    // |sin((n + 1) w) / sin w| averages 2 / (pi sin w) over the bounded run.
    const double samples = double(DESIGN_L1_MAX_PASSES) * 128.0;
    // The mean of a rectified sine is 2 / pi, so the sum grows by about 0.637 / 0.1305 = 4.88 a
    // sample. The 5 percent margin leaves room for where the bounded run stops within a cycle.
    EXPECT_NEAR(s[5] / (samples * 2.0 / (kPi * std::sin(w))), 1.0, 0.05);
}

TEST(DesignScaleL1, ScaledCascadeRunByThePrimitiveKeepsEveryStateWordWithinFullScale) {
    // Unscaled, a narrow +12 dB peak after a low corner builds states far above 1.
    std::vector<float> c(5 * 3 + 1);
    design_PeqBand bands[3] = {{DESIGN_PEQ_PEAKING, 60.0f, 8.0f, 12.0f, 0},
                               {DESIGN_PEQ_LOW_SHELF, 100.0f, 0.7f, 12.0f, 0},
                               {DESIGN_PEQ_PEAKING2, 3000.0f, 4.0f, 12.0f, 0}};
    design_PeqBandSet set{3, bands, 48000};
    ASSERT_EQ(design_PeqFloat(&set, c.data()), ORV_OK);
    const std::vector<float> s = Scaled(c, 3);

    // A fixed seed keeps the excitation, and so the measured peaks, the same from run to run.
    std::mt19937 rng(7);
    float stScaled[6] = {}, stPlain[6] = {};
    float peakScaled = 0.0f, peakPlain = 0.0f;
    for (int t = 0; t < 48000; ++t) {
        // Full-scale square waves near the peaks, switching between them, plus noise signs.
        const int period = (t / 4800) % 2 ? 800 : 16;
        // Periods of 800 and 16 samples are 60 Hz and 3000 Hz at 48 kHz, the centres of the two
        // peaking bands. The switch every 4800 samples makes the decay of one tone overlap the
        // build-up of the other.
        float x = (t / (period / 2)) % 2 ? 1.0f : -1.0f;
        if (t % 7 == 0) x = (rng() & 1) ? 1.0f : -1.0f;
        // The primitive works in place, so both cascades need their own copy of the input as well
        // as their own state.
        float y = x, z = x;
        // One sample at a time so that every state word is seen after every sample.
        common_BiquadCascade(&y, 1, s.data(), stScaled, 3);
        common_BiquadCascade(&z, 1, c.data(), stPlain, 3);
        for (int i = 0; i < 6; ++i) {
            peakScaled = std::max(peakScaled, std::fabs(stScaled[i]));
            peakPlain = std::max(peakPlain, std::fabs(stPlain[i]));
        }
    }
    // For input within plus or minus 1, a state word cannot exceed the L1 norm of its impulse
    // response. Scaling that norm to 1 after each section therefore bounds the states for whatever
    // signal arrives.
    EXPECT_LE(peakScaled, 1.0f);
    EXPECT_GT(peakScaled, 0.25f);  // the headroom is used, not thrown away
    // Shows that the excitation is demanding enough: the unscaled cascade passes 2 on the same
    // input, so the bound above is not met merely because the signal is weak.
    EXPECT_GT(peakPlain, 2.0f);
}

// The fixed-point sets stand for the analytic Butterworth response to the format's precision.
TEST(DesignHpfLpfFixed, SetsReproduceTheButterworthResponse) {
    // The tolerance loosens as the words get shorter, because coarser coefficients move the poles
    // further from their designed places.
    const struct {
        int32_t bits;
        double tol;
    } formats[] = {{32, 1e-4}, {24, 2e-3}, {16, 3e-2}};
    for (const auto& f : formats) {
        for (int32_t type = 0; type < 2; ++type) {
            for (int32_t order = 1; order <= 8; ++order) {
                SCOPED_TRACE(testing::Message()
                             << f.bits << " type " << type << " order " << order);
                const int32_t S = (order + 1) / 2;
                std::vector<unsigned char> out(design_FixedCoefSetBytes(f.bits, S));
                // The caller supplies the work area and sizes it by the number of sections, not by
                // the word length.
                std::vector<unsigned char> work(design_FixedWorkBytes(S));
                const float fc = 2000.0f;
                int32_t st = -1;
                if (f.bits == 16)
                    st = design_HpfLpfFixed16(fc, order, 48000, type, out.data(), work.data());
                if (f.bits == 24)
                    st = design_HpfLpfFixed24(fc, order, 48000, type, out.data(), work.data());
                if (f.bits == 32)
                    st = design_HpfLpfFixed32(fc, order, 48000, type, out.data(), work.data());
                ASSERT_EQ(st, ORV_OK);
                // The check runs on coefficients rebuilt from the integer words, so it covers
                // design, scaling, shifts and rounding together.
                const std::vector<float> c = DequantizeSet(out.data(), f.bits, S);
                for (double hz = 50.0; hz < 24000.0; hz *= 1.3) {
                    // ButterworthPower is a squared magnitude, so its root is compared with the
                    // magnitude of the cascade. Type 1 selects the high-pass and type 0 the
                    // low-pass.
                    const double ref = std::sqrt(ButterworthPower(type == 1, order, fc, hz, 48000));
                    EXPECT_NEAR(std::abs(CascadeResponse(c.data(), S, hz, 48000)), ref,
                                f.tol * (ref + 1e-3))
                        << hz;
                }
            }
        }
    }
}

TEST(DesignHpfLpfFixed, SixteenBitSetsTieTheSecondOrderNumeratorsAndWiderSetsRoundThem) {
    const int32_t S = 2;
    std::vector<unsigned char> work(design_FixedWorkBytes(S));
    for (int32_t type = 0; type < 2; ++type) {
        int16_t w16[14];
        int32_t w32[14];
        ASSERT_EQ(design_HpfLpfFixed16(700.0f, 3, 44100, type, w16, work.data()), ORV_OK);
        ASSERT_EQ(design_HpfLpfFixed32(700.0f, 3, 44100, type, w32, work.data()), ORV_OK);
        // Order 3 gives a first-order section in words 0 to 5 and a second-order one in words 6 to
        // 11. Word 8 is the second section's middle numerator term, which in 16 bits is derived
        // from the rounded word 7 and so is exactly twice it, with the sign of the filter type.
        EXPECT_EQ(w16[8], (type == 0 ? 2 : -2) * w16[7]);
        EXPECT_EQ(w16[2], (type == 0 ? 1 : -1) * w16[1]);  // first-order section as rounded

        // The 32-bit q1 is b1 of the scaled cascade, rounded on its own.
        std::vector<float> c(11);
        if (type == 0)
            design_ButterworthLowpass(700.0f, 3, 44100, c.data());
        else
            design_ButterworthHighpass(700.0f, 3, 44100, c.data());
        c = Scaled(c, S);
        const int32_t shift = w32[6];
        // The inner cast keeps the product in single precision, as the 32-bit quantiser forms it.
        // A double product would differ in the low bits and break the exact comparison below.
        const double p = double(float(c[6] * std::ldexp(1.0f, 32 - shift)));
        // Conversion to an integer cuts towards zero, so adding a half with the sign of p rounds
        // halves away from zero.
        EXPECT_EQ(w32[8], int32_t(p + (p >= 0 ? 0.5 : -0.5)));
    }
}

TEST(DesignHpfLpfFixed, WritesOnlyItsSetAndUsesAnUnalignedWorkAreaWithinItsSize) {
    for (const int32_t bits : {16, 24, 32}) {
        // Eight consecutive offsets cover the byte alignments a caller's buffer can have with
        // respect to 8-byte words.
        for (size_t offset = 0; offset < 8; ++offset) {
            const int32_t S = 3;
            std::vector<unsigned char> out(design_FixedCoefSetBytes(bits, S) + 16, 0xAB);
            // The 16 spare bytes leave at least 9 guard bytes behind the work area even at offset
            // 7, and the offset itself serves as the guard in front.
            std::vector<unsigned char> work(design_FixedWorkBytes(S) + 16, 0xCD);
            unsigned char* w = work.data() + offset;
            int32_t st = -1;
            if (bits == 16) st = design_HpfLpfFixed16(90.0f, 6, 32000, 1, out.data(), w);
            if (bits == 24) st = design_HpfLpfFixed24(90.0f, 6, 32000, 1, out.data(), w);
            if (bits == 32) st = design_HpfLpfFixed32(90.0f, 6, 32000, 1, out.data(), w);
            ASSERT_EQ(st, ORV_OK);
            for (size_t i = design_FixedCoefSetBytes(bits, S); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xAB);
            for (size_t i = 0; i < offset; ++i) ASSERT_EQ(work[i], 0xCD);
            for (size_t i = offset + design_FixedWorkBytes(S); i < work.size(); ++i)
                ASSERT_EQ(work[i], 0xCD);
            if (bits == 24) {
                // A set of S sections has 6 S + 2 words: a shift and five coefficients for each
                // section, then the gain's shift and value. For S = 3 that is 20.
                for (int i = 0; i < 6 * S + 2; ++i) {
                    const int32_t v = design_FixedWord(out.data(), 24, i);
                    EXPECT_GE(v, -8388608);
                    EXPECT_LE(v, 8388607);
                }
            }
        }
    }
}

TEST(DesignHpfLpfFixed, RefusesUnknownTypesEmptyOrdersAndCornersAtHalfTheRateWritingNothing) {
    // Order zero is refused here, although the float Butterworth design accepts it as a bare gain.
    // A corner exactly at half the rate counts as out of range.
    const struct {
        float fc;
        int32_t order;
        int32_t type;
    } bad[] = {{1000.0f, 2, 2},  {1000.0f, 2, -1}, {1000.0f, 0, 0},
               {1000.0f, -1, 1}, {24000.0f, 2, 0}, {30000.0f, 4, 1}};
    for (const auto& k : bad) {
        std::vector<unsigned char> out(64, 0xAB), work(design_FixedWorkBytes(2), 0xCD);
        EXPECT_EQ(design_HpfLpfFixed16(k.fc, k.order, 48000, k.type, out.data(), work.data()),
                  ORV_ERR_RANGE);
        EXPECT_EQ(design_HpfLpfFixed24(k.fc, k.order, 48000, k.type, out.data(), work.data()),
                  ORV_ERR_RANGE);
        EXPECT_EQ(design_HpfLpfFixed32(k.fc, k.order, 48000, k.type, out.data(), work.data()),
                  ORV_ERR_RANGE);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; }));
        // The output must be untouched after each refusal, but the work area is held to that only
        // for type 2; for the other rows the test makes no demand on it.
        if (k.type == 2) {
            EXPECT_TRUE(
                std::all_of(work.begin(), work.end(), [](unsigned char b) { return b == 0xCD; }));
        }
    }
}

TEST(DesignFixNumerators16, TiesSaturateInsteadOfWrapping) {
    // A low-pass ties q1 to 2 q0, a high-pass to -2 q0, and both leave q2 at its 99. A band-pass
    // sets q1 to 0 and q2 to -q0. The rows sit on the edges: 2 * 16384 is 32768 and clamps to
    // 32767, and so does the negation of -32768.
    const struct {
        int16_t q0;
        int32_t tie;
        int16_t q1, q2;
    } cases[] = {{16384, DESIGN_TIE_LOWPASS, 32767, 99},   {-16385, DESIGN_TIE_LOWPASS, -32768, 99},
                 {1000, DESIGN_TIE_LOWPASS, 2000, 99},     {-16385, DESIGN_TIE_HIGHPASS, 32767, 99},
                 {16385, DESIGN_TIE_HIGHPASS, -32768, 99}, {-1000, DESIGN_TIE_HIGHPASS, 2000, 99},
                 {-32768, DESIGN_TIE_BANDPASS, 0, 32767},  {1234, DESIGN_TIE_BANDPASS, 0, -1234}};
    for (const auto& k : cases) {
        // Section 1 of a two-section set; section 0 must stay as it was.
        int16_t set[14] = {1, 2, 3, 4, 5, 6, 2, k.q0, 77, 99, 11, 12, 2, 16384};
        // Section 1 starts at word 6 with its shift, so its numerator is words 7 to 9. The 77 in
        // word 8 stands for a rounded middle term that the tie has to replace.
        design_FixNumerators16(set, 1, k.tie);
        EXPECT_EQ(set[7], k.q0);
        EXPECT_EQ(set[8], k.q1) << k.q0 << " tie " << k.tie;
        EXPECT_EQ(set[9], k.q2) << k.q0 << " tie " << k.tie;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(set[i], i + 1);
        // The first feedback word follows directly after the numerator and would show a write one
        // word too far.
        EXPECT_EQ(set[10], 11);
    }
}

}  // namespace
