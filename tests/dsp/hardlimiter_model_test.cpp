// The limiter against a straightforward float model of its rules, written apart from the
// component: the 14-sample look-ahead, the block peaks and their 30-block ring, the make-up
// target, the gain computer (rise, the step that fits the block peak, hold and its decay, the
// limiting pull, the 1 % back-off, the smoother), the delayed application, the clip and the
// gains. A level-varying multi-tone signal (quiet, quiet-to-loud steps, ramps both ways, hot
// input, silence, bursts) drives both, and every output sample and the carried state must agree
// bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/hardlimiter/hardlimiter.h"

namespace {

constexpr int kN = 256;
constexpr int kLook = 14;

// What the model saw happen, so the test knows the signal reached every rule.
struct Coverage {
    int fittedSteps = 0;    // blocks whose step was resized to fit the block peak
    int stoppedSteps = 0;   // samples where a downward step stopped at the block target
    int limitingPulls = 0;  // samples taken by the limiting branch
    int holdRestarts = 0;   // samples where a new envelope peak restarted the hold
    int holdDecays = 0;     // samples of a decaying hold with a count still running
    int backOffs = 0;       // samples where the gain times the sample passed 1
    int floored = 0;        // samples where the gain would have gone below zero
    int clipped = 0;        // output samples clipped to the ceiling
};

struct LimiterModel {
    // Settings.
    bool enabled = true;
    float inputGain = 1.0f, outputGain = 1.0f, bypassGain = 1.0f, boost = 1.0f, level = 1.0f;
    // Carried state.
    float lineL[kLook] = {}, lineR[kLook] = {};
    float ring[30] = {};
    int slot = 0;
    float makeupTarget = 1.0f;
    float gain = 1.0f, smooth = 0.0f, hold = 0.0f;
    int holdLeft = 0;
    Coverage seen;

    void Block(const float* inL, const float* inR, float* outL, float* outR, int n) {
        std::vector<float> l(inL, inL + n), r(inR, inR + n);
        // Delayed signal: the delay line, then the new block.
        std::vector<float> xl(kLook + n), xr(kLook + n);
        if (!enabled) {
            for (int i = 0; i < kLook; ++i) {
                xl[i] = lineL[i];
                xr[i] = lineR[i];
            }
            for (int i = 0; i < n; ++i) {
                xl[kLook + i] = l[i];
                xr[kLook + i] = r[i];
            }
            for (int k = 0; k < n; ++k) {
                outL[k] = bypassGain != 1.0f ? xl[k] * bypassGain : xl[k];
                outR[k] = bypassGain != 1.0f ? xr[k] * bypassGain : xr[k];
            }
            for (int i = 0; i < kLook; ++i) {
                lineL[i] = xl[n + i];
                lineR[i] = xr[n + i];
            }
            return;
        }
        if (inputGain != 1.0f) {
            for (int i = 0; i < n; ++i) {
                l[i] = l[i] * inputGain;
                r[i] = r[i] * inputGain;
            }
        }
        for (int i = 0; i < kLook; ++i) {
            xl[i] = lineL[i];
            xr[i] = lineR[i];
        }
        for (int i = 0; i < n; ++i) {
            xl[kLook + i] = l[i];
            xr[kLook + i] = r[i];
        }
        std::vector<float> env(kLook + n);
        for (int i = 0; i < kLook + n; ++i) env[i] = std::max(std::fabs(xl[i]), std::fabs(xr[i]));

        // Peaks of the samples that leave in this block.
        float peakL = 0.0f, peakR = 0.0f;
        for (int i = 0; i < std::max(kLook, n); ++i) {
            peakL = std::max(peakL, std::fabs(xl[i]));
            peakR = std::max(peakR, std::fabs(xr[i]));
        }
        const float p = std::max(peakL, peakR);

        // Make-up target from the mean of the last 30 block peaks.
        ring[slot] = p;
        float mean = 0.0f;
        const float thirtieth = 1.0f / 30.0f;
        for (float v : ring) mean = mean + v * thirtieth;
        slot = slot + 1 == 30 ? 0 : slot + 1;
        makeupTarget = 1.0f / std::max(0.01f, mean);

        // Gain computer.
        const float goal = std::min(makeupTarget, boost);
        float step = (goal - gain) * 0.0005f;
        float arrive = goal;
        if (p != 0.0f && (static_cast<float>(n) * step + gain) * 1.05f * p > 1.0f) {
            arrive = 1.0f / (1.05f * p);
            step = (arrive - gain) / static_cast<float>(n);
            ++seen.fittedSteps;
        }
        const float threshold = level * 0.985f;
        float base = gain;
        std::vector<float> gains(n);
        for (int k = 0; k < n; ++k) {
            const float e = env[k + kLook - 1];
            if (e > hold) {
                hold = e;
                holdLeft = kLook - 1;
                ++seen.holdRestarts;
            } else {
                hold = hold * 0.9982f;
                if (holdLeft > 0) {
                    --holdLeft;
                    ++seen.holdDecays;
                }
            }
            if ((static_cast<float>(holdLeft) * step + gain) * hold > threshold) {
                gain = base - std::fabs(threshold - base) / static_cast<float>(holdLeft + 1);
                ++seen.limitingPulls;
            } else {
                float next = gain + step;
                if (step < 0.0f) {
                    // Never past the block target, and never below where limiting left it.
                    const float lowest = std::min(gain, arrive);
                    if (next < lowest) {
                        next = lowest;
                        ++seen.stoppedSteps;
                    }
                }
                gain = next;
            }
            if (gain < 0.0f) {
                gain = 0.0f;
                ++seen.floored;
            }
            smooth = 0.97f * smooth + 0.03f * gain;
            gains[k] = smooth;
            base = gain;
            if (gain * env[k] > 1.0f) {
                base = 0.99f * gain;
                ++seen.backOffs;
            }
        }
        gain = base;

        const float ceiling = level < 1.0f ? level * 1.02f : level;
        for (int k = 0; k < n; ++k) {
            float yl = xl[k] * gains[k], yr = xr[k] * gains[k];
            for (float* y : {&yl, &yr}) {
                if (*y > ceiling || *y < -ceiling) ++seen.clipped;
                *y = std::min(ceiling, std::max(-ceiling, *y));
                if (outputGain != 1.0f) *y = *y * outputGain;
            }
            outL[k] = yl;
            outR[k] = yr;
        }
        for (int i = 0; i < kLook; ++i) {
            lineL[i] = xl[n + i];
            lineR[i] = xr[n + i];
        }
    }
};

// Envelope of the test signal over blocks, left and right: quiet, a step to loud, a ramp
// down, silence, a moderate stretch that lets the make-up gain rise, hot input, a ramp up past
// full scale, bursts, then a slow swell.
constexpr int kHotFrom = 67, kHotTo = 71;
float LevelAt(int block, int i, bool right) {
    const float t = static_cast<float>(i) / kN;
    float a;
    if (block < 24) {
        a = 0.03f;  // quiet: the make-up gain rises
    } else if (block < 34) {
        a = 0.9f;  // quiet-to-loud step
    } else if (block < 50) {
        a = 0.9f - 0.85f * ((block - 34) + t) / 16;  // ramp down: release
    } else if (block < 55) {
        a = 0.0f;  // silence
    } else if (block < kHotFrom) {
        a = 0.3f;  // moderate
    } else if (block < kHotTo) {
        a = 3.0f;  // hot input, one tone (see Signal)
    } else if (block < 83) {
        a = 0.05f + 1.35f * ((block - kHotTo) + t) / 12;  // ramp up past full scale
    } else if (block < 101) {
        a = ((block - 83) / 3) % 2 == 0 ? 0.08f : 0.95f;  // bursts
    } else {
        a = 0.02f + 0.5f * (1.0f + std::sin(0.37f * ((block - 101) + t)));  // swell
    }
    return right ? a * (block % 5 == 2 ? 1.3f : 0.7f) : a;
}

void Signal(int block, std::vector<float>& l, std::vector<float>& r) {
    constexpr double kTwoPi = 6.283185307179586;
    for (int i = 0; i < kN; ++i) {
        const double t = static_cast<double>(block * kN + i) / 48000.0;
        const double mixL = 0.55 * std::sin(kTwoPi * 97.0 * t) +
                            0.3 * std::sin(kTwoPi * 1130.0 * t) +
                            0.15 * std::sin(kTwoPi * 5300.0 * t);
        const double mixR = 0.4 * std::sin(kTwoPi * 211.0 * t + 0.5) +
                            0.45 * std::sin(kTwoPi * 2450.0 * t) +
                            0.15 * std::sin(kTwoPi * 7900.0 * t);
        // The hot stretch is a single tone: between its crests the hold runs out, which is
        // where the limiting pull is at its steepest.
        const bool hot = block >= kHotFrom && block < kHotTo;
        const double tone = std::sin(kTwoPi * 997.0 * t);
        l[i] = LevelAt(block, i, false) * static_cast<float>(hot ? tone : mixL);
        r[i] = LevelAt(block, i, true) * static_cast<float>(hot ? 0.8 * tone : mixR);
    }
}

struct Setting {
    const char* name;
    float boost, level, inputGain, outputGain, bypassGain;
    bool inPlace;
    int disabledFrom, disabledTo;  // blocks run on the disabled path
};

TEST(HardLimiterModel, MatchesAnIndependentModelBitForBitOnALevelVaryingMultiTone) {
    const Setting settings[] = {
        {"defaults", 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, true, -1, -1},
        {"boost 4", 4.0f, 1.0f, 1.0f, 1.0f, 0.5f, false, 52, 56},
        {"boost 9 dB, level 0.9", 2.8183829f, 0.9f, 1.0f, 1.0f, 1.0f, true, -1, -1},
        {"boost 32, level 0.5, gains", 32.0f, 0.5f, 0.5f, 0.7f, 1.0f, false, -1, -1},
    };
    constexpr int kBlocks = 120;
    Coverage total;
    for (const Setting& set : settings) {
        SCOPED_TRACE(set.name);
        std::vector<uint8_t> block(hardlimiter_BlockBytes(), 0);
        std::vector<float> ws(hardlimiter_WorkspaceFloats(kLook, kN), 0.0f);
        hardlimiter_State* lim = nullptr;
        ASSERT_EQ(hardlimiter_Create(&lim, block.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(hardlimiter_SetBoostGain(lim, set.boost), ORV_OK);
        ASSERT_EQ(hardlimiter_SetLimitLevel(lim, set.level), ORV_OK);
        ASSERT_EQ(hardlimiter_SetInputGain(lim, set.inputGain), ORV_OK);
        ASSERT_EQ(hardlimiter_SetOutputGain(lim, set.outputGain), ORV_OK);
        ASSERT_EQ(hardlimiter_SetBypassGain(lim, set.bypassGain), ORV_OK);

        LimiterModel model;
        model.boost = set.boost;
        model.level = set.level;
        model.inputGain = set.inputGain;
        model.outputGain = set.outputGain;
        model.bypassGain = set.bypassGain;

        std::vector<float> l(kN), r(kN), outL(kN), outR(kN), wantL(kN), wantR(kN);
        for (int b = 0; b < kBlocks; ++b) {
            const bool enabled = !(b >= set.disabledFrom && b < set.disabledTo);
            lim->head.enable = enabled ? 1u : 0u;
            model.enabled = enabled;
            Signal(b, l, r);
            model.Block(l.data(), r.data(), wantL.data(), wantR.data(), kN);
            orv_ChannelSet in = {l.data(), r.data()};
            orv_ChannelSet out = {outL.data(), outR.data()};
            ASSERT_EQ(hardlimiter_Process(lim, &in, set.inPlace ? &in : &out, kN, ws.data()),
                      ORV_OK);
            const float* gotL = set.inPlace ? l.data() : outL.data();
            const float* gotR = set.inPlace ? r.data() : outR.data();
            for (int k = 0; k < kN; ++k) {
                ASSERT_EQ(gotL[k], wantL[k]) << "block " << b << " sample " << k;
                ASSERT_EQ(gotR[k], wantR[k]) << "block " << b << " sample " << k;
            }
            const hardlimiter_AdaptiveState& st = *lim->state;
            ASSERT_EQ(st.gain, model.gain) << "block " << b;
            ASSERT_EQ(st.smoothed, model.smooth) << "block " << b;
            ASSERT_EQ(st.holdValue, model.hold) << "block " << b;
            ASSERT_EQ(st.holdCount, model.holdLeft) << "block " << b;
            ASSERT_EQ(st.boostTarget, model.makeupTarget) << "block " << b;
            ASSERT_EQ(st.ringIndex, model.slot) << "block " << b;
            ASSERT_EQ(0, std::memcmp(st.delayL, model.lineL, sizeof model.lineL)) << "block " << b;
            ASSERT_EQ(0, std::memcmp(st.delayR, model.lineR, sizeof model.lineR)) << "block " << b;
        }
        const Coverage& c = model.seen;
        EXPECT_GT(c.fittedSteps, 0);
        EXPECT_GT(c.limitingPulls, 0);
        EXPECT_GT(c.holdRestarts, 0);
        EXPECT_GT(c.holdDecays, 0);
        EXPECT_GT(c.clipped, 0);
        total.stoppedSteps += c.stoppedSteps;
        total.backOffs += c.backOffs;
        total.floored += c.floored;
    }
    // The signal reached the rules that only some settings need.
    EXPECT_GT(total.stoppedSteps, 0);
    EXPECT_GT(total.backOffs, 0);
    EXPECT_GT(total.floored, 0);
}

}  // namespace

// Block lengths that are not multiples of four and just above the look-ahead reach the scalar
// edges of the vector passes; with the full-scale clamp fused into the first pass
// (hardlimiter_ProcessClamped) the output is that of clamping the input first. Both paths,
// in place and into separate buffers, against the model fed the clamped input.
TEST(HardLimiterModel, EveryBlockLengthAndTheFusedClampMatchTheModel) {
    std::vector<float> streamL, streamR;
    for (int b = 0; b < 120; ++b) {
        std::vector<float> l(kN), r(kN);
        Signal(b, l, r);
        streamL.insert(streamL.end(), l.begin(), l.end());
        streamR.insert(streamR.end(), r.begin(), r.end());
    }
    const int lengths[] = {14, 15, 17, 18, 19, 31, 64, 255, 257, 300, 129};
    for (float ceiling : {-1.0f, 1.0f, 0.8f}) {  // -1: no clamp
        SCOPED_TRACE(ceiling);
        std::vector<uint8_t> block(hardlimiter_BlockBytes(), 0);
        std::vector<float> ws(hardlimiter_WorkspaceFloats(kLook, 300), 0.0f);
        hardlimiter_State* lim = nullptr;
        ASSERT_EQ(hardlimiter_Create(&lim, block.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(hardlimiter_SetBoostGain(lim, 4.0f), ORV_OK);
        ASSERT_EQ(hardlimiter_SetLimitLevel(lim, 0.9f), ORV_OK);
        ASSERT_EQ(hardlimiter_SetOutputGain(lim, ceiling > 0.9f ? 1.0f : 0.75f), ORV_OK);
        ASSERT_EQ(hardlimiter_SetBypassGain(lim, 0.5f), ORV_OK);
        LimiterModel model;
        model.boost = 4.0f;
        model.level = 0.9f;
        model.inputGain = 1.0f;
        model.outputGain = ceiling > 0.9f ? 1.0f : 0.75f;
        model.bypassGain = 0.5f;
        size_t at = 0;
        for (int b = 0; at + 300 <= streamL.size(); ++b) {
            const int n = lengths[b % 11];
            const bool enabled = b % 13 != 7;
            const bool inPlace = b % 2 == 0;
            lim->head.enable = enabled ? 1u : 0u;
            model.enabled = enabled;
            std::vector<float> l(streamL.begin() + at, streamL.begin() + at + n);
            std::vector<float> r(streamR.begin() + at, streamR.begin() + at + n);
            at += static_cast<size_t>(n);
            std::vector<float> cl = l, cr = r, outL(n), outR(n), wantL(n), wantR(n);
            if (ceiling >= 0.0f) {
                for (int k = 0; k < n; ++k) {
                    cl[k] = std::max(-ceiling, std::min(ceiling, cl[k]));
                    cr[k] = std::max(-ceiling, std::min(ceiling, cr[k]));
                }
            }
            model.Block(cl.data(), cr.data(), wantL.data(), wantR.data(), n);
            orv_ChannelSet in = {l.data(), r.data()};
            orv_ChannelSet out = {outL.data(), outR.data()};
            const orv_ChannelSet* dst = inPlace ? &in : &out;
            if (ceiling >= 0.0f) {
                ASSERT_EQ(hardlimiter_ProcessClamped(lim, &in, dst, n, ws.data(), ceiling), ORV_OK);
            } else {
                ASSERT_EQ(hardlimiter_Process(lim, &in, dst, n, ws.data()), ORV_OK);
            }
            const float* gotL = inPlace ? l.data() : outL.data();
            const float* gotR = inPlace ? r.data() : outR.data();
            for (int k = 0; k < n; ++k) {
                ASSERT_EQ(gotL[k], wantL[k]) << "block " << b << " (n " << n << ") sample " << k;
                ASSERT_EQ(gotR[k], wantR[k]) << "block " << b << " (n " << n << ") sample " << k;
            }
            ASSERT_EQ(lim->state->gain, model.gain) << "block " << b;
            ASSERT_EQ(lim->state->smoothed, model.smooth) << "block " << b;
            ASSERT_EQ(lim->state->holdCount, model.holdLeft) << "block " << b;
        }
    }
    float x[16] = {}, ws[64] = {};
    orv_ChannelSet io = {x, x};
    std::vector<uint8_t> block(hardlimiter_BlockBytes(), 0);
    hardlimiter_State* lim = nullptr;
    ASSERT_EQ(hardlimiter_Create(&lim, block.data(), nullptr, nullptr), ORV_OK);
    EXPECT_EQ(hardlimiter_ProcessClamped(lim, &io, &io, 14, ws, -1.0f), ORV_ERR_RANGE);
}
