// Tests of the ABHD surround core: creation requests, rate setup and its response.
#include "dsp/abhd/abhd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/alloc_probe.h"
#include "support/recording_allocator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ties one sample rate to the core's setup call, to the matching setup of a stand-alone side
// high-pass used as a reference, and to the coefficients the core must install. Each row of f is
// {b0, b1, c2} for y = b0 x + b1 x1 + c2 y1, so the feedback term is added, not subtracted, and c2
// is positive for a slow pole.
struct RateCase {
    int32_t rate;
    int32_t (*setup)(abhd_State*);
    int32_t (*hpfSetup)(spacehpf_State*);
    float f[6][3];  // F1..F6 as published
};

// The setup test compares these rows with the installed sets bit by bit, so each literal has to
// convert to exactly the same float. Shortening a decimal may pass the model tests, which have a
// tolerance, and still break that one.
const RateCase kRates[3] = {
    {48000,
     abhd_SetSampleRate48k,
     spacehpf_SetSampleRate48k,
     {{0.996873856f, -0.996873856f, 0.993749619f},
      {0.0128517151f, 0.0128517151f, 0.974292755f},
      {0.678661346f, -0.678661346f, 0.3573246f},
      {0.467819214f, -0.467819214f, -0.0643596649f},
      {0.396615982f, 0.396615982f, 0.206764221f},
      {0.0587387085f, 0.0587387085f, 0.882518768f}}},
    {44100,
     abhd_SetSampleRate44k,
     spacehpf_SetSampleRate44k,
     {{0.996599197f, -0.996599197f, 0.993200302f},
      {0.0139732361f, 0.0139732361f, 0.972049713f},
      {0.659908295f, -0.659908295f, 0.319818497f},
      {0.429765701f, -0.429765701f, -0.14046669f},
      {0.421827316f, 0.421827316f, 0.15634346f},
      {0.0636177063f, 0.0636177063f, 0.87276268f}}},
    {32000,
     abhd_SetSampleRate32k,
     spacehpf_SetSampleRate32k,
     {{0.995319366f, -0.995319366f, 0.99064064f},
      {0.0191555023f, 0.0191555023f, 0.961685181f},
      {0.584716797f, -0.584716797f, 0.169433594f},
      {0.233167648f, -0.233167648f, -0.533660889f},
      {0.532381058f, 0.532381058f, -0.0647640228f},
      {0.0857219696f, 0.0857219696f, 0.828554153f}}},
};

using Recorder = RecordingAllocator;

// Lists the sizes in request order: record, filter state, sayla, the orv3d record and its state,
// the two lvhd pieces, vivraL, vivraR, lenzaL, lenzaR, then the side high-pass record and its
// cascade with two state words. The extra 7 or 8 bytes let a piece be rounded up to an 8-byte
// boundary: a block at an address ending in 1 loses 7 bytes to it. Creation tests compare the
// whole vector, so a reordered request fails as well as a resized one.
std::vector<uint32_t> ExpectedRequests() {
    const uint32_t feature = featurefilter_kAllocBytes;
    return {static_cast<uint32_t>(sizeof(abhd_State) + 7),
            static_cast<uint32_t>(abhd_kStateWords * sizeof(float) + 7),
            feature,
            static_cast<uint32_t>(sizeof(orv3d_State) + 8),
            static_cast<uint32_t>(orv3d_StateWords * sizeof(float) + 8),
            lvhd_kAllocRecord,
            lvhd_kAllocInner,
            feature,
            feature,
            feature,
            feature,
            static_cast<uint32_t>(sizeof(spacehpf_State) + 7),
            static_cast<uint32_t>(sizeof(common_IirCascade) + 2 * sizeof(float) + 7)};
}

// A null pointer passes this check, since 0 % 8 is 0, so the callers have to test for null
// separately.
bool Aligned(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 8 == 0;
}

// Owns two equally long channels. Set() hands out raw pointers into the vectors, so a set must be
// taken again after anything that can reallocate them.
struct Pair {
    std::vector<float> L, R;
    explicit Pair(size_t n = 0) : L(n, 0.0f), R(n, 0.0f) {}
    orv_ChannelSet Set() { return {L.data(), R.data()}; }
};

// Draws left and right alternately from one seeded generator, so a seed repeats the same signal on
// every run and the two channels differ. That gives both the sum and the difference path something
// to work on.
Pair Noise(int32_t n, uint32_t seed, float amp = 0.5f) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    Pair p(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        p.L[i] = u(g);
        p.R[i] = u(g);
    }
    return p;
}

// A created core with its own allocation list, set up for a rate.
struct Core {
    // Holds the memory behind s, which is why no destroy call appears anywhere. Copying a Core
    // would leave the copy's s pointing at the original's pieces.
    Recorder alloc;
    abhd_State* s = nullptr;
    std::vector<float> work;
    // Without a rate the core stays created but not set up, which the defaults and refusal tests
    // need. The checks are EXPECT rather than ASSERT because GoogleTest's fatal assertions return
    // from the function and cannot be used in a constructor.
    explicit Core(const RateCase* r = nullptr) {
        EXPECT_EQ(abhd_Create(&s, nullptr, Recorder::Fn, &alloc), ORV_OK);
        if (r != nullptr) {
            EXPECT_EQ(r->setup(s), ORV_OK);
        }
    }
    float* Workspace(int32_t n) {
        // One of the two spare floats pays for the deliberate offset below and the other for
        // rounding back up to 8 bytes, so every region still fits. Each call clears the buffer and
        // may move it, so a pointer from an earlier call must not be used again.
        work.assign(static_cast<size_t>(abhd_kWorkspaceRegions * n + 2), 0.0f);
        return work.data() + 1;  // not 8-aligned
    }
    // The input is not const because an enabled core multiplies the caller's buffers by its input
    // gain. Tests that compare against the source signal therefore keep a copy taken before the
    // call.
    int32_t Run(Pair& in, Pair& out, int32_t n) {
        orv_ChannelSet i = in.Set(), o = out.Set();
        return abhd_Process(s, &i, &o, static_cast<uint32_t>(n), Workspace(n));
    }
    int32_t RunInPlace(Pair& io, int32_t n) {
        orv_ChannelSet p = io.Set();
        return abhd_Process(s, &p, &p, static_cast<uint32_t>(n), Workspace(n));
    }
    // Everything after the surround stage off: no bass, no add-back, no side high-pass.
    void SurroundStageOnly() {
        // The sayla block is left running because it belongs to the sum path inside the surround
        // stage; a test that wants a memoryless core has to switch it off itself. The side
        // high-pass is cleared explicitly although it is off by default.
        s->lvhd->enable = 0;
        s->vivraL->enable = 0;
        s->vivraR->enable = 0;
        s->lenzaL->enable = 0;
        s->lenzaR->enable = 0;
        s->spaceHpf->head.enable = 0;
    }
};

// First-order section y = b0 x + b1 x1 + c2 y1 in double.
struct FirstOrder {
    // The history starts at zero, as the core's does after a per-rate setup, so model and core
    // agree from the first sample. Working in double keeps the model's own rounding far below the
    // tolerances used.
    double b0, b1, c2, x1 = 0, y1 = 0;
    FirstOrder(const float* c) : b0(c[0]), b1(c[1]), c2(c[2]) {}
    FirstOrder(double a, double b, double c) : b0(a), b1(b), c2(c) {}
    double operator()(double x) {
        // The output must be computed before x1 and y1 are overwritten, since it needs the
        // previous input and output. Each call advances the history by one sample, so a section
        // must be called exactly once per sample.
        const double y = b0 * x + b1 * x1 + c2 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// Derives the first-order high-pass from its design values, a 723 Hz corner and 6 dB of gain,
// through the bilinear transform, so it checks the installed set without copying it. At 48000 Hz k
// is about 0.04736, giving b0 about 1.9050 and c2 about 0.9096; the gain at Nyquist is 2 * b0 / (1
// + c2), about 1.995.
FirstOrder AnalyticLenza(int32_t rate) {
    const double k = std::tan(kPi * 723.0 / rate);
    const double b0 = std::pow(10.0, 6.0 / 20.0) / (1.0 + k);
    return FirstOrder(b0, -b0, (1.0 - k) / (1.0 + k));
}

// ---- Creation ---------------------------------------------------------------------------

TEST(AbhdCreate, RequestsEveryPieceInOrderWithItsSizeAndLinksThem) {
    Recorder r;
    abhd_State* s = nullptr;
    ASSERT_EQ(abhd_Create(&s, nullptr, Recorder::Fn, &r), ORV_OK);
    EXPECT_EQ(r.sizes, ExpectedRequests());
    ASSERT_NE(s, nullptr);
    const void* pieces[] = {s,         s->state,  s->sayla,  s->orv3d,  s->lvhd,
                            s->vivraL, s->vivraR, s->lenzaL, s->lenzaR, s->spaceHpf};
    for (const void* p : pieces) {
        EXPECT_NE(p, nullptr);
        EXPECT_TRUE(Aligned(p));
    }
    // Each piece lives in the request made for it.
    const int requestOf[] = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11};
    for (int k = 0; k < 10; ++k) {
        const unsigned char* b = r.blocks[static_cast<size_t>(requestOf[k])].data();
        EXPECT_GE(static_cast<const unsigned char*>(pieces[k]), b) << k;
        // A small window is allowed instead of the exact first byte, because rounding up to 8 can
        // move a piece a little way into its block.
        EXPECT_LT(static_cast<const unsigned char*>(pieces[k]), b + 12) << k;
    }
    for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(s->state[w], 0.0f);
}

TEST(AbhdCreate, AFailedRequestStillMakesEveryRequestAndLeavesTheHandleNull) {
    const size_t total = ExpectedRequests().size();
    // Fails each of the 13 requests in turn. Creation may not stop at the first refusal, so the
    // size list has to match in full every time, and the code that links the pieces has to cope
    // with any one of them missing.
    for (int fail = 0; fail < static_cast<int>(total); ++fail) {
        SCOPED_TRACE(fail);
        Recorder r;
        r.failAt = fail;
        // The handle starts as some non-null address that is never dereferenced, so finding null
        // afterwards proves that creation wrote it.
        abhd_State* s = reinterpret_cast<abhd_State*>(&r);
        EXPECT_EQ(abhd_Create(&s, nullptr, Recorder::Fn, &r), ORV_ERR_ALLOC);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(r.sizes, ExpectedRequests());
    }
}

TEST(AbhdCreate, ACallerBlockHoldsEveryPieceInCreationOrderWithoutAllocating) {
    // Starting one byte in leaves exactly abhd_BlockSize() bytes from a start that is off the
    // 8-byte grid, so the reported size has to include the bytes lost to rounding. The 0xEE fill
    // makes a default that was never written show up as garbage.
    std::vector<unsigned char> block(abhd_BlockSize() + 1, 0xEE);
    unsigned char* start = block.data() + 1;
    const unsigned char* end = block.data() + block.size();
    abhd_State* s = nullptr;
    // The counter is created after the vector, so the block's own allocation is not counted.
    alloc_probe::Counter c;
    ASSERT_EQ(abhd_Create(&s, start, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(c.Allocations(), 0u);
    const unsigned char* pieces[] = {
        reinterpret_cast<unsigned char*>(s),         reinterpret_cast<unsigned char*>(s->state),
        reinterpret_cast<unsigned char*>(s->sayla),  reinterpret_cast<unsigned char*>(s->orv3d),
        reinterpret_cast<unsigned char*>(s->lvhd),   reinterpret_cast<unsigned char*>(s->vivraL),
        reinterpret_cast<unsigned char*>(s->vivraR), reinterpret_cast<unsigned char*>(s->lenzaL),
        reinterpret_cast<unsigned char*>(s->lenzaR), reinterpret_cast<unsigned char*>(s->spaceHpf)};
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(Aligned(pieces[k])) << k;
        EXPECT_GE(pieces[k], start) << k;
        EXPECT_LT(pieces[k], end) << k;
        if (k > 0) {
            // Strictly rising addresses prove the creation order and also that no two pieces share
            // a start.
            EXPECT_GT(pieces[k], pieces[k - 1]) << k;
        }
    }
    // The cascade's two state words are the last thing carved from the block. Their end may equal
    // the block's end, because that pointer is one past the last byte.
    EXPECT_LE(reinterpret_cast<const unsigned char*>(s->spaceHpf->cascade->state + 2), end);
    EXPECT_EQ(s->surroundEnable, 1u);
    EXPECT_EQ(s->sayla->level, 0.5f);
}

TEST(AbhdCreate, RefusesANullHandleOrNoMemoryAtAll) {
    Recorder r;
    // The recorder is offered here but must stay unused: the empty size list at the end shows that
    // the null handle is caught before the first request.
    EXPECT_EQ(abhd_Create(nullptr, nullptr, Recorder::Fn, &r), ORV_ERR_RANGE);
    // A non-null start value again, this time to show that the handle is cleared on a range error
    // and not just on a failed allocation.
    abhd_State* s = reinterpret_cast<abhd_State*>(&r);
    EXPECT_EQ(abhd_Create(&s, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(r.sizes.empty());
}

// ---- Defaults ---------------------------------------------------------------------------

TEST(AbhdDefaults, RecordAndSubComponentsHoldTheirDefaults) {
    Core c;
    const abhd_State* s = c.s;
    EXPECT_EQ(s->head.enable, 1u);
    EXPECT_EQ(s->head.inputGain, 0.5f);
    EXPECT_EQ(s->head.outputGain, 1.0f);
    EXPECT_EQ(s->head.bypassGain, 1.0f);
    EXPECT_EQ(s->surroundEnable, 1u);
    // 259 is 3 with bit 8 (256) also set. With 259 the core takes the surround path modelled
    // further down, while the tests of the orv3d path write a plain 3.
    EXPECT_EQ(s->mixConfig, 259u);
    EXPECT_EQ(s->differenceGain, 0.63f);
    EXPECT_EQ(s->sumGain, 0.355f);
    EXPECT_EQ(s->rearGain, 0.355f);
    EXPECT_EQ(s->frontBlendWeight, 0.5f);
    EXPECT_EQ(s->frontMainWeight, 1.41f);
    EXPECT_EQ(s->ambraLevel, 0.6f);
    EXPECT_EQ(s->surroundBoostGain, 1.0f);
    EXPECT_EQ(s->surroundDepth, 1.0f);
    EXPECT_EQ(s->filtersEnable, 1u);
    // Creation knows no sample rate, so the six filter pointers stay null until a per-rate setup
    // installs them. Processing before that is refused.
    for (const common_FirstOrderCoefs* f : s->filters) EXPECT_EQ(f, nullptr);

    EXPECT_EQ(s->sayla->enable, 1u);
    EXPECT_EQ(s->sayla->level, 0.5f);
    for (const orv_FeatureFilter* f : {s->vivraL, s->vivraR}) {
        EXPECT_EQ(f->enable, 1u);
        EXPECT_EQ(f->level, 0.6f);
    }
    for (const orv_FeatureFilter* f : {s->lenzaL, s->lenzaR}) {
        EXPECT_EQ(f->enable, 0u);
        EXPECT_EQ(f->level, 0.4f);
    }

    const lvhd_State* lv = s->lvhd;
    EXPECT_EQ(lv->enable, 1u);
    EXPECT_EQ(lv->levelIndependent, 1u);
    EXPECT_EQ(lv->splitAnalysis, 0u);
    EXPECT_EQ(lv->inputGain, 1.0f);
    EXPECT_EQ(lv->outputGain, 1.0f);
    EXPECT_EQ(lv->bypassGain, 1.0f);
    EXPECT_EQ(lv->level, 0.3f);
    EXPECT_EQ(lv->compressorLevel, 0.25f);
    EXPECT_EQ(lv->gainCeiling, 8.0f);
    EXPECT_EQ(lv->referenceGain, 1.0f);
    EXPECT_EQ(lv->audioSize, 4u);
    EXPECT_EQ(lv->analysisSize, 4u);
    EXPECT_EQ(lv->mode, 1u);
    EXPECT_EQ(lv->separateBass, 0u);
    EXPECT_EQ(lv->clarityLevel, 0.5f);
    EXPECT_EQ(lv->clarityMix, 0.2f);

    const orv3d_State* o = s->orv3d;
    EXPECT_EQ(o->head.enable, 1u);
    EXPECT_EQ(o->head.inputGain, 1.0f);
    EXPECT_EQ(o->variantBit0, 1u);
    EXPECT_EQ(o->variantBit1, 0u);
    EXPECT_EQ(o->spaceLevel, 0.8f);
    EXPECT_EQ(o->centreLevel, 0.5f);
    EXPECT_EQ(o->mode, 2u);

    const spacehpf_State* h = s->spaceHpf;
    // The stage has two switches. The head is off by default while the inner cascade is on, so
    // setting head.enable is enough to bring the high-pass in, as later tests do.
    EXPECT_EQ(h->head.enable, 0u);
    EXPECT_EQ(h->head.inputGain, 1.0f);
    EXPECT_EQ(h->head.outputGain, 1.0f);
    EXPECT_EQ(h->head.bypassGain, 1.0f);
    EXPECT_EQ(h->cutoffIndex, 0u);
    EXPECT_EQ(h->cascade->enable, 1);
}

TEST(AbhdDefaults, TableSelectionsAreResolvedByThePerRateSetup) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c(&r);
        const lvhd_RateTable* t = lvhd_GetRateTable(r.rate);
        // Index 4 is the default audioSize and analysisSize checked in the test above. The
        // comparison is by address, so the setup must point at the shared rate tables and not at a
        // copy with equal values.
        EXPECT_EQ(c.s->lvhd->audioLowpass, t->lowpass[4]);
        EXPECT_EQ(c.s->lvhd->audioRes1, t->res1[4]);
        EXPECT_EQ(c.s->lvhd->analysisRes2, t->res2[4]);
        EXPECT_EQ(c.s->lvhd->clarityAllpass, t->clarityAllpass[4]);
        EXPECT_EQ(c.s->orv3d->mainFilter, c.s->orv3d->mainSets[ORV3D_SET_10]);
        EXPECT_EQ(c.s->spaceHpf->current, spacehpf_GetRateTable(r.rate)->sets[0]);
        EXPECT_EQ(c.s->spaceHpf->cascade->coefs, c.s->spaceHpf->current);
    }
}

TEST(AbhdDefaults, SurroundPresetWritesItsGroup) {
    Core c;
    c.s->mixConfig = 3;
    // 9.0 is none of the preset's values, so a field the preset fails to write stands out.
    c.s->frontBlendWeight = c.s->frontMainWeight = c.s->differenceGain = 9.0f;
    c.s->sumGain = c.s->rearGain = 9.0f;
    // This level is outside the preset's group. It gets a non-default value so that the last check
    // can tell a field left alone from one reset to 0.6.
    c.s->ambraLevel = 0.1f;
    abhd_ApplySurroundPreset(c.s);
    EXPECT_EQ(c.s->mixConfig, 259u);
    EXPECT_EQ(c.s->frontBlendWeight, 0.5f);
    EXPECT_EQ(c.s->frontMainWeight, 1.41f);
    EXPECT_EQ(c.s->differenceGain, 0.63f);
    EXPECT_EQ(c.s->sumGain, 0.355f);
    EXPECT_EQ(c.s->rearGain, 0.355f);
    EXPECT_EQ(c.s->ambraLevel, 0.1f);
}

// ---- Per-rate setup ---------------------------------------------------------------------

TEST(AbhdSetup, InstallsThePublishedSetsAndClearsEveryState) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c;
        abhd_State* s = c.s;
        // Creation already clears the state, so it is filled with 3.0 first; the zeros found later
        // can then come only from the setup call.
        for (int w = 0; w < abhd_kStateWords; ++w) s->state[w] = 3.0f;
        for (orv_FeatureFilter* f : {s->sayla, s->vivraL, s->vivraR, s->lenzaL, s->lenzaR})
            std::fill(f->state, f->state + 2, 3.0f);
        std::fill(s->orv3d->state, s->orv3d->state + orv3d_StateWords, 3.0f);
        ASSERT_EQ(r.setup(s), ORV_OK);
        for (int k = 0; k < 6; ++k) {
            ASSERT_NE(s->filters[k], nullptr);
            // Comparing bytes is stricter than comparing floats with a tolerance: a coefficient
            // one unit off in its last place fails.
            EXPECT_EQ(std::memcmp(s->filters[k], r.f[k], sizeof(r.f[k])), 0) << "F" << k + 1;
        }
        for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(s->state[w], 0.0f);
        // The feature filters hold a plain float pointer, so the address of a set's first
        // coefficient is what gets compared. The sayla block shares the Lenza set; only the two
        // vivra blocks use the biquad set and so have both state words checked.
        const float* lenza = &featurefilter_LenzaSet(r.rate)->b0;
        const float* vivra = &featurefilter_VivraSet(r.rate)->b0;
        for (orv_FeatureFilter* f : {s->sayla, s->lenzaL, s->lenzaR}) {
            EXPECT_EQ(f->coefs, lenza);
            EXPECT_EQ(f->state[0], 0.0f);
        }
        for (orv_FeatureFilter* f : {s->vivraL, s->vivraR}) {
            EXPECT_EQ(f->coefs, vivra);
            EXPECT_EQ(f->state[0], 0.0f);
            EXPECT_EQ(f->state[1], 0.0f);
        }
        for (int w = 0; w < orv3d_StateWords; ++w) EXPECT_EQ(s->orv3d->state[w], 0.0f);
        EXPECT_EQ(s->lvhd->attack, lvhd_GetRateTable(r.rate)->attack);
    }
}

TEST(AbhdSetup, SurroundFilterSetsHaveUnitPassBandGain) {
    // F1, F3, F4 high-passes (unity at Nyquist); F2, F5, F6 low-passes (unity at 0 Hz).
    const bool highpass[6] = {true, false, true, true, false, false};
    for (const RateCase& r : kRates) {
        for (int k = 0; k < 6; ++k) {
            const float* f = r.f[k];
            // At Nyquist the one-sample delay is worth -1, which gives (b0 - b1) / (1 + c2); at 0
            // Hz it is worth 1, which gives (b0 + b1) / (1 - c2). For F2 at 48000 Hz that is
            // 0.0257034302 / 0.025707245, about 0.99985. The error of 1.5e-4 is why the tolerance
            // is as wide as 3e-4.
            const double gain =
                highpass[k] ? (f[0] - f[1]) / (1.0 + f[2]) : (f[0] + f[1]) / (1.0 - f[2]);
            EXPECT_NEAR(gain, 1.0, 3e-4) << r.rate << " F" << k + 1;
        }
    }
}

TEST(AbhdSetup, AFailingSubSetupIsReportedAndTheLaterOnesStillRun) {
    Core c;
    c.s->lvhd->audioSize = 12;  // written past the hosts' range checks
    EXPECT_EQ(abhd_SetSampleRate44k(c.s), ORV_ERR_RANGE);
    // The setup has to remember the error and carry on, not return at once: the spatialiser, the
    // side high-pass, the surround filters and the feature filters all receive their 44100 Hz sets
    // although the call reports a failure.
    EXPECT_EQ(c.s->orv3d->mainFilter, &orv3d_Tables44k.mainSets[ORV3D_SET_10]);
    EXPECT_EQ(c.s->spaceHpf->presets[0], spacehpf_GetRateTable(44100)->sets[0]);
    EXPECT_NE(c.s->spaceHpf->cascade->coefs, nullptr);
    EXPECT_EQ(c.s->filters[0], &abhd_Tables44k.f[0]);
    EXPECT_EQ(c.s->vivraL->coefs, &featurefilter_VivraSet(44100)->b0);

    EXPECT_EQ(abhd_SetSampleRate48k(nullptr), ORV_ERR_RANGE);
}

// ---- Refusals ---------------------------------------------------------------------------

TEST(AbhdProcess, RefusesBeforeItsPerRateSetupAndTouchesNothing) {
    Core c;
    Pair in = Noise(64, 1), out(64);
    const Pair in0 = in;
    EXPECT_EQ(c.Run(in, out, 64), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(in.L, in0.L);  // not even the input gain
    EXPECT_EQ(in.R, in0.R);
    for (float v : out.L) EXPECT_EQ(v, 0.0f);
    // Even the bypass path, which uses no filter, is refused until a rate has been set up, so
    // disabling the core is no way round the setup call.
    c.s->head.enable = 0;
    EXPECT_EQ(c.Run(in, out, 64), ORV_ERR_UNSUPPORTED);
    for (float v : out.L) EXPECT_EQ(v, 0.0f);
}

TEST(AbhdProcess, RefusesMissingArgumentsAndChangesNothing) {
    Core c(&kRates[0]);
    Pair in = Noise(32, 2), out(32);
    const Pair in0 = in;
    // The last set has a left channel and no right one, so a check that looks only at the set
    // pointer or at its first channel is not enough.
    orv_ChannelSet i = in.Set(), o = out.Set(), noR = {out.L.data(), nullptr};
    float* ws = c.Workspace(32);
    EXPECT_EQ(abhd_Process(nullptr, &i, &o, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(abhd_Process(c.s, nullptr, &o, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(abhd_Process(c.s, &i, nullptr, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(abhd_Process(c.s, &i, &noR, 32, ws), ORV_ERR_RANGE);
    EXPECT_EQ(abhd_Process(c.s, &i, &o, 32, nullptr), ORV_ERR_RANGE);
    // This count does not fit a signed 32-bit integer and would turn negative in the sample loops.
    EXPECT_EQ(abhd_Process(c.s, &i, &o, 0x80000000u, ws), ORV_ERR_RANGE);
    EXPECT_EQ(in.L, in0.L);
    EXPECT_EQ(in.R, in0.R);
    for (float v : out.R) EXPECT_EQ(v, 0.0f);
    // A zero count succeeds even without a workspace, so the count has to be looked at before the
    // workspace is required.
    EXPECT_EQ(abhd_Process(c.s, &i, &o, 0, nullptr), ORV_OK);  // nothing to do
}

TEST(AbhdProcess, RefusesWhenASubComponentItWouldRunHasNoTables) {
    Core c;
    c.s->lvhd->audioSize = 12;
    ASSERT_EQ(abhd_SetSampleRate48k(c.s), ORV_ERR_RANGE);  // the LVHD's sets stay unresolved
    Pair in = Noise(48, 3), out(48);
    const Pair in0 = in;
    EXPECT_EQ(c.Run(in, out, 48), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(in.L, in0.L);
    for (float v : out.L) EXPECT_EQ(v, 0.0f);
    // Untouched filter state, together with the unchanged input, shows that the check covers the
    // whole block's needs before any stage runs.
    for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(c.s->state[w], 0.0f);
    c.s->lvhd->enable = 0;  // a block that does not need it runs
    EXPECT_EQ(c.Run(in, out, 48), ORV_OK);
}

// ---- Closed forms -----------------------------------------------------------------------

struct MemorylessCase {
    // Each case varies these four factors together, so a factor applied to the wrong path changes
    // the result. The direct gain is not listed because it follows from depth.
    float depth, boost, ambra, inputGain;
};

TEST(AbhdProcess, WithTheFiltersOffTheCoreIsAFixedMixOfSumAndDifference) {
    const MemorylessCase cases[] = {
        {1.0f, 1.0f, 0.6f, 0.5f},   // defaults: direct gain 0.125
        {0.25f, 1.7f, 0.3f, 1.0f},  // direct gain 0.5
        {0.1f, 2.5f, 1.0f, 0.8f},   // direct gain limited to 1.0
    };
    constexpr int32_t n = 200;
    for (const RateCase& r : kRates) {
        for (const MemorylessCase& k : cases) {
            SCOPED_TRACE(testing::Message() << r.rate << " depth " << k.depth);
            Core c(&r);
            c.SurroundStageOnly();
            c.s->sayla->enable = 0;
            c.s->filtersEnable = 0;
            c.s->surroundDepth = k.depth;
            c.s->surroundBoostGain = k.boost;
            c.s->ambraLevel = k.ambra;
            c.s->head.inputGain = k.inputGain;
            // With the filters off their state must be neither read nor written. A non-zero fill
            // exposes both: a read would shift the output and a write would change the 0.5 checked
            // after the loop.
            std::fill(c.s->state, c.s->state + abhd_kStateWords, 0.5f);
            Pair in = Noise(n, 7), out(n);
            const Pair x = in;
            ASSERT_EQ(c.Run(in, out, n), ORV_OK);
            // The direct signal gets stronger as depth falls, up to a limit of 1: depth 0.25 gives
            // 0.5, while depth 0.1 would give 1.25 and is held at 1.
            const double g = std::min(0.125 / k.depth, 1.0);
            for (int32_t i = 0; i < n; ++i) {
                const double L = x.L[i] * static_cast<double>(k.inputGain);
                const double R = x.R[i] * static_cast<double>(k.inputGain);
                const double D = L - R, M = L + R;
                // With the filters off, a fixed 0.56 takes the place of the front and rear
                // filters. Depth scales only the front part, boost scales front and rear. With the
                // defaults and gained inputs L = 1, R = 0, front is 0.3528 and rear 0.3976, so the
                // left output is 0.125 + 0.3528 + 0.355 + 0.6476 * 1.6 = 1.86896 and the right is
                // -0.3528 + 0.355 - 1.03616 = -1.03396.
                const double front = D * 0.63 * 0.56 * k.boost * k.depth;
                const double rear = 2.0 * D * 0.56 * 0.355 * k.boost;
                const double wantL = g * L + front + 0.355 * M + (0.25 * D + rear) * (1 + k.ambra);
                const double wantR = g * R - front + 0.355 * M - (0.25 * D + rear) * (1 + k.ambra);
                ASSERT_NEAR(out.L[i], wantL, 2e-6) << i;
                ASSERT_NEAR(out.R[i], wantR, 2e-6) << i;
            }
            for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(c.s->state[w], 0.5f);
        }
    }
}

TEST(AbhdProcess, IdenticalInputsGiveDirectPlusSumPlusTheSaylaAddBack) {
    constexpr int32_t n = 256;
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c(&r);
        c.SurroundStageOnly();
        Pair io = Noise(n, 11);
        // Equal channels make the difference exactly zero, so the front and rear paths vanish and
        // only the direct and sum paths remain.
        io.R = io.L;
        const Pair x = io;
        // Declared outside the block loop so that its history runs on across both blocks, as the
        // core's does.
        FirstOrder sayla = AnalyticLenza(r.rate);
        for (int block = 0; block < 2; ++block) {
            ASSERT_EQ(c.RunInPlace(io, n), ORV_OK);
            for (int32_t i = 0; i < n; ++i) {
                const double y = 0.5 * x.L[i];  // input gain
                // The sum of two equal channels is 2y, so the sum gain of 0.355 becomes 0.71, and
                // the sayla output is added at its level of 0.5. At 48000 Hz a first sample of y =
                // 1 gives 0.125 + 0.71 + 0.5 * 1.9050 * 0.71, about 1.511.
                const double want = 0.125 * y + 0.71 * y + 0.5 * sayla(0.71 * y);
                ASSERT_NEAR(io.L[i], want, 2e-6) << block << ":" << i;
                ASSERT_EQ(io.L[i], io.R[i]) << i;
            }
            // The call overwrote io with its output, so the source is restored before the next
            // block.
            io = x;
        }
        // A zero difference leaves the six surround filters at exactly zero. The sayla block does
        // have history by now, but in its own record.
        for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(c.s->state[w], 0.0f);
    }
}

// A double-precision model of the surround stage from the published sets.
struct SurroundModel {
    // Coefficients come from the published table and not through the core's pointers, so a wrong
    // installed set shows as a mismatch. Gains and levels are read from the live record, which
    // lets a test change them without touching the model.
    FirstOrder f1, f2, f3, f4, f5, f6, sayla;
    SurroundModel(const RateCase& r)
        : f1(r.f[0]),
          f2(r.f[1]),
          f3(r.f[2]),
          f4(r.f[3]),
          f5(r.f[4]),
          f6(r.f[5]),
          sayla(AnalyticLenza(r.rate)) {}
    void operator()(double L, double R, const abhd_State* s, double* outL, double* outR) {
        const double D = L - R, M = L + R;
        double w1 = f1(D * s->differenceGain);
        // F1's output is kept because it feeds three branches: itself, F2 and F3. F3 must see this
        // value and not the blend formed in the next line, so the front signal is the weighted F1
        // output plus weighted F2 plus F3.
        const double hi = w1;
        w1 = s->frontBlendWeight * hi + s->frontMainWeight * f2(w1);
        w1 += f3(hi);
        w1 *= s->surroundBoostGain * s->surroundDepth;
        double sum = M * s->sumGain;
        // The add-back is filtered from the sum after its gain and then added to that same sum, so
        // changing sumGain scales both parts alike.
        sum += s->sayla->level * sayla(sum);
        const double g = std::min(0.125 / s->surroundDepth, 1.0);
        const double rearIn = 2.0 * D;
        // The rear signal is a low-pass branch through F6 plus a band formed by F4's high-pass
        // followed by F5's low-pass. Boost applies to it below, but depth does not.
        double rear = 0.34 * f6(rearIn) + 0.665 * f5(f4(rearIn));
        rear *= s->rearGain * s->surroundBoostGain;
        const double a = 1.0 + s->ambraLevel;
        *outL = g * L + w1 + sum + (0.25 * D + rear) * a;
        *outR = g * R - w1 + sum + (-0.25 * D - rear) * a;
    }
};

TEST(AbhdProcess, SurroundStageFollowsItsFilterModelAcrossBlocks) {
    constexpr int32_t n = 160;
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c(&r);
        c.SurroundStageOnly();
        // Both values differ from 1 so that a missing factor is visible. They give a direct gain
        // of 0.25, a front factor of 1.3 * 0.5 = 0.65 and a rear factor of 0.355 * 1.3 = 0.4615.
        c.s->surroundBoostGain = 1.3f;
        c.s->surroundDepth = 0.5f;
        SurroundModel model(r);
        for (int block = 0; block < 4; ++block) {
            // Fresh noise for each block against one continuous model means that state lost or
            // reset at a block boundary shows in the first samples of the next block.
            Pair in = Noise(n, 100 + block), out(n);
            const Pair x = in;
            ASSERT_EQ(c.Run(in, out, n), ORV_OK);
            for (int32_t i = 0; i < n; ++i) {
                double wl, wr;
                model(0.5 * x.L[i], 0.5 * x.R[i], c.s, &wl, &wr);
                ASSERT_NEAR(out.L[i], wl, 1e-5) << block << ":" << i;
                ASSERT_NEAR(out.R[i], wr, 1e-5) << block << ":" << i;
            }
        }
    }
}

// ---- Paths ------------------------------------------------------------------------------

TEST(AbhdProcess, SurroundOffReachesTheSpaceHighPassUnchanged) {
    constexpr int32_t n = 128;
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c(&r);
        c.SurroundStageOnly();
        c.s->surroundEnable = 0;
        c.s->spaceHpf->head.enable = 1;
        ASSERT_EQ(spacehpf_SetCutoff(c.s->spaceHpf, 5), ORV_OK);

        Recorder refAlloc;
        spacehpf_State* ref = nullptr;
        ASSERT_EQ(spacehpf_Create(&ref, nullptr, Recorder::Fn, &refAlloc), ORV_OK);
        ASSERT_EQ(r.hpfSetup(ref), ORV_OK);
        ASSERT_EQ(spacehpf_SetCutoff(ref, 5), ORV_OK);
        for (int block = 0; block < 2; ++block) {
            Pair in = Noise(n, 20 + block), out(n);
            Pair want = in;
            // The reference receives the input with the core's default input gain already applied,
            // because the core applies that gain ahead of every stage.
            for (float& v : want.L) v *= 0.5f;
            for (float& v : want.R) v *= 0.5f;
            orv_ChannelSet w = want.Set();
            ASSERT_EQ(spacehpf_Process(ref, &w, n), ORV_OK);
            ASSERT_EQ(c.Run(in, out, n), ORV_OK);
            // Exact equality is intended: the same routine with the same coefficients, history and
            // input has to give the same bits, so any extra arithmetic on this path fails.
            EXPECT_EQ(out.L, want.L);
            EXPECT_EQ(out.R, want.R);
        }
    }
}

TEST(AbhdProcess, VivraAndLenzaBlocksAreAddedBackOntoTheirChannels) {
    constexpr int32_t n = 96;
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        Core c(&r);
        c.SurroundStageOnly();
        c.s->surroundEnable = 0;
        c.s->head.inputGain = 1.0f;
        // One filter type per channel, with the opposite two left off, so a swapped channel or
        // filter cannot cancel out.
        c.s->vivraL->enable = 1;
        c.s->lenzaR->enable = 1;
        // The free-standing filters start with zero state and no coefficients. They take the
        // default levels, 0.6 and 0.4, which the core's own blocks still have.
        orv_FeatureFilter vivra{1, 0.6f, nullptr, {}}, lenza{1, 0.4f, nullptr, {}};
        featurefilter_SetBiquad(&vivra, featurefilter_VivraSet(r.rate));
        featurefilter_SetFirstOrder(&lenza, featurefilter_LenzaSet(r.rate));
        Pair io = Noise(n, 31);
        Pair want = io;
        std::vector<float> scratch(n);
        ASSERT_EQ(featurefilter_AddBackBiquad(&vivra, want.L.data(), scratch.data(), n), ORV_OK);
        ASSERT_EQ(featurefilter_AddBackFirstOrder(&lenza, want.R.data(), scratch.data(), n),
                  ORV_OK);
        ASSERT_EQ(c.RunInPlace(io, n), ORV_OK);
        EXPECT_EQ(io.L, want.L);
        EXPECT_EQ(io.R, want.R);
    }
}

// The spatialiser mode decides the sign of the mix: 1 gives bass minus spatial signal, 2 gives
// their sum. The lvhd mode decides whether the right channel has bass of its own (1) or shares the
// left's (0).
struct Orv3dCase {
    uint32_t orv3dMode;
    uint32_t lvhdMode;
    bool vivraLeft;
};

TEST(AbhdProcess, Orv3dConfigurationCombinesTheSpatialiserWithTheBass) {
    const Orv3dCase cases[] = {{1, 1, false}, {2, 1, false}, {1, 0, false}, {2, 0, true}};
    constexpr int32_t n = 128;
    for (const RateCase& r : kRates) {
        for (const Orv3dCase& k : cases) {
            SCOPED_TRACE(testing::Message()
                         << r.rate << " orv3d mode " << k.orv3dMode << " lvhd mode " << k.lvhdMode);
            // The second core is never run as a whole. Its lvhd and orv3d are called one at a
            // time, and they need histories separate from those of the core under test.
            Core c(&r), ref(&r);
            for (Core* x : {&c, &ref}) {
                x->SurroundStageOnly();
                x->s->lvhd->enable = 1;
                x->s->lvhd->mode = k.lvhdMode;
                x->s->orv3d->mode = k.orv3dMode;
                x->s->mixConfig = 3;
            }
            c.s->vivraL->enable = k.vivraLeft ? 1 : 0;
            c.s->spaceHpf->head.enable = 1;  // never run in this configuration
            spacehpf_State* hpf = c.s->spaceHpf;
            // Known non-zero history in a stage that must not run; the same values are checked
            // after both blocks.
            hpf->cascade->state[0] = 0.25f;
            hpf->cascade->state[1] = -0.25f;
            orv_FeatureFilter vivra{1, 0.6f, nullptr, {}};
            featurefilter_SetBiquad(&vivra, featurefilter_VivraSet(r.rate));

            for (int block = 0; block < 2; ++block) {
                Pair in = Noise(n, 40 + block), out(n);
                // Reference: the bass kept apart, the spatialiser, then the combination.
                Pair y = in;
                for (float& v : y.L) v *= 0.5f;
                for (float& v : y.R) v *= 0.5f;
                orv_ChannelSet yy = y.Set();
                float* ws = ref.Workspace(n);
                // Keeps the bass in the workspace instead of mixing it into the channels. On the
                // core under test nobody sets this flag; the core has to do so, as the check after
                // the run shows.
                ref.s->lvhd->separateBass = 1;
                ASSERT_EQ(lvhd_Process(ref.s->lvhd, &yy, n, ws), ORV_OK);
                // The kept bass starts at the workspace address rounded up to 8 bytes, so the same
                // rounding is repeated here. The left bass fills the first n floats, and in lvhd
                // mode 1 the right bass fills the next n.
                const float* W = reinterpret_cast<const float*>(
                    (reinterpret_cast<uintptr_t>(ws) + 7u) & ~uintptr_t{7});
                const std::vector<float> bl(W, W + n);
                const std::vector<float> br =
                    k.lvhdMode == 1 ? std::vector<float>(W + n, W + 2 * n) : bl;
                std::vector<float> ows(4 * n + 2);
                ASSERT_EQ(orv3d_Process(ref.s->orv3d, &yy, &yy, n, ows.data()), ORV_OK);
                Pair want = y;
                for (int32_t i = 0; i < n; ++i) {
                    if (k.orv3dMode == 1) {
                        want.L[i] = bl[i] - y.L[i];
                        want.R[i] = br[i] - y.R[i];
                    } else {
                        want.L[i] = y.L[i] + bl[i];
                        want.R[i] = y.R[i] + br[i];
                    }
                }
                if (k.vivraLeft) {
                    std::vector<float> v = y.L;  // the spatialiser's output, before the bass
                    ASSERT_EQ(featurefilter_RenderBiquad(&vivra, v.data(), n), ORV_OK);
                    // The filtered copy is added after the bass. Float addition depends on its
                    // order, so adding it earlier could break the exact comparison below.
                    for (int32_t i = 0; i < n; ++i) want.L[i] += v[i];
                }
                ASSERT_EQ(c.Run(in, out, n), ORV_OK);
                EXPECT_EQ(out.L, want.L);
                EXPECT_EQ(out.R, want.R);
                EXPECT_EQ(c.s->lvhd->separateBass, 1u);
            }
            EXPECT_EQ(hpf->cascade->state[0], 0.25f);
            EXPECT_EQ(hpf->cascade->state[1], -0.25f);
        }
    }
}

TEST(AbhdProcess, SurroundPathAddsTheBassIntoTheChannels) {
    constexpr int32_t n = 64;
    Core c(&kRates[1]), ref(&kRates[1]);
    c.SurroundStageOnly();
    c.s->surroundEnable = 0;
    c.s->lvhd->enable = 1;
    c.s->lvhd->separateBass = 1;  // the core clears it on this path
    Pair in = Noise(n, 50), out(n);
    Pair want = in;
    for (float& v : want.L) v *= 0.5f;
    for (float& v : want.R) v *= 0.5f;
    orv_ChannelSet w = want.Set();
    // This lvhd still has its default separateBass of 0, so it mixes the bass into the channels
    // itself, which the core is expected to do on this path too.
    ASSERT_EQ(lvhd_Process(ref.s->lvhd, &w, n, ref.Workspace(n)), ORV_OK);
    ASSERT_EQ(c.Run(in, out, n), ORV_OK);
    EXPECT_EQ(c.s->lvhd->separateBass, 0u);
    EXPECT_EQ(out.L, want.L);
    EXPECT_EQ(out.R, want.R);
}

TEST(AbhdProcess, InputGainScalesTheCallersBuffersAndOutputGainTheResult) {
    Core c(&kRates[2]);
    c.SurroundStageOnly();
    c.s->surroundEnable = 0;
    c.s->head.outputGain = 2.0f;
    Pair in = Noise(40, 60), out(40);
    const Pair x = in;
    ASSERT_EQ(c.Run(in, out, 40), ORV_OK);
    for (int32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(in.L[i], x.L[i] * 0.5f);
        EXPECT_EQ(in.R[i], x.R[i] * 0.5f);
        // Gains of 0.5 and 2.0 are powers of two and only move the exponent, so the exact
        // comparison is sound. The output gain reaches the result only: the input buffer keeps
        // just the factor 0.5.
        EXPECT_EQ(out.L[i], x.L[i] * 0.5f * 2.0f);
    }
}

TEST(AbhdProcess, DisabledCoreCopiesWithTheBypassGainAndLeavesTheInputAlone) {
    Core c(&kRates[0]);
    c.s->head.enable = 0;
    c.s->head.bypassGain = 0.25f;
    Pair in = Noise(50, 70), out(50);
    const Pair x = in;
    orv_ChannelSet i = in.Set(), o = out.Set();
    ASSERT_EQ(abhd_Process(c.s, &i, &o, 50, nullptr), ORV_OK);  // needs no workspace
    EXPECT_EQ(in.L, x.L);
    // The bypass gain replaces the input and output gains. The input gain is still 0.5 here, so
    // applying it by mistake would halve the result.
    for (int32_t k = 0; k < 50; ++k) {
        EXPECT_EQ(out.L[k], x.L[k] * 0.25f);
        EXPECT_EQ(out.R[k], x.R[k] * 0.25f);
    }
    for (int w = 0; w < abhd_kStateWords; ++w) EXPECT_EQ(c.s->state[w], 0.0f);
}

TEST(AbhdProcess, DefaultBlocksRunWithoutAllocatingAndStayFinite) {
    for (const RateCase& r : kRates) {
        Core c(&r);
        // One core runs both configurations in turn without a new setup, so the switch itself is
        // covered, with history left over from the first.
        for (uint32_t config : {259u, 3u}) {
            c.s->mixConfig = config;
            c.s->spaceHpf->head.enable = 1;
            Pair io = Noise(256, 80);
            orv_ChannelSet p = io.Set();
            // The workspace is taken before the counter starts, because filling its vector may
            // allocate.
            float* ws = c.Workspace(256);
            alloc_probe::Counter count;
            ASSERT_EQ(abhd_Process(c.s, &p, &p, 256, ws), ORV_OK);
            EXPECT_EQ(count.Allocations(), 0u);
            for (int32_t i = 0; i < 256; ++i) {
                ASSERT_TRUE(std::isfinite(io.L[i]));
                ASSERT_TRUE(std::isfinite(io.R[i]));
            }
        }
    }
}

}  // namespace
