// The bass enhancer against its single-precision reference model (lvhd_model.h), sample for
// sample, over a level-varying multi-tone signal of several seconds in blocks of varying
// length: the envelope followers, the level tracker (new peaks, floor moves, holds, peak
// decay), both compressors and their clamps, the clarity all-pass mix and the bass mix, in
// the settings each host gives it and a few more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/common/orv_alloc.h"
#include "dsp/lvhd/lvhd.h"
#include "dsp/lvhd_model.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Setup = int32_t (*)(lvhd_State*);
struct Rate {
    int rate;
    Setup setup;
};
const Rate kRates[] = {
    {48000, lvhd_SetSampleRate48k}, {44100, lvhd_SetSampleRate44k}, {32000, lvhd_SetSampleRate32k}};

struct Config {
    const char* name;
    int mode;
    bool levelIndependent, split;
    uint32_t audio, analysis;
    float level, referenceGain, compressorLevel, clarityLevel;
    float inputGain, outputGain;
    bool separate;
};

// The hosts' settings (the headphone chain: mono, 60 Hz; the surround core: stereo, 150 Hz;
// the enhancement suite: split analysis 150/120 Hz, reference gain 2) and variations that
// reach the standard compressor, its ceiling, the clarity stage switched off, other gains and
// the bass left apart, in both modes with and without split analysis.
const Config kConfigs[] = {
    {"headphone chain", 0, true, false, 1, 1, 0.6f, 1.0f, 0.25f, 0.5f, 1.0f, 1.0f, false},
    {"surround core", 1, true, false, 4, 4, 0.3f, 1.0f, 0.25f, 0.5f, 1.0f, 1.0f, false},
    {"enhancement suite", 1, true, true, 4, 3, 0.4f, 2.0f, 0.25f, 0.5f, 1.0f, 1.0f, false},
    {"standard stereo", 1, false, false, 2, 2, 0.6f, 2.8169f, 0.25f, 0.5f, 0.5f, 1.0f, false},
    {"standard mono split", 0, false, true, 6, 5, 0.5f, 1.0f, 0.25f, 0.0f, 1.0f, 1.25f, false},
    {"low ceiling", 1, true, false, 0, 0, 0.8f, 1.0f, 0.05f, 0.9f, 0.5f, 1.0f, false},
    {"separate stereo", 1, true, true, 8, 7, 0.7f, 1.0f, 0.25f, 0.2f, 0.5f, 1.5f, true},
    {"separate mono", 0, true, false, 3, 3, 0.6f, 1.0f, 0.25f, 0.5f, 1.0f, 1.0f, true},
    {"standard stereo split", 1, false, true, 3, 2, 0.5f, 1.5f, 0.25f, 0.0f, 1.0f, 1.0f, false},
    {"separate mono split", 0, true, true, 5, 4, 0.6f, 1.0f, 0.25f, 0.7f, 1.0f, 1.0f, true},
};

void Configure(const Config& c, const lvhd_RateTable* t, int rate, lvhd_State* s,
               model::LvhdSettings& m) {
    s->mode = static_cast<uint32_t>(c.mode);
    s->levelIndependent = c.levelIndependent ? 1u : 0u;
    s->splitAnalysis = c.split ? 1u : 0u;
    ASSERT_EQ(lvhd_SetSpeakerSize(s, c.audio), ORV_OK);
    ASSERT_EQ(lvhd_SetAnalysisSize(s, c.analysis), ORV_OK);
    s->level = c.level;
    s->referenceGain = c.referenceGain;
    s->compressorLevel = c.compressorLevel;
    s->gainCeiling = 32.0f * c.compressorLevel;
    s->clarityLevel = c.clarityLevel;
    const double rest = 1.0 - static_cast<double>(c.clarityLevel);
    s->clarityMix = static_cast<float>(0.1 + 0.4 * rest * rest);
    s->inputGain = c.inputGain;
    s->outputGain = c.outputGain;
    s->separateBass = c.separate ? 1u : 0u;

    m.mode = c.mode;
    m.levelIndependent = c.levelIndependent;
    m.splitAnalysis = c.split;
    m.level = c.level;
    m.referenceGain = c.referenceGain;
    m.ceiling = 32.0f * c.compressorLevel;
    m.clarityLevel = c.clarityLevel;
    m.clarityMix = s->clarityMix;
    m.inputGain = c.inputGain;
    m.outputGain = c.outputGain;
    m.separateBass = c.separate;
    m.lowpass = t->lowpass[c.audio];
    m.audio1 = t->res1[c.audio];
    m.audio2 = t->res2[c.audio];
    m.analysis1 = t->res1[c.analysis];
    m.analysis2 = t->res2[c.analysis];
    m.allpass = t->clarityAllpass[c.audio];
    model::RateConstants(rate, m);
}

TEST(LvhdReferenceModel, MatchesTheComponentSampleForSampleOverALevelVaryingSignal) {
    const int blocks[] = {256, 1, 97, 256, 31, 512, 64, 7};
    for (const Rate& r : kRates) {
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 4.6, inL, inR);
        const int total = static_cast<int>(inL.size());
        for (const Config& c : kConfigs) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(r.rate));
            std::vector<unsigned char> block(lvhd_kBlockBytes + 8);
            lvhd_State* s = nullptr;
            ASSERT_EQ(lvhd_Create(&s, block.data(), nullptr, nullptr), ORV_OK);
            ASSERT_EQ(r.setup(s), ORV_OK);
            model::Lvhd m;
            Configure(c, lvhd_GetRateTable(r.rate), r.rate, s, m.set);
            // The per-rate constants of the component are those of the formulas.
            ASSERT_EQ(s->attack, m.set.attack);
            ASSERT_EQ(s->release, m.set.release);
            ASSERT_EQ(s->inner->tracker.hold, m.set.hold);

            std::vector<float> L = inL, R = inR, mL = inL, mR = inR;
            std::vector<float> ws(6 * 512 + 8);
            std::vector<float> bl(512), br(512);
            for (int pos = 0, k = 0; pos < total; ++k) {
                const int n = std::min(blocks[k % 8], total - pos);
                orv_ChannelSet io{L.data() + pos, R.data() + pos};
                ASSERT_EQ(lvhd_Process(s, &io, n, ws.data()), ORV_OK);
                m.Process(mL.data() + pos, mR.data() + pos, n, bl.data(), br.data());
                for (int i = 0; i < n; ++i) {
                    ASSERT_EQ(L[pos + i], mL[pos + i]) << "sample " << pos + i;
                    ASSERT_EQ(R[pos + i], mR[pos + i]) << "sample " << pos + i;
                }
                if (c.separate) {
                    const float* W = orv_AlignPtr8(ws.data());
                    for (int i = 0; i < n; ++i) {
                        ASSERT_EQ(W[i], bl[i]) << "bass sample " << pos + i;
                        if (c.mode == 1) {
                            ASSERT_EQ(W[n + i], br[i]) << "bass sample " << pos + i;
                        }
                    }
                }
                pos += n;
            }
            const lvhd_Inner& in = *s->inner;
            EXPECT_EQ(in.gain, m.g);
            EXPECT_EQ(in.tracker.peak, m.P);
            EXPECT_EQ(in.tracker.floor, m.F);
            EXPECT_EQ(in.tracker.recip, m.R);
            EXPECT_EQ(in.ch[0].envelope, m.ch[0].env);
            EXPECT_EQ(in.ch[1].envelope, m.ch[1].env);
            EXPECT_EQ(in.ch[0].clarity[0], m.ch[0].clarity[0]);

            // The signal drives every part of the tracker and both clamps of the gain.
            if (c.levelIndependent) {
                EXPECT_GT(m.hits.newPeak, 100);
                EXPECT_GE(m.hits.floorMoves, 3);
                EXPECT_GT(m.hits.holdEnds, 50);
                EXPECT_GE(m.hits.peakDecays, 5);
                EXPECT_GT(m.hits.loudDrive, 10000);
                EXPECT_GT(m.hits.quietDrive, 10000);
            }
            EXPECT_GT(m.hits.gainClamped, 0);
            // And the bass is a real part of the output.
            double added = 0.0;
            for (int i = 0; i < total; ++i)
                added = std::max(added, std::fabs(double(L[i]) - inL[i]));
            EXPECT_GT(added, 1e-2);
        }
    }
}

// A slow fade in 6 dB steps, each held long enough for the tracked peak to follow it down
// without the floor moving: the peak falls below 1/4096 and the reciprocal stops at its upper
// bound. The component follows the model there too.
TEST(LvhdReferenceModel, ASlowFadeTakesThePeakReciprocalToItsUpperBound) {
    for (const Rate& r : kRates) {
        const int n = static_cast<int>(r.rate * 3.6);
        std::vector<float> inL(n), inR(n);
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / r.rate;
            const double env = 0.05 * std::pow(0.5, std::floor(t / 0.3));
            const double x = 0.3 * std::sin(2 * kPi * 55 * t) +
                             0.2 * std::sin(2 * kPi * 90 * t + 1) +
                             0.1 * std::sin(2 * kPi * 700 * t);
            inL[i] = static_cast<float>(env * x);
            inR[i] = static_cast<float>(0.7 * env * x);
        }
        for (const Config& c : kConfigs) {
            if (!c.levelIndependent) continue;
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(r.rate));
            std::vector<unsigned char> block(lvhd_kBlockBytes + 8);
            lvhd_State* s = nullptr;
            ASSERT_EQ(lvhd_Create(&s, block.data(), nullptr, nullptr), ORV_OK);
            ASSERT_EQ(r.setup(s), ORV_OK);
            model::Lvhd m;
            Configure(c, lvhd_GetRateTable(r.rate), r.rate, s, m.set);
            std::vector<float> L = inL, R = inR, mL = inL, mR = inR, ws(6 * 256 + 8);
            for (int pos = 0; pos < n; pos += 256) {
                const int k = std::min(256, n - pos);
                orv_ChannelSet io{L.data() + pos, R.data() + pos};
                ASSERT_EQ(lvhd_Process(s, &io, k, ws.data()), ORV_OK);
                m.Process(mL.data() + pos, mR.data() + pos, k);
            }
            EXPECT_EQ(L, mL);
            EXPECT_EQ(R, mR);
            EXPECT_GT(m.hits.recipHigh, 1000);
            EXPECT_EQ(s->inner->tracker.recip, 4096.0f);
        }
    }
}

// An empty block is no block: not even the end-of-block flush of tiny state words runs.
TEST(LvhdReferenceModel, AnEmptyBlockLeavesEveryStateWordAsItWas) {
    for (uint32_t enable : {1u, 0u}) {
        std::vector<unsigned char> block(lvhd_kBlockBytes + 8);
        lvhd_State* s = nullptr;
        ASSERT_EQ(lvhd_Create(&s, block.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(lvhd_SetSampleRate48k(s), ORV_OK);
        s->enable = enable;
        for (uint32_t mode : {0u, 1u}) {
            s->mode = mode;
            lvhd_ChannelState& c = s->inner->ch[0];
            c.lowpass[0] = 1e-20f;
            c.audioRes1[1] = -1e-20f;
            c.envelope = 1e-18f;
            c.clarity[0] = 1e-19f;
            s->inner->ch[1].envelope = 2e-18f;
            const lvhd_Inner before = *s->inner;
            float L[1] = {0.5f}, R[1] = {-0.5f}, ws[16] = {};
            orv_ChannelSet io{L, R};
            EXPECT_EQ(lvhd_Process(s, &io, 0, ws), ORV_OK);
            EXPECT_EQ(lvhd_ProcessCore(s, &io, 0, ws), ORV_OK);
            EXPECT_EQ(std::memcmp(&before, s->inner, sizeof before), 0) << enable << " " << mode;
            EXPECT_EQ(L[0], 0.5f);
        }
    }
}

}  // namespace
