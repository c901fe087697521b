// The RXHP headphone chain: its allocation sequence and caller-block layout, its defaults and
// setters, the per-rate setup (LFE low-pass against its printed values and its defining
// response, every stage's tables installed, failures of a stage reported), the passive-matrix
// identities the structure implies (L = R leaves both ears equal with no surround; R = -L
// leaves the ears opposite with no centre), the decoder's silent start, the Sayla, disabled
// and soft-limiter paths, the workspace bound and the refusals, at 48000, 44100 and 32000 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/rxhp/rxhp.h"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One row per supported rate: the chain's own setup function, the virtualiser's matching one for
// building reference ears, and the values a setup at that rate must install. The window and the
// delay grow with the rate: 139/48000 and 92/32000 are both about 0.0029, and 26/48000 and
// 17/32000 are both about 0.00054.
struct Rate {
    int32_t rate;
    int32_t (*setup)(rxhp_State*);
    int32_t (*hporbSetup)(hporb_State*);
    int32_t window;
    int32_t delay;
    // The feedback terms c3 and c4 are added, not subtracted, so the denominator is 1 - c3 z^-1 -
    // c4 z^-2. At 48000 Hz the DC gain is 4 x 2.72138e-05 / (1 - 1.98519063 + 0.985299528), about
    // 0.9996.
    float lfe[5];  // the printed LFE low-pass {b0, b1, b2, c3, c4}
};

const Rate kRates[] = {
    {48000,
     rxhp_SetSampleRate48k,
     hporb_SetSampleRate48k,
     139,
     26,
     {2.72138077e-05f, 5.44276154e-05f, 2.72138077e-05f, 1.98519063f, -0.985299528f}},
    {44100,
     rxhp_SetSampleRate44k,
     hporb_SetSampleRate44k,
     128,
     24,
     {3.22189735e-05f, 6.4437947e-05f, 3.22189735e-05f, 1.983881f, -0.984009922f}},
    {32000,
     rxhp_SetSampleRate32k,
     hporb_SetSampleRate32k,
     92,
     17,
     {6.10061797e-05f, 0.000122012359f, 6.10061797e-05f, 1.97778654f, -0.978030503f}},
};

// A recording allocator: sizes in order, a request that fails, blocks handed out unaligned and
// filled with a marker.
struct Alloc {
    // The callback hands out pointers into these buffers. When the outer vector grows it moves the
    // inner vectors, which keep their heap storage, so blocks given earlier stay valid while the
    // Alloc lives.
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<uint32_t> sizes;
    // Zero-based index of the request to refuse; -1 matches no request, so nothing fails.
    int failAt = -1;
    static void* Fn(uint32_t size, uint32_t, void* ctx) {
        Alloc* a = static_cast<Alloc*>(ctx);
        // The size is recorded before the refusal is decided, so a failed request still shows up
        // in sizes. It adds no entry to blocks, so after a failure the indices of the two vectors
        // no longer agree.
        a->sizes.push_back(size);
        if (static_cast<int>(a->sizes.size()) - 1 == a->failAt) return nullptr;
        // The 8 spare bytes leave 4 before and 4 after the requested size. Heap storage is
        // normally aligned to at least 8, so the offset of 4 forces the chain to align its records
        // itself.
        a->blocks.emplace_back(size + 8, 0xAB);
        return a->blocks.back().data() + 4;
    }
};

// Request sizes in order. Request 0 is the chain's record, 1 to 3 the decoder's, 4 the passive
// matrix, 5 the Sayla filter, 6 and 7 the virtualiser and its inner state, 8 and 9 the two Vivra
// filters, 10 and 11 the bass enhancer, 12 the soft limiter.
const std::vector<uint32_t> kSequence = {96, 120, 576, 36, 24, 48, 72, 520, 48, 48, 520, 164, 24};

// A chain in its own caller block, optionally set up for a rate.
struct Chain {
    // Owns the memory that s points into. A copied Chain would get a new block but keep the s of
    // the first one, so the tests construct each chain separately.
    std::vector<unsigned char> block = std::vector<unsigned char>(rxhp_BlockSize() + 8);
    rxhp_State* s = nullptr;
    // Creates the chain with its defaults only; no rate tables are installed yet. The start at
    // offset 1 is deliberately unaligned. EXPECT is used because a fatal ASSERT returns from the
    // function, which gtest does not allow in a constructor.
    Chain() { EXPECT_EQ(rxhp_Create(&s, block.data() + 1, nullptr, nullptr), ORV_OK); }
    explicit Chain(const Rate& r) : Chain() { EXPECT_EQ(r.setup(s), ORV_OK); }
    // Everything after the matrix switched off: no Sayla, no Vivra, the bass enhancer passing
    // the signal through.
    void MatrixOnly() {
        s->decoderEnable = 0;
        s->sayla->enable = 0;
        s->vivraL->enable = 0;
        s->vivraR->enable = 0;
        s->lvhd->enable = 0;
        // With the enhancer disabled its bypass gain still scales the signal, so it has to be 1
        // for the ears to come through unchanged.
        s->lvhd->bypassGain = 1.0f;
    }
};

// The same seed, length and amplitude give the same signal within a build, which lets a test
// regenerate an input after the chain has overwritten it. The standard fixes the mt19937 stream
// but not the distribution's algorithm, so exact samples may differ between standard libraries.
std::vector<float> Noise(int n, unsigned seed, float amp = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> x(n);
    for (float& v : x) v = u(gen);
    return x;
}

std::vector<float> Sine(int n, double f, int rate, float amp) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = amp * static_cast<float>(std::sin(2 * kPi * f * i / rate));
    return x;
}

// Runs the chain over whole signals in blocks of the given lengths (cycled).
void RunChain(rxhp_State* s, std::vector<float>& L, std::vector<float>& R,
              const std::vector<int>& sizes = {256}) {
    // Sized for 512 samples, so no entry in sizes may be larger, and each must be positive for the
    // loop to advance. The offset of 4 hands the chain a workspace off 8-byte alignment.
    std::vector<unsigned char> ws(rxhp_WorkspaceBytes(512) + 8);
    const int total = static_cast<int>(L.size());
    for (int pos = 0, k = 0; pos < total; ++k) {
        // The last block is cut to what is left: 600 samples with the default sizes run as 256,
        // 256 and 88.
        const int n = std::min(sizes[k % sizes.size()], total - pos);
        orv_ChannelSet io{L.data() + pos, R.data() + pos};
        // The chain works in place, so L and R hold the output afterwards and callers must copy
        // the input first if they need it. A failed ASSERT leaves only this helper; the calling
        // test goes on.
        ASSERT_EQ(rxhp_Process(s, &io, n, ws.data() + 4), ORV_OK);
        pos += n;
    }
}

// The ears a fresh virtualiser of the rate renders from six hand-built channels.
void Render(const Rate& r, std::vector<float> six[6], std::vector<float>& L,
            std::vector<float>& R) {
    // A new state for each call means the reference starts from silence, like a chain that has
    // just been set up. A chain that has already processed audio would not match it.
    hporb_State st;
    hporb_Inner inner;
    ASSERT_EQ(hporb_Init(&st, &inner), ORV_OK);
    ASSERT_EQ(r.hporbSetup(&st), ORV_OK);
    const int n = static_cast<int>(six[0].size());
    L.assign(n, 0.0f);
    R.assign(n, 0.0f);
    std::vector<float> ws(4 * n + 8);
    float* in[6];
    for (int k = 0; k < 6; ++k) in[k] = six[k].data();
    orv_ChannelSet out{L.data(), R.data()};
    // The whole signal goes through in one call, while the chain under test gets it in short
    // blocks. Comparing the two therefore also checks that the virtualiser carries its state
    // across block edges.
    ASSERT_EQ(hporb_Process(&st, in, &out, n, ws.data()), ORV_OK);
}

// Transposed direct form II over a whole signal with the given {b0, b1, b2, c3, c4}.
std::vector<float> Biquad(const std::vector<float>& x, const float* c) {
    std::vector<float> y(x.size());
    float s1 = 0.0f, s2 = 0.0f;
    for (size_t i = 0; i < x.size(); ++i) {
        // The output is formed from the old s1, then s1 is rebuilt from the old s2, and only then
        // is s2 overwritten; changing the order would mix samples. For an impulse at 48000 Hz the
        // first output is b0 = 2.72e-05 and the second is b1 + c3 x b0, about 1.085e-04.
        const float v = c[0] * x[i] + s1;
        s1 = (c[1] * x[i] + s2) + c[3] * v;
        s2 = c[4] * v + c[2] * x[i];
        y[i] = v;
    }
    return y;
}

// The six channels of the passive matrix for an input pair (after the chain's input gain g),
// built from the matrix formulas, LFE through the printed low-pass.
void PassiveChannels(const Rate& r, const std::vector<float>& L, const std::vector<float>& R,
                     float g, std::vector<float> six[6]) {
    const size_t n = L.size();
    for (int k = 0; k < 6; ++k) six[k].assign(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // With the default input gain of 0.5, L = R = 1 gives a = b = 0.25, a centre of 0.355 and
        // a surround of 0. L = 1 with R = -1 gives a centre of 0 and surrounds of 0.355 and
        // -0.355.
        const float a = 0.5f * (L[i] * g);
        const float b = 0.5f * (R[i] * g);
        six[0][i] = a;
        six[1][i] = b;
        six[2][i] = 0.71f * a + 0.71f * b;
        six[4][i] = 0.71f * a - 0.71f * b;
        six[5][i] = -six[4][i];
    }
    // The LFE is the filtered centre, so it has to wait until the loop has filled channel 2. The
    // filter starts from zero state, as the chain's does right after a setup.
    six[3] = Biquad(six[2], r.lfe);
}

// Largest magnitude from index from onward, so a test can leave out a settling period. An empty
// range gives 0.
float Peak(const std::vector<float>& x, size_t from = 0) {
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// ---- Creation ---------------------------------------------------------------------------

TEST(RxhpCreate, RequestsEveryBlockInItsFixedOrderAndLinksAlignedRecords) {
    Alloc a;
    // The handle starts as a non-null dummy, so the checks after the call see what rxhp_Create
    // wrote rather than an initial null.
    rxhp_State* s = reinterpret_cast<rxhp_State*>(1);
    ASSERT_EQ(rxhp_Create(&s, nullptr, Alloc::Fn, &a), ORV_OK);
    // Comparing the whole vector pins the number of requests as well as their sizes and order.
    EXPECT_EQ(a.sizes, kSequence);
    ASSERT_NE(s, nullptr);
    const void* records[] = {
        s,         s->decoder, s->passive, s->sayla,      s->virtualiser, s->virtualiser->inner,
        s->vivraL, s->vivraR,  s->lvhd,    s->softLimiter};
    for (const void* p : records) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    }
    // The record, the passive matrix, the virtualiser's two blocks and the soft limiter are the
    // chain's own requests 0, 4, 6, 7 and 12, each rounded up to 8.
    const int own[] = {0, 4, 6, 7, 12};
    const void* ownRecords[] = {s, s->passive, s->virtualiser, s->virtualiser->inner,
                                s->softLimiter};
    for (int k = 0; k < 5; ++k) {
        const unsigned char* given = a.blocks[own[k]].data() + 4;
        // The outer remainder turns a step of 8 into 0 for an address that is already aligned: an
        // address ending in 4 moves up by 4, one ending in 0 stays. Indexing blocks by request
        // number works here because no request was refused.
        EXPECT_EQ(ownRecords[k], given + (8 - reinterpret_cast<uintptr_t>(given) % 8) % 8) << k;
    }
    EXPECT_EQ(s->virtualiser->head.enable, 1u);
    EXPECT_EQ(s->virtualiser->head.inputGain, 1.0f);
    EXPECT_EQ(s->virtualiser->head.outputGain, 1.0f);
    EXPECT_EQ(s->virtualiser->head.bypassGain, 0.71f);
    // The low-pass table stays null until a per-rate setup installs it.
    EXPECT_EQ(s->passive->lfeLowpass, nullptr);
    EXPECT_EQ(s->passive->state[0], 0.0f);
}

// Refuses each of the 13 requests in turn. Later requests are still expected after a refusal, so
// the recorded sizes tell whether creation ran through to its end before reporting the error.
TEST(RxhpCreate, AFailedRequestStillMakesEveryLaterRequestAndLeavesTheHandleNull) {
    for (int fail = 0; fail < static_cast<int>(kSequence.size()); ++fail) {
        Alloc a;
        a.failAt = fail;
        rxhp_State* s = reinterpret_cast<rxhp_State*>(1);
        EXPECT_EQ(rxhp_Create(&s, nullptr, Alloc::Fn, &a), ORV_ERR_ALLOC) << fail;
        EXPECT_EQ(s, nullptr);
        // The decoder asks for its phase block only when its first two requests succeeded.
        std::vector<uint32_t> expected = kSequence;
        // Requests 1 and 2 are the decoder's first two, and index 3 is its 36-byte phase block, so
        // 12 sizes remain in these two cases. A refusal of request 3 itself is still recorded and
        // leaves the full list.
        if (fail == 1 || fail == 2) expected.erase(expected.begin() + 3);
        EXPECT_EQ(a.sizes, expected) << fail;
        // The chain's own record is left as the callback handed it over.
        if (fail != 0) {
            // With request 0 refused, blocks[0] would belong to request 1, hence the guard above.
            // The comparison covers the spare bytes around the record too, so it also catches a
            // write just outside it.
            const std::vector<unsigned char>& rec = a.blocks[0];
            EXPECT_TRUE(std::all_of(rec.begin(), rec.end(), [](unsigned char c) {
                return c == 0xAB;
            })) << fail;
        }
    }
}

TEST(RxhpCreate, ACallerBlockCarvesEveryItemAtItsOffsetAndNothingBeyond) {
    // The marker fills the block and 64 extra bytes, so a write before the start or past the end
    // shows up as a changed byte.
    std::vector<unsigned char> block(rxhp_BlockSize() + 64, 0xCD);
    rxhp_State* s = nullptr;
    unsigned char* start = block.data() + 3;
    ASSERT_EQ(rxhp_Create(&s, start, nullptr, nullptr), ORV_OK);
    // Offsets are measured from the first address at or after start that is a multiple of 8. If
    // the buffer itself is aligned, start is at 3 and base at 8.
    const unsigned char* base = start + (8 - reinterpret_cast<uintptr_t>(start) % 8) % 8;
    auto at = [&](const void* p) { return static_cast<const unsigned char*>(p) - base; };
    EXPECT_EQ(at(s), 0);
    // The offsets are not running sums of the request sizes: the decoder sits at 88 although
    // request 0 asks for 96 bytes. Changing the size of one record moves the ones behind it, so
    // the later offsets have to be updated together.
    EXPECT_EQ(at(s->decoder), 88);
    EXPECT_EQ(at(s->passive), 816);
    EXPECT_EQ(at(s->sayla), 840);
    EXPECT_EQ(at(s->virtualiser), 888);
    EXPECT_EQ(at(s->virtualiser->inner), 952);
    EXPECT_EQ(at(s->vivraL), 1472);
    EXPECT_EQ(at(s->vivraR), 1520);
    EXPECT_EQ(at(s->lvhd), 1568);
    EXPECT_EQ(at(s->softLimiter), 2240);
    const size_t end = static_cast<size_t>(base - block.data()) + rxhp_kBlockBytes;
    ASSERT_LE(end, block.size());
    for (size_t i = end; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCD) << i;
    for (const unsigned char* p = block.data(); p < start; ++p) ASSERT_EQ(*p, 0xCD);
}

TEST(RxhpCreate, RefusesANullOutPointerOrNoSourceOfMemory) {
    rxhp_State* s = reinterpret_cast<rxhp_State*>(1);
    // The null context would be dereferenced by Alloc::Fn if it were called, so the out pointer
    // has to be checked before the first request. The next call has a valid out pointer but no
    // source of memory, and must still clear the handle.
    EXPECT_EQ(rxhp_Create(nullptr, nullptr, Alloc::Fn, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(rxhp_Create(&s, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(s, nullptr);
}

TEST(RxhpDefaults, WriteTheChainsAndItsStagesStartingValues) {
    // No rate is set up here, so the values checked below come from creation alone.
    Chain c;
    rxhp_State* s = c.s;
    EXPECT_EQ(s->head.enable, 1u);
    EXPECT_EQ(s->head.inputGain, 0.5f);
    EXPECT_EQ(s->head.outputGain, 1.0f);
    EXPECT_EQ(s->head.bypassGain, 0.5f);
    EXPECT_EQ(s->decoderEnable, 1u);
    EXPECT_EQ(s->decoder->mode, static_cast<uint32_t>(rxdecoder_kModeCinema));
    EXPECT_EQ(s->decoder->inputGain, 1.0f);
    for (const orv_FeatureFilter* f : {s->sayla, s->vivraL, s->vivraR}) {
        EXPECT_EQ(f->enable, 1u);
        EXPECT_EQ(f->level, 0.0f);
    }
    const lvhd_State* b = s->lvhd;
    EXPECT_EQ(b->enable, 1u);
    EXPECT_EQ(b->inputGain, 1.0f);
    EXPECT_EQ(b->outputGain, 1.0f);
    EXPECT_EQ(b->bypassGain, 1.0f);
    EXPECT_EQ(b->audioSize, 1u);
    EXPECT_EQ(b->analysisSize, 1u);
    EXPECT_EQ(b->separateBass, 0u);
    EXPECT_EQ(b->level, 0.6f);
    EXPECT_EQ(b->mode, 0u);
    EXPECT_EQ(b->levelIndependent, 1u);
    EXPECT_EQ(b->splitAnalysis, 0u);
    EXPECT_EQ(b->referenceGain, 1.0f);
    EXPECT_EQ(b->clarityLevel, 0.5f);
    EXPECT_EQ(b->clarityMix, 0.2f);
    EXPECT_EQ(b->compressorLevel, 0.25f);  // from the bass enhancer's own defaults
    EXPECT_EQ(b->gainCeiling, 8.0f);
    EXPECT_EQ(s->softLimiter->enable, 0u);
    EXPECT_EQ(s->softLimiter->minimumGain, 0.4375f);
    // Indices 0 and 1 give 4 and 3; the indices past them and a negative one give 0.
    EXPECT_EQ(rxhp_GetVersion(0), 4u);
    EXPECT_EQ(rxhp_GetVersion(1), 3u);
    EXPECT_EQ(rxhp_GetVersion(2), 0u);
    EXPECT_EQ(rxhp_GetVersion(3), 0u);
    EXPECT_EQ(rxhp_GetVersion(4), 0u);
    EXPECT_EQ(rxhp_GetVersion(-1), 0u);
}

TEST(RxhpSetters, AcceptZeroToOneAndOtherwiseChangeNothing) {
    Chain c;
    struct Case {
        float v;
        int32_t status;
    };
    // Both ends of the range are accepted. NaN compares false with everything, so a setter that
    // only tested for below 0 or above 1 would let it through; this case pins the refusal.
    const Case cases[] = {{0.0f, ORV_OK},         {0.25f, ORV_OK},
                          {1.0f, ORV_OK},         {-0.01f, ORV_ERR_RANGE},
                          {1.01f, ORV_ERR_RANGE}, {std::nanf(""), ORV_ERR_RANGE}};
    for (const Case& k : cases) {
        // The marker 0.7 is written again for each case, because an accepted value from the case
        // before would otherwise hide a refused call that still stored something.
        c.s->vivraL->level = c.s->vivraR->level = 0.7f;
        c.s->lvhd->clarityLevel = 0.7f;
        c.s->lvhd->clarityMix = 0.7f;
        EXPECT_EQ(rxhp_SetVivraLevel(c.s, k.v), k.status);
        EXPECT_EQ(rxhp_SetBassClarityLevel(c.s, k.v), k.status);
        if (k.status == ORV_OK) {
            EXPECT_EQ(c.s->vivraL->level, k.v);
            EXPECT_EQ(c.s->vivraR->level, k.v);
            EXPECT_EQ(c.s->lvhd->clarityLevel, k.v);
            // The mix falls with the square of the distance from 1: level 0 gives 0.5, level 0.5
            // gives the default 0.2 and level 1 gives 0.1. It is computed in double and rounded to
            // float once, which the exact comparison depends on.
            const double rest = 1.0 - k.v;
            EXPECT_EQ(c.s->lvhd->clarityMix, static_cast<float>(0.4 * rest * rest + 0.1));
        } else {
            EXPECT_EQ(c.s->vivraL->level, 0.7f);
            EXPECT_EQ(c.s->vivraR->level, 0.7f);
            EXPECT_EQ(c.s->lvhd->clarityLevel, 0.7f);
            EXPECT_EQ(c.s->lvhd->clarityMix, 0.7f);
        }
    }
    // The last case was refused, so the marker is still there and the next call visibly replaces
    // it: 0.4 x 0.75 x 0.75 + 0.1 = 0.325.
    EXPECT_EQ(c.s->lvhd->clarityMix, 0.7f);
    ASSERT_EQ(rxhp_SetBassClarityLevel(c.s, 0.25f), ORV_OK);
    EXPECT_EQ(c.s->lvhd->clarityMix, 0.325f);
    EXPECT_EQ(rxhp_SetVivraLevel(nullptr, 0.5f), ORV_ERR_RANGE);
    EXPECT_EQ(rxhp_SetBassClarityLevel(nullptr, 0.5f), ORV_ERR_RANGE);
}

// ---- Per-rate setup ---------------------------------------------------------------------

TEST(RxhpSetup, InstallsEveryStagesTablesAndClearsTheFilterStatesAtEachRate) {
    for (const Rate& r : kRates) {
        Chain c;
        rxhp_State* s = c.s;
        // Non-zero values are planted in the states before the setup. Without them the zero checks
        // below would pass even if the setup cleared nothing, since creation may already have left
        // zeros.
        s->passive->state[0] = s->passive->state[1] = 1.0f;
        s->sayla->state[0] = 1.0f;
        s->vivraL->state[1] = 1.0f;
        s->vivraR->state[0] = 1.0f;
        s->lvhd->inner->gain = 0.3f;  // the bass enhancer keeps its state
        s->softLimiter->gain = 0.5f;
        ASSERT_EQ(r.setup(s), ORV_OK) << r.rate;

        const common_BiquadCoefs* lfe = s->passive->lfeLowpass;
        // The pointer itself is compared: the matrix refers to the shared table for the rate.
        // ASSERT stops the test here, before the coefficients are read through the pointer.
        ASSERT_EQ(lfe, rxhp_LfeLowpass(r.rate));
        const float got[5] = {lfe->b0, lfe->b1, lfe->b2, lfe->c3, lfe->c4};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], r.lfe[k]) << r.rate << " " << k;
        EXPECT_EQ(s->passive->state[0], 0.0f);
        EXPECT_EQ(s->passive->state[1], 0.0f);
        EXPECT_EQ(s->sayla->coefs, &featurefilter_LenzaSet(r.rate)->b0);
        EXPECT_EQ(s->vivraL->coefs, &featurefilter_VivraSet(r.rate)->b0);
        EXPECT_EQ(s->vivraR->coefs, &featurefilter_VivraSet(r.rate)->b0);
        EXPECT_EQ(s->sayla->state[0], 0.0f);
        EXPECT_EQ(s->vivraL->state[1], 0.0f);
        EXPECT_EQ(s->vivraR->state[0], 0.0f);
        EXPECT_EQ(s->decoder->steering->window, r.window);
        EXPECT_EQ(s->virtualiser->delay, r.delay);
        // Entry 1 of the size table corresponds to the default audio and analysis sizes, both 1.
        EXPECT_EQ(s->lvhd->audioLowpass, s->lvhd->sizeTable[1].lowpass);
        EXPECT_EQ(s->lvhd->analysisRes1, s->lvhd->sizeTable[1].res1);
        EXPECT_EQ(s->lvhd->inner->gain, 0.3f);
        EXPECT_EQ(s->softLimiter->release, softlimiter_ReleaseFor(r.rate));
        EXPECT_EQ(s->softLimiter->gain, 1.0f);
    }
    EXPECT_EQ(rxhp_LfeLowpass(96000), nullptr);
}

TEST(RxhpSetup, TheLfeLowPassHasUnityGainAtDcAndIsThreeDecibelsDownAt80Hz) {
    for (const Rate& r : kRates) {
        const common_BiquadCoefs* c = rxhp_LfeLowpass(r.rate);
        auto gain = [&](double f) {
            // One sample of delay at frequency f, so the lambda evaluates the transfer function on
            // the unit circle in double. The denominator subtracts c3 and c4 because the filter
            // adds its feedback.
            const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / r.rate);
            const std::complex<double> num =
                double(c->b0) + double(c->b1) * z1 + double(c->b2) * z1 * z1;
            const std::complex<double> den = 1.0 - double(c->c3) * z1 - double(c->c4) * z1 * z1;
            return std::abs(num / den);
        };
        // The tolerance allows for float coefficients. At 48000 Hz the DC denominator is only
        // about 1.09e-04, so rounding c3 by 6e-08 already shifts the gain by about 0.05 percent.
        EXPECT_NEAR(gain(0.0), 1.0, 2e-3) << r.rate;
        // -3.0103 dB is 20 log10(1/sqrt(2)), the half-power point. The line at 800 Hz is one
        // decade higher, where a second-order slope gives about 40 dB, so -39 leaves a small
        // margin.
        EXPECT_NEAR(20 * std::log10(gain(80.0)), -3.0103, 0.02) << r.rate;
        EXPECT_LT(20 * std::log10(gain(800.0)), -39.0) << r.rate;  // 12 dB an octave
    }
}

TEST(RxhpSetup, AFailingStageSetupIsReportedAndTheOtherStagesStillRun) {
    Chain c;
    rxdecoder_Steering* steering = c.s->decoder->steering;
    // Taking away the steering pointer makes the decoder's setup fail. The low-pass and the
    // virtualiser's delay of 24 then show that the other stages still moved to 44100 Hz.
    c.s->decoder->steering = nullptr;
    EXPECT_EQ(rxhp_SetSampleRate44k(c.s), ORV_ERR_RANGE);
    EXPECT_EQ(c.s->passive->lfeLowpass, rxhp_LfeLowpass(44100));
    EXPECT_EQ(c.s->virtualiser->delay, 24);
    c.s->decoder->steering = steering;

    // The same check with a later stage failing: the decoder's window moves to the 32000 Hz value
    // of 92 while the virtualiser keeps 24 from the previous setup. The pointer is put back so
    // that the final setup can succeed.
    hporb_Inner* inner = c.s->virtualiser->inner;
    c.s->virtualiser->inner = nullptr;
    EXPECT_EQ(rxhp_SetSampleRate32k(c.s), ORV_ERR_RANGE);
    c.s->virtualiser->inner = inner;
    EXPECT_EQ(c.s->virtualiser->delay, 24);  // the failed stage kept its old rate
    EXPECT_EQ(c.s->decoder->steering->window, 92);

    EXPECT_EQ(rxhp_SetSampleRate32k(c.s), ORV_OK);
    EXPECT_EQ(rxhp_SetSampleRate48k(nullptr), ORV_ERR_RANGE);
}

// ---- Refusals ---------------------------------------------------------------------------

TEST(RxhpRefusals, BeforeAPerRateSetupProcessingIsRefusedAndTouchesNothing) {
    Chain c;
    std::vector<float> L = Noise(64, 1), R = Noise(64, 2);
    const std::vector<float> L0 = L, R0 = R;
    // The workspace is filled with a marker so that a refused call can be shown to have written
    // nothing there, as well as leaving the audio alone.
    std::vector<unsigned char> ws(rxhp_WorkspaceBytes(64), 0x5A);
    orv_ChannelSet io{L.data(), R.data()};
    EXPECT_EQ(rxhp_Process(c.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    // The refusal must hold on each route through the chain: the decoder first, then the passive
    // matrix, and last the disabled chain, which would only scale the signal.
    c.s->decoderEnable = 0;
    EXPECT_EQ(rxhp_Process(c.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    c.s->head.enable = 0;
    EXPECT_EQ(rxhp_Process(c.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(R, R0);
    EXPECT_TRUE(std::all_of(ws.begin(), ws.end(), [](unsigned char b) { return b == 0x5A; }));
}

TEST(RxhpRefusals, NullArgumentsAreRefusedWithRangeAndChangeNothing) {
    Chain c(kRates[0]);
    std::vector<float> L = Noise(32, 3), R = Noise(32, 4);
    const std::vector<float> L0 = L;
    std::vector<unsigned char> ws(rxhp_WorkspaceBytes(32));
    orv_ChannelSet io{L.data(), R.data()};
    orv_ChannelSet noLeft{nullptr, R.data()};
    EXPECT_EQ(rxhp_Process(nullptr, &io, 32, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(rxhp_Process(c.s, nullptr, 32, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(rxhp_Process(c.s, &noLeft, 32, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(rxhp_Process(c.s, &io, 32, nullptr), ORV_ERR_RANGE);
    // A single sample is enough to require a workspace; only an empty block gets by without one,
    // as the zero-length call below shows.
    EXPECT_EQ(rxhp_Process(c.s, &io, 1, nullptr), ORV_ERR_RANGE);
    lvhd_State* lvhd = c.s->lvhd;
    // A missing stage is found before any audio is changed: the call is refused and L still equals
    // its copy. The pointer is restored for the calls that follow.
    c.s->lvhd = nullptr;
    EXPECT_EQ(rxhp_Process(c.s, &io, 32, ws.data()), ORV_ERR_RANGE);
    c.s->lvhd = lvhd;
    EXPECT_EQ(L, L0);
    EXPECT_EQ(rxhp_Process(c.s, &io, 0, nullptr), ORV_OK);
    // A negative length counts as an empty block: it succeeds and leaves the samples as they were.
    EXPECT_EQ(rxhp_Process(c.s, &io, -3, ws.data()), ORV_OK);
    EXPECT_EQ(L, L0);
    // An enabled soft limiter that lost its rate would never recover: refused.
    c.s->softLimiter->enable = 1;
    c.s->softLimiter->release = 0.0f;
    EXPECT_EQ(rxhp_Process(c.s, &io, 32, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(L, L0);
    // The disabled path needs no workspace.
    c.s->head.enable = 0;
    // The release is still 0 from the step above, so the limiter is switched off again before the
    // disabled path is tried.
    c.s->softLimiter->enable = 0;
    EXPECT_EQ(rxhp_Process(c.s, &io, 32, nullptr), ORV_OK);
}

// ---- The passive matrix -----------------------------------------------------------------

TEST(RxhpPassive, MonoInputGivesEqualEarsWithNoSurroundAndMatchesTheMatrixRendered) {
    for (const Rate& r : kRates) {
        Chain c(r);
        c.MatrixOnly();
        const int n = 1500;
        std::vector<float> L = Noise(n, 11), R = L;
        std::vector<float> six[6];
        // The reference channels are built before RunChain, which overwrites L and R with the
        // ears.
        PassiveChannels(r, L, R, c.s->head.inputGain, six);
        // L = R: no surround, the centre and the LFE carry 0.71 x the (halved) input.
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(six[4][i], 0.0f);
            ASSERT_EQ(six[2][i], 0.71f * six[0][i] + 0.71f * six[0][i]);
        }
        std::vector<float> refL, refR;
        Render(r, six, refL, refR);
        // The cycle of 634 samples includes a block of one sample, and the 1500 samples end in a
        // shortened block of 232.
        RunChain(c.s, L, R, {256, 1, 77, 300});
        EXPECT_EQ(L, R) << r.rate;
        // The ears must equal each other exactly, but the reference only within 1e-6, which leaves
        // room for rounding when the chain groups its operations differently from the formulas.
        for (int i = 0; i < n; ++i) ASSERT_NEAR(L[i], refL[i], 1e-6f) << r.rate << " " << i;
    }
}

TEST(RxhpPassive, OppositeInputGivesOppositeEarsWithNoCentreAndMatchesTheMatrixRendered) {
    for (const Rate& r : kRates) {
        Chain c(r);
        c.MatrixOnly();
        const int n = 1500;
        std::vector<float> L = Noise(n, 12), R(n);
        // Negation is exact in floating point and rounding to nearest is symmetric about zero, so
        // the opposite sign can be demanded bit for bit in the output.
        for (int i = 0; i < n; ++i) R[i] = -L[i];
        std::vector<float> six[6];
        PassiveChannels(r, L, R, c.s->head.inputGain, six);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(six[2][i], 0.0f);
            ASSERT_EQ(six[3][i], 0.0f);
        }
        std::vector<float> refL, refR;
        Render(r, six, refL, refR);
        RunChain(c.s, L, R, {256, 13});
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(R[i], -L[i]) << r.rate << " " << i;
            ASSERT_NEAR(L[i], refL[i], 1e-6f) << r.rate << " " << i;
        }
    }
}

TEST(RxhpPassive, AnyStereoInputIsTheMatrixFormulasRenderedAndScaledByTheOutputGain) {
    for (const Rate& r : kRates) {
        Chain c(r);
        c.MatrixOnly();
        c.s->head.inputGain = 0.8f;
        c.s->head.outputGain = 2.0f;
        const int n = 1200;
        std::vector<float> L = Noise(n, 21), R = Noise(n, 22);
        std::vector<float> six[6];
        PassiveChannels(r, L, R, 0.8f, six);
        std::vector<float> refL, refR;
        Render(r, six, refL, refR);
        RunChain(c.s, L, R, {100});
        for (int i = 0; i < n; ++i) {
            // The output gain of 2 also doubles any rounding difference, so the tolerance is twice
            // that of the tests with unit gain.
            ASSERT_NEAR(L[i], 2.0f * refL[i], 2e-6f) << r.rate << " " << i;
            ASSERT_NEAR(R[i], 2.0f * refR[i], 2e-6f) << r.rate << " " << i;
        }
    }
}

TEST(RxhpPassive, AnyDecoderEnableOtherThanOneSelectsTheMatrixAndLeavesTheDecoderAlone) {
    for (const Rate& r : kRates) {
        Chain off(r), two(r);
        off.MatrixOnly();
        two.MatrixOnly();
        two.s->decoderEnable = 2;
        // Copied by value, since the test compares the steering state after the run with what it
        // was before.
        const rxdecoder_Steering before = *two.s->decoder->steering;
        std::vector<float> L1 = Noise(600, 5), R1 = Noise(600, 6), L2 = L1, R2 = R1;
        RunChain(off.s, L1, R1);
        RunChain(two.s, L2, R2);
        EXPECT_EQ(L1, L2);
        EXPECT_EQ(R1, R2);
        EXPECT_EQ(two.s->decoder->steering->phase, before.phase);
        EXPECT_EQ(two.s->decoder->steering->accL, before.accL);
        // The matrix sounds from the first sample.
        EXPECT_NE(L1[0], 0.0f);
    }
}

// ---- The decoder path ---------------------------------------------------------------------

TEST(RxhpDecoder, IsSilentForTheFirst23SamplesAfterASetupThenFadesIn) {
    for (const Rate& r : kRates) {
        Chain c(r);
        // These levels default to 0, which would make the stages add nothing. Raising them checks
        // that the silence holds with the later stages contributing.
        c.s->sayla->level = 0.2f;
        c.s->vivraL->level = c.s->vivraR->level = 0.1f;
        std::vector<float> L = Noise(400, 31), R = Noise(400, 32);
        // The first block of 10 ends inside the silent stretch, so the fade's position has to
        // carry over into the next block.
        RunChain(c.s, L, R, {10, 256});
        // The last stage sample already outputs V = T - step R, which rounding leaves a hair
        // away from 0; the 22 before it are exactly silent.
        for (int i = 0; i < 22; ++i) {
            ASSERT_EQ(L[i], 0.0f) << r.rate << " " << i;
            ASSERT_EQ(R[i], 0.0f) << r.rate << " " << i;
        }
        EXPECT_LT(std::max(std::fabs(L[22]), std::fabs(R[22])), 1e-6f);
        EXPECT_GT(Peak(L, 23), 0.0f);
        EXPECT_GT(Peak(R, 23), 0.0f);
        // A new setup restarts the decoder: silent again. The bass enhancer keeps its state
        // across a setup and would ring on, so it is bypassed for this part.
        c.s->lvhd->enable = 0;
        c.s->lvhd->bypassGain = 1.0f;
        ASSERT_EQ(r.setup(c.s), ORV_OK);
        std::vector<float> L2 = Noise(64, 33), R2 = Noise(64, 34);
        RunChain(c.s, L2, R2);
        for (int i = 0; i < 22; ++i) ASSERT_EQ(L2[i], 0.0f) << i;
    }
}

TEST(RxhpDecoder, BlockSplitsDoNotChangeTheOutputAndTheWorkspaceBoundHolds) {
    for (const Rate& r : kRates) {
        Chain whole(r), split(r);
        for (Chain* c : {&whole, &split}) {
            c->s->sayla->level = 0.2f;
            c->s->vivraL->level = c->s->vivraR->level = 0.1f;
        }
        const int n = 3000;
        std::vector<float> L1 = Noise(n, 41), R1 = Noise(n, 42), L2 = L1, R2 = R1;
        // Whole signal in blocks of 300, each with a workspace of exactly the stated size,
        // started off 8-byte alignment and followed by a guard.
        const int block = 300;
        // Passing the rate's own window asks for the exact size for this rate, so the guard bytes
        // behind it reveal a single byte of overrun.
        const size_t need = rxhp_WorkspaceBytes(block, r.window);
        std::vector<unsigned char> ws(need + 4 + 64, 0xEE);
        // Created after the buffers and read before RunChain, which allocates its own workspace,
        // so the count covers only the processing loop.
        alloc_probe::Counter counter;
        for (int pos = 0; pos < n; pos += block) {
            orv_ChannelSet io{L1.data() + pos, R1.data() + pos};
            ASSERT_EQ(rxhp_Process(whole.s, &io, block, ws.data() + 4), ORV_OK);
        }
        EXPECT_EQ(counter.Allocations(), 0u);
        for (size_t i = need + 4; i < ws.size(); ++i) ASSERT_EQ(ws[i], 0xEE) << r.rate << " " << i;
        // The lengths differ from the 300 used above and include 1 and 139, the decoder's window
        // at 48000 Hz. The results are compared exactly, so state kept per block instead of per
        // sample would show.
        RunChain(split.s, L2, R2, {1, 139, 64, 7, 256, 91});
        EXPECT_EQ(L1, L2) << r.rate;
        EXPECT_EQ(R1, R2) << r.rate;
    }
}

// ---- Sayla, disabled path, soft limiter --------------------------------------------------

TEST(RxhpSayla, LevelZeroStillRunsTheFilterAndAddsNothing) {
    for (const Rate& r : kRates) {
        Chain zero(r), off(r);
        zero.MatrixOnly();
        off.MatrixOnly();
        zero.s->sayla->enable = 1;
        zero.s->sayla->level = 0.0f;
        std::vector<float> L1 = Noise(500, 51), R1 = L1, L2 = L1, R2 = L1;
        RunChain(zero.s, L1, R1);
        RunChain(off.s, L2, R2);
        EXPECT_EQ(L1, L2);
        EXPECT_EQ(R1, R2);
        // The equal outputs alone would also hold for a filter that was skipped; the non-zero
        // state proves that it ran. The disabled filter's state stays at 0.
        EXPECT_NE(zero.s->sayla->state[0], 0.0f);
        EXPECT_EQ(off.s->sayla->state[0], 0.0f);
        // A level above zero reaches both ears through the centre.
        Chain on(r);
        on.MatrixOnly();
        on.s->sayla->enable = 1;
        on.s->sayla->level = 0.5f;
        // The same seed and length recreate the input of the two runs above, so any difference
        // from L2 comes from the Sayla level.
        std::vector<float> L3 = Noise(500, 51), R3 = L3;
        RunChain(on.s, L3, R3);
        EXPECT_EQ(L3, R3);
        EXPECT_NE(L3, L2);
    }
}

TEST(RxhpDisabled, ScalesThePairByTheBypassGainAndTouchesNoStage) {
    for (const Rate& r : kRates) {
        Chain c(r);
        c.s->head.enable = 0;
        // Taken after the enable flag is cleared, otherwise that write would count as a change.
        // Creation carves the chain's records from this block, so one byte comparison covers the
        // state of the stages together.
        const std::vector<unsigned char> before(c.block.begin(), c.block.end());
        std::vector<float> L = Noise(300, 61), R = Noise(300, 62);
        const std::vector<float> L0 = L, R0 = R;
        RunChain(c.s, L, R);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(L[i], L0[i] * 0.5f);
            ASSERT_EQ(R[i], R0[i] * 0.5f);
        }
        EXPECT_TRUE(std::equal(before.begin(), before.end(), c.block.begin()));
        // A gain of exactly 1 must return the input bit for bit.
        c.s->head.bypassGain = 1.0f;
        std::vector<float> L2 = L0, R2 = R0;
        RunChain(c.s, L2, R2);
        EXPECT_EQ(L2, L0);
        EXPECT_EQ(R2, R0);
    }
}

TEST(RxhpLimiter, QuietSignalsPassThePadAndTheLimiterUnchanged) {
    for (const Rate& r : kRates) {
        Chain off(r), on(r);
        for (Chain* c : {&off, &on}) {
            c->s->decoderEnable = 0;
            c->s->sayla->level = 0.2f;
            c->s->vivraL->level = c->s->vivraR->level = 0.1f;
            c->s->lvhd->enable = 0;  // keep the chain linear
        }
        on.s->softLimiter->enable = 1;
        std::vector<float> L1 = Noise(2000, 71, 0.3f), R1 = Noise(2000, 72, 0.3f);
        std::vector<float> L2 = L1, R2 = R1;
        RunChain(off.s, L1, R1);
        // The comparison only makes sense for a signal that stays below full scale without the
        // limiter, so this precondition is checked before the limited run.
        ASSERT_LT(std::max(Peak(L1), Peak(R1)), 1.0f);
        RunChain(on.s, L2, R2);
        EXPECT_EQ(on.s->softLimiter->gain, 1.0f);
        // The -12 dB pad and the +12 dB restore are exact powers of two.
        for (int i = 0; i < 2000; ++i) {
            ASSERT_EQ(L2[i], L1[i]) << r.rate << " " << i;
            ASSERT_EQ(R2[i], R1[i]) << r.rate << " " << i;
        }
    }
}

TEST(RxhpLimiter, LoudSignalsSettleAtFullScale) {
    for (const Rate& r : kRates) {
        Chain off(r), on(r);
        for (Chain* c : {&off, &on}) {
            // Twice the default input gain, so that full-scale sines push the ears past full scale
            // and give the limiter something to do.
            c->s->head.inputGain = 1.0f;
            c->s->sayla->level = 0.2f;
            c->s->vivraL->level = c->s->vivraR->level = 0.1f;
        }
        on.s->softLimiter->enable = 1;
        const int n = r.rate * 3 / 2;
        std::vector<float> L1 = Sine(n, 440.0, r.rate, 1.0f), R1 = Sine(n, 660.0, r.rate, 1.0f);
        std::vector<float> L2 = L1, R2 = R1;
        RunChain(off.s, L1, R1);
        RunChain(on.s, L2, R2);
        // Only the last quarter second is measured, after the gain has had time to settle: at
        // 48000 Hz that is samples 60000 to 71999 of 72000.
        const size_t tail = static_cast<size_t>(n - r.rate / 4);
        const float offPeak = std::max(Peak(L1, tail), Peak(R1, tail));
        const float onPeak = std::max(Peak(L2, tail), Peak(R2, tail));
        // Confirms that the unlimited chain really exceeds full scale. The two bounds on onPeak
        // then show that the limiter brings the level down to about 1 without pulling it much
        // lower.
        EXPECT_GT(offPeak, 1.2f) << r.rate;
        EXPECT_LT(onPeak, 1.02f) << r.rate;
        EXPECT_GT(onPeak, 0.95f) << r.rate;
        EXPECT_GE(on.s->softLimiter->gain, on.s->softLimiter->minimumGain);
        EXPECT_LT(on.s->softLimiter->gain, 1.0f);
    }
}

}  // namespace
