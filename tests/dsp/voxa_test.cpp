// Tests of orv_voxa: rate data, filters and the dialogue enhancement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/voxa/voxa.h"
#include "oracles/loudness_filters.inc"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kBlock = 256;

// The phase is computed in double from the sample index rather than accumulated, so it does not
// drift over a long signal.
std::vector<float> Sine(double freq, double fs, float amp, int32_t len) {
    std::vector<float> x(len);
    for (int32_t i = 0; i < len; ++i) {
        x[i] = amp * static_cast<float>(std::sin(2.0 * kPi * freq * i / fs));
    }
    return x;
}

// Repeatable noise from a linear congruential generator whose 32-bit product wraps on purpose. The
// top 24 bits, less 2^23, run from -8388608 to 8388607, so the samples lie in [-amp, amp).
// Different seeds give the two channels different signals.
std::vector<float> NoiseSignal(uint32_t seed, float amp, int32_t len) {
    std::vector<float> x(len);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = amp * static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8388608.0f;
    }
    return x;
}

// Skips the first from samples so that start-up transients stay out of the figure. from must be
// less than the length, or the division has no samples to count.
double Rms(const std::vector<float>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

// A dialogue enhancer in its own record, set up for one rate. The workspace start is
// deliberately not 8-aligned: the component rounds it up.
class Enhancer {
public:
    // Four extra bytes make room for the offset that workspace() adds, leaving the full requested
    // size behind it. Rate 0 leaves the per-rate setup out, for tests of a record that is not
    // ready.
    explicit Enhancer(int32_t rate) : workspace_(voxa_WorkspaceBytes(kBlock) + 4) {
        EXPECT_EQ(voxa_Init(&st_, &inner_), ORV_OK);
        if (rate != 0) {
            EXPECT_EQ(voxa_SetSampleRate(&st_, rate), ORV_OK);
        }
    }
    voxa_State* st() { return &st_; }
    voxa_Inner* inner() { return &inner_; }
    void* workspace() { return workspace_.data() + 4; }

    // Runs in place: input and output are the same channel set.
    int32_t Block(float* l, float* r, int32_t n) {
        const orv_ChannelSet io{l, r};
        return voxa_Process(&st_, &io, &io, n, workspace());
    }
    // Feeds whole blocks only; a remainder shorter than kBlock stays as it was. r must be at least
    // as long as l. A failed ASSERT leaves just this helper, and the calling test carries on.
    void Stream(std::vector<float>& l, std::vector<float>& r) {
        for (size_t pos = 0; pos + kBlock <= l.size(); pos += kBlock) {
            ASSERT_EQ(Block(l.data() + pos, r.data() + pos, kBlock), ORV_OK);
        }
    }

private:
    // voxa_Init ties st_ to inner_: voxa_ComputeGain takes only the state yet works on the inner
    // record. A copied Enhancer would therefore still refer to the inner record of its source.
    voxa_State st_{};
    voxa_Inner inner_{};
    std::vector<unsigned char> workspace_;
};

// Steady-state gain of one filter section at a frequency, through the library's biquad.
double SectionGain(const common_BiquadCoefs* c, double freq, int32_t fs) {
    std::vector<float> x = Sine(freq, fs, 0.5f, fs);
    const std::vector<float> in = x;
    float state[2] = {0.0f, 0.0f};
    common_BiquadDF2T(x.data(), fs, c, state);
    return Rms(x, fs / 2) / Rms(in, fs / 2);
}

double Db(double g) {
    return 20.0 * std::log10(g);
}

TEST(VoxaRateData, LagCountsAndSmoothingPairsFollowTheRate) {
    // Listed in the order of kOracleRates, which the loop index shares.
    const int32_t lags[3] = {8, 9, 11};
    for (int ri = 0; ri < 3; ++ri) {
        const int32_t fs = kOracleRates[ri];
        const voxa_RateData* d = voxa_GetRateData(fs);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->lagCount, lags[ri]);
        const struct {
            const float* pair;
            double b;
        } pairs[3] = {{d->release, 0.99}, {d->level, 0.75}, {d->attack, 0.85}};
        for (const auto& p : pairs) {
            // A block of 256 samples lasts longer at a lower rate, so each one must decay further.
            // At 32000 Hz the exponent is 1.5 and the attack's 0.85 becomes about 0.784, leaving
            // 0.216 for the new value.
            const double old = std::pow(p.b, 48000.0 / fs);
            EXPECT_NEAR(p.pair[1], old, 1e-7) << fs;
            EXPECT_NEAR(p.pair[0], 1.0 - old, 1e-7) << fs;
            // Per 256-sample block of time, the decay is that of b at 48000 Hz.
            EXPECT_NEAR(std::pow(p.pair[1], fs / 48000.0), p.b, 1e-6) << fs;
        }
    }
    const voxa_RateData* d48 = voxa_GetRateData(48000);
    EXPECT_FLOAT_EQ(d48->release[0], 0.01f);
    EXPECT_FLOAT_EQ(d48->attack[1], 0.85f);
    EXPECT_EQ(voxa_GetRateData(22050), nullptr);
}

TEST(VoxaRateData, FiltersHaveTheirResponsesAtEveryRate) {
    for (int ri = 0; ri < 3; ++ri) {
        const int32_t fs = kOracleRates[ri];
        const voxa_RateData* d = voxa_GetRateData(fs);
        for (int fi = 0; fi < kOracleFreqCount; ++fi) {
            const double f = kOracleFreqs[fi];
            // Dividing by the reference makes the tolerance relative, 0.2 percent, so strongly
            // attenuated frequencies are held as tightly as those near unity.
            EXPECT_NEAR(SectionGain(&d->presence, f, fs) / kVoxaPresenceGain[ri][fi], 1.0, 2e-3)
                << fs << " Hz presence at " << f;
            EXPECT_NEAR(SectionGain(&d->sumFilter, f, fs) / kVoxaSumGain[ri][fi], 1.0, 2e-3)
                << fs << " Hz sum filter at " << f;
        }
        // The shapes: presence about -11 dB at 100 Hz and +6 dB near 2 kHz; the band-pass
        // about -10 dB at 100 Hz and unity near 2 kHz.
        EXPECT_NEAR(Db(SectionGain(&d->presence, 100.0, fs)), -11.0, 1.0) << fs;
        EXPECT_NEAR(Db(SectionGain(&d->presence, 2000.0, fs)), 6.0, 0.5) << fs;
        EXPECT_NEAR(Db(SectionGain(&d->sumFilter, 100.0, fs)), -10.0, 0.5) << fs;
        EXPECT_NEAR(Db(SectionGain(&d->sumFilter, 2000.0, fs)), 0.0, 0.1) << fs;
    }
}

TEST(VoxaProcess, WithTheGainPinnedEachChannelIsHalfDryHalfPresenceFiltered) {
    // Process level 0 pins the clarity gain at its floor 0.9, so the enabled path is the
    // linear filter 0.5 * 0.9 * (1 + presence).
    for (int ri = 0; ri < 3; ++ri) {
        const int32_t fs = kOracleRates[ri];
        for (int fi : {1, 3, 5}) {
            Enhancer vx(fs);
            vx.st()->processLevel = 0.0f;
            // Rounded down to whole blocks, since Stream would leave a remainder unprocessed and
            // spoil the RMS: 48000 samples become 187 blocks, 47872 samples.
            const int32_t len = (fs / kBlock) * kBlock;
            const std::vector<float> in = Sine(kOracleFreqs[fi], fs, 0.4f, len);
            std::vector<float> l = in, r = in;
            vx.Stream(l, r);
            // The second half lies well after the first block's ramp from zero and the filter's
            // transient.
            const size_t from = len / 2;
            // 0.45 is 0.5 * 0.9. The reference is for dry and filtered signal added together,
            // because the filter's phase shift means their separate gains cannot simply be summed.
            EXPECT_NEAR(Rms(l, from) / Rms(in, from), 0.45 * kVoxaMixGain[ri][fi], 2e-3)
                << fs << " Hz at " << kOracleFreqs[fi];
            EXPECT_EQ(l, r);
            // Exact, because the goal of 0 keeps the smoothed gain at 0 and the floor constant
            // itself becomes the ramp's end point.
            EXPECT_EQ(vx.inner()->rampGain, 0.9f);
        }
    }
}

TEST(VoxaProcess, FirstBlockAfterSetupRampsUpFromZeroThenClarityZeroGivesHalfTheGain) {
    for (int32_t fs : {48000, 44100, 32000}) {
        Enhancer vx(fs);
        vx.st()->processLevel = 0.0f;
        // Mutes the filtered half, so the output shows the gain ramp directly, times 0.5.
        vx.st()->clarityLevel = 0.0f;
        const std::vector<float> inL = NoiseSignal(1, 0.5f, 2 * kBlock);
        const std::vector<float> inR = NoiseSignal(2, 0.5f, 2 * kBlock);
        std::vector<float> l = inL, r = inR;
        vx.Stream(l, r);
        // The step is 0.9 / 256, about 0.0035: the first sample gets one step and the last the
        // full 0.9.
        const float d = 0.9f / kBlock;
        for (int32_t i = 0; i < kBlock; ++i) {
            const float ramp = 0.0f + static_cast<float>(i + 1) * d;
            ASSERT_FLOAT_EQ(l[i], 0.5f * (ramp * inL[i])) << fs << " " << i;
            ASSERT_FLOAT_EQ(r[i], 0.5f * (ramp * inR[i])) << fs << " " << i;
        }
        // From the second block on, old and new gain are equal and the step is zero, so the
        // comparison can be exact instead of within a few units of rounding.
        for (int32_t i = kBlock; i < 2 * kBlock; ++i) {
            ASSERT_EQ(l[i], 0.5f * (0.9f * inL[i])) << fs << " " << i;
            ASSERT_EQ(r[i], 0.5f * (0.9f * inR[i])) << fs << " " << i;
        }
    }
}

TEST(VoxaProcess, SilenceStaysSilentWhileTheGainSettlesAtTheProcessLevel) {
    Enhancer vx(44100);
    std::vector<float> zl(kBlock, 0.0f), zr(kBlock, 0.0f);
    for (int b = 0; b < 200; ++b) {
        ASSERT_EQ(vx.Block(zl.data(), zr.data(), kBlock), ORV_OK);
        for (int32_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(zl[i], 0.0f);
            ASSERT_EQ(zr[i], 0.0f);
        }
    }
    // With no voicing the polynomial sits at its floor, 0.9, and twice that is 1.8. The process
    // level of 1.5 is lower and becomes the goal.
    EXPECT_NEAR(vx.inner()->smoothedGain, 1.5f, 1e-4f);

    // After programme, silence lets the band level and the voicing measure fall away.
    std::vector<float> l = NoiseSignal(3, 0.3f, 8 * kBlock), r = NoiseSignal(4, 0.3f, 8 * kBlock);
    vx.Stream(l, r);
    float level = vx.inner()->bandLevel;
    float voicing = vx.inner()->voicing;
    EXPECT_GT(level, 0.0f);
    // Each silent block multiplies the old level by about 0.73 at 44100 Hz, so a hundred of them
    // bring it far below the 1e-9 checked afterwards.
    for (int b = 0; b < 100; ++b) {
        std::fill(zl.begin(), zl.end(), 0.0f);  // the filters' tails come out in place
        std::fill(zr.begin(), zr.end(), 0.0f);
        ASSERT_EQ(vx.Block(zl.data(), zr.data(), kBlock), ORV_OK);
        EXPECT_LT(vx.inner()->bandLevel, level);
        EXPECT_LT(vx.inner()->voicing, voicing);
        level = vx.inner()->bandLevel;
        voicing = vx.inner()->voicing;
    }
    EXPECT_LT(level, 1e-9f);
    // The noise could not move the gain either: its goal is the lower of 1.5 and at least 1.8,
    // whatever the voicing.
    EXPECT_NEAR(vx.inner()->smoothedGain, 1.5f, 1e-4f);
}

// Calls voxa_ComputeGain directly with a voicing value planted in the inner record, so no audio is
// needed. The lambda repeats the polynomial in double, which is why the comparisons allow a small
// tolerance.
TEST(VoxaComputeGain, MapsTheVoicingThroughThePolynomialAndSmoothsTheGain) {
    auto poly = [](double v) {
        v = std::min(std::max(v, 0.2441406), 6.1035156);
        const double t = (32768.0 * v - 104000.0) * 1.8042056e-5;
        double p = -0.022618923 * std::pow(t, 6) + 0.03714766 * std::pow(t, 5) +
                   0.028054312 * std::pow(t, 4) - 0.0015557812 * std::pow(t, 3) -
                   0.20003903 * t * t + 0.78976756 * t + 8.002633 - 5.0;
        return std::min(std::max(p, 0.9), 4.0);
    };
    Enhancer vx(48000);
    vx.st()->processLevel = 10.0f;  // beyond the chain's range, so 2p shows unbounded
    const float attack = vx.st()->attack[0];
    // 0 and 100 lie outside the clamp and test both limits; 104000 / 32768, about 3.17, is the
    // centre.
    for (double voicing : {0.0, 104000.0 / 32768.0, 2.0, 4.5, 100.0}) {
        vx.inner()->voicing = static_cast<float>(voicing);
        // Must be reset for every value, as the call smooths from it. Starting at zero selects the
        // attack pair and drops the old-gain term, leaving attack times the goal.
        vx.inner()->smoothedGain = 0.0f;
        EXPECT_NEAR(voxa_ComputeGain(vx.st()), attack * 2.0 * poly(voicing), 2e-5) << voicing;
    }
    // Centre of the voicing range: t = 0, p = 3.002633.
    vx.inner()->voicing = static_cast<float>(104000.0 / 32768.0);
    vx.inner()->smoothedGain = 0.0f;
    EXPECT_NEAR(voxa_ComputeGain(vx.st()), 0.15 * 6.005266, 2e-5);

    // A falling gain takes the release pair; the process level bounds the goal.
    vx.st()->processLevel = 1.5f;
    vx.inner()->smoothedGain = 3.0f;
    const float release = vx.st()->release[0];
    // At 48000 Hz this is 0.01 * 1.5 + 0.99 * 3 = 2.985.
    EXPECT_NEAR(voxa_ComputeGain(vx.st()), release * 1.5 + (1.0 - release) * 3.0, 1e-5);
    // Silence maps to the floor p = 0.9: q = 1.8, or the process level when lower.
    vx.inner()->voicing = 0.0f;
    vx.inner()->smoothedGain = 0.0f;
    // The result, 0.225, lies below 0.9: the floor on the gain in use is not part of this
    // function's result.
    EXPECT_NEAR(voxa_ComputeGain(vx.st()), attack * 1.5, 1e-6);
}

TEST(VoxaProcess, DisabledPathScalesByTheBypassGainWithoutDelay) {
    Enhancer vx(32000);
    vx.st()->head.enable = 0;
    vx.st()->head.bypassGain = 0.5f;
    const std::vector<float> inL = NoiseSignal(5, 0.9f, kBlock), inR = NoiseSignal(6, 0.9f, kBlock);
    // The outputs start at 7, a value the scaled noise cannot reach, so a sample left unwritten
    // would show.
    std::vector<float> l = inL, r = inR, outL(kBlock, 7.0f), outR(kBlock, 7.0f);
    const orv_ChannelSet in{l.data(), r.data()}, out{outL.data(), outR.data()};
    ASSERT_EQ(voxa_Process(vx.st(), &in, &out, kBlock, vx.workspace()), ORV_OK);
    for (int32_t i = 0; i < kBlock; ++i) {
        EXPECT_EQ(outL[i], 0.5f * inL[i]);
        EXPECT_EQ(outR[i], 0.5f * inR[i]);
    }
    EXPECT_EQ(l, inL);  // the input is copied, not changed
}

// Instance a gets input halved beforehand, b halves it through its own input gain. The core reacts
// to level, so they agree only if the input gain comes before it and the output gain after it.
// Factors of 0.5 and 2 add no rounding, hence the exact comparison.
TEST(VoxaProcess, GainsFrameTheCoreAndTheInputStaysUntouched) {
    Enhancer a(48000), b(48000);
    b.st()->head.inputGain = 0.5f;
    b.st()->head.outputGain = 2.0f;
    std::vector<float> inL = NoiseSignal(7, 0.4f, kBlock), inR = NoiseSignal(8, 0.4f, kBlock);
    std::vector<float> halfL = inL, halfR = inR;
    common_ScaleFloats(halfL.data(), kBlock, 0.5f);
    common_ScaleFloats(halfR.data(), kBlock, 0.5f);
    ASSERT_EQ(a.Block(halfL.data(), halfR.data(), kBlock), ORV_OK);
    std::vector<float> outL(kBlock), outR(kBlock);
    const std::vector<float> keep = inL;
    const orv_ChannelSet in{inL.data(), inR.data()}, out{outL.data(), outR.data()};
    ASSERT_EQ(voxa_Process(b.st(), &in, &out, kBlock, b.workspace()), ORV_OK);
    EXPECT_EQ(inL, keep);
    for (int32_t i = 0; i < kBlock; ++i) {
        EXPECT_EQ(outL[i], halfL[i] * 2.0f) << i;
    }
}

// The mean at lag k divides by n - k, so a block needs more samples than the largest lag. Lengths
// of 1, one below the count and the count itself must all be refused.
TEST(VoxaProcess, RefusesBlocksNotLongerThanTheLagCountAndChangesNothing) {
    const int32_t lags[3] = {8, 9, 11};
    for (int ri = 0; ri < 3; ++ri) {
        Enhancer vx(kOracleRates[ri]);
        std::vector<float> l = NoiseSignal(9, 0.5f, kBlock), r = NoiseSignal(10, 0.5f, kBlock);
        ASSERT_EQ(vx.Block(l.data(), r.data(), kBlock), ORV_OK);
        // A copy of the whole inner record, compared byte by byte later, so a refusal that
        // advanced any filter memory or smoother would be noticed.
        const voxa_Inner before = *vx.inner();
        const std::vector<float> keep = l;
        for (int32_t n : {1, lags[ri] - 1, lags[ri]}) {
            EXPECT_EQ(vx.Block(l.data(), r.data(), n), ORV_ERR_RANGE) << n;
        }
        EXPECT_EQ(std::memcmp(&before, vx.inner(), sizeof(before)), 0);
        EXPECT_EQ(l, keep);
        // Nothing to do is not a fault.
        EXPECT_EQ(vx.Block(l.data(), r.data(), 0), ORV_OK);
        EXPECT_EQ(l, keep);
        // One sample more than the lag count is enough, and stays finite.
        ASSERT_EQ(vx.Block(l.data(), r.data(), lags[ri] + 1), ORV_OK);
        for (int32_t i = 0; i <= lags[ri]; ++i) {
            EXPECT_TRUE(std::isfinite(l[i]));
        }
    }
}

TEST(VoxaProcess, RefusesBeforeItsPerRateSetupAndOnBadArguments) {
    Enhancer vx(0);
    std::vector<float> l(kBlock, 0.25f), r(kBlock, 0.25f);
    // Being disabled does not excuse the missing setup: the bypass path is refused as well, and
    // the audio stays as it was.
    for (uint32_t enable : {1u, 0u}) {
        vx.st()->head.enable = enable;
        EXPECT_EQ(vx.Block(l.data(), r.data(), kBlock), ORV_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(l[0], 0.25f);
    // A rate without data must leave the record in its unset form, null filters and a lag count of
    // zero, rather than half configured.
    EXPECT_EQ(voxa_SetSampleRate(vx.st(), 88200), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(vx.st()->presence, nullptr);
    EXPECT_EQ(vx.st()->lagCount, 0);

    ASSERT_EQ(voxa_SetSampleRate(vx.st(), 48000), ORV_OK);
    const orv_ChannelSet io{l.data(), r.data()}, noLeft{nullptr, r.data()};
    EXPECT_EQ(voxa_Process(vx.st(), &noLeft, &io, kBlock, vx.workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(voxa_Process(vx.st(), &io, &io, kBlock, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(voxa_Process(nullptr, &io, &io, kBlock, vx.workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(voxa_Init(nullptr, vx.inner()), ORV_ERR_RANGE);
    // The refused calls before this one left the record usable.
    EXPECT_EQ(vx.Block(l.data(), r.data(), kBlock), ORV_OK);
}

TEST(VoxaSetup, ClearsTheStateButTheBandMeanSquareAndProcessingAllocatesNothing) {
    Enhancer vx(48000);
    std::vector<float> l = NoiseSignal(11, 0.5f, 4 * kBlock), r = NoiseSignal(12, 0.5f, 4 * kBlock);
    {
        // Created after the signals, whose own buffers would otherwise be counted. The scope
        // covers both the enabled and the disabled path.
        alloc_probe::Counter counter;
        vx.Stream(l, r);
        vx.st()->head.enable = 0;
        ASSERT_EQ(vx.Block(l.data(), r.data(), kBlock), ORV_OK);
        EXPECT_EQ(counter.Allocations(), 0u);
    }
    // Remembered because the rate change is expected to keep this one value while it clears the
    // gains, the voicing and the filter memory.
    const float meanSquare = vx.inner()->bandMeanSquare;
    EXPECT_GT(meanSquare, 0.0f);
    EXPECT_GT(vx.inner()->rampGain, 0.0f);
    ASSERT_EQ(voxa_SetSampleRate(vx.st(), 32000), ORV_OK);
    EXPECT_EQ(vx.inner()->rampGain, 0.0f);
    EXPECT_EQ(vx.inner()->smoothedGain, 0.0f);
    EXPECT_EQ(vx.inner()->voicing, 0.0f);
    EXPECT_EQ(vx.inner()->sumState[0], 0.0f);
    EXPECT_EQ(vx.inner()->presenceR[1], 0.0f);
    EXPECT_EQ(vx.inner()->bandMeanSquare, meanSquare);
    EXPECT_EQ(vx.st()->lagCount, 11);
    EXPECT_EQ(voxa_GetVersion(0), 2u);
    EXPECT_EQ(voxa_GetVersion(3), 0u);
}

TEST(VoxaInit, ClearsADirtyRecordSoItRefusesUntilItsPerRateSetup) {
    // The chain carves the record from memory it does not clear first.
    voxa_State st;
    voxa_Inner inner;
    // The pattern makes the pointers non-null and the gains non-zero, so the checks below pass
    // only if voxa_Init wrote those fields itself.
    std::memset(&st, 0xA5, sizeof(st));
    std::memset(&inner, 0xA5, sizeof(inner));
    ASSERT_EQ(voxa_Init(&st, &inner), ORV_OK);
    EXPECT_EQ(st.presence, nullptr);
    EXPECT_EQ(st.sumFilter, nullptr);
    EXPECT_EQ(st.lagCount, 0);
    EXPECT_EQ(inner.smoothedGain, 0.0f);
    EXPECT_EQ(inner.rampGain, 0.0f);
    std::vector<float> l(kBlock, 0.25f), r(kBlock, 0.25f);
    std::vector<unsigned char> ws(voxa_WorkspaceBytes(kBlock));
    const orv_ChannelSet io{l.data(), r.data()};
    EXPECT_EQ(voxa_Process(&st, &io, &io, kBlock, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(l[0], 0.25f);
    ASSERT_EQ(voxa_SetSampleRate(&st, 44100), ORV_OK);
    EXPECT_EQ(voxa_Process(&st, &io, &io, kBlock, ws.data()), ORV_OK);
}

}  // namespace
