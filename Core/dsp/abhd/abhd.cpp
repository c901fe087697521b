// ABHD surround core: memory layout, creation, rate setup and the sum/difference processing.
#include "dsp/abhd/abhd.h"

#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_vec4.h"

namespace {

constexpr uint32_t kStateBytes = sizeof(float) * abhd_kStateWords;
constexpr float kFilterOffGain = 0.56f;  // stands in for a filter group when the filters are off
constexpr float kDirectGain = 0.125f;    // direct signal at surround depth 1
constexpr float kRearHighWeight = 0.34f;
constexpr float kRearLowWeight = 0.665f;
constexpr float kRearDirect = 0.25f;

// The pieces in the order they are obtained, and laid end to end in a caller's block from its
// start rounded up to 8 bytes. Each sub-component's share is its own block size, which carries
// its own alignment slack.
enum Piece {
    kRecord,
    kState,
    kSayla,
    kOrv3d,
    kLvhd,
    kVivraL,
    kVivraR,
    kLenzaL,
    kLenzaR,
    kSpaceHpf,
    kPieces
};

const orv_Piece* Pieces() {
    using FF = orv_FeatureFilter;
    constexpr uint32_t kFeature = sizeof(FF);
    static const orv_Piece pieces[kPieces] = {
        orv_ZeroedPiece(sizeof(abhd_State)),
        orv_ZeroedPiece(kStateBytes),
        orv_SubPiece<FF, featurefilter_Create>(kFeature),
        orv_SubPiece<orv3d_State, orv3d_Create>(orv3d_BlockSize()),
        orv_SubPiece<lvhd_State, lvhd_Create>(lvhd_kBlockBytes),
        orv_SubPiece<FF, featurefilter_Create>(kFeature),
        orv_SubPiece<FF, featurefilter_Create>(kFeature),
        orv_SubPiece<FF, featurefilter_Create>(kFeature),
        orv_SubPiece<FF, featurefilter_Create>(kFeature),
        orv_SubPiece<spacehpf_State, spacehpf_Create>(spacehpf_kBlockBytes),
    };
    return pieces;
}

// The record, linked to the other pieces, at its defaults.
abhd_State* Link(void* const* at) {
    auto* s = static_cast<abhd_State*>(at[kRecord]);
    s->state = static_cast<float*>(at[kState]);
    s->sayla = static_cast<orv_FeatureFilter*>(at[kSayla]);
    s->orv3d = static_cast<orv3d_State*>(at[kOrv3d]);
    s->lvhd = static_cast<lvhd_State*>(at[kLvhd]);
    s->vivraL = static_cast<orv_FeatureFilter*>(at[kVivraL]);
    s->vivraR = static_cast<orv_FeatureFilter*>(at[kVivraR]);
    s->lenzaL = static_cast<orv_FeatureFilter*>(at[kLenzaL]);
    s->lenzaR = static_cast<orv_FeatureFilter*>(at[kLenzaR]);
    s->spaceHpf = static_cast<spacehpf_State*>(at[kSpaceHpf]);
    abhd_SetDefaults(s);
    return s;
}

bool Linked(const abhd_State* s) {
    return s->state != nullptr && s->sayla != nullptr && s->orv3d != nullptr &&
           s->lvhd != nullptr && s->vivraL != nullptr && s->vivraR != nullptr &&
           s->lenzaL != nullptr && s->lenzaR != nullptr && s->spaceHpf != nullptr;
}

bool TablesInstalled(const abhd_State* s) {
    for (const common_FirstOrderCoefs* f : s->filters)
        if (f == nullptr) return false;
    return s->sayla->coefs != nullptr && s->vivraL->coefs != nullptr &&
           s->vivraR->coefs != nullptr && s->lenzaL->coefs != nullptr &&
           s->lenzaR->coefs != nullptr;
}

bool ValidSet(const orv_ChannelSet* c) {
    return c != nullptr && c->L != nullptr && c->R != nullptr;
}

void CopyWhereDifferent(const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n) {
    if (in->L != out->L) common_CopyFloats(in->L, out->L, n);
    if (in->R != out->R) common_CopyFloats(in->R, out->R, n);
}

void ScalePair(const orv_ChannelSet* c, int32_t n, float gain) {
    if (gain == 1.0f) return;
    common_ScaleFloats(c->L, n, gain);
    common_ScaleFloats(c->R, n, gain);
}

// The sub-components that this block would run refuse an empty block exactly as they would a
// real one, without touching anything; asking them first keeps a refusal from leaving the
// block half processed.
int32_t SubComponentsReady(abhd_State* s, const orv_ChannelSet* out, float* workspace) {
    orv_ChannelSet io = *out;
    float* W = orv_AlignPtr8(workspace);
    if (s->lvhd->enable != 0) {
        const int32_t status = lvhd_Process(s->lvhd, &io, 0, workspace);
        if (status != ORV_OK) return status;
    }
    if (s->mixConfig != abhd_kMixOrv3d) return spacehpf_Process(s->spaceHpf, &io, 0);
    if (s->surroundEnable == 1) return orv3d_Process(s->orv3d, &io, &io, 0, W);
    return ORV_OK;
}

struct RateSetup {
    int32_t rate;
    const abhd_RateTables* tables;
    int32_t (*lvhd)(lvhd_State*);
    int32_t (*orv3d)(orv3d_State*);
    int32_t (*spaceHpf)(spacehpf_State*);
};

int32_t SetRate(abhd_State* s, const RateSetup& r) {
    if (s == nullptr || !Linked(s)) return ORV_ERR_RANGE;
    const common_FirstOrderCoefs* lenza = featurefilter_LenzaSet(r.rate);
    const common_BiquadCoefs* vivra = featurefilter_VivraSet(r.rate);
    featurefilter_SetFirstOrder(s->sayla, lenza);
    featurefilter_SetFirstOrder(s->lenzaL, lenza);
    featurefilter_SetFirstOrder(s->lenzaR, lenza);
    featurefilter_SetBiquad(s->vivraL, vivra);
    featurefilter_SetBiquad(s->vivraR, vivra);
    // Every sub-component gets its tables even when an earlier one fails, so none is left
    // pointing at another rate's sets (or at none).
    int32_t status = ORV_OK;
    orv_KeepFirstStatus(&status, r.lvhd(s->lvhd));
    orv_KeepFirstStatus(&status, r.orv3d(s->orv3d));
    orv_KeepFirstStatus(&status, r.spaceHpf(s->spaceHpf));
    for (int32_t k = 0; k < abhd_kFilterCount; ++k) s->filters[k] = &r.tables->f[k];
    std::memset(s->state, 0, kStateBytes);
    return status;
}

}  // namespace

uint32_t abhd_BlockSize() {
    return orv_PiecesBlockSize(Pieces(), kPieces);
}

int32_t abhd_Create(abhd_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    return orv_CreatePieces<kPieces>(out, Pieces(), block, alloc, ctx, &Link);
}

void abhd_ApplySurroundPreset(abhd_State* s) {
    if (s == nullptr) return;
    s->mixConfig = abhd_kMixSurround;
    s->frontBlendWeight = 0.5f;
    s->frontMainWeight = 1.41f;
    s->differenceGain = 0.63f;
    s->sumGain = 0.355f;
    s->rearGain = 0.355f;
}

void abhd_SetDefaults(abhd_State* s) {
    if (s == nullptr) return;
    s->head = {1u, 0.5f, 1.0f, 1.0f};
    s->surroundEnable = 1;
    abhd_ApplySurroundPreset(s);
    s->ambraLevel = 0.6f;
    s->surroundBoostGain = 1.0f;
    s->surroundDepth = 1.0f;
    s->filtersEnable = 1;

    if (s->sayla) {
        s->sayla->enable = 1;
        s->sayla->level = 0.5f;
    }
    for (orv_FeatureFilter* f : {s->vivraL, s->vivraR}) {
        if (!f) continue;
        f->enable = 1;
        f->level = 0.6f;
    }
    for (orv_FeatureFilter* f : {s->lenzaL, s->lenzaR}) {
        if (!f) continue;
        f->enable = 0;
        f->level = 0.4f;
    }

    if (lvhd_State* lv = s->lvhd) {
        lvhd_SetDefaults(lv);
        lv->levelIndependent = 1;
        lv->splitAnalysis = 0;
        lv->inputGain = 1.0f;
        lv->outputGain = 1.0f;
        lv->bypassGain = 1.0f;
        lv->level = 0.3f;
        lv->compressorLevel = 0.25f;
        lv->gainCeiling = 8.0f;
        lv->referenceGain = 1.0f;
        // Before the first per-rate setup the size table is empty: the indices are recorded
        // and the setup resolves them.
        if (lvhd_SetSpeakerSize(lv, 4) == ORV_OK && lvhd_SetAnalysisSize(lv, 4) == ORV_OK) {
            lv->audioSize = 4;
            lv->analysisSize = 4;
        }
        lv->mode = 1;
        lv->separateBass = 0;
        lv->clarityLevel = 0.5f;
        lv->clarityMix = 0.2f;
    }

    if (orv3d_State* o = s->orv3d) {
        o->head = orv_DefaultHead(1.0f);
        o->variantBit1 = 0;
        orv3d_SelectMainFilter(o);
        o->variantBit0 = 1;
        orv3d_SelectMainFilter(o);
        o->spaceLevel = 0.8f;
        o->centreLevel = 0.5f;
        o->mode = 2;
    }

    if (spacehpf_State* h = s->spaceHpf) {
        h->head = {0u, 1.0f, 1.0f, 1.0f};
        spacehpf_SetCutoff(h, 0);
        if (h->cascade) h->cascade->enable = 1;
    }
}

int32_t abhd_SetSampleRate48k(abhd_State* s) {
    return SetRate(s, {48000, &abhd_Tables48k, lvhd_SetSampleRate48k, orv3d_SetSampleRate48k,
                       spacehpf_SetSampleRate48k});
}

int32_t abhd_SetSampleRate44k(abhd_State* s) {
    return SetRate(s, {44100, &abhd_Tables44k, lvhd_SetSampleRate44k, orv3d_SetSampleRate44k,
                       spacehpf_SetSampleRate44k});
}

int32_t abhd_SetSampleRate32k(abhd_State* s) {
    return SetRate(s, {32000, &abhd_Tables32k, lvhd_SetSampleRate32k, orv3d_SetSampleRate32k,
                       spacehpf_SetSampleRate32k});
}

int32_t abhd_Process(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out, uint32_t n,
                     float* workspace) {
    if (s == nullptr || !Linked(s) || !ValidSet(in) || !ValidSet(out) ||
        n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    if (!TablesInstalled(s)) return ORV_ERR_UNSUPPORTED;
    const int32_t count = static_cast<int32_t>(n);
    if (count == 0) return ORV_OK;
    if (s->head.enable == 0) {
        CopyWhereDifferent(in, out, count);
        ScalePair(out, count, s->head.bypassGain);
        return ORV_OK;
    }
    if (workspace == nullptr) return ORV_ERR_RANGE;
    const int32_t ready = SubComponentsReady(s, out, workspace);
    if (ready != ORV_OK) return ready;
    ScalePair(in, count, s->head.inputGain);
    abhd_ProcessCore(s, in, out, count, workspace);
    ScalePair(out, count, s->head.outputGain);
    return ORV_OK;
}

void abhd_ProcessCore(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                      float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* W0 = W;
    float* W1 = W + n;
    float* W2 = W + 2 * n;
    float* W3 = W + 3 * n;
    CopyWhereDifferent(in, out, n);
    lvhd_State* lv = s->lvhd;
    const bool bass = lv->enable != 0;
    orv_ChannelSet io = *out;
    if (s->mixConfig != abhd_kMixOrv3d) {
        // The surround stage runs the space high-pass inside its own pass.
        if (s->surroundEnable == 1)
            abhd_SurroundStage(s, in, out, n);
        else
            spacehpf_Process(s->spaceHpf, &io, n);
        if (bass) {
            lv->separateBass = 0;
            lvhd_Process(lv, &io, n, workspace);
        }
    } else {
        // The bass is kept apart (W0, W1) so that it can be combined with the spatialised
        // signal afterwards; the ORV3D works from W2 on and leaves it alone.
        if (bass) {
            lv->separateBass = 1;
            lvhd_Process(lv, &io, n, workspace);
        }
        if (s->surroundEnable == 1) orv3d_Process(s->orv3d, &io, &io, static_cast<uint32_t>(n), W2);
        common_CopyFloats(out->L, W2, n);
        common_CopyFloats(out->R, W3, n);
        if (bass) {
            const float* bl = W0;
            const float* br = lv->mode == 1 ? W1 : W0;
            const orv3d_State* o = s->orv3d;
            float* L = out->L;
            float* R = out->R;
            if (o->variantBit1 == 0 && s->surroundEnable == 1 && o->mode == 1) {
                // One widened signal on both speakers: the bass goes in with opposite polarity.
                for (int32_t i = 0; i < n; ++i) {
                    L[i] = bl[i] - L[i];
                    R[i] = br[i] - R[i];
                }
            } else {
                featurefilter_Add(L, bl, n);
                featurefilter_Add(R, br, n);
            }
        }
    }
    abhd_MixVivraLenza(s, out, n, workspace);
}

namespace {

// The surround stage's per-block factors, each repeated in four lanes.
struct SurroundFactors {
    common_V4 difference, sum, blend, main, off, boost, depth, direct;
    common_V4 rearHigh, rearLow, rear, rearDirect, ambra, saylaLevel, saylaOn;
};

// All-ones lanes where on is set, for common_V4Select.
common_V4 LaneMask(bool on) {
    return common_V4Less(common_V4Zero(), common_V4Set1(on ? 1.0f : 0.0f));
}

// Four samples (count of them, 1..4, are real) of the surround stage, before the space
// high-pass. The recursions run side by side, one a lane, sample by sample: `first` holds F1,
// F4, F6 and the Sayla filter, which take the stage's inputs; `second` holds F2, F3 and F5,
// which take F1's and F4's outputs straight from `first`'s. The inputs are transposed from
// runs of four samples to one sample a vector and the outputs back, and every value goes
// through the operations of the stage in their order.
template <bool kFilters>
inline void SurroundMix(const SurroundFactors& f, common_V4FirstOrder& first,
                        common_V4FirstOrder& second, const float* l0, const float* r0,
                        common_V4* mixL, common_V4* mixR, int32_t count) {
    const common_V4 l = common_V4Load(l0);
    const common_V4 r = common_V4Load(r0);
    const common_V4 d = common_V4Sub(l, r);          // difference D
    const common_V4 m = common_V4Add(l, r);          // sum
    const common_V4 negD = common_V4Neg(d);          // -D, the right rear path
    const common_V4 twiceD = common_V4Sub(d, negD);  // the rear filters' input
    const common_V4 front = common_V4Mul(d, f.difference);
    const common_V4 sum = common_V4Mul(m, f.sum);

    common_V4 y[4] = {front, twiceD, twiceD, sum};
    common_V4 z[4] = {};
    common_V4Transpose(y[0], y[1], y[2], y[3]);
    for (int32_t k = 0; k < count; ++k) {
        y[k] = common_V4FirstOrderStep(first, y[k]);
        if (kFilters) z[k] = common_V4FirstOrderStep(second, common_V4Permute<0, 0, 1, 1>(y[k]));
    }
    common_V4Transpose(y[0], y[1], y[2], y[3]);  // F1, F4, F6, Sayla outputs
    common_V4 w, rearMix;
    if (kFilters) {
        common_V4Transpose(z[0], z[1], z[2], z[3]);  // F2, F3, F5 outputs
        w = common_V4Add(common_V4Mul(f.blend, y[0]), common_V4Mul(f.main, z[0]));
        w = common_V4Add(w, z[1]);
        rearMix = common_V4Add(common_V4Mul(f.rearHigh, y[2]), common_V4Mul(f.rearLow, z[2]));
    } else {
        w = common_V4Mul(front, f.off);
        rearMix = common_V4Mul(twiceD, f.off);
    }
    w = common_V4Mul(common_V4Mul(w, f.boost), f.depth);
    const common_V4 saylaAdded = common_V4Add(sum, common_V4Mul(y[3], f.saylaLevel));
    const common_V4 s = common_V4Select(f.saylaOn, saylaAdded, sum);
    rearMix = common_V4Mul(common_V4Mul(rearMix, f.rear), f.boost);
    const common_V4 p = common_V4Add(common_V4Mul(f.rearDirect, d), rearMix);
    const common_V4 q = common_V4Sub(common_V4Mul(f.rearDirect, negD), rearMix);
    const common_V4 outL = common_V4Add(common_V4Add(common_V4Mul(f.direct, l), w), s);
    const common_V4 outR = common_V4Add(common_V4Sub(common_V4Mul(f.direct, r), w), s);
    *mixL = common_V4Add(outL, common_V4Add(common_V4Mul(p, f.ambra), p));
    *mixR = common_V4Add(outR, common_V4Add(common_V4Mul(q, f.ambra), q));
}

// The stage and the space high-pass over the block. The high-pass of a run of four samples
// is issued after the next run's surround filters, so that its recursion, which waits for the
// mix, overlaps with theirs instead of holding them up.
template <bool kFilters>
void SurroundPass(const SurroundFactors& factors, common_V4FirstOrder& firstLanes,
                  common_V4FirstOrder& secondLanes, spacehpf_Block* hpfBlock, const float* l0,
                  const float* r0, float* L, float* R, int32_t n) {
    // Local copies, which no store to the sample buffers can alias, so that the filter states
    // stay in registers through the loop.
    const SurroundFactors f = factors;
    common_V4FirstOrder first = firstLanes, second = secondLanes;
    spacehpf_Block hpf = *hpfBlock;
    common_V4 pendingL, pendingR;  // the mix of the run before, waiting for the high-pass
    int32_t i = 0;
    bool pending = false;
    for (; i + 4 <= n; i += 4) {
        common_V4 mixL, mixR;
        SurroundMix<kFilters>(f, first, second, l0 + i, r0 + i, &mixL, &mixR, 4);
        if (pending) {
            spacehpf_Group(&hpf, &pendingL, &pendingR, 4);
            common_V4Store(L + i - 4, pendingL);
            common_V4Store(R + i - 4, pendingR);
        }
        pendingL = mixL;
        pendingR = mixR;
        pending = true;
    }
    if (pending) {
        spacehpf_Group(&hpf, &pendingL, &pendingR, 4);
        common_V4Store(L + i - 4, pendingL);
        common_V4Store(R + i - 4, pendingR);
    }
    const int32_t rest = n - i;
    if (rest > 0) {
        float in[2][4] = {}, res[2][4];
        for (int32_t k = 0; k < rest; ++k) {
            in[0][k] = l0[i + k];
            in[1][k] = r0[i + k];
        }
        common_V4 mixL, mixR;
        SurroundMix<kFilters>(f, first, second, in[0], in[1], &mixL, &mixR, rest);
        spacehpf_Group(&hpf, &mixL, &mixR, rest);
        common_V4Store(res[0], mixL);
        common_V4Store(res[1], mixR);
        for (int32_t k = 0; k < rest; ++k) {
            L[i + k] = res[0][k];
            R[i + k] = res[1][k];
        }
    }
    firstLanes = first;
    secondLanes = second;
    *hpfBlock = hpf;
}

}  // namespace

void abhd_SurroundStage(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                        int32_t n) {
    if (n <= 0) return;
    const bool filters = s->filtersEnable != 0;
    const bool sayla = s->sayla->enable != 0;
    float g = kDirectGain / s->surroundDepth;
    if (!(g <= 1.0f)) g = 1.0f;
    SurroundFactors f;
    f.difference = common_V4Set1(s->differenceGain);
    f.sum = common_V4Set1(s->sumGain);
    f.blend = common_V4Set1(s->frontBlendWeight);
    f.main = common_V4Set1(s->frontMainWeight);
    f.off = common_V4Set1(kFilterOffGain);
    f.boost = common_V4Set1(s->surroundBoostGain);
    f.depth = common_V4Set1(s->surroundDepth);
    f.direct = common_V4Set1(g);
    f.rearHigh = common_V4Set1(kRearHighWeight);
    f.rearLow = common_V4Set1(kRearLowWeight);
    f.rear = common_V4Set1(s->rearGain);
    f.rearDirect = common_V4Set1(kRearDirect);
    f.ambra = common_V4Set1(s->ambraLevel);
    f.saylaLevel = common_V4Set1(s->sayla->level);
    f.saylaOn = LaneMask(sayla);

    // Filters that do not run this block have no lane state: their lanes compute on zeros and
    // store nothing, so their states (and a disabled Sayla block's) stay as they are.
    float* st = s->state;
    const common_FirstOrderCoefs* const* F = s->filters;
    float* const firstState[4] = {filters ? st + 0 : nullptr, filters ? st + 3 : nullptr,
                                  filters ? st + 5 : nullptr, sayla ? s->sayla->state : nullptr};
    float* const secondState[4] = {filters ? st + 1 : nullptr, filters ? st + 2 : nullptr,
                                   filters ? st + 4 : nullptr, nullptr};
    const float* const firstCoefs[4] = {filters ? &F[0]->b0 : nullptr,
                                        filters ? &F[3]->b0 : nullptr,
                                        filters ? &F[5]->b0 : nullptr, s->sayla->coefs};
    const float* const secondCoefs[4] = {filters ? &F[1]->b0 : nullptr,
                                         filters ? &F[2]->b0 : nullptr,
                                         filters ? &F[4]->b0 : nullptr, nullptr};
    common_V4FirstOrder first, second;
    common_V4FirstOrderLoad(first, firstCoefs, firstState);
    common_V4FirstOrderLoad(second, secondCoefs, secondState);
    spacehpf_Block hpf;
    spacehpf_BeginBlock(s->spaceHpf, &hpf);
    if (filters)
        SurroundPass<true>(f, first, second, &hpf, in->L, in->R, out->L, out->R, n);
    else
        SurroundPass<false>(f, first, second, &hpf, in->L, in->R, out->L, out->R, n);
    common_V4FirstOrderSave(first, firstState);
    common_V4FirstOrderSave(second, secondState);
    spacehpf_EndBlock(s->spaceHpf, &hpf);
}

namespace {

// The add-back blocks' per-block factors: lane k of each vector belongs to block k (Vivra
// left, Vivra right, Lenza left, Lenza right).
struct AddBackFactors {
    common_V4 scale;
    common_V4 on[4];  // all-ones where block k is enabled
};

// Four samples (count of them real) of the add-back blocks. Each block renders its own
// channel's source sample in its lane, as one biquad section (a first-order block as the
// section {b0, b1, 0, c2, 0}), is scaled, and the enabled ones are added in the order Vivra,
// Lenza onto their channel.
inline void AddBackGroup(const AddBackFactors& f, common_V4Biquad& q, const float* srcL,
                         const float* srcR, float* L, float* R, int32_t count) {
    const common_V4 xl = common_V4Load(srcL);
    const common_V4 xr = common_V4Load(srcR);
    common_V4 y[4] = {xl, xr, xl, xr};
    common_V4Transpose(y[0], y[1], y[2], y[3]);
    for (int32_t k = 0; k < count; ++k) y[k] = common_V4Mul(common_V4BiquadStep(q, y[k]), f.scale);
    common_V4Transpose(y[0], y[1], y[2], y[3]);
    common_V4 l = common_V4Load(L);
    common_V4 r = common_V4Load(R);
    l = common_V4Select(f.on[0], common_V4Add(l, y[0]), l);
    r = common_V4Select(f.on[1], common_V4Add(r, y[1]), r);
    l = common_V4Select(f.on[2], common_V4Add(l, y[2]), l);
    r = common_V4Select(f.on[3], common_V4Add(r, y[3]), r);
    common_V4Store(L, l);
    common_V4Store(R, r);
}

}  // namespace

void abhd_MixVivraLenza(abhd_State* s, const orv_ChannelSet* out, int32_t n, float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    // The blocks render the channels as they are now, or in configuration 3 the spatialised
    // signal kept in W2 and W3 before the bass went in.
    const bool copies = s->mixConfig == abhd_kMixOrv3d;
    const float* srcL = copies ? W + 2 * n : out->L;
    const float* srcR = copies ? W + 3 * n : out->R;
    orv_FeatureFilter* const blocks[4] = {s->vivraL, s->vivraR, s->lenzaL, s->lenzaR};
    const bool biquad[4] = {true, true, false, false};
    float asSection[2][5];
    const float* coefs[4];
    float* state[4];
    float scale[4];
    AddBackFactors f;
    bool any = false;
    for (int32_t k = 0; k < 4; ++k) {
        const orv_FeatureFilter* b = blocks[k];
        const bool on = b->enable != 0;
        any = any || on;
        coefs[k] = b->coefs;
        if (!biquad[k]) {
            float* c = asSection[k - 2];
            c[0] = b->coefs[0];
            c[1] = b->coefs[1];
            c[2] = 0.0f;
            c[3] = b->coefs[2];
            c[4] = 0.0f;
            coefs[k] = c;
        }
        state[k] = on ? blocks[k]->state : nullptr;
        scale[k] = biquad[k] ? 4.0f * b->level : b->level;
        f.on[k] = LaneMask(on);
    }
    if (!any) return;
    f.scale = common_V4Set(scale[0], scale[1], scale[2], scale[3]);
    common_V4Biquad q;
    common_V4BiquadLoad(q, coefs, state);
    float* L = out->L;
    float* R = out->R;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) AddBackGroup(f, q, srcL + i, srcR + i, L + i, R + i, 4);
    const int32_t rest = n - i;
    if (rest > 0) {
        float buf[4][4] = {};
        for (int32_t k = 0; k < rest; ++k) {
            buf[0][k] = srcL[i + k];
            buf[1][k] = srcR[i + k];
            buf[2][k] = L[i + k];
            buf[3][k] = R[i + k];
        }
        AddBackGroup(f, q, buf[0], buf[1], buf[2], buf[3], rest);
        for (int32_t k = 0; k < rest; ++k) {
            L[i + k] = buf[2][k];
            R[i + k] = buf[3][k];
        }
    }
    common_V4BiquadSave(q, state);
}
