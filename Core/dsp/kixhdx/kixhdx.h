// orv_kixhdx: the KIXHDX stereo enhancement suite.
//
// On fixed 64-sample blocks, in place:
//   - optionally splits each channel at a fourth-order crossover (low-pass near 557 Hz,
//     high-pass near 743 Hz by default) and runs the LVHD bass enhancer on the low band;
//     with the crossover off the LVHD runs on the whole signal and leaves its bass in the
//     workspace (the chain sets the LVHD's separate-bass flag whenever it turns the
//     crossover off);
//   - widens the (high-band) pair with the ORV3D spatialiser (enhance mode 1) or the Oriel
//     speaker-widening stage (enhance mode 2); mode 0 leaves it as it is;
//   - adds the Lenza (first order, x level) and Vivra (biquad, x 4 x level) filters back
//     onto each channel, then the low band or the bass;
//   - runs each channel through its EQ cascade (a 200 Hz sixth-order high-pass by default).
// Gain frame: input gain first, output gain last, bypass gain on the disabled path, each
// skipped when exactly 1.0. Everything after the bass split and the Oriel stage (ORV3D,
// add-backs, bass add, output gain when no EQ bank runs) is one pass over the pair, and the
// four crossover filters share another; both give the bits of running the stages one by one.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which take a design
//    record (crossover sets, EQ order and cascade) or null for the rate's built-in one, and
//    set up every sub-component. Processing refuses with ORV_ERR_UNSUPPORTED until a per-rate
//    setup has completed, and again after one that failed.
//  - Exactly 64 samples per channel and call; L and R are processed in place. The Oriel
//    stage delays its cross term by 0 ... 10 samples; nothing else adds delay beyond the
//    filters' phase.
//  - Workspace: 512 floats after its start is rounded up to 8 bytes (kixhdx_WorkspaceBytes()).
//  - The record points at the design record's coefficient blocks without copying them: a
//    caller's record must outlive its use, and rewriting its blocks in place takes effect at
//    the next block.
//  - kixhdx_Create allocates (through the callback) unless given a block; the first per-rate
//    setup of a rate builds the built-in records once for the process; nothing else allocates.
//  - Owners write the mode, enable, gain and sub-component fields directly, within the
//    ranges their setters check.
#ifndef ORV_KIXHDX_H
#define ORV_KIXHDX_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/featurefilter/featurefilter.h"
#include "dsp/lvhd/lvhd.h"
#include "dsp/oriel/oriel.h"
#include "dsp/orv3d/orv3d.h"

enum : int32_t {
    KIXHDX_BLOCK = 64,  // samples per channel and call
    KIXHDX_WORKSPACE_FLOATS = 512,
    KIXHDX_CROSSOVER_ORDER = 4,  // order of each crossover filter, and their capacity
    KIXHDX_DEFAULT_EQ_ORDER = 6  // EQ capacity without a create configuration
};

enum : uint32_t { KIXHDX_ENHANCE_NONE = 0, KIXHDX_ENHANCE_ORV3D = 1, KIXHDX_ENHANCE_ORIEL = 2 };

inline constexpr size_t kixhdx_WorkspaceBytes() {
    return KIXHDX_WORKSPACE_FLOATS * sizeof(float) + 8u;
}

// Design record of a per-rate setup. Cascade blocks follow orv_common.h: sections of
// {b0, b1, b2, c3, c4}, then the final gain.
struct kixhdx_RateConfig {
    const float* lowpass;   // order 4: two sections and the final gain
    const float* highpass;  // order 4
    uint32_t eqOrder;       // 1 ... the EQ capacity
    const float* eq;        // (eqOrder + 1) / 2 sections and the final gain
};

// Optional create configuration: the capacity (largest order) of both EQ banks.
struct kixhdx_CreateConfig {
    int32_t maxEqOrder;
};

struct kixhdx_State {
    uint32_t enable;  // 0 selects the disabled path
    float inputGain;
    float outputGain;
    float bypassGain;
    uint32_t enhanceMode;      // KIXHDX_ENHANCE_*; other values widen nothing
    uint32_t crossoverEnable;  // 1 splits low and high band
    uint32_t lenzaEnable;      // 1 adds the Lenza filters back
    uint32_t vivraEnable;      // 1 adds the Vivra filters back
    common_IirCascade* lowpassL;
    common_IirCascade* lowpassR;
    common_IirCascade* highpassL;
    common_IirCascade* highpassR;
    lvhd_State* lvhd;
    common_IirCascade* eqL;
    common_IirCascade* eqR;
    orv3d_State* orv3d;
    oriel_State* oriel;
    orv_FeatureFilter* lenzaL;  // first order
    orv_FeatureFilter* lenzaR;
    orv_FeatureFilter* vivraL;  // biquad
    orv_FeatureFilter* vivraR;
    uint32_t rateReady;  // 1 once a per-rate setup has completed; cleared when one starts
};

// Byte sizes of the suite's own items, before the 8-byte rounding of their starts.
inline constexpr uint32_t kixhdx_CrossoverBytes() {
    return static_cast<uint32_t>(sizeof(common_IirCascade) +
                                 2u * sizeof(float) * ((KIXHDX_CROSSOVER_ORDER + 1) / 2));
}
inline constexpr uint64_t kixhdx_EqBankBytes(int32_t capacity) {
    return sizeof(common_IirCascade) +
           2u * sizeof(float) * ((static_cast<uint64_t>(capacity) + 1u) / 2u);
}

// Bytes a caller block must hold for kixhdx_Create with this configuration (null: capacity
// 6), alignment included; 0 for a configuration kixhdx_Create refuses.
uint32_t kixhdx_GetMemorySize(const kixhdx_CreateConfig* config);

// Obtains, in this order, the record, the four crossover cascades (low-pass L, R, high-pass
// L, R), the LVHD, EQ bank L and R, the ORV3D, Lenza L and R, Vivra L and R and the Oriel:
// carved from the caller's block at 8-byte-aligned starts, or one callback request each for
// the suite's own items (the sub-components make their own requests through the same
// callback). Every item is attempted even after a failure; the first failing status is
// returned and *out stays null (what was obtained stays with the owner). On success the items
// are linked and kixhdx_SetDefaults runs; every cascade is enabled with no section armed.
// ORV_ERR_RANGE, before anything is obtained, for a null out-handle, neither block nor
// callback, a maximum EQ order below 1, or one whose memory would not fit 32-bit sizes.
int32_t kixhdx_Create(kixhdx_State** out, void* block, orv_AllocFn alloc, void* ctx,
                      const kixhdx_CreateConfig* config);

// Byte i (0 ... 3) of the library version {4, 1, 0, 0}; 0 for other i.
uint32_t kixhdx_GetVersion(int32_t i);

// The suite's defaults and those it gives its sub-components (size selections are recorded
// and resolved by the next per-rate setup; the Oriel delay follows its current rate factor).
void kixhdx_SetDefaults(kixhdx_State* s);

// Per-rate setup with a design record, or null for the rate's built-in record. In order: arms
// the four crossover cascades for order 4, runs the LVHD setup, arms both EQ banks with the
// record's order, runs the ORV3D setup, installs the Lenza and Vivra sets (states cleared) and
// runs the Oriel setup. The first failure is returned at once and the steps before it stay
// done: ORV_ERR_RANGE for a crossover capacity below 4 or an EQ order below 1 or above the
// capacity, else the sub-component's status. ORV_ERR_RANGE before anything changes for a null
// record or sub-record, or a design record with a null block. Processing is refused until a
// later setup succeeds.
int32_t kixhdx_SetSampleRate48k(kixhdx_State* s, const kixhdx_RateConfig* config);
int32_t kixhdx_SetSampleRate44k(kixhdx_State* s, const kixhdx_RateConfig* config);
int32_t kixhdx_SetSampleRate32k(kixhdx_State* s, const kixhdx_RateConfig* config);

// The built-in design record of a rate (48000, 44100, 32000), built on first use: fourth-order
// Butterworth low-pass at 6/7 and high-pass at 8/7 of 650 Hz, EQ a sixth-order Butterworth
// high-pass at 200 Hz; sections in ascending order of Q, L1-scaled. Null for other rates.
const kixhdx_RateConfig* kixhdx_BuiltInConfig(int32_t sampleRate);

// One block of 64 samples per channel in place: ORV_OK. ORV_ERR_RANGE for a null record,
// pair, channel or workspace; ORV_ERR_UNSUPPORTED without a completed per-rate setup. A
// refused call changes no buffer and no state.
int32_t kixhdx_Process(kixhdx_State* s, const orv_ChannelSet* io, void* workspace);

// destination[i] += a[i] + b[i], and destination[i] += source[i], on 64 samples.
void kixhdx_AddBlocks(float* destination, const float* a, const float* b);
void kixhdx_AddBlock(float* destination, const float* source);

// Setters of a value in 0 ... 1 (ORV_ERR_RANGE outside it, for NaN or a null record, nothing
// changed). Bass clarity: the LVHD's clarity level and its mix 0.1 + 0.4 (1 - v)^2. Lenza:
// both Lenza levels. Oriel separation: the separation and the delay derived from it.
int32_t kixhdx_SetBassClarityLevel(kixhdx_State* s, float v);
int32_t kixhdx_SetLenzaLevel(kixhdx_State* s, float v);
int32_t kixhdx_SetOrielSeparation(kixhdx_State* s, float v);

#endif
