// orv_rxhp: memory layout, creation, rate setup and processing of the RXHP headphone chain.
#include "dsp/rxhp/rxhp.h"

#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_vec4.h"

namespace {

constexpr uint8_t kVersion[4] = {4, 3, 0, 0};

constexpr float kMatrixHalf = 0.5f;
constexpr float kMatrixGain = 0.71f;     // 0.70999998, not 1/sqrt(2)
// This factor and kLimiterRestore multiply to exactly 1 and are both powers of two, so the pair
// changes no level by itself. Change one only together with the other.
constexpr float kLimiterPad = 0.25f;     // -12 dB around the virtualiser and the bass enhancer
constexpr float kLimiterRestore = 4.0f;  // +12 dB after the limiter

// Defaults the chain starts from.
constexpr float kInputGain = 0.5f;
constexpr float kBypassGain = 0.5f;
constexpr float kLimiterMinimumGain = 0.4375f;
constexpr uint32_t kLvhdSize = 1;  // 60 Hz
constexpr float kLvhdLevel = 0.6f;
constexpr float kClarityLevel = 0.5f;
// Lies on the curve rxhp_SetBassClarityLevel uses: for the default level 0.5 it gives 0.4 * 0.5 *
// 0.5 + 0.1 = 0.2. A new default level needs its mix worked out again.
constexpr float kClarityMix = 0.2f;

// Needs a non-null st. Each nested pointer is tested only after its parent, and rxhp_Process runs
// this before IsSetUp, which follows the same pointers without testing them.
bool HasSubRecords(const rxhp_State* st) {
    return st->decoder != nullptr && st->decoder->steering != nullptr &&
           st->decoder->phase != nullptr && st->passive != nullptr && st->sayla != nullptr &&
           st->virtualiser != nullptr && st->virtualiser->inner != nullptr &&
           st->vivraL != nullptr && st->vivraR != nullptr && st->lvhd != nullptr &&
           st->lvhd->inner != nullptr && st->softLimiter != nullptr;
}

// Every stage has its tables; a per-rate setup that succeeded leaves all of them installed.
bool IsSetUp(const rxhp_State* st) {
    const rxdecoder_State* d = st->decoder;
    // The decoder spends the first 23 samples of a window on its gain stages, so the window must
    // be longer than that. It is 0 before a setup; the supported lengths 139, 128 and 92 pass.
    if (d->weighting == nullptr || d->steering->window <= rxdecoder_kStages) return false;
    if (st->passive->lfeLowpass == nullptr) return false;
    if (st->sayla->coefs == nullptr || st->vivraL->coefs == nullptr ||
        st->vivraR->coefs == nullptr) {
        return false;
    }
    const hporb_State* v = st->virtualiser;
    if (v->delay < 1 || v->delay > hporb_kMaxDelay) return false;
    for (const common_BiquadCoefs* f : v->filters) {
        if (f == nullptr) return false;
    }
    for (const float* line : v->inner->lines) {
        if (line == nullptr) return false;
    }
    const lvhd_State* b = st->lvhd;
    return b->audioLowpass != nullptr && b->audioRes1 != nullptr && b->audioRes2 != nullptr &&
           b->analysisRes1 != nullptr && b->analysisRes2 != nullptr && b->clarityAllpass != nullptr;
}

void ScalePair(const orv_ChannelSet* io, int32_t n, float gain) {
    common_ScaleFloats(io->L, n, gain);
    common_ScaleFloats(io->R, n, gain);
}

// Moves every stage to one rate. A failing stage does not stop the ones after it, and the status
// reports the failure afterwards, so a result other than ORV_OK does not mean that nothing
// changed: the stages that succeeded already run at the new rate.
int32_t SetRate(rxhp_State* st, int32_t rate, int32_t (*decoderSetup)(rxdecoder_State*),
                int32_t (*virtualiserSetup)(hporb_State*), int32_t (*lvhdSetup)(lvhd_State*)) {
    if (st == nullptr) return ORV_ERR_RANGE;
    int32_t status = ORV_OK;

    orv_KeepFirstStatus(&status,
                        st->decoder != nullptr ? decoderSetup(st->decoder) : ORV_ERR_RANGE);

    if (st->passive != nullptr) {
        st->passive->lfeLowpass = rxhp_LfeLowpass(rate);
        // The two state words were built up with the previous coefficients, so they are cleared
        // with the table change and the low-pass starts from silence.
        st->passive->state[0] = 0.0f;
        st->passive->state[1] = 0.0f;
    } else {
        orv_KeepFirstStatus(&status, ORV_ERR_RANGE);
    }

    if (st->sayla != nullptr) {
        featurefilter_SetFirstOrder(st->sayla, featurefilter_LenzaSet(rate));
    } else {
        orv_KeepFirstStatus(&status, ORV_ERR_RANGE);
    }

    orv_KeepFirstStatus(
        &status, st->virtualiser != nullptr ? virtualiserSetup(st->virtualiser) : ORV_ERR_RANGE);

    const common_BiquadCoefs* vivra = featurefilter_VivraSet(rate);
    if (st->vivraL != nullptr && st->vivraR != nullptr) {
        featurefilter_SetBiquad(st->vivraL, vivra);
        featurefilter_SetBiquad(st->vivraR, vivra);
    } else {
        // With one ear missing, the other still gets its table, but the setup as a whole reports
        // ORV_ERR_RANGE.
        if (st->vivraL != nullptr) featurefilter_SetBiquad(st->vivraL, vivra);
        if (st->vivraR != nullptr) featurefilter_SetBiquad(st->vivraR, vivra);
        orv_KeepFirstStatus(&status, ORV_ERR_RANGE);
    }

    orv_KeepFirstStatus(&status, st->lvhd != nullptr ? lvhdSetup(st->lvhd) : ORV_ERR_RANGE);
    orv_KeepFirstStatus(&status, softlimiter_SetSampleRate(st->softLimiter, rate));
    return status;
}

// The pieces in the order they are obtained, with their fixed offsets in a caller's block
// (counted from its start rounded up to 8; each is rounded up to 8 again when placed). The
// allocation sizes already carry the slack for rounding each start up to 8 bytes; the inner
// block of the virtualiser sits a fixed gap behind it.
enum Piece {
    // These values index kOffsets, the table in Pieces() and the array at in rxhp_Create, so all
    // of them must keep this order.
    kRecord,
    kDecoder,
    kPassive,
    kSayla,
    kVirtualiser,
    kInner,
    kVivraL,
    kVivraR,
    kLvhd,
    kLimiter,
    kPieces
};

// One entry per Piece. The array is sized by kPieces, so a piece added without an offset here
// would silently get 0 and land on top of the record.
const uintptr_t kOffsets[kPieces] = {
    0,
    rxhp_kOffsetDecoder,
    rxhp_kOffsetPassive,
    rxhp_kOffsetSayla,
    rxhp_kOffsetVirtualiser,
    orv_AlignUp8(rxhp_kOffsetVirtualiser) + rxhp_kVirtualiserInnerGap,
    rxhp_kOffsetVivraL,
    rxhp_kOffsetVivraR,
    rxhp_kOffsetLvhd,
    rxhp_kOffsetSoftLimiter,
};

// Sub-pieces name their own create function and arrive built. Plain pieces are bare memory that
// rxhp_Create has to initialise itself. The table is built on the first call and shared by later
// ones.
const orv_Piece* Pieces() {
    using FF = orv_FeatureFilter;
    static const orv_Piece pieces[kPieces] = {
        orv_PlainPiece(sizeof(rxhp_State), rxhp_kRecordAlloc),
        orv_SubPiece<rxdecoder_State, rxdecoder_Create>(rxdecoder_kBlockBytes),
        orv_PlainPiece(sizeof(rxhp_PassiveMatrix), rxhp_kPassiveAlloc),
        orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes),
        orv_PlainPiece(sizeof(hporb_State), rxhp_kVirtualiserAlloc),
        orv_PlainPiece(sizeof(hporb_Inner), rxhp_kVirtualiserInnerAlloc),
        orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes),
        orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes),
        orv_SubPiece<lvhd_State, lvhd_Create>(lvhd_kBlockBytes),
        orv_PlainPiece(sizeof(softlimiter_State), rxhp_kSoftLimiterAlloc),
    };
    return pieces;
}

}  // namespace

// Obtains all pieces, initialises the plain ones, links them into the record and then writes the
// defaults. No rate is installed, so rxhp_Process answers ORV_ERR_UNSUPPORTED until a per-rate
// setup has succeeded.
int32_t rxhp_Create(rxhp_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;

    // Every item is requested even after a failure; what was obtained stays on the owner's
    // allocation list. A caller's block is cleared whole first.
    if (block != nullptr) {
        // Must come before orv_ObtainPieces, because the sub-records are built inside this block
        // and a later clear would wipe them. Clearing starts at the rounded-up address, so the
        // caller's block needs up to 7 bytes more than rxhp_kBlockBytes.
        std::memset(orv_AlignPtr8(static_cast<char*>(block)), 0, rxhp_kBlockBytes);
    }
    void* at[kPieces];
    const int32_t status = orv_ObtainPieces(Pieces(), kPieces, block, alloc, ctx, at, kOffsets);
    // Nothing is written into the items before all of them were obtained, so a failure leaves
    // the blocks that did arrive as the callback handed them over.
    if (status != ORV_OK) return status;
    void* rec = at[kRecord];
    void* passive = at[kPassive];
    void* virtualiser = at[kVirtualiser];
    void* inner = at[kInner];
    void* limiter = at[kLimiter];
    auto* decoder = static_cast<rxdecoder_State*>(at[kDecoder]);
    auto* sayla = static_cast<orv_FeatureFilter*>(at[kSayla]);
    auto* vivraL = static_cast<orv_FeatureFilter*>(at[kVivraL]);
    auto* vivraR = static_cast<orv_FeatureFilter*>(at[kVivraR]);
    auto* lvhd = static_cast<lvhd_State*>(at[kLvhd]);

    auto* st = static_cast<rxhp_State*>(rec);
    // Memory from the callback may hold anything, so the plain records are cleared here even
    // though a caller's block already was.
    std::memset(st, 0, sizeof(*st));
    auto* pm = static_cast<rxhp_PassiveMatrix*>(passive);
    std::memset(pm, 0, sizeof(*pm));
    auto* v = static_cast<hporb_State*>(virtualiser);
    hporb_Init(v, static_cast<hporb_Inner*>(inner));
    auto* sl = static_cast<softlimiter_State*>(limiter);
    softlimiter_Init(sl);

    st->decoder = decoder;
    st->passive = pm;
    st->sayla = sayla;
    st->virtualiser = v;
    st->vivraL = vivraL;
    st->vivraR = vivraR;
    st->lvhd = lvhd;
    st->softLimiter = sl;
    *out = st;
    // Has to follow the linking above: rxhp_SetDefaults skips any sub-record whose pointer is
    // still null.
    rxhp_SetDefaults(st);
    return ORV_OK;
}

void rxhp_SetDefaults(rxhp_State* st) {
    if (st == nullptr) return;
    st->head.enable = 1;
    st->head.inputGain = kInputGain;
    st->head.outputGain = 1.0f;
    st->head.bypassGain = kBypassGain;
    st->decoderEnable = 1;
    if (rxdecoder_State* d = st->decoder) {
        d->inputGain = 1.0f;
        // Replaces the Music mode rxdecoder_Create leaves behind. In Cinema mode the front outputs
        // also take the steered cross terms from the opposite channel.
        d->mode = rxdecoder_kModeCinema;
    }
    for (orv_FeatureFilter* f : {st->sayla, st->vivraL, st->vivraR}) {
        if (f == nullptr) continue;
        f->enable = 1;
        // Enabled at level 0, the sayla filter adds nothing to the centre but still runs, so its
        // state follows the signal and is current when the level is raised.
        f->level = 0.0f;
    }
    if (lvhd_State* b = st->lvhd) {
        // Comes first because the assignments below override part of what it sets.
        lvhd_SetDefaults(b);
        b->enable = 1;
        b->inputGain = 1.0f;
        b->outputGain = 1.0f;
        b->bypassGain = 1.0f;
        b->separateBass = 0;
        b->level = kLvhdLevel;
        b->mode = 0;
        b->levelIndependent = 1;
        b->splitAnalysis = 0;
        b->referenceGain = 1.0f;
        b->clarityLevel = kClarityLevel;
        b->clarityMix = kClarityMix;
        // The size fields are written here only if both calls accept the size; when the first
        // refuses, the second is not made.
        if (lvhd_SetSpeakerSize(b, kLvhdSize) == ORV_OK &&
            lvhd_SetAnalysisSize(b, kLvhdSize) == ORV_OK) {
            b->audioSize = kLvhdSize;
            b->analysisSize = kLvhdSize;
        }
    }
    if (softlimiter_State* sl = st->softLimiter) {
        // With the limiter off, rxhp_Process also skips the pad, the restore gain and the check of
        // the release value.
        sl->enable = 0;
        sl->minimumGain = kLimiterMinimumGain;
    }
}

int32_t rxhp_SetVivraLevel(rxhp_State* st, float v) {
    if (st == nullptr || st->vivraL == nullptr || st->vivraR == nullptr) return ORV_ERR_RANGE;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(v >= 0.0f && v <= 1.0f)) return ORV_ERR_RANGE;
    st->vivraL->level = v;
    st->vivraR->level = v;
    return ORV_OK;
}

int32_t rxhp_SetBassClarityLevel(rxhp_State* st, float v) {
    if (st == nullptr || st->lvhd == nullptr) return ORV_ERR_RANGE;
    if (!(v >= 0.0f && v <= 1.0f)) return ORV_ERR_RANGE;
    const double rest = 1.0 - static_cast<double>(v);
    st->lvhd->clarityLevel = v;
    // The mix falls as the level rises, along a quadratic: level 0 gives 0.5, level 0.5 gives 0.2
    // and level 1 gives 0.1. The sum is formed in double and rounded to float once.
    st->lvhd->clarityMix = static_cast<float>(0.4 * rest * rest + 0.1);
    return ORV_OK;
}

// The number and the three functions must name the same rate: the number picks the passive, sayla
// and vivra tables and goes to the limiter, while the functions set up the decoder, virtualiser
// and bass stage.
int32_t rxhp_SetSampleRate48k(rxhp_State* st) {
    return SetRate(st, 48000, rxdecoder_SetSampleRate48k, hporb_SetSampleRate48k,
                   lvhd_SetSampleRate48k);
}

int32_t rxhp_SetSampleRate44k(rxhp_State* st) {
    return SetRate(st, 44100, rxdecoder_SetSampleRate44k, hporb_SetSampleRate44k,
                   lvhd_SetSampleRate44k);
}

int32_t rxhp_SetSampleRate32k(rxhp_State* st) {
    return SetRate(st, 32000, rxdecoder_SetSampleRate32k, hporb_SetSampleRate32k,
                   lvhd_SetSampleRate32k);
}

// Unsteered alternative to rxdecoder_Process with the same output order. For L = R = 1, a and b
// are 0.5, so centre is 0.71 and the surrounds are 0; for L = 1, R = -1 centre is 0, Ls 0.71 and
// Rs -0.71. Needs the low-pass table of a rate setup.
void rxhp_PassiveMatrixDecode(rxhp_PassiveMatrix* pm, const orv_ChannelSet* io, float* const* six,
                              int32_t n) {
    const float* inL = io->L;
    const float* inR = io->R;
    float* outL = six[rxdecoder_kOutL];
    float* outR = six[rxdecoder_kOutR];
    float* ctr = six[rxdecoder_kOutCtr];
    float* lfe = six[rxdecoder_kOutLfe];
    float* ls = six[rxdecoder_kOutLs];
    float* rs = six[rxdecoder_kOutRs];
    for (int32_t i = 0; i < n; ++i) {
        const float a = kMatrixHalf * inL[i];
        const float b = kMatrixHalf * inR[i];
        outL[i] = a;
        outR[i] = b;
        const float c = kMatrixGain * a + kMatrixGain * b;
        ctr[i] = c;
        lfe[i] = c;
        const float s = kMatrixGain * a - kMatrixGain * b;
        ls[i] = s;
        rs[i] = -s;
    }
    // Filters only the LFE copy, in place, so the centre keeps its full band. The state in pm
    // carries the filter across blocks.
    common_BiquadDF2T(lfe, n, pm->lfeLowpass, pm->state);
}

// Computes centre = x + level * filter(x) in place. The filter state is loaded before the loop and
// saved after it, which makes consecutive blocks continuous.
void rxhp_ApplySayla(orv_FeatureFilter* sayla, float* centre, int32_t n) {
    if (n <= 0) return;
    const float* coefs[4] = {sayla->coefs, nullptr, nullptr, nullptr};
    float* state[4] = {sayla->state, nullptr, nullptr, nullptr};
    common_V4FirstOrder q;
    common_V4FirstOrderLoad(q, coefs, state);
    const common_V4 level = common_V4Set1(sayla->level);
    // Lane 0 is the filter; four samples of it go through at a time.
    common_V4ForEachFour(n, [&](int32_t i, auto m) {
        const common_V4 x = common_V4LoadPartial(centre + i, m);
        // The rows call overwrites a0 with the filtered samples, so x stays separate as the dry
        // signal for the sum below.
        common_V4 a0 = x, a1 = common_V4Zero(), a2 = common_V4Zero(), a3 = common_V4Zero();
        common_V4FirstOrderRows(q, m, a0, a1, a2, a3);
        common_V4StorePartial(centre + i, m, common_V4Add(x, common_V4Mul(a0, level)));
    });
    common_V4FirstOrderSave(q, state);
}

void rxhp_ApplyVivra(orv_FeatureFilter* left, orv_FeatureFilter* right, const orv_ChannelSet* io,
                     int32_t n) {
    if (n <= 0) return;
    // Lanes 0 and 1: the left and the right ear's render; an ear whose block the render would
    // refuse (no coefficients) is left alone, as the add-back leaves it.
    orv_FeatureFilter* const f[4] = {left, right, nullptr, nullptr};
    // All false because SetRate installs the vivra tables with featurefilter_SetBiquad, not as
    // first-order sets.
    const bool firstOrder[4] = {false, false, false, false};
    featurefilter_Lanes lanes;
    const uint32_t used = featurefilter_LanesLoad(&lanes, f, firstOrder);
    // Bit 0 of the mask stands for the left ear and bit 1 for the right. An unused ear is fed
    // zeros and its buffer is neither read nor written.
    const bool onL = (used & 1u) != 0, onR = (used & 2u) != 0;
    if (!onL && !onR) return;
    const auto render = [&lanes](common_V4 x) { return featurefilter_LanesStep(lanes, x); };
    common_V4ForEachFour(n, [&](int32_t i, auto m) {
        const common_V4 l = onL ? common_V4LoadPartial(io->L + i, m) : common_V4Zero();
        const common_V4 r = onR ? common_V4LoadPartial(io->R + i, m) : common_V4Zero();
        common_V4 a0 = l, a1 = r, a2 = common_V4Zero(), a3 = common_V4Zero();
        common_V4Rows(m, a0, a1, a2, a3, render);
        if (onL) common_V4StorePartial(io->L + i, m, common_V4Add(l, a0));
        if (onR) common_V4StorePartial(io->R + i, m, common_V4Add(r, a1));
    });
    featurefilter_LanesSave(&lanes);
}

// All refusals come before the first write, so a refused call leaves the audio untouched. The
// setup check precedes the n <= 0 exit, so even an empty block reports ORV_ERR_UNSUPPORTED before
// a rate is set. A disabled chain needs no workspace.
int32_t rxhp_Process(rxhp_State* st, const orv_ChannelSet* io, int32_t n, void* workspace) {
    if (st == nullptr || !HasSubRecords(st) || io == nullptr || io->L == nullptr ||
        io->R == nullptr) {
        return ORV_ERR_RANGE;
    }
    const bool enabled = st->head.enable != 0;
    if (enabled && n > 0 && workspace == nullptr) return ORV_ERR_RANGE;
    if (!IsSetUp(st)) return ORV_ERR_UNSUPPORTED;
    softlimiter_State* limiter = st->softLimiter;
    const bool limiting = limiter->enable != 0;
    // Only tested when the limiter will run; the negated form also refuses a NaN release.
    if (enabled && limiting && !(limiter->release > 0.0f)) return ORV_ERR_UNSUPPORTED;
    if (n <= 0) return ORV_OK;

    if (!enabled) {
        // Bypass applies this gain alone, without the input and output gains. No stage runs, so
        // filter and decoder states stay where they were until the chain is enabled again.
        if (st->head.bypassGain != 1.0f) ScalePair(io, n, st->head.bypassGain);
        return ORV_OK;
    }

    const size_t count = static_cast<size_t>(n);
    float* base = static_cast<float*>(orv_AlignPtr8(workspace));
    float* C[6];
    for (int32_t k = 0; k < 6; ++k) C[k] = base + static_cast<size_t>(k) * count;
    // The regions lie in memory as L, R, Ctr, Ls, Rs, LFE, while the decoders expect LFE fourth.
    // With n = 512 the LFE starts at float 2560 and the scratch at 3072.
    float* const six[rxdecoder_kOutputs] = {C[0], C[1], C[2], C[5], C[3], C[4]};
    // The decoder needs rxdecoder_WorkspaceFloats of this: for n = 512 at 48000 Hz, 13 * 512 + 2 *
    // 138 = 6932 floats. The virtualiser then reuses the same space.
    float* rest = base + 6u * count;  // the stages' scratch, after the six channels

    if (st->head.inputGain != 1.0f) ScalePair(io, n, st->head.inputGain);

    // Any value other than 1 selects the passive matrix. Only the chosen path advances its state.
    // The decoder's status can be dropped because its refusal cases were ruled out above.
    if (st->decoderEnable == 1) {
        rxdecoder_Process(st->decoder, io, six, n, rest);
    } else {
        rxhp_PassiveMatrixDecode(st->passive, io, six, n);
    }

    if (st->sayla->enable != 0) rxhp_ApplySayla(st->sayla, C[2], n);
    // The flag was read once at the top, so this pad is always matched by the restore gain after
    // the limiter.
    if (limiting) {
        for (float* c : C) common_ScaleFloats(c, n, kLimiterPad);
    }

    // Folds the six channels down into io, which was the input until here and carries the output
    // from here on.
    hporb_Process(st->virtualiser, six, io, n, rest);

    orv_FeatureFilter* vivraL = st->vivraL->enable != 0 ? st->vivraL : nullptr;
    orv_FeatureFilter* vivraR = st->vivraR->enable != 0 ? st->vivraR : nullptr;
    if (vivraL != nullptr || vivraR != nullptr) rxhp_ApplyVivra(vivraL, vivraR, io, n);

    // Copies the channel pointers, not the samples, so the bass stage still works on the caller's
    // buffers.
    orv_ChannelSet pair = *io;
    // Gets the workspace from its start, over the six channels, which nothing reads after the
    // virtualiser.
    lvhd_Process(st->lvhd, &pair, n, static_cast<float*>(workspace));
    if (limiting) {
        softlimiter_Process(limiter, io, n);
        // Undoes the pad after limiting, so a limiter output of 0.25 leaves here as 1.0.
        ScalePair(io, n, kLimiterRestore);
    }

    if (st->head.outputGain != 1.0f) ScalePair(io, n, st->head.outputGain);
    return ORV_OK;
}

uint32_t rxhp_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
