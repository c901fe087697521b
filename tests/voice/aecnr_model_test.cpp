// Reference-model test of the voice engine's adaptive stages: a straightforward float32 model
// of the block recipe (near end, masks, directional smoothing, noise tracker, band gains, post
// stage, gain choice) run beside the engine on a level-varying multi-tone scene. The model
// frames its signals with frame objects of its own (the framing is proven on its own); every
// per-bin rule is written here again, one bin at a time, with the layout's numbers for h = 128.
#include "voice/engine/aecnr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "voice/aecnr_engine_fixture.h"

namespace {

using aecnr_test::Engine;
using aecnr_test::kHop;

constexpr int32_t H = 128;
constexpr int32_t N = 256;

// One row of the parameter table. The last six fields are copied both into the engine state and
// into the model, so the two run under the same switches.
struct Settings {
    const char* name;
    uint32_t noise, directional, post;
    int32_t levelMode;
    float levelOffset, levelFactor;
    int32_t phaseMode;
    float delayCentre, phaseFactor;
};

// Owns the memory of one framing state: block is sized by GetMemSize and handed to Create, so it
// must not be resized while f is in use.
struct Frame {
    explicit Frame(uint32_t flags) {
        const fftframe_CreateConfig cc{N, N, flags};
        block.resize(static_cast<size_t>(fftframe_GetMemSize(&cc)));
        EXPECT_EQ(fftframe_Create(&f, block.data(), nullptr, nullptr, &cc), ORV_OK);
        EXPECT_EQ(fftframe_Init(f, &aecnr_FrameSet256), ORV_OK);
    }
    std::vector<uint8_t> block;
    fftframe_State* f = nullptr;
};

// Angle of (x, y) in turns, from -0.5 to 0.5, by a quadratic approximation per octant. Dividing
// the smaller magnitude by the larger keeps r within 0 to 1, and both branches give 0.125 at ax ==
// ay, so they join without a step. Turns(0, 1) is 0.25, Turns(-1, 0) is 0.5, and the zero vector
// gives 0 instead of dividing by zero.
float Turns(float x, float y) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    if (ax == 0.0f && ay == 0.0f) return 0.0f;
    float t;
    if (ax > ay) {
        const float r = ay / ax;
        t = r * 0.125f + 0.04345f * r * (1.0f - r);
    } else {
        const float r = ax / ay;
        t = 0.25f - (r * 0.125f + 0.04345f * r * (1.0f - r));
    }
    if (x < 0.0f) t = 0.5f - t;
    if (y < 0.0f) t = -t;
    return t;
}

float Clamp(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}

// Carries the state that lasts from block to block: the noise estimate Nk, the power average A,
// the smoothed mask S and the three framing states. One instance must therefore see the blocks of
// one signal in order, with Start called before the first Step.
struct Model {
    explicit Model(const Settings& s)
        : set(s),
          main(FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS),
          echo(FFTFRAME_ANALYSIS),
          mic2(FFTFRAME_ANALYSIS) {}

    // Valid for k from 1 to 127: bins 1 to 16 give band 0, 97 to 112 band 6, and 113 to 127 band
    // 7, which has 15 bins rather than 16.
    int32_t BandOf(int32_t k) const { return k >= 113 ? 7 : (k - 1) / 16; }

    // Reads H samples per microphone and writes H samples. Every stage runs whatever the switches
    // say; they only choose which gain is applied at the end, so the tracked state can be compared
    // under each setting.
    void Step(const float* m1, const float* m2, float* out) {
        float nearEnd[H];
        for (int32_t i = 0; i < H; ++i)
            nearEnd[i] = set.levelMode != 0 ? m1[i] : (m1[i] + m2[i]) * 0.5f;
        fftframe_Analyze(echo.f, nearEnd, Y);
        fftframe_Analyze(main.f, m1, X1);
        fftframe_Analyze(mic2.f, m2, X2);

        float D[H], M[H], Pm[H];
        // Bin k keeps its real part at k and its imaginary part at N - k. Bins 0 and H have no
        // such pair and stay out of all per-bin rules.
        for (int32_t k = 1; k < H; ++k) {
            // Masks.
            const float p1 = X1[k] * X1[k] + X1[N - k] * X1[N - k];
            P1[k] = p1;
            float gl = 1.0f, gp = 1.0f;
            if (set.levelMode > 0) {
                const float p2 = X2[k] * X2[k] + X2[N - k] * X2[N - k];
                // With no power on the second microphone the ratio is undefined, so gl stays at 1.
                if (p2 > 0.0f) {
                    // With offset 0.5 and factor 0.8 the mask is 0 up to a power ratio of 0.5 and
                    // reaches 1 at 1.75.
                    gl = (p1 / p2 - set.levelOffset) * set.levelFactor;
                    gl = Clamp(set.levelMode == 2 ? -gl : gl);
                }
            }
            if (set.phaseMode > 0) {
                // arg(X1 conj X2) in turns, turned into samples.
                const float re = X1[N - k] * X2[N - k] + X1[k] * X2[k];
                const float im = X2[k] * X1[N - k] - X2[N - k] * X1[k];
                // Bin k turns k/256 of a cycle per sample, so a quarter turn at k = 32 is 0.25 * 8
                // = 2 samples.
                const float delay = -Turns(re, im) * (256.0f / static_cast<float>(k));
                const float d = delay - set.delayCentre;
                // With phaseFactor 0.5 the window is fully open up to |d| = 0.5 and shut from |d|
                // = 0.75 on.
                const float t = std::max(2.0f * std::fabs(d) - set.phaseFactor, 0.0f);
                if (set.phaseMode == 2) {
                    gp = Clamp(-set.phaseFactor * d);
                } else if (set.phaseMode == 3) {
                    gp = Clamp(set.phaseFactor * d);
                } else {
                    gp = Clamp(2.0f * (1.0f - t));
                }
            }
            D[k] = gp * gl;
            Pm[k] = Y[k] * Y[k] + Y[N - k] * Y[N - k];
            M[k] = std::sqrt(Pm[k]);
        }
        float band[8] = {}, total = 0.0f;
        for (int32_t k = 1; k < H; ++k) band[BandOf(k)] += M[k];
        for (float v : band) total += v;

        // Noise tracker.
        if (noiseInit) {
            // The block that ends the start phase, at a total above 0.0003125, still copies its
            // magnitudes below; smoothing begins with the next block.
            if (128.0f * total > 0.04f) noiseInit = false;
            for (int32_t k = 1; k < H; ++k) Nk[k] = M[k];
        } else {
            float spread = 0.0f;
            for (float v : band) spread += std::fabs(v - total / 8.0f);
            // Evenly spread bands count as noise-like and get the loose limit. With g = 0.875 a
            // bin stops updating once its magnitude exceeds about 2.52 times the estimate; with
            // 0.015625 that takes about 673 times.
            const float g = spread < 0.3f * total ? 0.015625f : 0.875f;
            for (int32_t k = 1; k < H; ++k) {
                const float c = 0.09375f * M[k] + 0.90625f * Nk[k];
                // The 1e-8 escape is needed because a zero estimate can never exceed g * c and
                // would stay at zero for good.
                const bool follow = (1.25f * c > Nk[k] && Nk[k] > g * c) || Nk[k] <= 1e-8f;
                if (follow) Nk[k] = c;
            }
        }

        // Band gains.
        float noiseSum[8] = {};
        for (int32_t k = 1; k < H; ++k) noiseSum[BandOf(k)] += Nk[k];
        for (int32_t k = 1; k < H; ++k) {
            const int32_t b = BandOf(k);
            // In a silent band 0/0 gives NaN, every comparison below is false, and f keeps its
            // base of 1. No NaN reaches G, since r is then 0 and the fixed minimum is taken.
            const float snr = 20.0f * std::log10(band[b] / noiseSum[b]);
            float f = 1.0f;
            if (snr < -5.0f) f = 4.75f;
            // Falls linearly from 4.75 at -5 dB through 4 at 0 dB to 1 at 20 dB, meeting the
            // constants on both sides.
            if (snr >= -5.0f && snr <= 20.0f) f = 4.0f - 3.0f * snr / 20.0f;
            if (b == 7) f *= 1.21875f;
            if (b >= 1 && b <= 6) f *= 1.578125f;
            const float floor = b == 7 ? 0.1f : 0.2236068f;
            const float r = M[k] - f * Nk[k];
            G[k] = r > 0.0f ? r / M[k] + floor : 0.04472136f + floor;
        }
        if (set.post) {
            float num = 0.0f, den = 0.0f;
            for (int32_t k = 1; k < H; ++k) {
                num += G[k] * G[k] * Pm[k];
                den += Pm[k];
            }
            // Share of near-end power the gains would keep. With den at zero this is NaN, the test
            // below fails and the gains stay unsmoothed.
            const float rho = num / den;
            if (rho < 0.4f) {
                // The added 0.5 rounds to nearest: rho = 0.2 gives n = 5, an average over 11 bins,
                // while rho just under 0.4 gives 0 and no smoothing.
                const int32_t n = static_cast<int32_t>(10.0f - 25.0f * rho + 0.5f);
                if (n >= 1) {
                    float old[H];
                    // The average must read unsmoothed gains, so they are copied before G is
                    // overwritten.
                    std::copy(G, G + H, old);
                    // Bin 0 takes part too. The band-gain loop never writes G[0], so the value
                    // left here enters the next smoothed block.
                    for (int32_t k = 0; k < H; ++k) {
                        float sum = 0.0f;
                        for (int32_t j = std::max(0, k - n); j <= std::min(H - 1, k + n); ++j)
                            sum += old[j];
                        // The divisor stays 2n + 1 at the edges, where fewer bins are summed, so
                        // gains there come out lower.
                        G[k] = (1.0f / static_cast<float>(2 * n + 1)) * sum;
                    }
                }
            }
        }

        // Directional smoothing.
        for (int32_t k = 1; k < H; ++k) {
            A[k] = 0.9f * A[k] + 0.1f * P1[k];
            // A already includes this block, so the fast rate needs P1 above 2.25 times the
            // previous average.
            float alpha = P1[k] > 2.0f * A[k] ? 0.4f : 0.1f;
            // Tested last so that it overrides the onset rate: a bin near the noise estimate
            // barely moves the mask. It needs this block's Nk, so the tracker must have run first.
            if (2.0f * Nk[k] > M[k]) alpha = 0.01f;
            S[k] = alpha * D[k] + (1.0f - alpha) * S[k];
        }

        // Gain.
        Y[0] = 0.0f;
        Y[H] = 0.0f;
        for (int32_t k = 1; k < H; ++k) {
            // G can reach about 1.22 because the floor is added on top, but the other operand
            // never exceeds 1, so no bin is amplified.
            const float g = std::min(set.noise ? G[k] : 1.0f, set.directional ? S[k] : 1.0f);
            Y[k] *= g;
            Y[N - k] *= g;
        }
        fftframe_Synthesize(main.f, Y, out);
    }

    Settings set;
    Frame main, echo, mic2;
    float X1[N] = {}, X2[N] = {}, Y[N] = {};
    float P1[H] = {}, A[H] = {}, Nk[H] = {}, G[H] = {};
    float S[H] = {1.0f};
    bool noiseInit = true;
    // The initialiser of S sets only S[0] to 1; this opens the remaining bins as well.
    void Start() { std::fill(S, S + H, 1.0f); }
};

const Settings kSettings[] = {
    {"noise gain", 1, 0, 1, 0, 0.0f, 0.0f, 0, 0.0f, 0.0f},
    {"noise gain without post stage", 1, 0, 0, 0, 0.0f, 0.0f, 0, 0.0f, 0.0f},
    {"level mask", 0, 1, 1, 1, 0.5f, 0.8f, 0, 0.0f, 0.0f},
    {"delay window", 0, 1, 1, 0, 0.0f, 0.0f, 1, 0.3f, 0.5f},
    {"both, inverted level, rising delay", 1, 1, 1, 2, 1.0f, -0.4f, 3, -0.5f, 0.8f},
    {"both, falling delay", 1, 1, 0, 0, 0.0f, 0.0f, 2, 0.0f, -0.6f},
};

// Tolerance: the model repeats the engine's float operations one by one, so the two agree to
// rounding differences of sums taken in another grouping.
constexpr float kTolerance = 1e-6f;

TEST(AecnrModel, AdaptiveStagesFollowTheBlockRecipeOnALevelVaryingScene) {
    // 3.2 s: leading silence, the noise estimate's start, ten level steps with ramps.
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(400, 21);
    Engine plain;
    const std::vector<float> passThrough = plain.Run(sc.mic1, sc.mic2);
    for (const Settings& set : kSettings) {
        // The setup lambda captures nothing, so the row reaches it through a static, which must be
        // assigned before the Engine is built.
        static Settings current;
        current = set;
        Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256, [](aecnr_State* s) {
            s->applyNoiseGain = current.noise;
            s->applyDirectionalGain = current.directional;
            s->postStageEnable = current.post;
            s->levelMode = current.levelMode;
            s->levelOffset = current.levelOffset;
            s->levelFactor = current.levelFactor;
            s->phaseMode = current.phaseMode;
            s->delayCentre = current.delayCentre;
            s->phaseFactor = current.phaseFactor;
        });
        ASSERT_EQ(e.initStatus, ORV_OK);
        Model m(set);
        m.Start();
        std::vector<float> got(sc.mic1.size()), want(sc.mic1.size());
        float worst = 0.0f, change = 0.0f;
        // Step always handles H samples, so this loop relies on kHop being equal to H and on a
        // scene length that is a multiple of it.
        for (size_t p = 0; p < sc.mic1.size(); p += kHop) {
            ASSERT_EQ(aecnr_Process(e.s, sc.mic1.data() + p, sc.mic2.data() + p, got.data() + p,
                                    sc.far.data() + p),
                      ORV_OK);
            m.Step(sc.mic1.data() + p, sc.mic2.data() + p, want.data() + p);
            for (size_t i = p; i < p + kHop; ++i) {
                worst = std::max(worst, std::fabs(got[i] - want[i]));
                change = std::max(change, std::fabs(got[i] - passThrough[i]));
            }
        }
        EXPECT_LE(worst, kTolerance) << set.name;
        // The gains do something: the stage under test is not a pass-through.
        EXPECT_GT(change, 1e-2f) << set.name;
        // Comparing the recursive state as well catches a drift that the chosen gain hides in the
        // output, for example in the mask while only the noise gain is applied.
        const aecnr_Work* w = e.s->work;
        for (int32_t k = 1; k < H; ++k) {
            ASSERT_NEAR(w->noiseEstimate[k], m.Nk[k], 1e-6f * (1.0f + m.Nk[k]))
                << set.name << " " << k;
            ASSERT_NEAR(w->smoothedDirGain[k], m.S[k], 1e-6f) << set.name << " " << k;
            ASSERT_NEAR(w->mic1PowerAvg[k], m.A[k], 1e-6f * (1.0f + m.A[k]))
                << set.name << " " << k;
        }
    }
}

TEST(AecnrModel, SwitchingThePostStageOffChangesTheNoiseReducedOutput) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(200, 22);
    auto run = [&](uint32_t post) {
        static uint32_t current;
        current = post;
        Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256, [](aecnr_State* s) {
            s->applyNoiseGain = 1;
            s->postStageEnable = current;
        });
        return e.Run(sc.mic1, sc.mic2);
    };
    // Both runs use the same scene and differ only in postStageEnable, so any difference comes
    // from that switch.
    const std::vector<float> with = run(1), without = run(0);
    float diff = 0.0f;
    for (size_t i = 0; i < with.size(); ++i) diff = std::max(diff, std::fabs(with[i] - without[i]));
    EXPECT_GT(diff, 1e-3f);
}

}  // namespace
