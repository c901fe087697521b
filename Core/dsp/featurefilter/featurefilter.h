// Add-back filter block: a small filter whose output, scaled by a level, is added back onto
// the signal it was taken from. The Sayla (dialogue clarity) and Lenza (image centring) blocks
// are first-order high-passes, the Vivra (high-frequency clarity) blocks second-order
// high-passes; the surround core, the headphone chain and the enhancement suite own them.
//
// Contract:
//  - A block does not know its kind: its owner runs it with the first-order or the biquad
//    functions, matching the coefficient set its per-rate setup installed. The first-order
//    kind is scaled by the level, the biquad kind by 4 x level.
//  - Rates 48000, 44100 and 32000 Hz through featurefilter_LenzaSet / featurefilter_VivraSet.
//    Until an owner installs a set the block refuses to run (ORV_ERR_UNSUPPORTED).
//  - Any block length; in place; no delay beyond the filter's own phase. The add-back
//    functions need a scratch buffer of n floats distinct from the signal.
//  - featurefilter_Create allocates (one request through the callback) unless given a block;
//    nothing else allocates. The Lenza sets are designed on first use of featurefilter_LenzaSet,
//    which owners call from their per-rate setups, never while processing.
#ifndef ORV_FEATUREFILTER_H
#define ORV_FEATUREFILTER_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/common/orv_vec4.h"

struct orv_FeatureFilter {
    uint32_t enable;     // 0: the add-back functions add nothing and keep the state
    float level;         // add-back level, 0..1
    const float* coefs;  // common_FirstOrderCoefs or common_BiquadCoefs, installed per rate
    float state[4];      // word 0 (first order) or words 0-1 (biquad)
};

// The callback request of featurefilter_Create: the record with room to round its start up.
inline constexpr uint32_t featurefilter_kAllocBytes = 48;
// Bytes a caller block must hold for featurefilter_Create, alignment included.
inline constexpr uint32_t featurefilter_kBlockBytes =
    static_cast<uint32_t>(sizeof(orv_FeatureFilter) + 7u);
static_assert(sizeof(orv_FeatureFilter) + 7u <= featurefilter_kAllocBytes,
              "the record fits its allocation after rounding");

// The record at the block rounded up to 8 bytes, or at the callback's block rounded up to 8.
// Zero-filled, then enable 1, level 0.4, no coefficients. ORV_ERR_ALLOC when the request
// fails, ORV_ERR_RANGE for a null out-handle or neither block nor callback; *out stays null on
// failure.
int32_t featurefilter_Create(orv_FeatureFilter** out, void* block, orv_AllocFn alloc, void* ctx);

// Install a set and clear the state words its kind uses (the other words are kept).
void featurefilter_SetFirstOrder(orv_FeatureFilter* f, const common_FirstOrderCoefs* c);
void featurefilter_SetBiquad(orv_FeatureFilter* f, const common_BiquadCoefs* c);

// The rate's constant sets (48000, 44100, 32000); null for any other rate.
// Lenza: first-order high-pass at 723 Hz with +6 dB of gain. Vivra: second-order high-pass
// near 1.1 kHz.
const common_FirstOrderCoefs* featurefilter_LenzaSet(int32_t rate);
const common_BiquadCoefs* featurefilter_VivraSet(int32_t rate);

// x (in place) through the block's filter, then times the level (first order) or 4 x level
// (biquad). Runs whatever the enable flag says: owners with a switch of their own use these.
// ORV_OK; ORV_ERR_RANGE for a null block or buffer; ORV_ERR_UNSUPPORTED with no coefficients.
// n <= 0 does nothing. A refused call changes neither the buffer nor the state.
int32_t featurefilter_RenderFirstOrder(orv_FeatureFilter* f, float* x, int32_t n);
int32_t featurefilter_RenderBiquad(orv_FeatureFilter* f, float* x, int32_t n);
// Up to four renders side by side in SIMD lanes, each f[k] over its own x[k] (first order
// where firstOrder[k] is set, biquad otherwise), with the results of the calls above made one
// after another; a first-order section {b0, b1, c2} runs as the section {b0, b1, 0, c2, 0}.
// A filter those calls would refuse is left out, its buffer and state unchanged.
void featurefilter_RenderSideBySide(orv_FeatureFilter* const* f, const bool* firstOrder,
                                    float* const* x, int32_t count, int32_t n);

// The renders of up to four blocks in the lanes of one step, for owners that fuse the add-back
// into a pass of their own (featurefilter_RenderSideBySide runs on it too): load once per call,
// step every sample (lane k takes the sample of block k's signal), save at the end of the call.
struct featurefilter_Lanes {
    common_V4Biquad q;  // a first-order block runs as the section {b0, b1, 0, c2, 0}
    common_V4 scale;    // level (first order) or 4 x level (biquad), lane by lane
    float* state[4];    // where each lane's state goes back; null for a lane in no use
};

// Gathers f[k] (null: lane k unused) with its kind; a block the render functions would refuse
// (no coefficients) leaves its lane unused. Returns the lanes in use, bit k for lane k.
uint32_t featurefilter_LanesLoad(featurefilter_Lanes* q, orv_FeatureFilter* const f[4],
                                 const bool firstOrder[4]);

// One sample of every lane: the filtered sample times the lane's scale.
inline common_V4 featurefilter_LanesStep(featurefilter_Lanes& q, common_V4 x) {
    return common_V4Mul(common_V4BiquadStep(q.q, x), q.scale);
}

// Stores the states of the lanes in use with the end-of-call flush.
void featurefilter_LanesSave(const featurefilter_Lanes* q);

// The add-back rule: scratch = x, scratch rendered as above, x += scratch. An enable of 0 adds
// nothing and leaves the state as it is (ORV_OK). Statuses as for the render functions.
int32_t featurefilter_AddBackFirstOrder(orv_FeatureFilter* f, float* x, float* scratch, int32_t n);
int32_t featurefilter_AddBackBiquad(orv_FeatureFilter* f, float* x, float* scratch, int32_t n);

// x[i] += y[i].
void featurefilter_Add(float* x, const float* y, int32_t n);

#endif
