// The flagship chain: creation, defaults and the controls record.
#include "dsp/vela3d/vela3d.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "utility/ORVTechUtility.h"

namespace {

// Read one entry at a time by vela3d_GetVersion, whose index check is tied to these four entries.
constexpr uint32_t kVersion[4] = {1, 1, 0, 0};
// Used whole when the creator gets a null config. A caller's config replaces all of it; single
// fields are not merged.
constexpr vela3d_Config kBuiltInConfig = {6, 8, 0};

// Its reciprocal, about 2.817, is the LVHD reference gain at default settings, well under
// kMaxLvhdGain.
constexpr float kDefaultHeadroom = 0.355f;
// Caps both the reciprocal of the headroom and its product with the gain scale. A headroom below
// 0.125 already reaches it on its own.
constexpr float kMaxLvhdGain = 8.0f;
constexpr float kMaxMakeup = 32.0f;
constexpr float kDefaultBoost = 2.82f;
constexpr uint32_t kMaxRxDecoderMode = rxdecoder_kModeMono;

// The shared check for controls whose range is 0 to 1. Whether the end values pass is decided by
// orv_InRange.
bool Level(float v) {
    return orv_InRange(v, 0.0f, 1.0f);
}
// Folds a non-zero control word to 1, so a 5 in the record is stored as 1. The LVHD and vivra
// enables go through it; several other setters store their word as given.
uint32_t Flag(uint32_t v) {
    return v != 0 ? 1u : 0u;
}

// The three LVHD instances: KIXHDX's, the ABHD core's, RXHP's.
template <typename F>
void ForEachLvhd(vela3d_State* s, F f) {
    f(s->kixhdx->lvhd);
    f(s->mv3d->abhd->lvhd);
    f(s->rxhp->lvhd);
}

// The order of the arguments matters when b is NaN: the comparison is then false and a is
// returned. Callers pass the cap as a, so a quotient or product that is not a number ends at the
// cap.
float Min(float a, float b) {
    return b < a ? b : a;
}

// Rebuilds the gain from its two stored factors and not from the current reference gain, so
// repeated calls do not compound. With the default headroom, scale 1 gives about 2.817, while
// scale 4 would give about 11.27 and is held at 8.
void ApplyLvhdReferenceGains(vela3d_State* s) {
    const float g = Min(kMaxLvhdGain, s->lvhdGainScale * s->lvhdHeadroomGain);
    ForEachLvhd(s, [g](lvhd_State* l) { l->referenceGain = g; });
}

// The component that takes technology t's input gain, or null.
float* TechInputGainField(vela3d_State* s, int32_t t) {
    // ABHD, MV3D and LVHD all run inside the MV3D engine and share its one input gain, so a write
    // for one of them replaces the value of the others. Callers dereference the result directly
    // and must pass a technology from KIXHDX to LVHD.
    switch (t) {
        case VELA3D_TECH_KIXHDX:
            return &s->kixhdx->inputGain;
        case VELA3D_TECH_ABHD:
        case VELA3D_TECH_MV3D:
        case VELA3D_TECH_LVHD:
            return &s->mv3d->head.inputGain;
        case VELA3D_TECH_RXHP:
            return &s->rxhp->head.inputGain;
        default:
            return nullptr;
    }
}

// The settings the KIXHDX and RXHP instances take from words 26-34, in the setter's order: a
// refused field leaves the fields before it applied.
int32_t ApplyLvhdWords(lvhd_State* l, const vela3d_Controls* c) {
    l->enable = Flag(c->lvhdEnable);
    l->splitAnalysis = Flag(c->lvhdSplitAnalysis);
    l->levelIndependent = Flag(c->lvhdLevelIndependent);
    if (!Level(c->lvhdCompressorLevel)) return ORV_ERR_RANGE;
    l->compressorLevel = c->lvhdCompressorLevel;
    // The ceiling is derived from the level and must move with it: level 0.25 gives 8, the pair
    // LvhdDefaults writes by hand.
    l->gainCeiling = 32.0f * c->lvhdCompressorLevel;
    if (c->lvhdMode > 1) return ORV_ERR_RANGE;
    l->mode = c->lvhdMode;
    if (!Level(c->lvhdLevel)) return ORV_ERR_RANGE;
    l->level = c->lvhdLevel;
    // A negative size turns into a very large unsigned number, so the single upper bound test
    // below refuses it too.
    const uint32_t audio = static_cast<uint32_t>(c->lvhdSpeakerSize);
    const uint32_t analysis = static_cast<uint32_t>(c->lvhdAnalysisSize);
    // Both indices are checked before either selector moves a pointer, so the recorded indices
    // and the selected tables never disagree.
    if (audio > lvhd_kCustomSize || analysis > lvhd_kCustomSize) return ORV_ERR_RANGE;
    int32_t status = lvhd_SetSpeakerSize(l, audio);
    if (status != ORV_OK) return status;
    status = lvhd_SetAnalysisSize(l, analysis);
    if (status != ORV_OK) return status;
    // Recorded only once both selectors have returned ORV_OK.
    l->audioSize = audio;
    l->analysisSize = analysis;
    return ORV_OK;
}

// Run on all three LVHD instances by vela3d_SetDefaults, so that they start out identical.
void LvhdDefaults(lvhd_State* l) {
    l->enable = 1;
    l->levelIndependent = 1;
    l->splitAnalysis = 1;
    l->compressorLevel = 0.25f;
    // Must equal 32 times the compressor level above, as in ApplyLvhdWords: 32 * 0.25 = 8.
    l->gainCeiling = 8.0f;
    l->mode = 1;
    l->level = 0.4f;
    // Before the first per-rate setup the selectors find no tables; the recorded indices are
    // what the setup resolves.
    lvhd_SetSpeakerSize(l, 2);
    lvhd_SetAnalysisSize(l, 1);
    // Written whatever the selectors returned, so the choice survives until tables exist.
    l->audioSize = 2;
    l->analysisSize = 1;
    l->clarityLevel = 0.5f;
    l->clarityMix = 0.2f;
    // The value for gain scale 1 at the default headroom. vela3d_SetDefaults computes it again at
    // its end from the stored factors.
    l->referenceGain = Min(kMaxLvhdGain, 1.0f / kDefaultHeadroom);
}

// The argument order is input, output, bypass; three floats in the wrong order would still
// compile.
void SetGains(orv_ComponentHead* h, float in, float out, float bypass) {
    h->inputGain = in;
    h->outputGain = out;
    h->bypassGain = bypass;
}

}  // namespace

// An index outside 0 to 3 gives 0. The last two parts are 0 as well, so the result cannot tell a
// bad index from a real part.
uint32_t vela3d_GetVersion(int32_t i) {
    if (i < 0 || i > 3) return 0;
    return kVersion[i];
}

// Returns the largest need among the stages, not their sum, so one buffer of this size serves only
// stages that use it in turn and keep nothing in it for a later one. A negative frame count is
// treated as 0.
uint32_t vela3d_WorkspaceBytes(int32_t n) {
    if (n < 0) n = 0;
    const size_t count = static_cast<size_t>(n);
    // The leveller and the limiter report floats and are scaled to bytes here; the dialogue, RXHP
    // and KIXHDX sizes are already bytes.
    size_t need = static_cast<size_t>(evnhd_WorkspaceFloats(n)) * sizeof(float);
    auto grow = [&need](size_t b) {
        if (b > need) need = b;
    };
    grow(voxa_WorkspaceBytes(n));
    // For n = 256 this asks for 7 * 256 * 4 + 8 = 7176 bytes. The constant 8 bytes come on top of
    // the samples even when n is 0.
    grow(7u * count * sizeof(float) + 8u);  // MV3D with its ABHD core
    grow(rxhp_WorkspaceBytes(n));
    grow(kixhdx_WorkspaceBytes());
    grow(count * sizeof(float) + 8u);  // GEQ accumulator, AEQ output
    grow(static_cast<size_t>(hardlimiter_WorkspaceFloats(HARDLIMITER_LOOKAHEAD, n)) *
         sizeof(float));
    return static_cast<uint32_t>(need);
}

// Requests all the pieces first, then initialises the blocks the chain owns itself, links
// everything into the chain and applies the defaults. *out is cleared early and set only once all
// pieces exist, so a failed call leaves the caller with null.
int32_t vela3d_CreateWithAllocator(vela3d_State** out, orv_AllocFn alloc, void* ctx,
                                   const vela3d_Config* config) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (alloc == nullptr) return ORV_ERR_RANGE;
    const vela3d_Config cfg = config != nullptr ? *config : kBuiltInConfig;

    // The chain's own blocks are zero-filled and asked for with 8 bytes of slack. Every piece
    // is requested even after a failure; what was obtained stays on the owner's list.
    enum {
        // These names index both the pieces table and at[], so their order must match the table
        // row for row. A new piece needs an entry at the same position in both, ahead of kPieces.
        kChain,
        kLeveller,
        kDialogue,
        kDialogueInner,
        kMv3d,
        kRxhp,
        kGeqL,
        kGeqR,
        kHpfL,
        kHpfR,
        kAeqL,
        kAeqR,
        kVolume,
        kLimiter,
        kTone,
        kKixhdx,
        kPieces
    };
    // The state struct and its float storage share one block, the floats starting right behind the
    // struct.
    const uint32_t geqBytes = sizeof(geq_State) + sizeof(float) * geq_StateFloats;
    // Sized in 64 bits: an order whose block would not fit the allocator's 32-bit size is
    // refused instead of being requested truncated.
    const uint64_t stateFloats =
        cfg.hpfMaxOrder < 1 ? 0u : (static_cast<uint64_t>(cfg.hpfMaxOrder) + 1u) / 2u * 2u;
    // The order is rounded up to an even number of state floats: order 5 and order 6 both give 6
    // floats, or 24 bytes behind the struct.
    const uint64_t hpfBytes = sizeof(common_IirCascade) + sizeof(float) * stateFloats;
    // An order below 1 is refused as well. The 8 bytes of slack count towards the 32-bit limit,
    // because they are added to the request.
    const orv_Piece hpf = cfg.hpfMaxOrder < 1 || hpfBytes + 8u > UINT32_MAX
                              ? orv_RefusedPiece()
                              : orv_ZeroedPiece(static_cast<uint32_t>(hpfBytes), 8u);
    // limits and kixConfig are handed to the table by address, so they are declared in the same
    // scope as the orv_ObtainPieces call and outlive it.
    const aeq_Limits limits = {cfg.aeqMaxIirOrder, cfg.aeqMaxFirLength};
    const kixhdx_CreateConfig kixConfig = {KIXHDX_DEFAULT_EQ_ORDER};
    const orv_Piece pieces[kPieces] = {
        orv_ZeroedPiece(sizeof(vela3d_State), 8u),
        orv_SubPiece<evnhd_State, evnhd_Create>(0u),
        orv_ZeroedPiece(sizeof(voxa_State), 8u),
        orv_ZeroedPiece(sizeof(voxa_Inner), 8u),
        orv_SubPiece<mv3d_State, mv3d_Create>(0u),
        orv_SubPiece<rxhp_State, rxhp_Create>(0u),
        orv_ZeroedPiece(geqBytes, 8u),
        orv_ZeroedPiece(geqBytes, 8u),
        hpf,
        hpf,
        orv_SubPieceWith<aeq_State, aeq_Limits, aeq_Create>(0u, &limits),
        orv_SubPieceWith<aeq_State, aeq_Limits, aeq_Create>(0u, &limits),
        orv_ZeroedPiece(sizeof(mvol_State), 8u),
        orv_SubPiece<hardlimiter_State, hardlimiter_Create>(0u),
        orv_ZeroedPiece(sizeof(basstreble_State), 8u),
        orv_SubPieceWith<kixhdx_State, kixhdx_CreateConfig, kixhdx_Create>(0u, &kixConfig),
    };
    void* at[kPieces];
    const int32_t first = orv_ObtainPieces(pieces, kPieces, nullptr, alloc, ctx, at);
    // Past this line the code uses the entries of at[] without testing them for null.
    if (first != ORV_OK) return first;

    auto* chain = static_cast<vela3d_State*>(at[kChain]);
    auto* dialogue = static_cast<voxa_State*>(at[kDialogue]);
    auto* dialogueInner = static_cast<voxa_Inner*>(at[kDialogueInner]);
    geq_State* geq[2] = {static_cast<geq_State*>(at[kGeqL]), static_cast<geq_State*>(at[kGeqR])};
    for (geq_State* g : geq) {
        // The address right behind the struct must agree with the way geqBytes was added up, or
        // the band storage would run past the block.
        geq_Init(g, reinterpret_cast<float*>(reinterpret_cast<char*>(g) + sizeof(geq_State)));
        // Cleared after geq_Init and before the defaults, so geq_SetDefaults sees an equaliser
        // with no bands.
        g->bandCount = 0;
        geq_SetDefaults(g);
    }
    common_IirCascade* hpfs[2] = {static_cast<common_IirCascade*>(at[kHpfL]),
                                  static_cast<common_IirCascade*>(at[kHpfR])};
    for (common_IirCascade* h : hpfs) {
        h->enable = 1;
        h->maxOrder = cfg.hpfMaxOrder;
        // A new cascade has room for maxOrder but no coefficients and no sections. Its filter
        // memory needs no clearing here because the block came zero-filled.
        h->sections = 0;
        h->coefs = nullptr;
        h->state = reinterpret_cast<float*>(reinterpret_cast<char*>(h) + sizeof(common_IirCascade));
    }
    auto* volume = static_cast<mvol_State*>(at[kVolume]);
    // Runs before vela3d_SetDefaults, which reads balanceCentre to centre the balance but does not
    // set it.
    mvol_SetDefaults(volume);
    auto* tone = static_cast<basstreble_State*>(at[kTone]);
    basstreble_SetDefaults(tone);

    // Joins the outer dialogue state with its separately allocated inner block.
    voxa_Init(dialogue, dialogueInner);
    chain->leveller = static_cast<evnhd_State*>(at[kLeveller]);
    chain->dialogue = dialogue;
    chain->mv3d = static_cast<mv3d_State*>(at[kMv3d]);
    chain->rxhp = static_cast<rxhp_State*>(at[kRxhp]);
    chain->geqL = geq[0];
    chain->geqR = geq[1];
    chain->hpfL = hpfs[0];
    chain->hpfR = hpfs[1];
    chain->aeqL = static_cast<aeq_State*>(at[kAeqL]);
    chain->aeqR = static_cast<aeq_State*>(at[kAeqR]);
    chain->volume = volume;
    chain->limiter = static_cast<hardlimiter_State*>(at[kLimiter]);
    chain->tone = tone;
    chain->kixhdx = static_cast<kixhdx_State*>(at[kKixhdx]);
    *out = chain;
    // Must come after all the links above: it follows the stage pointers without null checks.
    vela3d_SetDefaults(chain);
    // Not part of the defaults, so a later vela3d_SetDefaults leaves the order the blocks were
    // sized for in place.
    chain->hpfMaxOrder = cfg.hpfMaxOrder;
    return ORV_OK;
}

// block and alloc are accepted but not used: memory comes from owner, which is passed as the
// context of ORVTechUtility::AllocCallback. *out is cleared before owner is tested, so a null
// owner also leaves null behind.
int32_t vela3d_Create(vela3d_State** out, void* block, orv_AllocFn alloc, ORVTechUtility* owner,
                      const vela3d_Config* config) {
    (void)block;
    (void)alloc;
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (owner == nullptr) return ORV_ERR_RANGE;
    return vela3d_CreateWithAllocator(out, &ORVTechUtility::AllocCallback, owner, config);
}

// Works on a fully linked chain, at creation or later as a reset. The stages are written first and
// the derived gains last, because the reference and make-up gains are computed from stored values
// and enables set along the way.
void vela3d_SetDefaults(vela3d_State* s) {
    if (s == nullptr) return;

    // 1. The chain's own fields.
    s->enable = 1;
    // Written directly instead of through vela3d_SetHeadroomGain, which would compute the make-up
    // gain from input gains and enables that are not set yet.
    s->headroomGain = kDefaultHeadroom;
    s->bypassGain = 1.0f;
    s->mainTech = VELA3D_TECH_ABHD;
    // With the flag at 0, the make-up gain computed at the end goes to the limiter and not to the
    // master volume.
    s->masterVolumeFlag = 0;
    // Written here as well as by the headroom setter, so a gain-scale write before any
    // headroom write scales the right value.
    s->lvhdHeadroomGain = Min(kMaxLvhdGain, 1.0f / kDefaultHeadroom);

    // 2. Leveller and dialogue.
    evnhd_State* lev = s->leveller;
    lev->head.enable = 0;
    lev->head.inputGain = 1.0f;
    lev->head.outputGain = 1.0f;
    lev->targetLevel = 0.2f;
    lev->intensity = 0.25f;
    voxa_State* dia = s->dialogue;
    dia->head.enable = 0;
    SetGains(&dia->head, 1.0f, 1.0f, 1.0f);
    dia->processLevel = 1.5f;
    dia->clarityLevel = 1.0f;

    // 3. KIXHDX.
    kixhdx_State* kix = s->kixhdx;
    kix->enable = 1;
    kix->inputGain = 1.0f;
    kix->outputGain = 1.0f;
    kix->bypassGain = 1.0f;
    kix->enhanceMode = KIXHDX_ENHANCE_ORV3D;
    kix->crossoverEnable = 1;
    // Pairs with crossoverEnable = 1 above; vela3d_SetKixhdxControls keeps the same opposition
    // between the two fields.
    kix->lvhd->separateBass = 0;
    kix->eqL->enable = 0;
    kix->eqR->enable = 0;
    orv3d_State* k3d = kix->orv3d;
    k3d->mode = 2;
    k3d->spaceLevel = 0.8f;
    k3d->centreLevel = 0.5f;
    k3d->variantBit1 = 0;
    orv3d_SelectMainFilter(k3d);
    // The main filter depends on both variant bits, so it is selected again after this one. The
    // last call sees the final pair, bit 1 clear and bit 0 set.
    k3d->variantBit0 = 1;
    orv3d_SelectMainFilter(k3d);
    kix->oriel->centreBoost = 0.5f;
    kixhdx_SetOrielSeparation(kix, 0.2f);
    kix->oriel->outputFilterL->enable = 0;
    kix->oriel->outputFilterR->enable = 0;
    kix->lenzaEnable = 1;
    kixhdx_SetLenzaLevel(kix, 0.4f);
    kix->vivraEnable = 1;
    kix->vivraL->level = 0.1f;
    kix->vivraR->level = 0.1f;

    // 4. MV3D and its ABHD core.
    mv3d_State* mv = s->mv3d;
    mv->head = orv_DefaultHead(1.0f);
    mv->surroundBoostEnable = 0;
    abhd_State* core = mv->abhd;
    core->sayla->enable = 1;
    core->sayla->level = 0.4f;
    core->ambraLevel = 0.6f;
    core->orv3d->spaceLevel = 0.8f;
    core->orv3d->centreLevel = 0.5f;
    core->lenzaL->enable = 0;
    core->lenzaR->enable = 0;
    // The lenza pair starts off and at level 0. Selecting the LVHD technology switches it on but
    // leaves the level alone, so the level has to come from the surround controls.
    core->lenzaL->level = 0.0f;
    core->lenzaR->level = 0.0f;
    core->spaceHpf->head.enable = 1;
    // Index 2 is one of the presets designed at the same frequency, 200 Hz, in all three rate
    // tables.
    spacehpf_SetCutoff(core->spaceHpf, 2);
    core->vivraL->enable = 1;
    core->vivraR->enable = 1;
    core->vivraL->level = 0.1f;
    core->vivraR->level = 0.1f;

    // 5. RXHP.
    rxhp_State* rx = s->rxhp;
    rx->head = orv_DefaultHead(1.0f);
    rx->decoderEnable = 1;
    rx->decoder->mode = rxdecoder_kModeCinema;
    rx->softLimiter->enable = 0;
    rx->sayla->enable = 1;
    rx->sayla->level = 0.2f;
    rx->vivraL->enable = 1;
    rx->vivraR->enable = 1;
    rx->vivraL->level = 0.1f;
    rx->vivraR->level = 0.1f;

    // 6. The three LVHD instances alike.
    ForEachLvhd(s, LvhdDefaults);

    // 7. GEQs, high-pass cascades, AEQs.
    for (geq_State* g : {s->geqL, s->geqR}) {
        // Comes first so that the explicit values below win over the module's own defaults.
        geq_SetDefaults(g);
        g->enable = 0;
        g->inputGain = 0.5f;
        for (float& u : g->userGains) u = 1.0f;
        // The user gains were written directly, so the gains derived from them have to be
        // refreshed.
        geq_UpdateBandGains(g);
    }
    s->hpfL->enable = 1;
    s->hpfR->enable = 1;
    for (aeq_State* a : {s->aeqL, s->aeqR}) {
        a->head.enable = 1;
        // The input gain of 0.5 must match aeqInputGain further down: the stage attenuates by its
        // own copy, while the make-up gain is computed from the chain's copy. The same holds for
        // the GEQ and tone pairs.
        SetGains(&a->head, 0.5f, 1.0f, 1.0f);
    }

    // 8. Master volume, limiter, tone.
    mvol_State* vol = s->volume;
    vol->enable = 0;
    // Stays in force after the defaults, since the make-up gain is sent to the limiter while
    // masterVolumeFlag is 0.
    vol->boost = kDefaultBoost;
    vol->volumeStep = 25;
    vol->balance = vol->balanceCentre;
    vol->mute = 0;
    vol->boostSwitch = 1;
    hardlimiter_State* lim = s->limiter;
    lim->head = orv_DefaultHead(1.0f);
    lim->lookAhead = HARDLIMITER_LOOKAHEAD;
    // Only a starting value: the make-up update at the end of this function replaces it with about
    // 5.63.
    lim->boost = kDefaultBoost;
    lim->limitLevel = 1.0f;
    basstreble_State* t = s->tone;
    t->head.enable = 0;
    SetGains(&t->head, 0.5f, 1.0f, 1.0f);
    basstreble_SetBassStep(t, 0);
    basstreble_SetTrebleStep(t, 0);

    // 9. Technology input gains and the derived values.
    const float techGains[VELA3D_TECH_COUNT] = {1.0f, 1.0f, 1.0f, 0.79f, 1.0f, 1.0f};
    // Indexed by technology number, with KIXHDX at 1. It has to be filled before
    // vela3d_SetMainTech, which reads the chosen slot and copies it into the component.
    std::memcpy(s->techInputGains, techGains, sizeof(techGains));
    vela3d_SetMainTech(s, VELA3D_TECH_ABHD);
    s->geqInputGain = 0.5f;
    s->toneInputGain = 0.5f;
    s->aeqInputGain = 0.5f;
    s->lvhdGainScale = 1.0f;
    s->boostOffset = 1.0f;
    // Needs lvhdGainScale from just above and lvhdHeadroomGain from step 1.
    ApplyLvhdReferenceGains(s);
    // With these defaults only the AEQ counts among the three optional stages: 0.355 * 0.5 =
    // 0.1775, and 1 / 0.1775 is about 5.63.
    vela3d_UpdateMakeupGain(s);
}

// The headroom feeds two derived gains, so both are refreshed here. A headroom of 0.5 gives an
// LVHD headroom gain of 2; 0.1 would give 10 and is held at 8.
int32_t vela3d_SetHeadroomGain(vela3d_State* s, float h) {
    if (s == nullptr || !Level(h)) return ORV_ERR_RANGE;
    s->headroomGain = h;
    s->lvhdHeadroomGain = Min(kMaxLvhdGain, 1.0f / h);
    ApplyLvhdReferenceGains(s);
    vela3d_UpdateMakeupGain(s);
    return ORV_OK;
}

// Stores the scale apart from the headroom gain, so either can change later without losing the
// other. Scale and headroom gain can each reach 8, and their product is capped again.
int32_t vela3d_SetLvhdGainScale(vela3d_State* s, float scale) {
    if (s == nullptr || !orv_InRange(scale, 0.0f, 8.0f)) return ORV_ERR_RANGE;
    s->lvhdGainScale = scale;
    ApplyLvhdReferenceGains(s);
    return ORV_OK;
}

// Records the technology, loads its stored input gain into the component that runs it, and sets
// the MV3D engine's switches to suit. KIXHDX and RXHP need no switches and fall through to the
// default case.
int32_t vela3d_SetMainTech(vela3d_State* s, int32_t t) {
    if (s == nullptr) return ORV_ERR_RANGE;
    if (t > VELA3D_TECH_LVHD) return ORV_ERR_UNSUPPORTED;
    s->mainTech = t;
    // With no technology selected there is no component to set up, and the return also keeps t
    // from indexing the gain table below its first real entry.
    if (t <= VELA3D_TECH_NONE) return ORV_OK;

    const float g = s->techInputGains[t];
    // A stored gain outside the unit range is passed over, and the component keeps the gain it
    // had.
    if (Level(g)) *TechInputGainField(s, t) = g;
    mv3d_State* mv = s->mv3d;
    abhd_State* core = mv->abhd;
    switch (t) {
        case VELA3D_TECH_ABHD:
            mv->processingSwitch = 1;
            core->surroundEnable = 1;
            mv->mode = mv3d_kModeSurround;
            // Runs before the boost gain and depth are written, so the 1.0 values below hold
            // whatever the preset put there.
            abhd_ApplySurroundPreset(core);
            core->surroundBoostGain = 1.0f;
            core->surroundDepth = 1.0f;
            core->lenzaL->enable = 0;
            core->lenzaR->enable = 0;
            break;
        case VELA3D_TECH_MV3D:
            mv->processingSwitch = 1;
            core->surroundEnable = 1;
            mv3d_SetMode(mv, mv3d_kModeCinema);
            core->lenzaL->enable = 0;
            core->lenzaR->enable = 0;
            break;
        case VELA3D_TECH_LVHD:
            // LVHD uses the engine with its own processing and the core's surround switched off,
            // and is the one technology here that turns the lenza pair on.
            mv->processingSwitch = 0;
            core->surroundEnable = 0;
            core->mixConfig = abhd_kMixSurround;
            core->lenzaL->enable = 1;
            core->lenzaR->enable = 1;
            break;
        default:
            break;
    }
    return ORV_OK;
}

// Multiplies the attenuations now in force and takes boostOffset over the product, to restore the
// level lost on the way in. The left GEQ and AEQ stand for their pairs. It must run again after a
// change to the headroom, these enables or input gains, the offset or masterVolumeFlag.
void vela3d_UpdateMakeupGain(vela3d_State* s) {
    if (s == nullptr) return;
    float p = s->headroomGain;
    if (s->geqL->enable != 0) p = p * s->geqInputGain;
    if (s->aeqL->head.enable != 0) p = p * s->aeqInputGain;
    if (s->tone->head.enable != 0) p = p * s->toneInputGain;
    const float q = s->boostOffset / p;
    // A NaN quotient (0 / 0) falls to the cap like an infinite one.
    const float m = q < kMaxMakeup ? q : kMaxMakeup;
    s->makeupGain = m;
    // Below 1 the result is stored in makeupGain but not passed on. With headroom 1, no optional
    // stage on and an offset of 0.5, m is 0.5 and the boost keeps its earlier value.
    if (m >= 1.0f && m <= kMaxMakeup) {
        // Only one of the two boosts is written; the other keeps its last value, so the flag has
        // to be right before the call.
        if (s->masterVolumeFlag != 0) {
            s->volume->boost = m;
        } else {
            s->limiter->boost = m;
        }
    }
}

// Gives all three LVHD instances their own copy of the coefficients, so the caller's struct is not
// needed afterwards. The selected size indices are not changed.
int32_t vela3d_SetLvhdCustomSpeaker(vela3d_State* s, const lvhd_CustomSpeakerCoefs* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    ForEachLvhd(s, [c](lvhd_State* l) { std::memcpy(&l->custom, c, sizeof(*c)); });
    return ORV_OK;
}

// ---- Controls record ----------------------------------------------------------------------

void vela3d_GetLvhdControls(const vela3d_State* s, vela3d_Controls* out) {
    // The ABHD core's instance stands for all three, since vela3d_SetLvhdControls writes the same
    // words to each. Both pointers must be valid; vela3d_GetControls tests them before calling.
    const abhd_State* core = s->mv3d->abhd;
    const lvhd_State* l = core->lvhd;
    out->lvhdEnable = l->enable;
    out->lvhdLevel = l->level;
    out->lvhdSpeakerSize = static_cast<int32_t>(l->audioSize);
    out->lvhdAnalysisSize = static_cast<int32_t>(l->analysisSize);
    out->lvhdSplitAnalysis = l->splitAnalysis;
    out->lvhdLevelIndependent = l->levelIndependent;
    out->lvhdMode = l->mode;
    out->lvhdCompressorLevel = l->compressorLevel;
    out->lvhdBassClarityLevel = l->clarityLevel;
    out->vivraEnable = core->vivraL->enable;
    out->vivraLevel = core->vivraL->level;
}

// The record has room for one set of bands. The right channel is visited last, so its values are
// the ones that remain.
void vela3d_GetGeqControls(const vela3d_State* s, vela3d_Controls* out) {
    for (const geq_State* g : {s->geqL, s->geqR}) {
        out->geqEnable = g->enable;
        for (int32_t k = 0; k < geq_MaxBands; ++k) out->geqBandGain[k] = g->userGains[k];
    }
}

// With a null argument the record is left untouched. Where a stage exists as a left and right
// pair, one side is read for both.
void vela3d_GetControls(const vela3d_State* s, vela3d_Controls* out) {
    if (s == nullptr || out == nullptr) return;
    out->processEnable = s->enable;
    out->headroomGain = s->headroomGain;
    out->bypassGain = s->bypassGain;
    out->mainTech = s->mainTech;
    out->levellerEnable = s->leveller->head.enable;
    out->levellerTarget = s->leveller->targetLevel;
    out->levellerIntensity = s->leveller->intensity;
    out->voxaEnable = s->dialogue->head.enable;
    out->voxaClarityLevel = s->dialogue->clarityLevel;
    out->voxaProcessLevel = s->dialogue->processLevel;

    const abhd_State* core = s->mv3d->abhd;
    out->saylaEnable = core->sayla->enable;
    out->saylaLevel = core->sayla->level;
    out->ambraLevel = core->ambraLevel;
    out->lenzaLevel = core->lenzaR->level;
    out->spaceHpfEnable = core->spaceHpf->head.enable;
    out->spaceHpfCutoff = static_cast<int32_t>(core->spaceHpf->cutoffIndex);
    out->surroundBoostEnable = s->mv3d->surroundBoostEnable;

    const rxhp_State* rx = s->rxhp;
    out->rxDecoderEnable = rx->decoderEnable;
    out->rxDecoderMode = static_cast<int32_t>(rx->decoder->mode);
    out->rxhpSaylaEnable = rx->sayla->enable;
    out->rxhpSaylaLevel = rx->sayla->level;

    vela3d_GetLvhdControls(s, out);
    vela3d_GetGeqControls(s, out);

    out->hpfEnable = static_cast<uint32_t>(s->hpfL->enable);
    out->aeqEnable = s->aeqL->head.enable;
    out->aeqBypassGain = s->aeqL->head.bypassGain;
    out->volumeEnable = s->volume->enable;
    out->volumeStep = s->volume->volumeStep;
    // The record holds a signed offset from the centre, so a centred balance reads as 0.
    // ApplyControls adds the centre back.
    out->volumeBalance = s->volume->balance - s->volume->balanceCentre;
    out->volumeMute = s->volume->mute;
    out->limiterEnable = s->limiter->head.enable;
    out->limiterOutputGain = s->limiter->head.outputGain;
    out->toneEnable = s->tone->head.enable;
    out->toneBassStep = s->tone->bassStep;
    out->toneTrebleStep = s->tone->trebleStep;

    const kixhdx_State* kix = s->kixhdx;
    out->kixEnhanceMode = kix->enhanceMode;
    out->kixCrossoverEnable = kix->crossoverEnable;
    out->kix3dMode = static_cast<int32_t>(kix->orv3d->mode);
    out->kix3dSpaceLevel = kix->orv3d->spaceLevel;
    out->kix3dCentreLevel = kix->orv3d->centreLevel;
    out->orielCentreBoost = kix->oriel->centreBoost;
    out->orielSeparation = kix->oriel->separation;
    out->kixLenzaEnable = kix->lenzaEnable;
    out->kixLenzaLevel = kix->lenzaR->level;

    // Taken from the chain's table and not from the components, because three technologies share
    // one component field and only the active one's gain is in it.
    out->kixInputGain = s->techInputGains[VELA3D_TECH_KIXHDX];
    out->abhdInputGain = s->techInputGains[VELA3D_TECH_ABHD];
    out->mv3dInputGain = s->techInputGains[VELA3D_TECH_MV3D];
    out->rxhpInputGain = s->techInputGains[VELA3D_TECH_RXHP];
    out->lvhdInputGain = s->techInputGains[VELA3D_TECH_LVHD];
    out->geqInputGain = s->geqInputGain;
    out->toneInputGain = s->toneInputGain;
    out->aeqInputGain = s->aeqInputGain;
    out->lvhdGainScale = s->lvhdGainScale;
    out->boostOffset = s->boostOffset;
}

// Writes one set of LVHD and vivra words to three places in turn. The first refused value ends the
// call, and what was written before it stays, so a late refusal can leave KIXHDX updated and RXHP
// not.
int32_t vela3d_SetLvhdControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;

    // 1. KIXHDX.
    kixhdx_State* kix = s->kixhdx;
    kix->vivraEnable = Flag(c->vivraEnable);
    if (!Level(c->vivraLevel)) return ORV_ERR_RANGE;
    kix->vivraL->level = c->vivraLevel;
    kix->vivraR->level = c->vivraLevel;
    int32_t status = ApplyLvhdWords(kix->lvhd, c);
    if (status != ORV_OK) return status;
    // The ABHD step below refuses the same value, so this status need not be looked at.
    kixhdx_SetBassClarityLevel(kix, c->lvhdBassClarityLevel);

    // 2. The ABHD core, through the engine.
    mv3d_State* mv = s->mv3d;
    abhd_State* core = mv->abhd;
    // The core's plain flags are written directly, while the levels, compressor and sizes go
    // through the MV3D setters. That is why this step does not use ApplyLvhdWords.
    core->vivraL->enable = Flag(c->vivraEnable);
    core->vivraR->enable = Flag(c->vivraEnable);
    status = mv3d_SetVivraLevel(mv, c->vivraLevel);
    if (status != ORV_OK) return status;
    lvhd_State* l = core->lvhd;
    l->enable = Flag(c->lvhdEnable);
    l->splitAnalysis = Flag(c->lvhdSplitAnalysis);
    l->levelIndependent = Flag(c->lvhdLevelIndependent);
    status = mv3d_SetLvhdCompressorLevel(mv, c->lvhdCompressorLevel);
    if (status != ORV_OK) return status;
    if (c->lvhdMode > 1) return ORV_ERR_RANGE;
    l->mode = c->lvhdMode;
    if (!Level(c->lvhdLevel)) return ORV_ERR_RANGE;
    l->level = c->lvhdLevel;
    // Packs both sizes in one word, speaker size in the low 32 bits and analysis size in the high
    // 32: sizes 2 and 1 give 0x0000000100000002. The inner cast to uint32_t stops a negative
    // speaker size from spreading its sign into the analysis half.
    const uint64_t sizes =
        static_cast<uint64_t>(static_cast<uint32_t>(c->lvhdSpeakerSize)) |
        (static_cast<uint64_t>(static_cast<uint32_t>(c->lvhdAnalysisSize)) << 32);
    status = mv3d_SetLvhdSpeakerSize(mv, sizes);
    if (status != ORV_OK) return status;
    status = mv3d_SetBassClarityLevel(mv, c->lvhdBassClarityLevel);
    if (status != ORV_OK) return status;

    // 3. RXHP.
    rxhp_State* rx = s->rxhp;
    rx->vivraL->enable = Flag(c->vivraEnable);
    rx->vivraR->enable = Flag(c->vivraEnable);
    status = rxhp_SetVivraLevel(rx, c->vivraLevel);
    if (status != ORV_OK) return status;
    status = ApplyLvhdWords(rx->lvhd, c);
    if (status != ORV_OK) return status;
    return rxhp_SetBassClarityLevel(rx, c->lvhdBassClarityLevel);
}

// Each value is tested just before it is stored, so a refusal keeps the fields ahead of it and
// leaves the ones behind it unchanged.
int32_t vela3d_SetKixhdxControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    kixhdx_State* kix = s->kixhdx;
    if (c->kixEnhanceMode > KIXHDX_ENHANCE_ORIEL) return ORV_ERR_RANGE;
    kix->enhanceMode = c->kixEnhanceMode;
    kix->crossoverEnable = c->kixCrossoverEnable;
    // Without the crossover the LVHD runs on the whole signal and must hand its bass back.
    kix->lvhd->separateBass = c->kixCrossoverEnable == 0 ? 1u : 0u;
    if (c->kix3dMode >= 3) return ORV_ERR_RANGE;
    kix->orv3d->mode = static_cast<uint32_t>(c->kix3dMode);
    if (!Level(c->kix3dSpaceLevel)) return ORV_ERR_RANGE;
    kix->orv3d->spaceLevel = c->kix3dSpaceLevel;
    if (!Level(c->kix3dCentreLevel)) return ORV_ERR_RANGE;
    kix->orv3d->centreLevel = c->kix3dCentreLevel;
    // The centre boost has a floor of 0.25, unlike the levels around it, which start at 0.
    if (!orv_InRange(c->orielCentreBoost, 0.25f, 1.0f)) return ORV_ERR_RANGE;
    kix->oriel->centreBoost = c->orielCentreBoost;
    const int32_t status = kixhdx_SetOrielSeparation(kix, c->orielSeparation);
    if (status != ORV_OK) return status;
    kix->lenzaEnable = c->kixLenzaEnable;
    return kixhdx_SetLenzaLevel(kix, c->kixLenzaLevel);
}

int32_t vela3d_SetSurroundControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    abhd_State* core = s->mv3d->abhd;
    core->sayla->enable = c->saylaEnable;
    if (!Level(c->saylaLevel)) return ORV_ERR_RANGE;
    core->sayla->level = c->saylaLevel;
    if (!Level(c->ambraLevel)) return ORV_ERR_RANGE;
    core->ambraLevel = c->ambraLevel;
    if (!Level(c->lenzaLevel)) return ORV_ERR_RANGE;
    core->lenzaL->level = c->lenzaLevel;
    core->lenzaR->level = c->lenzaLevel;
    core->spaceHpf->head.enable = c->spaceHpfEnable;
    // The status is held back and not returned at once, so the surround boost switch below is
    // applied even when the cutoff is refused.
    const int32_t status =
        spacehpf_SetCutoff(core->spaceHpf, static_cast<uint32_t>(c->spaceHpfCutoff));
    s->mv3d->surroundBoostEnable = c->surroundBoostEnable;
    return status;
}

int32_t vela3d_SetRxhpControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    rxhp_State* rx = s->rxhp;
    rx->decoderEnable = c->rxDecoderEnable;
    const int32_t mode = c->rxDecoderMode;
    // The mode must equal one of three named constants; this is not a range test. The decoder
    // enable above has already been applied when a mode is refused.
    if (mode != static_cast<int32_t>(rxdecoder_kModeCinema) &&
        mode != static_cast<int32_t>(rxdecoder_kModeMusic) &&
        mode != static_cast<int32_t>(kMaxRxDecoderMode)) {
        return ORV_ERR_RANGE;
    }
    rx->decoder->mode = static_cast<uint32_t>(mode);
    rx->sayla->enable = c->rxhpSaylaEnable;
    if (!Level(c->rxhpSaylaLevel)) return ORV_ERR_RANGE;
    rx->sayla->level = c->rxhpSaylaLevel;
    return ORV_OK;
}

namespace {

int32_t SetGeqControls(geq_State* g, const vela3d_Controls* c) {
    g->enable = c->geqEnable;
    for (int32_t k = 0; k < geq_MaxBands; ++k) {
        const float v = c->geqBandGain[k];
        // The bounds are linear gains, about -15 dB to +15 dB when read as amplitude ratios.
        if (!orv_InRange(v, 0.176f, 5.631f)) return ORV_ERR_RANGE;
        g->userGains[k] = v;
        // Refreshed inside the loop so that a refusal at a later band leaves the accepted ones in
        // effect: if band 5 is refused, bands 0 to 4 already have their derived gains.
        geq_UpdateBandGains(g);
    }
    return ORV_OK;
}

}  // namespace

// Left and right are set by separate calls from the same record fields. Neither call refreshes the
// make-up gain, which depends on the left enable; ApplyControls does that after both.
int32_t vela3d_SetGeqLeftControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    return SetGeqControls(s->geqL, c);
}

int32_t vela3d_SetGeqRightControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    return SetGeqControls(s->geqR, c);
}

int32_t vela3d_SetAeqControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    s->aeqL->head.enable = c->aeqEnable;
    s->aeqR->head.enable = c->aeqEnable;
    if (!Level(c->aeqBypassGain)) return ORV_ERR_RANGE;
    s->aeqL->head.bypassGain = c->aeqBypassGain;
    s->aeqR->head.bypassGain = c->aeqBypassGain;
    // The AEQ enable decides whether aeqInputGain counts in the product, so the make-up gain has
    // to follow it.
    vela3d_UpdateMakeupGain(s);
    return ORV_OK;
}

int32_t vela3d_SetToneControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    basstreble_State* t = s->tone;
    t->head.enable = c->toneEnable;
    int32_t status = basstreble_SetBassStep(t, c->toneBassStep);
    if (status != ORV_OK) return status;
    status = basstreble_SetTrebleStep(t, c->toneTrebleStep);
    // The treble status is kept until after this update, since the tone enable above already
    // changes the make-up gain.
    vela3d_UpdateMakeupGain(s);
    return status;
}

int32_t vela3d_SetInputGains(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    // The loop reads the five gains through this pointer, so the record must keep them as adjacent
    // floats starting at kixInputGain: technology 1 reads words[0] and technology 5 reads
    // words[4].
    const float* words = &c->kixInputGain;  // technologies 1..5, in order
    for (int32_t t = VELA3D_TECH_KIXHDX; t <= VELA3D_TECH_LVHD; ++t) {
        const float g = words[t - 1];
        if (!Level(g)) return ORV_ERR_RANGE;
        s->techInputGains[t] = g;
        // Only the active technology's gain reaches a component. Writing them all would let LVHD's
        // value overwrite ABHD's in the shared MV3D field.
        if (t == s->mainTech) *TechInputGainField(s, t) = g;
    }
    if (!Level(c->geqInputGain)) return ORV_ERR_RANGE;
    // The chain's copy feeds the make-up gain and the stage copies do the attenuating, so they are
    // changed together.
    s->geqInputGain = c->geqInputGain;
    s->geqL->inputGain = c->geqInputGain;
    s->geqR->inputGain = c->geqInputGain;
    s->toneInputGain = c->toneInputGain;
    s->tone->head.inputGain = c->toneInputGain;
    if (!Level(c->aeqInputGain)) return ORV_ERR_RANGE;
    s->aeqInputGain = c->aeqInputGain;
    s->aeqL->head.inputGain = c->aeqInputGain;
    s->aeqR->head.inputGain = c->aeqInputGain;
    const int32_t status = vela3d_SetLvhdGainScale(s, c->lvhdGainScale);
    if (status != ORV_OK) return status;
    s->boostOffset = c->boostOffset;
    // Comes last so that one update covers the new input gains and the new offset.
    vela3d_UpdateMakeupGain(s);
    return ORV_OK;
}

namespace {

// Applies the record in a fixed order and returns at the first refused value, leaving earlier
// fields applied. vela3d_SetControls brings the derived gains up to date afterwards, so the early
// returns here need not.
int32_t ApplyControls(vela3d_State* s, const vela3d_Controls* c) {
    s->enable = c->processEnable;
    s->volume->boostSwitch = c->processEnable != 0 ? 1u : 0u;
    int32_t status = vela3d_SetHeadroomGain(s, c->headroomGain);
    if (status != ORV_OK) return status;
    if (!Level(c->bypassGain)) return ORV_ERR_RANGE;
    s->bypassGain = c->bypassGain;
    // vela3d_SetMainTech would take a negative number as no technology and report success, so the
    // record's check has to be made here.
    if (c->mainTech < 0) return ORV_ERR_UNSUPPORTED;
    // Loads the input gain stored before this record. The record's own gains arrive in
    // vela3d_SetInputGains at the end, which writes the active one to its component again.
    status = vela3d_SetMainTech(s, c->mainTech);
    if (status != ORV_OK) return status;
    status = vela3d_SetLvhdControls(s, c);
    if (status != ORV_OK) return status;

    evnhd_State* lev = s->leveller;
    lev->head.enable = c->levellerEnable;
    // The target has a small positive floor, so zero is refused.
    if (!orv_InRange(c->levellerTarget, 0.001f, 1.0f)) return ORV_ERR_RANGE;
    lev->targetLevel = c->levellerTarget;
    if (!Level(c->levellerIntensity)) return ORV_ERR_RANGE;
    lev->intensity = c->levellerIntensity;

    voxa_State* dia = s->dialogue;
    dia->head.enable = c->voxaEnable;
    if (!Level(c->voxaClarityLevel)) return ORV_ERR_RANGE;
    dia->clarityLevel = c->voxaClarityLevel;
    if (!orv_InRange(c->voxaProcessLevel, 0.0f, 3.0f)) return ORV_ERR_RANGE;
    dia->processLevel = c->voxaProcessLevel;

    status = vela3d_SetKixhdxControls(s, c);
    if (status != ORV_OK) return status;
    status = vela3d_SetSurroundControls(s, c);
    if (status != ORV_OK) return status;
    status = vela3d_SetRxhpControls(s, c);
    if (status != ORV_OK) return status;
    status = vela3d_SetGeqLeftControls(s, c);
    if (status != ORV_OK) return status;
    status = vela3d_SetGeqRightControls(s, c);
    // Runs before the right channel's status is looked at, because the left enable may already
    // have changed.
    vela3d_UpdateMakeupGain(s);
    if (status != ORV_OK) return status;

    s->hpfL->enable = static_cast<int32_t>(c->hpfEnable);
    s->hpfR->enable = static_cast<int32_t>(c->hpfEnable);
    status = vela3d_SetAeqControls(s, c);
    if (status != ORV_OK) return status;

    mvol_State* vol = s->volume;
    vol->enable = c->volumeEnable;
    // Set before the update below, which uses it to choose between the volume's boost and the
    // limiter's.
    s->masterVolumeFlag = c->volumeEnable;
    vela3d_UpdateMakeupGain(s);
    // A step above maxStep is ignored, not refused: the old step stays and the rest of the record
    // is still applied. The balance below is treated the same way.
    if (c->volumeStep <= vol->maxStep) vol->volumeStep = c->volumeStep;
    if (c->volumeBalance >= -vol->balanceCentre && c->volumeBalance <= vol->balanceCentre) {
        // The inverse of the offset in vela3d_GetControls: with a centre of 20, an offset of -5 is
        // stored as 15.
        vol->balance = vol->balanceCentre + c->volumeBalance;
    }
    vol->mute = c->volumeMute;

    s->limiter->head.enable = c->limiterEnable;
    if (!orv_InRange(c->limiterOutputGain, 0.0f, 4.0f)) return ORV_ERR_RANGE;
    s->limiter->head.outputGain = c->limiterOutputGain;

    status = vela3d_SetToneControls(s, c);
    if (status != ORV_OK) return status;
    return vela3d_SetInputGains(s, c);
}

}  // namespace

// Not all or nothing: a refused record leaves the fields before the refusal in effect, and the
// returned status is that of the first refusal.
int32_t vela3d_SetControls(vela3d_State* s, const vela3d_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    const int32_t status = ApplyControls(s, c);
    // Whatever field stopped the record, the derived values follow what was applied: the
    // LVHD reference gains keep the stored gain scale, the make-up gain the stored gains.
    ApplyLvhdReferenceGains(s);
    vela3d_UpdateMakeupGain(s);
    return status;
}

// Passes the IIR cascades of the high-pass and AEQ pairs to common_SetLiveSections again, to be
// called after their coefficients change. Creation leaves the high-pass cascades with no
// coefficients and zero sections. The high-pass pointers are passed on untested; the AEQ ones are
// dereferenced here and so are checked first.
void vela3d_CoefsChanged(vela3d_State* s) {
    if (s == nullptr) return;
    common_SetLiveSections(s->hpfL);
    common_SetLiveSections(s->hpfR);
    if (s->aeqL != nullptr) common_SetLiveSections(s->aeqL->iir);
    if (s->aeqR != nullptr) common_SetLiveSections(s->aeqR->iir);
}
