// orv_evnhd: the loudness leveller that opens the flagship chain.
//
// Drives a stereo signal towards a target loudness. It measures the K-weighted loudness
// (ITU-R BS.1770 weighting) of its own output, derives a target gain from it and applies the
// gain through two look-ahead ramps of 20 samples each: the first is bounded by a slowly
// adapting gain ceiling that watches peaks and peak density, the second follows the loudness
// target. Every sample leaves 40 samples late, on the enabled and on the disabled path alike:
// both paths run through the same two pairs of 20-sample delay lines, so switching between
// them keeps the samples in order.
//
// Rates: 48000, 44100 and 32000 Hz (the K-weighting sets). Blocks: at least 40 samples, any
// length up to what the workspace holds (5n + 20 floats). Output may alias input (the chain
// runs it in place); on the enabled path the input buffers are scaled in place by the input
// gain. Only evnhd_Create allocates (through the caller's callback); processing allocates
// nothing. Processing refuses (ORV_ERR_UNSUPPORTED) until a per-rate setup has installed the
// K-weighting sections.
#ifndef EVNHD_H
#define EVNHD_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

enum : int32_t {
    EVNHD_DELAY = 40,          // total latency, samples
    EVNHD_LOOKAHEAD = 20,      // length of each delay line and of each ramp's look-ahead
    EVNHD_COUNT_RING = 40,     // blocks of peak counts behind the density test
    EVNHD_OUTPUT_RING = 50,    // blocks of output peaks behind the exponent
    EVNHD_PEAK_RING = 20,      // blocks of input peaks behind the ceiling
    EVNHD_CHANNEL_RING = 10,   // blocks of per-channel peaks behind the smoothed level
    EVNHD_DECAY_HISTORY = 300  // blocks of smoothed level behind the decayed maximum
};

// Workspace a block of n samples needs, in floats.
inline constexpr int32_t evnhd_WorkspaceFloats(int32_t n) {
    return 5 * n + 20;
}

// Per-channel state.
struct evnhd_Channel {
    float blockPeak;                // largest |sample| of the last block at the measuring point
    int32_t peakCount;              // peaks counted in the last block
    float delay1[EVNHD_LOOKAHEAD];  // last 20 samples that entered the first ramp stage
    float delay2[EVNHD_LOOKAHEAD];  // last 20 samples that entered the second ramp stage
    int32_t silenceCount;           // consecutive blocks with a block peak below 7e-5
    float rms;                      // smoothed RMS (adaptive threshold only)
    float adaptiveThreshold;        // current threshold of the peak counter
    int32_t loudCount;              // consecutive blocks in each RMS band
    int32_t middleCount;
    int32_t quietCount;
    float kState1[2];  // K-weighting section states
    float kState2[2];
};

// A look-ahead gain ramp: its current gain and its decaying peak hold.
struct evnhd_Ramp {
    float gain;
    float hold;
    int32_t holdCount;  // samples until the held peak reaches the gain stage
};

struct evnhd_Inner {
    evnhd_Channel ch[2];  // left, right
    float gainCeiling;    // goal of ramp 1
    float targetGain;     // goal of ramp 2
    evnhd_Ramp ramp1;
    evnhd_Ramp ramp2;
    float loudness;  // powered block loudness
    float smoothedLoudness;
    float exponent;         // slope of the target gain, 0.4 .. 1
    float smoothedLevel;    // smoothed mean block peak
    int32_t* countHistory;  // EVNHD_COUNT_RING entries, ring
    float* outputPeaks;     // EVNHD_OUTPUT_RING entries, ring
    float* blockPeaks;      // EVNHD_PEAK_RING entries, ring (start of the 40-float block)
    float* leftPeaks;       // EVNHD_CHANNEL_RING entries, ring
    float* rightPeaks;      // EVNHD_CHANNEL_RING entries, same ring index as leftPeaks
    float* decayed;         // EVNHD_DECAY_HISTORY entries, oldest first
    int32_t countIndex;     // ring indices of the 40-, 20-, 10- and 50-entry rings
    int32_t peakIndex;
    int32_t channelIndex;
    int32_t outputIndex;
};

struct evnhd_State {
    orv_ComponentHead head;             // enable, input, output and bypass gain
    uint32_t fixedPeakThreshold;        // 1: count peaks above peakThreshold; 0: adaptive threshold
    float intensity;                    // 0 .. 1; exponent e = 0.1 + 0.36 * intensity
    uint32_t ceilingRampEnable;         // 1: ramp 1 is applied
    float peakThreshold;                // threshold of the peak counter when fixed
    uint32_t smoothedLoudness;          // 1: the target gain follows the smoothed loudness
    float targetLevel;                  // linear target, 0.001 .. 1
    const common_BiquadCoefs* kStage1;  // K-weighting pre-filter (high shelf)
    const common_BiquadCoefs* kStage2;  // K-weighting high-pass
    int32_t blockLength;                // length of the last block
    float invBlockLength;               // 1 / blockLength
    evnhd_Inner* state;
};

// The two K-weighting sections of one rate.
struct evnhd_KWeighting {
    common_BiquadCoefs stage1;
    common_BiquadCoefs stage2;
};

// Bytes a caller block must hold for evnhd_Create, alignment slack included.
uint32_t evnhd_GetMemorySize();

// Creates the record in `block` (carved, each piece 8-aligned) or, when block is null, one
// allocation per piece through alloc(size, 0, ctx). Order: settings record, state record,
// count ring, output-peak ring, the 40-float block of the 20- and two 10-entry rings, the
// 300-entry history. Every allocation is attempted; on any failure *out stays null and
// ORV_ERR_ALLOC is returned. Writes the settings defaults; the state is left for evnhd_Reset
// (run by the per-rate setup). A null out pointer, or neither block nor alloc: ORV_ERR_RANGE.
int32_t evnhd_Create(evnhd_State** out, void* block, orv_AllocFn alloc, void* ctx);

// Sets the state to its starting values; the histories take the current target level.
int32_t evnhd_Reset(evnhd_State* st);

// K-weighting sections of a supported rate, or null. Built on first use from the analogue
// prototypes of the weighting (bilinear transform with pre-warping).
const evnhd_KWeighting* evnhd_GetKWeighting(int32_t sampleRate);

// Per-rate setup: installs the rate's K-weighting sections and resets the state.
// Unsupported rate: ORV_ERR_UNSUPPORTED, nothing changed.
int32_t evnhd_SetSampleRate(evnhd_State* st, int32_t sampleRate);

// Processes one block: ORV_OK; n < 40 or null buffers: ORV_ERR_RANGE; before a per-rate
// setup: ORV_ERR_UNSUPPORTED. Nothing changes on a refusal. `workspace` holds
// evnhd_WorkspaceFloats(n) floats.
int32_t evnhd_Process(evnhd_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out,
                      int32_t n, float* workspace);

// The two values carried between instances: the target gain and the gain ceiling. Setting
// them also sets the matching ramp gains, so the receiving leveller starts without a ramp.
void evnhd_GetAdaptiveState(const evnhd_State* st, float* targetGain, float* gainCeiling);
void evnhd_SetAdaptiveState(evnhd_State* st, float targetGain, float gainCeiling);

uint32_t evnhd_GetVersion(int32_t i);

// Stages of the enabled path, exposed for tests.
// Ramp 1 (towards the gain ceiling) and ramp 2 (towards the target gain): per-sample gains
// gain[0 .. n-1] from the look-ahead envelope env[0 .. n+19].
void evnhd_GainRamp(evnhd_State* st, const float* env, float* gain, int32_t n);
void evnhd_GainRampLimited(evnhd_State* st, const float* env, float* gain, int32_t n);
// Replaces gain[from+1 .. to-1] by the straight line from gain[from] to gain[to].
void evnhd_Reinterpolate(float* gain, int32_t from, int32_t to);
// Appends v to the 300-entry history, decays every entry by 1.00002^-age (stored) and returns
// the largest.
float evnhd_DecayedMax(evnhd_State* st, float v);
// K-weighted loudness of a block: updates the loudness and the smoothed loudness. Uses
// 2n floats of scratch.
void evnhd_MeasureLoudness(evnhd_State* st, const orv_ChannelSet* block, int32_t n, float* scratch);

#endif
