// The RXHP chain's last stages against their reference models: the bass enhancer, in the
// settings the chain's defaults give it (mono, 60 Hz, level-independent compressor, clarity
// mix), applied to the ears the same chain renders with the enhancer switched out, matches
// the full chain bit for bit over a level-varying multi-tone signal of many blocks; and the
// Vivra add-back of each ear lands on that ear only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/lvhd_model.h"
#include "dsp/rxhp/rxhp.h"

namespace {

struct Rate {
    int rate;
    int32_t (*setup)(rxhp_State*);
};
const Rate kRates[] = {
    {48000, rxhp_SetSampleRate48k}, {44100, rxhp_SetSampleRate44k}, {32000, rxhp_SetSampleRate32k}};

// A chain in its own block, set up for a rate, with the levels the flagship chain gives it.
struct Chain {
    std::vector<unsigned char> block = std::vector<unsigned char>(rxhp_BlockSize() + 8);
    std::vector<unsigned char> ws = std::vector<unsigned char>(rxhp_WorkspaceBytes(512) + 8);
    rxhp_State* s = nullptr;
    explicit Chain(const Rate& r) {
        EXPECT_EQ(rxhp_Create(&s, block.data() + 3, nullptr, nullptr), ORV_OK);
        EXPECT_EQ(r.setup(s), ORV_OK);
        s->sayla->level = 0.2f;
        EXPECT_EQ(rxhp_SetVivraLevel(s, 0.1f), ORV_OK);
    }
    void SwitchOutBass() {
        s->lvhd->enable = 0;
        s->lvhd->bypassGain = 1.0f;
    }
    void Block(float* L, float* R, int n) {
        orv_ChannelSet io{L, R};
        ASSERT_EQ(rxhp_Process(s, &io, n, ws.data() + 4), ORV_OK);
    }
};

const int kBlocks[] = {256, 256, 100, 256, 17, 512};

TEST(RxhpReferenceModel, TheBassEnhancerOfTheChainsDefaultsFinishesTheEars) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 3.0, inL, inR);
        const int total = static_cast<int>(inL.size());
        Chain full(r), ears(r);
        ears.SwitchOutBass();

        model::Lvhd bass;
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        model::LvhdSettings& m = bass.set;
        m.mode = 0;
        m.levelIndependent = true;
        m.splitAnalysis = false;
        m.level = 0.6f;
        m.ceiling = 8.0f;
        m.clarityLevel = 0.5f;
        m.clarityMix = 0.2f;
        m.lowpass = t->lowpass[1];
        m.audio1 = t->res1[1];
        m.audio2 = t->res2[1];
        m.analysis1 = t->res1[1];
        m.analysis2 = t->res2[1];
        m.allpass = t->clarityAllpass[1];
        model::RateConstants(r.rate, m);

        std::vector<float> L = inL, R = inR, eL = inL, eR = inR;
        for (int pos = 0, k = 0; pos < total; ++k) {
            const int n = std::min(kBlocks[k % 6], total - pos);
            full.Block(L.data() + pos, R.data() + pos, n);
            ears.Block(eL.data() + pos, eR.data() + pos, n);
            bass.Process(eL.data() + pos, eR.data() + pos, n);
            for (int i = pos; i < pos + n; ++i) {
                ASSERT_EQ(L[i], eL[i]) << "sample " << i;
                ASSERT_EQ(R[i], eR[i]) << "sample " << i;
            }
            pos += n;
        }
        EXPECT_EQ(full.s->lvhd->inner->gain, bass.g);
        EXPECT_GT(bass.hits.peakDecays, 0);
        EXPECT_GT(bass.hits.floorMoves, 0);
    }
}

TEST(RxhpReferenceModel, EachVivraAddBackLandsOnItsOwnEarOnly) {
    struct Case {
        bool left, right;
    };
    const Case cases[] = {{false, true}, {true, false}, {true, true}};
    for (const Rate& r : kRates) {
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 1.0, inL, inR);
        const int total = static_cast<int>(inL.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << r.rate << " left " << c.left << " right " << c.right);
            Chain plain(r), added(r);
            plain.SwitchOutBass();
            added.SwitchOutBass();
            plain.s->vivraL->enable = 0;
            plain.s->vivraR->enable = 0;
            added.s->vivraL->enable = c.left ? 1u : 0u;
            added.s->vivraR->enable = c.right ? 1u : 0u;
            model::AddBack vivra[2];
            for (model::AddBack& v : vivra) {
                v.coefs = &featurefilter_VivraSet(r.rate)->b0;
                v.level = 0.1f;
                v.biquad = true;
            }
            std::vector<float> L = inL, R = inR, eL = inL, eR = inR;
            for (int pos = 0, k = 0; pos < total; ++k) {
                const int n = std::min(kBlocks[k % 6], total - pos);
                added.Block(L.data() + pos, R.data() + pos, n);
                plain.Block(eL.data() + pos, eR.data() + pos, n);
                float* ear[2] = {eL.data() + pos, eR.data() + pos};
                const bool on[2] = {c.left, c.right};
                for (int ch = 0; ch < 2; ++ch) {
                    if (!on[ch]) continue;
                    std::vector<float> hf(ear[ch], ear[ch] + n);
                    vivra[ch].Render(hf.data(), n);
                    for (int i = 0; i < n; ++i) ear[ch][i] += hf[i];
                }
                pos += n;
            }
            EXPECT_EQ(L, eL);
            EXPECT_EQ(R, eR);
        }
    }
}

// The chain's defaults start the bass enhancer from its own defaults, so settings the chain
// does not name (the compressor level and its ceiling, the gains it leaves alone) come back
// whenever the chain's defaults are written again.
TEST(RxhpReferenceModel, TheChainsDefaultsRestoreTheBassEnhancersOwnDefaults) {
    Chain c(kRates[0]);
    lvhd_State* b = c.s->lvhd;
    b->compressorLevel = 0.1f;
    b->gainCeiling = 3.2f;
    b->referenceGain = 5.0f;
    rxhp_SetDefaults(c.s);
    EXPECT_EQ(b->compressorLevel, 0.25f);
    EXPECT_EQ(b->gainCeiling, 8.0f);
    EXPECT_EQ(b->referenceGain, 1.0f);
}

// An empty block runs no stage: not even the end-of-block flush of tiny filter state words.
TEST(RxhpReferenceModel, AnEmptyBlockLeavesTheStagesStateAsItWas) {
    Chain c(kRates[1]);
    c.s->decoderEnable = 0;
    c.s->passive->state[0] = 1e-20f;
    c.s->lvhd->inner->ch[0].lowpass[1] = -1e-20f;
    c.s->vivraR->state[1] = 1e-19f;
    float L[1] = {0.25f}, R[1] = {0.5f};
    c.Block(L, R, 0);
    EXPECT_EQ(c.s->passive->state[0], 1e-20f);
    EXPECT_EQ(c.s->lvhd->inner->ch[0].lowpass[1], -1e-20f);
    EXPECT_EQ(c.s->vivraR->state[1], 1e-19f);
    EXPECT_EQ(L[0], 0.25f);
    EXPECT_EQ(R[0], 0.5f);
}

}  // namespace
