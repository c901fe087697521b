// Tests of orv_mv3d's steered delays: rate values, reset and tracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "dsp/mv3d/mv3d.h"
#include "support/alloc_probe.h"

namespace {

// Runs the steered delay network on hand-built state and checks its tuned values, tap positions,
// gains and exact output. A Net zeroes a state record and a delay block, links them, applies a
// steering preset and then usually a rate, because the rate step places the taps from values the
// preset has set. Tests write trackers, weights or taps straight into those records, run a block
// in place and read the same records back. Tap positions are compared as distances behind the
// write position, modulo the line length kept here. Refusal tests compare whole records byte for
// byte around the call.
constexpr int32_t kLine = mv3d_LineLength;

// Each array lists five coefficients in memory order from b0, because the tests walk five
// consecutive floats from the first member of a coefficient record.
struct ExpectedRate {
    int32_t rate;
    // Analysis window length in samples, close to two milliseconds at each rate: 96 / 48000 = 2
    // ms, 88 / 44100 = 1.995 ms, 64 / 32000 = 2 ms. The fixed input tap reads this far back.
    int32_t d;
    // Weights given to a tracker's old value. A weight of 1 holds the tracker where it is, which
    // several tests use to freeze it, and a value closer to 1 moves it more slowly.
    float attack, release;
    float outputEq[5], boostEq1[5], boostEq2[5];
};

// The checks use exact equality, so these literals carry enough digits to name one float: nine
// significant digits reproduce any single-precision value. Shortening one could change its bits
// and fail the comparison.
const ExpectedRate kRates[3] = {
    {48000,
     96,
     0.991074979f,
     0.999652803f,
     {1.34116638f, -1.15558052f, 0.30216065f, 0.77070868f, -0.211883917f},
     {1.00741243f, -1.93438399f, 0.935332239f, 1.93438399f, -0.942744672f},
     {1.00425839f, -1.98835468f, 0.984798551f, 1.98835468f, -0.989056945f}},
    {44100,
     88,
     0.990074992f,
     0.999602795f,
     {1.33465993f, -1.04639089f, 0.253606975f, 0.686152339f, -0.180228904f},
     {1.00804794f, -1.92795694f, 0.929787457f, 1.92795694f, -0.937835455f},
     {1.00463271f, -1.98726344f, 0.983462155f, 1.98726344f, -0.988094926f}},
    {32000,
     64,
     0.986999989f,
     0.999450028f,
     {1.25f, -0.107138917f, 0.281621128f, -0.0507165827f, -0.211883917f},
     {1.01096559f, -1.89677036f, 0.904334128f, 1.89677036f, -0.915299654f},
     {1.00637019f, -1.98205447f, 0.977259755f, 1.98205447f, -0.983630002f}},
};

// The short form of Run takes the length from L alone, so R has to be at least as long.
struct Signal {
    std::vector<float> L, R;
};

// A constant input makes tracker states easy to plant: a channel held at 0.01 with its tracker
// already at 0.01 gives a window update nothing to move.
Signal Constant(size_t n, float l, float r) {
    return {std::vector<float>(n, l), std::vector<float>(n, r)};
}

// A network record as the engine's defaults leave it (level trackers, output gains, weights
// and automatic output gain 1.0, ratio tracker and crossfade 0, output weighting 1), with the
// given steering preset applied and, when a rate is given, the rate installed.
struct Net {
    // Both records sit on the heap, so the raw link from the state to its delay block keeps a
    // valid address for as long as the Net owns them, and the lines stay off the test's stack.
    std::unique_ptr<mv3d_State> m = std::make_unique<mv3d_State>();
    std::unique_ptr<mv3d_DelayBlock> b = std::make_unique<mv3d_DelayBlock>();
    // Preset before rate is the order to keep. A preset moves just the current steered taps, so
    // applying it after the rate would leave the previous and feedback taps at the earlier offset.
    // A rate of 0 means none is installed, which the refusal test relies on.
    explicit Net(int32_t rate, uint32_t preset = 2) {
        // Clears the padding as well as the fields, since later checks compare whole records with
        // memcmp and stray bytes would count as differences.
        std::memset(m.get(), 0, sizeof(mv3d_State));
        std::memset(b.get(), 0, sizeof(mv3d_DelayBlock));
        m->delay = b.get();
        m->outputWeighting = 1;
        m->leftLevelTracker = m->rightLevelTracker = 1.0f;
        m->leftOutputGain = m->rightOutputGain = 1.0f;
        m->autoOutputGain = 1.0f;
        m->directWeight = m->steeredWeight = m->feedbackWeight = 1.0f;
        m->steeringPreset = preset;
        // The ASSERT_ macros return from the enclosing function and cannot be used in a
        // constructor, so a failure here is recorded and the test goes on.
        EXPECT_EQ(mv3d_ApplySteeringPreset(m.get()), ORV_OK);
        if (rate != 0) {
            EXPECT_EQ(mv3d_SetSteeringRate(m.get(), rate), ORV_OK);
        }
    }
    // Processes in place, so the signal holds the output afterwards. The offset lets one signal be
    // fed in consecutive pieces through the same network.
    int32_t Run(Signal& s, size_t offset, size_t n) {
        orv_ChannelSet io{s.L.data() + offset, s.R.data() + offset};
        return mv3d_ProcessSteeredDelays(m.get(), &io, static_cast<int32_t>(n));
    }
    int32_t Run(Signal& s) { return Run(s, 0, s.L.size()); }
    // How far behind its write position a tap reads, for the next sample.
    int32_t InputDelay(int c) const { return (b->inputWrite[c] - b->inputTap[c] + kLine) % kLine; }
    // Distance of the tap the crossfade starts from. Adding kLine before the remainder keeps the
    // result non-negative after a wrap: with the write position at 0 and the tap at kLine - 120,
    // the sum is 120.
    int32_t InputPrevDelay(int c) const {
        return (b->inputWrite[c] - b->inputPrevTap[c] + kLine) % kLine;
    }
    int32_t FixedDelay(int c) const {
        return (b->inputWrite[c] - b->inputFixedTap[c] + kLine) % kLine;
    }
    // Measured in the output line, unlike the three input distances. A result of 0 would be the
    // slot about to be written, so 1 is the shortest usable feedback delay.
    int32_t FeedbackDelay(int c) const {
        return (b->outputWrite[c] - b->outputTap[c] + kLine) % kLine;
    }
    // The distance helpers reduce modulo the line length and so hide a bad index: a tap at kLine
    // with the write position at 0 reads as a distance of 0. This check looks at the raw positions
    // instead.
    bool PositionsInsideLines() const {
        const int32_t* all[] = {b->inputWrite,  b->inputTap,  b->inputPrevTap, b->inputFixedTap,
                                b->outputWrite, b->outputTap, b->outputPrevTap};
        for (const int32_t* p : all)
            for (int c = 0; c < 2; ++c)
                if (p[c] < 0 || p[c] >= kLine) return false;
        return true;
    }
};

// Compares exactly, without a tolerance. Callers pass the address of b0, so got has to start a run
// of n adjacent floats.
void ExpectFloats(const float* got, const float* want, int n, const char* what) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], want[i]) << what << " word " << i;
}

// ---- Per-rate values, reset and presets ----

TEST(Mv3dSteeringRate, TunedValuesAreInstalledAndOtherRatesRefused) {
    for (const ExpectedRate& r : kRates) {
        const mv3d_RateValues* v = mv3d_GetRateValues(r.rate);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->analysisLength, r.d);
        EXPECT_EQ(v->attack, r.attack);
        EXPECT_EQ(v->release, r.release);
        ExpectFloats(&v->outputEq.b0, r.outputEq, 5, "output EQ");
        ExpectFloats(&v->boostEq1.b0, r.boostEq1, 5, "boost EQ 1");
        ExpectFloats(&v->boostEq2.b0, r.boostEq2, 5, "boost EQ 2");
        Net net(r.rate);
        EXPECT_EQ(net.m->analysisLength, r.d);
        EXPECT_EQ(net.m->attack, r.attack);
        EXPECT_EQ(net.m->release, r.release);
        // These compare addresses, not values: the state refers to the rate table's own
        // coefficients and keeps no copy of them.
        EXPECT_EQ(net.m->outputEq, &v->outputEq);
        EXPECT_EQ(net.m->boostEq1, &v->boostEq1);
        EXPECT_EQ(net.m->boostEq2, &v->boostEq2);
    }
    Net net(48000);
    const mv3d_State before = *net.m;
    // A rate without tuned values is turned down before anything is written. The byte comparison
    // shows that the 48000 Hz values from the earlier call remain installed.
    EXPECT_EQ(mv3d_SetSteeringRate(net.m.get(), 22050), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(std::memcmp(&before, net.m.get(), sizeof(before)), 0);
    EXPECT_EQ(mv3d_GetRateValues(96000), nullptr);
    EXPECT_EQ(mv3d_SetSteeringRate(nullptr, 48000), ORV_ERR_RANGE);
}

TEST(Mv3dSteeringRate, ResetStartsFromSilenceWithTapsAtRestAndKeepsTheTrackers) {
    for (const ExpectedRate& r : kRates) {
        Net net(r.rate);
        // Unequal channels over a thousand samples fill the lines and pull the trackers off their
        // starting values, so the checks below can tell a cleared field from one that was kept.
        Signal s = Constant(1000, 0.7f, -0.2f);
        ASSERT_EQ(net.Run(s), ORV_OK);
        // Planted by hand so that finding 0.3 again after the reset shows the crossfade is left
        // alone.
        net.m->crossfade = 0.3f;
        const mv3d_State kept = *net.m;
        mv3d_ResetDelayLines(net.m.get());
        const int32_t t = net.m->tapOffset;
        EXPECT_EQ(t, 32);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(net.b->inputWrite[c], 0);
            EXPECT_EQ(net.b->outputWrite[c], 0);
            // At 48000 Hz the steered taps rest 96 + 32 = 128 samples back, the fixed taps 96 and
            // the feedback taps 32. The current and previous taps coincide, so a fade between them
            // changes nothing.
            EXPECT_EQ(net.InputDelay(c), r.d + t);
            EXPECT_EQ(net.InputPrevDelay(c), r.d + t);
            EXPECT_EQ(net.FixedDelay(c), r.d);
            EXPECT_EQ(net.FeedbackDelay(c), t);
            EXPECT_EQ((net.b->outputWrite[c] - net.b->outputPrevTap[c] + kLine) % kLine, t);
            for (int i = 0; i < kLine; ++i) {
                ASSERT_EQ(net.b->inputLine[c][i], 0.0f);
                ASSERT_EQ(net.b->outputLine[c][i], 0.0f);
            }
            EXPECT_EQ(net.b->outputEqState[c][0], 0.0f);
            EXPECT_EQ(net.b->outputEqState[c][1], 0.0f);
        }
        EXPECT_EQ(net.b->windowCount, 0);
        EXPECT_EQ(net.b->leftEnergy, 0.0f);
        EXPECT_EQ(net.b->outputLevelTracker, 0.0f);
        EXPECT_EQ(net.m->ratioTracker, kept.ratioTracker);
        EXPECT_EQ(net.m->leftLevelTracker, kept.leftLevelTracker);
        EXPECT_EQ(net.m->rightLevelTracker, kept.rightLevelTracker);
        EXPECT_EQ(net.m->leftOutputGain, kept.leftOutputGain);
        EXPECT_EQ(net.m->directWeight, kept.directWeight);
        EXPECT_EQ(net.m->crossfade, 0.3f);
    }
}

TEST(Mv3dSteeringPreset, PresetsSetTheirValuesAndMoveOnlyTheCurrentSteeredTaps) {
    Net net(44100);
    EXPECT_EQ(net.m->ratioExponent, 3.0f);
    EXPECT_EQ(net.m->steeringGainLimit, 7.0f);
    EXPECT_EQ(net.m->delaySpan, 64.0f);
    EXPECT_EQ(net.m->steeringExponent, 1.2f);
    EXPECT_EQ(net.m->delayExponent, 0.15f);
    EXPECT_EQ(net.m->outputWeighting, 1u);

    // The preset number is read from the state, so the field is set first and the call then
    // applies it.
    net.m->steeringPreset = 0;
    ASSERT_EQ(mv3d_ApplySteeringPreset(net.m.get()), ORV_OK);
    EXPECT_EQ(net.m->ratioExponent, 1.0f);
    EXPECT_EQ(net.m->steeringGainLimit, 1.75f);
    EXPECT_EQ(net.m->delaySpan, 32.0f);
    EXPECT_EQ(net.m->tapOffset, 8);
    EXPECT_EQ(net.m->steeringExponent, 0.25f);
    EXPECT_EQ(net.m->delayExponent, 0.0f);
    EXPECT_EQ(net.m->outputWeighting, 0u);
    // Of the three distances, the current steered one alone moves, to 88 + 8 = 96. The previous
    // tap keeps 88 + 32 = 120 and the feedback tap keeps 32, both placed under preset 2 when the
    // rate was installed.
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(net.InputDelay(c), 88 + 8);
        EXPECT_EQ(net.InputPrevDelay(c), 88 + 32);
        EXPECT_EQ(net.FeedbackDelay(c), 32);
    }

    net.m->steeringPreset = 1;
    ASSERT_EQ(mv3d_ApplySteeringPreset(net.m.get()), ORV_OK);
    EXPECT_EQ(net.m->delayExponent, 0.1f);
    EXPECT_EQ(net.m->tapOffset, 32);

    // Presets run from 0 to 2. The copies of the state and of the delay block show that a refused
    // number changes neither scalars nor taps.
    net.m->steeringPreset = 3;
    const mv3d_State before = *net.m;
    const auto block = std::make_unique<mv3d_DelayBlock>(*net.b);
    EXPECT_EQ(mv3d_ApplySteeringPreset(net.m.get()), ORV_ERR_RANGE);
    EXPECT_EQ(std::memcmp(&before, net.m.get(), sizeof(before)), 0);
    EXPECT_EQ(std::memcmp(block.get(), net.b.get(), sizeof(mv3d_DelayBlock)), 0);

    // NaN fails ordinary ordered comparisons and has no defined integer value, so it must be
    // refused before it becomes a tap position. The same goes for a span far longer than the line.
    // The offset stays at 32 in both cases.
    EXPECT_EQ(mv3d_SetTapOffsets(net.m.get(), std::numeric_limits<float>::quiet_NaN()),
              ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_SetTapOffsets(net.m.get(), 1e9f), ORV_ERR_RANGE);
    EXPECT_EQ(net.m->tapOffset, 32);
}

// ---- Steering ----

// Right level one hundredth of the left with the trackers at their steady state (preset 2,
// t = 32): dL ~ 15.96 and dR ~ -31.85, so the steered delays are d + 17 and d + 63 and the
// output gains 16^0.2 and 1 / 32^0.2.
TEST(Mv3dSteering, SteadyStateAtOneHundredthOnTheRightGivesTheExpectedTapsAndGains) {
    for (const ExpectedRate& r : kRates) {
        Net net(r.rate);
        // Both trackers now equal their input levels, so the window updates leave them in place
        // apart from rounding and the steering is at its steady state from the first window.
        net.m->rightLevelTracker = 0.01f;
        Signal s = Constant(size_t(20 * r.d), 1.0f, 0.01f);
        ASSERT_EQ(net.Run(s), ORV_OK);
        EXPECT_NEAR(net.m->leftLevelTracker, 1.0f, 1e-5);
        EXPECT_NEAR(net.m->rightLevelTracker, 0.01f, 1e-7);
        // The offsets are cut toward zero before they move a tap: 15.96 becomes 15 and -31.85
        // becomes -31. The distances beyond d are then 32 - 15 = 17 and 32 + 31 = 63.
        EXPECT_EQ(net.InputDelay(0), r.d + 17) << r.rate;
        EXPECT_EQ(net.InputDelay(1), r.d + 63) << r.rate;
        EXPECT_NEAR(net.m->leftOutputGain, std::pow(16.0, 0.2), 1e-6);
        // Exact, because 32 is 2 to the fifth and 32 to the power -0.2 is one half. The left
        // value, about 1.741, has no exact float and needs a tolerance.
        EXPECT_EQ(net.m->rightOutputGain, 0.5f);
        // Feedback taps sit as far behind as the steered taps are beyond the fixed ones.
        EXPECT_EQ(net.FeedbackDelay(0), 17);
        EXPECT_EQ(net.FeedbackDelay(1), 63);

        // The offsets themselves, with trackers held (attack = release = 1).
        float dL = 0, dR = 0;
        // The run left small rounding errors in the trackers, so they are set again before the
        // offsets are compared closely. With both weights at 1 in the call, the two levels of 0.5
        // have no influence.
        net.m->leftLevelTracker = 1.0f;
        net.m->rightLevelTracker = 0.01f;
        mv3d_ComputeDelays(net.m.get(), &dL, &dR, 0.5f, 0.5f, 1.0f, 1.0f);
        // The offset is (1 - ratio^0.15) * 32, with 1e-5 added to the divisor so a tracker at 0
        // cannot divide by zero. Here the ratio is about 0.01, its power about 0.501, and the
        // offset 0.499 * 32 = 15.96.
        EXPECT_NEAR(dL, (1.0 - std::pow(0.01 / 1.00001, 0.15)) * 32.0, 1e-4);
        EXPECT_NEAR(dL, 15.96, 0.005);
        EXPECT_NEAR(dR, (1.0 - std::pow(1.0 / 0.01001, 0.15)) * 32.0, 1e-4);
        EXPECT_NEAR(dR, -31.85, 0.02);  // the usual rounded figure leaves out the 1e-5
    }
}

TEST(Mv3dSteering, PresetZeroKeepsBothDelaysAtRestAndBothGainsAtOne) {
    for (const ExpectedRate& r : kRates) {
        Net net(r.rate, 0);
        // A strong imbalance that would move the taps under preset 2. Preset 0 has a delay
        // exponent of 0, and any ratio to the power 0 is 1, so the offset (1 - 1) * span stays 0
        // and both taps rest at d + 8.
        net.m->rightLevelTracker = 0.01f;
        Signal s = Constant(size_t(10 * r.d), 1.0f, 0.01f);
        ASSERT_EQ(net.Run(s), ORV_OK);
        EXPECT_EQ(net.InputDelay(0), r.d + 8);
        EXPECT_EQ(net.InputDelay(1), r.d + 8);
        EXPECT_EQ(net.m->leftOutputGain, 1.0f);
        EXPECT_EQ(net.m->rightOutputGain, 1.0f);
        EXPECT_EQ(net.m->outputWeighting, 0u);
    }
}

// Silence and identical channels carry no difference signal: the ratio tracker stays at 0,
// the steering gain settles at 0.2 (direct 1, steered and feedback 0.04). Silence also drives
// the automatic output gain to its limit, while identical channels move the level trackers.
TEST(Mv3dSteering, NoDifferenceSignalSteersToTheLowestGain) {
    struct Case {
        const char* name;
        bool identical;
    };
    for (const Case c : {Case{"silence", false}, Case{"identical channels", true}}) {
        for (const ExpectedRate& r : kRates) {
            Net net(r.rate);
            Signal s = Constant(size_t(50 * r.d), 0.0f, 0.0f);
            if (c.identical) {
                // A fixed seed repeats the same noise on each run, so a failure can be reproduced.
                std::mt19937 gen(5);
                std::uniform_real_distribution<float> u(-0.5f, 0.5f);
                for (size_t i = 0; i < s.L.size(); ++i) s.L[i] = s.R[i] = u(gen);
            }
            ASSERT_EQ(net.Run(s), ORV_OK);
            EXPECT_EQ(net.m->ratioTracker, 0.0f) << c.name;
            EXPECT_EQ(net.m->directWeight, 1.0f) << c.name;
            // The lowest steering gain is 0.2, and below 1 the steered and feedback weights are
            // its square: 0.2 * 0.2 = 0.04. The direct weight stays at exactly 1.
            EXPECT_FLOAT_EQ(net.m->steeredWeight, 0.04f) << c.name;
            EXPECT_FLOAT_EQ(net.m->feedbackWeight, 0.04f) << c.name;
            if (c.identical) {
                EXPECT_EQ(net.m->leftLevelTracker, net.m->rightLevelTracker);
                // The tracker starts at 1.0 and the noise stays within 0.5, so it has to fall.
                // Equal channels must also leave equal output bits on both sides.
                EXPECT_LT(net.m->leftLevelTracker, 1.0f);
                EXPECT_EQ(s.L, s.R);
            } else {
                EXPECT_EQ(net.m->autoOutputGain, 2.5f);
                for (float v : s.L) ASSERT_EQ(v, 0.0f);
            }
        }
    }
}

TEST(Mv3dSteering, SteeringGainSkipsTheBandAroundOneAndIsBoundedOnBothSides) {
    struct Case {
        float computed, applied;
    };
    // A gain from 1 up to 1.25 is raised to 1.25, and one from 0.8 to below 1 is lowered to 0.8,
    // so 1.0 itself goes up. The outer bounds are 0.2 and preset 2's limit of 7. The last three
    // cases pass through unchanged.
    const Case cases[] = {{1.1f, 1.25f}, {0.9f, 0.8f}, {0.1f, 0.2f}, {10.0f, 7.0f},
                          {1.0f, 1.25f}, {0.5f, 0.5f}, {2.0f, 2.0f}, {0.25f, 0.25f}};
    for (const Case& c : cases) {
        Net net(48000);
        // Energies are zero, so with attack = release = 1 the ratio tracker holds and
        // g = 0.8 * tracker with a steering exponent of 1.
        net.m->attack = net.m->release = 1.0f;
        net.m->steeringExponent = 1.0f;
        // Inverts g = 0.8 * tracker to reach the wanted gain: for 1.1 the tracker is 1.375.
        net.m->ratioTracker = c.computed / 0.8f;
        float rl, rr;
        mv3d_ComputeSteeringGains(net.m.get(), &rl, &rr);
        const float g = c.applied;
        // The weights scale one side down and never lift the other above 1. A gain of 7 gives
        // direct 1 / 49 and steered 1, while 0.2 gives direct 1 and steered 0.04. Feedback takes
        // the smaller of the two.
        if (g >= 1.0f) {
            EXPECT_EQ(net.m->steeredWeight, 1.0f) << c.computed;
            EXPECT_FLOAT_EQ(net.m->directWeight, 1.0f / (g * g)) << c.computed;
            EXPECT_EQ(net.m->feedbackWeight, net.m->directWeight);
        } else {
            EXPECT_EQ(net.m->directWeight, 1.0f) << c.computed;
            EXPECT_FLOAT_EQ(net.m->steeredWeight, g * g) << c.computed;
            EXPECT_EQ(net.m->feedbackWeight, net.m->steeredWeight);
        }
    }
}

// The ten samples after a window update fade linearly from the previous steered tap to the
// current one; from the eleventh only the current tap is heard. The fixed tap adds with the
// direct weight, the feedback taps subtract with the feedback weight, the output line keeps
// the pre-EQ value and the output gains follow the EQ.
TEST(Mv3dSteering, MixCrossfadesTheSteeredTapsOverTenSamples) {
    for (const ExpectedRate& r : kRates) {
        Net net(r.rate);
        // A plain gain of one half in place of the tuned EQ keeps the expected output easy to work
        // out. The state stores a pointer to it, so it has to stay alive while samples are mixed.
        const common_BiquadCoefs halfGain{0.5f, 0.0f, 0.0f, 0.0f, 0.0f};
        net.m->outputEq = &halfGain;
        net.m->steeredWeight = 1.0f;
        net.m->directWeight = 0.5f;
        net.m->feedbackWeight = 0.25f;
        net.m->leftOutputGain = 2.0f;
        net.m->rightOutputGain = 1.0f;
        net.m->crossfade = 0.0f;
        mv3d_DelayBlock& b = *net.b;
        for (int c = 0; c < 2; ++c) {
            // Moves the previous tap away from the current one, so the two ends of the fade read
            // different planted values. The current and fixed taps lie 32 slots apart, so their
            // runs of twelve samples do not overlap.
            b.inputPrevTap[c] = 1000;
            for (int i = 0; i < 12; ++i) {
                b.inputLine[c][1000 + i] = 0.0f;
                b.inputLine[c][b.inputTap[c] + i] = 1.0f;
                b.inputLine[c][b.inputFixedTap[c] + i] = 3.0f;
                b.outputLine[c][b.outputTap[c] + i] = 2.0f;
                b.outputLine[c][b.outputPrevTap[c] + i] = 2.0f;
            }
        }
        Signal s = Constant(12, 0.0f, 0.0f);
        orv_ChannelSet io{s.L.data(), s.R.data()};
        // Calling the mix step directly leaves out the window analysis, so the weights and gains
        // set above hold for all twelve samples.
        for (int i = 0; i < 12; ++i) {
            mv3d_MixDelayLines(net.m.get(), &io, i);
            mv3d_WrapDelayPointers(net.m.get());
        }
        for (int i = 0; i < 12; ++i) {
            // For sample 5 the fade is 0.5, so the line keeps 0.5 + 1.5 - 0.5 = 1.5; the left
            // output is 1.5 * 0.5 * 2 = 1.5 and the right 0.75. From sample 10 on the line value
            // is 2.
            const double k = i < 10 ? 0.1 * i : 1.0;
            const double pre = k + 0.5 * 3.0 - 0.25 * 2.0;
            EXPECT_NEAR(b.outputLine[0][i], pre, 1e-5) << i;
            EXPECT_NEAR(s.L[i], pre * 0.5 * 2.0, 1e-5) << i;
            EXPECT_NEAR(s.R[i], pre * 0.5, 1e-5) << i;
        }
    }
}

// ---- Guards: the taps never leave their lines ----

TEST(Mv3dSteeringGuards, FeedbackTapNeverReadsTheSlotBeingWritten) {
    for (const ExpectedRate& r : kRates) {
        // A silent right channel makes dL = t: the left steered delay equals the fixed one and
        // the feedback distance would be 0, the slot the next output overwrites.
        Net net(r.rate);
        net.m->rightLevelTracker = 0.0f;
        // One window of samples, which is enough for a single steering update.
        Signal s = Constant(size_t(r.d), 1.0f, 0.0f);
        ASSERT_EQ(net.Run(s), ORV_OK);
        // With a level ratio of 0 the left offset is the full 32, so the steered delay is d + 32 -
        // 32 = d. The matching feedback distance of 0 is held at 1.
        EXPECT_EQ(net.InputDelay(0), r.d);
        EXPECT_EQ(net.FeedbackDelay(0), 1);
        EXPECT_TRUE(net.PositionsInsideLines());
    }
}

TEST(Mv3dSteeringGuards, SteeredTapStaysWithinTheLineAtTheLowestOffset) {
    for (const ExpectedRate& r : kRates) {
        // A right channel far below the left drives dR to its floor t - 2000, which asks for a
        // delay of d + 2000: more than the line holds. The tap stops at the oldest sample.
        Net net(r.rate);
        // The ratio is near 1e8 / 1e-5 = 1e13, its 0.15 power about 89, and (1 - 89) * 32 about
        // -2800. That lies below the floor of 32 - 2000 = -1968, so the floor applies.
        net.m->leftLevelTracker = 1e8f;
        net.m->rightLevelTracker = 0.0f;
        Signal s = Constant(size_t(r.d), 1e4f, 0.0f);
        ASSERT_EQ(net.Run(s), ORV_OK);
        EXPECT_EQ(net.InputDelay(1), kLine - 1);
        // The feedback distance is taken from the steered delay after it was held inside the line,
        // not from the offset that was asked for.
        EXPECT_EQ(net.FeedbackDelay(1), kLine - 1 - r.d);
        EXPECT_TRUE(net.PositionsInsideLines());
        float dL, dR;
        mv3d_ComputeDelays(net.m.get(), &dL, &dR, 1e4f, 0.0f, 1.0f, 1.0f);
        EXPECT_EQ(dR, 32.0f - 2000.0f);
    }
}

TEST(Mv3dSteeringGuards, NonFiniteInputLeavesTrackersAndTapsUsable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const ExpectedRate& r : kRates) {
        Net net(r.rate);
        // Five windows of ordinary input give the trackers values worth preserving before the bad
        // blocks arrive.
        Signal warm = Constant(size_t(5 * r.d), 0.3f, 0.1f);
        ASSERT_EQ(net.Run(warm), ORV_OK);
        const mv3d_State before = *net.m;
        const float outLevel = net.b->outputLevelTracker;
        // 1e30 is finite, but its square is beyond the float range, so an energy sum overflows to
        // infinity. The same network takes all four values in turn, so later blocks also meet bad
        // samples left in the lines by earlier ones.
        for (float bad : {nan, inf, -inf, 1e30f}) {
            Signal s = Constant(size_t(r.d), bad, 0.1f);
            ASSERT_EQ(net.Run(s), ORV_OK);
            ASSERT_TRUE(net.PositionsInsideLines()) << bad;
            EXPECT_EQ(net.m->ratioTracker, before.ratioTracker) << bad;
            EXPECT_EQ(net.m->leftLevelTracker, before.leftLevelTracker) << bad;
            EXPECT_EQ(net.b->outputLevelTracker, outLevel) << bad;
            EXPECT_EQ(net.m->autoOutputGain, before.autoOutputGain) << bad;
            EXPECT_TRUE(std::isfinite(net.m->leftOutputGain));
            EXPECT_TRUE(std::isfinite(net.m->directWeight));
            EXPECT_TRUE(std::isfinite(net.m->steeredWeight));
        }
        // The right channel stayed finite, so its tracker kept following it.
        EXPECT_TRUE(std::isfinite(net.m->rightLevelTracker));
    }
}

// ---- Blocks, refusals, allocation ----

TEST(Mv3dSteeringProcess, OneBlockOrManyGiveTheSameOutputAndState) {
    // Lengths below, at and above the analysis windows make windows start in one call and end in
    // another. The eight lengths are repeated until the signal is used up.
    const size_t splits[] = {1, 5, 96, 97, 333, 1000, 17, 64};
    for (const ExpectedRate& r : kRates) {
        const size_t n = 9000;
        std::mt19937 gen(77);
        std::uniform_real_distribution<float> u(-0.5f, 0.5f);
        Signal in{std::vector<float>(n), std::vector<float>(n)};
        for (size_t i = 0; i < n; ++i) {
            // The balance swings from left to right, so the taps keep moving.
            const float pan = float(i) / float(n);
            in.L[i] = u(gen) * (1.0f - pan);
            // The share of the left channel keeps the two partly correlated, so both the sum and
            // the difference carry energy.
            in.R[i] = u(gen) * pan + 0.3f * in.L[i];
        }
        Net whole(r.rate), parts(r.rate);
        // Trackers starting from 0 rise with the attack coefficient and follow the balance.
        for (Net* net : {&whole, &parts})
            net->m->leftLevelTracker = net->m->rightLevelTracker = 0.0f;
        Signal a = in, b = in;
        ASSERT_EQ(whole.Run(a), ORV_OK);
        size_t at = 0, k = 0;
        while (at < n) {
            // The last piece is cut to what is left, so both networks see exactly n samples.
            const size_t len = std::min(splits[k++ % 8], n - at);
            ASSERT_EQ(parts.Run(b, at, len), ORV_OK);
            at += len;
        }
        EXPECT_EQ(a.L, b.L) << r.rate;
        EXPECT_EQ(a.R, b.R) << r.rate;
        EXPECT_EQ(std::memcmp(whole.b.get(), parts.b.get(), sizeof(mv3d_DelayBlock)), 0);
        // The two networks own separate delay blocks, so their links differ by design. Clearing
        // the link in copies lets the remaining bytes be compared.
        mv3d_State x = *whole.m, y = *parts.m;
        x.delay = y.delay = nullptr;
        EXPECT_EQ(std::memcmp(&x, &y, sizeof(x)), 0);
        EXPECT_NE(whole.InputDelay(0), r.d + 32);  // the steering did move the taps
    }
}

TEST(Mv3dSteeringProcess, RefusesBeforeTheRateIsInstalledAndOnMissingBuffers) {
    Net net(0);
    Signal s = Constant(200, 0.5f, 0.25f);
    const auto block = std::make_unique<mv3d_DelayBlock>(*net.b);
    // Without a rate there is no window length, and the call must be refused before it writes:
    // both the signal and the delay block are checked for being unchanged.
    EXPECT_EQ(net.Run(s), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(s.L, std::vector<float>(200, 0.5f));
    EXPECT_EQ(std::memcmp(block.get(), net.b.get(), sizeof(mv3d_DelayBlock)), 0);

    Net ready(32000);
    orv_ChannelSet io{s.L.data(), nullptr};
    EXPECT_EQ(mv3d_ProcessSteeredDelays(ready.m.get(), &io, 200), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_ProcessSteeredDelays(ready.m.get(), nullptr, 200), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_ProcessSteeredDelays(nullptr, &io, 200), ORV_ERR_RANGE);
    // The Net still owns the block through b, so cutting the link leaks nothing and leaves just
    // the missing block to be refused.
    ready.m->delay = nullptr;
    EXPECT_EQ(ready.Run(s), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(s.L, std::vector<float>(200, 0.5f));

    // A line position outside its line, and gains the network does not take.
    for (const int32_t bad : {-1, mv3d_LineLength}) {
        Net poked(48000);
        // One slot before and one slot after the line are the nearest bad positions. Planting them
        // in the right channel's previous output tap shows that the check covers more than the
        // current taps.
        poked.b->outputPrevTap[1] = bad;
        const auto before = std::make_unique<mv3d_DelayBlock>(*poked.b);
        EXPECT_EQ(poked.Run(s), ORV_ERR_UNSUPPORTED) << bad;
        EXPECT_EQ(s.L, std::vector<float>(200, 0.5f));
        EXPECT_EQ(std::memcmp(before.get(), poked.b.get(), sizeof(mv3d_DelayBlock)), 0);
    }
    Net gained(48000);
    orv_ChannelSet both{s.L.data(), s.R.data()};
    // The record is filled with two gains, so a count of 3 would ask for one beyond them. A null
    // gains pointer is refused as well, and counts of 0 to 2 are accepted.
    const mv3d_InputGains three{3u, {0.5f, 0.4f}};
    EXPECT_EQ(mv3d_ProcessSteeredDelaysScaled(gained.m.get(), &both, 200, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_ProcessSteeredDelaysScaled(gained.m.get(), &both, 200, &three), ORV_ERR_RANGE);
    EXPECT_EQ(s.L, std::vector<float>(200, 0.5f));
}

// The gains handed to the network give the bits of scaling the input first, one gain a pass.
TEST(Mv3dSteeringProcess, InputGainsAppliedOnTheWayInMatchGainPassesBefore) {
    for (uint32_t count = 0; count <= 2; ++count) {
        Net fused(44100), passes(44100);
        Signal a = Constant(700, 0.0f, 0.0f);
        for (size_t i = 0; i < a.L.size(); ++i) {
            a.L[i] = 0.7f * std::sin(0.05f * static_cast<float>(i));
            a.R[i] = 0.3f * std::sin(0.11f * static_cast<float>(i) + 0.4f);
        }
        Signal b = a;
        const mv3d_InputGains gains{count, {0.55f, 0.4f}};
        // Each gain gets its own pass, because multiplying once by 0.55 * 0.4 could round
        // differently from two multiplications, and the outputs are compared bit for bit.
        for (uint32_t k = 0; k < count; ++k) {
            common_ScaleFloats(b.L.data(), 700, gains.gain[k]);
            common_ScaleFloats(b.R.data(), 700, gains.gain[k]);
        }
        for (size_t at = 0; at < 700; at += 350) {  // two blocks, so windows span a block end
            orv_ChannelSet io{a.L.data() + at, a.R.data() + at};
            ASSERT_EQ(mv3d_ProcessSteeredDelaysScaled(fused.m.get(), &io, 350, &gains), ORV_OK);
            ASSERT_EQ(passes.Run(b, at, 350), ORV_OK);
        }
        EXPECT_EQ(std::memcmp(a.L.data(), b.L.data(), 700 * sizeof(float)), 0) << count;
        EXPECT_EQ(std::memcmp(a.R.data(), b.R.data(), 700 * sizeof(float)), 0) << count;
        EXPECT_EQ(std::memcmp(fused.b.get(), passes.b.get(), sizeof(mv3d_DelayBlock)), 0);
    }
}

TEST(Mv3dSteeringProcess, ProcessingAllocatesNothing) {
    Net net(44100);
    Signal s = Constant(4096, 0.5f, -0.1f);
    // Created after the network and the signal, so their own allocations are not counted. The 4096
    // samples hold 46 full windows of 88, so the steering updates are covered too.
    alloc_probe::Counter counter;
    ASSERT_EQ(net.Run(s), ORV_OK);
    EXPECT_EQ(counter.Allocations(), 0u);
}

}  // namespace
