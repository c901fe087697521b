// orv_voxa: the dialogue enhancer of the flagship chain.
//
// Once per block it measures how speech-like the sum of the two channels is (band-passed
// energy and short-lag autocorrelation), maps that measure through a fixed polynomial to a
// clarity gain, smooths the gain with separate attack and release, and applies it as a gain
// ramp over the block, mixing each channel half and half with a presence-filtered copy scaled
// by the clarity level.
//
// Rates: 48000, 44100 and 32000 Hz (per-rate filters, lag counts and smoothing pairs). Blocks:
// longer than the rate's lag count (the chain passes 256). No delay. Output may alias input
// (the chain runs it in place); the block is copied into the output first and processed
// there. Allocates nothing: the chain carves the record and its state block and calls
// voxa_Init. Processing refuses (ORV_ERR_UNSUPPORTED) until voxa_SetSampleRate has run.
#ifndef VOXA_H
#define VOXA_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

// Bytes of workspace a block of n samples needs: 4n floats after the start is rounded up to 8.
inline constexpr size_t voxa_WorkspaceBytes(int32_t n) {
    return 4u * static_cast<size_t>(n > 0 ? n : 0) * sizeof(float) + 8u;
}

struct voxa_Inner {
    float presenceL[2];  // presence filter states
    float presenceR[2];
    float sumState[2];     // analysis band-pass state
    float smoothedGain;    // s
    float rampGain;        // r, the gain reached at the end of the last block
    float bandLevel;       // smoothed band level
    float voicing;         // smoothed voicing measure
    float bandMeanSquare;  // band mean square of the last block
};

struct voxa_State {
    orv_ComponentHead head;               // enable, input, output and bypass gain
    float processLevel;                   // upper bound of the clarity gain, 0 .. 3
    float clarityLevel;                   // weight of the presence-filtered copy, 0 .. 1
    int32_t lagCount;                     // autocorrelation lags
    const common_BiquadCoefs* presence;   // output presence filter
    const common_BiquadCoefs* sumFilter;  // analysis band-pass
    float release[2];  // (new, old) weights of the gain smoother when the gain falls
    float level[2];    // (new, old) weights of the band level smoother
    float attack[2];   // (new, old) weights when the gain rises, and of the voicing
    voxa_Inner* state;
};

// One rate's data. The smoothing pairs are (1 - b^(48000/fs), b^(48000/fs)) with b = 0.99 for
// release, 0.75 for level and 0.85 for attack: the same time constant per 256-sample block at
// every rate.
struct voxa_RateData {
    int32_t lagCount;
    common_BiquadCoefs presence;
    common_BiquadCoefs sumFilter;
    float release[2];
    float level[2];
    float attack[2];
};

// Data of a supported rate, or null.
const voxa_RateData* voxa_GetRateData(int32_t sampleRate);

// Links the state block to the record and writes the defaults: enabled, gains 1.0, process
// level 1.5, clarity level 1.0, state zeroed, no rate data. Null arguments: ORV_ERR_RANGE.
int32_t voxa_Init(voxa_State* st, voxa_Inner* state);

// Per-rate setup: installs the rate's data and clears the state (the band mean square is
// recomputed by every block before use). Unsupported rate: ORV_ERR_UNSUPPORTED, nothing changed.
int32_t voxa_SetSampleRate(voxa_State* st, int32_t sampleRate);

// Processes one block: ORV_OK (also for n < 1, which does nothing); null buffers, or a block
// not longer than the lag count: ORV_ERR_RANGE; before voxa_SetSampleRate:
// ORV_ERR_UNSUPPORTED. Nothing changes on a refusal. `workspace` holds voxa_WorkspaceBytes(n).
int32_t voxa_Process(voxa_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                     void* workspace);

uint32_t voxa_GetVersion(int32_t i);

// Clarity gain stage, exposed for tests: maps the voicing measure to a gain bounded by the
// process level and smooths it; returns the smoothed gain.
float voxa_ComputeGain(voxa_State* st);

#endif
