// Butterworth cascades against scipy's designs and the analytic response.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/design/design.h"
#include "dsp/design_response.h"

namespace {

using namespace design_test;

// One reference design with its complex response at 24 frequencies. The table included below is
// made of these, so the type has to be declared before the include.
struct ButterOracleCase {
    int highpass;
    int order;
    double fc;
    int fs;
    double f[24], re[24], im[24];
};
#include "oracles/design_butterworth.inc"

// Allocates five coefficients for each section plus one gain word, all preset to -7. An odd order
// needs a section for its single pole, so order 5 takes 3 sections and 16 floats. A refused design
// is returned as untouched -7s.
std::vector<float> Design(bool highpass, float fc, int32_t order, int32_t fs,
                          int32_t* status = nullptr) {
    std::vector<float> c(5 * ((order + 1) / 2) + 1, -7.0f);
    const int32_t st = highpass ? design_ButterworthHighpass(fc, order, fs, c.data())
                                : design_ButterworthLowpass(fc, order, fs, c.data());
    if (status) *status = st;
    return c;
}

TEST(DesignButterworth, CascadeMatchesScipyComplexResponse) {
    for (const ButterOracleCase& k : kButterOracle) {
        SCOPED_TRACE(testing::Message() << (k.highpass ? "HP" : "LP") << " order " << k.order
                                        << " fc " << k.fc << " fs " << k.fs);
        int32_t st = -1;
        const std::vector<float> c = Design(k.highpass != 0, float(k.fc), k.order, k.fs, &st);
        ASSERT_EQ(st, ORV_OK);
        // Float coefficients: a pole pair at distance ~K from z = 1 moves by ~1e-7 / K, so
        // low corners carry a response error of order 1e-7 / K^2 whatever the design.
        const double K = std::tan(kPi * k.fc / k.fs);
        // K = 0.01, a corner near 153 Hz at 48 kHz, allows an extra 3e-4. At high corners the term
        // vanishes beside the fixed tolerance.
        const double conditioning = 3e-8 / (K * K);
        for (int i = 0; i < 24; ++i) {
            const cd ref(k.re[i], k.im[i]);
            const cd h = CascadeResponse(c.data(), (k.order + 1) / 2, k.f[i], k.fs);
            // The difference is taken between complex values, so a wrong phase or sign fails here
            // even if the magnitude is right.
            EXPECT_NEAR(std::abs(h - ref), 0.0, 2e-4 + 1e-3 * std::abs(ref) + conditioning)
                << "at " << k.f[i];
        }
    }
}

TEST(DesignButterworth, EveryOrderFollowsTheAnalyticPowerResponseAndIsHalfPowerAtTheCorner) {
    // No conditioning term is needed for these corners. The lowest, 300 Hz at 32 kHz, has K of
    // about 0.0295, which makes the term about 3.5e-5, below the tolerances used.
    const struct {
        float fc;
        int32_t fs;
    } corners[] = {{1000.0f, 48000}, {7000.0f, 44100}, {300.0f, 32000}};
    for (int hp = 0; hp < 2; ++hp) {
        for (const auto& k : corners) {
            for (int32_t order = 1; order <= 8; ++order) {
                SCOPED_TRACE(testing::Message() << hp << " " << k.fc << " " << order);
                const std::vector<float> c = Design(hp != 0, k.fc, order, k.fs);
                const int32_t S = (order + 1) / 2;
                // A Butterworth power response is 1 / (1 + W^(2N)), which is one half at W = 1
                // whatever the order.
                EXPECT_NEAR(std::norm(CascadeResponse(c.data(), S, k.fc, k.fs)), 0.5, 1e-4);
                for (double hz = 20.0; hz < 0.5 * k.fs; hz *= 1.37) {
                    const double ref = ButterworthPower(hp != 0, order, k.fc, hz, k.fs);
                    EXPECT_NEAR(std::norm(CascadeResponse(c.data(), S, hz, k.fs)), ref,
                                2e-4 + 1e-3 * ref)
                        << "at " << hz;
                }
            }
        }
    }
}

TEST(DesignButterworth, OddOrdersPutTheFirstOrderSectionFirstAndWriteOnlyTheirBlock) {
    for (int hp = 0; hp < 2; ++hp) {
        // Order 5 fills three sections and the gain, words 0 to 15; the four extra words are
        // guards against writing past the block.
        std::vector<float> c(5 * 3 + 1 + 4, -7.0f);
        const int32_t st = hp ? design_ButterworthHighpass(500.0f, 5, 48000, c.data())
                              : design_ButterworthLowpass(500.0f, 5, 48000, c.data());
        ASSERT_EQ(st, ORV_OK);
        // A first-order section is stored in the five-word layout with its second-delay terms at
        // exactly zero. That is how it is told apart from the second-order sections checked below.
        EXPECT_EQ(c[2], 0.0f);
        EXPECT_EQ(c[4], 0.0f);
        EXPECT_EQ(c[1], hp ? -c[0] : c[0]);
        for (int i = 1; i < 3; ++i) {
            EXPECT_NE(c[5 * i + 4], 0.0f);
            // The numerators are (1 + z^-1)^2 or (1 - z^-1)^2 times b0, so the middle term is
            // exactly plus or minus twice the first. Doubling a float is exact, hence the strict
            // comparison.
            EXPECT_EQ(c[5 * i + 1], (hp ? -2.0f : 2.0f) * c[5 * i]);
        }
        EXPECT_EQ(c[15], 1.0f);
        for (int i = 16; i < 20; ++i) EXPECT_EQ(c[i], -7.0f);
    }
}

TEST(DesignButterworth, FirstOrderLowpassAtAQuarterOfTheRateIsTheTwoTapAverage) {
    // At a quarter of the rate K = tan(pi / 4) = 1, so b0 = K / (1 + K) = 0.5 and the feedback (1
    // - K) / (1 + K) vanishes. The tangent is rounded, so these words are compared with a
    // tolerance while the structural zeros are exact.
    const std::vector<float> c = Design(false, 12000.0f, 1, 48000);
    EXPECT_NEAR(c[0], 0.5f, 1e-7);
    EXPECT_NEAR(c[1], 0.5f, 1e-7);
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_NEAR(c[3], 0.0f, 1e-7);
    EXPECT_EQ(c[4], 0.0f);
    EXPECT_EQ(c[5], 1.0f);
}

TEST(DesignButterworth, CornersFromTheIntegerHalfRateUpAreRefusedWithNothingWritten) {
    for (int hp = 0; hp < 2; ++hp) {
        int32_t st = -1;
        // Just below the limit of 22050 must still be designed; the limit itself is already
        // refused.
        std::vector<float> c = Design(hp != 0, 22049.9f, 2, 44100, &st);
        EXPECT_EQ(st, ORV_OK);
        EXPECT_EQ(c[5], 1.0f);
        for (const float fc : {22050.0f, 30000.0f}) {
            c = Design(hp != 0, fc, 2, 44100, &st);
            EXPECT_EQ(st, ORV_ERR_RANGE);
            for (const float v : c) EXPECT_EQ(v, -7.0f);
        }
        // An odd rate halves to its integer quotient.
        c = Design(hp != 0, 5000.0f, 3, 10001, &st);
        // 10001 / 2 is 5000 in integer arithmetic, so a 5000 Hz corner is refused although it lies
        // below the true half rate of 5000.5 Hz.
        EXPECT_EQ(st, ORV_ERR_RANGE);
    }
}

TEST(DesignButterworth, OrderZeroWritesOnlyTheGainAndNegativeOrdersAreRefused) {
    float c[3] = {-7.0f, -7.0f, -7.0f};
    // A cascade of no sections consists of its gain word alone, so order zero succeeds and writes
    // a single 1.
    EXPECT_EQ(design_ButterworthLowpass(1000.0f, 0, 48000, c), ORV_OK);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_EQ(c[1], -7.0f);
    // The guard value is put back first; otherwise the 1 left by the accepted call would hide what
    // the refused calls do.
    c[0] = -7.0f;
    EXPECT_EQ(design_ButterworthHighpass(1000.0f, -1, 48000, c), ORV_ERR_RANGE);
    EXPECT_EQ(design_ButterworthLowpass(1000.0f, -3, 48000, c), ORV_ERR_RANGE);
    EXPECT_EQ(c[0], -7.0f);
    // The other arguments are valid here, so the refusal comes from the null output alone.
    EXPECT_EQ(design_ButterworthLowpass(1000.0f, 2, 48000, nullptr), ORV_ERR_RANGE);
}

}  // namespace
