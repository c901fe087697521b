// The surround core against reference models written from its description, bit for bit over
// a level-varying multi-tone signal of many blocks of odd and even lengths. The ORV3D
// configuration with its bass enhancer and spatialiser: the cases take the bass-inversion
// condition (spatialiser in single-speaker mode, its variant bit 1 clear, the surround stage
// on) both ways, and every case also shows that the output differs from what the other choice
// would give. The surround configuration: the six difference-path filters (or their fixed
// gains), the Sayla add-back of the sum path, the side high-pass and the Vivra and Lenza
// add-backs.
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

// The surround configuration, with the bass enhancer off, the side high-pass on and the
// case's switches.
struct SurroundCase {
    bool filters, sayla, lenza;
    float boost, depth;
};

struct SurroundCoreModel {
    SurroundCase c{};
    const float* F[6] = {};
    float st[6] = {};
    model::AddBack sayla, vivra[2], lenza[2];
    const float* hpf = nullptr;
    float hpfState[2] = {};

    void Init(int rate, const abhd_RateTables& t, const SurroundCase& k) {
        c = k;
        for (int j = 0; j < 6; ++j) F[j] = &t.f[j].b0;
        const float* lenzaSet = &featurefilter_LenzaSet(rate)->b0;
        sayla = {lenzaSet, 0.5f, false, {0, 0}};
        for (int ch = 0; ch < 2; ++ch) {
            vivra[ch] = {&featurefilter_VivraSet(rate)->b0, 0.6f, true, {0, 0}};
            lenza[ch] = {lenzaSet, 0.4f, false, {0, 0}};
        }
        hpf = spacehpf_GetRateTable(rate)->sets[5];
    }

    void Block(float* L, float* R, int n) {
        model::Scale(L, n, 0.5f);
        model::Scale(R, n, 0.5f);
        std::vector<float> sum(n), front(n), hi(n), rear(n), rearHi(n), d(n);
        for (int i = 0; i < n; ++i) {
            sum[i] = L[i] + R[i];
            d[i] = front[i] = L[i] - R[i];
        }
        model::Scale(front.data(), n, 0.63f);
        if (c.filters) {
            model::FirstOrder(front.data(), n, F[0], &st[0]);
            hi = front;
            model::FirstOrder(front.data(), n, F[1], &st[1]);
            for (int i = 0; i < n; ++i) front[i] = 0.5f * hi[i] + 1.41f * front[i];
            model::FirstOrder(hi.data(), n, F[2], &st[2]);
            for (int i = 0; i < n; ++i) front[i] += hi[i];
        } else {
            model::Scale(front.data(), n, 0.56f);
        }
        model::Scale(front.data(), n, c.boost);
        model::Scale(front.data(), n, c.depth);
        model::Scale(sum.data(), n, 0.355f);
        if (c.sayla) {
            std::vector<float> z = sum;
            sayla.Render(z.data(), n);
            for (int i = 0; i < n; ++i) sum[i] += z[i];
        }
        const float g = std::min(0.125f / c.depth, 1.0f);
        for (int i = 0; i < n; ++i) {
            const float l = L[i], r = R[i];
            L[i] = g * l + front[i] + sum[i];
            R[i] = g * r - front[i] + sum[i];
            rear[i] = rearHi[i] = d[i] - -d[i];
        }
        if (c.filters) {
            model::FirstOrder(rear.data(), n, F[3], &st[3]);
            model::FirstOrder(rear.data(), n, F[4], &st[4]);
            model::FirstOrder(rearHi.data(), n, F[5], &st[5]);
            for (int i = 0; i < n; ++i) rear[i] = 0.34f * rearHi[i] + 0.665f * rear[i];
        } else {
            model::Scale(rear.data(), n, 0.56f);
        }
        model::Scale(rear.data(), n, 0.355f);
        model::Scale(rear.data(), n, c.boost);
        for (int i = 0; i < n; ++i) {
            const float p = 0.25f * d[i] + rear[i];
            const float q = 0.25f * -d[i] - rear[i];
            L[i] += p * 0.6f + p;
            R[i] += q * 0.6f + q;
        }
        // The side high-pass.
        std::vector<float> side(n), mid(n);
        for (int i = 0; i < n; ++i) {
            const float l = L[i] * 0.5f, r = R[i] * 0.5f;
            side[i] = l - r;
            mid[i] = l + r;
        }
        model::Cascade(side.data(), n, hpf, hpfState, 1);
        for (int i = 0; i < n; ++i) {
            L[i] = mid[i] + side[i];
            R[i] = mid[i] - side[i];
        }
        // The add-backs, rendered from the channels as they now are.
        std::vector<float> vl(L, L + n), vr(R, R + n), zl = vl, zr = vr;
        vivra[0].Render(vl.data(), n);
        vivra[1].Render(vr.data(), n);
        if (c.lenza) {
            lenza[0].Render(zl.data(), n);
            lenza[1].Render(zr.data(), n);
        }
        for (int i = 0; i < n; ++i) {
            L[i] += vl[i];
            R[i] += vr[i];
            if (c.lenza) {
                L[i] += zl[i];
                R[i] += zr[i];
            }
        }
    }
};

TEST(AbhdReferenceModel, TheSurroundConfigurationMatchesTheModelAtEveryBlockLength) {
    const SurroundCase cases[] = {
        {true, true, false, 1.0f, 1.0f},  // the defaults
        {true, false, true, 1.3f, 0.5f},  // no Sayla; Lenza on both channels
        {false, true, true, 0.8f, 0.1f},  // fixed gains in place of the filters
    };
    const abhd_RateTables* tables[] = {&abhd_Tables48k, &abhd_Tables44k, &abhd_Tables32k};
    const int blocks[] = {256, 1, 3, 64, 33, 7, 512, 2, 6};
    for (int ri = 0; ri < 3; ++ri) {
        const Rate& r = kRates[ri];
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 1.5, inL, inR);
        const int total = static_cast<int>(inL.size());
        for (const SurroundCase& c : cases) {
            SCOPED_TRACE(testing::Message() << r.rate << " filters " << c.filters << " sayla "
                                            << c.sayla << " lenza " << c.lenza);
            std::vector<unsigned char> block(abhd_BlockSize() + 8);
            abhd_State* s = nullptr;
            ASSERT_EQ(abhd_Create(&s, block.data() + 3, nullptr, nullptr), ORV_OK);
            ASSERT_EQ(r.setup(s), ORV_OK);
            s->lvhd->enable = 0;
            s->filtersEnable = c.filters ? 1u : 0u;
            s->sayla->enable = c.sayla ? 1u : 0u;
            s->lenzaL->enable = s->lenzaR->enable = c.lenza ? 1u : 0u;
            s->surroundBoostGain = c.boost;
            s->surroundDepth = c.depth;
            s->spaceHpf->head.enable = 1;
            ASSERT_EQ(spacehpf_SetCutoff(s->spaceHpf, 5), ORV_OK);

            SurroundCoreModel m;
            m.Init(r.rate, *tables[ri], c);
            std::vector<float> L = inL, R = inR, mL = inL, mR = inR;
            std::vector<float> ws(abhd_kWorkspaceRegions * 512 + 4);
            for (int pos = 0, k = 0; pos < total; ++k) {
                const int n = std::min(blocks[k % 9], total - pos);
                const orv_ChannelSet io{L.data() + pos, R.data() + pos};
                ASSERT_EQ(abhd_Process(s, &io, &io, static_cast<uint32_t>(n), ws.data() + 1),
                          ORV_OK);
                m.Block(mL.data() + pos, mR.data() + pos, n);
                for (int i = pos; i < pos + n; ++i) {
                    ASSERT_EQ(L[i], mL[i]) << "sample " << i;
                    ASSERT_EQ(R[i], mR[i]) << "sample " << i;
                }
                pos += n;
            }
            for (int j = 0; j < 6; ++j) EXPECT_EQ(s->state[j], m.st[j]) << "F" << j + 1;
            EXPECT_EQ(s->sayla->state[0], m.sayla.state[0]);
            EXPECT_EQ(s->vivraL->state[1], m.vivra[0].state[1]);
            EXPECT_EQ(s->lenzaR->state[0], m.lenza[1].state[0]);
        }
    }
}

}  // namespace
