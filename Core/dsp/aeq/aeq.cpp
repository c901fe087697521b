// orv_aeq: creation, coefficient sets and processing of the one-channel IIR+FIR equaliser.
#include "dsp/aeq/aeq.h"

#include <cstddef>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_lanes.h"

namespace {

const uint8_t kVersion[4] = {2, 0, 0, 0};

// Sign generators of the two scrambled blocks: 8-bit Fibonacci shift registers shifting
// right, bit 0 the sign of the current step, the parity of the tap bits fed into bit 7. Both
// tap sets are maximal-length (period 255) and include bit 0, so no seed ever reaches zero.
constexpr uint32_t kIirSeed = 0x5Au;
constexpr uint32_t kIirTaps = 0x1Du;  // x^8 + x^6 + x^5 + x^4 + 1
constexpr uint32_t kFirSeed = 0xC3u;
constexpr uint32_t kFirTaps = 0x87u;  // x^8 + x^7 + x^6 + x + 1

// Window offsets. IIR: a by (bit 0 of word 0, parity of the section count), b by bit 0 of the
// last coefficient word. FIR: a by whether word 1 is below 1, b by the symmetry test.
constexpr int32_t kIirA[4] = {1, 2, 3, 5};
constexpr int32_t kIirB[2] = {4, 6};
constexpr int32_t kFirA[2] = {1, 2};
constexpr int32_t kFirB[2] = {4, 6};

// Coefficient words are handled as unsigned bit patterns: negating a word as a two's
// complement integer is 0 - w modulo 2^32, which is defined for every pattern (0x80000000
// maps to itself).
uint32_t Word(const float* p, size_t i) {
    uint32_t w;
    std::memcpy(&w, p + i, sizeof(w));
    return w;
}

void PutWord(float* p, size_t i, uint32_t w) {
    std::memcpy(p + i, &w, sizeof(w));
}

bool Negative(uint32_t w) {
    return (w & 0x80000000u) != 0;
}
uint32_t Negate(uint32_t w) {
    return 0u - w;
}
uint32_t Magnitude(uint32_t w) {
    return Negative(w) ? Negate(w) : w;
}

uint32_t Parity(uint32_t v) {
    v &= 0xFFu;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

uint32_t Advance(uint32_t reg, uint32_t taps) {
    return ((reg >> 1) | (Parity(reg & taps) << 7)) & 0xFFu;
}

// 1 when the product of the signs at steps 0, a and b of the window starting at reg is
// negative. a and b are distinct and non-zero.
uint32_t WindowNegative(uint32_t reg, uint32_t taps, int32_t a, int32_t b) {
    const int32_t last = a > b ? a : b;
    uint32_t neg = 0;
    for (int32_t j = 0; j <= last; ++j) {
        if (j == 0 || j == a || j == b) neg ^= reg & 1u;
        reg = Advance(reg, taps);
    }
    return neg;
}

struct Sizes {
    uint64_t record, history, cascade;
};

Sizes SizesFor(const aeq_Limits& l) {
    const uint64_t sections = (static_cast<uint64_t>(l.maxIirOrder) + 1u) / 2u;
    return {sizeof(aeq_State), 4u * static_cast<uint64_t>(l.maxFirLength),
            sizeof(common_IirCascade) + 4u * 2u * sections};
}

// Allocation sizes carry 8 bytes of slack for the rounding; each must fit the callback's u32.
bool Fits(uint64_t bytes) {
    return bytes + 8u <= 0xFFFFFFFFu;
}

// A piece asked for with 8 bytes of slack; only a size that Fits is requested, so its low 32
// bits are the size.
orv_Piece Piece(uint64_t bytes, bool valid) {
    if (!valid) return orv_RefusedPiece();
    return orv_PlainPiece(static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes) + 8u);
}

}  // namespace

uint32_t aeq_BlockSize(const aeq_Limits* limits) {
    if (limits == nullptr || limits->maxIirOrder < 1 || limits->maxFirLength < 0) return 0;
    const Sizes s = SizesFor(*limits);
    const uint64_t total = 8u + s.record + ((s.history + 7u) & ~7ull) + s.cascade;
    return total <= 0xFFFFFFFFu ? static_cast<uint32_t>(total) : 0u;
}

int32_t aeq_Create(aeq_State** out, void* block, orv_AllocFn alloc, void* ctx,
                   const aeq_Limits* limits) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (limits == nullptr || (block == nullptr && alloc == nullptr)) return ORV_ERR_RANGE;
    const Sizes s = SizesFor(*limits);
    const bool historyValid = limits->maxFirLength >= 0 && Fits(s.history);
    const bool cascadeValid = limits->maxIirOrder >= 1 && Fits(s.cascade);

    // A caller's block holds the record, the history right behind it and the cascade at the
    // next 8-byte boundary; it is refused whole when a piece cannot be made. Without a block
    // every piece is requested even after a failure; what was obtained stays with the owner.
    if (block != nullptr && (!historyValid || !cascadeValid)) return ORV_ERR_RANGE;
    static_assert(sizeof(aeq_State) % 8 == 0, "history stays 8-aligned");
    const orv_Piece pieces[3] = {
        Piece(s.record, true),
        Piece(s.history, historyValid),
        Piece(s.cascade, cascadeValid),
    };
    void* at[3];
    const int32_t status = orv_ObtainPieces(pieces, 3, block, alloc, ctx, at);
    if (status != ORV_OK) return status;
    void* rec = at[0];
    void* hist = at[1];
    void* casc = at[2];

    std::memset(rec, 0, s.record);
    std::memset(hist, 0, s.history);
    std::memset(casc, 0, s.cascade);
    auto* a = static_cast<aeq_State*>(rec);
    a->head = orv_DefaultHead(1.0f);
    a->firCoefs = nullptr;
    a->firTaps = 0;
    a->maxIirOrder = limits->maxIirOrder;
    a->maxFirLength = limits->maxFirLength;
    a->firHistory = static_cast<float*>(hist);
    a->iir = static_cast<common_IirCascade*>(casc);
    a->iir->enable = 1;
    a->iir->maxOrder = limits->maxIirOrder;
    a->iir->sections = 0;
    a->iir->live = 0;
    a->iir->drain = 0;
    a->iir->coefs = nullptr;
    a->iir->state = reinterpret_cast<float*>(static_cast<char*>(casc) + sizeof(common_IirCascade));
    *out = a;
    return ORV_OK;
}

int32_t aeq_SetCoefs(aeq_State* a, const aeq_CoefSet* set) {
    if (a == nullptr || set == nullptr || a->iir == nullptr) return ORV_ERR_RANGE;
    const int32_t firLength = set->firLength;
    const int32_t order = set->iirOrder;
    if (firLength < 0 || firLength > a->maxFirLength) return ORV_ERR_RANGE;
    if (order > a->maxIirOrder) return ORV_ERR_RANGE;
    if ((firLength > 0 && set->firCoefs == nullptr) || (order > 0 && set->iirCoefs == nullptr))
        return ORV_ERR_RANGE;

    const int32_t taps = firLength + 1;
    if (taps != a->firTaps) std::memset(a->firHistory, 0, sizeof(float) * firLength);
    a->firTaps = taps;
    a->firCoefs = set->firCoefs;
    if (firLength > 0 && Negative(Word(set->firCoefs, static_cast<size_t>(taps))))
        aeq_UnscrambleFirCoefs(set->firCoefs, firLength, set->firCoefs);
    if (order > 0) {
        const size_t marker = 5u * ((static_cast<size_t>(order) + 1u) / 2u);
        if (Negative(Word(set->iirCoefs, marker)))
            aeq_UnscrambleIirCoefs(set->iirCoefs, static_cast<uint32_t>(order), set->iirCoefs);
    }
    if (order < 1) return ORV_ERR_RANGE;
    return common_SetCascadeCoefs(a->iir, order, set->iirCoefs);
}

namespace {

// The checks of aeq_Process, before anything changes.
int32_t Check(const aeq_State* a, const float* x, const float* out, uint32_t n) {
    if (a == nullptr || x == nullptr || out == nullptr || n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    if (a->head.enable != 0) {
        if (a->firTaps >= 2 && out == x) return ORV_ERR_RANGE;
        if (a->iir == nullptr || (a->iir->enable != 0 && a->iir->coefs == nullptr))
            return ORV_ERR_UNSUPPORTED;
    }
    return ORV_OK;
}

// Stage one of a checked block, the input gain and the cascade, as the cascade runner takes
// them: the gain goes in the cascade's first pass over x. Returns the cascade to run, or null.
common_IirCascade* Prepare(const aeq_State* a, float* inputGain) {
    *inputGain = 1.0f;  // not applied
    if (a->head.enable == 0) return nullptr;
    *inputGain = a->head.inputGain;
    return a->iir->enable != 0 ? a->iir : nullptr;
}

// Stage three, after the cascade: the FIR or a copy (none in place), then the output or
// bypass gain.
void Finish(aeq_State* a, float* x, float* out, int32_t count) {
    float g;
    if (a->head.enable != 0) {
        if (a->firTaps >= 2)
            common_Fir(x, count, a->firCoefs, a->firTaps, out, a->firHistory);
        else if (out != x)
            common_CopyFloats(x, out, count);
        g = a->head.outputGain;
    } else {
        if (out != x) common_CopyFloats(x, out, count);
        g = a->head.bypassGain;
    }
    if (g != 1.0f) common_ScaleFloats(out, count, g);
}

}  // namespace

int32_t aeq_Process(aeq_State* a, float* x, float* out, uint32_t n) {
    const int32_t status = Check(a, x, out, n);
    if (status != ORV_OK) return status;
    const int32_t count = static_cast<int32_t>(n);
    float inputGain;
    common_IirCascade* c = Prepare(a, &inputGain);
    common_RunCascades(&c, &x, 1, count, &inputGain);
    Finish(a, x, out, count);
    return ORV_OK;
}

int32_t aeq_ProcessPair(aeq_State* const* a, float* const* x, float* const* out, uint32_t n,
                        int32_t* done) {
    int32_t ignored = 0;
    if (done == nullptr) done = &ignored;
    *done = 0;
    if (a == nullptr || x == nullptr || out == nullptr) return ORV_ERR_RANGE;
    int32_t status = Check(a[0], x[0], out[0], n);
    if (status != ORV_OK) return status;
    status = Check(a[1], x[1], out[1], n);
    if (status != ORV_OK) {
        aeq_Process(a[0], x[0], out[0], n);  // the first channel runs as it would alone
        *done = 1;
        return status;
    }
    const int32_t count = static_cast<int32_t>(n);
    float inputGain[2];
    common_IirCascade* c[2] = {Prepare(a[0], &inputGain[0]), Prepare(a[1], &inputGain[1])};
    common_RunCascades(c, x, 2, count, inputGain);
    Finish(a[0], x[0], out[0], count);
    Finish(a[1], x[1], out[1], count);
    *done = 2;
    return ORV_OK;
}

void aeq_UnscrambleIirCoefs(const float* in, uint32_t order, float* out) {
    if (in == nullptr || out == nullptr) return;
    const size_t sections = (static_cast<size_t>(order) + 1u) / 2u;
    const size_t gainWord = 5u * sections;
    if (sections == 0) {
        PutWord(out, 0, Negate(Word(in, 0)));
        return;
    }
    const uint32_t first = Word(in, 0);
    const uint32_t last = Word(in, gainWord - 1u);
    const uint32_t marker = Word(in, gainWord);
    const int32_t a = kIirA[(first & 1u) * 2u + (sections & 1u)];
    const int32_t b = kIirB[last & 1u];
    if (out != in) std::memmove(out, in, sizeof(float) * gainWord);
    uint32_t reg = kIirSeed;
    for (size_t w = 1; w + 1u < gainWord; ++w) {
        if (WindowNegative(reg, kIirTaps, a, b) != 0) PutWord(out, w, Negate(Word(out, w)));
        reg = Advance(reg, kIirTaps);
    }
    PutWord(out, gainWord, Negate(marker));
}

void aeq_UnscrambleFirCoefs(const float* in, int32_t firLength, float* out) {
    if (in == nullptr || out == nullptr || firLength < 0) return;
    const size_t L = static_cast<size_t>(firLength);
    const size_t T = L + 1u;  // taps; word T is the output gain
    const uint32_t marker = Word(in, T);
    if (out != in) std::memmove(out, in, sizeof(float) * T);
    if (L >= 2u) {
        const uint32_t w0 = Word(in, 0), w1 = Word(in, 1);
        const uint32_t beforeLast = Word(in, T - 1u), middle = Word(in, T / 2u);
        const int32_t a = static_cast<int32_t>(w1) < 1 ? kFirA[0] : kFirA[1];
        // A symmetric filter repeats word 0 at the end; its words 0 and 1 then pick b, any
        // other filter is told by its middle tap.
        const bool pick = (w0 == beforeLast) ? Magnitude(w0) < Magnitude(w1) : Negative(middle);
        const int32_t b = pick ? kFirB[0] : kFirB[1];
        uint32_t reg = kFirSeed;
        for (size_t w = 2; w < L / 2u; ++w) {
            if (WindowNegative(reg, kFirTaps, a, b) != 0) {
                PutWord(out, w, Negate(Word(out, w)));
                PutWord(out, T - 1u - w, Negate(Word(out, T - 1u - w)));
            }
            reg = Advance(reg, kFirTaps);
        }
    }
    PutWord(out, T, Negate(marker));
}

uint32_t aeq_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
