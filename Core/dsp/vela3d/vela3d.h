// orv_vela3d: the flagship processing chain.
//
// One stereo block runs, in place on the output pair, through: the loudness leveller, the
// headroom gain, the dialogue enhancer, one main technology (KIXHDX, ABHD, MV3D, RXHP or the
// LVHD bass enhancer alone, the last three through the MV3D engine), the high-pass cascades,
// the graphic EQs, the tone control, the active EQs, the master volume, a clamp to +-1 and the
// hard limiter. The chain's whole control state is exchanged as one 84-word vela3d_Controls
// record: the tuning utility reads it, changes a field and writes it back.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which take an
//    optional design record (high-pass set, left and right active-EQ sets, KIXHDX crossover
//    and EQ) whose coefficient blocks the chain points at without copying them: the owner
//    keeps them alive and may rewrite them in place; a rewrite takes effect at the next block
//    (of the high-pass and active-EQ blocks, once vela3d_CoefsChanged has been called).
//    Processing refuses (ORV_ERR_UNSUPPORTED) until a per-rate setup has succeeded.
//  - Blocks of at least VELA3D_MIN_BLOCK samples (the leveller's look-ahead); with the KIXHDX
//    technology a multiple of 64. Output may alias input; when it does not, the input is
//    copied first and the output pair is processed in place. Workspace: vela3d_WorkspaceBytes
//    (n) bytes, 8-byte aligned (the flagship utility hands 23560 bytes for 256 frames).
//  - Delay: the leveller's 40 samples plus the limiter's 14, on the processing path and on
//    the bypass path alike (54 samples).
//  - vela3d_Create allocates through the owner's callback; nothing else allocates. Every
//    block the chain obtains for itself is zero-filled before use.
//  - Not thread-safe: one instance is driven from one thread at a time.
#ifndef ORV_VELA3D_H
#define ORV_VELA3D_H

#include <cstdint>

#include "dsp/abhd/abhd.h"
#include "dsp/aeq/aeq.h"
#include "dsp/basstreble/basstreble.h"
#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/evnhd/evnhd.h"
#include "dsp/geq/geq.h"
#include "dsp/hardlimiter/hardlimiter.h"
#include "dsp/kixhdx/kixhdx.h"
#include "dsp/lvhd/lvhd.h"
#include "dsp/mv3d/mv3d.h"
#include "dsp/mvol/mvol.h"
#include "dsp/rxhp/rxhp.h"
#include "dsp/voxa/voxa.h"

class ORVTechUtility;

// Passed to vela3d_Create; a null config means the built-in {6, 8, 0}.
struct vela3d_Config {
    int32_t hpfMaxOrder;
    int32_t aeqMaxIirOrder;
    int32_t aeqMaxFirLength;
};

enum vela3d_MainTech : int32_t {
    VELA3D_TECH_NONE = 0,
    VELA3D_TECH_KIXHDX = 1,
    VELA3D_TECH_ABHD = 2,
    VELA3D_TECH_MV3D = 3,
    VELA3D_TECH_RXHP = 4,
    VELA3D_TECH_LVHD = 5  // bass enhancement alone, run through the MV3D engine
};
inline constexpr int32_t VELA3D_TECH_COUNT = 6;

inline constexpr int32_t VELA3D_MIN_BLOCK = EVNHD_DELAY;  // shortest block the leveller takes
inline constexpr int32_t VELA3D_DELAY = EVNHD_DELAY + HARDLIMITER_LOOKAHEAD;  // 54 samples
inline constexpr int32_t VELA3D_BUILTIN_HPF_ORDER = 6;
inline constexpr float VELA3D_BUILTIN_HPF_HZ = 60.0f;

struct vela3d_State {
    uint32_t enable;                          // 0 selects the bypass path
    float headroomGain;                       // after the leveller
    float techInputGains[VELA3D_TECH_COUNT];  // by vela3d_MainTech; entry 0 unused
    float bypassGain;                         // of the bypass path
    int32_t mainTech;           // vela3d_MainTech (a negative value is stored, runs nothing)
    int32_t hpfMaxOrder;        // limit for a per-rate setup's high-pass set
    uint32_t masterVolumeFlag;  // copy of the master-volume enable; routes the make-up gain
    float lvhdHeadroomGain;     // min(8, 1 / headroom gain)
    float lvhdGainScale;        // 0..8
    float boostOffset;          // factor of the make-up gain
    float makeupGain;           // last value vela3d_UpdateMakeupGain computed
    float geqInputGain;         // copies the make-up gain reads
    float toneInputGain;
    float aeqInputGain;
    evnhd_State* leveller;
    voxa_State* dialogue;
    mv3d_State* mv3d;
    rxhp_State* rxhp;
    geq_State* geqL;
    geq_State* geqR;
    common_IirCascade* hpfL;
    common_IirCascade* hpfR;
    aeq_State* aeqL;
    aeq_State* aeqR;
    mvol_State* volume;
    hardlimiter_State* limiter;
    basstreble_State* tone;
    kixhdx_State* kixhdx;
    uint32_t rateReady;  // 1 once a per-rate setup has installed every table the block reads
};

// The whole control state, 84 words. Words marked "stored" reach nothing: vela3d_GetControls
// leaves them as the caller had them and vela3d_SetControls ignores them.
struct vela3d_Controls {
    uint32_t processEnable;  // 0
    float headroomGain;
    float bypassGain;
    int32_t mainTech;
    uint32_t levellerEnable;  // 4
    float levellerTarget;
    float levellerIntensity;
    uint32_t voxaEnable;  // 7
    float voxaClarityLevel;
    float voxaProcessLevel;
    uint32_t abhdEnable;      // 10, stored
    int32_t abhdInputMode;    // 11, stored
    uint32_t abhdOutputGain;  // 12, stored
    uint32_t saylaEnable;     // 13
    float saylaLevel;
    float ambraLevel;
    float lenzaLevel;
    uint32_t spaceHpfEnable;
    int32_t spaceHpfCutoff;
    uint32_t surroundBoostEnable;  // 19
    uint32_t surroundEnable;       // 20, stored
    uint32_t surroundLevel;        // 21, stored
    uint32_t rxDecoderEnable;      // 22
    int32_t rxDecoderMode;
    uint32_t rxhpSaylaEnable;
    float rxhpSaylaLevel;  // 25
    uint32_t lvhdEnable;   // 26
    float lvhdLevel;
    int32_t lvhdSpeakerSize;
    int32_t lvhdAnalysisSize;
    uint32_t lvhdSplitAnalysis;
    uint32_t lvhdLevelIndependent;
    uint32_t lvhdMode;
    float lvhdCompressorLevel;
    float lvhdBassClarityLevel;
    uint32_t vivraEnable;
    float vivraLevel;       // 36
    uint32_t geqEnable;     // 37
    float geqBandGain[10];  // 38-47, 31 Hz first
    uint32_t hpfEnable;     // 48
    uint32_t aeqEnable;     // 49
    float aeqBypassGain;
    uint32_t volumeEnable;  // 51
    uint32_t volumeStep;
    int32_t volumeBalance;
    uint32_t volumeMute;
    uint32_t limiterEnable;  // 55
    float limiterOutputGain;
    uint32_t toneEnable;  // 57
    int32_t toneBassStep;
    int32_t toneTrebleStep;
    uint32_t kixEnhanceMode;  // 60
    uint32_t kixCrossoverEnable;
    int32_t kix3dMode;
    float kix3dSpaceLevel;
    float kix3dCentreLevel;
    float orielCentreBoost;
    float orielSeparation;
    uint32_t kixLenzaEnable;
    float kixLenzaLevel;            // 68
    uint32_t kixHighBitRateEnable;  // 69, stored
    uint32_t kixHeadphoneEnable;    // 70, stored
    uint32_t unusedTechGain;        // 71, stored (the input-gain slot of technology 0)
    float kixInputGain;             // 72
    float abhdInputGain;
    float mv3dInputGain;
    float rxhpInputGain;
    float lvhdInputGain;
    float geqInputGain;  // 77
    float toneInputGain;
    float aeqInputGain;
    float lvhdGainScale;  // 80
    float boostOffset;
    float limiterBoostGain;       // 82, stored
    uint32_t limiterDelayLength;  // 83, stored
};
static_assert(sizeof(vela3d_Controls) == 84 * 4, "the controls record is 84 words");

// Optional per-rate design record: a null record, or a flag of 0, selects the built-in data of
// the rate for that group. The chain keeps pointers into it, not copies.
struct vela3d_RateConfig {
    uint32_t customHpf;
    int32_t hpfOrder;       // 1 .. the chain's HPF maximum order
    const float* hpfCoefs;  // (order + 1) / 2 sections and the final gain
    uint32_t customAeq;
    aeq_CoefSet aeqLeft;
    aeq_CoefSet aeqRight;
    uint32_t customKixhdx;
    kixhdx_RateConfig kixhdx;
};

// Bytes of workspace vela3d_Process needs for a block of n samples.
uint32_t vela3d_WorkspaceBytes(int32_t n);

// Creates the chain with its fourteen sub-components; every block comes from the owning
// utility's allocation list (ORVTechUtility::AllocCallback with the owner as context), so it
// is all released with the utility. `block` and `alloc` are not used. Returns the first
// failing status in creation order (ORV_ERR_ALLOC for a missing block, ORV_ERR_RANGE for an
// HPF maximum order below 1 or one whose cascade would not fit a 32-bit request, or a
// sub-component's status); *out then stays null and what was obtained stays on the owner's
// list. ORV_ERR_RANGE for a null out pointer or owner.
int32_t vela3d_Create(vela3d_State** out, void* block, orv_AllocFn alloc, ORVTechUtility* owner,
                      const vela3d_Config* config);
// The same through any allocation callback and context.
int32_t vela3d_CreateWithAllocator(vela3d_State** out, orv_AllocFn alloc, void* ctx,
                                   const vela3d_Config* config);

void vela3d_SetDefaults(vela3d_State* s);

void vela3d_GetControls(const vela3d_State* s, vela3d_Controls* out);
// Applies the record field by field and returns at the first refused field (the fields before
// it keep their new values). The derived values (make-up gain and where it goes, LVHD
// reference gains) are recomputed from what was applied on every return.
int32_t vela3d_SetControls(vela3d_State* s, const vela3d_Controls* c);

// Block setters, each taking the controls record and reading its words of it.
void vela3d_GetLvhdControls(const vela3d_State* s, vela3d_Controls* out);       // words 26-36
void vela3d_GetGeqControls(const vela3d_State* s, vela3d_Controls* out);        // words 37-47
int32_t vela3d_SetLvhdControls(vela3d_State* s, const vela3d_Controls* c);      // 26-36
int32_t vela3d_SetKixhdxControls(vela3d_State* s, const vela3d_Controls* c);    // 60-68
int32_t vela3d_SetSurroundControls(vela3d_State* s, const vela3d_Controls* c);  // 13-19
int32_t vela3d_SetRxhpControls(vela3d_State* s, const vela3d_Controls* c);      // 22-25
int32_t vela3d_SetGeqLeftControls(vela3d_State* s, const vela3d_Controls* c);   // 37-47
int32_t vela3d_SetGeqRightControls(vela3d_State* s, const vela3d_Controls* c);  // 37-47
int32_t vela3d_SetAeqControls(vela3d_State* s, const vela3d_Controls* c);       // 49-50
int32_t vela3d_SetToneControls(vela3d_State* s, const vela3d_Controls* c);      // 57-59
int32_t vela3d_SetInputGains(vela3d_State* s, const vela3d_Controls* c);        // 71-81

// 0..1, else ORV_ERR_RANGE with nothing changed. Sets the LVHD headroom gain min(8, 1 / h),
// the three LVHD reference gains and the make-up gain.
int32_t vela3d_SetHeadroomGain(vela3d_State* s, float h);
// Above 5: ORV_ERR_UNSUPPORTED, nothing changed. Stores t and configures the engines for it.
int32_t vela3d_SetMainTech(vela3d_State* s, int32_t t);
// p = headroom x (GEQ, AEQ, tone input gains of the enabled stages); m = min(32, offset / p);
// 1 <= m <= 32 goes to the master volume's boost (volume flag set) or the limiter's boost.
void vela3d_UpdateMakeupGain(vela3d_State* s);
// 0..8, else ORV_ERR_RANGE. Each LVHD reference gain = min(8, s x LVHD headroom gain).
int32_t vela3d_SetLvhdGainScale(vela3d_State* s, float scale);
// Copies the 22 words into the custom coefficients of the three LVHD instances.
int32_t vela3d_SetLvhdCustomSpeaker(vela3d_State* s, const lvhd_CustomSpeakerCoefs* c);

uint32_t vela3d_GetVersion(int32_t i);

// One block. ORV_OK or the first failing stage's status (later stages then do not run);
// ORV_ERR_RANGE for null buffers or n < VELA3D_MIN_BLOCK, and with KIXHDX for n not a
// multiple of 64; ORV_ERR_UNSUPPORTED before a per-rate setup, or for a main technology
// outside 0..5. A refusal before the first stage leaves the buffers and state untouched.
int32_t vela3d_Process(vela3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, void* workspace);

// Per-rate setups. A custom HPF order above the maximum: ORV_ERR_UNSUPPORTED before anything
// changes; otherwise every stage is set up and the first failure is returned (the KIXHDX
// setup runs only when everything before it succeeded).
int32_t vela3d_SetSampleRate48k(vela3d_State* s, const vela3d_RateConfig* config);
int32_t vela3d_SetSampleRate44k(vela3d_State* s, const vela3d_RateConfig* config);
int32_t vela3d_SetSampleRate32k(vela3d_State* s, const vela3d_RateConfig* config);

// Called by the owner after it rewrote the high-pass or active-EQ coefficient blocks in
// place: each cascade then runs only its sections up to the last that is not a unit section
// (common_SetLiveSections). A per-rate setup calls it itself.
void vela3d_CoefsChanged(vela3d_State* s);

// The built-in high-pass of a rate (6th-order Butterworth at 60 Hz, sections in ascending
// order of Q, L1-scaled): 3 sections and the final gain, built on first use; null for other
// rates.
const float* vela3d_BuiltInHpf(int32_t rate);

#endif
