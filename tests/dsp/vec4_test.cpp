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

constexpr int32_t kN = 300;

std::vector<float> Signal(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(kN);
    for (int32_t i = 0; i < kN; ++i) x[i] = u(rng) * (i < kN / 2 ? 1.0f : 1e-3f);
    return x;
}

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
        for (int j = 0; j < stateWords; ++j) st[k][j] = refSt[k][j] = 0.01f * (k + 1) * (j + 1);
        scalar(ref[k].data(), coefs[k], refSt[k]);
    }
    const float* c[4] = {coefs[0], coefs[1], coefs[2], coefs[3]};
    const float* s[4] = {st[0], st[1], st[2], st[3]};
    V4 q;
    load(q, c, s);
    for (int32_t i = 0; i < kN; ++i) {
        const common_V4 y = step(q, common_V4Set(x[0][i], x[1][i], x[2][i], x[3][i]));
        for (int k = 0; k < 4; ++k) x[k][i] = common_V4Lane(y, k);
    }
    float* so[4] = {st[0], st[1], st[2], st[3]};
    save(q, so, true);
    for (int k = 0; k < 4; ++k) {
        for (int32_t i = 0; i < kN; ++i) ASSERT_TRUE(SameBits(x[k][i], ref[k][i])) << k << " " << i;
        for (int j = 0; j < stateWords; ++j) EXPECT_TRUE(SameBits(st[k][j], refSt[k][j])) << k;
    }
}

const float kCoefs[4][5] = {{0.2f, 0.4f, 0.2f, 1.1f, -0.5f},
                            {0.9f, -1.7f, 0.81f, 1.7f, -0.8f},
                            {0.5f, 0.5f, 0.0f, 0.3f, 0.0f},
                            {1.0f, 0.0f, -1.0f, 1.95f, -0.9604f}};

TEST(Vec4Steps, EachRecursionMatchesItsScalarFilterLaneByLane) {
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
        common_V4 r[4];
        for (int k = 0; k < 4; ++k) r[k] = common_V4LoadPartial(x[k].data() + i, m);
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
    const common_V4 a = common_V4Set(1.0f, nan, 3.0f, -0.0f);
    const common_V4 b = common_V4Set(2.0f, 5.0f, nan, 0.0f);
    const common_V4 mn = common_V4Min(a, b), mx = common_V4Max(a, b);
    // a < b ? a : b and a > b ? a : b: any NaN gives b.
    const float a_[4] = {1.0f, nan, 3.0f, -0.0f}, b_[4] = {2.0f, 5.0f, nan, 0.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(SameBits(common_V4Lane(mn, k), a_[k] < b_[k] ? a_[k] : b_[k])) << k;
        EXPECT_TRUE(SameBits(common_V4Lane(mx, k), a_[k] > b_[k] ? a_[k] : b_[k])) << k;
    }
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
    common_V4Transpose(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(common_V4Lane(r[i], j), 4.0f * j + i);
    // Lanes 0, 1 from the first operand, 2, 3 from the second (rows 1 and 0 after the transpose:
    // row i lane j holds 4 j + i).
    const common_V4 sh = common_V4Shuffle<3, 0, 2, 1>(r[1], r[0]);
    const float shWant[4] = {13.0f, 1.0f, 8.0f, 4.0f};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(common_V4Lane(sh, k), shWant[k]) << k;
}

TEST(Vec4Ops, GroupsOfFourCoverTheBlockOnceWithAShortLastGroup) {
    for (int32_t n : {0, 1, 4, 7, 8, 11}) {
        std::vector<int> seen(n, 0);
        common_V4ForEachFour(n, [&](int32_t i, auto m) {
            const int32_t count = m;
            EXPECT_EQ(i % 4, 0);
            EXPECT_EQ(count, n - i < 4 ? n - i : 4) << n << " " << i;
            for (int32_t k = 0; k < count; ++k) ++seen[i + k];
        });
        for (int32_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << n << " " << i;
    }
}

TEST(Vec4Ops, PartialLoadAndStoreTouchOnlyTheFirstLanes) {
    for (int32_t m = 0; m <= 4; ++m) {
        float src[5] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
        const common_V4 a = common_V4LoadPartial(src, m);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(common_V4Lane(a, k), k < m ? src[k] : 0.0f) << m;
        float dst[5] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
        common_V4StorePartial(dst, m, common_V4Set(6.0f, 7.0f, 8.0f, 9.0f));
        for (int k = 0; k < 5; ++k) EXPECT_EQ(dst[k], k < m ? 6.0f + k : -1.0f) << m << " " << k;
    }
}

}  // namespace
