// The shared primitives against references computed outside this code: an exact float32
// recursion and scipy's double-precision filters (tests/oracles/common_filters.py), plus the
// exact edge values of the block-end flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "dsp/common/orv_common.h"
#include "oracles/common_filters.inc"

namespace {

using namespace common_oracle;

// Returns a new copy each time because the filters overwrite their buffer, while kInput must stay
// intact for later comparisons.
std::vector<float> Input() {
    return std::vector<float>(kInput, kInput + kN);
}

// Bit-exact comparison: two floats are equal only when their patterns are.
void ExpectBits(const std::vector<float>& got, const float* want, int n, const char* what) {
    // Checked first because the loop indexes got up to n. A failed ASSERT leaves only this helper,
    // and the calling test runs on.
    ASSERT_EQ(static_cast<int>(got.size()), n);
    for (int i = 0; i < n; ++i) {
        uint32_t a, b;
        // Comparing the copied patterns separates 0.0 from -0.0, which == treats as equal, and
        // accepts a NaN with the same pattern, which == would reject.
        std::memcpy(&a, &got[i], 4);
        std::memcpy(&b, &want[i], 4);
        ASSERT_EQ(a, b) << what << " sample " << i << ": " << got[i] << " vs " << want[i];
    }
}

void ExpectNear(const std::vector<float>& got, const double* want, int n, double tol) {
    for (int i = 0; i < n; ++i) ASSERT_NEAR(got[i], want[i], tol) << "sample " << i;
}

// Runs f over x in consecutive blocks of the given sizes (cycled), state carried along.
template <class F>
void InBlocks(std::vector<float>& x, std::initializer_list<int> sizes, F f) {
    // The last block is cut to what remains: 8 samples with sizes {5, 1, 6} run as 5, 1 and 2. The
    // sizes must be positive and the list not empty, or the loop would not advance correctly.
    int pos = 0;
    auto it = sizes.begin();
    while (pos < static_cast<int>(x.size())) {
        int n = std::min(*it, static_cast<int>(x.size()) - pos);
        f(x.data() + pos, n);
        pos += n;
        if (++it == sizes.end()) it = sizes.begin();
    }
}

// The order is three feedforward coefficients, then two feedback ones stored negated, so the
// recursion adds its feedback terms.
common_BiquadCoefs Biquad() {
    return {kBiquad[0], kBiquad[1], kBiquad[2], kBiquad[3], kBiquad[4]};
}
common_FirstOrderCoefs First() {
    return {kFirst[0], kFirst[1], kFirst[2]};
}

// ---- Recursions --------------------------------------------------------------------------

TEST(CommonFilters, EachRecursionMatchesTheExactFloatReferenceBitForBit) {
    const common_BiquadCoefs bq = Biquad();
    const common_FirstOrderCoefs fo = First();
    // Gives filters with different coefficient types one call signature. The lambdas capture bq
    // and fo by reference, so both must outlive the cases.
    struct Case {
        const char* name;
        const float* want;
        std::function<void(float*, int32_t, float*)> run;
    };
    const Case cases[] = {
        {"BiquadDF2T", kBiquadDF2T,
         [&](float* x, int32_t n, float* s) { common_BiquadDF2T(x, n, &bq, s); }},
        {"BiquadDF1", kBiquadDF1,
         [&](float* x, int32_t n, float* s) { common_BiquadDF1(x, n, &bq, s); }},
        {"FirstOrderDF2T", kFirstDF2T,
         [&](float* x, int32_t n, float* s) { common_FirstOrderDF2T(x, n, &fo, s); }},
        {"FirstOrderDF1", kFirstDF1,
         [&](float* x, int32_t n, float* s) { common_FirstOrderDF1(x, n, &fo, s); }},
    };
    for (const Case& c : cases) {
        // One block (unrolled body plus tail), then odd block sizes: the same bits either way.
        std::vector<float> whole = Input();
        // Four words are enough for the largest state, that of the direct form one biquad; the
        // other filters use fewer.
        float s1[4] = {};
        c.run(whole.data(), kN, s1);
        ExpectBits(whole, c.want, kN, c.name);

        std::vector<float> split = Input();
        // One state serves all the blocks. Clearing it between them would restart the recursion
        // and change the bits after the first block.
        float s2[4] = {};
        InBlocks(split, {1, 3, 4, 5, 7, 2, 8}, [&](float* p, int n) { c.run(p, n, s2); });
        ExpectBits(split, c.want, kN, c.name);
    }
}

TEST(CommonFilters, StoredNegatedFeedbackGivesTheDesignedTransferFunction) {
    const common_BiquadCoefs bq = Biquad();
    const common_FirstOrderCoefs fo = First();
    std::vector<float> a = Input(), b = Input(), c = Input(), d = Input();
    // The exact state sizes: the transposed forms need one word per order, while direct form one
    // needs two, for past inputs and past outputs.
    float sa[2] = {}, sb[4] = {}, sc[1] = {}, sd[2] = {};
    common_BiquadDF2T(a.data(), kN, &bq, sa);
    common_BiquadDF1(b.data(), kN, &bq, sb);
    common_FirstOrderDF2T(c.data(), kN, &fo, sc);
    common_FirstOrderDF1(d.data(), kN, &fo, sd);
    // The bit-exact references share the float recursion, so this comparison with double-precision
    // results is what catches a feedback sign that is wrong in both.
    ExpectNear(a, kBiquadDouble, kN, 1e-6);
    ExpectNear(b, kBiquadDouble, kN, 1e-6);
    ExpectNear(c, kFirstDouble, kN, 1e-6);
    ExpectNear(d, kFirstDouble, kN, 1e-6);
}

TEST(CommonFilters, DirectFormOneStateHoldsLastInputsAndOutputsInOrder) {
    const common_BiquadCoefs bq = Biquad();
    std::vector<float> x = Input();
    float s[4] = {};
    common_BiquadDF1(x.data(), kN, &bq, s);
    // Compares with kInput rather than x, since x now holds the output. The newest value comes
    // first in each pair: inputs in words 0 and 1, outputs in words 2 and 3.
    EXPECT_EQ(s[0], kInput[kN - 1]);
    EXPECT_EQ(s[1], kInput[kN - 2]);
    EXPECT_EQ(s[2], kBiquadDF1[kN - 1]);
    EXPECT_EQ(s[3], kBiquadDF1[kN - 2]);

    const common_FirstOrderCoefs fo = First();
    std::vector<float> y = Input();
    float t[2] = {};
    common_FirstOrderDF1(y.data(), kN, &fo, t);
    EXPECT_EQ(t[0], kInput[kN - 1]);
    EXPECT_EQ(t[1], kFirstDF1[kN - 1]);
}

// ---- Block-end flush ---------------------------------------------------------------------

TEST(CommonFlush, TransposedWordsBelowTheLimitBecomeZeroEvenForEmptyBlocks) {
    const common_BiquadCoefs bq = Biquad();
    float keep = 123.0f;
    // Neither count processes a sample, so any change to the state comes from the flush alone.
    for (int32_t n : {0, -5}) {
        // Both signs are used because the limit applies to the magnitude.
        float s[2] = {9e-16f, -9e-16f};
        common_BiquadDF2T(&keep, n, &bq, s);
        EXPECT_EQ(s[0], 0.0f);
        EXPECT_EQ(s[1], 0.0f);

        // A value exactly at the limit of 1e-15 is kept, so the comparison has to be strict.
        float kept[2] = {1e-15f, -1e-15f};
        common_BiquadDF2T(&keep, n, &bq, kept);
        EXPECT_EQ(kept[0], 1e-15f);
        EXPECT_EQ(kept[1], -1e-15f);

        const common_FirstOrderCoefs fo = First();
        float f1[1] = {-9e-16f}, f2[1] = {1e-15f};
        common_FirstOrderDF2T(&keep, n, &fo, f1);
        common_FirstOrderDF2T(&keep, n, &fo, f2);
        EXPECT_EQ(f1[0], 0.0f);
        EXPECT_EQ(f2[0], 1e-15f);
    }
    EXPECT_EQ(keep, 123.0f);
}

TEST(CommonFlush, DirectFormOneFlushesOnlyTheNewestOutput) {
    const common_BiquadCoefs bq = Biquad();
    float dummy = 0.0f;
    // Each word lies below the limit, yet only word 2, the newest output, is cleared. The past
    // inputs and the older output keep their tiny values.
    float s[4] = {1e-20f, 1e-20f, 9e-16f, 1e-20f};
    common_BiquadDF1(&dummy, 0, &bq, s);
    EXPECT_EQ(s[0], 1e-20f);
    EXPECT_EQ(s[1], 1e-20f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], 1e-20f);

    const common_FirstOrderCoefs fo = First();
    float t[2] = {1e-20f, -9e-16f};
    common_FirstOrderDF1(&dummy, 0, &fo, t);
    EXPECT_EQ(t[0], 1e-20f);
    EXPECT_EQ(t[1], 0.0f);
}

TEST(CommonFlush, DecayedStateIsClearedAtTheEndOfAProcessedBlock) {
    // y[k] = 0.5^k after an impulse, so the state after n samples is exactly 0.5^n:
    // 0.5^49 (1.8e-15) survives the block end, 0.5^50 (8.9e-16) is cleared.
    const common_FirstOrderCoefs half = {1.0f, 0.0f, 0.5f};
    for (int32_t n : {49, 50}) {
        std::vector<float> x(n, 0.0f);
        x[0] = 1.0f;
        float s[1] = {};
        common_FirstOrderDF2T(x.data(), n, &half, s);
        // Powers of two are exact in float, so equality is fair here. The flush comes after the
        // output is written: for n = 50 the last sample is still 2^-49 although the state is
        // already zero.
        EXPECT_EQ(s[0], n == 49 ? std::ldexp(1.0f, -49) : 0.0f) << n;
        EXPECT_EQ(x[n - 1], std::ldexp(1.0f, -(n - 1)));
    }
}

// ---- Copy and gain -----------------------------------------------------------------------

TEST(CommonCopy, OverlappingCopiesLeaveTheSourceValuesInEitherDirection) {
    // A negative shift puts the destination below the source and a positive one above it, so a
    // copy that runs in one fixed direction would overwrite unread samples in one of the cases.
    // Shifts at or beyond n cover ranges that do not overlap.
    for (int shift : {-5, -1, 1, 3, 4, 7}) {
        for (int n : {1, 3, 4, 9, 16}) {
            std::vector<float> buf(40);
            // Distinct values make a sample taken from the wrong place visible.
            std::iota(buf.begin(), buf.end(), 1.0f);
            const std::vector<float> before = buf;
            // Leaves room on both sides: the destination starts at 7 at the lowest and ends before
            // 35 at the highest, inside the 40 samples.
            const int src = 12, dst = src + shift;
            common_CopyFloats(buf.data() + src, buf.data() + dst, n);
            for (int i = 0; i < n; ++i) {
                // The expected values come from the snapshot because the copy may have overwritten
                // part of the source.
                ASSERT_EQ(buf[dst + i], before[src + i]) << "shift " << shift << " n " << n;
            }
            for (int i = 0; i < 40; ++i) {
                if (i < dst || i >= dst + n) {
                    ASSERT_EQ(buf[i], before[i]) << "outside, i " << i;
                }
            }
        }
    }
}

TEST(CommonCopy, NonPositiveCountsAndSelfCopyChangeNothing) {
    std::vector<float> a = {1, 2, 3, 4, 5}, b(5, 0.0f);
    common_CopyFloats(a.data(), b.data(), 0);
    common_CopyFloats(a.data(), b.data(), -3);
    EXPECT_EQ(b, std::vector<float>(5, 0.0f));
    common_CopyFloats(a.data(), a.data(), 5);
    EXPECT_EQ(a, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(CommonScale, MultipliesEverySampleIncludingTheTail) {
    // Seven samples do not divide by four, so a loop unrolled by four has three left over. The
    // products are exact in binary, which allows plain equality.
    std::vector<float> x = {1, -2, 3, 0.5f, 7, -0.25f, 9};
    common_ScaleFloats(x.data(), 7, -0.5f);
    EXPECT_EQ(x, (std::vector<float>{-0.5f, 1, -1.5f, -0.25f, -3.5f, 0.125f, -4.5f}));
    common_ScaleFloats(x.data(), 0, 100.0f);
    EXPECT_EQ(x[0], -0.5f);
}

// ---- Cascade -----------------------------------------------------------------------------

TEST(CommonCascade, ThreeSectionsAndGainMatchTheReferences) {
    std::vector<float> x = Input();
    // Each section runs on two state words of its own.
    float state[2 * kCascadeSections] = {};
    common_BiquadCascade(x.data(), kN, kCascade, state, kCascadeSections);
    ExpectBits(x, kCascadeOut, kN, "cascade");
    ExpectNear(x, kCascadeDouble, kN, 1e-6);

    std::vector<float> split = Input();
    float state2[2 * kCascadeSections] = {};
    // The coefficients are passed again for every block; only state2 links one call to the next.
    InBlocks(split, {5, 1, 6, 3}, [&](float* p, int n) {
        common_BiquadCascade(p, n, kCascade, state2, kCascadeSections);
    });
    ExpectBits(split, kCascadeOut, kN, "cascade in blocks");
}

TEST(CommonCascade, NoSectionsAppliesOnlyTheLeadingGain) {
    // The gain follows the five coefficients of each section, at index 5 * sections, which is
    // index 0 when there are none.
    const float coefs[1] = {-2.0f};
    // A negative count has to act like zero, or the gain would be looked up before the start of
    // the array.
    for (int32_t sections : {0, -1}) {
        std::vector<float> x = {1, 2, 3, 4, 5};
        float unused[2] = {7.0f, 8.0f};
        common_BiquadCascade(x.data(), 5, coefs, unused, sections);
        EXPECT_EQ(x, (std::vector<float>{-2, -4, -6, -8, -10}));
        EXPECT_EQ(unused[0], 7.0f);
    }
}

TEST(CommonCascade, FirstOrderSectionInACascadeEqualsTheFirstOrderFilter) {
    // Zeros in the second-order places reduce the biquad to a first-order filter, and the last
    // value is a gain of 1. The second state word then gathers only zero products, so it must end
    // at zero.
    const float coefs[6] = {kFirst[0], kFirst[1], 0.0f, kFirst[2], 0.0f, 1.0f};
    const common_FirstOrderCoefs fo = First();
    std::vector<float> a = Input(), b = Input();
    float sa[2] = {}, sb[1] = {};
    common_BiquadCascade(a.data(), kN, coefs, sa, 1);
    common_FirstOrderDF2T(b.data(), kN, &fo, sb);
    ExpectBits(a, b.data(), kN, "first order in cascade");
    EXPECT_EQ(sa[0], sb[0]);
    EXPECT_EQ(sa[1], 0.0f);
}

// ---- FIR ---------------------------------------------------------------------------------

TEST(CommonFir, MatchesConvolutionAcrossBlocksShorterAndLongerThanTheHistory) {
    std::vector<float> out(kN);
    // A filter of kFirTaps taps looks back kFirTaps - 1 samples; zeros stand for silence before
    // the start.
    std::vector<float> history(kFirTaps - 1, 0.0f);
    int pos = 0;
    // Blocks of 1 .. 3 are shorter than the six-sample history; 10 and 21 are longer.
    for (int n : {3, 2, 10, 1, 21, 5, 4, 15}) {
        // The sizes add up to 61, and the check after the loop demands that all of kN was used, so
        // a longer input needs more blocks here.
        n = std::min(n, kN - pos);
        common_Fir(kInput + pos, n, kFirTapsAndGain, kFirTaps, out.data() + pos, history.data());
        pos += n;
    }
    ASSERT_EQ(pos, kN);
    ExpectBits(out, kFirOut, kN, "fir");
    ExpectNear(out, kFirDouble, kN, 1e-6);
    // The history ends as the last six inputs with the oldest first, whichever block sizes led
    // there.
    for (int k = 0; k < kFirTaps - 1; ++k) EXPECT_EQ(history[k], kInput[kN - (kFirTaps - 1) + k]);
}

TEST(CommonFir, ShortBlockShiftsOlderHistoryForwardBeforeTheNewSamples) {
    // The final 1 is the gain, stored behind the taps. The taps are zero because only the history
    // matters here.
    const float taps[5] = {0, 0, 0, 0, 1};  // four taps, three history samples
    float history[3] = {10, 20, 30};
    const float in[2] = {1, 2};
    float out[2];
    common_Fir(in, 2, taps, 4, out, history);
    // The old history followed by the block reads 10, 20, 30, 1, 2, and its last three values are
    // kept. Storing only the new samples would lose the 30 that the next block still needs.
    EXPECT_EQ(history[0], 30.0f);
    EXPECT_EQ(history[1], 1.0f);
    EXPECT_EQ(history[2], 2.0f);
}

TEST(CommonFir, OneTapHasNoHistoryAndAppliesTapTimesGain) {
    const float taps[2] = {0.5f, 3.0f};
    const float in[5] = {1, -2, 4, 0.25f, 8};
    float out[5];
    // With one tap the history has length zero, so the word behind the pointer must not be
    // written.
    float sentinel = 99.0f;
    common_Fir(in, 5, taps, 1, out, &sentinel);
    // Equality works because these short binary fractions multiply without rounding: -2 * 0.5 * 3
    // is exactly -3.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in[i] * 0.5f * 3.0f);
    EXPECT_EQ(sentinel, 99.0f);
}

TEST(CommonFir, EmptyOrNegativeBlockLeavesHistoryAndOutputAlone) {
    float history[3] = {1, 2, 3};
    float out[1] = {42.0f};
    const float in[1] = {5.0f};
    // A negative count must return before the history shift, where it would give wrong offsets.
    for (int32_t n : {0, -1, -7}) {
        common_Fir(in, n, kFirTapsAndGain, 4, out, history);
        EXPECT_EQ(history[0], 1.0f);
        EXPECT_EQ(history[1], 2.0f);
        EXPECT_EQ(history[2], 3.0f);
        EXPECT_EQ(out[0], 42.0f);
    }
}

// ---- Cascade record ----------------------------------------------------------------------

struct CascadeRecord {
    // Room for order 5, the largest these tests use: three sections of two words each.
    std::array<float, 6> state{};
    common_IirCascade r{};
    explicit CascadeRecord(int32_t maxOrder) {
        r.maxOrder = maxOrder;
        // The record points into this object's own array, so a copied CascadeRecord would still
        // use the state of the one it was copied from.
        r.state = state.data();
    }
};

TEST(CommonSetCascadeCoefs, OrderMapsToSectionsAndOrderAboveMaxIsRefused) {
    // Two separate blocks let the pointer checks tell which one is in use. Sixteen floats fit
    // three sections of five plus the gain.
    const float blockA[16] = {}, blockB[16] = {};
    CascadeRecord rec(5);
    const std::pair<int32_t, int32_t> orderToSections[] = {{0, 0}, {1, 1}, {2, 1},
                                                           {3, 2}, {4, 2}, {5, 3}};
    // An odd order needs a section for its last pole, so sections is (order + 1) / 2 in integer
    // division: 5 gives 3 and 2 gives 1.
    for (auto [order, sections] : orderToSections) {
        EXPECT_EQ(common_SetCascadeCoefs(&rec.r, order, blockA), ORV_OK);
        EXPECT_EQ(rec.r.sections, sections) << "order " << order;
        EXPECT_EQ(rec.r.coefs, blockA);
    }
    // Sets a known configuration with one section, which each refused call below must leave
    // untouched.
    EXPECT_EQ(common_SetCascadeCoefs(&rec.r, 2, blockA), ORV_OK);
    for (int32_t bad : {6, -1, -100}) {
        EXPECT_EQ(common_SetCascadeCoefs(&rec.r, bad, blockB), ORV_ERR_RANGE) << bad;
        EXPECT_EQ(rec.r.coefs, blockA);
        EXPECT_EQ(rec.r.sections, 1);
    }
    EXPECT_EQ(common_SetCascadeCoefs(&rec.r, 2, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(rec.r.coefs, blockA);
    EXPECT_EQ(common_SetCascadeCoefs(nullptr, 2, blockA), ORV_ERR_RANGE);
}

TEST(CommonSetCascadeCoefs, GrowingClearsOnlyNewSectionsAndShrinkingClearsNothing) {
    const float block[16] = {};
    CascadeRecord rec(5);
    ASSERT_EQ(common_SetCascadeCoefs(&rec.r, 2, block), ORV_OK);
    // Nonzero marks show word by word what the next call clears.
    rec.state = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(common_SetCascadeCoefs(&rec.r, 5, block), ORV_OK);
    // Going from one section to three keeps words 0 and 1, so the running section continues
    // without a break, and zeroes words 2 to 5 so the added sections start from silence.
    EXPECT_EQ(rec.state, (std::array<float, 6>{1, 2, 0, 0, 0, 0}));

    rec.state = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(common_SetCascadeCoefs(&rec.r, 2, block), ORV_OK);
    EXPECT_EQ(rec.state, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
    // Orders 1 and 2 both take one section, so nothing is new and nothing is cleared.
    ASSERT_EQ(common_SetCascadeCoefs(&rec.r, 1, block), ORV_OK);  // same count
    EXPECT_EQ(rec.state, (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
}

// The argument selects one of four version bytes, and an index outside 0 to 3 yields 0 instead of
// an error.
TEST(CommonVersion, ReportsFourTwoZeroZeroAndZeroOutsideTheFourBytes) {
    EXPECT_EQ(common_GetVersion(0), 4u);
    EXPECT_EQ(common_GetVersion(1), 2u);
    EXPECT_EQ(common_GetVersion(2), 0u);
    EXPECT_EQ(common_GetVersion(3), 0u);
    EXPECT_EQ(common_GetVersion(4), 0u);
    EXPECT_EQ(common_GetVersion(-1), 0u);
}

}  // namespace

// The clamp gives what the two tests "above c", "below -c" give for every kind of float: NaN,
// infinities, signed zeros, subnormals and values at and around the limits.
TEST(CommonClamp, MatchesTheTwoComparisonsForEveryKindOfFloat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> x = {nan,
                            -nan,
                            inf,
                            -inf,
                            0.0f,
                            -0.0f,
                            1e-40f,
                            -1e-40f,
                            1.0f,
                            -1.0f,
                            std::nextafter(1.0f, 2.0f),
                            std::nextafter(-1.0f, -2.0f),
                            0.5f,
                            -3.0f,
                            0.7f};
    for (uint32_t w = 0; w < 4096; ++w) {
        // The step is just under 2^20 and 4095 steps stay below 2^32, so the patterns cover the
        // whole range of signs and exponents without wrapping, while the low bits vary too.
        uint32_t bits = w * 1048573u;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        x.push_back(f);
    }
    // A limit of 0 is the delicate case: -3 becomes -c, which is -0.0, while an input of -0.0
    // passes neither comparison and stays as it is.
    for (float c : {1.0f, 0.5f, 0.0f, 1.02f}) {
        std::vector<float> y = x;
        common_ClampFloats(y.data(), static_cast<int32_t>(y.size()), c);
        for (size_t i = 0; i < x.size(); ++i) {
            // A NaN fails both comparisons and goes through unchanged, so the clamp must not
            // replace it with a limit.
            float ref = x[i];
            if (ref > c) {
                ref = c;
            } else if (ref < -c) {
                ref = -c;
            }
            // Compares bytes because == would reject equal NaNs and overlook a wrong sign on zero.
            EXPECT_EQ(std::memcmp(&y[i], &ref, sizeof ref), 0) << x[i] << " limited to " << c;
        }
    }
}
