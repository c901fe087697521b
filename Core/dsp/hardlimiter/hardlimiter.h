// orv_hardlimiter: stereo look-ahead peak limiter with automatic make-up gain (the boost).
//
// The signal is delayed by a fixed look-ahead of D = 14 samples on both paths (enabled and
// disabled), so switching the limiter on or off never shifts the audio in time. While
// enabled, a per-sample gain is derived from a look-ahead envelope: it rises slowly towards a
// make-up target taken from the average block peak of the last 30 blocks (bounded by the
// boost), drops ahead of peaks that would exceed the limit level, is smoothed, applied to the
// delayed signal, and the result is clipped to the limit level. A block whose peak needs a
// lower gain steps down towards the gain that fits it by the block end and never past it, so
// a quiet-to-loud step is limited, not muted.
//
// Any block length n >= D at any rate (no rate-dependent constant). The workspace holds at
// least D + 3n floats (hardlimiter_WorkspaceFloats) and needs no alignment. Output may alias
// input (same buffers). The enabled path scales the caller's input buffers in place by the
// input gain. hardlimiter_Create allocates (through the callback) only when it is given no
// caller block; nothing else allocates.
#ifndef ORV_HARDLIMITER_H
#define ORV_HARDLIMITER_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr int32_t HARDLIMITER_MAX_LOOKAHEAD = 48;  // delay-line capacity
inline constexpr int32_t HARDLIMITER_LOOKAHEAD = 14;
inline constexpr int32_t HARDLIMITER_PEAK_BLOCKS = 30;  // blocks averaged for the make-up target

// What carries over from block to block.
struct hardlimiter_AdaptiveState {
    float delayL[HARDLIMITER_MAX_LOOKAHEAD];  // last D input samples, oldest first
    float peakL;                              // largest |left| among last block's output samples
    float gain;                               // current unsmoothed gain g
    float smoothed;                           // gain smoother output s
    float delayR[HARDLIMITER_MAX_LOOKAHEAD];
    float peakR;
    float peakRing[HARDLIMITER_PEAK_BLOCKS];  // block peaks of the last 30 blocks
    int32_t ringIndex;                        // next ring slot to write
    float boostTarget;                        // make-up target before the boost bound
    float holdValue;                          // decaying peak hold of the look-ahead envelope
    int32_t holdCount;                        // samples until the held peak reaches the output
};

// Settings; head.enable, head.outputGain, head.bypassGain and boost may be written directly by
// an owner that runs the limiter inside a larger chain.
struct hardlimiter_State {
    orv_ComponentHead head;  // enable 1; input, output gain 0..4; bypass gain 0..1
    int32_t lookAhead;       // D, no setter; 1..HARDLIMITER_MAX_LOOKAHEAD
    float boost;             // 1..32, upper bound of the make-up gain
    float limitLevel;        // 0..1, output ceiling
    hardlimiter_AdaptiveState* state;
};

// Bytes a caller block must hold: both records after rounding the start up to 8.
inline constexpr uint32_t hardlimiter_BlockBytes() {
    return static_cast<uint32_t>(sizeof(hardlimiter_State) + sizeof(hardlimiter_AdaptiveState) + 7);
}
inline constexpr int32_t hardlimiter_WorkspaceFloats(int32_t lookAhead, int32_t n) {
    return lookAhead + 3 * n;
}

// Places the record in block (at least hardlimiter_BlockBytes(), start rounded up to 8) or, with
// a null block, obtains both records through alloc. Writes the defaults and resets the state.
// ORV_OK, ORV_ERR_ALLOC (*out stays null) or ORV_ERR_RANGE (no out pointer, or neither a block
// nor an allocator).
int32_t hardlimiter_Create(hardlimiter_State** out, void* block, orv_AllocFn alloc, void* ctx);
// Clears the adaptive state (gain 1, boost target 1, everything else 0); settings stay.
int32_t hardlimiter_Reset(hardlimiter_State* r);

// Setters store the value and return ORV_OK when it lies in the range, else ORV_ERR_RANGE.
float hardlimiter_GetInputGain(const hardlimiter_State* r);
int32_t hardlimiter_SetInputGain(hardlimiter_State* r, float v);  // 0..4
float hardlimiter_GetOutputGain(const hardlimiter_State* r);
int32_t hardlimiter_SetOutputGain(hardlimiter_State* r, float v);  // 0..4
float hardlimiter_GetBypassGain(const hardlimiter_State* r);
int32_t hardlimiter_SetBypassGain(hardlimiter_State* r, float v);  // 0..1
float hardlimiter_GetBoostGain(const hardlimiter_State* r);
int32_t hardlimiter_SetBoostGain(hardlimiter_State* r, float v);  // 1..32
float hardlimiter_GetLimitLevel(const hardlimiter_State* r);
int32_t hardlimiter_SetLimitLevel(hardlimiter_State* r, float v);  // 0..1

// The state handed between two instances of one process: the boost target and the first
// sample of the left delay line.
void hardlimiter_GetState(const hardlimiter_State* r, float* boostTarget, float* heldSample);
// Sets the boost target, restarts the peak ring at slot 0 (its contents stay) and puts
// heldSample first in both delay lines.
void hardlimiter_SetState(hardlimiter_State* r, float boostTarget, float heldSample);

// One block of n samples from in to out (may be the same buffers). ORV_OK, or ORV_ERR_RANGE
// without touching anything when n is shorter than the look-ahead or a pointer is missing.
int32_t hardlimiter_Process(hardlimiter_State* r, const orv_ChannelSet* in,
                            const orv_ChannelSet* out, int32_t n, float* workspace);

// common_ClampFloats(x, n, ceiling) on both input channels, then hardlimiter_Process, with
// the clamp done in the limiter's first pass over the block (the clamped samples are written
// back to the input buffers either way). ORV_ERR_RANGE, touching nothing, also for a ceiling
// that is negative or NaN.
int32_t hardlimiter_ProcessClamped(hardlimiter_State* r, const orv_ChannelSet* in,
                                   const orv_ChannelSet* out, int32_t n, float* workspace,
                                   float ceiling);

// Byte i of the library version {3, 1, 0, 0}; 0 outside 0..3.
uint32_t hardlimiter_GetVersion(int32_t i);

#endif
