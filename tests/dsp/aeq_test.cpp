// Tests of orv_aeq: creation layouts, coefficient installation and the equaliser's output.
#include "dsp/aeq/aeq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/alloc_probe.h"

namespace {
#include "oracles/aeq_sets.inc"

// An allocation callback that keeps its blocks, records the requested sizes and can refuse
// chosen requests.
struct Pool {
    // Growing the outer vector moves the inner ones without moving their heap storage, so pointers
    // already handed out stay valid while the pool lives.
    std::vector<std::vector<char>> blocks;
    std::vector<uint32_t> sizes;
    std::vector<size_t> refuse;  // 0-based request numbers to fail
    // Creation has to pass zero = 0 and clear its memory itself. A refused request is recorded
    // too, so the list shows every attempt, and the index is taken before the push, which makes
    // the first request number 0.
    static void* Alloc(uint32_t size, uint32_t zero, void* ctx) {
        auto* p = static_cast<Pool*>(ctx);
        EXPECT_EQ(zero, 0u);
        size_t index = p->sizes.size();
        p->sizes.push_back(size);
        for (size_t r : p->refuse)
            if (r == index) return nullptr;
        p->blocks.emplace_back(size, static_cast<char>(0x5A));  // garbage the create must clear
        // The offset uses up the slack exactly. From a block on an 8-byte boundary this returns
        // offset 1, rounding up gives offset 8, and a payload requested with 8 spare bytes then
        // ends on the block's last byte.
        return p->blocks.back().data() + 1;                     // deliberately misaligned
    }
};

// Copies bit patterns and does no numeric conversion, since scrambled words need not be sensible
// floats. The caller has to keep n within the array.
std::vector<float> Floats(const uint32_t* words, size_t n) {
    std::vector<float> f(n);
    std::memcpy(f.data(), words, n * sizeof(float));
    return f;
}

// Comparing words instead of floats tells -0 from 0 and lets NaN patterns match themselves.
std::vector<uint32_t> Words(const std::vector<float>& f) {
    std::vector<uint32_t> w(f.size());
    std::memcpy(w.data(), f.data(), f.size() * sizeof(float));
    return w;
}

template <size_t N>
std::vector<uint32_t> Words(const uint32_t (&w)[N]) {
    return std::vector<uint32_t>(w, w + N);
}

// The pool owns the equaliser's memory, so no destroy call is needed and the record must not be
// used after this object is gone.
struct Aeq {
    Pool pool;
    aeq_State* a = nullptr;
    explicit Aeq(aeq_Limits limits = {24, 256}) {
        EXPECT_EQ(aeq_Create(&a, nullptr, Pool::Alloc, &pool, &limits), ORV_OK);
    }
};

bool Aligned8(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 8 == 0;
}

TEST(AeqCreate, CallerBlockHoldsRecordHistoryAndCascadeInOrderWithDefaults) {
    // Five history floats take 20 bytes, which is not a multiple of 8. The cascade after them may
    // therefore need padding, so its position is checked with a lower bound and an alignment test,
    // while the history must follow the record directly.
    const aeq_Limits limits{8, 5};
    std::vector<char> block(aeq_BlockSize(&limits) + 1, static_cast<char>(0x33));
    aeq_State* a = nullptr;
    ASSERT_EQ(aeq_Create(&a, block.data() + 3, nullptr, nullptr, &limits), ORV_OK);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(Aligned8(a));
    EXPECT_GE(reinterpret_cast<char*>(a), block.data() + 3);
    EXPECT_EQ(reinterpret_cast<char*>(a->firHistory),
              reinterpret_cast<char*>(a) + sizeof(aeq_State));
    EXPECT_TRUE(Aligned8(a->iir));
    EXPECT_GE(reinterpret_cast<char*>(a->iir), reinterpret_cast<char*>(a->firHistory + 5));
    EXPECT_EQ(reinterpret_cast<char*>(a->iir->state),
              reinterpret_cast<char*>(a->iir) + sizeof(common_IirCascade));
    // One state word per order: with a limit of 8 the cascade's eight floats have to end inside
    // the block.
    EXPECT_LE(reinterpret_cast<char*>(a->iir->state + 8), block.data() + block.size());
    EXPECT_EQ(a->head.enable, 1u);
    EXPECT_EQ(a->head.inputGain, 1.0f);
    EXPECT_EQ(a->head.outputGain, 1.0f);
    EXPECT_EQ(a->head.bypassGain, 1.0f);
    EXPECT_EQ(a->firCoefs, nullptr);
    EXPECT_EQ(a->firTaps, 0);
    EXPECT_EQ(a->maxIirOrder, 8);
    EXPECT_EQ(a->maxFirLength, 5);
    EXPECT_EQ(a->iir->enable, 1);
    EXPECT_EQ(a->iir->maxOrder, 8);
    EXPECT_EQ(a->iir->sections, 0);
    EXPECT_EQ(a->iir->coefs, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a->firHistory[i], 0.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a->iir->state[i], 0.0f);
}

TEST(AeqCreate, AllocatesRecordHistoryAndCascadeWithSlackAndRoundsEachUp) {
    Aeq q({24, 256});
    ASSERT_NE(q.a, nullptr);
    ASSERT_EQ(q.pool.sizes.size(), 3u);
    EXPECT_EQ(q.pool.sizes[0], sizeof(aeq_State) + 8);
    EXPECT_EQ(q.pool.sizes[1], 256 * sizeof(float) + 8);
    EXPECT_EQ(q.pool.sizes[2], sizeof(common_IirCascade) + 24 * sizeof(float) + 8);
    EXPECT_TRUE(Aligned8(q.a));
    EXPECT_TRUE(Aligned8(q.a->firHistory));
    EXPECT_TRUE(Aligned8(q.a->iir));
    // The pool fills its blocks with 0x5A, so zeros here prove that creation cleared both arrays.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(q.a->firHistory[i], 0.0f);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(q.a->iir->state[i], 0.0f);
}

TEST(AeqCreate, ReportsTheFirstFailureAfterTryingEveryPieceAndLeavesTheOutPointerNull) {
    // The last field counts the requests made. A bad limit is caught before its own piece is
    // requested, hence two requests instead of three, yet the other pieces are still tried. When
    // the record is refused and the IIR limit is also bad, the earlier allocation failure is the
    // one reported.
    const struct {
        aeq_Limits limits;
        std::vector<size_t> refuse;
        int32_t status;
        size_t requests;
    } cases[] = {
        {{24, 256}, {0}, ORV_ERR_ALLOC, 3}, {{24, 256}, {1, 2}, ORV_ERR_ALLOC, 3},
        {{24, 256}, {2}, ORV_ERR_ALLOC, 3}, {{0, 256}, {}, ORV_ERR_RANGE, 2},
        {{0, 256}, {0}, ORV_ERR_ALLOC, 2},  {{8, -1}, {}, ORV_ERR_RANGE, 2},
    };
    for (const auto& c : cases) {
        Pool pool;
        pool.refuse = c.refuse;
        aeq_State* a = reinterpret_cast<aeq_State*>(&pool);
        EXPECT_EQ(aeq_Create(&a, nullptr, Pool::Alloc, &pool, &c.limits), c.status);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(pool.sizes.size(), c.requests);
    }
    aeq_State* a = nullptr;
    // A FIR length of 0 is a valid limit, so these three refusals come from the missing arguments
    // alone. An IIR limit of 0 is not valid and gives a block size of 0.
    const aeq_Limits ok{8, 0};
    EXPECT_EQ(aeq_Create(&a, nullptr, nullptr, nullptr, &ok), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_Create(&a, nullptr, Pool::Alloc, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_Create(nullptr, nullptr, Pool::Alloc, nullptr, &ok), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_BlockSize(nullptr), 0u);
    const aeq_Limits noIir{0, 4};
    EXPECT_EQ(aeq_BlockSize(&noIir), 0u);
}

TEST(AeqUnscramble, ScrambledSetsAreRestoredInPlaceOnceAndPlainSetsAreLeftAlone) {
    const struct {
        const char* name;
        std::vector<uint32_t> plain, scrambled;
        int32_t order, firLength;
    } cases[] = {
        {"IIR order 4", Words(kPlainIirA), Words(kScrambledIirA), kIirAOrder, 0},
        {"IIR order 5", Words(kPlainIirB), Words(kScrambledIirB), kIirBOrder, 0},
        {"symmetric FIR", Words(kPlainFirA), Words(kScrambledFirA), 0, kFirALength},
        {"asymmetric FIR", Words(kPlainFirB), Words(kScrambledFirB), 0, kFirBLength},
    };
    // Five coefficients of a pass-through section and a final gain of 1. The FIR cases need this
    // valid cascade beside them, because a set with IIR order 0 is reported as an error.
    const float unit[6] = {1, 0, 0, 0, 0, 1};
    for (const auto& c : cases) {
        size_t differing = 0;
        for (size_t i = 0; i < c.plain.size(); ++i) differing += c.plain[i] != c.scrambled[i];
        EXPECT_GE(differing, 3u) << c.name;  // the marker and at least two coefficients

        Aeq q;
        std::vector<float> iir(unit, unit + 6), fir;
        aeq_CoefSet set{2, 0, iir.data(), nullptr};
        if (c.order > 0) {
            iir = Floats(c.scrambled.data(), c.scrambled.size());
            set = {c.order, 0, iir.data(), nullptr};
        } else {
            fir = Floats(c.scrambled.data(), c.scrambled.size());
            set = {2, c.firLength, iir.data(), fir.data()};
        }
        // Installing a scrambled set rewrites the caller's array, so that array must be writable.
        // It must also outlive the equaliser's use of it, since the pointer itself is kept.
        ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK) << c.name;
        const std::vector<float>& rewritten = c.order > 0 ? iir : fir;
        EXPECT_EQ(Words(rewritten), c.plain) << c.name;
        // The second install must recognise the set as plain. The routine is its own inverse, so
        // running it again would scramble the coefficients once more.
        ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK) << c.name;
        EXPECT_EQ(Words(rewritten), c.plain) << c.name << " second install";

        // The routines also work between distinct buffers, and scrambling is the same routine.
        std::vector<float> in = Floats(c.plain.data(), c.plain.size()), out(in.size(), 9.0f);
        if (c.order > 0)
            aeq_UnscrambleIirCoefs(in.data(), static_cast<uint32_t>(c.order), out.data());
        else
            aeq_UnscrambleFirCoefs(in.data(), c.firLength, out.data());
        EXPECT_EQ(Words(out), c.scrambled) << c.name;
        EXPECT_EQ(Words(in), c.plain) << c.name;
    }
}

TEST(AeqUnscramble, MarkerWordsAreNegatedAsUnsignedPatternsEvenAtTheMostNegativeValue) {
    // A marker of 0x80000000 has no positive counterpart; it maps to itself, without overflow.
    std::vector<uint32_t> iirWords = Words(kPlainIirA);
    iirWords.back() = 0x80000000u;
    std::vector<float> iir = Floats(iirWords.data(), iirWords.size()), out(iir.size());
    aeq_UnscrambleIirCoefs(iir.data(), 4, out.data());
    EXPECT_EQ(Words(out).back(), 0x80000000u);
    std::vector<uint32_t> firWords = Words(kPlainFirB);
    firWords.back() = 0x80000000u;
    std::vector<float> fir = Floats(firWords.data(), firWords.size());
    aeq_UnscrambleFirCoefs(fir.data(), kFirBLength, fir.data());
    EXPECT_EQ(Words(fir).back(), 0x80000000u);
    // A positive final gain comes back negative: 1.0 (0x3F800000) becomes 0xC0800000.
    iirWords.back() = 0x3F800000u;
    iir = Floats(iirWords.data(), iirWords.size());
    aeq_UnscrambleIirCoefs(iir.data(), 4, out.data());
    EXPECT_EQ(Words(out).back(), 0xC0800000u);
}

TEST(AeqSetCoefs, RefusesSetsBeyondTheLimitsOrMalformedWithoutChangingAnything) {
    Aeq q({24, 256});
    // The buffers are large enough for the largest refused sets: order 25 needs 13 sections, and a
    // FIR length of 257 takes 258 taps plus the marker word, 259 floats. A failing check then
    // cannot read past them.
    std::vector<float> iir(common_CascadeFloats(13), 0.0f), fir(259, 0.0f);
    iir[0] = 1.0f;
    iir.back() = 1.0f;
    fir[0] = 1.0f;
    fir.back() = 1.0f;
    aeq_CoefSet good{2, 3, iir.data(), fir.data()};
    ASSERT_EQ(aeq_SetCoefs(q.a, &good), ORV_OK);
    // Copying the record saves its FIR fields, but the cascade sits behind a pointer, so its
    // section count has to be saved separately.
    const aeq_State before = *q.a;
    const int32_t sections = q.a->iir->sections;
    const aeq_CoefSet bad[] = {
        {25, 0, iir.data(), nullptr},      // IIR order above 24
        {2, 257, iir.data(), fir.data()},  // FIR length above 256
        {2, -1, iir.data(), fir.data()},   // negative FIR length
        {2, 4, iir.data(), nullptr},       // FIR without taps
        {4, 0, nullptr, nullptr},          // IIR without coefficients
    };
    for (const aeq_CoefSet& s : bad) {
        EXPECT_EQ(aeq_SetCoefs(q.a, &s), ORV_ERR_RANGE) << s.iirOrder << " " << s.firLength;
        EXPECT_EQ(q.a->firTaps, before.firTaps);
        EXPECT_EQ(q.a->firCoefs, before.firCoefs);
        EXPECT_EQ(q.a->iir->sections, sections);
        EXPECT_EQ(q.a->iir->coefs, iir.data());
    }
    EXPECT_EQ(aeq_SetCoefs(q.a, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_SetCoefs(nullptr, &good), ORV_ERR_RANGE);
}

TEST(AeqSetCoefs, IirOrderZeroStillInstallsTheFirButKeepsTheCascade) {
    Aeq q;
    aeq_CoefSet builtIn;
    aeq_GetBuiltInCoefSet(&builtIn);
    ASSERT_EQ(aeq_SetCoefs(q.a, &builtIn), ORV_OK);
    std::vector<float> fir = Floats(kPlainFirA, 18);
    aeq_CoefSet firOnly{0, kFirALength, nullptr, fir.data()};
    // An error here does not mean nothing changed. The FIR is already installed, with one tap more
    // than its length, while the cascade keeps the earlier one-section set.
    EXPECT_EQ(aeq_SetCoefs(q.a, &firOnly), ORV_ERR_RANGE);
    EXPECT_EQ(q.a->firTaps, kFirALength + 1);
    EXPECT_EQ(q.a->firCoefs, fir.data());
    EXPECT_EQ(q.a->iir->sections, 1);
    EXPECT_EQ(q.a->iir->coefs, builtIn.iirCoefs);
}

TEST(AeqSetCoefs, FirHistoryIsKeptForTheSameLengthAndClearedForANewOne) {
    Aeq q;
    aeq_CoefSet builtIn;
    aeq_GetBuiltInCoefSet(&builtIn);
    std::vector<float> fir(12, 0.1f);
    aeq_CoefSet set{builtIn.iirOrder, 10, builtIn.iirCoefs, fir.data()};
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    std::vector<float> x(64), out(64);
    for (int i = 0; i < 64; ++i) x[i] = static_cast<float>(i + 1);
    ASSERT_EQ(aeq_Process(q.a, x.data(), out.data(), 64), ORV_OK);
    // The history is ordered oldest first. After the samples 1 to 64 its ten entries run from 55
    // to 64, and installing the same length again must leave them in place.
    EXPECT_EQ(q.a->firHistory[9], 64.0f);
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    EXPECT_EQ(q.a->firHistory[0], 55.0f);
    EXPECT_EQ(q.a->firHistory[9], 64.0f);
    set.firLength = 9;
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(q.a->firHistory[i], 0.0f) << i;
}

TEST(AeqProcess, ScrambledCascadeAndFirMatchTheReferenceRunAcrossBlocks) {
    Aeq q;
    std::vector<float> iir = Floats(kScrambledIirA, 11), fir = Floats(kScrambledFirA, 18);
    aeq_CoefSet set{kIirAOrder, kFirALength, iir.data(), fir.data()};
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    q.a->head.inputGain = 0.5f;
    q.a->head.outputGain = 1.5f;
    std::vector<float> x(kRunInput, kRunInput + 600), out(600);
    size_t at = 0;
    // Uneven blocks continue one signal, so history lost between calls shows against the
    // reference. The block lengths must add up to 600 for every output sample to be written.
    for (int32_t n : kRunBlocks) {
        ASSERT_EQ(aeq_Process(q.a, x.data() + at, out.data() + at, static_cast<uint32_t>(n)),
                  ORV_OK);
        at += n;
    }
    for (size_t i = 0; i < 600; ++i) ASSERT_NEAR(out[i], kRunOutput[i], 2e-6) << i;
}

TEST(AeqProcess, BuiltInSetPassesTheSignalWithOnlyTheGains) {
    Aeq q({8, 0});
    aeq_CoefSet builtIn;
    aeq_GetBuiltInCoefSet(&builtIn);
    EXPECT_EQ(builtIn.iirOrder, 2);
    EXPECT_EQ(builtIn.firLength, 0);
    const std::vector<float> unit = {1, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<float>(builtIn.iirCoefs, builtIn.iirCoefs + 6), unit);
    ASSERT_EQ(aeq_SetCoefs(q.a, &builtIn), ORV_OK);
    // Checked again after the install, because installing can rewrite a set in place and this one
    // is not the caller's own.
    EXPECT_EQ(std::vector<float>(builtIn.iirCoefs, builtIn.iirCoefs + 6), unit);
    q.a->head.inputGain = 0.5f;
    q.a->head.outputGain = 0.25f;
    std::vector<float> x(256), out(256);
    for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(i % 17) / 8.0f - 1.0f;
    const std::vector<float> original = x;
    // The output may be the input buffer itself while no FIR is installed.
    ASSERT_EQ(aeq_Process(q.a, x.data(), x.data(), 256), ORV_OK);
    // The inputs are multiples of 1/8 and both gains are powers of two, so no rounding occurs and
    // equality can be exact.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(x[i], original[i] * 0.5f * 0.25f) << i;
}

TEST(AeqProcess, DisabledPathCopiesWithTheBypassGainAndLeavesTheFilterStateStill) {
    Aeq q;
    std::vector<float> iir = Floats(kPlainIirA, 11);
    aeq_CoefSet set{kIirAOrder, 0, iir.data(), nullptr};
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    std::vector<float> x(128, 0.5f), out(128);
    ASSERT_EQ(aeq_Process(q.a, x.data(), out.data(), 128), ORV_OK);
    std::vector<float> state(q.a->iir->state, q.a->iir->state + 4);
    q.a->head.enable = 0;
    q.a->head.bypassGain = 0.5f;
    // This gain must have no effect while disabled: the expected 0.4 is 0.8 * 0.5, and applying
    // the input gain as well would give 0.04.
    q.a->head.inputGain = 0.1f;
    x.assign(128, 0.8f);
    ASSERT_EQ(aeq_Process(q.a, x.data(), out.data(), 128), ORV_OK);
    EXPECT_EQ(out, std::vector<float>(128, 0.4f));
    EXPECT_EQ(x, std::vector<float>(128, 0.8f));
    EXPECT_EQ(std::vector<float>(q.a->iir->state, q.a->iir->state + 4), state);
}

TEST(AeqProcess, RefusesBeforeAnySetAndOnBadBuffersAndAllocatesNothing) {
    Aeq q;
    // The output is filled with 3.0 so that a refusal that still writes, even zeros, is caught.
    std::vector<float> x(64, 0.5f), out(64, 3.0f);
    EXPECT_EQ(aeq_Process(q.a, x.data(), out.data(), 64), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(out, std::vector<float>(64, 3.0f));
    EXPECT_EQ(x, std::vector<float>(64, 0.5f));
    std::vector<float> iir = Floats(kPlainIirA, 11), fir = Floats(kPlainFirA, 18);
    aeq_CoefSet set{kIirAOrder, kFirALength, iir.data(), fir.data()};
    ASSERT_EQ(aeq_SetCoefs(q.a, &set), ORV_OK);
    EXPECT_EQ(aeq_Process(q.a, x.data(), x.data(), 64), ORV_ERR_RANGE);  // FIR needs two buffers
    EXPECT_EQ(aeq_Process(q.a, nullptr, out.data(), 64), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_Process(q.a, x.data(), nullptr, 64), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_Process(nullptr, x.data(), out.data(), 64), ORV_ERR_RANGE);
    EXPECT_EQ(aeq_Process(q.a, x.data(), out.data(), 0x80000000u), ORV_ERR_RANGE);
    EXPECT_EQ(x, std::vector<float>(64, 0.5f));
    // The counter starts after the buffers and the set exist, so it covers the processing call
    // alone, with both the cascade and the FIR active.
    alloc_probe::Counter allocations;
    EXPECT_EQ(aeq_Process(q.a, x.data(), out.data(), 64), ORV_OK);
    EXPECT_EQ(allocations.Allocations(), 0u);
    EXPECT_EQ(aeq_GetVersion(0), 2u);
    EXPECT_EQ(aeq_GetVersion(3), 0u);
}

}  // namespace
