// The RX decoder against a straightforward float model of its steering, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/rxdecoder/rxdecoder.h"
#include "support/level_programme.h"

namespace {

using level_programme::Section;

// Approximates log2(x)/32. Each doubling that brings v up to 0.5 or more lowers e by one, and one
// step of e is worth 1/32. For x = 0.25, one doubling gives v = 0.5 and e = -1, so the result is
// about -0.0310 - 0.0313 = -0.0622, close to -2/32.
float Log2Units(float x) {
    // The floor is 2^-31. Without it a silent window would loop forever, since zero stays zero
    // when doubled; with it the loop ends after 30 doublings.
    float v = std::max(x, 4.656613e-10f);
    int16_t e = 0;
    while (v < 0.5f) {
        v = v * 2.0f;
        --e;
    }
    return (0.12477448f - 0.04215279f * v) * v - 0.08282631f + 0.03125f * static_cast<float>(e);
}

// Approximates 10^x for x from -4 to 0. Adding k brings the exponent into -1 to 0 for the
// polynomial, and the table multiplies the removed decades back in. For x = -2.5, k is 2, y is
// -0.5, p is about 0.3162 and the result about 0.00316.
float Pow10Approx(float x) {
    const int k = x < -3.0f ? 3 : (x < -2.0f ? 2 : (x < -1.0f ? 1 : 0));
    const float y = x + static_cast<float>(k);
    const float p = (((0.391355f * y + 1.481234f) * y + 2.4720685f) * y + 2.2821896f) * y + 1.0f;
    const float scale[4] = {1.0f, 0.1f, 0.01f, 0.001f};
    return k == 0 ? p : p * scale[k];
}

// Maps Q to the target gain of the two front outputs: about 0.998 at Q = 0, and a fixed 0.01 once
// Q passes 0.12222.
float Dominance(float x) {
    if (x > 0.12222f) {
        return 0.01f;
    }
    const float x2 = x * x, x3 = x2 * x, x4 = x3 * x;
    return 857.0f *
           (0.6388448f * x4 + (0.0011647f - 0.0013519f * x - 0.1951225f * x2 + 0.999218f * x3));
}

// Keeps an exponent inside the range Pow10Approx can reduce, which limits the resulting gains to
// about 0.0001 to 1.
float Clamp4(float x) {
    return x > 0.0f ? 0.0f : (x < -4.0f ? -4.0f : x);
}

// A float32 model of the decoder written from its description: pre-matrix, weighted envelopes
// latched once a window, the 23 steering stages one a sample, ramp and hold. It shares nothing
// with the component but the per-rate constants.
class DecoderModel {
public:
    float inputGain = 1.0f;
    bool cinema = false;
    // Must be filled before the first Block call: window sets the chunk length and wraps c, so a
    // zero window would keep the chunk loop from advancing.
    rxdecoder_RateData rate{};

    enum { XR, XL, GF, GC, GS, GLS, GRS, STREAMS };
    // V holds the gains applied to the current sample. T holds the targets as the stages compute
    // them, and from stage 22 until the next window's stages overwrite it, the per-sample ramp
    // step instead.
    float T[STREAMS] = {}, V[STREAMS] = {};
    // Weighting filter state for left and right: the previous input, then the previous output.
    float wl[2] = {}, wr[2] = {};
    // The acc values are running sums of absolute weighted samples; the sum values are the latched
    // copies that the stages read.
    float accL = 0, accR = 0, accD = 0, accS = 0, sumL = 0, sumR = 0, sumD = 0, sumS = 0;
    // Sample position within the analysis window. It carries over between blocks, so block
    // boundaries need not line up with windows.
    int c = 0;
    float lr = 0, fb = 0, lr2 = 0, sm = 0, a = 0, oneMinusA = 0, D = 0;
    // Values of earlier windows, newest first: index 0 is the previous window and index 7 the one
    // eight windows back.
    float lrHist[8] = {}, fbHist[8] = {};
    float r = 0, s = 0, m = 0, f = 0, F = 0, B = 0, Q = 0, k = 0, Vp = 0, Vn = 0, h = 0, dR = 0,
          dL = 0, e = 0;

    // Tracing.
    float dHigh = 0.0f;
    int dMiddle = 0;  // windows that left the detector clear of its limits
    int steadyRises = 0, unsteadyHolds = 0, falls = 0;

    // Runs n samples into six outputs. L and R are scaled in place when inputGain is not 1, so the
    // caller's input does not survive the call.
    void Block(float* L, float* R, float* const* out, int n) {
        if (inputGain != 1.0f) {
            for (int i = 0; i < n; ++i) {
                L[i] *= inputGain;
                R[i] *= inputGain;
            }
        }
        std::vector<float> P[6];
        for (auto& p : P) {
            p.resize(n);
        }
        for (int i = 0; i < n; ++i) {
            P[0][i] = 0.63f * L[i];
            P[1][i] = 0.63f * R[i];
            P[2][i] = -P[0][i];
            P[3][i] = -P[1][i];
            P[4][i] = 0.8f * P[0][i] - 0.8f * P[1][i];
            P[5][i] = 0.8f * P[1][i] + 0.8f * P[0][i];
        }
        std::vector<float> g[STREAMS];
        for (auto& v : g) {
            v.resize(n);
        }
        // Chunks of at most W - 1 samples: the weighting filter flushes its output word at
        // the end of each.
        for (int start = 0; start < n;) {
            const int rem = n - start;
            // A remainder equal to the window is split too. With a window of 100, a block of 256
            // runs as 99, 99 and 58 samples, and a block of 100 as 99 and 1. The split affects
            // results because the filter flush below happens at each chunk end.
            const int chunk = rem < rate.window ? rem : rate.window - 1;
            for (int i = start; i < start + chunk; ++i) {
                const float yl = Weight(P[0][i], wl);
                const float yr = Weight(P[1][i], wr);
                accL += std::fabs(yl);
                accR += std::fabs(yr);
                // The filter is linear, so the difference and sum envelopes can use the two
                // filtered channels without filters of their own.
                accD += std::fabs(yl - yr);
                accS += std::fabs(yl + yr);
                // The current sample is already accumulated here, so a left/right envelope runs
                // from c = 2 to c = 1 of the next window. Stage 2 reads it one sample later. The
                // difference and sum pair follows the same pattern, latched at 3 and read at 4.
                if (c == 1) {
                    sumL = accL;
                    sumR = accR;
                    accL = accR = 0.0f;
                }
                if (c == 3) {
                    sumD = accD;
                    sumS = accS;
                    accD = accS = 0.0f;
                }
                Steer(g, i);
            }
            for (float* w : {wl, wr}) {
                if (std::fabs(static_cast<double>(w[1])) < 1e-15) {
                    w[1] = 0.0f;
                }
            }
            start += chunk;
        }
        for (int i = 0; i < n; ++i) {
            // Cinema mode cancels crosstalk: P[3] and P[2] are the negated opposite channels, so a
            // cross gain near 1 removes what both fronts share. Music mode leaves the fronts
            // separate.
            if (cinema) {
                out[0][i] = (P[0][i] + g[XL][i] * P[3][i]) * g[GF][i];
                out[1][i] = (P[1][i] + g[XR][i] * P[2][i]) * g[GF][i];
            } else {
                out[0][i] = P[0][i] * g[GF][i];
                out[1][i] = P[1][i] * g[GF][i];
            }
            out[2][i] = P[5][i] * g[GC][i];
            out[3][i] = 0.0f;
            const float S = P[4][i] * g[GS][i];
            out[4][i] = S * g[GLS][i];
            out[5][i] = -(g[GRS][i] * S);
        }
    }

private:
    float Weight(float x, float* st) {
        const float y =
            (rate.weighting.b0 * x + rate.weighting.b1 * st[0]) + rate.weighting.c2 * st[1];
        st[0] = x;
        st[1] = y;
        return y;
    }

    // Advances the steering by one sample: a stage for the first 23 positions, then the ramp, then
    // a hold to the window's end. Gains are stored after the update, so a change applies to the
    // same sample. The window must have room for 23 + ramp samples, or the wrap would cut the ramp
    // short.
    void Steer(std::vector<float>* g, int i) {
        if (c < 23) {
            Stage(c);
        } else if (c < 23 + rate.ramp) {
            for (int j = 0; j < STREAMS; ++j) {
                V[j] = V[j] + T[j];
            }
        }
        for (int j = 0; j < STREAMS; ++j) {
            g[j][i] = V[j];
        }
        if (++c == rate.window) {
            c = 0;
        }
    }

    // Updates D once a window from the smoothed ratios. Inside the narrow fb and lr range D rises
    // if the values are steady and holds if they are not; outside it D falls. At 0.0173 a step,
    // going from 0 to 1 takes 58 windows.
    void Detector() {
        const float lrAbs = std::fabs(lr);
        if (fb > -0.118f && fb < -0.09f && lrAbs > 0.012f && lrAbs < 0.024f) {
            // Steady means close to the value eight windows ago and moving in the same direction
            // as in the previous window. A drop of up to 0.0005 still counts as not falling. The
            // zeroed history cannot pass as steady, because lrAbs is above 0.012 here and the
            // allowed difference is 0.002.
            const bool steady =
                std::fabs(lrAbs - lrHist[7]) < 0.002f &&
                ((lrAbs - lrHist[0]) >= -0.0005f) == ((lrHist[0] - lrHist[1]) >= -0.0005f) &&
                std::fabs(fb - fbHist[7]) < 0.004f &&
                ((fb - fbHist[0]) >= -0.0005f) == ((fbHist[0] - fbHist[1]) >= -0.0005f);
            if (steady) {
                D += 0.0173f;
                ++steadyRises;
            } else {
                ++unsteadyHolds;
            }
        } else {
            D -= 0.0173f;
            ++falls;
        }
        D = std::min(std::max(D, 0.0f), 1.0f);
        dHigh = std::max(dHigh, D);
        if (D > 0.05f && D < 0.95f) {
            ++dMiddle;
        }
        // Shifts from the oldest end so that no entry is overwritten before it is copied. This
        // runs in every window, also outside the range, so the history has no gaps.
        for (int j = 7; j > 0; --j) {
            lrHist[j] = lrHist[j - 1];
            fbHist[j] = fbHist[j - 1];
        }
        lrHist[0] = lrAbs;
        fbHist[0] = fb;
    }

    // One step of the gain computation. Stages use results of earlier stages in the same window,
    // so their order matters; the numbers without a case do nothing.
    void Stage(int stage) {
        const float kappa = cinema ? -7.706368f : -2.71f;
        switch (stage) {
            case 2:
                // Positive when the right channel is louder. A level ratio of two gives about
                // 1/32.
                r = Log2Units(sumR) - Log2Units(sumL);
                break;
            case 3:
                // The two weights do not add up to 1: a constant r settles at 0.345 / 0.25 = 1.38
                // times its value. Stage 5 does the same for fb.
                lr = 0.345f * r + 0.75f * lr;
                break;
            case 4:
                // Positive when the sum of the channels dominates, a front image, and negative
                // when the difference does, a back image.
                s = Log2Units(sumS) - Log2Units(sumD);
                break;
            case 5:
                fb = 0.345f * s + 0.75f * fb;
                break;
            case 6:
                m = 2.0f * std::max(std::fabs(lr), std::fabs(1.3f * fb));
                f = 1.3f * fb;
                break;
            case 7: {
                const float hi = cinema ? 0.31143075f : 0.15571538f;
                // Picks the smoothing speed from the size of the imbalance. The lower clamp gives
                // a = 0.998, the slowest; the upper one gives 0.967 in music mode and 0.910 in
                // cinema mode. An almost balanced signal takes v = 1 and a = 0.656, the fastest.
                const float v =
                    m < 0.0007266718f ? 1.0f : (m > hi ? hi : std::max(m, 0.072667174f));
                a = 1.024525f - 0.368133f * v;
                oneMinusA = 1.0f - a;
                f = 2.0f * f;
                break;
            }
            case 8:
                sm = oneMinusA * f + a * sm;
                // Has to run before the branch below, which uses this window's D.
                Detector();
                if (sm < 0.0f) {
                    F = 0.0f;
                    B = -sm;
                    // Only a back image gets here, so x is D plus the back amount. Q stays 0 until
                    // x is about 0.17 and passes the 0.12222 limit of Dominance at about 0.34.
                    const float x = D - sm;
                    Q = std::max(0.0f, (1.3486135f * x + 0.0335188f) * x - 0.0444056f);
                } else {
                    F = sm;
                    B = 0.0f;
                    Q = 0.0f;
                }
                break;
            case 9: {
                // The clamp keeps k between about 0.0043 and 0.0781, so the factor 128 * k in
                // stage 10 runs from about 0.55 to 10.
                const float u = std::min(std::max(B, 0.16298209f), 0.24395409f);
                k = 0.91177356f * u - 0.14430588f;
                break;
            }
            case 10: {
                lr2 = a * lr2 + oneMinusA * lr;
                const float v = 128.0f * lr2 * k;
                // At most one of Vp and Vn is nonzero, so only the surround opposite the louder
                // side is turned down; the other exponent is 0 and gives a gain of 1.
                Vp = v > 0.0f ? v : 0.0f;
                Vn = v > 0.0f ? 0.0f : -v;
                h = 0.5f * lr2;
                break;
            }
            case 11: {
                // With F = 0, q is 0.1557 and the cross gain exponent is -3, a gain of 0.001. From
                // F of about 0.104 on, q no longer counts and only side dominance holds the cross
                // gains down.
                const float q = 0.15571538f - 1.5f * F;
                dR = std::max(q, std::max(-h, 0.0f));
                dL = std::max(q, std::max(h, 0.0f));
                e = std::fabs(h);
                break;
            }
            case 12:
                T[GF] = Dominance(Q);
                break;
            case 13:
                T[XR] = cinema ? Pow10Approx(Clamp4(-19.26592f * dR)) : 0.0f;
                break;
            case 14:
                T[XL] = cinema ? Pow10Approx(Clamp4(-19.26592f * dL)) : 0.0f;
                break;
            case 15:
                T[GS] = Pow10Approx(Clamp4(-7.706368f * e));
                break;
            case 16:
                // The music branch copies the target that stage 15 has just set, so this stage
                // must come after it.
                T[GC] =
                    cinema
                        ? Pow10Approx(Clamp4(-19.26592f * (0.5f * e + 0.015571537f - 0.075f * F)))
                        : T[GS];
                break;
            case 18:
                T[GLS] = Pow10Approx(Clamp4(kappa * Vp));
                break;
            case 20:
                T[GRS] = Pow10Approx(Clamp4(kappa * Vn));
                break;
            case 22:
                for (int j = 0; j < STREAMS; ++j) {
                    // Restarts the ramp by counting back from the target. If invRamp were 1/4 and
                    // rampF 4, going from 0.2 to 1 gives a step of 0.2 and a start of 1 - 0.8 =
                    // 0.2, and four additions reach 1.
                    const float step = (T[j] - V[j]) * rate.invRamp;
                    V[j] = T[j] - step * rate.rampF;
                    T[j] = step;
                }
                break;
            default:
                break;
        }
    }
};

// One run of the test. The rate selects the model's constants and setup configures the component,
// so the two must name the same sample rate.
struct Config {
    const char* name;
    int32_t rate;
    int32_t (*setup)(rxdecoder_State*);
    bool cinema;
    float inputGain;
};

// Levels, balances and front/back mixes that move the steering everywhere, then a long stretch
// of mostly-difference signal leaning right, where the detector's window of front/back and
// left/right values lies: steady at first (the detector rises), then drifting and wobbling
// (its steadiness and trend tests fail and pass in turn), then gone (it falls).
std::vector<Section> Programme(int32_t fs) {
    // A tenth of a second in samples; the sections below add up to 2.3 seconds.
    const int32_t s = fs / 10;
    return {
        {3 * s, 0.3f, 0.3f, false, true, 0.0f},
        {3 * s, 0.8f, 0.1f, true, false, 0.0f},   // left dominant
        {2 * s, 0.0f, 0.0f, false, false, 0.0f},  // silence
        {3 * s, 0.05f, 0.6f, false, true, 0.0f},  // right dominant
        {3 * s, 0.5f, 0.5f, true, false, 1.0f},   // anti-phase: back
        {3 * s, 0.4f, 0.4f, false, false, 0.0f, 0.5f},
        {2 * s, 0.001f, 0.0015f, false, false, 0.0f},
        {4 * s, 0.6f, 0.7f, true, true, 0.5f},  // half anti-phase
    };
}

// Tones of whole periods in one analysis window keep the latched envelopes of every window
// alike, so the log ratios settle exactly.
void AddDetectorStretch(level_programme::Stereo* sig, double fs, int32_t window, double lean) {
    // With t = i / fs, a factor of 5 gives exactly five periods in window samples, whatever the
    // rate.
    const double base = 6.283185307179586 * fs / window;
    const int32_t len = static_cast<int32_t>(fs * 3.0);
    for (int32_t i = 0; i < len; ++i) {
        const double t = i / fs;
        const double x = std::sin(base * 5.0 * t) + 0.5 * std::sin(base * 8.0 * t);
        const double y = std::sin(base * 7.0 * t + 0.4);
        // Steady for a tenth of a second (the detector rises). Then, in every fifth of a
        // second, a balance that wobbles at two rates (the steadiness and trend tests fail and
        // pass in turn) followed by a short excursion out of the detector's window, above or
        // below it in front/back or in left/right by turns, so that the smoothed values cross
        // each edge of the window (the left/right excursion upwards keeps the front/back value
        // inside). Then an ordinary front image (it falls).
        double bal = 1.0, c = 0.22;
        if (t > 0.1 && t < 2.5) {
            bal = 1.0 + 0.03 * std::sin(6.283185307179586 * 1.7 * t) +
                  0.03 * std::sin(6.283185307179586 * 23.0 * t);
            // Picks the last 0.06 s of each fifth of a second. At t = 0.35 the remainder is 0.15
            // and the index 1, so c drops to 0.12.
            if (std::fmod(t, 0.2) >= 0.14) {
                switch (static_cast<int>(t / 0.2) % 4) {
                    case 0:
                        c = 0.5;
                        break;
                    case 1:
                        c = 0.12;
                        break;
                    case 2:
                        bal *= 1.24;
                        c = 0.18;
                        break;
                    default:
                        bal *= 0.85;
                        break;
                }
            }
        } else if (t >= 2.5) {
            c = 1.5;
        }
        // x enters the two channels with opposite signs and y with the same sign, so c sets the
        // front/back mix and bal * lean how much louder the right side's x is.
        sig->l.push_back(static_cast<float>(0.3 * (x + c * y)));
        sig->r.push_back(static_cast<float>(0.3 * (-bal * lean * x + c * y)));
    }
}

// Mixes block lengths so that blocks end at varying window positions. No length may exceed the 256
// samples the test's buffers hold. When both conditions match, as for b = 37, the result is 139.
int32_t BlockLength(int b) {
    return b % 11 == 4 ? 139 : (b % 7 == 2 ? 37 : 256);
}

TEST(RxdecoderModel, MatchesAFloatModelBitForBitOnALongLevelVaryingProgramme) {
    const Config configs[] = {
        {"music 48k", 48000, rxdecoder_SetSampleRate48k, false, 1.0f},
        {"cinema 48k", 48000, rxdecoder_SetSampleRate48k, true, 1.0f},
        {"cinema 44k", 44100, rxdecoder_SetSampleRate44k, true, 0.9f},
        {"music 32k", 32000, rxdecoder_SetSampleRate32k, false, 1.0f},
    };
    for (const Config& cfg : configs) {
        SCOPED_TRACE(cfg.name);
        // The state is built inside this storage with no allocator passed, so the storage must
        // outlive every use of st.
        std::vector<unsigned char> block(rxdecoder_BlockSize());
        rxdecoder_State* st = nullptr;
        ASSERT_EQ(rxdecoder_Create(&st, block.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(cfg.setup(st), ORV_OK);
        st->mode = cfg.cinema ? rxdecoder_kModeCinema : rxdecoder_kModeMusic;
        st->inputGain = cfg.inputGain;

        DecoderModel model;
        model.rate = *rxdecoder_GetRateData(cfg.rate);
        model.cinema = cfg.cinema;
        model.inputGain = cfg.inputGain;

        level_programme::Stereo sig = level_programme::Make(cfg.rate, Programme(cfg.rate), 5);
        AddDetectorStretch(&sig, cfg.rate, model.rate.window, 1.3);
        // The model scales its input in place, so it works on copies and leaves the decoder's
        // input alone.
        std::vector<float> ml = sig.l, mr = sig.r;
        const int32_t maxN = 256;
        std::vector<float> ws(rxdecoder_WorkspaceFloats(maxN, rxdecoder_kMaxWindow));
        std::vector<float> got[6], want[6];
        float* gp[6];
        float* wp[6];
        for (int j = 0; j < 6; ++j) {
            got[j].resize(maxN);
            want[j].resize(maxN);
            gp[j] = got[j].data();
            wp[j] = want[j].data();
        }
        size_t pos = 0;
        int b = 0, mismatches = 0;
        // Stops once fewer than maxN samples remain, which keeps every block inside the signal
        // whatever length it gets; the tail is not played.
        for (; pos + maxN <= sig.l.size(); ++b) {
            const int32_t n = BlockLength(b);
            const orv_ChannelSet in{sig.l.data() + pos, sig.r.data() + pos};
            ASSERT_EQ(rxdecoder_Process(st, &in, gp, n, ws.data()), ORV_OK);
            model.Block(ml.data() + pos, mr.data() + pos, wp, n);
            for (int j = 0; j < 6; ++j) {
                for (int32_t i = 0; i < n && mismatches < 5; ++i) {
                    // Exact comparison without tolerance: 0.0 and -0.0 count as equal, and a NaN
                    // always counts as a mismatch. Reports stop after five per configuration.
                    if (got[j][i] != want[j][i]) {
                        ADD_FAILURE() << "block " << b << " output " << j << " sample " << i << ": "
                                      << got[j][i] << " model " << want[j][i];
                        ++mismatches;
                    }
                }
            }
            // Comparing the internal detector value catches a divergence even in blocks where it
            // does not reach the outputs.
            if (mismatches < 5 && st->steering->detector != model.D) {
                ADD_FAILURE() << "block " << b << ": detector " << st->steering->detector
                              << " model " << model.D;
                ++mismatches;
            }
            pos += static_cast<size_t>(n);
        }
        // A failure here ends the whole test, so the remaining configurations do not run.
        ASSERT_EQ(mismatches, 0);
        // The detector rose on steady windows, held on unsteady ones and fell outside its
        // window, mostly clear of its limits, so that each of these counts.
        EXPECT_GT(model.dHigh, 0.4f);
        EXPECT_GT(model.dMiddle, 500);
        EXPECT_GT(model.steadyRises, 150);
        EXPECT_GT(model.unsteadyHolds, 80);
        EXPECT_GT(model.falls, 500);
    }
}

}  // namespace
