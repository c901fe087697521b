// The limiter's own rules: creation and defaults, setter ranges, the 14-sample delay on both
// paths, the make-up gain rise, the peak ring, the ceiling, the state hand-over, and that a hot
// input never drives the gain below zero (which would invert the signal).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/hardlimiter/hardlimiter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Samples per block in this file's tests. The boost test writes 256 out in its expected gains, so
// a change here has to be carried over there.
constexpr int32_t kN = 256;
constexpr int32_t kD = HARDLIMITER_LOOKAHEAD;

// Owns the memory a limiter lives in. The record that r points to sits inside block, so it needs
// no release call and dies with the vector. A copy of this struct would still point into the
// original's block.
struct Limiter {
    // The 0xA5 fill means the defaults seen after creation were written by the component, not
    // inherited from zeroed memory. The extra byte makes up for the one skipped at the front.
    std::vector<uint8_t> block = std::vector<uint8_t>(hardlimiter_BlockBytes() + 1, 0xA5);
    // Sized for blocks of kN samples, so Run must not be given a larger n.
    std::vector<float> ws = std::vector<float>(hardlimiter_WorkspaceFloats(kD, kN), 0.0f);
    hardlimiter_State* r = nullptr;
    Limiter() {
        // An odd start address: the record must round itself up to 8.
        EXPECT_EQ(hardlimiter_Create(&r, block.data() + 1, nullptr, nullptr), ORV_OK);
    }
    // A reference to the live state, not a snapshot: tests read it after a block and also plant
    // values through it.
    hardlimiter_AdaptiveState& st() { return *r->state; }
    // Processes in place, so l and rr hold the output afterwards. A test that needs its input for
    // comparison must copy it before the call. Refusals come back as the status code.
    int32_t Run(std::vector<float>& l, std::vector<float>& rr, int32_t n = kN) {
        orv_ChannelSet io = {l.data(), rr.data()};
        return hardlimiter_Process(r, &io, &io, n, ws.data());
    }
};

// Sine of the given amplitude, continuous across blocks through the sample counter.
std::vector<float> Sine(float amp, int64_t& t, double freq = 997.0, double rate = 48000.0) {
    // Each call moves t on by kN, so the next block continues the phase. At 997 Hz and 48 kHz a
    // period is about 48.1 samples, which puts about 5.3 periods in a block, and every block
    // contains full crests.
    std::vector<float> x(kN);
    for (int i = 0; i < kN; ++i, ++t) {
        x[i] = amp * static_cast<float>(std::sin(2.0 * kPi * freq / rate * static_cast<double>(t)));
    }
    return x;
}

TEST(HardLimiterCreate, CallerBlockGetsAlignedRecordsWithTheDefaults) {
    Limiter lim;
    ASSERT_NE(lim.r, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lim.r) % 8, 0u);
    EXPECT_GE(reinterpret_cast<uint8_t*>(lim.r), lim.block.data() + 1);
    // One caller block holds both records: the adaptive state starts right where the settings
    // record ends.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(lim.r->state),
              reinterpret_cast<uint8_t*>(lim.r) + sizeof(hardlimiter_State));
    // The end of the state, after rounding up from the odd start, must still lie inside the block,
    // so the size reported by hardlimiter_BlockBytes has to include the rounding slack.
    EXPECT_LE(reinterpret_cast<uint8_t*>(lim.r->state + 1), lim.block.data() + lim.block.size());

    EXPECT_EQ(lim.r->head.enable, 1u);
    EXPECT_EQ(hardlimiter_GetInputGain(lim.r), 1.0f);
    EXPECT_EQ(hardlimiter_GetOutputGain(lim.r), 1.0f);
    EXPECT_EQ(hardlimiter_GetBypassGain(lim.r), 1.0f);
    EXPECT_EQ(hardlimiter_GetBoostGain(lim.r), 1.0f);
    EXPECT_EQ(hardlimiter_GetLimitLevel(lim.r), 1.0f);
    EXPECT_EQ(lim.r->lookAhead, 14);

    const hardlimiter_AdaptiveState& st = lim.st();
    EXPECT_EQ(st.gain, 1.0f);
    EXPECT_EQ(st.boostTarget, 1.0f);
    // The gain itself starts at 1 but its smoothed copy at 0, so a new limiter fades in over its
    // first samples.
    EXPECT_EQ(st.smoothed, 0.0f);
    EXPECT_EQ(st.ringIndex, 0);
    EXPECT_EQ(st.holdCount, 0);
    EXPECT_EQ(st.holdValue, 0.0f);
    for (float v : st.delayL) EXPECT_EQ(v, 0.0f);
    for (float v : st.peakRing) EXPECT_EQ(v, 0.0f);
}

// Records what an allocator was asked for and owns the memory it handed out, so a limiter created
// through it must not outlive the log.
struct AllocLog {
    std::vector<uint32_t> sizes;
    int failOn = -1;  // index of the call that returns null
    std::vector<std::vector<uint8_t>> blocks;
};

void* LoggingAlloc(uint32_t size, uint32_t zero, void* ctx) {
    auto* log = static_cast<AllocLog*>(ctx);
    // The component does not ask for cleared memory, which entitles the allocator to return the
    // 0xCC fill below. The defaults must therefore be written explicitly.
    EXPECT_EQ(zero, 0u);
    // Taken before the size is logged, so it counts from zero: failOn = 1 fails the second
    // request. A failed request still appears in sizes but adds no block.
    const int index = static_cast<int>(log->sizes.size());
    log->sizes.push_back(size);
    if (index == log->failOn) return nullptr;
    log->blocks.emplace_back(size, 0xCC);
    return log->blocks.back().data();
}

TEST(HardLimiterCreate, AllocatorGetsTwoRequestsWithSlackAndEitherFailureLeavesNoRecord) {
    AllocLog ok;
    // Room for more than the two expected requests, so the list does not have to grow while the
    // limiter holds pointers into its blocks.
    ok.blocks.reserve(4);
    hardlimiter_State* r = nullptr;
    ASSERT_EQ(hardlimiter_Create(&r, nullptr, LoggingAlloc, &ok), ORV_OK);
    ASSERT_EQ(ok.sizes.size(), 2u);
    // Each request carries 8 spare bytes so that the record can be rounded up to an 8-byte
    // boundary wherever the allocator places it.
    EXPECT_EQ(ok.sizes[0], sizeof(hardlimiter_State) + 8);
    EXPECT_EQ(ok.sizes[1], sizeof(hardlimiter_AdaptiveState) + 8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->state->gain, 1.0f);

    for (int fail : {0, 1}) {
        AllocLog bad;
        bad.blocks.reserve(4);
        bad.failOn = fail;
        // Starts as a non-null pointer that is never dereferenced, so the null found afterwards
        // proves that a failed creation cleared it.
        hardlimiter_State* out = reinterpret_cast<hardlimiter_State*>(&bad);
        EXPECT_EQ(hardlimiter_Create(&out, nullptr, LoggingAlloc, &bad), ORV_ERR_ALLOC);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(bad.sizes.size(), 2u) << "both requests are made before the check";
    }
    EXPECT_EQ(hardlimiter_Create(nullptr, nullptr, LoggingAlloc, &ok), ORV_ERR_RANGE);
    // With neither a caller block nor an allocator there is no source of memory. That counts as a
    // bad argument, not as a failed allocation.
    EXPECT_EQ(hardlimiter_Create(&r, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
}

TEST(HardLimiterSettings, SettersAcceptTheirRangeAndKeepTheOldValueOtherwise) {
    struct Row {
        const char* name;
        int32_t (*set)(hardlimiter_State*, float);
        float (*get)(const hardlimiter_State*);
        float lo, hi;
    };
    const Row rows[] = {
        {"input", hardlimiter_SetInputGain, hardlimiter_GetInputGain, 0.0f, 4.0f},
        {"output", hardlimiter_SetOutputGain, hardlimiter_GetOutputGain, 0.0f, 4.0f},
        {"bypass", hardlimiter_SetBypassGain, hardlimiter_GetBypassGain, 0.0f, 1.0f},
        {"boost", hardlimiter_SetBoostGain, hardlimiter_GetBoostGain, 1.0f, 32.0f},
        {"level", hardlimiter_SetLimitLevel, hardlimiter_GetLimitLevel, 0.0f, 1.0f},
    };
    for (const Row& row : rows) {
        Limiter lim;
        // Both ends of the range are inclusive. The upper end is set last, so it is the value that
        // must survive the refused calls below.
        EXPECT_EQ(row.set(lim.r, row.lo), ORV_OK) << row.name;
        EXPECT_EQ(row.get(lim.r), row.lo) << row.name;
        EXPECT_EQ(row.set(lim.r, row.hi), ORV_OK) << row.name;
        EXPECT_EQ(row.get(lim.r), row.hi) << row.name;
        // nextafter gives the closest float outside each bound, so a tolerance in the range check
        // would show. NAN needs its own case because every ordered comparison with it is false: a
        // check that only rejects values below lo or above hi would let it in.
        for (float bad : {std::nextafter(row.lo, -1.0f), std::nextafter(row.hi, 100.0f), NAN}) {
            EXPECT_EQ(row.set(lim.r, bad), ORV_ERR_RANGE) << row.name << " " << bad;
            EXPECT_EQ(row.get(lim.r), row.hi) << row.name;
        }
    }
    // The same rule on a new limiter, where the value kept after a refusal is the default.
    Limiter lim;
    EXPECT_EQ(hardlimiter_SetBoostGain(lim.r, 0.5f), ORV_ERR_RANGE);
    EXPECT_EQ(hardlimiter_SetLimitLevel(lim.r, 1.5f), ORV_ERR_RANGE);
    EXPECT_EQ(hardlimiter_GetBoostGain(lim.r), 1.0f);
    EXPECT_EQ(hardlimiter_GetLimitLevel(lim.r), 1.0f);
}

TEST(HardLimiterVersion, ReportsThreeOneZeroZero) {
    EXPECT_EQ(hardlimiter_GetVersion(0), 3u);
    EXPECT_EQ(hardlimiter_GetVersion(1), 1u);
    EXPECT_EQ(hardlimiter_GetVersion(2), 0u);
    EXPECT_EQ(hardlimiter_GetVersion(3), 0u);
    // An index outside 0 to 3 returns 0, which a caller cannot tell from a version part that is 0.
    EXPECT_EQ(hardlimiter_GetVersion(4), 0u);
    EXPECT_EQ(hardlimiter_GetVersion(-1), 0u);
}

// ---- Delay and bypass --------------------------------------------------------------------

TEST(HardLimiterDelay, DisabledPathIsAnExactFourteenSampleDelayTimesTheBypassGain) {
    for (float bypass : {1.0f, 0.5f}) {
        Limiter lim;
        lim.r->head.enable = 0;
        ASSERT_EQ(hardlimiter_SetBypassGain(lim.r, bypass), ORV_OK);
        std::vector<float> inL, inR, outL, outR;
        int64_t t = 0;
        // Three blocks make the delay line carry samples across two block boundaries.
        for (int block = 0; block < 3; ++block) {
            std::vector<float> l = Sine(0.8f, t), r(kN);
            // The right channel is scaled, inverted and offset from the left, so swapped channels
            // or one channel copied to both would fail the comparison.
            for (int i = 0; i < kN; ++i) r[i] = -0.5f * l[i] + 0.01f;
            inL.insert(inL.end(), l.begin(), l.end());
            inR.insert(inR.end(), r.begin(), r.end());
            ASSERT_EQ(lim.Run(l, r), ORV_OK);
            outL.insert(outL.end(), l.begin(), l.end());
            outR.insert(outR.end(), r.begin(), r.end());
        }
        for (int k = 0; k < 3 * kN; ++k) {
            // The first 14 outputs are the zeroed delay line, and output 14 is input 0. Exact
            // equality is fair because each sample goes through at most one multiplication, the
            // same one as here.
            ASSERT_EQ(outL[k], k >= kD ? inL[k - kD] * bypass : 0.0f) << k;
            ASSERT_EQ(outR[k], k >= kD ? inR[k - kD] * bypass : 0.0f) << k;
        }
        EXPECT_EQ(lim.st().gain, 1.0f) << "the gain computer does not run while disabled";
        EXPECT_EQ(lim.st().ringIndex, 0);
    }
}

TEST(HardLimiterDelay, SeparateOutputBuffersMatchInPlaceBitForBit) {
    for (uint32_t enable : {0u, 1u}) {
        Limiter a, b;
        a.r->head.enable = b.r->head.enable = enable;
        hardlimiter_SetBoostGain(a.r, 4.0f);
        hardlimiter_SetBoostGain(b.r, 4.0f);
        int64_t t = 0;
        for (int block = 0; block < 4; ++block) {
            // The third block, at amplitude 2.0, makes the enabled path limit, so the comparison
            // covers more than a steady gain.
            std::vector<float> l = Sine(block == 2 ? 2.0f : 0.4f, t), r = l;
            for (float& v : r) v *= -0.7f;
            // Copies for the second limiter, taken before the in-place run overwrites l and r.
            std::vector<float> l2 = l, r2 = r, outL(kN), outR(kN);
            ASSERT_EQ(a.Run(l, r), ORV_OK);
            orv_ChannelSet in = {l2.data(), r2.data()}, out = {outL.data(), outR.data()};
            ASSERT_EQ(hardlimiter_Process(b.r, &in, &out, kN, b.ws.data()), ORV_OK);
            // Comparing bytes is stricter than comparing floats: it also tells 0.0 from -0.0.
            ASSERT_EQ(0, std::memcmp(l.data(), outL.data(), kN * sizeof(float))) << block;
            ASSERT_EQ(0, std::memcmp(r.data(), outR.data(), kN * sizeof(float))) << block;
        }
    }
}

TEST(HardLimiterDelay, QuietSignalWithBoostOneSettlesToAPlainDelay) {
    Limiter lim;
    int64_t t = 0;
    std::vector<float> prev;
    for (int block = 0; block < 12; ++block) {
        std::vector<float> l = Sine(0.5f, t), r = l;
        const std::vector<float> in = l;
        ASSERT_EQ(lim.Run(l, r), ORV_OK);
        // Nothing moves the gain from 1 here: boost 1 caps the make-up target, and a peak of 0.5
        // is far below the limit. Only the start-up fade has to die away first.
        if (block >= 10) {
            // The smoothed gain starts at 0 and approaches 1; after a few blocks the output is
            // the input 14 samples later.
            for (int k = kD; k < kN; ++k) ASSERT_NEAR(l[k], in[k - kD], 1e-6f) << k;
            // The first 14 outputs of a block come from the end of the previous one: output 0 is
            // prev[242].
            for (int k = 0; k < kD; ++k) ASSERT_NEAR(l[k], prev[kN - kD + k], 1e-6f) << k;
        }
        prev = in;
    }
}

TEST(HardLimiterDelay, SwitchingPathsKeepsTheSameDelayLine) {
    Limiter lim;
    int64_t t = 0;
    std::vector<float> stream, out;
    for (int block = 0; block < 12; ++block) {
        lim.r->head.enable = (block == 5) ? 0u : 1u;
        std::vector<float> l = Sine(0.5f, t), r = l;
        stream.insert(stream.end(), l.begin(), l.end());
        ASSERT_EQ(lim.Run(l, r), ORV_OK);
        out.insert(out.end(), l.begin(), l.end());
    }
    // Block 5 (disabled) and the settled enabled blocks around it are all the same delay.
    for (int k = 4 * kN; k < 7 * kN; ++k) ASSERT_NEAR(out[k], stream[k - kD], 1e-6f) << k;
    // The disabled path runs at bypass gain 1, so its samples must come through exactly, while the
    // enabled neighbours only come close. The first 14 of them were stored in the line by the
    // enabled block before.
    for (int k = 5 * kN; k < 6 * kN; ++k) ASSERT_EQ(out[k], stream[k - kD]) << k;
}

// ---- Make-up gain and peak ring ----------------------------------------------------------

TEST(HardLimiterBoost, FreshInstanceTargetsOneHundredAndSilenceRisesTowardsTheBoost) {
    Limiter lim;
    ASSERT_EQ(hardlimiter_SetBoostGain(lim.r, 4.0f), ORV_OK);
    std::vector<float> l(kN, 0.0f), r(kN, 0.0f);
    ASSERT_EQ(lim.Run(l, r), ORV_OK);
    EXPECT_FLOAT_EQ(lim.st().boostTarget, 100.0f);  // mean 0, floored at 0.01
    // Silence: no peak adjusts the step, so every sample adds 0.0005 of the distance to 4.
    EXPECT_NEAR(lim.st().gain, 1.0f + 256.0f * 0.0005f * 3.0f, 1e-5f);
    float prevDistance = 4.0f - lim.st().gain;
    for (int block = 0; block < 12; ++block) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        ASSERT_EQ(lim.Run(l, r), ORV_OK);
        const float distance = 4.0f - lim.st().gain;
        // The step is fixed per block, so each block removes 256 x 0.0005 of the distance.
        EXPECT_NEAR(distance / prevDistance, 1.0f - 256.0f * 0.0005f, 1e-3f) << block;
        prevDistance = distance;
    }
    // The distance shrinks by a factor of 0.872 per block and never changes sign, so the gain
    // approaches 4 from below. After these 13 blocks about 0.51 of the initial 3 is left, a gain
    // near 3.49.
    EXPECT_LE(lim.st().gain, 4.0f);
}

TEST(HardLimiterBoost, BoostOneNeverAmplifies) {
    Limiter lim;
    int64_t t = 0;
    std::vector<float> stream;
    for (int block = 0; block < 40; ++block) {
        // Such quiet input asks for a make-up gain far above 1, for example 1 / 0.05 = 20, so it
        // is the boost setting alone that holds the gain at 1.
        std::vector<float> l = Sine(block < 20 ? 0.05f : 0.2f, t), r = l;
        stream.insert(stream.end(), l.begin(), l.end());
        ASSERT_EQ(lim.Run(l, r), ORV_OK);
        for (int k = 0; k < kN; ++k) {
            // Negative for the first 14 outputs of the stream, which come from the zeroed delay
            // line and not from any input.
            const int src = block * kN + k - kD;
            const float x = src >= 0 ? stream[src] : 0.0f;
            ASSERT_LE(std::fabs(l[k]), std::fabs(x) + 1e-7f) << block << " " << k;
        }
        ASSERT_LE(lim.st().gain, 1.0f);
    }
}

TEST(HardLimiterBoost, PeakRingAveragesThirtyBlocksOfOutputAlignedPeaks) {
    Limiter lim;
    ASSERT_EQ(hardlimiter_SetBoostGain(lim.r, 32.0f), ORV_OK);
    // A spike among the last 14 input samples has not reached the output yet: it counts in
    // the next block's peak, not this one's.
    std::vector<float> l(kN, 0.0f), r(kN, 0.0f);
    // Index 253 is inside the last 14 samples (242 to 255), so it leaves in the next block. The
    // right-channel spike at index 10 leaves in this one, at output 24.
    l[kN - 3] = 0.9f;
    r[10] = 0.6f;
    ASSERT_EQ(lim.Run(l, r), ORV_OK);
    EXPECT_EQ(lim.st().peakL, 0.0f);
    EXPECT_EQ(lim.st().peakR, 0.6f);
    EXPECT_EQ(lim.st().peakRing[0], 0.6f);
    // The mean divides by 30 even while the ring is mostly empty: 0.6 / 30 = 0.02, so the target
    // is 50.
    EXPECT_NEAR(lim.st().boostTarget, 30.0f / 0.6f, 1e-3f);
    // The run left its output in these buffers, so they must be cleared to feed silence again.
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    ASSERT_EQ(lim.Run(l, r), ORV_OK);
    EXPECT_EQ(lim.st().peakL, 0.9f);
    EXPECT_EQ(lim.st().peakRing[1], 0.9f);
    // Both spikes are now in the ring: (0.6 + 0.9) / 30 = 0.05, so the target is 20.
    EXPECT_NEAR(lim.st().boostTarget, 30.0f / 1.5f, 1e-3f);

    // Thirty blocks of peak 0.5 fill the ring: target 1 / 0.5; the index wraps to 0.
    Limiter full;
    int64_t t = 0;
    for (int block = 0; block < HARDLIMITER_PEAK_BLOCKS; ++block) {
        std::vector<float> a(kN), b(kN, 0.0f);
        // Pulses fall at 0, 64, 128 and 192 in each block. None is among the last 14 samples, so
        // they leave in the block they entered and every ring slot gets 0.5.
        for (int i = 0; i < kN; ++i, ++t) a[i] = (t % 64 == 0) ? 0.5f : 0.0f;
        ASSERT_EQ(full.Run(a, b), ORV_OK);
    }
    EXPECT_EQ(full.st().ringIndex, 0);
    EXPECT_NEAR(full.st().boostTarget, 2.0f, 1e-5f);
}

// ---- Ceiling and hot input ---------------------------------------------------------------

TEST(HardLimiterCeiling, FullScaleSquareStaysWithinTheLimitLevel) {
    // Below full scale the clip sits 2 % above the limit level, so 0.5 allows 0.51. At level 1
    // there is no such margin.
    for (auto [level, ceiling] : {std::pair<float, float>{1.0f, 1.0f}, {0.5f, 0.51f}}) {
        Limiter lim;
        ASSERT_EQ(hardlimiter_SetLimitLevel(lim.r, level), ORV_OK);
        for (int block = 0; block < 20; ++block) {
            std::vector<float> l(kN), r(kN);
            // Runs of 37 samples outlast the 14-sample look-ahead. The pattern restarts at -1 in
            // each block, so the last run of 34 joins the next block's first into 71 equal
            // samples.
            for (int i = 0; i < kN; ++i) l[i] = r[i] = ((i / 37) % 2) ? 1.0f : -1.0f;
            ASSERT_EQ(lim.Run(l, r), ORV_OK);
            for (int i = 0; i < kN; ++i) {
                ASSERT_LE(std::fabs(l[i]), ceiling) << level << " " << block << " " << i;
                ASSERT_LE(std::fabs(r[i]), ceiling);
            }
        }
    }
}

TEST(HardLimiterCeiling, OutputGainAppliesAfterTheClip) {
    Limiter lim;
    ASSERT_EQ(hardlimiter_SetOutputGain(lim.r, 0.5f), ORV_OK);
    float peak = 0.0f;
    for (int block = 0; block < 10; ++block) {
        std::vector<float> l(kN, 1.0f), r(kN, -1.0f);
        ASSERT_EQ(lim.Run(l, r), ORV_OK);
        for (int i = 0; i < kN; ++i)
            peak = std::max(peak, std::max(std::fabs(l[i]), std::fabs(r[i])));
    }
    // The clip holds samples to 1 and the output gain then halves them, giving at most 0.5. The
    // lower bound below keeps a muted output from passing.
    EXPECT_LE(peak, 0.5f);
    EXPECT_GT(peak, 0.4f);
}

// A sine stepping from 0.3 to 3.0 amplitude: the limiting step once drove the gain through
// zero, inverting the output. The gain must stay within 0 .. boost, the output keep the sign
// of the delayed input and stay within the ceiling.
TEST(HardLimiterCeiling, HotInputStepNeverInvertsTheSignal) {
    for (float boost : {1.0f, 4.0f}) {
        for (float level : {1.0f, 0.5f}) {
            Limiter lim;
            ASSERT_EQ(hardlimiter_SetBoostGain(lim.r, boost), ORV_OK);
            ASSERT_EQ(hardlimiter_SetLimitLevel(lim.r, level), ORV_OK);
            const float ceiling = level < 1.0f ? level * 1.02f : level;
            int64_t t = 0;
            std::vector<float> stream;
            int inverted = 0;
            for (int block = 0; block < 60; ++block) {
                // With boost 4 the quiet blocks let the gain climb above 1, so the tenfold step
                // arrives while the gain is raised.
                std::vector<float> l = Sine(block < 20 ? 0.3f : 3.0f, t), r = l;
                for (float& v : r) v *= 0.8f;
                stream.insert(stream.end(), l.begin(), l.end());
                ASSERT_EQ(lim.Run(l, r), ORV_OK);
                for (int k = 0; k < kN; ++k) {
                    const int src = block * kN + k - kD;
                    const float x = src >= 0 ? stream[src] : 0.0f;
                    // The product is negative only when output and delayed input have opposite
                    // signs. An output of zero is not counted, which is why the gain is also
                    // checked for muting after the last block.
                    if (l[k] * x < 0.0f) ++inverted;
                    ASSERT_LE(std::fabs(l[k]), ceiling);
                    ASSERT_LE(std::fabs(r[k]), ceiling);
                }
                ASSERT_GE(lim.st().gain, 0.0f) << "block " << block;
                ASSERT_LE(lim.st().gain, boost) << "block " << block;
                // The smoothed gain is a weighted mean of its previous value and the gain, so it
                // has to stay within the same bounds.
                ASSERT_GE(lim.st().smoothed, 0.0f) << "block " << block;
                ASSERT_LE(lim.st().smoothed, boost) << "block " << block;
            }
            EXPECT_EQ(inverted, 0) << "boost " << boost << " level " << level;
            // And it still limits rather than mutes: the hot part comes out near the ceiling.
            EXPECT_GT(std::fabs(lim.st().gain * 3.0f), 0.5f * level);
        }
    }
}

// ---- State hand-over and refusals --------------------------------------------------------

TEST(HardLimiterState, HandOverCarriesBoostTargetAndOneHeldSample) {
    Limiter src;
    int64_t t = 0;
    for (int block = 0; block < 3; ++block) {
        std::vector<float> l = Sine(0.9f, t), r = l;
        ASSERT_EQ(src.Run(l, r), ORV_OK);
    }
    float target = 0.0f, held = 0.0f;
    hardlimiter_GetState(src.r, &target, &held);
    EXPECT_EQ(target, src.st().boostTarget);
    // The held value is the oldest sample in the left delay line, the next one due to leave.
    EXPECT_EQ(held, src.st().delayL[0]);
    // Were it zero, the checks on the receiving limiter could not tell a hand-over from a cleared
    // line.
    EXPECT_NE(held, 0.0f);

    Limiter dst;
    // Values planted to show which fields SetState touches: the ring index goes back to 0, while
    // the ring contents stay.
    dst.st().ringIndex = 7;
    dst.st().peakRing[3] = 0.25f;
    hardlimiter_SetState(dst.r, target, held);
    EXPECT_EQ(dst.st().boostTarget, target);
    EXPECT_EQ(dst.st().ringIndex, 0);
    EXPECT_EQ(dst.st().peakRing[3], 0.25f);
    EXPECT_EQ(dst.st().delayL[0], held);
    // Only one sample is handed over, taken from the left channel, and it goes into the first slot
    // of both lines.
    EXPECT_EQ(dst.st().delayR[0], held);
    EXPECT_EQ(dst.st().delayL[1], 0.0f);
}

TEST(HardLimiterProcess, BlockShorterThanTheLookAheadIsRefusedUntouched) {
    Limiter lim;
    std::vector<float> l(kN, 0.25f), r(kN, -0.25f);
    const hardlimiter_AdaptiveState before = lim.st();
    // 13 is the longest refused length, one short of the look-ahead. Zero and negative lengths get
    // the same answer.
    for (int32_t n : {13, 1, 0, -4}) {
        EXPECT_EQ(lim.Run(l, r, n), ORV_ERR_RANGE) << n;
        for (int i = 0; i < kN; ++i) ASSERT_EQ(l[i], 0.25f);
        EXPECT_EQ(0, std::memcmp(&before, &lim.st(), sizeof before));
    }
    // The length rule holds on the disabled path too, since it uses the same delay line.
    lim.r->head.enable = 0;
    EXPECT_EQ(lim.Run(l, r, 13), ORV_ERR_RANGE);
    for (int i = 0; i < kN; ++i) ASSERT_EQ(l[i], 0.25f);

    // Exactly the look-ahead is enough: the whole block is the previous delay line.
    std::vector<float> a(kD, 0.5f), b(kD, 0.5f);
    orv_ChannelSet io = {a.data(), b.data()};
    EXPECT_EQ(hardlimiter_Process(lim.r, &io, &io, kD, lim.ws.data()), ORV_OK);
    // The output is still zero because the refused blocks stored nothing in the line. The 0.5
    // samples just fed are what it holds now.
    for (float v : a) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(lim.st().delayL[0], 0.5f);

    orv_ChannelSet missing = {l.data(), nullptr};
    EXPECT_EQ(hardlimiter_Process(lim.r, &missing, &missing, kN, lim.ws.data()), ORV_ERR_RANGE);
    // These buffers hold only 14 samples although n is 256, so this call and the next must be
    // refused before any sample is touched.
    EXPECT_EQ(hardlimiter_Process(lim.r, &io, &io, kN, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(hardlimiter_Process(nullptr, &io, &io, kN, lim.ws.data()), ORV_ERR_RANGE);
}

// The block reads exactly n input samples and keeps to its workspace layout: the envelope in
// [0, D + n), the gain vector in [D + 2n, D + 3n), nothing between them or beyond them.
TEST(HardLimiterProcess, ReadsOnlyItsBlockAndWritesOnlyItsWorkspaceRegions) {
    // A value that neither an envelope (never negative) nor a positive gain can take, so an
    // untouched slot stays recognisable.
    constexpr float kSentinel = -12345.0f;
    for (uint32_t enable : {1u, 0u}) {
        Limiter lim;
        lim.r->head.enable = enable;
        ASSERT_EQ(hardlimiter_SetBoostGain(lim.r, 4.0f), ORV_OK);
        const size_t wsFloats = static_cast<size_t>(hardlimiter_WorkspaceFloats(kD, kN));
        // With D = 14 and n = 256 the envelope fills 0 to 269, slots 270 to 525 stay untouched and
        // the gains fill 526 to 781. The 16 floats after that are a guard against writing past the
        // end.
        std::vector<float> ws(wsFloats + 16, kSentinel);
        int64_t t = 0;
        for (int block = 0; block < 6; ++block) {
            // Each channel sits in a longer buffer whose samples past n are far too loud: a
            // read past the block would show in the envelope.
            std::vector<float> l = Sine(block < 3 ? 0.05f : 0.9f, t), r = l;
            l.resize(kN + 4, 1e30f);
            r.resize(kN + 4, 1e30f);
            // Refilled for each block, so a stray write is caught in the block that made it.
            std::fill(ws.begin(), ws.end(), kSentinel);
            orv_ChannelSet io = {l.data(), r.data()};
            ASSERT_EQ(hardlimiter_Process(lim.r, &io, &io, kN, ws.data()), ORV_OK);
            for (int i = 0; i < kN; ++i) ASSERT_LE(std::fabs(l[i]), 1.0f) << block << " " << i;
            // The region checks apply to the enabled path only. The guard past the workspace and
            // the samples past the block are checked on both paths.
            if (enable != 0) {
                for (size_t i = 0; i < static_cast<size_t>(kD + kN); ++i)
                    ASSERT_LE(ws[i], 1.0f) << "envelope " << i;
                for (size_t i = kD + kN; i < static_cast<size_t>(kD + 2 * kN); ++i)
                    ASSERT_EQ(ws[i], kSentinel) << i;
                for (size_t i = kD + 2 * kN; i < wsFloats; ++i)
                    ASSERT_GT(ws[i], 0.0f) << "gain " << i;
            }
            for (size_t i = wsFloats; i < ws.size(); ++i) ASSERT_EQ(ws[i], kSentinel) << i;
            for (int i = kN; i < kN + 4; ++i) ASSERT_EQ(l[i], 1e30f);
        }
    }
}

// Reset returns a used limiter's adaptive state to that of a new one and leaves its settings.
TEST(HardLimiterProcess, ResetClearsEveryAdaptiveFieldAndKeepsTheSettings) {
    Limiter used, fresh;
    ASSERT_EQ(hardlimiter_SetBoostGain(used.r, 8.0f), ORV_OK);
    ASSERT_EQ(hardlimiter_SetLimitLevel(used.r, 0.7f), ORV_OK);
    int64_t t = 0;
    for (int block = 0; block < 7; ++block) {
        std::vector<float> l = Sine(block % 2 ? 1.2f : 0.1f, t), r = l;
        ASSERT_EQ(used.Run(l, r), ORV_OK);
    }
    // Makes sure there is something to clear: if the run had left the state as new, the comparison
    // after the reset would prove nothing.
    ASSERT_NE(0, std::memcmp(&used.st(), &fresh.st(), sizeof(hardlimiter_AdaptiveState)));
    EXPECT_EQ(hardlimiter_Reset(used.r), ORV_OK);
    EXPECT_EQ(0, std::memcmp(&used.st(), &fresh.st(), sizeof(hardlimiter_AdaptiveState)));
    EXPECT_EQ(hardlimiter_GetBoostGain(used.r), 8.0f);
    EXPECT_EQ(hardlimiter_GetLimitLevel(used.r), 0.7f);
    EXPECT_EQ(hardlimiter_Reset(nullptr), ORV_ERR_RANGE);
}

TEST(HardLimiterProcess, InputGainScalesTheCallersInputBuffers) {
    Limiter lim;
    ASSERT_EQ(hardlimiter_SetInputGain(lim.r, 0.5f), ORV_OK);
    // Separate output buffers do not protect the input: with an input gain other than 1 the
    // caller's samples are scaled where they lie, so a caller that needs them unchanged must keep
    // a copy.
    std::vector<float> l(kN, 0.4f), r(kN, -0.4f), outL(kN), outR(kN);
    orv_ChannelSet in = {l.data(), r.data()}, out = {outL.data(), outR.data()};
    ASSERT_EQ(hardlimiter_Process(lim.r, &in, &out, kN, lim.ws.data()), ORV_OK);
    // Halving a float is exact, so 0.4f times 0.5f is precisely 0.2f and equality can be used.
    EXPECT_EQ(l[0], 0.2f);
    EXPECT_EQ(r[kN - 1], -0.2f);
    // The line stores samples after the input gain, so a later change of that gain does not affect
    // those already waiting in it.
    EXPECT_EQ(lim.st().delayL[0], 0.2f);
}

}  // namespace
