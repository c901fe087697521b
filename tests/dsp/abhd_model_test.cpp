// The surround core's ORV3D configuration against a reference model of the core, its bass
// enhancer and its spatialiser, written from their descriptions, bit for bit over a
// level-varying multi-tone signal of many blocks. The cases take the bass-inversion condition
// (spatialiser in single-speaker mode, its variant bit 1 clear, the surround stage on) both
// ways: every case also shows that the output differs from what the other choice would give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/abhd/abhd.h"
#include "dsp/lvhd_model.h"

namespace {

struct Rate {
    int rate;
    int32_t (*setup)(abhd_State*);
    const orv3d_RateTables* orv3d;
};
const Rate kRates[] = {{48000, abhd_SetSampleRate48k, &orv3d_Tables48k},
                       {44100, abhd_SetSampleRate44k, &orv3d_Tables44k},
                       {32000, abhd_SetSampleRate32k, &orv3d_Tables32k}};

// The 90-degree phase network's first-order all-passes {b0, b1, c2}: A1..A3 on the left,
// B1..B3 on the right; the same at every rate.
const float kPhaseA[3][3] = {{-0.9718399048f, 1.0f, 0.9718360901f},
                             {-0.7854309082f, 1.0f, 0.7854290009f},
                             {0.5430984497f, 1.0f, -0.5431003571f}};
const float kPhaseB[3][3] = {{-0.9928855896f, 1.0f, 0.9928836823f},
                             {-0.9177856445f, 1.0f, 0.9177818298f},
                             {-0.4697265625f, 1.0f, 0.4697246552f}};

// The spatialiser with unity gains: the stereo, single-speaker and mono paths.
struct Orv3dModel {
    const orv3d_RateTables* t = nullptr;
    uint32_t bit0 = 1, bit1 = 0, mode = 2;
    float space = 0.8f, centre = 0.5f;
    float st[10] = {};

    const float* Main() const {
        // The tables list the sets for (bit 0, bit 1) = (1,1), (0,1), (1,0), (0,0).
        return &t->mainSets[3 - (bit0 + 2 * bit1)].b0;
    }

    void Process(float* L, float* R, int n) {
        std::vector<float> S(n), B2(n), B3(n), W(n);
        if (mode == 2 || (bit1 != 0 && mode != 0)) {
            for (int i = 0; i < n; ++i) S[i] = L[i] - R[i];
            model::Biquad(S.data(), n, Main(), st + 0);
            model::FirstOrder(S.data(), n, &t->sideShelf.b0, st + 2);
            for (int i = 0; i < n; ++i) {
                const float m = (L[i] + R[i]) * centre, d = S[i] * space;
                L[i] = m + d;
                R[i] = m - d;
            }
        } else if (mode == 1) {
            for (int i = 0; i < n; ++i) {
                W[i] = L[i] + R[i];
                S[i] = B2[i] = B3[i] = L[i] - R[i];
            }
            model::FirstOrder(W.data(), n, &t->sumAllpass.b0, st + 3);
            model::Biquad(S.data(), n, &t->bands[0].b0, st + 4);
            model::Biquad(B2.data(), n, &t->bands[1].b0, st + 6);
            model::Biquad(B3.data(), n, &t->bands[2].b0, st + 8);
            for (int i = 0; i < n; ++i) L[i] = R[i] = (S[i] + B2[i] + B3[i]) * space + W[i];
        } else if (mode == 0) {
            for (int k = 0; k < 3; ++k) model::FirstOrder(L, n, kPhaseA[k], st + 4 + k);
            for (int k = 0; k < 3; ++k) model::FirstOrder(R, n, kPhaseB[k], st + 7 + k);
            for (int i = 0; i < n; ++i) S[i] = R[i] = -R[i];
            model::Biquad(S.data(), n, Main(), st + 0);
            model::FirstOrder(S.data(), n, &t->sideShelf.b0, st + 2);
            for (int i = 0; i < n; ++i) {
                const float tt = S[i] * space + R[i];
                const float l = L[i];
                L[i] = l + tt;
                R[i] = l - tt;
            }
        }
    }
};

struct Case {
    uint32_t orv3dMode, bit1, surround;
    int lvhdMode;
    bool lenza;
    bool inverted;  // what the condition gives
};

// The core in its ORV3D configuration as its defaults leave it (input gain 0.5, bass enhancer
// in stereo at 150 Hz, level 0.3, Vivra on both channels at 0.6), with the case's changes.
// `invert` decides how the bass goes in: opposite to the spatialised signal, or added.
struct CoreModel {
    Case c{};
    bool invert = false;
    model::Lvhd lvhd;
    Orv3dModel orv3d;
    model::AddBack vivra[2], lenza[2];

    void Init(const Rate& r, const Case& k, bool inv) {
        c = k;
        invert = inv;
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        model::LvhdSettings& s = lvhd.set;
        s.mode = k.lvhdMode;
        s.level = 0.3f;
        s.separateBass = true;
        s.lowpass = t->lowpass[4];
        s.audio1 = s.analysis1 = t->res1[4];
        s.audio2 = s.analysis2 = t->res2[4];
        s.allpass = t->clarityAllpass[4];
        model::RateConstants(r.rate, s);
        orv3d.t = r.orv3d;
        orv3d.mode = k.orv3dMode;
        orv3d.bit1 = k.bit1;
        for (int ch = 0; ch < 2; ++ch) {
            vivra[ch] = {&featurefilter_VivraSet(r.rate)->b0, 0.6f, true, {0, 0}};
            lenza[ch] = {&featurefilter_LenzaSet(r.rate)->b0, 0.4f, false, {0, 0}};
        }
    }

    void Block(float* L, float* R, int n) {
        model::Scale(L, n, 0.5f);
        model::Scale(R, n, 0.5f);
        std::vector<float> bl(n), br(n);
        lvhd.Process(L, R, n, bl.data(), br.data());
        if (c.surround == 1) orv3d.Process(L, R, n);
        std::vector<float> w2(L, L + n), w3(R, R + n);
        const float* bassR = c.lvhdMode == 1 ? br.data() : bl.data();
        for (int i = 0; i < n; ++i) {
            if (invert) {
                L[i] = bl[i] - L[i];
                R[i] = bassR[i] - R[i];
            } else {
                L[i] += bl[i];
                R[i] += bassR[i];
            }
        }
        std::vector<float> w4 = w2, w5 = w3;
        vivra[0].Render(w2.data(), n);
        vivra[1].Render(w3.data(), n);
        if (c.lenza) lenza[0].Render(w4.data(), n);
        for (int i = 0; i < n; ++i) {
            L[i] += w2[i];
            R[i] += w3[i];
        }
        if (c.lenza) {
            for (int i = 0; i < n; ++i) L[i] += w4[i];
        }
    }
};

TEST(AbhdReferenceModel, TheOrv3dConfigurationAndItsBassInversionMatchTheModel) {
    const Case cases[] = {
        {1, 0, 1, 1, false, true},   // single speaker: the bass goes in opposite
        {1, 0, 1, 0, true, true},    // the same with mono bass, Lenza on the left
        {1, 1, 1, 1, false, false},  // variant bit 1 sends mode 1 down the stereo path
        {1, 0, 0, 1, false, false},  // surround stage off: no spatialiser, bass added
        {1, 0, 2, 0, false, false},  // any surround enable other than 1 is off
        {2, 0, 1, 1, false, false},  // stereo
        {0, 0, 1, 0, false, false},  // mono (phase network)
        {0, 1, 1, 1, true, false},   // mono stays mono with bit 1
        {3, 0, 1, 1, false, false},  // no path: the pair passes
    };
    const int blocks[] = {256, 1, 64, 256, 33, 512};  // single samples too
    for (const Rate& r : kRates) {
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 2.0, inL, inR);
        const int total = static_cast<int>(inL.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << r.rate << " orv3d mode " << c.orv3dMode << " bit 1 " << c.bit1
                         << " surround " << c.surround << " lvhd mode " << c.lvhdMode);
            std::vector<unsigned char> block(abhd_BlockSize() + 8);
            abhd_State* s = nullptr;
            ASSERT_EQ(abhd_Create(&s, block.data() + 5, nullptr, nullptr), ORV_OK);
            ASSERT_EQ(r.setup(s), ORV_OK);
            s->mixConfig = abhd_kMixOrv3d;
            s->surroundEnable = c.surround;
            s->lvhd->mode = static_cast<uint32_t>(c.lvhdMode);
            s->lenzaL->enable = c.lenza ? 1u : 0u;
            s->orv3d->mode = c.orv3dMode;
            s->orv3d->variantBit1 = c.bit1;
            orv3d_SelectMainFilter(s->orv3d);

            CoreModel m, other;
            m.Init(r, c, c.inverted);
            other.Init(r, c, !c.inverted);
            std::vector<float> L = inL, R = inR, mL = inL, mR = inR, oL = inL, oR = inR;
            std::vector<float> ws(abhd_kWorkspaceRegions * 512 + 4);
            for (int pos = 0, k = 0; pos < total; ++k) {
                const int n = std::min(blocks[k % 6], total - pos);
                const orv_ChannelSet io{L.data() + pos, R.data() + pos};
                ASSERT_EQ(abhd_Process(s, &io, &io, static_cast<uint32_t>(n), ws.data() + 1),
                          ORV_OK);
                m.Block(mL.data() + pos, mR.data() + pos, n);
                other.Block(oL.data() + pos, oR.data() + pos, n);
                for (int i = pos; i < pos + n; ++i) {
                    ASSERT_EQ(L[i], mL[i]) << "sample " << i;
                    ASSERT_EQ(R[i], mR[i]) << "sample " << i;
                }
                pos += n;
            }
            double apart = 0.0;
            for (int i = 0; i < total; ++i) {
                apart = std::max(
                    {apart, std::fabs(double(L[i]) - oL[i]), std::fabs(double(R[i]) - oR[i])});
            }
            EXPECT_GT(apart, 0.1) << "the other choice of the bass polarity would be heard";
            EXPECT_EQ(s->lvhd->inner->gain, m.lvhd.g);
        }
    }
}

}  // namespace
