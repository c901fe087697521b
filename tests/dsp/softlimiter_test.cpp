// The output soft limiter: its static curve (the level a steady input settles at: unchanged up
// to 0.25, held at 0.25 up to 0.25 / minimum gain, minimum gain x input above), which is
// bounded and monotonic; the gain staying within [minimum, 1]; the +1 dB a second recovery of
// the stored per-rate steps; block-split independence; the disabled path and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/softlimiter/softlimiter.h"

namespace {

constexpr int32_t kRates[3] = {48000, 44100, 32000};

softlimiter_State Limiter(int32_t rate, float minimumGain = 0.4375f) {
    softlimiter_State st;
    EXPECT_EQ(softlimiter_Init(&st), ORV_OK);
    EXPECT_EQ(softlimiter_SetSampleRate(&st, rate), ORV_OK);
    st.minimumGain = minimumGain;
    return st;
}

// Level at which a steady input of amplitude a (alternating sign, equal on both channels)
// settles after `seconds`.
float SettledLevel(softlimiter_State* st, float a, int32_t rate, double seconds = 1.0) {
    const int n = static_cast<int>(seconds * rate);
    std::vector<float> L(n), R(n);
    for (int i = 0; i < n; ++i) L[i] = R[i] = (i % 2 ? -a : a);
    orv_ChannelSet io{L.data(), R.data()};
    EXPECT_EQ(softlimiter_Process(st, &io, n), ORV_OK);
    return std::fabs(L[n - 1]);
}

TEST(SoftLimiterRate, StoresThePrintedStepsWhichRiseOneDecibelASecond) {
    const float printed[3] = {2.3985303e-06f, 2.6106454e-06f, 3.5977957e-06f};
    for (int k = 0; k < 3; ++k) {
        softlimiter_State st = Limiter(kRates[k]);
        EXPECT_EQ(st.release, printed[k]);
        EXPECT_EQ(st.gain, 1.0f);
        const double exact = std::log(10.0) / (20.0 * kRates[k]);
        EXPECT_NEAR(st.release / exact, 1.0, 2e-6) << kRates[k];
    }
}

TEST(SoftLimiterRate, AnotherRateIsRefusedAndChangesNothing) {
    softlimiter_State st = Limiter(48000);
    st.gain = 0.5f;
    EXPECT_EQ(softlimiter_SetSampleRate(&st, 96000), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(st.release, 2.3985303e-06f);
    EXPECT_EQ(st.gain, 0.5f);
    EXPECT_EQ(softlimiter_SetSampleRate(nullptr, 48000), ORV_ERR_RANGE);
    EXPECT_EQ(softlimiter_ReleaseFor(22050), 0.0f);
}

TEST(SoftLimiterCurve, QuietInputPassesUntouched) {
    for (int32_t rate : kRates) {
        softlimiter_State st = Limiter(rate);
        for (float a : {0.0f, 0.1f, 0.25f}) {
            EXPECT_EQ(SettledLevel(&st, a, rate, 0.1), a) << rate;
            EXPECT_EQ(st.gain, 1.0f);
        }
    }
}

TEST(SoftLimiterCurve, LoudInputSettlesAtTheThresholdOrTheMinimumGainAndIsMonotonic) {
    const float levels[] = {0.3f, 0.4f, 0.5f, 0.571f, 0.6f, 0.8f, 1.0f, 1.5f, 2.0f, 4.0f, 8.0f};
    for (int32_t rate : kRates) {
        float previous = 0.25f;
        for (float a : levels) {
            softlimiter_State st = Limiter(rate);
            const float out = SettledLevel(&st, a, rate);
            // Bounded: never louder than the input, never below minimum gain x input.
            EXPECT_LE(out, a);
            EXPECT_GE(out, 0.4375f * a * (1.0f - 1e-6f));
            const float expected = std::fmax(0.25f, 0.4375f * a);
            EXPECT_NEAR(out, expected, 2e-3f) << rate << " " << a;
            EXPECT_GE(out, previous - 1e-6f) << "curve falls at " << a;
            EXPECT_GE(st.gain, st.minimumGain);
            EXPECT_LE(st.gain, 1.0f);
            previous = out;
        }
    }
}

TEST(SoftLimiterCurve, OneDecibelOfRecoveryForEverySecondBelowTheThreshold) {
    for (int32_t rate : kRates) {
        softlimiter_State st = Limiter(rate);
        st.gain = 0.5f;
        std::vector<float> L(rate, 0.0f), R(rate, 0.0f);
        orv_ChannelSet io{L.data(), R.data()};
        ASSERT_EQ(softlimiter_Process(&st, &io, rate), ORV_OK);
        // Each step is a few ulps of g, so single-precision rounding shifts the rate slightly.
        EXPECT_NEAR(20.0 * std::log10(st.gain / 0.5), 1.0, 0.01) << rate;
        // Recovery stops at unity.
        for (int s = 0; s < 7; ++s) ASSERT_EQ(softlimiter_Process(&st, &io, rate), ORV_OK);
        EXPECT_EQ(st.gain, 1.0f);
    }
}

TEST(SoftLimiterGain, StaysWithinMinimumAndUnityOnLoudNoiseAndIgnoresBlockSplits) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    const int n = 4000;
    std::vector<float> L(n), R(n);
    for (int i = 0; i < n; ++i) {
        const float env = (i / 500) % 2 ? 0.05f : 1.0f;
        L[i] = env * u(gen);
        R[i] = env * u(gen);
    }
    std::vector<float> L1 = L, R1 = R, L2 = L, R2 = R;
    softlimiter_State whole = Limiter(44100, 0.25f);
    softlimiter_State split = whole;
    orv_ChannelSet io{L1.data(), R1.data()};
    ASSERT_EQ(softlimiter_Process(&whole, &io, n), ORV_OK);
    for (int pos = 0, k = 0; pos < n; ++k) {
        const int len = std::min(1 + (k * 37) % 113, n - pos);
        orv_ChannelSet part{L2.data() + pos, R2.data() + pos};
        ASSERT_EQ(softlimiter_Process(&split, &part, len), ORV_OK);
        EXPECT_GE(split.gain, 0.25f);
        EXPECT_LE(split.gain, 1.0f);
        pos += len;
    }
    EXPECT_EQ(L1, L2);
    EXPECT_EQ(R1, R2);
    EXPECT_EQ(whole.gain, split.gain);
    // Every sample was scaled by a gain of at most 1 and at least the minimum.
    for (int i = 0; i < n; ++i) {
        EXPECT_LE(std::fabs(L1[i]), std::fabs(L[i]));
        EXPECT_GE(std::fabs(L1[i]), 0.25f * std::fabs(L[i]) * (1.0f - 1e-6f));
    }
}

TEST(SoftLimiterGain, TheLouderChannelDrivesBothWithTheSameGain) {
    softlimiter_State st = Limiter(48000);
    std::vector<float> L(256, 0.0f), R(256, 0.9f);
    orv_ChannelSet io{L.data(), R.data()};
    L[0] = 0.1f;
    ASSERT_EQ(softlimiter_Process(&st, &io, 256), ORV_OK);
    EXPECT_EQ(L[0], 0.1f);  // first sample: gain still 1.0
    EXPECT_EQ(R[0], 0.9f);
    const float g1 = 1.05f - 0.2f * 0.9f;  // after the first sample
    EXPECT_EQ(R[1], 0.9f * g1);
    EXPECT_LT(st.gain, 1.0f);
}

TEST(SoftLimiterRefusals, DisabledDoesNothingAndBadCallsChangeNothing) {
    softlimiter_State st;
    ASSERT_EQ(softlimiter_Init(&st), ORV_OK);
    EXPECT_EQ(st.enable, 1u);
    EXPECT_EQ(st.minimumGain, 0.25f);
    EXPECT_EQ(st.release, 0.0f);
    std::vector<float> L(16, 0.9f), R(16, -0.9f);
    orv_ChannelSet io{L.data(), R.data()};
    // Enabled before a rate: the gain could never recover, so the call is refused.
    EXPECT_EQ(softlimiter_Process(&st, &io, 16), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(L[0], 0.9f);
    st.enable = 0;
    EXPECT_EQ(softlimiter_Process(&st, &io, 16), ORV_OK);
    EXPECT_EQ(L, std::vector<float>(16, 0.9f));
    EXPECT_EQ(R, std::vector<float>(16, -0.9f));

    softlimiter_State ready = Limiter(32000);
    const softlimiter_State before = ready;
    orv_ChannelSet noRight{L.data(), nullptr};
    EXPECT_EQ(softlimiter_Process(nullptr, &io, 16), ORV_ERR_RANGE);
    EXPECT_EQ(softlimiter_Process(&ready, nullptr, 16), ORV_ERR_RANGE);
    EXPECT_EQ(softlimiter_Process(&ready, &noRight, 16), ORV_ERR_RANGE);
    EXPECT_EQ(softlimiter_Process(&ready, &io, 0), ORV_OK);
    EXPECT_EQ(softlimiter_Process(&ready, &io, -5), ORV_OK);
    EXPECT_EQ(ready.gain, before.gain);
    EXPECT_EQ(L, std::vector<float>(16, 0.9f));
    EXPECT_EQ(softlimiter_Init(nullptr), ORV_ERR_RANGE);
}

}  // namespace
