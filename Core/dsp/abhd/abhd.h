// ABHD surround core: two-speaker virtual surround. Splits a stereo block into sum and
// difference, shapes the difference through six first-order filters into a front and a rear
// surround path, mixes them against a reduced direct signal, removes bass from the side signal
// with the space high-pass filter, adds bass enhancement with its LVHD instance and finally
// adds the Vivra (clarity) and Lenza (image-centring) blocks back onto each channel. Mix
// configuration 3 replaces the surround stage by the ORV3D spatialiser (and skips the space
// high-pass).
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which install the
//    core's filter sets and those of every sub-component. Until one has run, processing
//    refuses with ORV_ERR_UNSUPPORTED.
//  - Any block length; the output pair may be the input pair. The input gain scales the
//    caller's input buffers in place. No delay beyond the filters' own phase.
//  - Workspace: 7 * n floats after its start is rounded up to 8 bytes; the LVHD uses all of
//    the first six regions, the ORV3D the regions from the third on. The surround stage and
//    the add-backs work without it.
//  - abhd_Create allocates (through the callback) unless given a block; nothing else does.
//  - Owners (the surround engine, the flagship chain) write the record's fields directly.
#ifndef ORV_ABHD_H
#define ORV_ABHD_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/featurefilter/featurefilter.h"
#include "dsp/lvhd/lvhd.h"
#include "dsp/orv3d/orv3d.h"
#include "dsp/spacehpf/spacehpf.h"

inline constexpr int32_t abhd_kStateWords = 9;      // words 0-5: F1..F6
inline constexpr int32_t abhd_kFilterCount = 6;     // F1..F6
inline constexpr uint32_t abhd_kMixOrv3d = 3;       // the ORV3D path
inline constexpr uint32_t abhd_kMixSurround = 259;  // the value stored for the surround path
inline constexpr int32_t abhd_kWorkspaceRegions = 7;

struct abhd_State {
    orv_ComponentHead head;   // enable; input gain before, output gain after the core
    uint32_t surroundEnable;  // 1 runs the surround stage (or the ORV3D); other values skip it
    uint32_t mixConfig;       // 3 the ORV3D path; any other value the surround path
    float differenceGain;     // front difference path, at its start
    float sumGain;            // sum path
    float rearGain;           // rear difference path
    float frontBlendWeight;   // high-band copy in the front difference path
    float frontMainWeight;    // band-limited front difference
    float ambraLevel;         // the rear paths are scaled by 1 + Ambra level
    const common_FirstOrderCoefs* filters[abhd_kFilterCount];  // F1..F6, per rate
    float surroundBoostGain;   // front and rear difference paths (set by the surround engine)
    float surroundDepth;       // front difference path; direct gain min(0.125 / depth, 1)
    uint32_t filtersEnable;    // 0 replaces each filter group by a gain of 0.56
    float* state;              // abhd_kStateWords floats
    orv_FeatureFilter* sayla;  // first order, on the sum path
    orv3d_State* orv3d;
    lvhd_State* lvhd;
    orv_FeatureFilter* vivraL;  // biquad, added to L
    orv_FeatureFilter* vivraR;
    orv_FeatureFilter* lenzaL;  // first order, added to L
    orv_FeatureFilter* lenzaR;
    spacehpf_State* spaceHpf;
};

// One rate's F1..F6 (first-order sets: high-pass ~48 Hz, low-pass ~199 Hz, high-pass
// 6.3..6.8 kHz, high-pass ~13 kHz, low-pass 8.7..8.9 kHz, low-pass ~952 Hz).
struct abhd_RateTables {
    common_FirstOrderCoefs f[abhd_kFilterCount];
};
extern const abhd_RateTables abhd_Tables48k;
extern const abhd_RateTables abhd_Tables44k;
extern const abhd_RateTables abhd_Tables32k;

// Bytes a caller block must hold for abhd_Create, alignment included.
uint32_t abhd_BlockSize();

// Obtains, in this order, the record, the state block, the Sayla block, the ORV3D, the LVHD,
// Vivra left and right, Lenza left and right and the space high-pass: carved from the caller's
// block at 8-byte-aligned starts, or one callback request each (the sub-components make their
// own requests through the same callback). Every item is attempted even after a failure; the
// first failing status is returned (ORV_ERR_ALLOC for the core's own requests, the
// sub-component's status otherwise) and *out stays null. On success the items are linked and
// abhd_SetDefaults runs. ORV_ERR_RANGE for a null out-handle or neither block nor callback.
int32_t abhd_Create(abhd_State** out, void* block, orv_AllocFn alloc, void* ctx);

// The core's defaults and those of its sub-components. Table selections (LVHD sizes, space
// high-pass cutoff) are recorded and resolved by the next per-rate setup.
void abhd_SetDefaults(abhd_State* s);

// The surround preset the owners write as one group: mix configuration 259, front blend
// weight 0.5, front main weight 1.41, difference gain 0.63, sum gain 0.355, rear gain 0.355.
void abhd_ApplySurroundPreset(abhd_State* s);

// Install the rate's sets in the core and its blocks, clear the state block and the blocks'
// states, and run the LVHD, ORV3D and space high-pass setups of the rate. Every sub-setup is
// run; the first failing status is returned, else ORV_OK. ORV_ERR_RANGE for a null record.
int32_t abhd_SetSampleRate48k(abhd_State* s);
int32_t abhd_SetSampleRate44k(abhd_State* s);
int32_t abhd_SetSampleRate32k(abhd_State* s);

// ORV_OK; ORV_ERR_RANGE for a null record, sub-record, pair, buffer or workspace (n > 0), or
// n above INT32_MAX; ORV_ERR_UNSUPPORTED before a per-rate setup (also when a sub-component
// that the block would run has no tables). A refused call changes no buffer and no state.
int32_t abhd_Process(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out, uint32_t n,
                     float* workspace);

// The stages, without the gain frame or checks; the tables must be installed. Those taking the
// workspace take it as the caller has it and round its start up to 8 bytes; Wk below is the
// k-th run of n floats from there.
void abhd_ProcessCore(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                      float* workspace);
// The split into sum and difference, the front and rear difference paths through F1..F6 and
// the sum path with its Sayla add-back, mixed against the direct signal into out, and then the
// space high-pass (spacehpf_Process's work), in one pass over the block:
// out = hpf(g L0 + front + sum + rearL, g R0 - front + sum + rearR). Each filter runs the whole
// block and flushes its state at its end, as it would alone. The space high-pass must be
// ready to run (spacehpf_Process would not refuse the pair).
void abhd_SurroundStage(abhd_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                        int32_t n);
// The Vivra and Lenza add-backs onto out, in one pass (in configuration 3 rendered from the
// copies in W2 and W3, otherwise from out itself).
void abhd_MixVivraLenza(abhd_State* s, const orv_ChannelSet* out, int32_t n, float* workspace);

#endif
