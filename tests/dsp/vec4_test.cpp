// The four-lane steps give, lane by lane, the bits of the scalar filters and operations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_vec4.h"

namespace {

// Checks four-lane vector filters and operations against scalar references, mostly bit for bit, on
// inputs that repeat from run to run. The filter tests share one path: the scalar recursion runs
// on its own copy of the samples and state, the vector object loads coefficients and starting
// state, steps over the block and saves its state, then samples and state are compared. CheckLanes
// packs one sample from each of four signals into a vector, while CheckRows packs successive
// samples of one signal. The operation tests use small hand-built vectors, where NaN, signed zeros
// and values around the flush limit are the interesting lanes.
constexpr int32_t kN = 300;

// A fixed seed gives the same noise on each call, so a vector run and its reference can start from
// equal samples. Samples 0 to 149 span about -1 to 1 and 150 to 299 are a thousand times smaller,
// so the recursions also run while their state decays from a loud level to a quiet one. The
// distribution's exact values depend on the standard library, which is harmless because the
// references are computed in the same run.
std::vector<float> Signal(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(kN);
    for (int32_t i = 0; i < kN; ++i) x[i] = u(rng) * (i < kN / 2 ? 1.0f : 1e-3f);
    return x;
}

// Compares representations, not values: +0 and -0 differ here although == calls them equal, and a
// NaN matches a NaN with the same bits although == never does.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs four different filters in lanes over four signals and checks each lane, and the stored
// state, against the scalar filter run alone over one call.
template <class V4, class Load, class Step, class Save, class Scalar>
void CheckLanes(const float (&coefs)[4][5], int32_t stateWords, Load load, Step step, Save save,
                Scalar scalar) {
    std::vector<float> x[4], ref[4];
    float st[4][4] = {}, refSt[4][4] = {};
    for (int k = 0; k < 4; ++k) {
        x[k] = Signal(10 + k);
        ref[k] = x[k];
        // Non-zero starting words make the state load matter from the first sample. A given word
        // differs between lanes: word 1 starts at 0.02 in lane 0 and at 0.06 in lane 2.
        for (int j = 0; j < stateWords; ++j) st[k][j] = refSt[k][j] = 0.01f * (k + 1) * (j + 1);
        // The scalar filter works in place and advances refSt, so it gets its own copies. x and st
        // must still hold the untouched input and starting state when the vector run begins.
        scalar(ref[k].data(), coefs[k], refSt[k]);
    }
    const float* c[4] = {coefs[0], coefs[1], coefs[2], coefs[3]};
    const float* s[4] = {st[0], st[1], st[2], st[3]};
    V4 q;
    load(q, c, s);
    // Time runs across the steps and the lane number picks the signal. Writing the result over
    // sample i is fine because later steps read only later samples.
    for (int32_t i = 0; i < kN; ++i) {
        const common_V4 y = step(q, common_V4Set(x[0][i], x[1][i], x[2][i], x[3][i]));
        for (int k = 0; k < 4; ++k) x[k][i] = common_V4Lane(y, k);
    }
    float* so[4] = {st[0], st[1], st[2], st[3]};
    // The state goes back into the same arrays it was loaded from, so st now holds the final words
    // to set against refSt.
    save(q, so, true);
    for (int k = 0; k < 4; ++k) {
        // ASSERT leaves this helper at the first wrong sample, since a recursion would carry the
        // error into those that follow. The calling test still goes on to its next filter. The
        // state checks use EXPECT and report each wrong word.
        for (int32_t i = 0; i < kN; ++i) ASSERT_TRUE(SameBits(x[k][i], ref[k][i])) << k << " " << i;
        for (int j = 0; j < stateWords; ++j) EXPECT_TRUE(SameBits(st[k][j], refSt[k][j])) << k;
    }
}

// The rows differ, so a lane that picked up another lane's coefficients would give other samples.
// The third row has zeros in its third and fifth words, which puts a shorter filter beside full
// second-order ones.
const float kCoefs[4][5] = {{0.2f, 0.4f, 0.2f, 1.1f, -0.5f},
                            {0.9f, -1.7f, 0.81f, 1.7f, -0.8f},
                            {0.5f, 0.5f, 0.0f, 0.3f, 0.0f},
                            {1.0f, 0.0f, -1.0f, 1.95f, -0.9604f}};

TEST(Vec4Steps, EachRecursionMatchesItsScalarFilterLaneByLane) {
    // The second argument is the number of state words per lane: a transposed direct form II
    // biquad keeps two. The lambda only adapts the scalar call, filling the coefficient struct in
    // the order of the row's five words.
    CheckLanes<common_V4Biquad>(kCoefs, 2, common_V4BiquadLoad, common_V4BiquadStep,
                                common_V4BiquadSave, [](float* x, const float* c, float* s) {
                                    common_BiquadCoefs b{c[0], c[1], c[2], c[3], c[4]};
                                    common_BiquadDF2T(x, kN, &b, s);
                                });
    CheckLanes<common_V4BiquadDF1>(kCoefs, 4, common_V4BiquadDF1Load, common_V4BiquadDF1Step,
                                   common_V4BiquadDF1Save, [](float* x, const float* c, float* s) {
                                       common_BiquadCoefs b{c[0], c[1], c[2], c[3], c[4]};
                                       common_BiquadDF1(x, kN, &b, s);
                                   });
    // First-order sections read {b0, b1, c2}: rows 0, 2 and 3 above, first three words.
    const float fo[4][5] = {
        {0.3f, 0.3f, 0.4f}, {0.9f, -0.9f, 0.8f}, {1.0f, 0.2f, -0.5f}, {0.05f, 0.05f, 0.9f}};
    CheckLanes<common_V4FirstOrder>(fo, 1, common_V4FirstOrderLoad, common_V4FirstOrderStep,
                                    common_V4FirstOrderSave,
                                    [](float* x, const float* c, float* s) {
                                        common_FirstOrderCoefs f{c[0], c[1], c[2]};
                                        common_FirstOrderDF2T(x, kN, &f, s);
                                    });
    CheckLanes<common_V4FirstOrderDF1>(fo, 2, common_V4FirstOrderDF1Load,
                                       common_V4FirstOrderDF1Step, common_V4FirstOrderDF1Save,
                                       [](float* x, const float* c, float* s) {
                                           common_FirstOrderCoefs f{c[0], c[1], c[2]};
                                           common_FirstOrderDF1(x, kN, &f, s);
                                       });
}

// The four-samples-at-a-time form over a block that ends on a three-sample tail: every lane
// and its stored state equal the scalar filter's over the same block.
template <class V4, class Load, class Rows, class Save, class Scalar>
void CheckRows(const float (&coefs)[4][5], int32_t stateWords, Load load, Rows rows, Save save,
               Scalar scalar) {
    // 299 is 74 groups of four and three samples over, so the last pass of the loop below runs
    // with m = 3.
    const int32_t n = kN - 1;
    std::vector<float> x[4], ref[4];
    float st[4][2] = {}, refSt[4][2] = {};
    for (int k = 0; k < 4; ++k) {
        x[k] = Signal(20 + k);
        x[k].resize(n);
        ref[k] = x[k];
        for (int j = 0; j < stateWords; ++j) st[k][j] = refSt[k][j] = 0.02f * (k + 1) * (j + 1);
        scalar(ref[k].data(), n, coefs[k], refSt[k]);
    }
    const float* c[4] = {coefs[0], coefs[1], coefs[2], coefs[3]};
    float* so[4] = {st[0], st[1], st[2], st[3]};
    V4 q;
    load(q, c, so);
    for (int32_t i = 0; i < n; i += 4) {
        const int32_t m = n - i < 4 ? n - i : 4;
        // Here r[k] holds up to four successive samples of signal k, so lanes stand for time and
        // the vector number for the signal, the other way round from CheckLanes.
        common_V4 r[4];
        // At i = 296 only three samples are left. The partial load and store keep the access
        // inside the vector's 299 elements, where a full one would touch a fourth.
        for (int k = 0; k < 4; ++k) r[k] = common_V4LoadPartial(x[k].data() + i, m);
        // The filtered samples come back in the same four vectors, which are stored over their
        // inputs right after. The count m keeps the state from advancing over the unused lane of
        // the short last group.
        rows(q, m, r[0], r[1], r[2], r[3]);
        for (int k = 0; k < 4; ++k) common_V4StorePartial(x[k].data() + i, m, r[k]);
    }
    save(q, so, true);
    for (int k = 0; k < 4; ++k) {
        for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(SameBits(x[k][i], ref[k][i])) << k << " " << i;
        for (int j = 0; j < stateWords; ++j) EXPECT_TRUE(SameBits(st[k][j], refSt[k][j])) << k;
    }
}

TEST(Vec4Steps, FourSamplesAtATimeMatchTheScalarFilters) {
    CheckRows<common_V4Biquad>(kCoefs, 2, common_V4BiquadLoad, common_V4BiquadRows,
                               common_V4BiquadSave,
                               [](float* x, int32_t n, const float* c, float* s) {
                                   common_BiquadCoefs b{c[0], c[1], c[2], c[3], c[4]};
                                   common_BiquadDF2T(x, n, &b, s);
                               });
    // Three initialisers a row leave the last two words zero. The width of five is there only to
    // match the helper's parameter type, and the scalar lambda reads just the first three.
    const float fo[4][5] = {
        {0.3f, 0.3f, 0.4f}, {0.9f, -0.9f, 0.8f}, {1.0f, 0.2f, -0.5f}, {0.05f, 0.05f, 0.9f}};
    CheckRows<common_V4FirstOrder>(fo, 1, common_V4FirstOrderLoad, common_V4FirstOrderRows,
                                   common_V4FirstOrderSave,
                                   [](float* x, int32_t n, const float* c, float* s) {
                                       common_FirstOrderCoefs f{c[0], c[1], c[2]};
                                       common_FirstOrderDF2T(x, n, &f, s);
                                   });
}

TEST(Vec4Ops, MinMaxSelectAndTransposeFollowTheScalarRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Lane 0 is an ordinary pair, lane 1 has NaN in a, lane 2 has NaN in b, and lane 3 sets -0
    // against +0. Both comparisons are false in lanes 1 to 3, so minimum and maximum must both
    // return b there: 5, NaN and +0.
    const common_V4 a = common_V4Set(1.0f, nan, 3.0f, -0.0f);
    const common_V4 b = common_V4Set(2.0f, 5.0f, nan, 0.0f);
    const common_V4 mn = common_V4Min(a, b), mx = common_V4Max(a, b);
    // a < b ? a : b and a > b ? a : b: any NaN gives b.
    const float a_[4] = {1.0f, nan, 3.0f, -0.0f}, b_[4] = {2.0f, 5.0f, nan, 0.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(SameBits(common_V4Lane(mn, k), a_[k] < b_[k] ? a_[k] : b_[k])) << k;
        EXPECT_TRUE(SameBits(common_V4Lane(mx, k), a_[k] > b_[k] ? a_[k] : b_[k])) << k;
    }
    // The mask holds only in lane 0, where 1 < 2, so that lane takes 7 and the others keep a. The
    // NaN in lane 1 must pass through unselected.
    const common_V4 sel = common_V4Select(common_V4Less(a, b), common_V4Set1(7.0f), a);
    EXPECT_EQ(common_V4Lane(sel, 0), 7.0f);
    EXPECT_TRUE(std::isnan(common_V4Lane(sel, 1)));
    EXPECT_EQ(common_V4Lane(sel, 2), 3.0f);
    EXPECT_TRUE(SameBits(common_V4Lane(common_V4Abs(common_V4Set1(-0.0f)), 0), 0.0f));
    const common_V4 neg = common_V4Neg(common_V4Set(0.0f, -0.0f, 1.5f, -2.5f));
    const float negWant[4] = {-0.0f, 0.0f, -1.5f, 2.5f};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(neg, k), negWant[k])) << k;
    common_V4 r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = common_V4Set(4 * i + 0.f, 4 * i + 1.f, 4 * i + 2.f, 4 * i + 3.f);
    // Before the call row i lane j holds 4 i + j, so the rows become columns: r[1] goes from {4,
    // 5, 6, 7} to {1, 5, 9, 13}.
    common_V4Transpose(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(common_V4Lane(r[i], j), 4.0f * j + i);
    // Lanes 0, 1 from the first operand, 2, 3 from the second (rows 1 and 0 after the transpose:
    // row i lane j holds 4 j + i).
    const common_V4 sh = common_V4Shuffle<3, 0, 2, 1>(r[1], r[0]);
    // Indices 3 and 0 pick 13 and 1 from r[1] = {1, 5, 9, 13}, then 2 and 1 pick 8 and 4 from r[0]
    // = {0, 4, 8, 12}.
    const float shWant[4] = {13.0f, 1.0f, 8.0f, 4.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(common_V4Lane(sh, k), shWant[k]) << k;
}

TEST(Vec4Ops, GroupsOfFourCoverTheBlockOnceWithAShortLastGroup) {
    // The sizes cover an empty block, a lone short group, exact multiples and three-sample tails.
    // For 11 the groups start at 0, 4 and 8 with counts 4, 4 and 3.
    for (int32_t n : {0, 1, 4, 7, 8, 11}) {
        std::vector<int> seen(n, 0);
        // The count parameter is auto, so the callback accepts whatever type the group size
        // arrives in, and the conversion to int32_t gives the number to check.
        common_V4ForEachFour(n, [&](int32_t i, auto m) {
            const int32_t count = m;
            EXPECT_EQ(i % 4, 0);
            EXPECT_EQ(count, n - i < 4 ? n - i : 4) << n << " " << i;
            for (int32_t k = 0; k < count; ++k) ++seen[i + k];
        });
        // A count of 1 rules out both a gap and an overlap between groups.
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << n << " " << i;
    }
}

TEST(Vec4Ops, PartialLoadAndStoreTouchOnlyTheFirstLanes) {
    for (int32_t m = 0; m <= 4; ++m) {
        float src[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
        const common_V4 a = common_V4LoadPartial(src, m);
        // Lanes from m upwards must read as zero, not as the neighbouring floats: m = 3 gives {1,
        // 2, 3, 0}.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(common_V4Lane(a, k), k < m ? src[k] : 0.0f) << m;
        float dst[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
        common_V4StorePartial(dst, m, common_V4Set(6.0f, 7.0f, 8.0f, 9.0f));
        // The fifth element is a guard that must stay at -1 even for a full store. With m = 2 the
        // result is {6, 7, -1, -1, -1}.
        for (int k = 0; k < 5; ++k) EXPECT_EQ(dst[k], k < m ? 6.0f + k : -1.0f) << m << " " << k;
    }
}

// The two-state one-pole pair and the envelope follower, lane by lane against their scalar
// recursions over one call, with the end-of-call flush of their state words.
TEST(Vec4Steps, OnePoleStagesAndEnvelopeMatchTheirScalarRecursions) {
    // Each row is {a, b} with 2 a + b = 1, which gives a stage unit gain for a constant input: u
    // settles at 2 a x / (1 - b) = x.
    const float ab[4][2] = {{0.004f, 0.992f}, {0.02f, 0.96f}, {0.3f, 0.4f}, {0.5f, 0.0f}};
    std::vector<float> x[4], u[4], w[4];
    float st[4][2], ref[4][2];
    for (int k = 0; k < 4; ++k) {
        x[k] = Signal(20 + k);
        // A silent tail lets the states decay below the flush threshold in lanes 2 and 3.
        if (k >= 2)
            for (int32_t i = 40; i < kN; ++i) x[k][i] = 0.0f;
        st[k][0] = ref[k][0] = 0.1f * (k + 1);
        st[k][1] = ref[k][1] = -0.05f * (k + 1);
        u[k].resize(kN);
        w[k].resize(kN);
        const float a = ab[k][0], b = ab[k][1];
        for (int32_t i = 0; i < kN; ++i) {
            // The second stage filters the first one's output u. In lane 3, with a = 0.5 and b =
            // 0, a stage is the mean of the current and previous input. Bit equality needs the
            // vector step to form the same rounded products and sums, so regrouping these lines
            // would change the reference.
            const float ax = a * x[k][i];
            u[k][i] = ax + ref[k][0];
            ref[k][0] = b * u[k][i] + ax;
            const float au = a * u[k][i];
            w[k][i] = au + ref[k][1];
            ref[k][1] = b * w[k][i] + au;
        }
        // The comparison is made in double because 1e-15 has no exact float. It also turns -0 into
        // +0 and leaves NaN alone, as a comparison with NaN is false.
        for (float& s : ref[k]) s = (std::fabs(double(s)) < 1e-15) ? 0.0f : s;
    }
    EXPECT_EQ(ref[3][0], 0.0f);  // the flush is reached
    const float* c[4] = {ab[0], ab[1], ab[2], ab[3]};
    float* so[4] = {st[0], st[1], st[2], st[3]};
    common_V4OnePoleStages q;
    common_V4OnePoleStagesLoad(q, c, so);
    for (int32_t i = 0; i < kN; ++i) {
        common_V4 vu, vw;
        common_V4OnePoleStagesStep(q, common_V4Set(x[0][i], x[1][i], x[2][i], x[3][i]), vu, vw);
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(SameBits(common_V4Lane(vu, k), u[k][i])) << k << " " << i;
            ASSERT_TRUE(SameBits(common_V4Lane(vw, k), w[k][i])) << k << " " << i;
        }
    }
    // The reference words have already been flushed, so the save must flush too for the stored
    // bits to agree.
    common_V4OnePoleStagesSave(q, so);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 2; ++j) EXPECT_TRUE(SameBits(st[k][j], ref[k][j])) << k << " " << j;

    // Envelopes, from a zero, a signed zero and a tiny word that the flush clears; a NaN input
    // poisons its lane as it does the scalar follower.
    const float attack = 0.90107512f, release = 0.99965286f;
    float e[4] = {0.0f, 0.5f, -0.0f, 1e-16f}, refE[4];
    std::memcpy(refE, e, sizeof e);
    std::vector<float> in[4];
    for (int k = 0; k < 4; ++k) {
        in[k] = Signal(30 + k);
        if (k == 1) in[k][7] = std::numeric_limits<float>::quiet_NaN();
        // With silent input this lane only releases: 1e-16 shrinks to about 9e-17 over 300
        // samples. It is never zero on the way, so only the flush at the save can clear it.
        if (k == 3)
            for (int32_t i = 0; i < kN; ++i) in[k][i] = 0.0f;
    }
    float* es[4] = {&e[0], &e[1], &e[2], &e[3]};
    common_V4Envelope env;
    common_V4EnvelopeLoad(env, attack, release, es);
    for (int32_t i = 0; i < kN; ++i) {
        const common_V4 out =
            common_V4EnvelopeStep(env, common_V4Set(in[0][i], in[1][i], in[2][i], in[3][i]));
        for (int k = 0; k < 4; ++k) {
            if (k == 1 && i == 7) {  // then both restart from 0.5
                ASSERT_TRUE(std::isnan(common_V4Lane(out, k)));
                continue;
            }
            const float v = std::fabs(in[k][i]);
            // A rising or equal input takes the attack branch, a falling one the release branch.
            // From e = 0 an input of 1 gives 1 - 0.90107512, about 0.099, while from e = 1 an
            // input of 0 gives 0.99965286.
            if (v >= refE[k])
                refE[k] = v - (v - refE[k]) * attack;
            else
                refE[k] = v + (refE[k] - v) * release;
            ASSERT_TRUE(SameBits(common_V4Lane(out, k), refE[k])) << k << " " << i;
        }
        // A NaN envelope would stay NaN for the rest of the block, so lane 1 is restarted by hand
        // on both sides. The vector goes through memory to replace that one lane and keep the
        // other three as they are.
        if (i == 7) {
            refE[1] = 0.5f;
            alignas(16) float t[4];
            common_V4Store(t, env.e);
            t[1] = 0.5f;
            env.e = common_V4Load(t);
        }
    }
    common_V4EnvelopeSave(env, es);
    for (int k = 0; k < 4; ++k) {
        const float want = (std::fabs(double(refE[k])) < 1e-15) ? 0.0f : refE[k];
        EXPECT_TRUE(SameBits(e[k], want)) << k;
    }
    EXPECT_TRUE(SameBits(e[3], 0.0f));
}

// The branch-free flush clears exactly the words the scalar flush clears: both sides of the
// limit, signed zeros, denormals, infinities and NaN.
TEST(Vec4Ops, TheVectorFlushClearsExactlyTheWordsOfTheScalarFlush) {
    // The float nearest 1e-15 lies just above the double limit and must survive. The next float
    // towards zero lies below it and must be cleared.
    const float below = std::nextafter(1e-15f, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float words[] = {1e-15f, below,  -1e-15f, -below, 0.0f,
                           -0.0f,  1e-40f, -1e-40f, 1e-16f, -3e-16f,
                           1.0f,   -2.5f,  inf,     -inf,   std::numeric_limits<float>::quiet_NaN(),
                           1e-14f};
    // The loop loads four words at a time, so a length that is no multiple of four would read past
    // the array.
    static_assert(sizeof words / sizeof words[0] % 4 == 0, "whole vectors");
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i += 4) {
        const common_V4 f = common_V4Flush(common_V4Load(words + i));
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(SameBits(common_V4Lane(f, k), common_detail::Flush(words[i + k])))
                << words[i + k];
    }
    EXPECT_TRUE(SameBits(common_V4First(common_V4Flush(common_V4Set1(-0.0f))), 0.0f));
}

// Permutes move whole lanes; the double pair forms y g + 0.5 l as the scalar code does in
// double precision, and rounds it back to float as a cast does.
TEST(Vec4Ops, PermuteAndTheDoublePairFollowTheScalarOperations) {
    const common_V4 a = common_V4Set(1.0f, 2.0f, 3.0f, 4.0f);
    // Each index names the source lane for its result lane, and repeats are allowed: <3, 0, 2, 2>
    // turns {1, 2, 3, 4} into {4, 1, 3, 3}.
    const common_V4 p = common_V4Permute<3, 0, 2, 2>(a);
    EXPECT_EQ(common_V4Lane(p, 0), 4.0f);
    EXPECT_EQ(common_V4Lane(p, 1), 1.0f);
    EXPECT_EQ(common_V4Lane(p, 2), 3.0f);
    EXPECT_EQ(common_V4Lane(p, 3), 3.0f);
    EXPECT_EQ(common_V4First(common_V4Permute<1, 1, 1, 1>(a)), 2.0f);

    const std::vector<float> y = Signal(40), l = Signal(41), g = Signal(42);
    int rounded = 0;
    for (int32_t i = 0; i + 1 < kN; i += 2) {
        const float gi = 4.0f * std::fabs(g[i]);
        // The 9s in the upper lanes are decoys: only the low two floats are widened, so they must
        // not reach the sum. One gain serves both samples of the pair.
        const common_D2 sum = common_D2Add(
            common_D2Mul(common_D2FromLow(common_V4Set(y[i], y[i + 1], 9.0f, 9.0f)),
                         common_D2Set1(static_cast<double>(gi))),
            common_D2Mul(common_D2Set1(0.5), common_D2FromLow(common_V4Set(l[i], l[i + 1], 0, 0))));
        const common_V4 f = common_D2ToLow(sum);
        for (int k = 0; k < 2; ++k) {
            // Widening before the product matters: two 24-bit significands multiply exactly in a
            // double, where a float product would already be rounded.
            const double exact =
                static_cast<double>(y[i + k]) * gi + 0.5 * static_cast<double>(l[i + k]);
            const float want = static_cast<float>(exact);
            ASSERT_TRUE(SameBits(common_V4Lane(f, k), want)) << i + k;
            if (static_cast<double>(want) != exact) ++rounded;
        }
        // Narrowing two doubles fills only the low half, and the upper two lanes must come back as
        // zero.
        EXPECT_EQ(common_V4Lane(f, 2), 0.0f);
        EXPECT_EQ(common_V4Lane(f, 3), 0.0f);
    }
    // Of the 300 results more than 75 must have lost bits in the narrowing. Otherwise the
    // comparison would say nothing about how the cast rounds.
    EXPECT_GT(rounded, kN / 4);  // the double sum really is rounded on the way back
}

// The lane moves: every result lane is the operand lane its name says, bit for bit (a NaN
// payload and a negative zero travel unchanged), and the lane-0 loads, stores and reads touch
// one float; the aligned load reads what the plain one does.
TEST(Vec4Ops, LaneMovesPutEveryLaneWhereTheirNamesSay) {
    float nanBits;
    const uint32_t payload = 0x7fc12345u;
    // The NaN is built by copying bits, so its payload is known exactly and a move that altered it
    // would show in SameBits.
    std::memcpy(&nanBits, &payload, sizeof nanBits);
    const float av[4] = {1.0f, -0.0f, nanBits, 4.0f}, bv[4] = {5.0f, 6.0f, 7.0f, -8.0f};
    const common_V4 a = common_V4Load(av), b = common_V4Load(bv);
    struct Move {
        const char* name;
        common_V4 got;
        int from[4];  // 0..3 a lane of a, 4..7 of b
    };
    // The table gives the expected source of each result lane. HighLow, {2, 3, 4, 5}, takes lanes
    // 2 and 3 of a, then 0 and 1 of b: the NaN, 4, 5, 6.
    const Move moves[] = {
        {"UnpackLo", common_V4UnpackLo(a, b), {0, 4, 1, 5}},
        {"UnpackHi", common_V4UnpackHi(a, b), {2, 6, 3, 7}},
        {"LowHalves", common_V4LowHalves(a, b), {0, 1, 4, 5}},
        {"HighHalves", common_V4HighHalves(a, b), {2, 3, 6, 7}},
        {"HighLow", common_V4HighLow(a, b), {2, 3, 4, 5}},
        {"Even", common_V4Even(a, b), {0, 2, 4, 6}},
        {"Odd", common_V4Odd(a, b), {1, 3, 5, 7}},
        {"RotateUp", common_V4RotateUp(a), {3, 0, 1, 2}},
        {"MoveLane0", common_V4MoveLane0(a, b), {4, 1, 2, 3}},
        {"Broadcast<2>", common_V4Broadcast<2>(a), {2, 2, 2, 2}},
        {"Broadcast<3>", common_V4Broadcast<3>(b), {7, 7, 7, 7}},
    };
    for (const Move& m : moves) {
        for (int k = 0; k < 4; ++k) {
            const float want = m.from[k] < 4 ? av[m.from[k]] : bv[m.from[k] - 4];
            EXPECT_TRUE(SameBits(common_V4Lane(m.got, k), want)) << m.name << " lane " << k;
        }
    }
    // And keeps the bits both masks share.
    const common_V4 m1 = common_V4Less(a, common_V4Set1(4.5f));  // 1 < 4.5, -0 < 4.5, NaN, 4
    // The first mask holds in lanes 0, 1 and 3 and this one in 0 and 3. Comparisons with the NaN
    // in lane 2 are false in both, so the And leaves lanes 0 and 3.
    const common_V4 m2 = common_V4Less(common_V4Set1(0.5f), a);  // only 1 and 4
    const common_V4 both = common_V4And(m1, m2);
    const bool want[4] = {true, false, false, true};
    for (int k = 0; k < 4; ++k) {
        uint32_t u;
        const float f = common_V4Lane(both, k);
        // A lane where the mask holds is all ones, which is a NaN when read as a float, so it has
        // to be compared as an integer.
        std::memcpy(&u, &f, sizeof u);
        EXPECT_EQ(u, want[k] ? 0xffffffffu : 0u) << k;
    }
    // The outer two cells are guards: a store wider than one float would overwrite the last of
    // them.
    float cell[3] = {9.0f, 9.0f, 9.0f};
    const common_V4 one = common_V4Load1(&av[2]);
    EXPECT_TRUE(SameBits(common_V4First(one), nanBits));
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(one, k), 0.0f)) << k;
    common_V4Store1(&cell[1], b);
    EXPECT_EQ(cell[0], 9.0f);
    EXPECT_EQ(cell[1], 5.0f);
    EXPECT_EQ(cell[2], 9.0f);
    EXPECT_TRUE(SameBits(common_V4First(a), 1.0f));
    // An aligned load needs a 16-byte boundary, which a plain float array such as av does not
    // promise.
    alignas(16) const float aligned[4] = {av[0], av[1], av[2], av[3]};
    const common_V4 la = common_V4LoadAligned(aligned);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(la, k), av[k])) << k;
}

TEST(Vec4Ops, LaneMovesAndNegationKeepEveryBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const common_V4 a = common_V4Set(1.5f, -0.0f, 0.0f, nan);
    const common_V4 b = common_V4Set(-2.0f, 3.0f, 4.0f, 5.0f);
    // Unary minus flips the sign bit: -(+0) is -0 (0 - x would give +0), and a NaN stays NaN.
    const common_V4 n = common_V4Neg(a);
    EXPECT_TRUE(SameBits(common_V4Lane(n, 0), -1.5f));
    EXPECT_TRUE(SameBits(common_V4Lane(n, 1), 0.0f));
    EXPECT_TRUE(SameBits(common_V4Lane(n, 2), -0.0f));
    EXPECT_TRUE(std::isnan(common_V4Lane(n, 3)));
    // Negation works on the sign bit alone, so even a NaN must come back with its sign set.
    EXPECT_TRUE(std::signbit(common_V4Lane(n, 3)));
    const common_V4 br = common_V4Broadcast<2>(b);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(common_V4Lane(br, k), 4.0f) << k;
    // UnpackLo alternates the operands, a0 b0 a1 b1, while LowHalves puts them end to end, a0 a1
    // b0 b1.
    const common_V4 il = common_V4UnpackLo(a, b), lh = common_V4LowHalves(a, b);
    const float wantIl[4] = {1.5f, -2.0f, -0.0f, 3.0f}, wantLh[4] = {1.5f, -0.0f, -2.0f, 3.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(SameBits(common_V4Lane(il, k), wantIl[k])) << k;
        EXPECT_TRUE(SameBits(common_V4Lane(lh, k), wantLh[k])) << k;
    }
    // A comparison mask keeps the lanes where it holds and leaves +0 (not -0) elsewhere.
    const common_V4 kept = common_V4And(common_V4Less(b, common_V4Set1(3.5f)), common_V4Neg(b));
    // Only -2 and 3 are below 3.5, so their negations 2 and -3 stay. Lanes 2 and 3 lose every bit,
    // the sign included, which makes them +0 and not -0.
    const float wantKept[4] = {2.0f, -3.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(kept, k), wantKept[k])) << k;
    // Result lane k is lane 0 of operand k, so the order of the arguments is the order of the
    // lanes.
    const common_V4 g = common_V4GatherLane0(b, a, common_V4Set1(7.0f), n);
    const float wantG[4] = {-2.0f, 1.5f, 7.0f, -1.5f};
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(g, k), wantG[k])) << k;
}

// The per-sample flush of a vector filter: the same words as the scalar end-of-call flush.
TEST(Vec4Ops, FlushZeroesExactlyTheWordsTheScalarFlushZeroes) {
    const float lim = static_cast<float>(1e-15);  // rounds to the float just above the limit
    const float below = std::nextafter(lim, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both sides of the limit, signed zeros, subnormals, infinities and a NaN.
    const float words[] = {0.0f,   -0.0f,   lim,    -lim,  below, -below, 9e-16f, -1e-20f,
                           1e-40f, -1e-40f, 1e-14f, -1.0f, inf,   -inf,   nan,    2.0f * lim};
    for (size_t i = 0; i < sizeof words / sizeof words[0]; i += 4) {
        const common_V4 w = common_V4Load(&words[i]);
        const common_V4 f = common_V4Flush(w);
        // The mask marks the words to clear and is packed into an integer with lane k in bit k, so
        // it can be checked apart from the flushed values.
        const int32_t bits = common_V4MaskBits(common_V4FlushMask(w));
        for (int k = 0; k < 4; ++k) {
            const float ref = common_detail::Flush(words[i + k]);
            EXPECT_TRUE(SameBits(common_V4Lane(f, k), ref)) << words[i + k];
            const double d = static_cast<double>(words[i + k]);
            // The range is open at both ends, and a NaN fails both comparisons, so its bit must be
            // 0.
            EXPECT_EQ((bits >> k) & 1, d > -1e-15 && d < 1e-15 ? 1 : 0) << words[i + k];
        }
    }
    // Lanes 0 and 2 hold 1 and are below 2, which sets bits 0 and 2: 1 + 4 = 5.
    EXPECT_EQ(common_V4MaskBits(common_V4Less(common_V4Set(1, 5, 1, 5), common_V4Set1(2))), 0x5);
}

}  // namespace
