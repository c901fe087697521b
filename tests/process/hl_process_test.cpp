// ORVTech_HL from the inside: the decibel conversion and what a state copy hands over.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "process/ORVTech_HL.h"
#include "process/ORVTech_KTEPlus.h"

namespace {

TEST(ORVTechHL, DecibelConversionStaysWithinAFewFloatStepsOfTheRequest) {
    for (int32_t dB = -30; dB <= 30; ++dB) {
        const float g = ORVTech_HL::DbToLinearExact(dB);
        // The cast truncates toward zero, so a gain a hair too small for 5 dB, reading 4.9999995,
        // would count as 4.
        EXPECT_EQ(static_cast<int32_t>(20.0f * std::log10(g)), dB) << dB;
        const float exact = std::pow(10.0f, static_cast<float>(dB) * 0.05f);
        // The nextafter difference is one float step at the size of exact, so the tolerance scales
        // with the gain.
        EXPECT_LE(std::fabs(g - exact), 4.0f * (std::nextafter(exact, 1e9f) - exact)) << dB;
    }
    // A request for -4 dB is not answered with -4.5 dB.
    EXPECT_NEAR(ORVTech_HL::DbToLinearExact(-4), 0.6309573f, 1e-6f);
    EXPECT_EQ(ORVTech_HL::DbToLinearExact(0), 1.0f);
}

TEST(ORVTechHL, StateCopyHandsOverTheBoostTargetAndHeldSample) {
    ORVTech_HL a, b;
    ORVTech_KTEPlus other;
    std::vector<float> l(256), r(256);
    for (int i = 0; i < 256; ++i) l[i] = r[i] = 2.0f * std::sin(0.05f * static_cast<float>(i));
    ORVChannelBuffer c1 = {r.data(), 1, 0, nullptr}, c0 = {l.data(), 0, 0, &c1};
    ASSERT_TRUE(a.Process(&c0, &c0, 256, nullptr));
    // This reference follows a's live state, while before, taken below, is a separate copy of b's.
    const hardlimiter_AdaptiveState& src = *a.Limiter()->state;
    // Without a difference beforehand, the equalities after the copy would prove nothing.
    ASSERT_NE(src.boostTarget, b.Limiter()->state->boostTarget);

    const hardlimiter_AdaptiveState before = *b.Limiter()->state;
    // A process of another type must be refused, leaving b's state as it was.
    EXPECT_FALSE(b.CopyStateFrom(&other));
    EXPECT_EQ(b.Limiter()->state->boostTarget, before.boostTarget);
    EXPECT_EQ(b.Limiter()->state->delayL[0], before.delayL[0]);

    ASSERT_TRUE(b.CopyStateFrom(&a));
    EXPECT_EQ(b.Limiter()->state->boostTarget, src.boostTarget);
    EXPECT_EQ(b.Limiter()->state->delayL[0], src.delayL[0]);
    // Comparing right with left works because both of a's input channels were filled with the same
    // samples.
    EXPECT_EQ(b.Limiter()->state->delayR[0], src.delayL[0]);
}

}  // namespace
