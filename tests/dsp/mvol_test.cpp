// Tests of orv_mvol: volume and balance tables and the scaling they apply.
#include "dsp/mvol/mvol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/alloc_probe.h"

namespace {

// A power of two, so i / kN is exact in float and the fade tests can compare ramps with exact
// equality.
constexpr uint32_t kN = 256;

// State persists from one Block call to the next while the samples are refilled, so a test can
// follow a fade over several blocks without gains compounding.
struct Volume {
    mvol_State m{};
    std::vector<float> l, r;
    Volume() {
        mvol_SetDefaults(&m);
        m.unmuted = 1;  // past the first fade-in unless a test wants it
    }
    // The defaults differ in sign and size, so swapped channels would show. Processing is in
    // place: results are read back from l and r.
    void Block(float lv = 0.5f, float rv = -0.25f) {
        l.assign(kN, lv);
        r.assign(kN, rv);
        orv_ChannelSet io{l.data(), r.data()};
        mvol_Process(&m, &io, kN);
    }
};

double Db(float g) {
    return 20.0 * std::log10(g);
}

TEST(MvolTables, VolumeCurveRunsFromSilenceToUnityThroughItsPublishedLevels) {
    const float* v = mvol_VolumeTable();
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[100], 1.0f);
    for (uint32_t i = 1; i < mvol_VolumeSteps; ++i) EXPECT_GT(v[i], v[i - 1]) << i;
    // Values must match exactly, decibels only within 0.1: step 1 works out at about -69.07
    // against the listed -69.0.
    const struct {
        uint32_t step;
        float value;
        double db;
    } rows[] = {{1, 0.000352f, -69.0},  {20, 0.012589f, -38.0}, {40, 0.1f, -20.0},
                {60, 0.251189f, -12.0}, {80, 0.501476f, -6.0},  {90, 0.708353f, -3.0},
                {25, 0.026247f, -31.6}, {99, 0.972878f, -0.24}};
    for (const auto& row : rows) {
        EXPECT_EQ(v[row.step], row.value) << row.step;
        EXPECT_NEAR(Db(v[row.step]), row.db, 0.1) << row.step;
    }
}

TEST(MvolTables, BalanceTableIsTheRoundedCosineLaw) {
    // Entry k is cos(k * pi / 20) rounded to four decimals, so k = 5 is cos 45 degrees = 0.7071.
    const float want[11] = {1.0f,    0.9877f, 0.9511f, 0.891f,  0.809f, 0.7071f,
                            0.5878f, 0.454f,  0.309f,  0.1564f, 0.0f};
    for (int k = 0; k < 11; ++k) EXPECT_EQ(mvol_BalanceTable()[k], want[k]) << k;
}

TEST(MvolVolume, BoostNeverLiftsTheGainAboveUnityAndLeavesTheExcessToTheLimiter) {
    const float* v = mvol_VolumeTable();
    // The expected gain is min(1, v[step] * boost). When the product passes 1, excess is the whole
    // product, not the part above 1; otherwise it is 1.
    const struct {
        uint32_t step;
        float boost, gain, excess;
    } cases[] = {
        {100, 2.0f, 1.0f, 2.0f},         // unity x 2 would clip: the limiter gets 2
        {40, 2.0f, 0.2f, 1.0f},          // 0.1 x 2 fits
        {90, 2.0f, 1.0f, 2.0f * v[90]},  // 1.417 would clip
        {80, 1.5f, 1.5f * v[80], 1.0f}, {60, 1.0f, v[60], 1.0f},  // no boost
        {0, 2.0f, 0.0f, 1.0f},                                    // silence whatever the boost
        {0, 32.0f, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        Volume q;
        q.m.volumeStep = c.step;
        q.m.boost = c.boost;
        // No case expects 7, so the check below also proves that excessBoost is rewritten to 1
        // when nothing is left over.
        q.m.excessBoost = 7.0f;
        q.Block();
        EXPECT_FLOAT_EQ(q.l[17], 0.5f * c.gain) << c.step << " x " << c.boost;
        EXPECT_FLOAT_EQ(q.r[200], -0.25f * c.gain);
        EXPECT_FLOAT_EQ(q.m.excessBoost, c.excess);
    }
}

TEST(MvolVolume, WithTheBoostSwitchOffOnlyTheVolumeStepApplies) {
    Volume q;
    q.m.boostSwitch = 0;
    q.m.volumeStep = 40;
    q.m.boost = 2.0f;
    q.m.excessBoost = 3.0f;
    q.Block(1.0f, 1.0f);
    EXPECT_EQ(q.l[0], 0.1f);
    EXPECT_EQ(q.r[255], 0.1f);
    EXPECT_EQ(q.m.excessBoost, 3.0f);  // left as it was
}

TEST(MvolBalance, FullSwingSilencesOneSideAndPartialSwingFollowsTheTable) {
    // 10 is the centre, and the distance from it indexes the balance table. Above centre the left
    // side drops, below it the right: 13 gives entry 3, 0.891 on the left; 6 gives entry 4, 0.809
    // on the right.
    const struct {
        int32_t balance;
        float left, right;
    } cases[] = {
        {20, 0.0f, 1.0f}, {0, 1.0f, 0.0f}, {13, 0.891f, 1.0f}, {6, 1.0f, 0.809f}, {10, 1.0f, 1.0f}};
    for (const auto& c : cases) {
        Volume q;
        // Step 100 is unity gain, so the output is the bare balance factor.
        q.m.volumeStep = 100;
        q.m.balance = c.balance;
        q.Block(1.0f, 1.0f);
        EXPECT_EQ(q.l[100], c.left) << c.balance;
        EXPECT_EQ(q.r[100], c.right) << c.balance;
    }
}

TEST(MvolMute, MuteRampsOneBlockDownThenStaysSilentAndUnmuteRampsOneBlockUp) {
    Volume q;
    q.m.volumeStep = 100;
    q.m.balance = 13;  // the fade-out ignores the balance, the fade-in keeps it
    q.m.mute = 1;
    q.Block(1.0f, 1.0f);
    // The ramp starts at 1 and ends at 1/256, not 0; full silence comes only with the next block.
    for (uint32_t i = 0; i < kN; ++i) {
        const float ramp = 1.0f - static_cast<float>(i) / static_cast<float>(kN);
        ASSERT_EQ(q.l[i], ramp) << i;
        ASSERT_EQ(q.r[i], ramp) << i;
    }
    // With mute still set, the cleared flag separates staying silent from ramping down again.
    EXPECT_EQ(q.m.unmuted, 0u);
    q.Block(1.0f, 1.0f);
    EXPECT_EQ(q.l, std::vector<float>(kN, 0.0f));
    EXPECT_EQ(q.r, std::vector<float>(kN, 0.0f));

    q.m.mute = 0;
    q.Block(1.0f, 1.0f);
    for (uint32_t i = 0; i < kN; ++i) {
        const float ramp = static_cast<float>(i) / static_cast<float>(kN);
        ASSERT_EQ(q.l[i], ramp * 0.891f) << i;
        ASSERT_EQ(q.r[i], ramp) << i;
    }
    EXPECT_EQ(q.m.unmuted, 1u);
    q.Block(1.0f, 1.0f);
    EXPECT_EQ(q.r, std::vector<float>(kN, 1.0f));
}

TEST(MvolMute, ANewRecordFadesInOnItsFirstEnabledBlock) {
    // The fixture is bypassed here because it sets unmuted to 1, which would skip the fade-in.
    mvol_State m;
    mvol_SetDefaults(&m);
    EXPECT_EQ(m.unmuted, 0u);
    EXPECT_EQ(m.volumeStep, 20u);
    EXPECT_EQ(m.balance, 10);
    EXPECT_EQ(m.maxStep, 100u);
    std::vector<float> l(kN, 1.0f), r(kN, 1.0f);
    orv_ChannelSet io{l.data(), r.data()};
    mvol_Process(&m, &io, kN);
    EXPECT_EQ(l[0], 0.0f);
    // Sample 128 of 256 is halfway up the ramp, so the gain is half of step 20's 0.012589.
    EXPECT_FLOAT_EQ(l[128], 0.5f * mvol_VolumeTable()[20]);
    EXPECT_EQ(m.unmuted, 1u);
}

TEST(MvolProcess, DisabledPathAppliesOnlyTheBypassGain) {
    Volume q;
    // Step 0, mute and boost would each change the output if the disabled path applied them.
    q.m.enable = 0;
    q.m.volumeStep = 0;
    q.m.mute = 1;
    q.m.boost = 2.0f;
    q.Block();
    EXPECT_EQ(q.l, std::vector<float>(kN, 0.5f));
    q.m.bypassGain = 0.5f;
    q.Block();
    EXPECT_EQ(q.l, std::vector<float>(kN, 0.25f));
    EXPECT_EQ(q.r, std::vector<float>(kN, -0.125f));
    EXPECT_EQ(q.m.excessBoost, 1.0f);
    // Mute was set throughout, yet the disabled path leaves the fade state untouched.
    EXPECT_EQ(q.m.unmuted, 1u);
}

TEST(MvolProcess, StepOrBalanceOutsideTheTablesLeavesTheBlockAloneAndNothingAllocates) {
    Volume q;
    // 101 and 21 are the first values past the valid ends, 100 and 20. The block passes through at
    // its input level rather than being silenced.
    q.m.volumeStep = 101;
    q.Block();
    EXPECT_EQ(q.l, std::vector<float>(kN, 0.5f));
    q.m.volumeStep = 50;
    q.m.balance = 21;
    q.Block();
    EXPECT_EQ(q.l, std::vector<float>(kN, 0.5f));
    q.m.balance = 10;
    mvol_Process(&q.m, nullptr, kN);
    // Created after earlier blocks have sized both vectors, so assign reuses their storage and the
    // count reflects mvol_Process alone.
    alloc_probe::Counter allocations;
    q.Block();
    EXPECT_EQ(allocations.Allocations(), 0u);
    EXPECT_EQ(q.l[0], 0.5f * mvol_VolumeTable()[50]);
    EXPECT_EQ(mvol_GetVersion(0), 1u);
    EXPECT_EQ(mvol_GetVersion(2), 0u);
}

}  // namespace
