// Cascades side by side in lanes give the bits of each cascade run alone; live sections skip
// only trailing unit sections and let a shortened cascade's states drain.
#include "dsp/common/orv_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_fpmode.h"

namespace {

// A stable section with random poles and zeros.
void RandomSection(std::mt19937& rng, float* c) {
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    const float r = 0.5f + 0.45f * std::abs(u(rng)), t = u(rng);
    c[0] = u(rng);
    c[1] = u(rng);
    c[2] = u(rng);
    c[3] = 2.0f * r * t;  // -a1
    c[4] = -r * r;        // -a2
}

TEST(CascadeLanes, EveryLaneMatchesItsCascadeRunAloneBitForBit) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.3f);
    for (int32_t lanes = 1; lanes <= COMMON_MAX_LANES; ++lanes) {
        for (int32_t n : {1, 63, 64, 65, 256, 300}) {
            const int32_t sections = 3;
            std::vector<std::vector<float>> coefs(lanes,
                                                  std::vector<float>(5 * sections + 1, 1.0f));
            std::vector<std::vector<float>> x(lanes), ref(lanes), st(lanes), refSt(lanes);
            std::vector<common_Lane> l(lanes);
            for (int32_t k = 0; k < lanes; ++k) {
                for (int32_t s = 0; s < sections; ++s) RandomSection(rng, coefs[k].data() + 5 * s);
                x[k].resize(n);
                for (float& v : x[k]) v = g(rng);
                ref[k] = x[k];
                st[k] = {0.1f, -0.2f, 0.05f, 0.0f, 1e-20f, -3e-16f};
                refSt[k] = st[k];
                l[k] = {x[k].data(), coefs[k].data(), st[k].data()};
                for (int32_t s = 0; s < sections; ++s) {
                    common_BiquadCoefs c;
                    std::memcpy(&c, coefs[k].data() + 5 * s, sizeof c);
                    common_BiquadDF2T(ref[k].data(), n, &c, refSt[k].data() + 2 * s);
                }
            }
            common_BiquadCascadeLanes(l.data(), lanes, n, 0, sections);
            for (int32_t k = 0; k < lanes; ++k) {
                EXPECT_EQ(std::memcmp(x[k].data(), ref[k].data(), sizeof(float) * n), 0)
                    << lanes << " lanes, " << n << " samples, lane " << k;
                EXPECT_EQ(std::memcmp(st[k].data(), refSt[k].data(), sizeof(float) * 6), 0)
                    << lanes << " lanes, " << n << " samples, lane " << k;
            }
        }
    }
}

// The wavefront packs two sections a vector for two lanes and four for one, and runs at most
// four vectors at once: section counts across those boundaries, blocks shorter than the
// wavefront's fill, and a run that starts past section 0, lane by lane against the scalar
// sections, with NaN, infinity and values below the flush limit among the states and samples.
TEST(CascadeLanes, WavefrontMatchesTheScalarSectionsForEveryPackingAndLength) {
    std::mt19937 rng(17);
    std::normal_distribution<float> g(0.0f, 0.3f);
    for (int32_t lanes = 1; lanes <= COMMON_MAX_LANES; ++lanes) {
        for (int32_t sections : {1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 33}) {
            for (int32_t n : {1, 2, 3, 5, 8, 13, 31, 64, 67, 256}) {
                const int32_t first = sections > 3 ? 2 : 0;
                const int32_t total = first + sections;
                std::vector<std::vector<float>> coefs(lanes), x(lanes), ref(lanes), st(lanes),
                    refSt(lanes);
                std::vector<common_Lane> l(lanes);
                for (int32_t k = 0; k < lanes; ++k) {
                    coefs[k].assign(5 * total + 1, 1.0f);
                    for (int32_t s = 0; s < total; ++s) RandomSection(rng, coefs[k].data() + 5 * s);
                    x[k].resize(n);
                    for (float& v : x[k]) v = g(rng);
                    st[k].resize(2 * total);
                    for (float& v : st[k]) v = 0.1f * g(rng);
                    st[k][2 * first] = 3e-16f;  // flushed at the end of the call
                }
                if (n > 4) x[lanes - 1][n / 2] = std::numeric_limits<float>::quiet_NaN();
                if (lanes > 1 && n > 2) x[0][1] = std::numeric_limits<float>::infinity();
                for (int32_t k = 0; k < lanes; ++k) {
                    ref[k] = x[k];
                    refSt[k] = st[k];
                    l[k] = {x[k].data(), coefs[k].data(), st[k].data()};
                    for (int32_t s = first; s < total; ++s) {
                        common_BiquadCoefs c;
                        std::memcpy(&c, coefs[k].data() + 5 * s, sizeof c);
                        common_BiquadDF2T(ref[k].data(), n, &c, refSt[k].data() + 2 * s);
                    }
                }
                common_BiquadCascadeLanes(l.data(), lanes, n, first, sections);
                for (int32_t k = 0; k < lanes; ++k) {
                    ASSERT_EQ(std::memcmp(x[k].data(), ref[k].data(), sizeof(float) * n), 0)
                        << lanes << " lanes, " << sections << " sections, n " << n << ", lane "
                        << k;
                    ASSERT_EQ(std::memcmp(st[k].data(), refSt[k].data(), sizeof(float) * 2 * total),
                              0)
                        << lanes << " lanes, " << sections << " sections, n " << n << ", lane "
                        << k;
                }
            }
        }
    }
}

// The cascade runner with gains before the cascades: cascades of different live lengths (the
// longer ones finish alone), a disabled one that only takes its gain, and a gain of exactly 1.0
// that is not applied (under denormals-are-zero a multiply by 1.0 would clear a value below
// the normal range), against scale, sections and final gain run one after the other.
TEST(CascadeLanes, RunnerGivesTheBitsOfGainSectionsAndFinalGainInTurn) {
    const orv_DenormalScope fpmode;
    std::mt19937 rng(23);
    std::normal_distribution<float> g(0.0f, 0.3f);
    struct Case {
        int32_t count;
        int32_t live[4];
        bool enabled[4];
        float pre[4];
    };
    const Case cases[] = {
        {2, {1, 1}, {true, true}, {0.5f, 0.5f}},
        {2, {0, 0}, {true, true}, {0.5f, 1.0f}},
        {2, {3, 12}, {true, true}, {1.0f, 0.25f}},
        {1, {7}, {true}, {2.0f}},
        {3, {2, 0, 5}, {true, false, true}, {0.5f, 1.0f, 1.0f}},
        {4, {4, 4, 2, 6}, {true, false, true, true}, {0.5f, 3.0f, 1.0f, 0.125f}},
    };
    for (const Case& cs : cases) {
        constexpr int32_t kN = 96, kMax = 12;
        std::vector<float> coefs[4], st[4], refSt[4], x[4], ref[4];
        common_IirCascade casc[4];
        common_IirCascade* cp[4];
        float* xp[4];
        for (int32_t k = 0; k < cs.count; ++k) {
            coefs[k].assign(5 * kMax + 1, 0.0f);
            for (int32_t s = 0; s < kMax; ++s) RandomSection(rng, coefs[k].data() + 5 * s);
            const float unit[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t s = cs.live[k]; s < kMax; ++s)
                std::memcpy(coefs[k].data() + 5 * s, unit, sizeof unit);
            coefs[k][5 * kMax] = k == 0 ? 1.0f : 0.8f;
            st[k].assign(2 * kMax, 0.0f);
            casc[k] = {cs.enabled[k] ? 1 : 0, 2 * kMax, 0, nullptr, st[k].data(), 0, 0};
            ASSERT_EQ(common_SetCascadeCoefs(&casc[k], 2 * kMax, coefs[k].data()), ORV_OK);
            common_SetLiveSections(&casc[k]);
            ASSERT_EQ(casc[k].live, cs.live[k]);
            refSt[k] = st[k];
            cp[k] = &casc[k];
        }
        for (int block = 0; block < 3; ++block) {
            for (int32_t k = 0; k < cs.count; ++k) {
                x[k].resize(kN);
                for (float& v : x[k]) v = g(rng);
                x[k][5] = 1e-40f;
                ref[k] = x[k];
                xp[k] = x[k].data();
                if (cs.pre[k] != 1.0f) common_ScaleFloats(ref[k].data(), kN, cs.pre[k]);
                if (!cs.enabled[k]) continue;
                // The first block still drains the sections that left the live range.
                const int32_t run = block == 0 ? kMax : cs.live[k];
                for (int32_t s = 0; s < run; ++s) {
                    common_BiquadCoefs c;
                    std::memcpy(&c, coefs[k].data() + 5 * s, sizeof c);
                    common_BiquadDF2T(ref[k].data(), kN, &c, refSt[k].data() + 2 * s);
                }
                common_ScaleFloats(ref[k].data(), kN, coefs[k][5 * kMax]);
            }
            common_RunCascades(cp, xp, cs.count, kN, cs.pre);
            for (int32_t k = 0; k < cs.count; ++k) {
                ASSERT_EQ(std::memcmp(x[k].data(), ref[k].data(), sizeof(float) * kN), 0)
                    << cs.count << " cascades, block " << block << ", cascade " << k;
                EXPECT_EQ(std::memcmp(st[k].data(), refSt[k].data(), sizeof(float) * 2 * kMax), 0);
            }
        }
    }
}

TEST(CascadeLanes, LiveSectionsSkipTrailingUnitSectionsAndDrainOneBlockAfterShrinking) {
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 0.3f);
    constexpr int32_t kSections = 4, kN = 64;
    std::vector<float> coefs(5 * kSections + 1);
    for (int32_t s = 0; s < kSections; ++s) RandomSection(rng, coefs.data() + 5 * s);
    coefs[5 * kSections] = 0.75f;
    const float unit[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(coefs.data() + 15, unit, sizeof unit);  // section 3 unused
    std::vector<float> st(2 * kSections, 0.0f), refSt(2 * kSections, 0.0f);
    common_IirCascade c = {1, 2 * kSections, 0, nullptr, st.data(), 0, 0};
    ASSERT_EQ(common_SetCascadeCoefs(&c, 2 * kSections, coefs.data()), ORV_OK);
    common_SetLiveSections(&c);
    EXPECT_EQ(c.live, 3);
    common_IirCascade* cc = &c;
    for (int block = 0; block < 6; ++block) {
        if (block == 2) {
            // Sections 1 and 2 switched off: their states still hold the last block's words.
            std::memcpy(coefs.data() + 5, unit, sizeof unit);
            std::memcpy(coefs.data() + 10, unit, sizeof unit);
            common_SetLiveSections(&c);
            EXPECT_EQ(c.live, 1);
            EXPECT_EQ(c.drain, 3);
        }
        std::vector<float> x(kN);
        for (float& v : x) v = g(rng);
        std::vector<float> ref = x;
        float* px = x.data();
        common_RunCascades(&cc, &px, 1, kN);
        common_BiquadCascade(ref.data(), kN, coefs.data(), refSt.data(), kSections);
        EXPECT_EQ(std::memcmp(x.data(), ref.data(), sizeof(float) * kN), 0) << "block " << block;
        EXPECT_EQ(c.drain, 0);
    }
}

}  // namespace
