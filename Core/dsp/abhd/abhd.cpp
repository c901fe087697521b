// ABHD surround core: memory layout, creation, rate setup and the sum/difference processing.
#include "dsp/abhd/abhd.h"

#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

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
        if (s->surroundEnable == 1) {
            abhd_SplitSumDifference(in, out, n, workspace);
            abhd_SurroundFilters(s, in, out, n, workspace);
            abhd_MixSurround(s, out, n, workspace);
        }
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

void abhd_SplitSumDifference(const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                             float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* W0 = W;
    float* W1 = W + n;
    float* W3 = W + 3 * n;
    float* W4 = W + 4 * n;
    float* W6 = W + 6 * n;
    CopyWhereDifferent(in, out, n);
    const float* L0 = in->L;
    const float* R0 = in->R;
    for (int32_t i = 0; i < n; ++i) {
        W0[i] = L0[i] + R0[i];
        W1[i] = L0[i] - R0[i];
    }
    common_CopyFloats(W0, W6, n);
    for (int32_t i = 0; i < n; ++i) {
        W3[i] = W1[i];
        W4[i] = -W1[i];
    }
}

void abhd_SurroundFilters(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                          int32_t n, float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* W1 = W + n;
    float* W2 = W + 2 * n;
    float* W6 = W + 6 * n;
    float* st = s->state;
    common_ScaleFloats(W1, n, s->differenceGain);
    if (s->filtersEnable != 0) {
        common_FirstOrderDF2T(W1, n, s->filters[0], st + 0);
        common_CopyFloats(W1, W2, n);
        common_FirstOrderDF2T(W1, n, s->filters[1], st + 1);
        const float blend = s->frontBlendWeight;
        const float main = s->frontMainWeight;
        for (int32_t i = 0; i < n; ++i) W1[i] = blend * W2[i] + main * W1[i];
        common_FirstOrderDF2T(W2, n, s->filters[2], st + 2);
        featurefilter_Add(W1, W2, n);
    } else {
        common_ScaleFloats(W1, n, kFilterOffGain);
    }
    common_ScaleFloats(W1, n, s->surroundBoostGain);
    common_ScaleFloats(W1, n, s->surroundDepth);
    common_ScaleFloats(W6, n, s->sumGain);
    featurefilter_AddBackFirstOrder(s->sayla, W6, W2, n);

    float g = kDirectGain / s->surroundDepth;
    if (!(g <= 1.0f)) g = 1.0f;
    const float* L0 = in->L;
    const float* R0 = in->R;
    float* L = out->L;
    float* R = out->R;
    for (int32_t i = 0; i < n; ++i) {
        const float l0 = L0[i];
        const float r0 = R0[i];
        L[i] = g * l0 + W1[i] + W6[i];
        R[i] = g * r0 - W1[i] + W6[i];
    }
}

void abhd_MixSurround(abhd_State* s, const orv_ChannelSet* out, int32_t n, float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* W1 = W + n;
    float* W2 = W + 2 * n;
    float* W3 = W + 3 * n;
    float* W4 = W + 4 * n;
    float* st = s->state;
    for (int32_t i = 0; i < n; ++i) {
        const float d2 = W3[i] - W4[i];
        W1[i] = d2;
        W2[i] = d2;
    }
    if (s->filtersEnable != 0) {
        common_FirstOrderDF2T(W1, n, s->filters[3], st + 3);
        common_FirstOrderDF2T(W1, n, s->filters[4], st + 4);
        common_FirstOrderDF2T(W2, n, s->filters[5], st + 5);
        for (int32_t i = 0; i < n; ++i) W1[i] = kRearHighWeight * W2[i] + kRearLowWeight * W1[i];
    } else {
        common_ScaleFloats(W1, n, kFilterOffGain);
    }
    common_ScaleFloats(W1, n, s->rearGain);
    common_ScaleFloats(W1, n, s->surroundBoostGain);
    const float ambra = s->ambraLevel;
    for (int32_t i = 0; i < n; ++i) {
        const float p = kRearDirect * W3[i] + W1[i];
        W3[i] = p * ambra + p;
        const float q = kRearDirect * W4[i] - W1[i];
        W4[i] = q * ambra + q;
    }
    featurefilter_Add(out->L, W3, n);
    featurefilter_Add(out->R, W4, n);
}

void abhd_MixVivraLenza(abhd_State* s, const orv_ChannelSet* out, int32_t n, float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* W2 = W + 2 * n;
    float* W3 = W + 3 * n;
    float* W4 = W + 4 * n;
    float* W5 = W + 5 * n;
    if (s->mixConfig != abhd_kMixOrv3d) {
        common_CopyFloats(out->L, W2, n);
        common_CopyFloats(out->R, W3, n);
    }
    common_CopyFloats(W2, W4, n);
    common_CopyFloats(W3, W5, n);
    const bool vivraL = s->vivraL->enable != 0;
    const bool vivraR = s->vivraR->enable != 0;
    const bool lenzaL = s->lenzaL->enable != 0;
    const bool lenzaR = s->lenzaR->enable != 0;
    {
        // The enabled ones side by side.
        orv_FeatureFilter* filters[4];
        bool firstOrder[4];
        float* bufs[4];
        int32_t used = 0;
        auto take = [&](bool on, orv_FeatureFilter* f, bool first, float* buf) {
            if (!on) return;
            filters[used] = f;
            firstOrder[used] = first;
            bufs[used] = buf;
            ++used;
        };
        take(vivraL, s->vivraL, false, W2);
        take(vivraR, s->vivraR, false, W3);
        take(lenzaL, s->lenzaL, true, W4);
        take(lenzaR, s->lenzaR, true, W5);
        featurefilter_RenderSideBySide(filters, firstOrder, bufs, used, n);
    }
    if (vivraL) featurefilter_Add(out->L, W2, n);
    if (vivraR) featurefilter_Add(out->R, W3, n);
    if (lenzaL) featurefilter_Add(out->L, W4, n);
    if (lenzaR) featurefilter_Add(out->R, W5, n);
}
