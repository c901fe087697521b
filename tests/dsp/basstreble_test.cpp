// Tests of orv_basstreble: the shelf tables and the tone response of both channels.
#include "dsp/basstreble/basstreble.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "support/alloc_probe.h"

namespace {
#include "oracles/tone_shelves.inc"

using SetRateFn = int32_t (*)(basstreble_State*);
struct Rate {
    int32_t hz;
    SetRateFn set;
};
// Tests pick entries by index, so the order matters: the published levels are checked with
// kRates[0] and hold at 48 kHz.
const Rate kRates[] = {{48000, basstreble_SetSampleRate48k},
                       {44100, basstreble_SetSampleRate44k},
                       {32000, basstreble_SetSampleRate32k}};

constexpr double kPi = 3.14159265358979323846;
// Must stay a multiple of 256, because Impulses always hands over full blocks: 8192 samples make
// 32 of them.
constexpr uint32_t kLength = 8192;

struct Tone {
    basstreble_State t{};
    Tone() { basstreble_SetDefaults(&t); }
    // Delegates to the default constructor so that the defaults are in place before the rate and
    // the steps are set. The checks are EXPECT_EQ because the ASSERT macros return from the
    // function, which a constructor does not allow.
    explicit Tone(const Rate& r, int32_t bass = 0, int32_t treble = 0) : Tone() {
        EXPECT_EQ(r.set(&t), ORV_OK);
        EXPECT_EQ(basstreble_SetBassStep(&t, bass), ORV_OK);
        EXPECT_EQ(basstreble_SetTrebleStep(&t, treble), ORV_OK);
    }
    // Impulse responses of both channels, the right one scaled by 2 on the way in.
    void Impulses(std::vector<float>& l, std::vector<float>& r) {
        l.assign(kLength, 0.0f);
        r.assign(kLength, 0.0f);
        l[0] = 1.0f;
        // With the right impulse twice as large, swapped channels would show up as an error of
        // about 6 dB.
        r[0] = 2.0f;
        // Processing is in place, and the filter state in t carries each response over from one
        // block to the next.
        for (uint32_t at = 0; at < kLength; at += 256) {
            orv_ChannelSet io{l.data() + at, r.data() + at};
            ASSERT_EQ(basstreble_Process(&t, &io, 256), ORV_OK);
        }
    }
};

// Evaluates the Fourier sum of the impulse response at one frequency, which need not fall on an
// FFT bin. Dividing by scale, the height of the input impulse, leaves the gain alone.
double DbAt(const std::vector<float>& h, double f, double fs, double scale = 1.0) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kPi * f / fs;
    for (size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, -w * i);
    return 20.0 * std::log10(std::abs(sum) / scale);
}

TEST(ToneTables, ShelvesFollowTheCookbookDesignAtEveryRate) {
    for (int r = 0; r < 3; ++r) {
        const float* bass = basstreble_BassTable(kToneRates[r]);
        const float* treble = basstreble_TrebleTable(kToneRates[r]);
        ASSERT_NE(bass, nullptr);
        ASSERT_NE(treble, nullptr);
        for (int e = 0; e < 25; ++e)
            for (int j = 0; j < 5; ++j) {
                // Entry e starts at float 5 * e. EXPECT_FLOAT_EQ tolerates 4 units in the last
                // place, which absorbs rounding differences from the oracle.
                EXPECT_FLOAT_EQ(bass[5 * e + j], kBassShelves[r][e][j])
                    << kToneRates[r] << " entry " << e;
                EXPECT_FLOAT_EQ(treble[5 * e + j], kTrebleShelves[r][e][j])
                    << kToneRates[r] << " entry " << e;
            }
    }
    EXPECT_EQ(basstreble_BassTable(96000), nullptr);
}

TEST(ToneTables, PublishedRowsAt48kAndTheUnitMiddleEntry) {
    const float* bass = basstreble_BassTable(48000);
    const float* treble = basstreble_TrebleTable(48000);
    // A row holds three feedforward coefficients, then the two feedback ones already negated. For
    // bass0 at 0 Hz the gain is (0.971766 - 1.88716 + 0.916123) / (1 - 1.886072 + 0.888977), about
    // 0.251 or -12 dB, so entry 0 is the deepest cut.
    const float bass0[5] = {0.971766f, -1.88716f, 0.916123f, 1.886072f, -0.888977f};
    const float treble24[5] = {3.134089f, -4.659981f, 1.714446f, 1.099938f, -0.288493f};
    for (int j = 0; j < 5; ++j) {
        EXPECT_EQ(bass[j], bass0[j]);
        EXPECT_EQ(treble[5 * 24 + j], treble24[j]);
    }
    for (int32_t rate : {48000, 44100, 32000})
        for (const float* t : {basstreble_BassTable(rate), basstreble_TrebleTable(rate)}) {
            // Entry 12 is step 0. Its numerator equals its denominator, so the two cancel and the
            // filter passes the signal at unit gain.
            const float* unit = t + 5 * 12;  // {1, a1, a2, -a1, -a2}
            EXPECT_EQ(unit[0], 1.0f);
            EXPECT_EQ(unit[1], -unit[3]);
            EXPECT_EQ(unit[2], -unit[4]);
        }
}

TEST(ToneResponse, BothChannelsMatchTheDesignedShelvesWithTheirGains) {
    for (const ToneOracleCase& c : kToneOracle) {
        const Rate* rate = nullptr;
        for (const Rate& r : kRates)
            if (r.hz == c.rate) rate = &r;
        ASSERT_NE(rate, nullptr);
        Tone q(*rate, c.bass, c.treble);
        q.t.head.inputGain = 0.5f;
        q.t.head.outputGain = 3.0f;
        std::vector<float> l, r;
        q.Impulses(l, r);
        // The two gains multiply to 1.5, which lifts the whole curve by about 3.52 dB without
        // changing its shape.
        const double gainDb = 20.0 * std::log10(1.5);
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(DbAt(l, kToneFreqs[i], c.rate), c.db[i] + gainDb, 0.01)
                << c.rate << " Hz bass " << c.bass << " treble " << c.treble << " at "
                << kToneFreqs[i];
            EXPECT_NEAR(DbAt(r, kToneFreqs[i], c.rate, 2.0), c.db[i] + gainDb, 0.01);
        }
    }
}

TEST(ToneResponse, PublishedLevelsOfTheExtremeStepsAt48k) {
    std::vector<float> l, r;
    Tone bass(kRates[0], 12, 0);
    bass.Impulses(l, r);
    EXPECT_NEAR(DbAt(l, 20.0, 48000), 11.9, 0.1);
    EXPECT_NEAR(DbAt(l, 500.0, 48000), 3.5, 0.15);
    for (double f : {5000.0, 10000.0, 20000.0}) EXPECT_NEAR(DbAt(l, f, 48000), 0.0, 0.1) << f;
    Tone treble(kRates[0], 0, -12);
    treble.Impulses(l, r);
    EXPECT_NEAR(DbAt(l, 15000.0, 48000), -11.7, 0.1);
    EXPECT_NEAR(DbAt(l, 1000.0, 48000), -1.4, 0.1);
}

TEST(ToneSteps, StepsSetBeforeTheRateSetupAreResolvedByIt) {
    Tone q;
    EXPECT_EQ(basstreble_SetBassStep(&q.t, 12), ORV_OK);
    EXPECT_EQ(basstreble_SetTrebleStep(&q.t, -3), ORV_OK);
    // Without a rate there is no table to point into, so the step is stored but no coefficients
    // are selected.
    EXPECT_EQ(q.t.bassCoefs, nullptr);
    std::vector<float> l(64, 0.5f), r(64, 0.5f);
    orv_ChannelSet io{l.data(), r.data()};
    EXPECT_EQ(basstreble_Process(&q.t, &io, 64), ORV_ERR_UNSUPPORTED);
    // A refused call must leave the audio as it was.
    EXPECT_EQ(l, std::vector<float>(64, 0.5f));
    for (const Rate& rate : kRates) {
        ASSERT_EQ(rate.set(&q.t), ORV_OK);
        // A step maps to entry step + 12, so bass 12 gives 24 and treble -3 gives 9. The same
        // object goes through all rates, which shows that the stored steps outlast each setup.
        EXPECT_EQ(q.t.bassCoefs, basstreble_BassTable(rate.hz) + 5 * 24);
        EXPECT_EQ(q.t.trebleCoefs, basstreble_TrebleTable(rate.hz) + 5 * 9);
    }
    Tone defaults(kRates[1]);  // the defaults select the 0 dB entries once a rate is set
    EXPECT_EQ(defaults.t.bassCoefs, basstreble_BassTable(44100) + 5 * 12);
    EXPECT_EQ(defaults.t.trebleCoefs, basstreble_TrebleTable(44100) + 5 * 12);
}

TEST(ToneSteps, OutOfRangeStepsAreRefusedAndAStepChangeKeepsTheFilterState) {
    Tone q(kRates[0], 4, -4);
    std::vector<float> l(256, 0.3f), r(256, -0.3f);
    orv_ChannelSet io{l.data(), r.data()};
    ASSERT_EQ(basstreble_Process(&q.t, &io, 256), ORV_OK);
    // Snapshot taken after real audio has run, so the later comparisons see a used filter state.
    basstreble_State before = q.t;
    EXPECT_EQ(basstreble_SetBassStep(&q.t, 13), ORV_ERR_RANGE);
    EXPECT_EQ(basstreble_SetTrebleStep(&q.t, -13), ORV_ERR_RANGE);
    EXPECT_EQ(q.t.bassStep, 4);
    EXPECT_EQ(q.t.trebleCoefs, before.trebleCoefs);
    EXPECT_EQ(basstreble_SetBassStep(&q.t, -12), ORV_OK);
    EXPECT_EQ(q.t.bassCoefs, basstreble_BassTable(48000));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q.t.state[i], before.state[i]);
    // Guards the loop above: comparing states that were all zero would prove nothing.
    EXPECT_NE(q.t.state[0], 0.0f);
    // Unlike a step change, a rate setup clears the state, even when the rate stays the same.
    ASSERT_EQ(basstreble_SetSampleRate48k(&q.t), ORV_OK);
    for (float s : q.t.state) EXPECT_EQ(s, 0.0f);
}

TEST(ToneProcess, DisabledPathAppliesOnlyTheBypassGain) {
    Tone q(kRates[2], 12, 12);
    std::vector<float> l(100, 0.8f), r(100, -0.4f);
    orv_ChannelSet io{l.data(), r.data()};
    // Runs the enabled path first to fill the state, so that the last check can show the bypass
    // leaves it frozen.
    ASSERT_EQ(basstreble_Process(&q.t, &io, 100), ORV_OK);
    std::vector<float> state(q.t.state, q.t.state + 8);
    q.t.head.enable = 0;
    l.assign(100, 0.8f);
    r.assign(100, -0.4f);
    ASSERT_EQ(basstreble_Process(&q.t, &io, 100), ORV_OK);
    EXPECT_EQ(l, std::vector<float>(100, 0.8f));
    q.t.head.bypassGain = 0.5f;
    // The buffers still hold the unchanged input, and halving is exact in binary, so 0.8f becomes
    // exactly 0.4f.
    ASSERT_EQ(basstreble_Process(&q.t, &io, 100), ORV_OK);
    EXPECT_EQ(l, std::vector<float>(100, 0.4f));
    EXPECT_EQ(r, std::vector<float>(100, -0.2f));
    EXPECT_EQ(std::vector<float>(q.t.state, q.t.state + 8), state);
}

TEST(ToneProcess, RefusesMissingBuffersAndAllocatesNothing) {
    Tone q(kRates[0], 3, 3);
    std::vector<float> l(256, 0.1f), r(256, 0.1f);
    orv_ChannelSet noRight{l.data(), nullptr};
    EXPECT_EQ(basstreble_Process(&q.t, nullptr, 256), ORV_ERR_RANGE);
    EXPECT_EQ(basstreble_Process(&q.t, &noRight, 256), ORV_ERR_RANGE);
    // The missing right buffer has to be noticed before the left one is written.
    EXPECT_EQ(l, std::vector<float>(256, 0.1f));
    orv_ChannelSet io{l.data(), r.data()};
    // 0x80000000 is 2^31, the first count that no longer fits a positive int32_t. The buffers hold
    // only 256 samples, so the refusal must come before any access.
    EXPECT_EQ(basstreble_Process(&q.t, &io, 0x80000000u), ORV_ERR_RANGE);
    // Created after the vectors, so their own allocations are not part of what is checked.
    alloc_probe::Counter allocations;
    EXPECT_EQ(basstreble_Process(&q.t, &io, 256), ORV_OK);
    EXPECT_EQ(allocations.Allocations(), 0u);
    EXPECT_EQ(basstreble_GetVersion(0), 1u);
    EXPECT_EQ(basstreble_GetVersion(1), 0u);
}

}  // namespace
