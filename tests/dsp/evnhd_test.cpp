// Tests of orv_evnhd: K-weighting sets, loudness measurement and the leveller's gain riding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/evnhd/evnhd.h"
#include "oracles/loudness_filters.inc"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Matches the block length that a newly created leveller records, and is well above the 40 samples
// that Process needs at least.
constexpr int32_t kBlock = 256;

// Deterministic uniform noise in [-1, 1).
class Noise {
public:
    // The seed fixes the whole sequence, so a test that fails does so again with the same samples.
    // Left and right get different seeds to keep the channels distinct.
    explicit Noise(uint32_t seed) : s_(seed) {}
    float Next() {
        // Relies on unsigned arithmetic wrapping modulo 2^32, which C++ defines; a signed state
        // would overflow here.
        s_ = s_ * 1664525u + 1013904223u;
        // Drops the low 8 bits, the weakest of such a generator, and keeps 24. Subtracting 2^23
        // centres the range: 0 becomes -1.0 and 2^24 - 1 becomes 8388607 / 8388608, just below 1.
        // Each value fits a float exactly.
        return static_cast<float>(static_cast<int32_t>(s_ >> 8) - (1 << 23)) / 8388608.0f;
    }

private:
    uint32_t s_;
};

[[maybe_unused]] std::vector<float> Sine(double freq, double fs, float amp, int32_t len) {
    std::vector<float> x(len);
    for (int32_t i = 0; i < len; ++i) {
        // The phase comes from the index in double precision instead of being accumulated, so long
        // signals do not drift in frequency.
        x[i] = amp * static_cast<float>(std::sin(2.0 * kPi * freq * i / fs));
    }
    return x;
}

std::vector<float> NoiseSignal(uint32_t seed, float amp, int32_t len) {
    Noise noise(seed);
    std::vector<float> x(len);
    for (float& v : x) {
        v = amp * noise.Next();
    }
    return x;
}

// A leveller in a caller block, set up for one rate.
class Leveller {
public:
    // A rate of 0 skips the per-rate setup, which the refusal test needs. The workspace is sized
    // for maxBlock, so Block must not be given a larger n. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    explicit Leveller(int32_t rate, int32_t maxBlock = 4800)
        : memory_(evnhd_GetMemorySize()), workspace_(evnhd_WorkspaceFloats(maxBlock)) {
        EXPECT_EQ(evnhd_Create(&st_, memory_.data(), nullptr, nullptr), ORV_OK);
        if (rate != 0) {
            EXPECT_EQ(evnhd_SetSampleRate(st_, rate), ORV_OK);
        }
    }

    evnhd_State* st() { return st_; }
    // Gives the tests direct access to the running state, both to read gains after a block and to
    // force values such as targetGain.
    evnhd_Inner* inner() { return st_->state; }
    float* workspace() { return workspace_.data(); }

    // Passes the same channel set as input and output, so the caller's samples are overwritten.
    // Keep a copy beforehand if the input is needed for comparison.
    int32_t Block(float* l, float* r, int32_t n) {
        const orv_ChannelSet io{l, r};
        return evnhd_Process(st_, &io, &io, n, workspace_.data());
    }

    // Runs a stereo signal through in blocks of n, in place; returns the output.
    void Stream(std::vector<float>& l, std::vector<float>& r, int32_t n = kBlock) {
        // Only whole blocks are processed; a remainder shorter than n stays as it was. Twelve
        // seconds at 44100 Hz are 529200 samples, or 2067 blocks of 256, which leaves the last 48
        // untouched. A failed ASSERT leaves Stream only, not the calling test.
        for (size_t pos = 0; pos + n <= l.size(); pos += n) {
            ASSERT_EQ(Block(l.data() + pos, r.data() + pos, n), ORV_OK);
        }
    }

private:
    // Backing storage for the leveller: Create receives this block and no allocator, so the vector
    // must not be resized while st_ is in use.
    std::vector<unsigned char> memory_;
    std::vector<float> workspace_;
    evnhd_State* st_ = nullptr;
};

// BS.1770 loudness (LKFS) of a stereo signal from the independently designed weighting.
double MeasureLkfs(const std::vector<float>& l, const std::vector<float>& r, int rateIndex,
                   size_t from) {
    // Adds up the mean squares of the two weighted channels with equal weight, without gating.
    double total = 0.0;
    for (const std::vector<float>* x : {&l, &r}) {
        // Filter memories are declared inside the channel loop so that the right channel starts
        // from rest and not from the left channel's tail.
        double s1[2] = {0, 0};
        double s2[2] = {0, 0};
        const double* c1 = kKWeightingCoefs[rateIndex][0];
        const double* c2 = kKWeightingCoefs[rateIndex][1];
        double sum = 0.0;
        for (size_t i = 0; i < x->size(); ++i) {
            double v = (*x)[i];
            // One second-order section with two state values. Coefficients are ordered b0, b1, b2,
            // c3, c4, and the feedback terms c3 and c4 are added, so their signs are opposite to
            // the usual a1 and a2. The first state must be updated before the second because it
            // reads the second's old value.
            double y = c1[0] * v + s1[0];
            s1[0] = c1[1] * v + s1[1] + c1[3] * y;
            s1[1] = c1[2] * v + c1[4] * y;
            // The first section's output becomes the second section's input.
            v = y;
            y = c2[0] * v + s2[0];
            s2[0] = c2[1] * v + s2[1] + c2[3] * y;
            s2[1] = c2[2] * v + c2[4] * y;
            // Filtering covers the whole signal but the sum starts at from, which keeps the
            // filter's start and the leveller's settling out of the result. The caller must pass
            // from below the signal length, or the mean divides by zero.
            if (i >= from) {
                sum += y * y;
            }
        }
        total += sum / static_cast<double>(x->size() - from);
    }
    // A total of 0.1 gives -10 - 0.691 = -10.691. Pure silence gives minus infinity.
    return 10.0 * std::log10(total) - 0.691;
}

// For tests that need only a rate. Those that also index the reference tables take the rate from
// kOracleRates, so that rate and table row cannot get out of step.
constexpr int32_t kRates[3] = {48000, 44100, 32000};

// ---- Per-rate K-weighting ----------------------------------------------------------------

void ExpectSection(const common_BiquadCoefs& got, const double* want, double tol,
                   const char* what) {
    // Puts the fields in the order of the reference arrays, so that the index k in a failure
    // message means the same on both sides.
    const float g[5] = {got.b0, got.b1, got.b2, got.c3, got.c4};
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(g[k], want[k], tol) << what << " coefficient " << k;
    }
}

TEST(EvnhdKWeighting, SetsMatchAnIndependentDesignAtEveryRate) {
    for (int i = 0; i < 3; ++i) {
        const evnhd_KWeighting* kw = evnhd_GetKWeighting(kOracleRates[i]);
        // ASSERT stops here because the next lines dereference the pointer.
        ASSERT_NE(kw, nullptr) << kOracleRates[i];
        // The tolerance is a few float steps: values between 2 and 4, such as a b1 near -2.69, are
        // spaced about 2.4e-7 apart.
        ExpectSection(kw->stage1, kKWeightingCoefs[i][0], 4e-7, "stage 1");
        ExpectSection(kw->stage2, kKWeightingCoefs[i][1], 4e-7, "stage 2");
    }
    // A rate without a set yields null and not the nearest set; SetSampleRate refuses 96000 as
    // well.
    EXPECT_EQ(evnhd_GetKWeighting(96000), nullptr);
    EXPECT_EQ(evnhd_GetKWeighting(16000), nullptr);
}

TEST(EvnhdKWeighting, ReproducesThePublishedAndTellingCoefficients) {
    // The standard's 48000 Hz coefficients, rounded to float, exactly.
    const evnhd_KWeighting* k48 = evnhd_GetKWeighting(48000);
    EXPECT_EQ(k48->stage1.b0, 1.53512485958697f);
    EXPECT_EQ(k48->stage1.b1, -2.69169618940638f);
    EXPECT_EQ(k48->stage1.b2, 1.19839281085285f);
    EXPECT_EQ(k48->stage1.c3, 1.69065929318241f);
    EXPECT_EQ(k48->stage1.c4, -0.73248077421585f);
    // The numerator 1, -2, 1 sums to zero, so this stage removes any constant offset. Its gain is
    // left unnormalised, which is why these three are whole numbers.
    EXPECT_EQ(k48->stage2.b0, 1.0f);
    EXPECT_EQ(k48->stage2.b1, -2.0f);
    EXPECT_EQ(k48->stage2.b2, 1.0f);
    EXPECT_EQ(k48->stage2.c3, 1.99004745483398f);
    EXPECT_EQ(k48->stage2.c4, -0.99007225036621f);

    const double stage1At44k[5] = {1.530841231, -2.650979996, 1.169079065, 1.663655162,
                                   -0.7125954032};
    ExpectSection(evnhd_GetKWeighting(44100)->stage1, stage1At44k, 2e-7, "44100 stage 1");
    const common_BiquadCoefs& hp32 = evnhd_GetKWeighting(32000)->stage2;
    EXPECT_NEAR(hp32.c3, 1.98508966, 2e-7);
    EXPECT_NEAR(hp32.c4, -0.9851453304, 2e-7);
}

TEST(EvnhdMeasureLoudness, SineLoudnessFollowsTheWeightingResponseAtEveryRate) {
    for (int ri = 0; ri < 3; ++ri) {
        const int32_t fs = kOracleRates[ri];
        const int32_t n = fs / 10;  // every test frequency fits whole cycles
        for (int fi : {1, 3, 5, 6}) {
            Leveller lev(fs);
            const float amp = 0.5f;
            // Six blocks of a tenth of a second each, because the filters need time to settle
            // before the last block's loudness is compared.
            const std::vector<float> x = Sine(kOracleFreqs[fi], fs, amp, 6 * n);
            std::vector<float> scratch(2 * n);
            for (int b = 0; b < 6; ++b) {
                std::vector<float> l(x.begin() + b * n, x.begin() + (b + 1) * n);
                std::vector<float> r = l;
                const orv_ChannelSet blk{l.data(), r.data()};
                evnhd_MeasureLoudness(lev.st(), &blk, n, scratch.data());
            }
            const double gain = kKWeightingGain[ri][fi];
            // A sine of amplitude A has mean square A * A / 2, and the weighting multiplies it by
            // the squared gain: 0.125 * gain^2 for amplitude 0.5.
            const double meanSquare = 0.5 * amp * amp * gain * gain;
            // Both channels carry the same sine, so their mean squares add, giving 0.5 * gain as
            // the root. The last factor is the -0.691 dB loudness offset as an amplitude ratio,
            // 10^(-0.691 / 20).
            const double expected = std::sqrt(2.0 * meanSquare) * 0.92352784;
            // The stored loudness is a compressed value, the level raised to 0.1 + 0.36 *
            // intensity. With the default intensity of 0.25 the exponent is 0.19.
            const double e = 0.1 + 0.36 * 0.25;
            // Raising to 1 / 0.19 undoes the compression. It also magnifies errors about 5.3
            // times, so the 2e-3 tolerance allows only about 4e-4 on the stored value.
            const double measured = std::pow(lev.inner()->loudness, 1.0 / e);
            EXPECT_NEAR(measured / expected, 1.0, 2e-3)
                << fs << " Hz, " << kOracleFreqs[fi] << " Hz";
            EXPECT_NE(lev.inner()->smoothedLoudness, 1.0f);
        }
    }
}

// ---- Delay and the disabled path -----------------------------------------------------------

TEST(EvnhdDelay, EnabledPathPassesAnImpulseExactly40SamplesLate) {
    for (int32_t fs : kRates) {
        Leveller lev(fs);
        std::vector<float> l(4 * kBlock, 0.0f), r(4 * kBlock, 0.0f);
        // The impulses differ in block, position and sign. Left goes in at 3 and is due at 43,
        // right goes in at 300 in the second block and is due at 340, so swapped channels or a
        // delay that restarts with each block would show.
        l[3] = 0.5f;
        r[300] = -0.25f;
        lev.Stream(l, r);
        for (int32_t i = 0; i < 4 * kBlock; ++i) {
            // Comparing two booleans checks both directions at once: something arrives at sample
            // 43 and nothing anywhere else. The size is not checked, since it depends on the
            // gains.
            EXPECT_EQ(l[i] != 0.0f, i == 43) << fs << " left " << i;
            EXPECT_EQ(r[i] != 0.0f, i == 340) << fs << " right " << i;
        }
        EXPECT_GT(l[43], 0.0f);
        EXPECT_LT(r[340], 0.0f);
    }
}

TEST(EvnhdDelay, DisabledPathIsTheInput40SamplesLateTimesTheBypassGainInPlace) {
    for (float bypass : {1.0f, 0.5f}) {
        Leveller lev(48000);
        lev.st()->head.enable = 0;
        lev.st()->head.bypassGain = bypass;
        const std::vector<float> inL = NoiseSignal(7, 0.8f, 3 * kBlock);
        const std::vector<float> inR = NoiseSignal(8, 0.8f, 3 * kBlock);
        std::vector<float> l = inL, r = inR;
        lev.Stream(l, r);
        for (int32_t i = 0; i < 3 * kBlock; ++i) {
            // The first 40 outputs come from the cleared delay line and must be zero. The others
            // must match bit for bit, since the only arithmetic expected on this path is one
            // multiplication by the bypass gain.
            const float wantL = i < 40 ? 0.0f : inL[i - 40] * bypass;
            const float wantR = i < 40 ? 0.0f : inR[i - 40] * bypass;
            ASSERT_EQ(l[i], wantL) << i;
            ASSERT_EQ(r[i], wantR) << i;
        }
    }
}

TEST(EvnhdDelay, SwitchingBetweenPathsKeepsEverySampleInPlace) {
    // Sparse impulses at irregular positions, dense in the last 40 samples of each block, so
    // that any reordering of the delay lines moves some of them.
    const int32_t blocks = 8;
    std::vector<float> inL(blocks * kBlock, 0.0f);
    for (int32_t i = 0; i < blocks * kBlock; ++i) {
        if ((i * 7) % 13 < 3 || (i % kBlock >= kBlock - 40 && (i * 5) % 11 < 4)) {
            // Values run from 0.01 to 0.09 and are never zero, so zero or non-zero is enough to
            // tell whether a sample is in its place.
            inL[i] = 0.01f * static_cast<float>(1 + i % 9);
        }
    }
    // The reversed signal gives the right channel a different pattern, so exchanged channels fail
    // too.
    std::vector<float> inR(inL.rbegin(), inL.rend());
    for (int32_t fs : kRates) {
        Leveller lev(fs);
        std::vector<float> l = inL, r = inR;
        // The sequence contains all four transitions: on to off, off to on, on to on and off to
        // off.
        const uint32_t enables[blocks] = {1, 0, 1, 1, 0, 0, 1, 0};
        for (int32_t b = 0; b < blocks; ++b) {
            lev.st()->head.enable = enables[b];
            ASSERT_EQ(lev.Block(l.data() + b * kBlock, r.data() + b * kBlock, kBlock), ORV_OK);
        }
        for (int32_t i = 0; i < blocks * kBlock; ++i) {
            const float srcL = i < 40 ? 0.0f : inL[i - 40];
            const float srcR = i < 40 ? 0.0f : inR[i - 40];
            // Compares positions only, because samples that went through the enabled path have
            // been scaled by varying gains.
            ASSERT_EQ(l[i] != 0.0f, srcL != 0.0f) << fs << " left " << i;
            ASSERT_EQ(r[i] != 0.0f, srcR != 0.0f) << fs << " right " << i;
            EXPECT_GE(l[i] * srcL, 0.0f);
            const int32_t b = i / kBlock;
            // The first 40 outputs of a block are the previous block's last inputs. If that block
            // ran enabled they may already carry its gains, so exact equality is asked of them
            // only when the previous block was disabled too, or when there was none.
            if (enables[b] == 0 && (b == 0 || enables[b - 1] == 0 || i % kBlock >= 40)) {
                // Samples that entered and left through the disabled path are untouched.
                EXPECT_EQ(l[i], srcL) << fs << " " << i;
            }
        }
    }
}

// ---- Levelling properties ------------------------------------------------------------------

TEST(EvnhdLevelling, MovesAQuietAndALoudProgrammeTowardsTheTarget) {
    const double target = 20.0 * std::log10(0.15848932);  // the default, -16 dB
    for (int ri = 0; ri < 3; ++ri) {
        const int32_t fs = kOracleRates[ri];
        // One amplitude lies far below the target and one above it, so the gain has to rise in the
        // first case and fall in the second.
        for (float amp : {0.003f, 0.9f}) {
            Leveller lev(fs);
            const int32_t len = fs * 12;
            std::vector<float> l = NoiseSignal(1, amp, len), r = NoiseSignal(2, amp, len);
            // Measured before Stream, which overwrites the signal. Starting at half the length
            // leaves the gains six seconds to settle.
            const double in = MeasureLkfs(l, r, ri, len / 2);
            lev.Stream(l, r);
            const double out = MeasureLkfs(l, r, ri, len / 2);
            // The distance to the target must shrink by more than 3 dB. An input 12 dB away must
            // end less than 9 dB away, on either side.
            EXPECT_LT(std::fabs(out - target), std::fabs(in - target) - 3.0)
                << fs << " Hz, amplitude " << amp << ": in " << in << " out " << out;
            for (size_t i = 0; i < l.size(); ++i) {
                ASSERT_LE(std::fabs(l[i]), 1.0f);
                ASSERT_LE(std::fabs(r[i]), 1.0f);
            }
        }
    }
}

// Runs an overloaded programme (with a quiet stretch that lets the gains rise again) and
// checks that no output sample leaves full scale or has its polarity inverted.
void ExpectBoundedAndUninverted(Leveller& lev, int32_t fs, float amp, const char* what) {
    const int32_t len = 80 * kBlock;
    std::vector<float> inL = Sine(1000.0, fs, amp, len);
    std::vector<float> inR = NoiseSignal(3, amp, len);
    // Ten blocks at a hundredth of the level. The overload that follows then meets gains that have
    // had time to climb, which is harder than a steady overload.
    for (int32_t i = 20 * kBlock; i < 30 * kBlock; ++i) {
        inL[i] *= 0.01f;
        inR[i] *= 0.01f;
    }
    std::vector<float> l = inL, r = inR;
    for (int32_t b = 0; b < len / kBlock; ++b) {
        ASSERT_EQ(lev.Block(l.data() + b * kBlock, r.data() + b * kBlock, kBlock), ORV_OK);
        // A ramp that overshoots its way down could pass zero and flip the signal. Checking after
        // each block names the block where that happens, before the sample checks below.
        ASSERT_GE(lev.inner()->ramp1.gain, 0.0f) << what << " block " << b;
        ASSERT_GE(lev.inner()->ramp2.gain, 0.0f) << what << " block " << b;
    }
    for (int32_t i = 40; i < len; ++i) {
        ASSERT_LE(std::fabs(l[i]), 1.0f) << what;
        ASSERT_LE(std::fabs(r[i]), 1.0f) << what;
        // Output and delayed input must not have opposite signs. The product may be zero, so
        // silent samples pass.
        ASSERT_GE(l[i] * inL[i - 40], 0.0f) << what << " left " << i;
        ASSERT_GE(r[i] * inR[i - 40], 0.0f) << what << " right " << i;
    }
}

TEST(EvnhdLevelling, InputAboveFullScaleStaysWithinFullScaleAndNeverInverts) {
    for (int32_t fs : kRates) {
        for (float amp : {1.5f, 4.0f, 40.0f}) {
            // The default chain setting: ramp 1 and its clip see the overload first.
            Leveller lev(fs);
            lev.st()->targetLevel = 1.0f;  // no final scaling: the ramps alone bound the output
            ExpectBoundedAndUninverted(lev, fs, amp, "both ramps");

            // Without ramp 1, ramp 2 sees the overload unclipped.
            Leveller second(fs);
            second.st()->targetLevel = 1.0f;
            second.st()->ceilingRampEnable = 0;
            ExpectBoundedAndUninverted(second, fs, amp, "ramp 2 alone");

            // A ceiling below 1 carried over from an overloaded instance starts ramp 1 low.
            Leveller carried(fs);
            carried.st()->targetLevel = 1.0f;
            // Sets ramp 1 to the ceiling of 0.9 and ramp 2 to the target gain of 0.9, so both
            // start below unity.
            evnhd_SetAdaptiveState(carried.st(), 0.9f, 0.9f);
            ExpectBoundedAndUninverted(carried, fs, amp, "carried ceiling");
        }
    }
}

// In-range input that steps from a whisper to full scale while both ramps stand high (gains
// handed over from another instance): they come down ahead of the loud part without running
// past their goals into a dropout.
// Every half period of the loud tone keeps its crest within 6 dB of the level it settles to.
TEST(EvnhdLevelling, AQuietToLoudStepComesDownWithoutADropout) {
    for (double freq : {997.0, 3000.0}) {
        for (float loud : {0.9f, 1.0f}) {
            Leveller lev(48000);
            constexpr int32_t kQuiet = 40, kLoud = 200;
            std::vector<float> l = Sine(freq, 48000, 1.0f, (kQuiet + kLoud) * kBlock), r = l;
            for (int32_t i = 0; i < static_cast<int32_t>(l.size()); ++i) {
                // The level changes exactly at a block boundary, sample 40 * 256 = 10240, which
                // appears in the output 40 samples later.
                const float a = i < kQuiet * kBlock ? 0.01f : loud;
                l[i] *= a;
                r[i] *= 0.8f * a;
            }
            for (int32_t b = 0; b < kQuiet + kLoud; ++b) {
                // High gains handed over from another instance just before the loud part.
                if (b == kQuiet - 1) evnhd_SetAdaptiveState(lev.st(), 6.0f, 6.0f);
                ASSERT_EQ(lev.Block(l.data() + b * kBlock, r.data() + b * kBlock, kBlock), ORV_OK);
            }
            // Half a period at 48000 Hz plus one sample, so that each window contains a crest: 24
            // + 1 = 25 samples at 997 Hz, 8 + 1 = 9 at 3000 Hz.
            const size_t half = static_cast<size_t>(24000.0 / freq) + 1;
            std::vector<float> crest;
            // The window slides one sample at a time, starting at the first delayed sample of the
            // loud part, so even a dropout as short as half a period is caught.
            for (size_t w = kQuiet * kBlock + 40; w + half <= l.size(); ++w) {
                float peak = 0.0f;
                for (size_t k = w; k < w + half; ++k) peak = std::max(peak, std::fabs(l[k]));
                crest.push_back(peak);
            }
            // The last window serves as the settled level; the 200 loud blocks give the gains time
            // to get there.
            const float settled = crest.back();
            const float lowest = *std::min_element(crest.begin(), crest.end());
            // -6 dB is a factor of about 0.5: with a settled crest of 0.8 the lowest must stay
            // above about 0.4. The floor of 1e-9 keeps the logarithm finite when the output drops
            // out completely.
            EXPECT_GT(20.0 * std::log10(std::max(lowest, 1e-9f) / settled), -6.0)
                << freq << " Hz to " << loud << ": crest " << lowest << " against " << settled;
            for (float v : l) ASSERT_LE(std::fabs(v), 1.0f);
        }
    }
}

TEST(EvnhdLevelling, SilenceStaysSilentAndRamp2FallsBackToUnityAfterElevenBlocks) {
    Leveller lev(48000);
    std::vector<float> l(kBlock, 0.0f), r(kBlock, 0.0f);
    float previous = lev.inner()->ramp2.gain;
    for (int32_t b = 0; b < 300; ++b) {
        ASSERT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_OK);
        const float now = lev.inner()->ramp2.gain;
        if (b < 10) {
            // The slow ramp covers only 256 * 7e-5, under 2 percent, of the distance to its goal
            // per block, so it cannot account for a 5 percent fall.
            EXPECT_GT(now, 0.95f * previous) << b;  // only the ramp towards a target of 1
        } else {
            // From the eleventh silent block on, the gain shrinks by at least 5 percent per block
            // until it reaches 1. At that rate a gain of 3 would need 22 blocks, so 300 leave
            // ample room.
            EXPECT_LE(now, std::max(1.0f, 0.95f * previous)) << b;
        }
        EXPECT_GE(now, 1.0f);
        previous = now;
        for (int32_t i = 0; i < kBlock; ++i) {
            ASSERT_EQ(l[i], 0.0f);
            ASSERT_EQ(r[i], 0.0f);
        }
    }
    EXPECT_EQ(previous, 1.0f);
    // The ceiling has decayed from 4 to about 1 (bounded by the inverse of the smoothed level,
    // which silence drives towards 1).
    EXPECT_NEAR(lev.inner()->gainCeiling, 1.0f, 0.01f);
}

TEST(EvnhdLevelling, ALowTargetScalesTheOutputAndAHighOneRaisesTheTargetGain) {
    // Target level 0.5: the block leaves scaled by 0.5 / 0.707 after the two ramps.
    Leveller lev(48000);
    lev.st()->targetLevel = 0.5f;
    std::vector<float> l = NoiseSignal(4, 0.1f, 8 * kBlock), r = NoiseSignal(5, 0.1f, 8 * kBlock);
    lev.Stream(l, r);
    float peak = 0.0f;
    for (float v : l) {
        peak = std::max(peak, std::fabs(v));
    }
    // After the ramps no sample exceeds 1, so the scaling caps the output at 0.5 / 0.707, about
    // 0.7072. The small margin covers float rounding.
    EXPECT_LE(peak, 0.5f / 0.707f + 1e-6f);

    // Target level 1.0 on silence: target gain = (1 / 0.707) ^ exponent, with no scaling.
    Leveller high(48000);
    high.st()->targetLevel = 1.0f;
    std::vector<float> z(kBlock, 0.0f), z2(kBlock, 0.0f);
    ASSERT_EQ(high.Block(z.data(), z2.data(), kBlock), ORV_OK);
    EXPECT_NEAR(high.inner()->targetGain, std::pow(1.0f / 0.707f, high.inner()->exponent), 1e-6);
    // 1 / 0.707 is about 1.4144, so a result above 1.4 also shows that the exponent is at least
    // about 0.97 on silence.
    EXPECT_GT(high.inner()->targetGain, 1.4f);
}

// ---- Ramp shapes -----------------------------------------------------------------------------

TEST(EvnhdGainRamp, WithoutPeaksTheGainMovesLinearlyTowardsItsGoal) {
    Leveller lev(48000);
    // The envelope needs 20 entries beyond the block because the ramp looks ahead of the sample it
    // is computing; a buffer of block length would be read past its end.
    std::vector<float> env(kBlock + 20, 0.0f), gain(kBlock);
    const float g0 = lev.inner()->ramp1.gain;     // 3
    const float goal = lev.inner()->gainCeiling;  // 4
    // The step is fixed at the block start, so the path is a straight line and not a decaying
    // curve. From 3 towards 4 it adds 4e-5 per sample, about 0.01 over 256 samples.
    const float step = (goal - g0) * 4e-5f;
    evnhd_GainRamp(lev.st(), env.data(), gain.data(), kBlock);
    EXPECT_EQ(gain[0], g0 + step);
    for (int32_t k = 1; k < kBlock; ++k) {
        // Exact equality holds because the test repeats the same float additions in the same
        // order; computing g0 + k * step would round differently.
        EXPECT_EQ(gain[k], gain[k - 1] + step) << k;
    }
    // The block's last gain is kept as the start of the next one, so the gain does not jump at
    // block borders.
    EXPECT_EQ(lev.inner()->ramp1.gain, gain[kBlock - 1]);

    // Ramp 2 follows the target gain at its own rate.
    lev.inner()->targetGain = 1.0f;
    const float g2 = lev.inner()->ramp2.gain;
    evnhd_GainRampLimited(lev.st(), env.data(), gain.data(), kBlock);
    EXPECT_NEAR(gain[0], g2 + (1.0f - g2) * 7e-5f, 1e-6f);
    EXPECT_LT(gain[kBlock - 1], gain[0]);
}

TEST(EvnhdGainRamp, APeakAheadPullsTheGainDownInAStraightLineSoItArrivesAtFullScale) {
    Leveller lev(48000);
    std::vector<float> env(kBlock + 20, 0.0f), gain(kBlock);
    const int32_t q = 150;  // the peak reaches the gain stage at sample q
    env[q] = 0.5f;
    evnhd_GainRamp(lev.st(), env.data(), gain.data(), kBlock);
    // Gain 3 would take the peak to 1.5; it arrives at about full scale instead (the hold
    // decays on its way, so a hair above: the clip after the gain takes the rest).
    EXPECT_NEAR(gain[q] * env[q], 1.0f, 0.01f);
    // From the block start to the first sample that saw the peak: one straight line down.
    const int32_t first = q - 19;
    EXPECT_LT(gain[first], gain[0]);
    for (int32_t k = 1; k < first; ++k) {
        // The gains before sample 131 had been computed without knowledge of the peak. Equal steps
        // show that they were redrawn as one line, which spreads the fall over the block instead
        // of leaving a kink.
        EXPECT_NEAR(gain[k] - gain[k - 1], (gain[first] - gain[0]) / first, 1e-5f) << k;
    }
    // Then it keeps falling while the held peak would still overshoot.
    int32_t k = first + 1;
    // Stops at the first sample that no longer falls, or just past the peak, so k - 1 is the last
    // falling sample.
    while (k <= q && gain[k] < gain[k - 1]) {
        ++k;
    }
    EXPECT_GT(k, first + 5);
    // The fall ends once the peak fits: a gain of about 2 takes 0.5 to 1.
    EXPECT_NEAR(gain[k - 1] * 0.5f, 1.0f, 0.01f);
}

TEST(EvnhdGainRamp, ReinterpolateDrawsAStraightLineBetweenLimitingPositions) {
    // The 9s are placeholders to be overwritten. Entry 5 lies behind the end position and must
    // survive.
    float g[6] = {0.0f, 9.0f, 9.0f, 9.0f, 4.0f, 7.0f};
    evnhd_Reinterpolate(g, 0, 4);
    const float want[6] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 7.0f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(g[i], want[i]) << i;
    }
    evnhd_Reinterpolate(g, 4, 5);  // neighbours: nothing to redraw
    EXPECT_EQ(g[5], 7.0f);
}

TEST(EvnhdDecayedMax, DecaysStoredEntriesByAgeAndReturnsTheLargest) {
    Leveller lev(48000);
    // Reset fills the history with the target level, so 0 empties it and only the values pushed
    // below can win the maximum.
    lev.st()->targetLevel = 0.0f;
    ASSERT_EQ(evnhd_Reset(lev.st()), ORV_OK);
    EXPECT_EQ(evnhd_DecayedMax(lev.st(), 0.5f), 0.5f);
    // The 0.5 is now one block old: decayed once by 1.00002^-1.
    EXPECT_NEAR(evnhd_DecayedMax(lev.st(), 0.1f), 0.5 / 1.00002, 1e-7);
    // Stored decay compounds: two blocks old, it has been divided by 1.00002^(1 + 2).
    EXPECT_NEAR(evnhd_DecayedMax(lev.st(), 0.1f), 0.5 / std::pow(1.00002, 3), 1e-7);
    const float* h = lev.inner()->decayed;
    // New values enter at the end and the oldest sits at index 0.
    EXPECT_EQ(h[EVNHD_DECAY_HISTORY - 1], 0.1f);
    EXPECT_EQ(h[0], 0.0f);
}

// ---- Lifecycle and refusals ------------------------------------------------------------------

struct AllocLog {
    int calls = 0;
    // Index of the call that is to fail. Calls count from 0, so -1 lets every allocation succeed.
    int failAt = -1;
    // Owns the memory handed out, so the log must outlive the leveller built on it; nothing has to
    // be freed by hand.
    std::vector<std::vector<unsigned char>> blocks;
};

void* LoggingAlloc(uint32_t size, uint32_t zero, void* ctx) {
    AllocLog* log = static_cast<AllocLog*>(ctx);
    // Creation asks for memory without zeroing, so it cannot count on cleared contents.
    EXPECT_EQ(zero, 0u);
    const int call = log->calls++;
    if (call == log->failAt) {
        return nullptr;
    }
    log->blocks.emplace_back(size, 0xA5);  // dirty: creation must clear what it keeps
    return log->blocks.back().data();
}

TEST(EvnhdCreate, AllocatesSixPiecesAndWritesTheDefaults) {
    AllocLog log;
    log.blocks.reserve(8);
    evnhd_State* st = nullptr;
    ASSERT_EQ(evnhd_Create(&st, nullptr, LoggingAlloc, &log), ORV_OK);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(log.calls, 6);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st) % 8, 0u);
    EXPECT_EQ(st->head.enable, 1u);
    EXPECT_EQ(st->head.inputGain, 1.0f);
    EXPECT_EQ(st->head.bypassGain, 1.0f);
    EXPECT_EQ(st->fixedPeakThreshold, 1u);
    EXPECT_EQ(st->intensity, 0.25f);
    EXPECT_EQ(st->peakThreshold, 0.25118864f);
    EXPECT_EQ(st->targetLevel, 0.15848932f);
    // No weighting is selected until a sample rate is set, and Process refuses to run until then.
    EXPECT_EQ(st->kStage1, nullptr);
    EXPECT_EQ(st->blockLength, 256);
    EXPECT_EQ(st->invBlockLength, 1.0f / 256.0f);

    ASSERT_EQ(evnhd_SetSampleRate(st, 44100), ORV_OK);
    const evnhd_Inner* s = st->state;
    EXPECT_EQ(s->gainCeiling, 4.0f);
    EXPECT_EQ(s->ramp1.gain, 3.0f);
    EXPECT_EQ(s->ch[1].adaptiveThreshold, 0.25118864f);
    // Looks at the last entry of each history: a fill that stops short would leave the allocator's
    // 0xA5 bytes there.
    EXPECT_EQ(s->decayed[299], 0.15848932f);
    EXPECT_EQ(s->leftPeaks[9], 0.15848932f);
    EXPECT_EQ(s->countHistory[39], 0);
}

TEST(EvnhdCreate, AllocationFailuresReturnAllocAndLeaveNoRecord) {
    for (int failAt = 0; failAt < 6; ++failAt) {
        AllocLog log;
        log.failAt = failAt;
        log.blocks.reserve(8);
        // Starts from a non-null pointer so that the null check below proves that Create itself
        // clears the result on failure.
        evnhd_State* st = reinterpret_cast<evnhd_State*>(&log);
        EXPECT_EQ(evnhd_Create(&st, nullptr, LoggingAlloc, &log), ORV_ERR_ALLOC) << failAt;
        EXPECT_EQ(st, nullptr);
        // A failed settings record ends creation at once; later failures try every piece.
        EXPECT_EQ(log.calls, failAt == 0 ? 1 : 6) << failAt;
    }
    evnhd_State* st = nullptr;
    EXPECT_EQ(evnhd_Create(nullptr, nullptr, LoggingAlloc, nullptr), ORV_ERR_RANGE);
    // With neither a caller block nor an allocator there is nowhere to put the leveller.
    EXPECT_EQ(evnhd_Create(&st, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
}

TEST(EvnhdProcess, RefusesBadCallsAndChangesNothing) {
    Leveller lev(48000);
    std::vector<float> l = NoiseSignal(9, 0.5f, kBlock), r = NoiseSignal(10, 0.5f, kBlock);
    // One good block first, so that the snapshot holds a state in use and an unwanted reset would
    // be noticed.
    ASSERT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_OK);
    const evnhd_Inner before = *lev.inner();
    const std::vector<float> keepL = l;
    const orv_ChannelSet io{l.data(), r.data()};
    const orv_ChannelSet noRight{l.data(), nullptr};
    float* ws = lev.workspace();

    EXPECT_EQ(evnhd_Process(lev.st(), &io, &io, 0, ws), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_Process(lev.st(), &io, &io, -3, ws), ORV_ERR_RANGE);
    // One sample below the shortest block, which equals the 40-sample delay.
    EXPECT_EQ(evnhd_Process(lev.st(), &io, &io, 39, ws), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_Process(lev.st(), &noRight, &io, kBlock, ws), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_Process(lev.st(), &io, nullptr, kBlock, ws), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_Process(lev.st(), &io, &io, kBlock, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_Process(nullptr, &io, &io, kBlock, ws), ORV_ERR_RANGE);
    EXPECT_EQ(evnhd_SetSampleRate(lev.st(), 96000), ORV_ERR_UNSUPPORTED);
    // A refused rate must leave the earlier weighting selected.
    EXPECT_EQ(lev.st()->kStage1, &evnhd_GetKWeighting(48000)->stage1);

    EXPECT_EQ(std::memcmp(&before, lev.inner(), sizeof(before)), 0);
    EXPECT_EQ(l, keepL);

    // The shortest block works.
    EXPECT_EQ(lev.Block(l.data(), r.data(), 40), ORV_OK);
}

TEST(EvnhdProcess, RefusesUntilAPerRateSetupHasRun) {
    Leveller lev(0);
    std::vector<float> l(kBlock, 0.25f), r(kBlock, 0.25f);
    // The disabled path is refused too, although it only delays and scales.
    for (uint32_t enable : {1u, 0u}) {
        lev.st()->head.enable = enable;
        EXPECT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(l[0], 0.25f);
    ASSERT_EQ(evnhd_SetSampleRate(lev.st(), 32000), ORV_OK);
    EXPECT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_OK);
}

TEST(EvnhdProcess, BlockLengthFollowsTheCallAndProcessingAllocatesNothing) {
    Leveller lev(48000);
    std::vector<float> l = NoiseSignal(11, 0.3f, kBlock), r = NoiseSignal(12, 0.3f, kBlock);
    // Created after the leveller and the signals, so that their own allocations stay out of the
    // count.
    alloc_probe::Counter counter;
    ASSERT_EQ(lev.Block(l.data(), r.data(), 128), ORV_OK);
    EXPECT_EQ(lev.st()->blockLength, 128);
    // The stored reciprocal must change together with the length; a stale one would scale by the
    // wrong block size.
    EXPECT_EQ(lev.st()->invBlockLength, 1.0f / 128.0f);
    ASSERT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_OK);
    EXPECT_EQ(lev.st()->blockLength, kBlock);
    EXPECT_EQ(lev.st()->invBlockLength, 1.0f / 256.0f);
    lev.st()->head.enable = 0;
    ASSERT_EQ(lev.Block(l.data(), r.data(), kBlock), ORV_OK);
    EXPECT_EQ(counter.Allocations(), 0u);
}

TEST(EvnhdProcess, GainsFrameTheEnabledPath) {
    // Input gain scales the input buffers in place; output gain scales the result.
    Leveller a(48000), b(48000);
    // Leveller b halves its input itself, while a receives input that is already halved. Both
    // should then compute the same, up to the output gain.
    b.st()->head.inputGain = 0.5f;
    b.st()->head.outputGain = 0.25f;
    std::vector<float> inL = NoiseSignal(13, 0.4f, kBlock), inR = NoiseSignal(14, 0.4f, kBlock);
    std::vector<float> halfL = inL, halfR = inR;
    common_ScaleFloats(halfL.data(), kBlock, 0.5f);
    common_ScaleFloats(halfR.data(), kBlock, 0.5f);
    std::vector<float> outA(kBlock), outA2(kBlock), outB(kBlock), outB2(kBlock);
    const orv_ChannelSet inA{halfL.data(), halfR.data()}, oA{outA.data(), outA2.data()};
    const orv_ChannelSet inB{inL.data(), inR.data()}, oB{outB.data(), outB2.data()};
    ASSERT_EQ(evnhd_Process(a.st(), &inA, &oA, kBlock, a.workspace()), ORV_OK);
    ASSERT_EQ(evnhd_Process(b.st(), &inB, &oB, kBlock, b.workspace()), ORV_OK);
    // The caller's input buffer is modified: after the call it holds the halved samples.
    EXPECT_EQ(inL, halfL);
    for (int32_t i = 0; i < kBlock; ++i) {
        // Exact comparison works because multiplying by 0.25 changes only the exponent of a float
        // this size.
        EXPECT_EQ(outB[i], outA[i] * 0.25f) << i;
    }
}

TEST(EvnhdAdaptiveState, CarriesTargetGainAndCeilingIntoTheRamps) {
    Leveller from(48000), to(48000);
    std::vector<float> l = NoiseSignal(15, 0.2f, 20 * kBlock),
                       r = NoiseSignal(16, 0.2f, 20 * kBlock);
    // Twenty blocks of noise come first, so that the values carried over reflect real processing
    // and not just the defaults.
    from.Stream(l, r);
    float target = 0.0f, ceiling = 0.0f;
    evnhd_GetAdaptiveState(from.st(), &target, &ceiling);
    EXPECT_EQ(target, from.inner()->targetGain);
    EXPECT_EQ(ceiling, from.inner()->gainCeiling);
    evnhd_SetAdaptiveState(to.st(), target, ceiling);
    EXPECT_EQ(to.inner()->targetGain, target);
    // Each ramp starts directly at its goal, target gain for ramp 2 and ceiling for ramp 1, so the
    // receiver does not glide there from its own defaults.
    EXPECT_EQ(to.inner()->ramp2.gain, target);
    EXPECT_EQ(to.inner()->gainCeiling, ceiling);
    EXPECT_EQ(to.inner()->ramp1.gain, ceiling);
    EXPECT_EQ(evnhd_GetVersion(0), 2u);
    EXPECT_EQ(evnhd_GetVersion(1), 0u);
    EXPECT_EQ(evnhd_GetVersion(4), 0u);
}

}  // namespace
