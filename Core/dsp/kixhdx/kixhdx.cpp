// orv_kixhdx: memory layout, creation, configuration and processing of the enhancement suite.
#include "dsp/kixhdx/kixhdx.h"

#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_lanes.h"

namespace {

constexpr int32_t N = KIXHDX_BLOCK;

// The EQ capacity of a configuration, or -1 when creation must refuse it.
int32_t EqCapacity(const kixhdx_CreateConfig* config) {
    return config != nullptr ? config->maxEqOrder : KIXHDX_DEFAULT_EQ_ORDER;
}

// The pieces in the order they are obtained, and laid end to end in a caller's block from its
// start rounded up to 8 bytes.
enum Piece {
    kRecord,
    kCrossover0,
    kLvhd = kCrossover0 + 4,
    kEqL,
    kEqR,
    kOrv3d,
    kLenzaL,
    kLenzaR,
    kVivraL,
    kVivraR,
    kOriel,
    kPieces
};

// The table for an EQ capacity whose bank fits a 32-bit size.
void MakePieces(int32_t capacity, orv_Piece* pieces) {
    using FF = orv_FeatureFilter;
    const uint32_t eqBytes = static_cast<uint32_t>(kixhdx_EqBankBytes(capacity));
    pieces[kRecord] = orv_ZeroedPiece(sizeof(kixhdx_State));
    for (int i = 0; i < 4; ++i) pieces[kCrossover0 + i] = orv_ZeroedPiece(kixhdx_CrossoverBytes());
    pieces[kLvhd] = orv_SubPiece<lvhd_State, lvhd_Create>(lvhd_kBlockBytes);
    pieces[kEqL] = orv_ZeroedPiece(eqBytes);
    pieces[kEqR] = orv_ZeroedPiece(eqBytes);
    pieces[kOrv3d] = orv_SubPiece<orv3d_State, orv3d_Create>(orv3d_BlockSize());
    pieces[kLenzaL] = orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes);
    pieces[kLenzaR] = orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes);
    pieces[kVivraL] = orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes);
    pieces[kVivraR] = orv_SubPiece<FF, featurefilter_Create>(featurefilter_kBlockBytes);
    pieces[kOriel] = orv_SubPiece<oriel_State, oriel_Create>(oriel_GetMemorySize());
}

// Whole caller block, with the slack for rounding its start up to 8 bytes; worked out in 64
// bits so that a huge capacity shows up as a size beyond 32 bits instead of wrapping round.
uint64_t BlockBytes(int32_t capacity) {
    if (kixhdx_EqBankBytes(capacity) > UINT32_MAX) return kixhdx_EqBankBytes(capacity);
    orv_Piece pieces[kPieces];
    MakePieces(capacity, pieces);
    return static_cast<uint64_t>(orv_LayOutPieces(pieces, kPieces, nullptr)) + 7u;
}

// Capacities below 1 or whose memory would not fit the 32-bit sizes of the allocation
// callback (and of the state counts inside the cascades) are refused.
bool CapacityFits(int32_t capacity) {
    return capacity >= 1 && BlockBytes(capacity) <= UINT32_MAX;
}

// A cascade record followed by its state: enabled, no section armed.
common_IirCascade* MakeCascade(void* item, int32_t capacity) {
    if (item == nullptr) return nullptr;
    auto* c = static_cast<common_IirCascade*>(item);
    c->enable = 1;
    c->maxOrder = capacity;
    c->sections = 0;
    c->live = 0;
    c->drain = 0;
    c->coefs = nullptr;
    c->state = reinterpret_cast<float*>(static_cast<char*>(item) + sizeof(common_IirCascade));
    return c;
}

bool Linked(const kixhdx_State* s) {
    return s->lowpassL != nullptr && s->lowpassR != nullptr && s->highpassL != nullptr &&
           s->highpassR != nullptr && s->lvhd != nullptr && s->eqL != nullptr &&
           s->eqR != nullptr && s->orv3d != nullptr && s->oriel != nullptr &&
           s->lenzaL != nullptr && s->lenzaR != nullptr && s->vivraL != nullptr &&
           s->vivraR != nullptr;
}

bool InUnitRange(float v) {
    return v >= 0.0f && v <= 1.0f;
}  // false for NaN

void ScalePair(float* l, float* r, float gain) {
    if (gain == 1.0f) return;
    common_ScaleFloats(l, N, gain);
    common_ScaleFloats(r, N, gain);
}

void RunCascadePair(common_IirCascade* l, common_IirCascade* r, float* L, float* R) {
    common_IirCascade* const c[2] = {l, r};
    float* const x[2] = {L, R};
    common_RunCascades(c, x, 2, N);
}

struct RateSetup {
    int32_t rate;
    int32_t (*lvhd)(lvhd_State*);
    int32_t (*orv3d)(orv3d_State*);
    int32_t (*oriel)(oriel_State*);
};

int32_t SetRate(kixhdx_State* s, const kixhdx_RateConfig* config, const RateSetup& r) {
    if (s == nullptr || !Linked(s)) return ORV_ERR_RANGE;
    const kixhdx_RateConfig* c = config != nullptr ? config : kixhdx_BuiltInConfig(r.rate);
    if (c == nullptr || c->lowpass == nullptr || c->highpass == nullptr || c->eq == nullptr) {
        return ORV_ERR_RANGE;
    }
    // Whatever fails from here on leaves some pieces set up for this rate and others not (or
    // not at all): the suite refuses to process until a setup completes.
    s->rateReady = 0;

    common_IirCascade* const lows[2] = {s->lowpassL, s->lowpassR};
    common_IirCascade* const highs[2] = {s->highpassL, s->highpassR};
    for (common_IirCascade* x : lows) {
        if (common_SetCascadeCoefs(x, KIXHDX_CROSSOVER_ORDER, c->lowpass) != ORV_OK) {
            return ORV_ERR_RANGE;
        }
    }
    for (common_IirCascade* x : highs) {
        if (common_SetCascadeCoefs(x, KIXHDX_CROSSOVER_ORDER, c->highpass) != ORV_OK) {
            return ORV_ERR_RANGE;
        }
    }

    int32_t status = r.lvhd(s->lvhd);
    if (status != ORV_OK) return status;

    // An order beyond either bank is refused here, before it could reach the cascade setter
    // as a negative signed order.
    if (c->eqOrder < 1 || c->eqOrder > static_cast<uint32_t>(s->eqL->maxOrder)) {
        return ORV_ERR_RANGE;
    }
    const int32_t eqOrder = static_cast<int32_t>(c->eqOrder);
    status = common_SetCascadeCoefs(s->eqL, eqOrder, c->eq);
    if (status != ORV_OK) return status;
    status = common_SetCascadeCoefs(s->eqR, eqOrder, c->eq);
    if (status != ORV_OK) return status;

    status = r.orv3d(s->orv3d);
    if (status != ORV_OK) return status;

    const common_FirstOrderCoefs* lenza = featurefilter_LenzaSet(r.rate);
    const common_BiquadCoefs* vivra = featurefilter_VivraSet(r.rate);
    featurefilter_SetFirstOrder(s->lenzaL, lenza);
    featurefilter_SetFirstOrder(s->lenzaR, lenza);
    featurefilter_SetBiquad(s->vivraL, vivra);
    featurefilter_SetBiquad(s->vivraR, vivra);

    status = r.oriel(s->oriel);
    if (status == ORV_OK) s->rateReady = 1;
    return status;
}

const RateSetup kSetup48k{48000, lvhd_SetSampleRate48k, orv3d_SetSampleRate48k,
                          oriel_SetSampleRate48k};
const RateSetup kSetup44k{44100, lvhd_SetSampleRate44k, orv3d_SetSampleRate44k,
                          oriel_SetSampleRate44k};
const RateSetup kSetup32k{32000, lvhd_SetSampleRate32k, orv3d_SetSampleRate32k,
                          oriel_SetSampleRate32k};

// The crossover's low band: low-pass copies of both channels, through the LVHD core with the
// suite's own gain frame around it; then the channels keep their high band.
void SplitAndEnhanceBass(kixhdx_State* s, float* L, float* R, float* W) {
    float* W0 = W;
    float* W1 = W + N;
    float* W2 = W + 2 * N;
    common_CopyFloats(L, W0, N);
    common_CopyFloats(R, W1, N);
    // The four crossover cascades side by side: the bass core below reads and writes only
    // the low-band copies, so the channels' high-pass may run before it.
    {
        common_IirCascade* const c[4] = {s->lowpassL, s->lowpassR, s->highpassL, s->highpassR};
        float* const x[4] = {W0, W1, L, R};
        common_RunCascades(c, x, 4, N);
    }
    lvhd_State* lv = s->lvhd;
    float g;
    if (lv->enable != 0) {
        ScalePair(W0, W1, lv->inputGain);
        orv_ChannelSet low{W0, W1};
        lvhd_ProcessCore(lv, &low, N, W2);
        g = lv->outputGain;
    } else {
        std::memset(W2, 0, 2 * N * sizeof(float));  // W2 and W3
        g = lv->bypassGain;
    }
    ScalePair(W0, W1, g);
}

}  // namespace

uint32_t kixhdx_GetVersion(int32_t i) {
    static const uint8_t kVersion[4] = {4, 1, 0, 0};
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

uint32_t kixhdx_GetMemorySize(const kixhdx_CreateConfig* config) {
    const int32_t capacity = EqCapacity(config);
    if (!CapacityFits(capacity)) return 0;
    return static_cast<uint32_t>(BlockBytes(capacity));
}

int32_t kixhdx_Create(kixhdx_State** out, void* block, orv_AllocFn alloc, void* ctx,
                      const kixhdx_CreateConfig* config) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    const int32_t capacity = EqCapacity(config);
    if (!CapacityFits(capacity)) return ORV_ERR_RANGE;

    // Every item is requested even after a failure; what was obtained stays on the owner's
    // allocation list.
    orv_Piece pieces[kPieces];
    MakePieces(capacity, pieces);
    void* at[kPieces];
    const int32_t status = orv_ObtainPieces(pieces, kPieces, block, alloc, ctx, at);
    if (status != ORV_OK) return status;

    auto* s = static_cast<kixhdx_State*>(at[kRecord]);
    s->lowpassL = MakeCascade(at[kCrossover0], KIXHDX_CROSSOVER_ORDER);
    s->lowpassR = MakeCascade(at[kCrossover0 + 1], KIXHDX_CROSSOVER_ORDER);
    s->highpassL = MakeCascade(at[kCrossover0 + 2], KIXHDX_CROSSOVER_ORDER);
    s->highpassR = MakeCascade(at[kCrossover0 + 3], KIXHDX_CROSSOVER_ORDER);
    s->lvhd = static_cast<lvhd_State*>(at[kLvhd]);
    s->eqL = MakeCascade(at[kEqL], capacity);
    s->eqR = MakeCascade(at[kEqR], capacity);
    s->orv3d = static_cast<orv3d_State*>(at[kOrv3d]);
    s->oriel = static_cast<oriel_State*>(at[kOriel]);
    s->lenzaL = static_cast<orv_FeatureFilter*>(at[kLenzaL]);
    s->lenzaR = static_cast<orv_FeatureFilter*>(at[kLenzaR]);
    s->vivraL = static_cast<orv_FeatureFilter*>(at[kVivraL]);
    s->vivraR = static_cast<orv_FeatureFilter*>(at[kVivraR]);
    s->rateReady = 0;
    *out = s;
    kixhdx_SetDefaults(s);
    return ORV_OK;
}

void kixhdx_SetDefaults(kixhdx_State* s) {
    if (s == nullptr || !Linked(s)) return;
    s->enable = 1;
    s->inputGain = 0.5f;
    s->outputGain = 1.0f;
    s->bypassGain = 1.0f;
    s->enhanceMode = KIXHDX_ENHANCE_ORIEL;
    s->crossoverEnable = 1;
    s->lenzaEnable = 1;
    s->vivraEnable = 1;
    for (common_IirCascade* c :
         {s->lowpassL, s->lowpassR, s->highpassL, s->highpassR, s->eqL, s->eqR}) {
        c->enable = 1;
    }

    lvhd_State* lv = s->lvhd;
    lv->enable = 1;
    lv->levelIndependent = 1;
    lv->splitAnalysis = 1;
    lv->referenceGain = 2.0f;
    lv->separateBass = 0;
    lv->level = 0.4f;
    lv->compressorLevel = 0.25f;
    lv->gainCeiling = 8.0f;
    if (lvhd_SetSpeakerSize(lv, 4) == ORV_OK && lvhd_SetAnalysisSize(lv, 3) == ORV_OK) {
        lv->audioSize = 4;
        lv->analysisSize = 3;
    }
    lv->mode = 1;
    lv->inputGain = 1.0f;
    lv->outputGain = 1.0f;
    lv->bypassGain = 1.0f;
    lv->clarityLevel = 0.5f;
    lv->clarityMix = 0.2f;

    orv3d_State* o3 = s->orv3d;
    o3->head = orv_DefaultHead(1.0f);
    o3->spaceLevel = 0.8f;
    o3->centreLevel = 0.5f;
    o3->variantBit1 = 0;
    orv3d_SelectMainFilter(o3);
    o3->variantBit0 = 1;
    orv3d_SelectMainFilter(o3);
    o3->mode = 2;

    s->lenzaL->level = 0.3f;
    s->lenzaR->level = 0.3f;
    s->vivraL->level = 0.1f;
    s->vivraR->level = 0.1f;

    oriel_State* ori = s->oriel;
    ori->enable = 1;
    ori->inputGain = 1.0f;
    ori->bypassGain = 1.0f;
    ori->centreBoost = 0.625f;
    ori->separation = 0.272f;
    ori->delay = oriel_DelayFor(ori->separation, ori->rateFactor);
    ori->outputFilterL->enable = 0;
    ori->outputFilterR->enable = 0;
}

int32_t kixhdx_SetSampleRate48k(kixhdx_State* s, const kixhdx_RateConfig* config) {
    return SetRate(s, config, kSetup48k);
}
int32_t kixhdx_SetSampleRate44k(kixhdx_State* s, const kixhdx_RateConfig* config) {
    return SetRate(s, config, kSetup44k);
}
int32_t kixhdx_SetSampleRate32k(kixhdx_State* s, const kixhdx_RateConfig* config) {
    return SetRate(s, config, kSetup32k);
}

void kixhdx_AddBlocks(float* destination, const float* a, const float* b) {
    for (int32_t i = 0; i < N; ++i) destination[i] += a[i] + b[i];
}

void kixhdx_AddBlock(float* destination, const float* source) {
    for (int32_t i = 0; i < N; ++i) destination[i] += source[i];
}

int32_t kixhdx_Process(kixhdx_State* s, const orv_ChannelSet* io, void* workspace) {
    if (s == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr ||
        workspace == nullptr || !Linked(s)) {
        return ORV_ERR_RANGE;
    }
    if (s->rateReady == 0) return ORV_ERR_UNSUPPORTED;
    float* L = io->L;
    float* R = io->R;
    if (s->enable == 0) {
        ScalePair(L, R, s->bypassGain);
        return ORV_OK;
    }
    ScalePair(L, R, s->inputGain);

    float* W = orv_AlignPtr8(static_cast<float*>(workspace));
    float* W0 = W;
    float* W1 = W + N;
    float* W2 = W + 2 * N;
    float* W3 = W + 3 * N;
    orv_ChannelSet pair{L, R};

    const float* bassR = W1;
    if (s->crossoverEnable != 0) {
        SplitAndEnhanceBass(s, L, R, W);
    } else {
        // The LVHD leaves its bass in W0 (and W1 in stereo mode) when the separate-bass flag is
        // set, and zeros there when it is disabled.
        lvhd_Process(s->lvhd, &pair, N, W0);
        if (s->lvhd->mode != 1) bassR = W0;
    }

    if (s->enhanceMode == KIXHDX_ENHANCE_ORV3D) {
        orv3d_Process(s->orv3d, &pair, &pair, static_cast<uint32_t>(N), W2);
    } else if (s->enhanceMode == KIXHDX_ENHANCE_ORIEL) {
        oriel_Process(s->oriel, &pair, W2);
    }

    // Lenza and Vivra of both channels side by side, each on a copy of its channel. A
    // switched-off filter contributes zeros; the right channel reuses the zeros of the left.
    float* W4 = W + 4 * N;
    float* W5 = W + 5 * N;
    orv_FeatureFilter* filters[4];
    bool firstOrder[4];
    float* bufs[4];
    int32_t used = 0;
    auto add = [&](orv_FeatureFilter* f, const float* from, float* to, bool first) {
        common_CopyFloats(from, to, N);
        filters[used] = f;
        firstOrder[used] = first;
        bufs[used] = to;
        ++used;
    };
    float* lenzaBufR = W2;
    float* vivraBufR = W3;
    if (s->lenzaEnable != 0) {
        add(s->lenzaL, L, W2, true);
        add(s->lenzaR, R, W4, true);
        lenzaBufR = W4;
    } else {
        std::memset(W2, 0, N * sizeof(float));
    }
    if (s->vivraEnable != 0) {
        add(s->vivraL, L, W3, false);
        add(s->vivraR, R, W5, false);
        vivraBufR = W5;
    } else {
        std::memset(W3, 0, N * sizeof(float));
    }
    featurefilter_RenderSideBySide(filters, firstOrder, bufs, used, N);
    kixhdx_AddBlocks(L, W2, W3);
    kixhdx_AddBlocks(R, lenzaBufR, vivraBufR);

    kixhdx_AddBlock(L, W0);
    kixhdx_AddBlock(R, bassR);

    RunCascadePair(s->eqL, s->eqR, L, R);
    ScalePair(L, R, s->outputGain);
    return ORV_OK;
}

int32_t kixhdx_SetBassClarityLevel(kixhdx_State* s, float v) {
    if (s == nullptr || s->lvhd == nullptr || !InUnitRange(v)) return ORV_ERR_RANGE;
    const double d = 1.0 - static_cast<double>(v);
    s->lvhd->clarityLevel = v;
    s->lvhd->clarityMix = static_cast<float>(0.4 * (d * d) + 0.1);
    return ORV_OK;
}

int32_t kixhdx_SetLenzaLevel(kixhdx_State* s, float v) {
    if (s == nullptr || s->lenzaL == nullptr || s->lenzaR == nullptr || !InUnitRange(v)) {
        return ORV_ERR_RANGE;
    }
    s->lenzaL->level = v;
    s->lenzaR->level = v;
    return ORV_OK;
}

int32_t kixhdx_SetOrielSeparation(kixhdx_State* s, float v) {
    if (s == nullptr || s->oriel == nullptr) return ORV_ERR_RANGE;
    return oriel_SetSeparation(s->oriel, v);
}
