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

// A crossover cascade that runs exactly its two sections (order 4, as the per-rate setups arm
// every one of them, none shrinking) and then its final gain.
bool RunsTwoSections(const common_IirCascade* c) {
    if (c->enable == 0 || c->coefs == nullptr || c->sections != 2) return false;
    const int32_t run = c->live > c->drain ? c->live : c->drain;
    return (run < c->sections ? run : c->sections) == 2;
}

// The four crossover cascades (low-pass L, R into W0, W1; high-pass L, R in place), each with
// its final gain. When all four run their two sections they share the lanes of one pass that
// reads each channel once: per sample the vector (l, r, l, r) through section 0 and then
// section 1 of the four cascades, as the lane runner computes them. Otherwise the general
// runner on copies of the channels.
void RunCrossover(kixhdx_State* s, float* L, float* R, float* W0, float* W1) {
    common_IirCascade* const c[4] = {s->lowpassL, s->lowpassR, s->highpassL, s->highpassR};
    if (!RunsTwoSections(c[0]) || !RunsTwoSections(c[1]) || !RunsTwoSections(c[2]) ||
        !RunsTwoSections(c[3])) {
        common_CopyFloats(L, W0, N);
        common_CopyFloats(R, W1, N);
        float* const x[4] = {W0, W1, L, R};
        common_RunCascades(c, x, 4, N);
        return;
    }
    common_V4Biquad first, second;
    {
        const float* k0[4];
        const float* k1[4];
        const float* s0[4];
        const float* s1[4];
        for (int32_t k = 0; k < 4; ++k) {
            k0[k] = c[k]->coefs;
            k1[k] = c[k]->coefs + 5;
            s0[k] = c[k]->state;
            s1[k] = c[k]->state + 2;
        }
        common_V4BiquadLoad(first, k0, s0);
        common_V4BiquadLoad(second, k1, s1);
    }
    const common_V4 gain[4] = {common_V4Set1(c[0]->coefs[10]), common_V4Set1(c[1]->coefs[10]),
                               common_V4Set1(c[2]->coefs[10]), common_V4Set1(c[3]->coefs[10])};
    for (int32_t i = 0; i < N; i += 4) {
        const common_V4 l = common_V4Load(L + i);
        const common_V4 r = common_V4Load(R + i);
        common_V4 t0 = l, t1 = r, t2 = l, t3 = r;
        common_V4Transpose(t0, t1, t2, t3);  // per sample: (l, r, l, r)
        t0 = common_V4BiquadStep(second, common_V4BiquadStep(first, t0));
        t1 = common_V4BiquadStep(second, common_V4BiquadStep(first, t1));
        t2 = common_V4BiquadStep(second, common_V4BiquadStep(first, t2));
        t3 = common_V4BiquadStep(second, common_V4BiquadStep(first, t3));
        common_V4Transpose(t0, t1, t2, t3);  // rows: low L, low R, high L, high R
        common_V4Store(W0 + i, common_V4Mul(t0, gain[0]));
        common_V4Store(W1 + i, common_V4Mul(t1, gain[1]));
        common_V4Store(L + i, common_V4Mul(t2, gain[2]));
        common_V4Store(R + i, common_V4Mul(t3, gain[3]));
    }
    float* s0[4];
    float* s1[4];
    for (int32_t k = 0; k < 4; ++k) {
        s0[k] = c[k]->state;
        s1[k] = c[k]->state + 2;
        c[k]->drain = 0;
    }
    common_V4BiquadSave(first, s0);
    common_V4BiquadSave(second, s1);
}

// The crossover's low band: low-pass copies of both channels, through the LVHD core with the
// suite's own gain frame around it; then the channels keep their high band.
void SplitAndEnhanceBass(kixhdx_State* s, float* L, float* R, float* W) {
    float* W0 = W;
    float* W1 = W + N;
    float* W2 = W + 2 * N;
    // The bass core below reads and writes only the low-band copies, so the channels'
    // high-pass may run before it.
    RunCrossover(s, L, R, W0, W1);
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

// Where an add-back term of one channel comes from in the fused pass.
enum TermSource : uint8_t {
    kTermZero,      // its filter family is switched off: zeros
    kTermFiltered,  // the rendered filter lane
    kTermInput      // switched on but the block has no coefficients: its unfiltered copy
};

inline common_V4 LaneMask(bool on) {
    return on ? common_V4Less(common_V4Zero(), common_V4Set1(1.0f)) : common_V4Zero();
}

// What the fused pass does besides the widening, gathered once per call.
struct TailSetup {
    featurefilter_Lanes ff;  // Lenza L, Lenza R, Vivra L, Vivra R
    uint32_t used;           // lanes of ff in use
    common_V4 filtered[4];   // by lane: all-ones where the term is the rendered lane
    common_V4 input[4];      // by lane: all-ones where the term is the unfiltered copy
    bool anyInput;
    bool scaleOut;
    common_V4 gain;
};

// The widening stages of the fused pass on four samples of the pair: none, the ORV3D's bypass
// gain, or one ORV3D path with its gain frame. Each holds its own copy of the state so that
// the loop keeps it in registers.
struct NoWidening {
    void operator()(common_V4&, common_V4&) {}
};
struct Orv3dBypass {
    common_V4 gain;
    void operator()(common_V4& l, common_V4& r) {
        l = common_V4Mul(l, gain);
        r = common_V4Mul(r, gain);
    }
};
template <uint32_t Path>
struct Orv3dWidening {
    orv3d_Pass& pass;
    void operator()(common_V4& l, common_V4& r) { orv3d_PassRunPath<Path>(pass, l, r, 4); }
};

// Everything after the bass split and the Oriel stage, fused into one pass over the pair, four
// samples at a time: the widening, the Lenza and Vivra renders of both channels in the four
// lanes of one step, L += lenza + vivra (each term zero when its family is off), L += bass,
// and the output gain when no EQ bank runs after the pass. Every value is computed as the
// separate block passes compute it, in the same order.
template <class Widening>
void TailLoop(TailSetup& t, float* L, float* R, const float* bassL, const float* bassR,
              Widening widen) {
    common_V4Biquad q = t.ff.q;  // a local copy the loop keeps in registers
    const common_V4 scale = t.ff.scale;
    const bool render = t.used != 0;
    // The widening of the next four samples is issued before the add-backs of these four, so
    // that the two stages' recursions overlap instead of waiting on each other.
    common_V4 nextL = common_V4Load(L);
    common_V4 nextR = common_V4Load(R);
    widen(nextL, nextR);
    for (int32_t i = 0; i < N; i += 4) {
        common_V4 l = nextL;
        common_V4 r = nextR;
        if (i + 4 < N) {
            nextL = common_V4Load(L + i + 4);
            nextR = common_V4Load(R + i + 4);
            widen(nextL, nextR);
        }
        // Rows over time: Lenza L, Lenza R, Vivra L, Vivra R.
        common_V4 t0 = l, t1 = r, t2 = l, t3 = r;
        if (render) {
            common_V4Transpose(t0, t1, t2, t3);  // per sample: (l, r, l, r)
            t0 = common_V4Mul(common_V4BiquadStep(q, t0), scale);
            t1 = common_V4Mul(common_V4BiquadStep(q, t1), scale);
            t2 = common_V4Mul(common_V4BiquadStep(q, t2), scale);
            t3 = common_V4Mul(common_V4BiquadStep(q, t3), scale);
            common_V4Transpose(t0, t1, t2, t3);
        }
        // A switched-off term is +0, as the zeroed buffer of the block passes.
        t0 = common_V4And(t.filtered[0], t0);
        t1 = common_V4And(t.filtered[1], t1);
        t2 = common_V4And(t.filtered[2], t2);
        t3 = common_V4And(t.filtered[3], t3);
        if (t.anyInput) {
            t0 = common_V4Select(t.input[0], l, t0);
            t1 = common_V4Select(t.input[1], r, t1);
            t2 = common_V4Select(t.input[2], l, t2);
            t3 = common_V4Select(t.input[3], r, t3);
        }
        l = common_V4Add(l, common_V4Add(t0, t2));
        r = common_V4Add(r, common_V4Add(t1, t3));
        l = common_V4Add(l, common_V4Load(bassL + i));
        r = common_V4Add(r, common_V4Load(bassR + i));
        if (t.scaleOut) {
            l = common_V4Mul(l, t.gain);
            r = common_V4Mul(r, t.gain);
        }
        common_V4Store(L + i, l);
        common_V4Store(R + i, r);
    }
    t.ff.q = q;
}

void RenderTail(kixhdx_State* s, float* L, float* R, const float* bassL, const float* bassR,
                bool widen, bool scaleOut) {
    TailSetup t;
    const bool lenza = s->lenzaEnable != 0;
    const bool vivra = s->vivraEnable != 0;
    orv_FeatureFilter* const filters[4] = {lenza ? s->lenzaL : nullptr, lenza ? s->lenzaR : nullptr,
                                           vivra ? s->vivraL : nullptr,
                                           vivra ? s->vivraR : nullptr};
    const bool firstOrder[4] = {true, true, false, false};
    t.used = featurefilter_LanesLoad(&t.ff, filters, firstOrder);
    t.anyInput = false;
    for (int32_t k = 0; k < 4; ++k) {
        const TermSource source = filters[k] == nullptr        ? kTermZero
                                  : (t.used & (1u << k)) != 0u ? kTermFiltered
                                                               : kTermInput;
        t.filtered[k] = LaneMask(source == kTermFiltered);
        t.input[k] = LaneMask(source == kTermInput);
        t.anyInput = t.anyInput || source == kTermInput;
    }
    t.scaleOut = scaleOut && s->outputGain != 1.0f;
    t.gain = common_V4Set1(s->outputGain);

    // orv3d_Process would refuse a record without its tables: then the pair passes unwidened.
    // The pass lives here, loaded and saved by inline code, so the loop keeps it in registers.
    orv3d_Pass pass;
    if (!widen || !orv3d_PassBegin(&pass, s->orv3d)) {
        TailLoop(t, L, R, bassL, bassR, NoWidening{});
    } else if (!pass.enabled) {
        TailLoop(t, L, R, bassL, bassR, Orv3dBypass{pass.bypassGain});
    } else {
        switch (pass.core.path) {
            case ORV3D_PATH_STEREO:
                TailLoop(t, L, R, bassL, bassR, Orv3dWidening<ORV3D_PATH_STEREO>{pass});
                break;
            case ORV3D_PATH_SINGLE:
                TailLoop(t, L, R, bassL, bassR, Orv3dWidening<ORV3D_PATH_SINGLE>{pass});
                break;
            case ORV3D_PATH_MONO:
                TailLoop(t, L, R, bassL, bassR, Orv3dWidening<ORV3D_PATH_MONO>{pass});
                break;
            default:
                TailLoop(t, L, R, bassL, bassR, Orv3dWidening<ORV3D_PATH_NONE>{pass});
                break;
        }
        orv3d_PassEnd(&pass, s->orv3d);
    }
    featurefilter_LanesSave(&t.ff);
}

bool CascadeRuns(const common_IirCascade* c) {
    return c->enable != 0 && c->coefs != nullptr;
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

    // The Oriel stage works on whole 64-sample frames; the ORV3D runs inside the fused pass.
    if (s->enhanceMode == KIXHDX_ENHANCE_ORIEL) oriel_Process(s->oriel, &pair, W2);
    const bool eq = CascadeRuns(s->eqL) || CascadeRuns(s->eqR);
    RenderTail(s, L, R, W0, bassR, s->enhanceMode == KIXHDX_ENHANCE_ORV3D, !eq);
    if (eq) {
        RunCascadePair(s->eqL, s->eqR, L, R);
        ScalePair(L, R, s->outputGain);
    }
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
