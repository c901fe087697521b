// Cascades side by side in lanes give the bits of each cascade run alone; live sections skip
// only trailing unit sections and let a shortened cascade's states drain.
#include "dsp/common/orv_lanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dsp/common/orv_common.h"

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
