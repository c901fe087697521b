// The KIXHDX suite at its defaults (crossover on, the bass enhancer with split analysis on
// the low band, Oriel widening, Lenza and Vivra add-backs, EQ) against a reference model built
// from the suite's description over a level-varying multi-tone signal of many blocks: bit for
// bit without the widening, within a stated tolerance with the Oriel stage (the model
// convolves directly, the stage through the FFT). Also the crossover-off pairing the chain
// uses (bass left in the workspace, stereo and mono) and the suite's own gain frame around
// the bass enhancer's core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dsp/kixhdx/kixhdx.h"
#include "dsp/lvhd_model.h"

namespace {

constexpr int N = KIXHDX_BLOCK;
constexpr double kPi = 3.14159265358979323846;

using SetupFn = int32_t (*)(kixhdx_State*, const kixhdx_RateConfig*);
struct Rate {
    int rate;
    SetupFn setup;
    float rateFactor;
};
const Rate kRates[] = {{48000, kixhdx_SetSampleRate48k, 1.5f},
                       {44100, kixhdx_SetSampleRate44k, 1.378125f},
                       {32000, kixhdx_SetSampleRate32k, 1.0f}};

// The Oriel stage per channel: out = -0.85 cb x + 1.767767 (h * (x - y delayed by k)), the
// convolution formed directly in double with h recovered from the stage's response table.
struct OrielModel {
    double h[64];
    int k = 0;
    float direct = 0.0f;
    std::vector<float> xl, xr, dl, dr;  // every input-gained sample and difference so far

    void Init(int rate, float rateFactor, float separation, float centreBoost) {
        const float* T = oriel_GetRateData(rate)->response;
        for (int n = 0; n < 128; ++n) {
            double v = T[0] + ((n % 2) ? -T[64] : T[64]);
            for (int j = 1; j < 64; ++j) {
                const double a = 2 * kPi * j * n / 128.0;
                v += 2.0 * (T[j] * std::cos(a) + T[128 - j] * std::sin(a));
            }
            v /= 128.0;
            if (n < 64) {
                h[n] = v;
            } else {
                EXPECT_NEAR(v, 0.0, 1e-6) << "the response is that of a 64-tap filter, tap " << n;
            }
        }
        const double rounded = std::trunc(9.0 * static_cast<double>(separation) + 1.0 + 0.5);
        k = std::min(static_cast<int>(static_cast<float>(rounded) * rateFactor), 10);
        direct = -0.85f * centreBoost;
    }

    void Block(float* L, float* R) {
        for (int i = 0; i < N; ++i) {
            xl.push_back(L[i]);
            xr.push_back(R[i]);
        }
        const int base = static_cast<int>(xl.size()) - N;
        for (int i = 0; i < N; ++i) {
            const int t = base + i;
            dl.push_back(xl[t] - (t - k >= 0 ? xr[t - k] : 0.0f));
            dr.push_back(xr[t] - (t - k >= 0 ? xl[t - k] : 0.0f));
        }
        for (int i = 0; i < N; ++i) {
            const int t = base + i;
            double cl = 0, cr = 0;
            for (int m = 0; m < 64 && t - m >= 0; ++m) {
                cl += h[m] * dl[t - m];
                cr += h[m] * dr[t - m];
            }
            L[i] = xl[t] * direct + static_cast<float>(1.767767 * cl);
            R[i] = xr[t] * direct + static_cast<float>(1.767767 * cr);
        }
    }
};

struct Case {
    const char* name;
    uint32_t enhance;
    bool crossover;
    int lvhdMode;
    float lvhdIn, lvhdOut;
};

// The suite as its defaults leave it, written from its description, with the case's changes.
struct SuiteModel {
    const kixhdx_RateConfig* design = nullptr;
    Case c{};
    float inputGain = 0.5f;
    model::Lvhd lvhd;
    OrielModel oriel;
    model::AddBack lenza[2], vivra[2];
    float lp[2][4] = {}, hp[2][4] = {}, eq[2][6] = {};

    void Init(const Rate& r, const Case& k) {
        c = k;
        design = kixhdx_BuiltInConfig(r.rate);
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        model::LvhdSettings& s = lvhd.set;
        s.levelIndependent = true;
        s.splitAnalysis = true;
        s.referenceGain = 2.0f;
        s.level = 0.4f;
        s.ceiling = 8.0f;
        s.mode = k.lvhdMode;
        s.inputGain = k.lvhdIn;
        s.outputGain = k.lvhdOut;
        s.separateBass = !k.crossover;  // as the chain pairs them
        s.clarityLevel = 0.5f;
        s.clarityMix = 0.2f;
        s.lowpass = t->lowpass[4];
        s.audio1 = t->res1[4];
        s.audio2 = t->res2[4];
        s.analysis1 = t->res1[3];
        s.analysis2 = t->res2[3];
        s.allpass = t->clarityAllpass[4];
        model::RateConstants(r.rate, s);
        oriel.Init(r.rate, r.rateFactor, 0.272f, 0.625f);
        for (int ch = 0; ch < 2; ++ch) {
            lenza[ch].coefs = &featurefilter_LenzaSet(r.rate)->b0;
            lenza[ch].level = 0.3f;
            vivra[ch].coefs = &featurefilter_VivraSet(r.rate)->b0;
            vivra[ch].level = 0.1f;
            vivra[ch].biquad = true;
        }
    }

    void Block(float* L, float* R) {
        model::Scale(L, N, inputGain);
        model::Scale(R, N, inputGain);
        std::vector<float> w0(N, 0.0f), w1(N, 0.0f);
        const float* bassR = w1.data();
        if (c.crossover) {
            std::copy(L, L + N, w0.begin());
            std::copy(R, R + N, w1.begin());
            model::Cascade(w0.data(), N, design->lowpass, lp[0], 2);
            model::Cascade(w1.data(), N, design->lowpass, lp[1], 2);
            if (lvhd.set.inputGain != 1.0f) {
                model::Scale(w0.data(), N, lvhd.set.inputGain);
                model::Scale(w1.data(), N, lvhd.set.inputGain);
            }
            lvhd.Core(w0.data(), w1.data(), N);
            if (lvhd.set.outputGain != 1.0f) {
                model::Scale(w0.data(), N, lvhd.set.outputGain);
                model::Scale(w1.data(), N, lvhd.set.outputGain);
            }
            model::Cascade(L, N, design->highpass, hp[0], 2);
            model::Cascade(R, N, design->highpass, hp[1], 2);
        } else {
            lvhd.Process(L, R, N, w0.data(), w1.data());
            if (lvhd.set.mode != 1) bassR = w0.data();
        }
        if (c.enhance == KIXHDX_ENHANCE_ORIEL) oriel.Block(L, R);
        float* io[2] = {L, R};
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<float> a(io[ch], io[ch] + N), b(io[ch], io[ch] + N);
            lenza[ch].Render(a.data(), N);
            vivra[ch].Render(b.data(), N);
            for (int i = 0; i < N; ++i) io[ch][i] += a[i] + b[i];
        }
        for (int i = 0; i < N; ++i) {
            L[i] += w0[i];
            R[i] += bassR[i];
        }
        const int sections = static_cast<int>((design->eqOrder + 1) / 2);
        model::Cascade(L, N, design->eq, eq[0], sections);
        model::Cascade(R, N, design->eq, eq[1], sections);
    }
};

TEST(KixhdxReferenceModel, TheDefaultSuiteAndTheChainsCrossoverOffPairingMatchTheModel) {
    const Case cases[] = {
        {"defaults", KIXHDX_ENHANCE_ORIEL, true, 1, 1.0f, 1.0f},
        {"defaults without widening", KIXHDX_ENHANCE_NONE, true, 1, 1.0f, 1.0f},
        {"bass gain frame", KIXHDX_ENHANCE_NONE, true, 1, 0.7f, 1.3f},
        {"crossover off", KIXHDX_ENHANCE_NONE, false, 1, 1.0f, 1.0f},
        {"crossover off, mono bass", KIXHDX_ENHANCE_NONE, false, 0, 0.8f, 1.0f},
        {"crossover off with widening", KIXHDX_ENHANCE_ORIEL, false, 0, 1.0f, 1.0f},
    };
    // The Oriel stage's FFT rounds differently from a direct convolution: up to about 5e-7
    // on signals of this size. Once the inputs of the EQ differ in their last bits, the
    // rounding noise of its high-Q sections near 200 Hz (which the two sides then no longer
    // share) grows that to about 1.7e-5; hence 5e-5. Everything else matches bit for bit.
    constexpr double kOrielTolerance = 5e-5;
    for (const Rate& r : kRates) {
        std::vector<float> inL, inR;
        model::TestSignal(r.rate, 3.0, inL, inR);
        const size_t total = inL.size() / N * N;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(r.rate));
            std::vector<char> block(kixhdx_GetMemorySize(nullptr));
            kixhdx_State* s = nullptr;
            ASSERT_EQ(kixhdx_Create(&s, block.data(), nullptr, nullptr, nullptr), ORV_OK);
            ASSERT_EQ(r.setup(s, nullptr), ORV_OK);
            s->enhanceMode = c.enhance;
            s->crossoverEnable = c.crossover ? 1u : 0u;
            s->lvhd->separateBass = c.crossover ? 0u : 1u;
            s->lvhd->mode = static_cast<uint32_t>(c.lvhdMode);
            s->lvhd->inputGain = c.lvhdIn;
            s->lvhd->outputGain = c.lvhdOut;
            SuiteModel m;
            m.Init(r, c);

            std::vector<float> L = inL, R = inR, mL = inL, mR = inR;
            std::vector<char> ws(kixhdx_WorkspaceBytes());
            double worst = 0.0;
            for (size_t b = 0; b < total; b += N) {
                const orv_ChannelSet io{L.data() + b, R.data() + b};
                ASSERT_EQ(kixhdx_Process(s, &io, ws.data()), ORV_OK);
                m.Block(mL.data() + b, mR.data() + b);
                for (size_t i = b; i < b + N; ++i) {
                    if (c.enhance == KIXHDX_ENHANCE_NONE) {
                        ASSERT_EQ(L[i], mL[i]) << "sample " << i;
                        ASSERT_EQ(R[i], mR[i]) << "sample " << i;
                    }
                    worst = std::max(
                        {worst, std::fabs(double(L[i]) - mL[i]), std::fabs(double(R[i]) - mR[i])});
                }
            }
            EXPECT_LT(worst, kOrielTolerance);
            EXPECT_EQ(s->lvhd->inner->gain, m.lvhd.g);
            EXPECT_EQ(s->lvhd->inner->tracker.peak, m.lvhd.P);
            EXPECT_EQ(s->lvhd->inner->tracker.floor, m.lvhd.F);
            // The bass enhancer was really at work: its tracker moved and its gain rode.
            EXPECT_GT(m.lvhd.hits.peakDecays, 0);
            EXPECT_GT(m.lvhd.hits.floorMoves, 0);
        }
    }
}

}  // namespace
