// Tests of orv_mv3d: creation requests, mode switching and the cinema processing.
#include "dsp/mv3d/mv3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/alloc_probe.h"
#include "support/recording_allocator.h"

namespace {

// Tests the whole engine: creation, the per-rate step, block processing, the surround boost and
// the setters. Each rate row pairs the engine's setup function with the core's own and holds the
// expected values as literals. An Engine keeps the created state together with its allocator and
// workspace, and a rate must be installed before any block is accepted. Processing tests rebuild
// the expected output by calling the stages by hand on a second core or a twin engine, then
// compare exactly. Refusal tests take a Snapshot of the linked records before and after the call.
struct RateCase {
    int32_t rate;
    int32_t (*setup)(mv3d_State*);
    // Sets up a stand-alone core at the same rate, so it can serve as the reference for the
    // engine's own core.
    int32_t (*coreSetup)(abhd_State*);
    // Compared by address: after the per-rate step the core's filter pointers must lead into this
    // table.
    const abhd_RateTables* coreTables;
    // Analysis length in samples. In cinema processing it is also how long the output stays silent
    // at the start.
    int32_t d;
    float attack, release;
    // Five coefficients in memory order from b0. They are compared without tolerance, so nine
    // significant digits are kept where the value needs them.
    float outputEq[5], boostEq1[5], boostEq2[5];
};

// The tuned values as published; the 32000 Hz output EQ is kept exactly as given.
const RateCase kRates[3] = {
    {48000,
     mv3d_SetSampleRate48k,
     abhd_SetSampleRate48k,
     &abhd_Tables48k,
     96,
     0.991074979f,
     0.999652803f,
     {1.34116638f, -1.15558052f, 0.30216065f, 0.77070868f, -0.211883917f},
     {1.00741243f, -1.93438399f, 0.935332239f, 1.93438399f, -0.942744672f},
     {1.00425839f, -1.98835468f, 0.984798551f, 1.98835468f, -0.989056945f}},
    {44100,
     mv3d_SetSampleRate44k,
     abhd_SetSampleRate44k,
     &abhd_Tables44k,
     88,
     0.990074992f,
     0.999602795f,
     {1.33465993f, -1.04639089f, 0.253606975f, 0.686152339f, -0.180228904f},
     {1.00804794f, -1.92795694f, 0.929787457f, 1.92795694f, -0.937835455f},
     {1.00463271f, -1.98726344f, 0.983462155f, 1.98726344f, -0.988094926f}},
    {32000,
     mv3d_SetSampleRate32k,
     abhd_SetSampleRate32k,
     &abhd_Tables32k,
     64,
     0.986999989f,
     0.999450028f,
     {1.25f, -0.107138917f, 0.281621128f, -0.0507165827f, -0.211883917f},
     {1.01096559f, -1.89677036f, 0.904334128f, 1.89677036f, -0.915299654f},
     {1.00637019f, -1.98205447f, 0.977259755f, 1.98205447f, -0.983630002f}},
};

using Recorder = RecordingAllocator;

// The engine's two requests, then whatever the core asks for on its own.
std::vector<uint32_t> ExpectedRequests() {
    // Creates a real core to learn which requests it makes, so the list follows the core when its
    // own pieces change.
    Recorder core;
    abhd_State* s = nullptr;
    EXPECT_EQ(abhd_Create(&s, nullptr, Recorder::Fn, &core), ORV_OK);
    // The 7 extra bytes let a piece be moved up to an 8-byte boundary: a block starting one byte
    // past a boundary needs all seven.
    std::vector<uint32_t> sizes = {static_cast<uint32_t>(sizeof(mv3d_State) + 7),
                                   static_cast<uint32_t>(sizeof(mv3d_DelayBlock) + 7)};
    sizes.insert(sizes.end(), core.sizes.begin(), core.sizes.end());
    return sizes;
}

bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 8 == 0;
}

struct Pair {
    std::vector<float> L, R;
    explicit Pair(size_t n = 0) : L(n, 0.0f), R(n, 0.0f) {}
    // Hands out pointers into the vectors, so a set is valid only until one of them is resized or
    // destroyed.
    orv_ChannelSet Set() { return {L.data(), R.data()}; }
};

// The channels take alternate draws from one generator, which makes them uncorrelated, and the
// same seed and length give the same signal again. The two amplitudes set the balance the steering
// sees.
Pair Noise(int32_t n, uint32_t seed, float ampL = 0.5f, float ampR = 0.5f) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    Pair p(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        p.L[i] = ampL * u(g);
        p.R[i] = ampR * u(g);
    }
    return p;
}

std::vector<float> Workspace(int32_t n) {
    // The two spare floats leave room for a caller that starts one float into the buffer to get an
    // unaligned workspace.
    return std::vector<float>(static_cast<size_t>(abhd_kWorkspaceRegions * n + 2), 0.0f);
}

// A created engine with its own allocation list, optionally set up for a rate.
struct Engine {
    // Holds the memory that m points into, so it has to live as long as the state is in use.
    Recorder alloc;
    mv3d_State* m = nullptr;
    std::vector<float> work;
    // Without a rate the engine is created but not ready to process, a condition that some tests
    // need. Failures are recorded with EXPECT because a constructor cannot use ASSERT.
    explicit Engine(const RateCase* r = nullptr) {
        EXPECT_EQ(mv3d_Create(&m, nullptr, Recorder::Fn, &alloc), ORV_OK);
        if (r != nullptr) {
            EXPECT_EQ(r->setup(m), ORV_OK);
        }
    }
    // As the chain's MV3D technology leaves it: cinema processing with the core's surround
    // stage running.
    void Cinema(uint32_t boost) {
        // Cinema processing needs this switch on and mode 0 together. With the switch off, or with
        // another mode, the block goes through the core alone. The core's surround stage is off by
        // default and has to be enabled separately.
        m->processingSwitch = 1;
        m->abhd->surroundEnable = 1;
        EXPECT_EQ(mv3d_SetMode(m, 0), ORV_OK);
        m->surroundBoostEnable = boost;
    }
    float* Workspace(int32_t n) {
        // The leading :: selects the free function, since the plain name would mean this method.
        // Each call replaces the buffer, so a pointer from an earlier call is no longer valid.
        work = ::Workspace(n);
        return work.data() + 1;  // not 8-aligned
    }
    int32_t Run(Pair& in, Pair& out, int32_t n) {
        orv_ChannelSet i = in.Set(), o = out.Set();
        return mv3d_Process(m, &i, &o, static_cast<uint32_t>(n), Workspace(n));
    }
    // Passes one channel set as both input and output, so the block is overwritten with the
    // result.
    int32_t RunInPlace(Pair& io, int32_t n) {
        orv_ChannelSet p = io.Set();
        return mv3d_Process(m, &p, &p, static_cast<uint32_t>(n), Workspace(n));
    }
};

// Copies the object's bytes, padding and pointers included. That suits comparing one object at two
// moments, not two separately created objects whose links differ.
template <typename T>
std::vector<unsigned char> Bytes(const T* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::vector<unsigned char>(b, b + sizeof(T));
}

// Everything a block could change, so a refusal can be shown to change nothing.
struct Snapshot {
    std::vector<unsigned char> engine, delay, core, lvhd, sayla, vivraL, vivraR, hpf;
    // Follows the engine's links to the core and its parts without checking them, so the engine
    // must be fully created. Pointers held inside those records are compared as addresses and
    // their targets are not copied.
    explicit Snapshot(const mv3d_State* m)
        : engine(Bytes(m)),
          delay(Bytes(m->delay)),
          core(Bytes(m->abhd)),
          lvhd(Bytes(m->abhd->lvhd)),
          sayla(Bytes(m->abhd->sayla)),
          vivraL(Bytes(m->abhd->vivraL)),
          vivraR(Bytes(m->abhd->vivraR)),
          hpf(Bytes(m->abhd->spaceHpf)) {}
    // Compares bytes, not numbers: a NaN that stayed the same counts as unchanged, and 0.0 turning
    // into -0.0 counts as a change.
    bool operator==(const Snapshot& o) const {
        return engine == o.engine && delay == o.delay && core == o.core && lvhd == o.lvhd &&
               sayla == o.sayla && vivraL == o.vivraL && vivraR == o.vivraR && hpf == o.hpf;
    }
};

// A stand-alone core configured as the engine's defaults leave its own: the core's defaults
// with every override the engine makes.
abhd_State* EngineConfiguredCore(Recorder* alloc, const RateCase& r) {
    // The core lives in the recorder's memory, so the caller must keep alloc alive while using it.
    // The returned core is ready to process at the given rate.
    abhd_State* s = nullptr;
    EXPECT_EQ(abhd_Create(&s, nullptr, Recorder::Fn, alloc), ORV_OK);
    s->head = {1u, 1.0f, 1.0f, 1.0f};
    s->mixConfig = 259;
    s->frontBlendWeight = 0.5f;
    s->frontMainWeight = 1.41f;
    s->differenceGain = 0.63f;
    s->rearGain = 0.355f;
    s->ambraLevel = 1.0f;
    s->sayla->enable = 1;
    s->sayla->level = 0.4f;
    s->vivraL->enable = s->vivraR->enable = 1;
    s->vivraL->level = s->vivraR->level = 0.0f;
    s->spaceHpf->head.enable = 1;
    EXPECT_EQ(spacehpf_SetCutoff(s->spaceHpf, 1), ORV_OK);
    s->surroundDepth = 0.25f;
    s->lvhd->enable = 1;
    s->lvhd->level = 0.4f;
    s->lvhd->audioSize = 1;
    s->lvhd->analysisSize = 1;
    s->lvhd->clarityLevel = 0.5f;
    s->lvhd->clarityMix = 0.2f;
    s->sumGain = 0.5f;
    s->surroundEnable = 0;
    // The rate step comes last because the cutoff and speaker sizes above are just recorded as
    // indices. This step turns them into table pointers, and changing a size field after it would
    // leave the old filters selected.
    EXPECT_EQ(r.coreSetup(s), ORV_OK);
    return s;
}

// Transposed direct form II biquad in double precision.
struct Biquad {
    // The coefficients c3 and c4 are added, so they hold the feedback terms with their sign
    // already turned: y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + c3 y[n-1] + c4 y[n-2].
    double b0, b1, b2, c3, c4, s0 = 0, s1 = 0;
    explicit Biquad(const float* c) : b0(c[0]), b1(c[1]), b2(c[2]), c3(c[3]), c4(c[4]) {}
    double operator()(double x) {
        const double y = b0 * x + s0;
        // Uses s1 from the previous sample, so it has to run before s1 is replaced on the next
        // line.
        s0 = b1 * x + s1 + c3 * y;
        s1 = c4 * y + b2 * x;
        return y;
    }
};

// ---- Creation ---------------------------------------------------------------------------

TEST(Mv3dCreate, RequestsRecordDelayBlockAndCoreInOrderAndLinksThem) {
    Recorder r;
    mv3d_State* m = nullptr;
    ASSERT_EQ(mv3d_Create(&m, nullptr, Recorder::Fn, &r), ORV_OK);
    EXPECT_EQ(r.sizes, ExpectedRequests());
    ASSERT_NE(m, nullptr);
    // In the order of the requests, so index k picks both the piece and the block it must lie in.
    const void* pieces[] = {m, m->delay, m->abhd};
    for (int k = 0; k < 3; ++k) {
        ASSERT_NE(pieces[k], nullptr) << k;
        EXPECT_TRUE(Aligned(pieces[k])) << k;
        // Each piece lives in the request made for it.
        const unsigned char* b = r.blocks[static_cast<size_t>(k)].data();
        // Moving up to an 8-byte boundary shifts a piece by at most 7 bytes, so a start within the
        // first 12 bytes ties it to its own request.
        EXPECT_GE(static_cast<const unsigned char*>(pieces[k]), b) << k;
        EXPECT_LT(static_cast<const unsigned char*>(pieces[k]), b + 12) << k;
    }
    // The delay block starts silent.
    const mv3d_DelayBlock* b = m->delay;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < mv3d_LineLength; ++i) {
            ASSERT_EQ(b->inputLine[c][i], 0.0f);
            ASSERT_EQ(b->outputLine[c][i], 0.0f);
        }
    EXPECT_EQ(b->leftEnergy + b->rightEnergy + b->sumEnergy + b->differenceEnergy, 0.0f);
}

TEST(Mv3dCreate, AFailedRequestStillMakesEveryRequestAndLeavesTheHandleNull) {
    const std::vector<uint32_t> expected = ExpectedRequests();
    // Fails each request in turn, the core's own included. The recorded list must stay complete,
    // so creation keeps asking after a failure and reports the error at the end.
    for (int fail = 0; fail < static_cast<int>(expected.size()); ++fail) {
        SCOPED_TRACE(fail);
        Recorder r;
        r.failAt = fail;
        // A non-null start value, never followed as a pointer, so that finding null afterwards
        // proves the failed call wrote the handle.
        mv3d_State* m = reinterpret_cast<mv3d_State*>(&r);
        EXPECT_EQ(mv3d_Create(&m, nullptr, Recorder::Fn, &r), ORV_ERR_ALLOC);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(r.sizes, expected);
    }
}

TEST(Mv3dCreate, ACallerBlockHoldsEveryPieceInOrderWithoutAllocating) {
    // One byte more than required, with the start moved up by one, gives an unaligned block of
    // exactly the advertised size. Creation then has to find its alignment slack inside that size.
    std::vector<unsigned char> block(mv3d_BlockSize() + 1, 0xEE);
    unsigned char* start = block.data() + 1;
    const unsigned char* end = block.data() + block.size();
    mv3d_State* m = nullptr;
    // Starts counting after the block exists, so the test's own buffer is not included. With a
    // block supplied, the allocator may be null.
    alloc_probe::Counter c;
    ASSERT_EQ(mv3d_Create(&m, start, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(c.Allocations(), 0u);
    const auto* rec = reinterpret_cast<const unsigned char*>(m);
    const auto* delay = reinterpret_cast<const unsigned char*>(m->delay);
    const auto* core = reinterpret_cast<const unsigned char*>(m->abhd);
    for (const unsigned char* p : {rec, delay, core}) {
        EXPECT_TRUE(Aligned(p));
        EXPECT_GE(p, start);
    }
    EXPECT_GE(delay, rec + sizeof(mv3d_State));
    EXPECT_GE(core, delay + sizeof(mv3d_DelayBlock));
    // The core's block size includes 7 bytes of alignment slack. The core pointer is already
    // aligned here, so those bytes are taken off before the end is compared.
    EXPECT_LE(core + abhd_BlockSize() - 7, end);
    // Also follows the links down to the high-pass cascade's state and checks that its two entries
    // end inside the caller's block.
    EXPECT_LE(reinterpret_cast<const unsigned char*>(m->abhd->spaceHpf->cascade->state + 2), end);
    // The block was filled with 0xEE: the lines must have been cleared.
    EXPECT_EQ(m->delay->inputLine[1][mv3d_LineLength - 1], 0.0f);
    EXPECT_EQ(m->delay->outputLine[0][0], 0.0f);
    EXPECT_EQ(m->steeringPreset, 2u);
    EXPECT_EQ(m->processingSwitch, 0u);
}

TEST(Mv3dCreate, RefusesANullHandleOrNoMemoryAtAll) {
    Recorder r;
    EXPECT_EQ(mv3d_Create(nullptr, nullptr, Recorder::Fn, &r), ORV_ERR_RANGE);
    mv3d_State* m = reinterpret_cast<mv3d_State*>(&r);
    // With neither a block nor an allocator there is nowhere to put the engine. The call is
    // refused, yet the handle is still set to null, so the caller does not keep the old pointer.
    EXPECT_EQ(mv3d_Create(&m, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(m, nullptr);
    EXPECT_TRUE(r.sizes.empty());
}

TEST(Mv3dVersion, ReportsTwoFourZeroZero) {
    EXPECT_EQ(mv3d_GetVersion(0), 2u);
    EXPECT_EQ(mv3d_GetVersion(1), 4u);
    EXPECT_EQ(mv3d_GetVersion(2), 0u);
    EXPECT_EQ(mv3d_GetVersion(3), 0u);
    // Indices outside 0 to 3 also answer 0 and give no error code.
    EXPECT_EQ(mv3d_GetVersion(4), 0u);
    EXPECT_EQ(mv3d_GetVersion(-1), 0u);
}

// ---- Defaults ---------------------------------------------------------------------------

TEST(Mv3dDefaults, EngineAndCoreHoldTheirDefaults) {
    Engine e;
    const mv3d_State* m = e.m;
    EXPECT_EQ(m->head.enable, 1u);
    // The reference calculations in the processing tests repeat this 0.5 as their first step, so a
    // new default has to be carried over to them.
    EXPECT_EQ(m->head.inputGain, 0.5f);
    EXPECT_EQ(m->head.outputGain, 1.0f);
    EXPECT_EQ(m->head.bypassGain, 0.707f);
    // Off by default, so a new engine sends its blocks through the core alone until an owner turns
    // cinema processing on.
    EXPECT_EQ(m->processingSwitch, 0u);
    EXPECT_EQ(m->mode, 0u);
    EXPECT_EQ(m->steeringPreset, 2u);
    EXPECT_EQ(m->outputWeighting, 1u);
    // Preset 2 of the network.
    EXPECT_EQ(m->ratioExponent, 3.0f);
    EXPECT_EQ(m->steeringGainLimit, 7.0f);
    EXPECT_EQ(m->delaySpan, 64.0f);
    EXPECT_EQ(m->tapOffset, 32);
    EXPECT_EQ(m->steeringExponent, 1.2f);
    EXPECT_EQ(m->delayExponent, 0.15f);
    EXPECT_EQ(m->crossfade, 0.0f);
    EXPECT_EQ(m->ratioTracker, 0.0f);
    for (float v :
         {m->leftLevelTracker, m->rightLevelTracker, m->leftOutputGain, m->rightOutputGain,
          m->autoOutputGain, m->directWeight, m->steeredWeight, m->feedbackWeight})
        EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(m->surroundBoostEnable, 0u);
    EXPECT_EQ(m->surroundBoostWidth, 0.2f);
    // Selecting mode 0 copies this into the core's surround depth. Both start at 0.25, so choosing
    // mode 0 on a new engine leaves the depth as it was.
    EXPECT_EQ(m->savedSurroundDepth, 0.25f);
    // The EQ pointers stay null until the per-rate step installs them, and blocks are refused
    // until that step has run.
    EXPECT_EQ(m->outputEq, nullptr);
    EXPECT_EQ(m->boostEq1, nullptr);
    EXPECT_EQ(m->boostEq2, nullptr);

    const abhd_State* s = m->abhd;
    EXPECT_EQ(s->head.enable, 1u);
    EXPECT_EQ(s->head.inputGain, 1.0f);
    EXPECT_EQ(s->head.outputGain, 1.0f);
    EXPECT_EQ(s->head.bypassGain, 1.0f);
    EXPECT_EQ(s->mixConfig, 259u);
    EXPECT_EQ(s->frontBlendWeight, 0.5f);
    EXPECT_EQ(s->frontMainWeight, 1.41f);
    EXPECT_EQ(s->differenceGain, 0.63f);
    EXPECT_EQ(s->sumGain, 0.5f);
    EXPECT_EQ(s->rearGain, 0.355f);
    EXPECT_EQ(s->ambraLevel, 1.0f);
    EXPECT_EQ(s->surroundDepth, 0.25f);
    EXPECT_EQ(s->surroundBoostGain, 1.0f);
    EXPECT_EQ(s->surroundEnable, 0u);
    EXPECT_EQ(s->sayla->enable, 1u);
    EXPECT_EQ(s->sayla->level, 0.4f);
    for (const orv_FeatureFilter* f : {s->vivraL, s->vivraR}) {
        EXPECT_EQ(f->enable, 1u);
        EXPECT_EQ(f->level, 0.0f);
    }
    EXPECT_EQ(s->spaceHpf->head.enable, 1u);
    EXPECT_EQ(s->spaceHpf->cutoffIndex, 1u);
    const lvhd_State* lv = s->lvhd;
    EXPECT_EQ(lv->enable, 1u);
    EXPECT_EQ(lv->level, 0.4f);
    EXPECT_EQ(lv->audioSize, 1u);
    EXPECT_EQ(lv->analysisSize, 1u);
    EXPECT_EQ(lv->clarityLevel, 0.5f);
    EXPECT_EQ(lv->clarityMix, 0.2f);
    // Untouched core defaults.
    EXPECT_EQ(lv->compressorLevel, 0.25f);
    EXPECT_EQ(s->lenzaL->enable, 0u);
}

TEST(Mv3dDefaults, TableSelectionsAreRecordedAndResolvedByThePerRateStep) {
    Engine e;
    // Before any rate no table entry is selected.
    EXPECT_EQ(e.m->abhd->spaceHpf->current, nullptr);
    EXPECT_EQ(e.m->abhd->lvhd->audioLowpass, nullptr);
    // One engine goes through the three rates in turn, so each step has to replace the pointers of
    // the rate before it while the recorded index 1 stays the same.
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        ASSERT_EQ(r.setup(e.m), ORV_OK);
        const spacehpf_State* h = e.m->abhd->spaceHpf;
        EXPECT_EQ(h->current, spacehpf_GetRateTable(r.rate)->sets[1]);
        // The cascade keeps its own coefficient pointer, and it has to follow the filter's current
        // set or it would run with the previous rate's values.
        EXPECT_EQ(h->cascade->coefs, h->current);
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        EXPECT_EQ(e.m->abhd->lvhd->audioLowpass, t->lowpass[1]);
        EXPECT_EQ(e.m->abhd->lvhd->analysisRes1, t->res1[1]);
    }
}

// ---- Per-rate step ----------------------------------------------------------------------

TEST(Mv3dRate, EachRateInstallsTheCoreAndTheNetworkValuesAndStartsFromSilence) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Engine e;
        // The mode is chosen before the rate on purpose: the per-rate step must work with cinema
        // processing already switched on.
        e.Cinema(1);
        ASSERT_EQ(r.setup(e.m), ORV_OK);
        const mv3d_State* m = e.m;
        EXPECT_EQ(m->analysisLength, r.d);
        EXPECT_EQ(m->attack, r.attack);
        EXPECT_EQ(m->release, r.release);
        for (int k = 0; k < 5; ++k) {
            // Walks the coefficient record as five adjacent floats from b0, in the order of the
            // expected arrays.
            EXPECT_EQ((&m->outputEq->b0)[k], r.outputEq[k]) << k;
            EXPECT_EQ((&m->boostEq1->b0)[k], r.boostEq1[k]) << k;
            EXPECT_EQ((&m->boostEq2->b0)[k], r.boostEq2[k]) << k;
        }
        for (int k = 0; k < abhd_kFilterCount; ++k)
            EXPECT_EQ(m->abhd->filters[k], &r.coreTables->f[k]) << k;

        // Run a while, then repeat the step: the lines, energies and filter states are silent
        // again and the taps back at rest.
        Pair x = Noise(700, 3);
        ASSERT_EQ(e.RunInPlace(x, 700), ORV_OK);
        ASSERT_EQ(r.setup(e.m), ORV_OK);
        const mv3d_DelayBlock* b = m->delay;
        EXPECT_EQ(b->windowCount, 0);
        EXPECT_EQ(b->leftEnergy + b->rightEnergy + b->sumEnergy + b->differenceEnergy, 0.0f);
        EXPECT_EQ(b->outputLevelTracker, 0.0f);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < mv3d_LineLength; ++i) {
                ASSERT_EQ(b->inputLine[c][i], 0.0f);
                ASSERT_EQ(b->outputLine[c][i], 0.0f);
            }
            EXPECT_EQ(b->boostEq1State[c], 0.0f);
            EXPECT_EQ(b->boostEq2State[c], 0.0f);
            EXPECT_EQ(b->inputWrite[c], 0);
            // With the write position at 0, a delay of d wraps to the slot d before the end of the
            // line. The steered tap lies a further tapOffset back: at 48000 Hz that is 96 + 32 =
            // 128 before the end.
            EXPECT_EQ(b->inputFixedTap[c], mv3d_LineLength - r.d);
            EXPECT_EQ(b->inputTap[c], mv3d_LineLength - r.d - m->tapOffset);
        }
        for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(m->abhd->state[w], 0.0f);
    }
}

TEST(Mv3dRate, ACoreSetupFailureIsReportedAndTheNetworkIsStillInstalled) {
    Engine e;
    abhd_State* core = e.m->abhd;
    // Taking the core away makes its part of the step fail while the network's part can still
    // succeed. The error has to be returned, but it must not stop the network from being
    // installed.
    e.m->abhd = nullptr;
    EXPECT_EQ(mv3d_SetSampleRate44k(e.m), ORV_ERR_RANGE);
    EXPECT_EQ(e.m->analysisLength, 88);
    EXPECT_NE(e.m->outputEq, nullptr);
    e.m->abhd = core;
    EXPECT_EQ(mv3d_SetSampleRate44k(nullptr), ORV_ERR_RANGE);
}

// ---- Processing -------------------------------------------------------------------------

TEST(Mv3dProcess, RefusesBeforeAPerRateStepAndChangesNothing) {
    Engine e;
    e.Cinema(1);
    // The missing rate is checked ahead of the enable flag: even the disabled path, which would
    // just apply a gain, is refused.
    for (uint32_t enable : {1u, 0u}) {
        SCOPED_TRACE(enable);
        e.m->head.enable = enable;
        Pair in = Noise(64, 1);
        const Pair inCopy = in;
        Pair out(64);
        // Taken after the enable flag is written, so the test's own change does not show up as a
        // difference.
        const Snapshot before(e.m);
        EXPECT_EQ(e.Run(in, out, 64), ORV_ERR_UNSUPPORTED);
        orv_ChannelSet i = in.Set(), o = out.Set();
        EXPECT_EQ(mv3d_ProcessCore(e.m, &i, &o, 64, e.Workspace(64)), ORV_ERR_UNSUPPORTED);
        EXPECT_TRUE(Snapshot(e.m) == before);
        EXPECT_EQ(in.L, inCopy.L);
        EXPECT_EQ(in.R, inCopy.R);
        for (float v : out.L) EXPECT_EQ(v, 0.0f);
    }
}

TEST(Mv3dProcess, CinemaRefusesADelayLinePositionOutsideItsLineAndChangesNothing) {
    Engine e(&kRates[0]);
    e.Cinema(0);
    // The first position past the end of the line. The refusal has to come before the input gain
    // or any filter runs, since the snapshot, the input and the output must all be unchanged.
    e.m->delay->inputFixedTap[0] = mv3d_LineLength;
    Pair in = Noise(64, 2);
    const Pair inCopy = in;
    Pair out(64);
    const Snapshot before(e.m);
    EXPECT_EQ(e.Run(in, out, 64), ORV_ERR_UNSUPPORTED);
    EXPECT_TRUE(Snapshot(e.m) == before);
    EXPECT_EQ(in.L, inCopy.L);
    for (float v : out.L) EXPECT_EQ(v, 0.0f);
    // Outside cinema processing the network does not run, so the block goes through.
    e.m->processingSwitch = 0;
    EXPECT_EQ(e.Run(in, out, 64), ORV_OK);
}

TEST(Mv3dProcess, RefusesMissingBuffersAndOversizedCountsAndChangesNothing) {
    Engine e(&kRates[0]);
    e.Cinema(1);
    Pair io = Noise(32, 2);
    const Pair copy = io;
    orv_ChannelSet p = io.Set();
    orv_ChannelSet noR = {io.L.data(), nullptr};
    float* ws = e.Workspace(32);
    const Snapshot before(e.m);
    EXPECT_EQ(mv3d_Process(nullptr, &p, &p, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_Process(e.m, nullptr, &p, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_Process(e.m, &p, &noR, 32, ws), ORV_ERR_RANGE);
    // A count of 2 to the power 31 does not fit a signed 32-bit integer and would turn negative
    // when converted, so it is refused first.
    EXPECT_EQ(mv3d_Process(e.m, &p, &p, 0x80000000u, ws), ORV_ERR_RANGE);
    // The workspace is required when samples are to be processed by the enabled path. An empty
    // block, checked below, is accepted without one.
    EXPECT_EQ(mv3d_Process(e.m, &p, &p, 32, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(mv3d_ProcessCore(e.m, &p, &p, 32, nullptr), ORV_ERR_RANGE);
    EXPECT_TRUE(Snapshot(e.m) == before);
    EXPECT_EQ(io.L, copy.L);
    EXPECT_EQ(io.R, copy.R);
    // An empty block is accepted and does nothing.
    EXPECT_EQ(mv3d_Process(e.m, &p, &p, 0, nullptr), ORV_OK);
    EXPECT_TRUE(Snapshot(e.m) == before);
}

TEST(Mv3dProcess, CinemaOutputIsSilentForTheFirstAnalysisLengthSamples) {
    for (const RateCase& r : kRates) {
        for (uint32_t boost : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << r.rate << " boost " << boost);
            Engine e(&r);
            e.Cinema(boost);
            const int32_t n = 256;
            Pair in = Noise(n, 5, 0.6f, 0.3f);
            Pair out(n);
            ASSERT_EQ(e.Run(in, out, n), ORV_OK);
            // The taps read no closer than d samples back, and the lines start silent, so nothing
            // of the input can come out earlier. At 48000 Hz samples 0 to 95 are exactly zero.
            for (int32_t i = 0; i < r.d; ++i) {
                ASSERT_EQ(out.L[i], 0.0f) << i;
                ASSERT_EQ(out.R[i], 0.0f) << i;
            }
            // At sample d the fixed tap reaches input sample 0. Adding the magnitudes of both
            // channels keeps them from cancelling, and one non-zero channel is enough.
            EXPECT_NE(std::fabs(out.L[r.d]) + std::fabs(out.R[r.d]), 0.0f);
        }
    }
}

TEST(Mv3dProcess, WithoutCinemaProcessingTheBlockGoesThroughTheCoreOnlyBitExactly) {
    struct Case {
        const char* what;
        uint32_t processingSwitch;
        uint32_t mode;  // written into the field, as owners do
        uint32_t surroundEnable;
    };
    const Case cases[] = {
        {"switch off, defaults", 0, 0, 0},
        {"switch off, surround stage on (LVHD with surround)", 0, 0, 1},
        {"ABHD technology: mode 2", 1, 2, 1},
        {"ORV3D configuration: mode 1", 1, 1, 1},
        {"a mode field outside 0..2", 1, 7, 1},
    };
    for (const RateCase& r : kRates) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << r.rate << " " << c.what);
            Engine e(&r);
            // The reference core gets its own recorder, so the two cores share no memory and no
            // filter state.
            Recorder refAlloc;
            abhd_State* ref = EngineConfiguredCore(&refAlloc, r);
            e.m->processingSwitch = c.processingSwitch;
            e.m->surroundBoostEnable = 1;  // must not matter outside cinema processing
            e.m->abhd->surroundEnable = c.surroundEnable;
            ref->surroundEnable = c.surroundEnable;
            // The setter refuses a mode above 2, so the value 7 is written straight into the field
            // to show that processing treats it like the other non-cinema modes.
            if (c.mode <= 2) {
                ASSERT_EQ(mv3d_SetMode(e.m, c.mode), ORV_OK);
            } else {
                e.m->mode = c.mode;
            }
            // The mode setter's changes are checked elsewhere; here the reference takes the
            // same scalar configuration so the two cores differ in nothing but their owner.
            ref->mixConfig = e.m->abhd->mixConfig;
            ref->sumGain = e.m->abhd->sumGain;
            ref->surroundDepth = e.m->abhd->surroundDepth;
            ref->surroundBoostGain = e.m->abhd->surroundBoostGain;
            const int32_t n = 256;
            std::vector<float> refWork = Workspace(n);
            // Three blocks in a row compare the filter states carried from one block to the next
            // as well as the first output.
            for (int block = 0; block < 3; ++block) {
                Pair in = Noise(n, 10 + static_cast<uint32_t>(block), 0.7f, 0.4f);
                Pair out(n);
                ASSERT_EQ(e.Run(in, out, n), ORV_OK);
                // The engine's input gain 0.5, then the core alone.
                Pair expected = in;
                common_ScaleFloats(expected.L.data(), n, 0.5f);
                common_ScaleFloats(expected.R.data(), n, 0.5f);
                orv_ChannelSet x = expected.Set();
                ASSERT_EQ(abhd_Process(ref, &x, &x, n, refWork.data()), ORV_OK);
                ASSERT_EQ(out.L, expected.L) << block;
                ASSERT_EQ(out.R, expected.R) << block;
            }
            // Nothing of the network moved.
            EXPECT_EQ(e.m->delay->windowCount, 0);
            EXPECT_EQ(e.m->autoOutputGain, 1.0f);
        }
    }
}

TEST(Mv3dProcess, CinemaRunsBoostSteeringCoreAndAutomaticGainInThatOrder) {
    for (const RateCase& r : kRates) {
        for (uint32_t boost : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << r.rate << " boost " << boost);
            Engine e(&r);
            // Starts in the same state as the engine under test, but its stages are called one at
            // a time below. Both must see the same blocks, as their trackers and filters carry
            // over.
            Engine twin(&r);
            e.Cinema(boost);
            twin.Cinema(boost);
            e.m->head.outputGain = 0.8f;
            const int32_t n = 256;
            std::vector<float> work = Workspace(n);
            // Start values outside the possible gains of 1 to 2.5, so the first block replaces
            // both.
            float lowest = 3.0f, highest = 0.0f;
            for (int block = 0; block < 32; ++block) {
                // Uncorrelated, then anti-phase blocks: the boost gain sweeps its range.
                Pair in = Noise(n, 40 + static_cast<uint32_t>(block), 0.8f, 0.2f);
                // Opposite channels cancel in the sum and leave all the energy in the difference,
                // which drives the ratio tracker up.
                if (block >= 8)
                    for (int32_t i = 0; i < n; ++i) in.R[i] = -in.L[i];
                Pair out(n);
                ASSERT_EQ(e.Run(in, out, n), ORV_OK);

                Pair x = in;
                orv_ChannelSet p = x.Set();
                // The engine's default input gain comes first, ahead of either the boost or its
                // replacement.
                common_ScaleFloats(x.L.data(), n, 0.5f);
                common_ScaleFloats(x.R.data(), n, 0.5f);
                if (boost) {
                    mv3d_SurroundBoost(twin.m, &p, n);
                } else {
                    // The boost includes a factor of 0.4 of its own. With the boost off the factor
                    // is applied here as a separate pass, since one multiplication by 0.2 could
                    // round differently.
                    common_ScaleFloats(x.L.data(), n, 0.4f);
                    common_ScaleFloats(x.R.data(), n, 0.4f);
                }
                ASSERT_EQ(mv3d_ProcessSteeredDelays(twin.m, &p, n), ORV_OK);
                // The core's boost gain is the ratio tracker to the power 0.7, held between 1 and
                // 2.5; the upper limit is reached at a tracker of about 3.7. It needs the tracker
                // as the steering has just updated it, and it must be stored before the core runs.
                float g = std::pow(twin.m->ratioTracker, 0.7f);
                g = g < 1.0f ? 1.0f : (g > 2.5f ? 2.5f : g);
                twin.m->abhd->surroundBoostGain = g;
                ASSERT_EQ(abhd_Process(twin.m->abhd, &p, &p, n, work.data()), ORV_OK);
                // The automatic gain follows the core and the engine's output gain of 0.8 is
                // applied last. They stay separate passes so that the rounding matches.
                common_ScaleFloats(x.L.data(), n, twin.m->autoOutputGain);
                common_ScaleFloats(x.R.data(), n, twin.m->autoOutputGain);
                common_ScaleFloats(x.L.data(), n, 0.8f);
                common_ScaleFloats(x.R.data(), n, 0.8f);

                ASSERT_EQ(out.L, x.L) << block;
                ASSERT_EQ(out.R, x.R) << block;
                EXPECT_EQ(e.m->abhd->surroundBoostGain, g);
                lowest = std::min(lowest, g);
                highest = std::max(highest, g);
            }
            EXPECT_EQ(lowest, 1.0f);   // the tracker starts at 0
            EXPECT_EQ(highest, 2.5f);  // anti-phase drives it past the limit
        }
    }
}

TEST(Mv3dProcess, DistinctBuffersLeaveTheCallersInputAlone) {
    Engine e(&kRates[1]);
    e.Cinema(1);
    Pair in = Noise(200, 8);
    const Pair copy = in;
    Pair out(200);
    // The twin processes a copy in place. Equal results show that writing to a separate output
    // changes where the samples go and nothing else.
    Pair inPlace = in;
    Engine twin(&kRates[1]);
    twin.Cinema(1);
    ASSERT_EQ(e.Run(in, out, 200), ORV_OK);
    ASSERT_EQ(twin.RunInPlace(inPlace, 200), ORV_OK);
    EXPECT_EQ(in.L, copy.L);
    EXPECT_EQ(in.R, copy.R);
    EXPECT_EQ(out.L, inPlace.L);
    EXPECT_EQ(out.R, inPlace.R);
}

TEST(Mv3dProcess, DisabledPathOnlyAppliesTheBypassGain) {
    for (const RateCase& r : kRates) {
        for (float bypass : {0.707f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << r.rate << " bypass " << bypass);
            Engine e(&r);
            e.Cinema(1);
            e.m->head.enable = 0;
            e.m->head.bypassGain = bypass;
            Pair in = Noise(128, 9);
            const Pair copy = in;
            Pair out(128);
            // The disabled path must leave trackers, lines and filter states alone, so switching
            // it on for some blocks does not disturb them.
            const Snapshot before(e.m);
            orv_ChannelSet i = in.Set(), o = out.Set();
            // No workspace needed on this path.
            ASSERT_EQ(mv3d_Process(e.m, &i, &o, 128, nullptr), ORV_OK);
            EXPECT_TRUE(Snapshot(e.m) == before);
            EXPECT_EQ(in.L, copy.L);
            for (int k = 0; k < 128; ++k) {
                // A single float multiplication on both sides, so exact equality is expected.
                ASSERT_EQ(out.L[k], copy.L[k] * bypass) << k;
                ASSERT_EQ(out.R[k], copy.R[k] * bypass) << k;
            }
            // In place alike.
            ASSERT_EQ(e.RunInPlace(in, 128), ORV_OK);
            // The same input went through twice, once to separate buffers and once in place. Since
            // this path changes no state, the two results can be compared directly.
            EXPECT_EQ(in.L, out.L);
            EXPECT_EQ(in.R, out.R);
        }
    }
}

TEST(Mv3dProcess, ProcessingAllocatesNothing) {
    Engine e(&kRates[0]);
    e.Cinema(1);
    Pair io = Noise(256, 4);
    // Fetching the workspace allocates, so it is done before the counter exists. The engine is
    // then called directly, because the Run helpers would allocate a new workspace inside the
    // counted stretch.
    float* ws = e.Workspace(256);
    orv_ChannelSet p = io.Set();
    alloc_probe::Counter c;
    ASSERT_EQ(mv3d_Process(e.m, &p, &p, 256, ws), ORV_OK);
    EXPECT_EQ(c.Allocations(), 0u);
}

// ---- Surround boost ---------------------------------------------------------------------

TEST(Mv3dSurroundBoost, FollowsTheMidSideFormulaThroughBothEqs) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Engine e(&r);
        // Differs from the default of 0.2, so the comparison shows that the width field is
        // actually used.
        e.m->surroundBoostWidth = 0.35f;
        const int32_t n = 600;
        Pair x = Noise(n, 21, 0.9f, 0.5f);
        const Pair in = x;
        orv_ChannelSet p = x.Set();
        mv3d_SurroundBoost(e.m, &p, n);
        // New filters with zero state for each rate, matching an engine whose per-rate step has
        // just cleared its own.
        Biquad eq1(r.boostEq1), eq2(r.boostEq2);
        const double w = 0.35f;
        for (int32_t i = 0; i < n; ++i) {
            // The mid alone passes through the two EQs, one after the other, and the side stays
            // unfiltered.
            const double m = eq2(eq1(0.5 * (in.L[i] + in.R[i])));
            const double s = 0.5 * (in.L[i] - in.R[i]);
            // With a width of 0.35 the side is scaled by 1.35 * 0.4 = 0.54 and the mid by 0.65 *
            // 0.4 = 0.26. Left is their sum and right is the mid minus the side.
            const double a = s * (1.0 + w) * 0.4;
            const double b = m * (1.0 - w) * 0.4;
            // Boost EQ 2's poles sit close to the unit circle: single precision drifts a
            // little from the double reference.
            ASSERT_NEAR(x.L[i], a + b, 2e-5) << i;
            ASSERT_NEAR(x.R[i], b - a, 2e-5) << i;
        }
    }
}

TEST(Mv3dSurroundBoost, IdenticalChannelsGiveThreeTenthsTwoOfTheBoostedMidOnBoth) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Engine e(&r);
        const int32_t n = 400;
        Pair x = Noise(n, 22);
        // Equal channels make the side exactly zero, leaving the mid times (1 - 0.2) * 0.4 = 0.32
        // at the default width.
        x.R = x.L;
        const Pair in = x;
        orv_ChannelSet p = x.Set();
        mv3d_SurroundBoost(e.m, &p, n);
        Biquad eq1(r.boostEq1), eq2(r.boostEq2);
        for (int32_t i = 0; i < n; ++i) {
            // Adding and subtracting a zero side gives the same value, so the channels must match
            // exactly, while the comparison with the double-precision filter needs a tolerance.
            ASSERT_EQ(x.L[i], x.R[i]) << i;
            ASSERT_NEAR(x.L[i], 0.32 * eq2(eq1(in.L[i])), 2e-5) << i;
        }
    }
}

TEST(Mv3dSurroundBoost, SteadyToneGainsMatchTheEqsDesignedLift) {
    // About +5 dB near 205 Hz (boost EQ 2) on top of boost EQ 1's skirt, and about +2 dB near
    // 710 Hz (boost EQ 1); measured on the mid of a tone on both channels, net of 0.32.
    struct Tone {
        // The accepted lift has open limits on both sides. The 12000 Hz tone lies far above both
        // boosts and has to come through within 0.3 dB of unchanged.
        double hz, lowDb, highDb;
    };
    const Tone tones[] = {{205.0, 4.5, 7.5}, {710.0, 1.5, 3.0}, {12000.0, -0.3, 0.3}};
    for (const RateCase& r : kRates) {
        for (const Tone& t : tones) {
            SCOPED_TRACE(testing::Message() << r.rate << " " << t.hz);
            Engine e(&r);
            const int32_t n = r.rate;  // one second; the last half is measured
            Pair x(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                x.L[i] = x.R[i] = static_cast<float>(
                    0.5 * std::sin(2.0 * 3.14159265358979323846 * t.hz * i / r.rate));
            const Pair in = x;
            orv_ChannelSet p = x.Set();
            mv3d_SurroundBoost(e.m, &p, n);
            double eIn = 0, eOut = 0;
            // Skips the first half so the filters have settled on the steady tone. Both channels
            // are equal, so measuring the left one is enough.
            for (int32_t i = n / 2; i < n; ++i) {
                eIn += static_cast<double>(in.L[i]) * in.L[i];
                eOut += static_cast<double>(x.L[i]) * x.L[i];
            }
            // Takes the fixed factor out of the result. An EQ with no lift would give an energy
            // ratio of 0.32 squared, about -9.9 dB, and subtracting 20 log10(0.32) brings that to
            // 0.
            const double db = 10.0 * std::log10(eOut / eIn) - 20.0 * std::log10(0.32);
            EXPECT_GT(db, t.lowDb);
            EXPECT_LT(db, t.highDb);
        }
    }
}

// ---- Mode setter ------------------------------------------------------------------------

TEST(Mv3dMode, EachModeConfiguresTheCoreAsItSays) {
    Engine e(&kRates[0]);
    abhd_State* s = e.m->abhd;
    // Scribble over the preset group so every write shows.
    auto scribble = [s]() {
        // Values that the preset group does not use, so a field that a mode fails to write is
        // still recognisable afterwards.
        s->mixConfig = 3;
        s->frontBlendWeight = s->frontMainWeight = s->differenceGain = 9.0f;
        s->sumGain = s->rearGain = 9.0f;
        s->surroundBoostGain = 1.7f;
        s->surroundDepth = 0.6f;
        s->ambraLevel = 0.3f;
    };
    // Modes 0 and 2 write the same group except for the sum gain, which is why that is a
    // parameter. The ambra level must keep its scribbled 0.3, as neither mode touches it.
    auto expectPreset = [s](float sum) {
        EXPECT_EQ(s->mixConfig, 259u);
        EXPECT_EQ(s->frontBlendWeight, 0.5f);
        EXPECT_EQ(s->frontMainWeight, 1.41f);
        EXPECT_EQ(s->differenceGain, 0.63f);
        EXPECT_EQ(s->rearGain, 0.355f);
        EXPECT_EQ(s->sumGain, sum);
        EXPECT_EQ(s->ambraLevel, 0.3f);
    };

    scribble();
    // Differs from the scribbled depth of 0.6, so finding 0.4 in the core shows that the saved
    // value was copied.
    e.m->savedSurroundDepth = 0.4f;
    EXPECT_EQ(mv3d_SetMode(e.m, 0), ORV_OK);
    EXPECT_EQ(e.m->mode, 0u);
    expectPreset(0.5f);
    EXPECT_EQ(s->surroundDepth, 0.4f);
    // Mode 0 leaves this gain alone; cinema processing sets it again for each block from the ratio
    // tracker.
    EXPECT_EQ(s->surroundBoostGain, 1.7f);

    // A saved depth outside 0 to 1, or NaN, is not copied. The call still succeeds, and the core
    // keeps the depth it had.
    for (float saved : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN()}) {
        scribble();
        e.m->savedSurroundDepth = saved;
        EXPECT_EQ(mv3d_SetMode(e.m, 0), ORV_OK);
        EXPECT_EQ(s->surroundDepth, 0.6f) << saved;
    }

    scribble();
    EXPECT_EQ(mv3d_SetMode(e.m, 2), ORV_OK);
    EXPECT_EQ(e.m->mode, 2u);
    expectPreset(0.355f);
    // Unlike mode 0, this mode sets the boost gain to 1 and the depth to 1 itself, without using
    // the saved depth.
    EXPECT_EQ(s->surroundBoostGain, 1.0f);
    EXPECT_EQ(s->surroundDepth, 1.0f);

    // Mode 1 only selects the ORV3D configuration.
    scribble();
    // The scribble already left 3 here, which would hide the write, so the field is set to 259
    // before the mode is selected.
    s->mixConfig = 259;
    const std::vector<unsigned char> before = Bytes(s);
    EXPECT_EQ(mv3d_SetMode(e.m, 1), ORV_OK);
    EXPECT_EQ(e.m->mode, 1u);
    EXPECT_EQ(s->mixConfig, 3u);
    // Undoes the one expected change, so the byte comparison shows that mode 1 wrote nothing else
    // in the core record.
    s->mixConfig = 259;
    EXPECT_EQ(Bytes(s), before);
}

TEST(Mv3dMode, ARefusedModeChangesNothingAndCinemaCarriesOn) {
    Engine e(&kRates[2]);
    e.Cinema(0);
    for (uint32_t bad : {3u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(bad);
        // A new snapshot for each bad mode, so the failing value can be told from the trace.
        const Snapshot before(e.m);
        EXPECT_EQ(mv3d_SetMode(e.m, bad), ORV_ERR_RANGE);
        EXPECT_TRUE(Snapshot(e.m) == before);
        EXPECT_EQ(e.m->mode, 0u);
    }
    EXPECT_EQ(mv3d_SetMode(nullptr, 0), ORV_ERR_RANGE);
    // Still cinema: the network delays the block by d.
    Pair io = Noise(128, 6);
    ASSERT_EQ(e.RunInPlace(io, 128), ORV_OK);
    // The core by itself does not hold the block back like this, so a silent start of 64 samples
    // shows that the delay network is still running.
    for (int32_t i = 0; i < kRates[2].d; ++i) ASSERT_EQ(io.L[i], 0.0f) << i;
    // The block of 128 samples is two full windows of 64, so the count has just returned to 0.
    EXPECT_EQ(e.m->delay->windowCount, 128 - 2 * kRates[2].d);
}

// ---- LVHD and Vivra setters -------------------------------------------------------------

TEST(Mv3dSetters, LevelSettersTakeZeroToOneAndChangeNothingOtherwise) {
    Engine e(&kRates[0]);
    const lvhd_State* lv = e.m->abhd->lvhd;
    for (float v : {0.0f, 0.3f, 0.75f, 1.0f}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(mv3d_SetLvhdCompressorLevel(e.m, v), ORV_OK);
        EXPECT_EQ(lv->compressorLevel, v);
        // The compressor level also sets a derived ceiling, so both change together: a level of
        // 0.75 gives 24.
        EXPECT_EQ(lv->gainCeiling, 32.0f * v);
        EXPECT_EQ(mv3d_SetBassClarityLevel(e.m, v), ORV_OK);
        EXPECT_EQ(lv->clarityLevel, v);
        const double d = 1.0 - v;
        // The mix falls as the level rises: 0.5 at level 0, 0.2 at level 0.5 and 0.1 at level 1.
        // It is worked out in double precision and rounded once, which the test repeats to get the
        // same bits.
        EXPECT_EQ(lv->clarityMix, static_cast<float>(0.4 * d * d + 0.1));
        EXPECT_EQ(mv3d_SetVivraLevel(e.m, v), ORV_OK);
        EXPECT_EQ(e.m->abhd->vivraL->level, v);
        EXPECT_EQ(e.m->abhd->vivraR->level, v);
    }
    EXPECT_EQ(mv3d_SetBassClarityLevel(e.m, 0.5f), ORV_OK);
    EXPECT_EQ(lv->clarityMix, 0.2f);

    using Setter = int32_t (*)(mv3d_State*, float);
    // The three setters share one signature and the same range rule, so the refusals are checked
    // in one loop.
    const Setter setters[] = {mv3d_SetLvhdCompressorLevel, mv3d_SetBassClarityLevel,
                              mv3d_SetVivraLevel};
    // NaN compares false with both limits, so it gets through a check written as below 0 or above
    // 1. It belongs among the values to refuse.
    const float bad[] = {-0.01f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (Setter set : setters) {
        EXPECT_EQ(set(nullptr, 0.5f), ORV_ERR_RANGE);
        for (float v : bad) {
            const Snapshot before(e.m);
            EXPECT_EQ(set(e.m, v), ORV_ERR_RANGE) << v;
            EXPECT_TRUE(Snapshot(e.m) == before) << v;
        }
    }
}

TEST(Mv3dSetters, SpeakerSizeSplitsTheWordAndRecordsBothIndices) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Engine e(&r);
        const lvhd_State* lv = e.m->abhd->lvhd;
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        // The low 32 bits carry the audio size and the high 32 bits the analysis size, so this
        // word means 5 and 2. The rate is already installed, so the table pointers change at once.
        EXPECT_EQ(mv3d_SetLvhdSpeakerSize(e.m, (uint64_t{2} << 32) | 5u), ORV_OK);
        EXPECT_EQ(lv->audioSize, 5u);
        EXPECT_EQ(lv->analysisSize, 2u);
        EXPECT_EQ(lv->audioLowpass, t->lowpass[5]);
        EXPECT_EQ(lv->audioRes2, t->res2[5]);
        EXPECT_EQ(lv->analysisRes1, t->res1[2]);
        // Index 9 selects the custom filters stored in the state itself, not an entry of the
        // rate's table.
        EXPECT_EQ(mv3d_SetLvhdSpeakerSize(e.m, (uint64_t{9} << 32) | 9u), ORV_OK);
        EXPECT_EQ(lv->audioLowpass, lv->custom.audioLowpass);
        EXPECT_EQ(lv->analysisRes1, lv->custom.analysisRes1);

        // A plain small number leaves the high half at 0, so the audio size becomes 3 and the
        // analysis size 0.
        EXPECT_EQ(mv3d_SetLvhdSpeakerSize(e.m, 3u), ORV_OK);
        // Bad in the high half, bad in the low half, and bad in both. Both halves have to be
        // checked before either is stored, or the good half of the first two words would already
        // have been recorded.
        for (uint64_t bad : {(uint64_t{12} << 32) | 4u, (uint64_t{1} << 32) | 10u, ~uint64_t{0}}) {
            const Snapshot before(e.m);
            EXPECT_EQ(mv3d_SetLvhdSpeakerSize(e.m, bad), ORV_ERR_RANGE);
            EXPECT_TRUE(Snapshot(e.m) == before);
        }
        EXPECT_EQ(lv->audioSize, 3u);
        EXPECT_EQ(lv->analysisSize, 0u);
        EXPECT_EQ(mv3d_SetLvhdSpeakerSize(nullptr, 0), ORV_ERR_RANGE);
    }
}

}  // namespace
