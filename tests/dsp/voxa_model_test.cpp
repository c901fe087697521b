// The dialogue enhancer against a straightforward float model of its block rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/voxa/voxa.h"
#include "support/level_programme.h"

namespace {

using level_programme::Section;

// A float32 model of the enhancer written from its description. It shares nothing with the
// component but the per-rate coefficient data.
class EnhancerModel {
public:
    // The defaults must match what voxa_Init and voxa_SetSampleRate leave in the component, since
    // the test copies over just the levels and the input and output gains. bypassGain stays at 1,
    // so a disabled block should come out unchanged.
    bool enabled = true;
    float inputGain = 1.0f, outputGain = 1.0f, bypassGain = 1.0f;
    float processLevel = 1.5f, clarityLevel = 1.0f;
    voxa_RateData rate{};

    // Filter memory carried from block to block: one pair per channel for the presence filter, one
    // pair for the filter on the channel sum.
    float presence[2][2] = {}, sum[2] = {};
    // s is the smoothed gain before its floor, r the floored gain reached at the end of the last
    // enabled block. They are kept apart because s may lie below 0.9 while r, once a block has
    // run, may not.
    float s = 0.0f, r = 0.0f, band = 0.0f, voicing = 0.0f;

    // Tracing: the range of the limited voicing measure, and how often the gain fell.
    float vLow = 1e9f, vHigh = 0.0f;
    int releases = 0, attacks = 0;
    int live = 0;  // blocks whose clarity gain came from the polynomial, not the process level

    // Processes both channels in place. A disabled block returns before any state is touched, so
    // the next enabled one resumes from the levels, filter memory and gain left before the gap. n
    // must exceed rate.lagCount, because the lag means below divide by n - k.
    void Block(float* l, float* rr, int n) {
        float* x[2] = {l, rr};
        if (!enabled) {
            for (float* c : x) {
                for (int i = 0; i < n; ++i) {
                    c[i] *= bypassGain;
                }
            }
            return;
        }
        if (inputGain != 1.0f) {
            for (float* c : x) {
                for (int i = 0; i < n; ++i) {
                    c[i] *= inputGain;
                }
            }
        }
        // Band-passed sum, its level and its short-lag autocorrelation.
        std::vector<float> w(n);
        // Summed before either channel is overwritten. Anti-phase content cancels here and so adds
        // nothing to the level or the voicing.
        for (int i = 0; i < n; ++i) {
            w[i] = x[0][i] + x[1][i];
        }
        Biquad(w.data(), n, rate.sumFilter, sum);
        float sq = 0.0f;
        for (float v : w) {
            sq += v * v;
        }
        const float m = sq / static_cast<float>(n);
        // The new level weighs this block's RMS against the old level, and it has to be updated
        // before the voicing line divides by it.
        band = rate.level[0] * std::sqrt(m) + rate.level[1] * band;
        float acc = 0.0f;
        for (int k = 1; k <= rate.lagCount; ++k) {
            float rk = 0.0f;
            // Just n - k products exist at lag k, hence the division by n - k rather than n.
            for (int i = 0; i + k < n; ++i) {
                rk += w[i] * w[i + k];
            }
            acc += std::fabs(rk / static_cast<float>(n - k));
        }
        // m is the lag-zero term. The other lags count twice, as an autocorrelation is symmetric
        // in positive and negative lag.
        const float A = 2.0f * acc + m;
        // The small constant keeps the quotient finite when the band level is zero. voicing is
        // stored without limits; the clamp below works on a copy, so the smoother remembers the
        // true value.
        voicing = rate.attack[0] * A / (band + 3.0517578e-5f) + rate.attack[1] * voicing;

        // Clarity gain through the fixed polynomial, smoothed.
        const float v = std::min(std::max(voicing, 0.2441406f), 6.1035156f);
        vLow = std::min(vLow, v);
        vHigh = std::max(vHigh, v);
        // Centres and scales the clamped range: 0.2441406 gives (8000 - 104000) * 1.8042056e-5,
        // about -1.732, and 6.1035156 gives about +1.732.
        const float t = (32768.0f * v - 104000.0f) * 1.8042056e-5f;
        const float t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t, t6 = t5 * t;
        // The order of the terms decides the rounding, and the test compares for equality, so
        // regrouping this sum can break the match. At t = 0 it gives about 3.0026; at the lower
        // end about 0.11, which the next line lifts to 0.9.
        float p = -0.022618923f * t6 + 0.03714766f * t5 + 0.028054312f * t4 - 0.0015557812f * t3 -
                  0.20003903f * t2 + 0.78976756f * t + 8.002633f - 5.0f;
        p = std::min(std::max(p, 0.9f), 4.0f);
        const float q = std::min(2.0f * p, processLevel);
        if (2.0f * p < processLevel) {
            ++live;
        }
        // An unchanged goal takes the release branch, so releases also counts blocks in which the
        // gain stood still.
        if (q > s) {
            s = rate.attack[0] * q + rate.attack[1] * s;
            ++attacks;
        } else {
            s = rate.release[0] * q + rate.release[1] * s;
            ++releases;
        }

        // Ramp to the new gain, then mix with the presence-filtered copy.
        const float g = std::max(0.9f, s);
        const float d = (g - r) / static_cast<float>(n);
        for (int c = 0; c < 2; ++c) {
            std::vector<float> dry(n), wet(n);
            for (int i = 0; i < n; ++i) {
                // i + 1 makes the ramp start one step above the old gain and arrive at g on the
                // last sample.
                dry[i] = (r + static_cast<float>(i + 1) * d) * x[c][i];
            }
            wet = dry;
            // The filter sees the signal after the ramp, so its memory already contains the gain.
            Biquad(wet.data(), n, rate.presence, presence[c]);
            for (int i = 0; i < n; ++i) {
                wet[i] *= clarityLevel;
                x[c][i] = 0.5f * (dry[i] + wet[i]);
            }
        }
        r = g;
        if (outputGain != 1.0f) {
            for (float* c : x) {
                for (int i = 0; i < n; ++i) {
                    c[i] *= outputGain;
                }
            }
        }
    }

private:
    // Transposed direct form II. The feedback terms c3 and c4 are added, so their sign is part of
    // the coefficient. st[0] must be updated first because it needs the old st[1].
    static void Biquad(float* v, int n, const common_BiquadCoefs& k, float* st) {
        for (int i = 0; i < n; ++i) {
            const float in = v[i];
            const float y = k.b0 * in + st[0];
            st[0] = (k.b1 * in + st[1]) + k.c3 * y;
            st[1] = k.c4 * y + k.b2 * in;
            v[i] = y;
        }
        for (int j = 0; j < 2; ++j) {
            // Tiny leftovers are cleared once per call, not per sample, which stops a decaying
            // tail from lingering as denormal numbers.
            if (std::fabs(static_cast<double>(st[j])) < 1e-15) {
                st[j] = 0.0f;
            }
        }
    }
};

struct Config {
    const char* name;
    int32_t rate;
    float processLevel, clarityLevel;
    float inputGain, outputGain;
};

// s is a tenth of a second in samples, so 4 * s is 19200 at 48000 Hz. The sections add up to 27
// tenths, 2.7 seconds.
std::vector<Section> Programme(int32_t fs) {
    const int32_t s = fs / 10;
    return {
        {3 * s, 0.05f, 0.04f, false, true, 0.0f, 0.03f},
        {4 * s, 0.6f, 0.5f, true, false, 0.0f, 0.03f},
        {3 * s, 0.3f, 0.3f, false, false, 0.0f, 0.6f},   // noisy: little correlation
        {2 * s, 0.0f, 0.0f, false, false, 0.0f, 0.03f},  // silence
        {4 * s, 0.4f, 0.1f, false, true, 0.0f, 0.03f},   // tonal, unbalanced
        {3 * s, 0.5f, 0.5f, true, false, 1.0f, 0.03f},   // anti-phase: the sum nearly vanishes
        {3 * s, 0.8f, 0.8f, true, true, 0.0f, 0.2f},
        {2 * s, 0.002f, 0.002f, false, false, 0.0f, 0.03f},
        {3 * s, 0.2f, 0.25f, false, true, 0.0f, 1.0f},
    };
}

// Mostly 256, with shorter and longer blocks mixed in so that the division by n and the ramp step
// vary: block 7 has 100 samples, block 3 has 512. The first condition wins when both hold.
int32_t BlockLength(int b) {
    return b % 13 == 7 ? 100 : (b % 29 == 3 ? 512 : 256);
}

TEST(VoxaModel, MatchesAFloatModelBitForBitOnALongLevelVaryingProgramme) {
    const Config configs[] = {
        // With the default process level the polynomial never reaches below it (2p >= 1.8):
        // the higher levels let the voicing measure steer the gain.
        {"defaults 48k", 48000, 1.5f, 1.0f, 1.0f, 1.0f},
        {"high process level 48k", 48000, 2.6f, 0.8f, 1.0f, 1.0f},
        {"full process level 44k", 44100, 3.0f, 0.6f, 0.7f, 1.0f},
        {"high process level 32k", 32000, 2.4f, 0.3f, 1.0f, 0.8f},
    };
    for (const Config& cfg : configs) {
        SCOPED_TRACE(cfg.name);
        voxa_State st{};
        voxa_Inner inner{};
        ASSERT_EQ(voxa_Init(&st, &inner), ORV_OK);
        ASSERT_EQ(voxa_SetSampleRate(&st, cfg.rate), ORV_OK);
        st.processLevel = cfg.processLevel;
        st.clarityLevel = cfg.clarityLevel;
        st.head.inputGain = cfg.inputGain;
        st.head.outputGain = cfg.outputGain;

        EnhancerModel model;
        model.rate = *voxa_GetRateData(cfg.rate);
        model.processLevel = cfg.processLevel;
        model.clarityLevel = cfg.clarityLevel;
        model.inputGain = cfg.inputGain;
        model.outputGain = cfg.outputGain;

        level_programme::Stereo sig = level_programme::Make(cfg.rate, Programme(cfg.rate), 3);
        std::vector<float> ml = sig.l, mr = sig.r;
        std::vector<unsigned char> ws(voxa_WorkspaceBytes(512));
        size_t pos = 0;
        int b = 0, mismatches = 0;
        // Reserving 512 samples lets any length from BlockLength fit. The tail that is left over
        // is not processed.
        for (; pos + 512 <= sig.l.size(); ++b) {
            const int32_t n = BlockLength(b);
            // Blocks 20, 67, 114 and so on run disabled, which checks that the component also
            // freezes its state during a gap.
            const bool enabled = b % 47 != 20;
            st.head.enable = enabled ? 1u : 0u;
            model.enabled = enabled;
            const orv_ChannelSet io{sig.l.data() + pos, sig.r.data() + pos};
            ASSERT_EQ(voxa_Process(&st, &io, &io, n, ws.data()), ORV_OK);
            model.Block(ml.data() + pos, mr.data() + pos, n);
            // Stops after five reports, so one early divergence does not flood the log with every
            // later sample.
            for (int32_t i = 0; i < n && mismatches < 5; ++i) {
                if (sig.l[pos + i] != ml[pos + i] || sig.r[pos + i] != mr[pos + i]) {
                    ADD_FAILURE() << "block " << b << " sample " << i << ": " << sig.l[pos + i]
                                  << " " << sig.r[pos + i] << " model " << ml[pos + i] << " "
                                  << mr[pos + i];
                    ++mismatches;
                }
            }
            // Comparing the smoothed state exactly catches a drift that the gain floor or the
            // process level would hide in the audio.
            if (mismatches < 5 &&
                (inner.smoothedGain != model.s || inner.voicing != model.voicing ||
                 inner.bandLevel != model.band)) {
                ADD_FAILURE() << "block " << b << ": gain " << inner.smoothedGain << "/" << model.s
                              << " voicing " << inner.voicing << "/" << model.voicing << " band "
                              << inner.bandLevel << "/" << model.band;
                ++mismatches;
            }
            pos += static_cast<size_t>(n);
        }
        ASSERT_EQ(mismatches, 0);
        // The run went through rising and falling gains, and through voicing values that
        // steer the gain below the process level.
        EXPECT_GT(b, 300);
        EXPECT_GT(model.attacks, 50);
        EXPECT_GT(model.releases, 50);
        // Exact equality works because the clamp returns this very constant: the voicing fell to
        // or below its lower limit at least once.
        EXPECT_EQ(model.vLow, 0.2441406f);
        EXPECT_GT(model.vHigh, 1.3f);
        if (cfg.processLevel > 1.8f) {
            EXPECT_GT(model.live, 100);
        }
    }
}

}  // namespace
