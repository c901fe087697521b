// Tests of the voice engine: windows, bands, memory, stages, refusals and robustness.
#include "voice/engine/aecnr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "oracles/aecnr_windows.inc"
#include "support/alloc_probe.h"
#include "voice/aecnr_engine_fixture.h"

namespace {

using aecnr_test::Engine;
using aecnr_test::kHop;
using aecnr_test::kPi;

// ---------------------------------------------------------------------------------------------
// Windows

struct WindowCase {
    // The expected length L is written out beside the set rather than read from it, so a wrong
    // length in the set itself is caught. Both oracle tables must hold at least L values, because
    // the comparison loop indexes them up to L - 1.
    const fftframe_Config* set;
    int32_t L;
    const float* oracleA;
    const float* oracleS;
};

// The window tests in this section that loop over sets share this table, so a further frame set
// needs one row here plus its two oracle tables.
const WindowCase kWindowCases[] = {
    {&aecnr_FrameSet320, 320, aecnr_windows_oracle::kAnalysis320,
     aecnr_windows_oracle::kSynthesis320},
    {&aecnr_FrameSet256, 256, aecnr_windows_oracle::kAnalysis256,
     aecnr_windows_oracle::kSynthesis256},
    {&aecnr_FrameSet512, 512, aecnr_windows_oracle::kAnalysis512,
     aecnr_windows_oracle::kSynthesis512},
};

// Half overlap is what lets the engine advance by one block per frame, and N equal to L means the
// transform covers the frame with no zero padding. A 256-sample set therefore moves 128 samples at
// a time.
TEST(AecnrWindows, SetsAreHalfOverlapFramesOfTheirLength) {
    for (const WindowCase& c : kWindowCases) {
        EXPECT_EQ(c.set->L, c.L);
        EXPECT_EQ(c.set->N, c.L);
        EXPECT_EQ(c.set->H, c.L / 2);
    }
}

// The last check is the condition for overlap-add to give the input back. A sample is seen by two
// frames, once at t and once at t + H, weighted each time by the analysis and the synthesis
// window, so the two products must sum to 1 or an untouched spectrum would come back with ripple.
TEST(AecnrWindows, AreSymmetricBellsWhoseOverlappingProductsSumToOne) {
    for (const WindowCase& c : kWindowCases) {
        const float* a = c.set->analysisWindow;
        const float* s = c.set->synthesisWindow;
        const int32_t L = c.L, H = L / 2;
        for (int32_t t = 0; t < L; ++t) {
            ASSERT_EQ(a[t], a[L - 1 - t]) << L << " " << t;
            ASSERT_EQ(s[t], s[L - 1 - t]) << L << " " << t;
            // The strict rise is asked for in the first half only. At t = H the value equals its
            // left neighbour, since symmetry makes the two middle samples twins, and t = 0 has no
            // neighbour to compare with.
            if (t > 0 && t < H) {
                ASSERT_GT(a[t], a[t - 1]) << L << " " << t;  // rises to the centre
            }
            // The modulo pairs the second half with the first: for L = 256, t = 200 is checked
            // against 72. At t = 0 the pair is samples 0 and 128: 0.2015263 * 0.2104413 +
            // 0.9576135 * 0.9999760 = 0.04241 + 0.95759 = 1.
            ASSERT_NEAR(a[t] * s[t] + a[(t + H) % L] * s[(t + H) % L], 1.0f, 1e-6f)
                << L << " " << t;
        }
    }
}

// The relations tested above would also hold for other bell shapes, so literal samples pin down
// this one. A change that keeps symmetry and the unit sum but alters the curve fails here.
TEST(AecnrWindows, MatchThePrintedSamples) {
    const float* a = aecnr_FrameSet256.analysisWindow;
    const float* s = aecnr_FrameSet256.synthesisWindow;
    EXPECT_NEAR(a[0], 0.2015263f, 1e-7f);
    EXPECT_NEAR(a[32], 0.4210544f, 1e-7f);
    EXPECT_NEAR(a[64], 0.7450056f, 1e-7f);
    EXPECT_NEAR(a[96], 0.9143386f, 1e-7f);
    EXPECT_NEAR(a[127], 0.9576135f, 1e-7f);
    // An even-length symmetric window has no single peak sample; its two middle values are the
    // same number, so equality is exact.
    EXPECT_EQ(a[128], a[127]);
    EXPECT_NEAR(s[0], 0.2104413f, 1e-7f);
    EXPECT_NEAR(s[127], 0.9999760f, 1e-7f);
    EXPECT_NEAR(aecnr_FrameSet320.analysisWindow[0], 0.2010723f, 1e-7f);
    EXPECT_NEAR(aecnr_FrameSet320.analysisWindow[159], 0.9578041f, 1e-7f);
    EXPECT_NEAR(aecnr_FrameSet512.analysisWindow[0], 0.2003936f, 1e-7f);
    EXPECT_NEAR(aecnr_FrameSet512.analysisWindow[255], 0.9580919f, 1e-7f);
}

// All the samples are compared here, not just the few literals, with a tolerance near the rounding
// of a float close to 1.
TEST(AecnrWindows, RegeneratedFromTheirRecipeByNumpyAgree) {
    for (const WindowCase& c : kWindowCases) {
        for (int32_t t = 0; t < c.L; ++t) {
            ASSERT_NEAR(c.set->analysisWindow[t], c.oracleA[t], 1e-7f) << c.L << " " << t;
            ASSERT_NEAR(c.set->synthesisWindow[t], c.oracleS[t], 1e-7f) << c.L << " " << t;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Bands

TEST(AecnrBands, HopOf128GivesSevenBandsOf16AndOneOf15) {
    // The default Engine has a block size of 128 and calls aecnr_SetupBands before init, so the
    // layout is already in place. Seven bands of 16 and one of 15 make 127 bins, 1 to 127; bins 0
    // and 128 belong to no band.
    Engine e;
    const int32_t starts[8] = {1, 17, 33, 49, 65, 81, 97, 113};
    for (int32_t b = 0; b < 8; ++b) {
        EXPECT_EQ(e.s->bandStart[b], starts[b]) << b;
        EXPECT_EQ(e.s->bandWidth[b], b < 7 ? 16 : 15) << b;
        EXPECT_FLOAT_EQ(e.s->bandFloor[b], b < 7 ? 0.2236068f : 0.1f) << b;
    }
}

TEST(AecnrBands, EveryHopIsCoveredFromBinOneToHMinusOneWithoutGaps) {
    struct Case {
        int32_t hop, width;
    };
    // 101: (h - 1) / 8 = 12.5 rounds up.
    for (const Case c :
         {Case{64, 8}, Case{80, 10}, Case{101, 13}, Case{128, 16}, Case{160, 20}, Case{256, 32}}) {
        // The state is built by hand instead of through Engine because the layout needs neither a
        // frame set nor init, and the fixture's init would need a set that matches each hop.
        aecnr_Config cfg{2048, c.hop};
        std::vector<uint8_t> block(static_cast<size_t>(aecnr_GetMemSize(&cfg)));
        aecnr_State* s = nullptr;
        ASSERT_EQ(aecnr_Create(&s, block.data(), nullptr, nullptr, &cfg), ORV_OK);
        // Create leaves the hop at 0, and aecnr_SetupBands acts only on a hop equal to the block
        // size, so the hop has to be set first.
        s->hop = c.hop;
        aecnr_SetupBands(s);
        // next is the first bin not yet covered. Comparing it with the start of the following band
        // rules out both gaps and overlaps.
        int32_t next = 1;
        for (int32_t b = 0; b < 8; ++b) {
            EXPECT_EQ(s->bandStart[b], next) << c.hop << " band " << b;
            if (b < 7) {
                EXPECT_EQ(s->bandWidth[b], c.width) << c.hop;
            }
            next += s->bandWidth[b];
        }
        // This also fixes the width of the last band, which takes what the other seven leave. For
        // hop 101 they cover 7 * 13 = 91 bins, so the last gets 9 and next ends at 1 + 91 + 9 =
        // 101.
        EXPECT_EQ(next, c.hop) << c.hop;
    }
}

// The block was sized for 128, so bands for a larger hop would reach past its arrays. Had the call
// accepted 256, the last band would start at 1 + 7 * 32 = 225 instead of 113.
TEST(AecnrBands, AHopOtherThanTheBlockSizeLeavesTheLayoutAlone) {
    Engine e;
    e.s->hop = 256;
    aecnr_SetupBands(e.s);
    EXPECT_EQ(e.s->bandStart[7], 113);
    EXPECT_EQ(e.s->bandWidth[7], 15);
}

// ---------------------------------------------------------------------------------------------
// Angle

TEST(AecnrAtan, IsWithinSixTenThousandthsOfATurnAllRound) {
    float worst = 0.0f;
    // Steps of a tenth of a degree, shifted by 0.37 of a step so that no sample falls on an axis,
    // on a diagonal or on the half turn, where a flip between 0.5 and -0.5 would count as an error
    // of a whole turn.
    for (int32_t i = 0; i < 3600; ++i) {
        const double angle = 2 * kPi * (i + 0.37) / 3600.0;
        // The angle must not depend on the length of the vector, so a tiny, a middling and a large
        // radius are tried at the same angles.
        for (const double radius : {1e-6, 0.3, 7.0}) {
            const float x = static_cast<float>(radius * std::cos(angle));
            const float y = static_cast<float>(radius * std::sin(angle));
            // The reference is taken from the rounded floats, not from angle, so the rounding of x
            // and y is not charged to the approximation.
            const double ref =
                std::atan2(static_cast<double>(y), static_cast<double>(x)) / (2 * kPi);
            worst =
                std::max(worst, static_cast<float>(std::fabs(aecnr_FastAtan2Turns(x, y) - ref)));
        }
    }
    EXPECT_LT(worst, 0.0006f);
    EXPECT_GT(worst, 0.0001f);  // it is the approximation, not the library's atan2
}

TEST(AecnrAtan, AxesAndTheOriginAreExact) {
    EXPECT_EQ(aecnr_FastAtan2Turns(0.0f, 0.0f), 0.0f);
    // The library's atan2 gives minus half a turn for two negative zeros; this function has to
    // give 0, so that silent bins yield no delay whatever the sign of their zeros.
    EXPECT_EQ(aecnr_FastAtan2Turns(-0.0f, -0.0f), 0.0f);
    EXPECT_EQ(aecnr_FastAtan2Turns(std::numeric_limits<float>::quiet_NaN(), 1.0f), 0.0f);
    EXPECT_EQ(aecnr_FastAtan2Turns(2.0f, 0.0f), 0.0f);
    // The arguments are x then y, the reverse of std::atan2: a vector along +y is a quarter turn.
    // Results run from -0.5 to 0.5, and the negative x axis with y = 0 is reported as +0.5.
    EXPECT_EQ(aecnr_FastAtan2Turns(0.0f, 2.0f), 0.25f);
    EXPECT_EQ(aecnr_FastAtan2Turns(-2.0f, 0.0f), 0.5f);
    EXPECT_EQ(aecnr_FastAtan2Turns(0.0f, -2.0f), -0.25f);
    EXPECT_EQ(aecnr_FastAtan2Turns(1.0f, 1.0f), 0.125f);
    EXPECT_EQ(aecnr_FastAtan2Turns(-1.0f, -1.0f), -0.375f);
}

// ---------------------------------------------------------------------------------------------
// The default path: output = canceller output (or near end) one hop late, bins 0 and h cleared.

// The expected output by a frame object of our own: analysis, bins 0 and h cleared, synthesis.
std::vector<float> ClearedEdgesOneHopLate(const std::vector<float>& x) {
    // Built from the same lengths and the same frame set as the engine's default, so what remains
    // between the two outputs comes from the engine's own path and not from different windows.
    const fftframe_CreateConfig cc{256, 256, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS};
    std::vector<uint8_t> block(static_cast<size_t>(fftframe_GetMemSize(&cc)));
    fftframe_State* f = nullptr;
    EXPECT_EQ(fftframe_Create(&f, block.data(), nullptr, nullptr, &cc), ORV_OK);
    EXPECT_EQ(fftframe_Init(f, &aecnr_FrameSet256), ORV_OK);
    std::vector<float> y(x.size()), spec(256);
    // The blocks have to be passed in order and without gaps, since the frame object carries the
    // previous input hop and the synthesis overlap from call to call. That is also where the
    // one-hop delay comes from.
    for (size_t p = 0; p + kHop <= x.size(); p += kHop) {
        fftframe_Analyze(f, x.data() + p, spec.data());
        // A spectrum keeps the real part of bin k at index k and the imaginary part at 256 - k.
        // Bins 0 and 128 are purely real and have one slot each, so these two writes clear them
        // completely.
        spec[0] = spec[128] = 0.0f;
        fftframe_Synthesize(f, spec.data(), y.data() + p);
    }
    return y;
}

TEST(AecnrEngine, ByDefaultA1000HzSineComesOutOneHopLate) {
    struct Case {
        int32_t hop;
        const fftframe_Config* set;
    };
    for (const Case c : {Case{128, &aecnr_FrameSet256}, Case{256, &aecnr_FrameSet512}}) {
        Engine e(aecnr_Config{2048, c.hop}, c.set);
        // The fixture runs init only if the canceller accepted its defaults, so init is called
        // here directly to cover hop 256 whatever the canceller answered.
        ASSERT_EQ(aecnr_Init(e.s), ORV_OK) << c.hop;  // the canceller, sized for 128, is off
        const size_t h = static_cast<size_t>(c.hop), n = 12 * h;
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::sin(2 * kPi * 1000.0 * i / 16000.0));
        const std::vector<float> y = e.Run(x, x);
        float worst = 0.0f;
        // The first frame holds silence followed by the start of the sine. That step spreads
        // energy into bins 0 and h, which are then cleared, so the output built from that frame
        // differs from the input. From 2h on, both contributing frames hold only sine.
        for (size_t i = 2 * h; i < n; ++i) worst = std::max(worst, std::fabs(y[i] - x[i - h]));
        EXPECT_LT(worst, 1e-4f) << c.hop;
    }
}

// With a level mode the two microphones are told apart by loudness, so mixing them would blur the
// main signal; the engine then uses microphone 1 alone. The value -1 shows that the test is for
// non-zero, not for positive.
TEST(AecnrEngine, ByDefaultTheNearEndIsTheMicMeanOrMic1WithALevelMode) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(60, 11);
    for (const int32_t levelMode : {0, 1, -1}) {
        Engine e;
        // Set after init on purpose: the near end is chosen from this field while processing, so
        // no new init is needed. Both gains are off by default, which leaves that choice as the
        // only effect on the output.
        e.s->levelMode = levelMode;
        const std::vector<float> y = e.Run(sc.mic1, sc.mic2);
        std::vector<float> nearEnd(sc.mic1.size());
        for (size_t i = 0; i < nearEnd.size(); ++i) {
            nearEnd[i] = levelMode != 0 ? sc.mic1[i] : (sc.mic1[i] + sc.mic2[i]) * 0.5f;
        }
        const std::vector<float> ref = ClearedEdgesOneHopLate(nearEnd);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], 1e-6f) << levelMode << " " << i;
    }
}

TEST(AecnrEngine, WithTheCancellerOnTheOutputIsItsOutputOneHopLate) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(80, 12);
    std::vector<float> far = sc.far;
    // Sample 1000 lies in hop 7 and sample 4000 in hop 31. Run expects ORV_OK for those hops too:
    // a bad far-end sample is replaced by 0 and processing goes on, whereas a bad microphone
    // sample makes the engine refuse the block.
    far[1000] = std::numeric_limits<float>::quiet_NaN();
    far[4000] = std::numeric_limits<float>::infinity();
    Engine e;
    e.s->aecEnable = 1;
    const std::vector<float> y = e.Run(sc.mic1, sc.mic2, &far);

    // A canceller of its own, fed the same near end and the far end with the bad samples at 0.
    const aecnr_Config cfg{2048, 128};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_AecGetMemSize(&cfg)));
    aecnr_AecState* aec = nullptr;
    ASSERT_EQ(aecnr_AecCreate(&aec, block.data(), nullptr, nullptr, &cfg), ORV_OK);
    // The fixture makes the same call on the engine's canceller, so both start from equal settings
    // and equal state. Leaving it out here would compare two different cancellers.
    ASSERT_EQ(aecnr_AecSetDefaults(aec), ORV_OK);
    std::vector<float> cleanFar = far, nearEnd(sc.mic1.size()), aecOut(sc.mic1.size());
    // Only the two bad samples are zeroed. If the engine dropped the whole far-end block instead,
    // the two cancellers would adapt differently and drift apart.
    cleanFar[1000] = cleanFar[4000] = 0.0f;
    for (size_t i = 0; i < nearEnd.size(); ++i) nearEnd[i] = (sc.mic1[i] + sc.mic2[i]) * 0.5f;
    // The canceller adapts as it goes, so this one has to see the same blocks in the same order as
    // the one inside the engine.
    for (size_t p = 0; p < nearEnd.size(); p += kHop) {
        aecnr_AecProcess(aec, cleanFar.data() + p, nearEnd.data() + p, aecOut.data() + p);
    }
    const std::vector<float> ref = ClearedEdgesOneHopLate(aecOut);
    for (size_t i = 0; i < y.size(); ++i) {
        ASSERT_TRUE(std::isfinite(y[i])) << i;
        ASSERT_NEAR(y[i], ref[i], 1e-6f) << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Stages on hand-made spectra

// An engine whose work area the test fills directly.
struct Stages : Engine {
    // The setup function goes through to the base so that it runs before init, which copies
    // levelOffset and delayCentre into the work area. Once init is done, the tests call single
    // stages without aecnr_Process, and the bins they do not fill keep their values from create
    // and init.
    explicit Stages(Setup setup = nullptr) : Engine({2048, 128}, &aecnr_FrameSet256, setup) {
        w = s->work;
    }
    // Points into the block owned by the base class, so it is valid only as long as this object
    // lives.
    aecnr_Work* w = nullptr;
};

// The mask is (|X1|^2 / |X2|^2 - offset) * factor, kept between 0 and 1, and mode 2 reverses the
// sign of the slope. A NaN result becomes 0, while a silent microphone 2 gives 1, because a ratio
// without a divisor says nothing about direction.
TEST(AecnrStages, LevelMaskFollowsThePowerRatio) {
    struct Case {
        int32_t mode;
        float amp2;
        float offset, factor;
        float expected;
    };
    const Case cases[] = {
        {1, 0.5f, 2.0f, 0.5f, 1.0f},     // ratio 4: (4 - 2) * 0.5
        {1, 0.5f, 3.0f, 0.25f, 0.25f},   // (4 - 3) * 0.25
        {2, 0.5f, 3.0f, -0.25f, 0.25f},  // inverted slope
        {2, 0.5f, 3.0f, 0.25f, 0.0f},    // clamped below
        {1, 0.0f, 3.0f, 0.25f, 1.0f},    // silent mic 2: no level information
        {1, 0.5f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const Case& c : cases) {
        // Setup is a plain function pointer, so the lambda cannot capture the case; a static
        // variable carries it in. It has to be assigned before Stages is built, as the constructor
        // already calls the lambda.
        static Case current;
        current = c;
        Stages st([](aecnr_State* s) {
            s->levelMode = current.mode;
            s->levelOffset = current.offset;
            s->levelFactor = current.factor;
        });
        float* X1 = st.w->mic1Spectrum;
        float* X2 = st.w->mic2Spectrum;
        // 0.6 and 0.8 give microphone 1 a power of 0.36 + 0.64 = 1. Scaling both parts by amp2 =
        // 0.5 gives microphone 2 a power of 0.25, hence the ratio of 4, and leaves the phase equal
        // in both.
        X1[20] = 0.6f;
        X1[256 - 20] = -0.8f;  // |X1| = 1
        X2[20] = 0.6f * c.amp2;
        X2[256 - 20] = -0.8f * c.amp2;
        aecnr_ComputeDirectionalGain(st.s, st.w);
        EXPECT_NEAR(st.w->directionalGain[20], c.expected, 1e-6f) << c.mode << " " << c.offset;
        EXPECT_EQ(st.w->directionalGain[21], 1.0f);  // both silent
    }
}

TEST(AecnrStages, DelayMaskIsAWindowOrASlopeAroundTheCentre) {
    struct Case {
        int32_t mode;
        // The distance from the centre decides, not the delay itself. In mode 1 the gain is full
        // up to and including 0.5 samples on either side, 0.6 at a distance of 0.6, and 0 at 1.2.
        float centre;
        float expected;
    };
    // Both microphones in phase: the delay is 0 and d = -centre.
    const Case cases[] = {
        {1, -0.2f, 1.0f}, {1, -0.5f, 1.0f}, {1, -0.6f, 0.6f}, {1, 0.6f, 0.6f}, {1, -1.2f, 0.0f},
        {2, -0.6f, 0.0f}, {2, 0.6f, 0.3f},  {3, -0.6f, 0.3f}, {3, 0.6f, 0.0f}, {4, -0.2f, 1.0f},
    };
    // Modes 2 and 3 are slopes in opposite directions. A centre of 0.6 gives d = -0.6: mode 2
    // yields 0.5 * 0.6 = 0.3, while mode 3 goes negative and is clamped to 0. Mode 4 is not one of
    // the delay masks and leaves the gain at 1.
    for (const Case& c : cases) {
        static Case current;
        current = c;
        Stages st([](aecnr_State* s) {
            s->phaseMode = current.mode;
            s->phaseFactor = 0.5f;
            s->delayCentre = current.centre;
        });
        // Two positive real values have phase 0, so the delay comes out as exactly 0. The
        // difference in level does not matter, because the level mode is off here.
        st.w->mic1Spectrum[10] = 1.0f;
        st.w->mic2Spectrum[10] = 0.5f;
        aecnr_ComputeDirectionalGain(st.s, st.w);
        EXPECT_EQ(st.w->binDelay[10], 0.0f);
        EXPECT_NEAR(st.w->directionalGain[10], c.expected, 1e-6f) << c.mode << " " << c.centre;
    }
}

TEST(AecnrStages, BinDelayIsHowMuchLaterMic2HearsTheSound) {
    // A delay is only unambiguous while the phase difference stays under half a turn, so bin k can
    // show at most 128 / k samples. Bin 40 allows 3.2, which the lags here respect; a lag of 4
    // would wrap round and come back with the wrong sign.
    for (const int32_t lag : {1, 2, -1}) {
        Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256,
                 [](aecnr_State* s) { s->phaseMode = 1; });
        const size_t n = 6 * kHop;
        std::vector<float> m1(n), m2(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i);
            // Both tones make a whole number of periods in 256 samples, so each is centred on its
            // own bin. At bin 16 a lag of 1 is 16 / 256 = 0.0625 turns, and 256 / 16 samples per
            // turn turns that back into 1.
            m1[i] = static_cast<float>(std::sin(2 * kPi * 16 * t / 256) +
                                       std::sin(2 * kPi * 40 * t / 256));
            m2[i] = static_cast<float>(std::sin(2 * kPi * 16 * (t - lag) / 256) +
                                       std::sin(2 * kPi * 40 * (t - lag) / 256));
        }
        // binDelay is read from the work area afterwards, so it belongs to the last block, when
        // the frame has long been filled with steady tones.
        e.Run(m1, m2);
        // The approximation's 0.0006 turns become 0.0006 N / k samples.
        EXPECT_NEAR(e.s->work->binDelay[16], lag, 0.0006f * 16) << lag;
        // The same error in turns weighs less at a higher bin: about 0.0096 samples at bin 16, but
        // 0.0038 at bin 40.
        EXPECT_NEAR(e.s->work->binDelay[40], lag, 0.0006f * 256 / 40) << lag;
    }
}

// Fills one band's bins with noise estimate 1 and a single bin of magnitude x.
void OneLoudBin(Stages& st, int32_t band, float x) {
    // The band's noise sum is then its width and its signal sum is x, so the band's ratio in dB is
    // 20 log10(x / width). A caller picks the ratio through x alone.
    const int32_t start = st.s->bandStart[band], width = st.s->bandWidth[band];
    for (int32_t k = start; k < start + width; ++k) {
        st.w->noiseEstimate[k] = 1.0f;
        st.w->mainMagnitude[k] = 0.0f;
    }
    st.w->mainMagnitude[start] = x;
}

TEST(AecnrStages, OverSubtractionFallsFrom475At5dBDownTo1At20dBThenTheBandFactor) {
    for (const int32_t band : {0, 3, 7}) {
        const float mult = band == 0 ? 1.0f : band == 7 ? 1.21875f : 1.578125f;
        const int32_t width = band == 7 ? 15 : 16;
        for (const float snr : {-12.0f, -5.1f, -5.0f, -4.9f, 0.0f, 8.0f, 20.0f, 30.0f}) {
            Stages st;
            // The post stage would average neighbouring gains, and the single loud bin could no
            // longer be checked against the formula.
            st.s->postStageEnable = 0;
            const float x = width * std::pow(10.0f, snr / 20.0f);
            OneLoudBin(st, band, x);
            // The order matters: aecnr_ComputeBandGains works from the band levels that this call
            // stores in the work area.
            aecnr_ComputeBandLevels(st.s, st.w);
            aecnr_ComputeBandGains(st.s, st.w);
            // The slope meets both flat parts without a step: 4 - 3 * (-5) / 20 = 4.75 and 4 - 3 *
            // 20 / 20 = 1. The values -5.1, -5.0 and -4.9 probe the lower joint from both sides.
            const float f = (snr < -5.0f   ? 4.75f
                             : snr > 20.0f ? 1.0f
                                           : 4.0f - 3.0f * snr / 20.0f) *
                            mult;
            const float floor = band == 7 ? 0.1f : 0.2236068f;
            // In band 0 at 0 dB, x = 16 and f = 4, so the gain is 12 / 16 + 0.2236 = 0.9736. The
            // band floor is added, not used as a lower limit, so at 30 dB the gain is about 1.22.
            // When nothing is left after the subtraction, the default gainFloor of 0.04472136
            // takes the place of the ratio.
            const float expected = x > f ? (x - f) / x + floor : 0.04472136f + floor;
            const int32_t start = st.s->bandStart[band];
            EXPECT_NEAR(st.w->noiseGain[start], expected, 2e-5f) << band << " " << snr;
            // Every other bin of the band holds nothing above its estimate.
            EXPECT_FLOAT_EQ(st.w->noiseGain[start + 1], 0.04472136f + floor) << band;
        }
    }
}

TEST(AecnrStages, PostStageAveragesOverMoreBinsTheDeeperTheCut) {
    struct Case {
        float rho;
        int32_t n;
    };
    // rho is the share of the power that the gains let through. With the power all in bin 1 it is
    // simply the square of that bin's gain, and n is how many neighbours on each side join the
    // average: 0.35 gives 3 bins, 0.2 gives 11, and 0.39 leaves the gains as they are.
    for (const Case c : {Case{0.39f, 0}, Case{0.5f, 0}, Case{0.35f, 1}, Case{0.301f, 2},
                         Case{0.2f, 5}, Case{0.0f, 10}}) {
        Stages st;
        float* G = st.w->noiseGain;
        float* P = st.w->mainPower;
        std::vector<float> before(kHop);
        // All the power in bin 1, whose gain sets rho; the other gains vary freely.
        for (int32_t k = 0; k < kHop; ++k) {
            // The gains jump about between 0.05 and roughly 0.91, so an average taken over the
            // wrong number of bins, or shifted by one, gives a visibly different result.
            G[k] = 0.05f + 0.9f * static_cast<float>((k * 37) % 23) / 23.0f;
            P[k] = 0.0f;
        }
        // Bin 0 is in no band, yet its stored gain takes part in the averages of the bins next to
        // it, so it needs a known value.
        G[0] = 0.5f;  // what a previous run left there
        G[1] = std::sqrt(c.rho);
        P[1] = 2.0f;
        // The stage writes its result over its input. The expected averages need the old gains,
        // and the stage itself must not read values it has already replaced.
        before.assign(G, G + kHop);
        aecnr_PostFilterGains(st.s, st.w);
        for (int32_t k = 0; k < kHop; ++k) {
            float expected = before[k];
            if (c.n > 0) {
                double sum = 0.0;
                // Neighbours outside 0 to h - 1 count as 0 but still count in the divisor, so
                // gains at the edges are pulled down: with n = 1, bin 0 becomes (0 + G[0] + G[1])
                // / 3.
                for (int32_t j = k - c.n; j <= k + c.n; ++j)
                    sum += (j < 0 || j >= kHop) ? 0.0 : before[j];
                expected = static_cast<float>(sum / (2 * c.n + 1));
            }
            ASSERT_NEAR(G[k], expected, 1e-6f) << c.rho << " bin " << k;
        }
    }
}

// The boundary case of the subtraction: a remainder of exactly 0 counts as nothing left and takes
// the gain floor. Treating it as a positive remainder would give 0 / 4.75 plus the band floor,
// 0.2236 instead of 0.2683.
TEST(AecnrStages, ABinExactlyFTimesItsEstimateGetsTheFloorGain) {
    Stages st;
    st.s->postStageEnable = 0;
    OneLoudBin(st, 0, 4.75f);  // snr -10.5 dB: f = 4.75, r = 0
    aecnr_ComputeBandLevels(st.s, st.w);
    aecnr_ComputeBandGains(st.s, st.w);
    EXPECT_FLOAT_EQ(st.w->noiseGain[1], 0.04472136f + 0.2236068f);
}

// The power is still 0 in the bins the ratio is formed over, so the ratio is undefined and must
// not choose a width. The comparison is exact: the gains may not even be rewritten with rounding.
TEST(AecnrStages, PostStageLeavesSilenceAlone) {
    Stages st;
    for (int32_t k = 0; k < kHop; ++k) st.w->noiseGain[k] = 0.1f * (k % 5);
    const std::vector<float> before(st.w->noiseGain, st.w->noiseGain + kHop);
    aecnr_PostFilterGains(st.s, st.w);  // rho = 0 / 0
    EXPECT_EQ(std::vector<float>(st.w->noiseGain, st.w->noiseGain + kHop), before);
}

TEST(AecnrStages, NoiseEstimateCopiesUntilABlockHasEnergyThenTracksSlowly) {
    Stages st;
    float* M = st.w->mainMagnitude;
    float* Nk = st.w->noiseEstimate;
    // Runs the two stages in the order they depend on: the update uses the levels worked out just
    // before it. The factor of 1, 1.5 or 2 by bin keeps the values apart, so a copy from the wrong
    // bin shows.
    auto block = [&](float level) {
        for (int32_t k = 1; k < kHop; ++k) M[k] = level * (1.0f + 0.5f * (k % 3));
        aecnr_ComputeBandLevels(st.s, st.w);
        aecnr_UpdateNoiseEstimate(st.s, st.w);
    };
    // The bins' weights sum to 190.5, so h * total = 128 * 190.5 * level.
    const float unit = 1.0f / (128.0f * 190.5f);
    // The unit scales the total away, so the number in front is the block energy itself. 0.039 and
    // 0.041 enclose the threshold that ends the start phase.
    block(0.039f * unit);  // still starting
    EXPECT_EQ(st.w->noiseInit, 1u);
    EXPECT_EQ(Nk[5], M[5]);
    block(0.041f * unit);  // enough energy: copied, and the start is over
    EXPECT_EQ(st.w->noiseInit, 0u);
    EXPECT_EQ(Nk[5], M[5]);
    // Start again with a loud block, to show that the copy does not depend on the level. M[5] is
    // 0.5 * 2 = 1 here, which becomes the estimate.
    st.w->noiseInit = 1;
    block(0.5f);
    EXPECT_EQ(st.w->noiseInit, 0u);
    EXPECT_EQ(Nk[5], M[5]);
    const float before = Nk[5];
    block(0.6f);  // now it follows by 3/32 of the difference
    // With M[5] = 0.6 * 2 = 1.2 the estimate moves from 1 to 0.1125 + 0.90625 = 1.01875. The test
    // for equality is exact, so the stage must weigh the two terms in this form.
    EXPECT_EQ(Nk[5], 0.09375f * M[5] + 0.90625f * before);
}

// c is the value the estimate would take next. A large rise is normally taken for speech and the
// old estimate kept; a flat spectrum looks like noise, so there a much larger rise is accepted.
TEST(AecnrStages, NoiseEstimateIgnoresJumpsUnlessTheSpectrumIsFlat) {
    struct Case {
        float estimate, magnitude;
        bool flat;
        bool follows;
    };
    const Case cases[] = {
        {1.0f, 2.0f, false, true},    // c = 1.09375: inside both bounds
        {1.0f, 3.0f, false, false},   // c = 1.1875: 1 < 0.875 c, a jump
        {1.0f, 3.0f, true, true},     // flat: only c > 64 would stop it
        {1.0f, 660.0f, true, true},   // c = 62.78
        {1.0f, 700.0f, true, false},  // c = 66.53
        {1.0f, 0.0f, false, true},    // falls
        {1e-9f, 5.0f, false, true},   // an empty estimate always follows
    };
    for (const Case& c : cases) {
        Stages st;
        // Past the start phase; otherwise the block would simply be copied and the bounds would
        // never be tried.
        st.w->noiseInit = 0;
        for (int32_t k = 1; k < kHop; ++k) {
            st.w->noiseEstimate[k] = c.estimate;
            // Flat: equal in every band; otherwise everything in band 1.
            st.w->mainMagnitude[k] = c.flat || k < 17 ? c.magnitude : 0.0f;
        }
        aecnr_ComputeBandLevels(st.s, st.w);
        // Checked before the update, so that a wrong verdict on flatness is not mistaken for a
        // wrong bound. A block of zeros is not flat, although its bands are equal.
        EXPECT_EQ(aecnr_IsSpectrumFlat(st.w->bandLevel, st.w->totalLevel),
                  c.flat && c.magnitude > 0);
        aecnr_UpdateNoiseEstimate(st.s, st.w);
        // For a magnitude of 3 this is 0.28125 + 0.90625 = 1.1875, and 0.875 times that is 1.039,
        // above the old estimate of 1: the estimate stays.
        const float cand = 0.09375f * c.magnitude + 0.90625f * c.estimate;
        EXPECT_EQ(st.w->noiseEstimate[5], c.follows ? cand : c.estimate)
            << c.estimate << " " << c.magnitude;
    }
}

TEST(AecnrStages, FlatnessIsTheSpreadAroundTheMeanBandLevel) {
    const float even[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float nearly[8] = {1.1f, 0.9f, 1.1f, 0.9f, 1.1f, 0.9f, 1.1f, 0.9f};  // spread 0.8 < 2.4
    const float uneven[8] = {1.4f, 0.6f, 1.4f, 0.6f, 1.4f, 0.6f, 1.4f, 0.6f};  // spread 3.2
    EXPECT_TRUE(aecnr_IsSpectrumFlat(even, 8.0f));
    EXPECT_TRUE(aecnr_IsSpectrumFlat(nearly, 8.0f));
    EXPECT_FALSE(aecnr_IsSpectrumFlat(uneven, 8.0f));
    const float zero[8] = {};
    EXPECT_FALSE(aecnr_IsSpectrumFlat(zero, 0.0f));
}

// After init the smoothed gain is 1 and the target is set to 0, so one step leaves exactly 1 -
// alpha. The third case has the same onset as the first, which shows that a bin dominated by noise
// takes the slow rate even then.
TEST(AecnrStages, DirectionalGainIsSmoothedFasterAtOnsetsAndBarelyInNoise) {
    struct Case {
        float p1, avg, noise, magnitude, alpha;
    };
    const Case cases[] = {
        {10.0f, 1.0f, 0.0f, 1.0f, 0.4f},   // A becomes 1.9, P1 > 2 A: onset
        {1.0f, 1.0f, 0.0f, 1.0f, 0.1f},    // steady
        {10.0f, 1.0f, 0.6f, 1.0f, 0.01f},  // noise-dominated bin
    };
    for (const Case& c : cases) {
        Stages st;
        st.w->mic1Power[7] = c.p1;
        st.w->mic1PowerAvg[7] = c.avg;
        st.w->noiseEstimate[7] = c.noise;
        st.w->mainMagnitude[7] = c.magnitude;
        st.w->directionalGain[7] = 0.0f;
        aecnr_SmoothGains(st.s, st.w);
        // The average is updated before the onset is judged: 0.9 * 1 + 0.1 * 10 = 1.9, and the
        // power of 10 is compared with twice that.
        EXPECT_FLOAT_EQ(st.w->mic1PowerAvg[7], 0.9f * c.avg + 0.1f * c.p1);
        EXPECT_FLOAT_EQ(st.w->smoothedDirGain[7], 1.0f - c.alpha) << c.p1 << " " << c.noise;
    }
}

TEST(AecnrStages, AppliedGainIsTheSmallerOfTheEnabledOnesAndTheEdgesAreCleared) {
    struct Case {
        uint32_t noise, dir;
        float expected;
    };
    for (const Case c : {Case{0, 0, 1.0f}, Case{1, 0, 0.3f}, Case{0, 1, 0.6f}, Case{1, 1, 0.3f}}) {
        Stages st;
        st.s->applyNoiseGain = c.noise;
        st.s->applyDirectionalGain = c.dir;
        float* Y = st.w->mainSpectrum;
        // Ones in all the slots make the output equal to the gain applied, for real and imaginary
        // parts alike.
        for (int32_t i = 0; i < 256; ++i) Y[i] = 1.0f;
        st.w->noiseGain[9] = 0.3f;
        st.w->smoothedDirGain[9] = 0.6f;
        aecnr_ApplyGain(st.s, st.w);
        // Clearing does not depend on the switches: the first case has both gains off and still
        // expects zeros at bins 0 and 128.
        EXPECT_EQ(Y[0], 0.0f);
        EXPECT_EQ(Y[128], 0.0f);
        EXPECT_FLOAT_EQ(Y[9], c.expected);
        // The imaginary part has to get the same factor as the real part; otherwise the gain would
        // turn the phase of the bin.
        EXPECT_FLOAT_EQ(Y[256 - 9], c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals and robustness

TEST(AecnrRefusals, CreateRefusesMissingPiecesAndImpossibleSizes) {
    const aecnr_Config good{2048, 128};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_GetMemSize(&good)));
    // A non-null start value that is never dereferenced. It lets the checks below prove that a
    // failed create writes null, so an owner cannot go on with a stale pointer.
    aecnr_State* s = reinterpret_cast<aecnr_State*>(&block);
    EXPECT_EQ(aecnr_Create(nullptr, block.data(), nullptr, nullptr, &good), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_Create(&s, nullptr, nullptr, nullptr, &good), ORV_ERR_ALLOC);
    EXPECT_EQ(s, nullptr);
    // The impossible sizes are an empty block, a negative one, a block longer than the tail, and
    // no tail. The size query answers 0 for them, and create repeats the refusal instead of
    // relying on the caller to have asked first.
    for (const aecnr_Config bad : {aecnr_Config{2048, 0}, aecnr_Config{2048, -128},
                                   aecnr_Config{2048, 4096}, aecnr_Config{0, 128}}) {
        EXPECT_EQ(aecnr_GetMemSize(&bad), 0) << bad.tailLength << " " << bad.blockSize;
        EXPECT_EQ(aecnr_Create(&s, block.data(), nullptr, nullptr, &bad), ORV_ERR_RANGE);
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(aecnr_Create(&s, block.data(), nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_GetMemSize(nullptr), 0);
}

TEST(AecnrRefusals, TheVoiceProcessBlockIsBigEnough) {
    const aecnr_Config cfg{2048, 128};
    // Growing the state, the work area or the canceller beyond this many bytes fails here first.
    EXPECT_LE(aecnr_GetMemSize(&cfg), 83104);
}

// Sets the frame set (and hop) after create to something init must refuse.
struct InitCase {
    const char* what;
    // Runs on an engine that has already been initialised successfully, and changes one aspect
    // only, so the refusal can be put down to that change.
    void (*spoil)(aecnr_State*);
    int32_t status;
};

float gWindow[256];
// Lengths and hop fit a block size of 128, which leaves the missing synthesis window as the only
// reason to refuse. The analysis window's contents never matter, as init must stop before using
// them.
const fftframe_Config kNoSynthesisWindow{256, 256, 128, gWindow, nullptr};

// The band rows probe both ends of the allowed range, bins 1 to h - 1. A last band from 113 with
// width 16 would end on bin 128, one too far.
const InitCase kInitCases[] = {
    {"hop 64", [](aecnr_State* s) { s->hop = 64; }, ORV_ERR_RANGE},
    {"no frame set", [](aecnr_State* s) { s->frameConfig = nullptr; }, ORV_ERR_RANGE},
    {"320 set", [](aecnr_State* s) { s->frameConfig = &aecnr_FrameSet320; }, ORV_ERR_RANGE},
    {"512 set", [](aecnr_State* s) { s->frameConfig = &aecnr_FrameSet512; }, ORV_ERR_RANGE},
    {"no window", [](aecnr_State* s) { s->frameConfig = &kNoSynthesisWindow; }, ORV_ERR_RANGE},
    {"band 8 past h - 1", [](aecnr_State* s) { s->bandWidth[7] = 16; }, ORV_ERR_RANGE},
    {"band 1 on bin 0", [](aecnr_State* s) { s->bandStart[0] = 0; }, ORV_ERR_RANGE},
    {"one-bin band on bin h", [](aecnr_State* s) { s->bandStart[7] = 128, s->bandWidth[7] = 1; },
     ORV_ERR_RANGE},
    {"negative width", [](aecnr_State* s) { s->bandWidth[3] = -1; }, ORV_ERR_RANGE},
};

TEST(AecnrRefusals, InitRefusesAHopOrFrameSetOtherThanTheBlockSizeAndTheEngineStaysSilent) {
    for (const InitCase& c : kInitCases) {
        Engine e;
        ASSERT_EQ(e.initStatus, ORV_OK);
        const int32_t hop = e.s->hop;
        const fftframe_Config* set = e.s->frameConfig;
        c.spoil(e.s);
        // The engine was ready before this call. A failed init must take that away, or the next
        // block would run with settings that were never accepted.
        EXPECT_EQ(aecnr_Init(e.s), c.status) << c.what;
        std::vector<float> in(512, 0.25f), out(512, 7.0f);
        EXPECT_EQ(aecnr_Process(e.s, in.data(), in.data(), out.data(), in.data()),
                  ORV_ERR_UNSUPPORTED)
            << c.what;
        // Only 64 samples are checked because the row with hop 64 clears no more than that; the
        // amount written is the smaller of hop and block size.
        for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(out[i], 0.0f) << c.what;
        EXPECT_EQ(out[128], 7.0f) << c.what;  // never more than the hop or the block size
        // Put right, the engine runs again.
        e.s->hop = hop;
        e.s->frameConfig = set;
        // The hop has to be put back first, as the layout call does nothing while hop and block
        // size differ. It then rewrites the starts and widths that some rows have spoiled.
        aecnr_SetupBands(e.s);
        EXPECT_EQ(aecnr_Init(e.s), ORV_OK) << c.what;
        EXPECT_EQ(aecnr_Process(e.s, in.data(), in.data(), out.data(), in.data()), ORV_OK)
            << c.what;
    }
}

TEST(AecnrRefusals, InitWithoutATransformPlanLeavesTheEngineNotReady) {
    // A hop of 100 needs a 200-point plan, which nobody registers.
    static float window[200];
    // Both windows share this array and the values are of no interest: the set only has to pass
    // the checks that come before the search for a plan.
    for (float& v : window) v = 1.0f;
    static const fftframe_Config set{200, 200, 100, window, window};
    Engine e(aecnr_Config{2048, 100}, &set);
    // If the canceller refused a block size of 100, the fixture never reached init and its status
    // says nothing. The direct call below covers both outcomes.
    if (e.defaultsStatus == ORV_OK) {
        EXPECT_EQ(e.initStatus, ORV_ERR_NO_PLAN);
    }
    EXPECT_EQ(aecnr_Init(e.s), ORV_ERR_NO_PLAN);
    std::vector<float> in(100, 0.25f), out(100, 7.0f);
    EXPECT_EQ(aecnr_Process(e.s, in.data(), in.data(), out.data(), in.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, std::vector<float>(100, 0.0f));
}

TEST(AecnrRefusals, ProcessBeforeInitWritesZeros) {
    const aecnr_Config cfg{2048, 128};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_GetMemSize(&cfg)));
    aecnr_State* s = nullptr;
    ASSERT_EQ(aecnr_Create(&s, block.data(), nullptr, nullptr, &cfg), ORV_OK);
    std::vector<float> in(128, 0.5f), out(128, 3.0f);
    EXPECT_EQ(aecnr_Process(s, in.data(), in.data(), out.data(), in.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, std::vector<float>(128, 3.0f));  // hop 0 until the owner sets it: nothing
    // A hop alone does not make the engine ready; it only tells a refused call how many samples to
    // clear.
    s->hop = 128;
    EXPECT_EQ(aecnr_Process(s, in.data(), in.data(), out.data(), in.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, std::vector<float>(128, 0.0f));
    EXPECT_EQ(aecnr_Process(nullptr, in.data(), in.data(), out.data(), in.data()), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_Init(nullptr), ORV_ERR_RANGE);
}

TEST(AecnrRefusals, ARefusedBlockLeavesTheEngineAsItWas) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(40, 5);
    // Both gains, both masks and, further down, the canceller are on, so that as much carried-over
    // state as possible feeds the output and a disturbance in it can be heard.
    auto setup = [](aecnr_State* s) {
        s->applyNoiseGain = 1;
        s->applyDirectionalGain = 1;
        s->levelMode = 1;
        s->levelFactor = 0.5f;
        s->phaseMode = 1;
        s->phaseFactor = 0.5f;
    };
    // Two engines with equal settings: one gets extra bad calls between the good blocks, the other
    // only the good blocks.
    Engine a(aecnr_Config{2048, 128}, &aecnr_FrameSet256, setup);
    Engine b(aecnr_Config{2048, 128}, &aecnr_FrameSet256, setup);
    a.s->aecEnable = b.s->aecEnable = 1;
    std::vector<float> bad(kHop, 0.1f), outA(kHop), outB(kHop);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (size_t p = 0, blockNo = 0; p < sc.mic1.size(); p += kHop, ++blockNo) {
        // Blocks 3, 8, 13 and so on, so there is settled state to damage before a bad call and
        // there are good blocks after it to reveal the damage.
        if (blockNo % 5 == 3) {
            // Bad blocks into one engine only: refused, output zeros, nothing moves.
            const float* m = sc.mic1.data() + p;
            std::fill(bad.begin(), bad.end(), 0.1f);
            // The bad sample moves through the block, first and last sample included.
            const size_t at = blockNo == 3 ? 0 : blockNo == 8 ? kHop - 1 : (blockNo * 29) % kHop;
            // Block 3 gets a NaN, block 8 the value 2e6 and block 13 minus infinity. The finite
            // one matters too: a microphone sample far out of range is refused just like one that
            // is not a number.
            bad[at] = blockNo % 3 == 0 ? nan : blockNo % 3 == 1 ? -inf : 2e6f;
            std::fill(outA.begin(), outA.end(), 1.0f);
            EXPECT_EQ(aecnr_Process(a.s, bad.data(), m, outA.data(), sc.far.data() + p),
                      ORV_ERR_RANGE);
            EXPECT_EQ(outA, std::vector<float>(kHop, 0.0f));
            EXPECT_EQ(aecnr_Process(a.s, m, bad.data(), outA.data(), sc.far.data() + p),
                      ORV_ERR_RANGE);
            EXPECT_EQ(aecnr_Process(a.s, nullptr, m, outA.data(), sc.far.data() + p),
                      ORV_ERR_RANGE);
            EXPECT_EQ(aecnr_Process(a.s, m, nullptr, outA.data(), sc.far.data() + p),
                      ORV_ERR_RANGE);
            // A missing far-end buffer refuses the block, unlike single bad samples in it, which
            // are zeroed.
            EXPECT_EQ(aecnr_Process(a.s, m, m, outA.data(), nullptr), ORV_ERR_RANGE);
            EXPECT_EQ(aecnr_Process(a.s, m, m, nullptr, sc.far.data() + p), ORV_ERR_RANGE);
        }
        ASSERT_EQ(aecnr_Process(a.s, sc.mic1.data() + p, sc.mic2.data() + p, outA.data(),
                                sc.far.data() + p),
                  ORV_OK);
        ASSERT_EQ(aecnr_Process(b.s, sc.mic1.data() + p, sc.mic2.data() + p, outB.data(),
                                sc.far.data() + p),
                  ORV_OK);
        // Exact equality, block after block. If a refused call had moved a ring, the noise
        // estimate or the canceller, the outputs would part here or in a later block.
        ASSERT_EQ(outA, outB) << "block " << blockNo;
    }
}

// The hop is compared on each call and not just at init. The clearing stops at the block size of
// 128 even though the hop says 256, and putting the hop back is enough to resume, without another
// init.
TEST(AecnrRefusals, AChangedHopSilencesTheEngineUntilItIsPutBack) {
    Engine e;
    std::vector<float> in(256, 0.25f), out(256, 7.0f);
    e.s->hop = 256;
    EXPECT_EQ(aecnr_Process(e.s, in.data(), in.data(), out.data(), in.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(out[127], 0.0f);
    EXPECT_EQ(out[128], 7.0f);
    e.s->hop = 128;
    EXPECT_EQ(aecnr_Process(e.s, in.data(), in.data(), out.data(), in.data()), ORV_OK);
}

// The smoothed gain is recursive: one NaN mixed into it would stay for good. Unusable mask values
// therefore have to be replaced before the smoothing, which also keeps the result between 0 and 1.
TEST(AecnrRobustness, BadMaskSettingsCannotPoisonTheSmoothedGain) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(40, 9);
    Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256, [](aecnr_State* s) {
        s->applyDirectionalGain = 1;
        s->levelMode = 1;
        s->levelFactor = std::numeric_limits<float>::infinity();  // inf * 0 at the offset
        s->levelOffset = 0.0f;
        s->phaseMode = 1;
        s->phaseFactor = std::numeric_limits<float>::quiet_NaN();
    });
    const std::vector<float> y = e.Run(sc.mic1, sc.mic2);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    for (int32_t k = 1; k < kHop; ++k) {
        ASSERT_TRUE(std::isfinite(e.s->work->smoothedDirGain[k])) << k;
        ASSERT_GE(e.s->work->smoothedDirGain[k], 0.0f);
        ASSERT_LE(e.s->work->smoothedDirGain[k], 1.0f);
    }
}

// All zeros turns the power ratio, the band ratio in dB, the phase angle and the post stage's rho
// into divisions or logarithms of 0. With all the stages switched on, none of these may leave a
// value that is not finite in the state.
TEST(AecnrRobustness, SilenceEverywhereGivesSilenceAndFiniteState) {
    Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256, [](aecnr_State* s) {
        s->applyNoiseGain = 1;
        s->applyDirectionalGain = 1;
        s->levelMode = 1;
        s->levelFactor = 1.0f;
        s->phaseMode = 1;
        s->phaseFactor = 0.5f;
    });
    e.s->aecEnable = 1;
    const std::vector<float> zeros(30 * kHop, 0.0f);
    const std::vector<float> y = e.Run(zeros, zeros, &zeros);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    for (int32_t k = 0; k < kHop; ++k) {
        ASSERT_TRUE(std::isfinite(e.s->work->noiseGain[k])) << k;
        ASSERT_TRUE(std::isfinite(e.s->work->smoothedDirGain[k])) << k;
        ASSERT_TRUE(std::isfinite(e.s->work->binDelay[k])) << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(AecnrMemory, TheWholeEngineRunsInsideItsBlockWithoutAllocating) {
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(50, 3);
    Engine e(aecnr_Config{2048, 128}, &aecnr_FrameSet256, [](aecnr_State* s) {
        s->applyNoiseGain = 1;
        s->applyDirectionalGain = 1;
        s->levelMode = 2;
        s->levelFactor = 0.3f;
        s->phaseMode = 1;
        s->phaseFactor = 0.5f;
    });
    e.s->aecEnable = 1;
    std::vector<float> out(sc.mic1.size());
    // Created after the signals and the output buffer, which allocate. The loop calls
    // aecnr_Process directly for the same reason: Run allocates vectors of its own.
    alloc_probe::Counter count;
    for (size_t p = 0; p < sc.mic1.size(); p += kHop) {
        aecnr_Process(e.s, sc.mic1.data() + p, sc.mic2.data() + p, out.data() + p,
                      sc.far.data() + p);
    }
    EXPECT_EQ(count.Allocations(), 0u);
    // The guard bytes begin right behind the size the engine asked for, so a changed byte means a
    // write past its own request.
    EXPECT_TRUE(e.GuardIntact());
    // Every piece lies inside the block.
    const uintptr_t lo = reinterpret_cast<uintptr_t>(e.block.data() + 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(e.block.data() + e.guardStart);
    for (const void* p :
         {static_cast<const void*>(e.s), static_cast<const void*>(e.s->work),
          static_cast<const void*>(e.s->mainFrame), static_cast<const void*>(e.s->echoFrame),
          static_cast<const void*>(e.s->mic2Frame), static_cast<const void*>(e.s->aec),
          static_cast<const void*>(e.s->work->echoOut + kHop - 1)}) {
        EXPECT_GE(reinterpret_cast<uintptr_t>(p), lo);
        EXPECT_LT(reinterpret_cast<uintptr_t>(p), hi);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    }
    // The address handed in was off the 8-byte grid, so this holds only if create moves the state
    // up to the next multiple of 8, with room for that included in the reported size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(e.s) % 8, 0u);
}

TEST(AecnrMemory, CreateWritesTheDefaults) {
    const aecnr_Config cfg{2048, 128};
    // Filled with a non-zero pattern, so that a field create forgets to write cannot pass for a
    // zero default.
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_GetMemSize(&cfg)), 0xEE);
    aecnr_State* s = nullptr;
    ASSERT_EQ(aecnr_Create(&s, block.data(), nullptr, nullptr, &cfg), ORV_OK);
    EXPECT_EQ(s->applyNoiseGain, 0u);
    EXPECT_EQ(s->applyDirectionalGain, 0u);
    EXPECT_EQ(s->aecEnable, 0u);
    EXPECT_EQ(s->levelMode, 0);
    EXPECT_EQ(s->phaseMode, 0);
    EXPECT_EQ(s->levelOffset, 0.0f);
    EXPECT_EQ(s->levelFactor, 0.0f);
    EXPECT_EQ(s->delayCentre, 0.0f);
    EXPECT_EQ(s->phaseFactor, 0.0f);
    EXPECT_EQ(s->postStageEnable, 1u);
    EXPECT_FLOAT_EQ(s->gainFloor, std::sqrt(0.002f));
    // Hop, frame set and bands are left for the owner to set between create and init; until then
    // ready stays 0 and aecnr_Process refuses.
    EXPECT_EQ(s->hop, 0);
    EXPECT_EQ(s->frameConfig, nullptr);
    EXPECT_EQ(s->ready, 0u);
    // These are switches inside the canceller and are on although the canceller as a whole is off,
    // so turning on aecEnable alone brings them into play.
    EXPECT_EQ(s->aec->residualEnable, 1u);
    EXPECT_EQ(s->aec->comfortNoiseEnable, 1u);
    EXPECT_EQ(s->aec->hpfEnable, 0u);
    // The work area is zero-filled whatever the block held.
    const aecnr_Work* w = s->work;
    for (const float* a :
         {w->binDelayScale, w->mic1Power, w->mic1PowerAvg, w->directionalGain, w->smoothedDirGain,
          w->mic2Power, w->binDelay, w->mainPower, w->mainMagnitude, w->noiseEstimate, w->noiseGain,
          w->nearEnd, w->echoOut}) {
        for (int32_t k = 0; k < 128; ++k) ASSERT_EQ(a[k], 0.0f) << k;
    }
    for (const float* a : {w->mic1Spectrum, w->mic2Spectrum, w->mainSpectrum}) {
        for (int32_t k = 0; k < 256; ++k) ASSERT_EQ(a[k], 0.0f) << k;
    }
    // Create leaves the start phase off; it is init that sets this to 1.
    EXPECT_EQ(w->noiseInit, 0u);
}

TEST(AecnrMemory, InitRestartsTheTrackersAndTakesTheOffsets) {
    Engine e;
    const aecnr_test::TestScene sc = aecnr_test::MakeScene(20, 4);
    // Moves the trackers away from their start values, so that the checks after the second init
    // prove a reset and not merely an untouched state.
    e.Run(sc.mic1, sc.mic2);
    EXPECT_EQ(e.s->work->noiseInit, 0u);
    // The stages read the copies in the work area, so a change to these two fields takes effect
    // only at the next init.
    e.s->levelOffset = 1.5f;
    e.s->delayCentre = -0.25f;
    ASSERT_EQ(aecnr_Init(e.s), ORV_OK);
    aecnr_Work* w = e.s->work;
    EXPECT_EQ(w->noiseInit, 1u);
    EXPECT_EQ(w->levelOffset, 1.5f);
    EXPECT_EQ(w->delayCentre, -0.25f);
    for (int32_t k = 1; k < kHop; ++k) {
        ASSERT_EQ(w->smoothedDirGain[k], 1.0f);
        ASSERT_EQ(w->mic1PowerAvg[k], 0.0f);
        ASSERT_EQ(w->noiseEstimate[k], 0.0f);
        // Samples of delay per turn of phase: 256 at bin 1, 16 at bin 16. Bin 0 is left out of the
        // loop, since it would divide by 0.
        ASSERT_FLOAT_EQ(w->binDelayScale[k], 256.0f / k);
    }
    EXPECT_EQ(w->noiseGain[0], 0.0f);
    // The rings are cleared too: silence in, silence out.
    const std::vector<float> zeros(2 * kHop, 0.0f);
    // Exact zeros are required: the tail of the earlier scene, left in an input or overlap ring,
    // would sound in the first hops.
    for (float v : e.Run(zeros, zeros)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
