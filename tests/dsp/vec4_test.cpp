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
    common_V4 r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = common_V4Set(4 * i + 0.f, 4 * i + 1.f, 4 * i + 2.f, 4 * i + 3.f);
    common_V4Transpose(r[0], r[1], r[2], r[3]);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(common_V4Lane(r[i], j), 4.0f * j + i);
}

// The lane moves: every result lane is the operand lane its name says, bit for bit (a NaN
// payload and a negative zero travel unchanged), and the lane-0 loads, stores and reads touch
// one float; the aligned load reads what the plain one does.
TEST(Vec4Ops, LaneMovesPutEveryLaneWhereTheirNamesSay) {
    float nanBits;
    const uint32_t payload = 0x7fc12345u;
    std::memcpy(&nanBits, &payload, sizeof nanBits);
    const float av[4] = {1.0f, -0.0f, nanBits, 4.0f}, bv[4] = {5.0f, 6.0f, 7.0f, -8.0f};
    const common_V4 a = common_V4Load(av), b = common_V4Load(bv);
    struct Move {
        const char* name;
        common_V4 got;
        int from[4];  // 0..3 a lane of a, 4..7 of b
    };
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
    const common_V4 m2 = common_V4Less(common_V4Set1(0.5f), a);  // only 1 and 4
    const common_V4 both = common_V4And(m1, m2);
    const bool want[4] = {true, false, false, true};
    for (int k = 0; k < 4; ++k) {
        uint32_t u;
        const float f = common_V4Lane(both, k);
        std::memcpy(&u, &f, sizeof u);
        EXPECT_EQ(u, want[k] ? 0xffffffffu : 0u) << k;
    }
    float cell[3] = {9.0f, 9.0f, 9.0f};
    const common_V4 one = common_V4Load1(&av[2]);
    EXPECT_TRUE(SameBits(common_V4First(one), nanBits));
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(one, k), 0.0f)) << k;
    common_V4Store1(&cell[1], b);
    EXPECT_EQ(cell[0], 9.0f);
    EXPECT_EQ(cell[1], 5.0f);
    EXPECT_EQ(cell[2], 9.0f);
    EXPECT_TRUE(SameBits(common_V4First(a), 1.0f));
    alignas(16) const float aligned[4] = {av[0], av[1], av[2], av[3]};
    const common_V4 la = common_V4LoadAligned(aligned);
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(SameBits(common_V4Lane(la, k), av[k])) << k;
}

}  // namespace
