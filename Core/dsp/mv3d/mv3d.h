// orv_mv3d: the cinema 3D surround engine of the flagship chain. It owns the ABHD surround
// core and wraps it: in cinema mode (mode 0 with the processing switch at 1) it widens the
// input with a mid/side surround boost (or a plain 0.4 gain), runs the level-steered delay
// network below, lets the network's ratio tracker set the core's surround boost gain, runs the
// core and applies the network's automatic output gain. In every other mode or with the switch
// at 0 it only runs the core (the core's settings tell the ABHD, MV3D and LVHD technologies of
// the chain apart).
//
// Engine contract:
//  - Rates 48000, 44100 and 32000 Hz through mv3d_SetSampleRate48k/44k/32k, which run the
//    core's setup of the rate and install the network's values. Until they have run, the
//    engine refuses to process (ORV_ERR_UNSUPPORTED) and changes nothing.
//  - Any block length; the output pair may be the input pair (the caller's input buffers are
//    never scaled). Workspace: 7 * n floats after its start is rounded up to 8 bytes.
//  - Cinema mode delays the signal by the analysis length d (96 / 88 / 64 samples): the first
//    d output samples after a per-rate setup are silent.
//  - mv3d_Create allocates (through the callback) unless given a block; nothing else does.
//  - Owners write the input gain, the processing switch, the surround boost enable and (for
//    the ABHD technology) the mode field and the core's preset directly.
//  - The processing switch is left as creation zero-filled it (0) until the owner writes it.
//
// The level-steered delay network keeps each channel's recent input in a circular line and mixes, per output
// sample, a tap at the fixed delay d (the analysis length), a steered tap whose delay follows
// the balance between the channels and a negative feedback tap from its own output history,
// then runs the result through the output EQ. Every d samples (2 ms) it measures the channel,
// sum and difference energies, moves its trackers (attack when the new value is above the
// tracker, release otherwise), places new taps, sets the mix weights, the per-channel output
// gains and the automatic output gain the engine applies after its surround core. Tap changes
// are cross-faded over ten samples.
//
// Network rates: 48000, 44100, 32000 Hz (mv3d_SetSteeringRate; the network refuses to run
// before it).
// Any block length; processing a signal in one block or in several gives the same output. In
// place on the pair. Nothing here allocates; the delay block belongs to the engine.
//
// Every tap stays inside its 2000-sample line: a steered input tap lies 0..1999 samples behind
// the newest input sample and a feedback tap 1..1999 samples behind the output write position
// (so it never reads the slot being overwritten). Levels that are not finite leave the
// trackers as they were, so one bad window does not poison the steering for good.
#ifndef ORV_MV3D_H
#define ORV_MV3D_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/abhd/abhd.h"
#include "dsp/common/orv_types.h"

inline constexpr int32_t mv3d_LineLength = 2000;

// The network's delay lines, window energies and filter states (one block per engine).
// Positions are indices into their line; each read or write advances one by one sample and
// mv3d_WrapDelayPointers brings it back to the start past the end.
struct mv3d_DelayBlock {
    float sumEnergy;         // sum of (L + R)^2 over the current window
    float differenceEnergy;  // sum of (L - R)^2
    float rightEnergy;
    float leftEnergy;
    int32_t windowCount;       // samples in the current window
    int32_t inputWrite[2];     // where the next input sample of line L / R goes
    int32_t inputTap[2];       // steered taps in use
    int32_t inputPrevTap[2];   // steered taps being faded out
    int32_t inputFixedTap[2];  // taps at delay d
    int32_t outputWrite[2];    // where the next pre-EQ output sample goes
    int32_t outputTap[2];      // feedback taps in use
    int32_t outputPrevTap[2];  // feedback taps being faded out
    float inputLine[2][mv3d_LineLength];
    float outputLine[2][mv3d_LineLength];
    float outputLevelTracker;  // smoothed RMS of the sum signal
    float outputEqState[2][2];
    float boostEq1State[2];  // the engine's surround boost
    float boostEq2State[2];
};

struct mv3d_State {
    orv_ComponentHead head;
    uint32_t processingSwitch;  // with mode 0: surround boost, steering, automatic output gain
    uint32_t mode;              // 0 cinema, 1 ORV3D configuration, 2 surround configuration
    uint32_t steeringPreset;    // 0, 1 or 2
    // The steering network's settings and trackers.
    uint32_t outputWeighting;  // 1 applies the per-channel output gains
    float delaySpan;           // largest steering offset, samples
    int32_t tapOffset;         // t = truncate(scale * delay span)
    int32_t analysisLength;    // d: window length and fixed tap delay, samples
    float crossfade;           // k: 0 after every window update, + 0.1 a sample while below 1
    float ratioTracker;        // smoothed difference-to-channel ratio
    float ratioExponent;
    float attack;
    float release;
    float leftLevelTracker;
    float rightLevelTracker;
    float leftOutputGain;  // 0.5..2.0
    float rightOutputGain;
    float steeringGainLimit;
    float steeringExponent;  // applied to 0.8 * ratio tracker
    float delayExponent;     // of the level ratio that moves the taps
    float autoOutputGain;    // at most 2.5
    float directWeight;
    float steeredWeight;
    float feedbackWeight;
    const common_BiquadCoefs* outputEq;
    // The engine's surround boost.
    uint32_t surroundBoostEnable;
    float surroundBoostWidth;
    const common_BiquadCoefs* boostEq1;
    const common_BiquadCoefs* boostEq2;
    float savedSurroundDepth;
    mv3d_DelayBlock* delay;
    abhd_State* abhd;
};

// ---- The engine ---------------------------------------------------------------------------

inline constexpr uint32_t mv3d_kModeCinema = 0;
inline constexpr uint32_t mv3d_kModeOrv3d = 1;
inline constexpr uint32_t mv3d_kModeSurround = 2;

// Bytes a caller block must hold for mv3d_Create, alignment included.
uint32_t mv3d_BlockSize();

// Obtains, in this order, the record, the delay block and the ABHD core (abhd_Create): carved
// from the caller's block at 8-byte-aligned starts, or one callback request each for the
// record and the delay block (the core makes its own requests through the same callback).
// Every item is attempted even after a failure; the first failing status is returned
// (ORV_ERR_ALLOC for the engine's own requests, the core's status otherwise) and *out stays
// null. On success the items are linked and mv3d_SetDefaults runs. ORV_ERR_RANGE for a null
// out-handle or neither block nor callback.
int32_t mv3d_Create(mv3d_State** out, void* block, orv_AllocFn alloc, void* ctx);

// Byte i of the library version {2, 4, 0, 0}; 0 for i outside 0..3.
uint32_t mv3d_GetVersion(int32_t i);

// The core's defaults with the engine's overrides, the engine's own fields, then the stored
// steering preset. Table selections (LVHD sizes, space high-pass cutoff) are recorded and
// resolved by the next per-rate setup. The processing switch is not touched.
void mv3d_SetDefaults(mv3d_State* m);

// The per-rate step: the core's setup of the rate, then the network's values of the rate and
// mv3d_ResetDelayLines. Both parts always run, so neither is left with another rate's tables;
// the first failing status is returned (the core's before the network's), else ORV_OK.
// ORV_ERR_RANGE for a null record.
int32_t mv3d_SetSampleRate48k(mv3d_State* m);
int32_t mv3d_SetSampleRate44k(mv3d_State* m);
int32_t mv3d_SetSampleRate32k(mv3d_State* m);

// Copy in to out where the buffers differ; enabled: input gain, mv3d_ProcessCore on the output
// pair, output gain (each gain skipped when exactly 1.0); disabled: the bypass gain.
// ORV_OK; ORV_ERR_RANGE for a null record, sub-record, pair, buffer or workspace (n > 0 and
// enabled), or n above INT32_MAX; ORV_ERR_UNSUPPORTED before a per-rate setup and, in cinema
// processing, for delay-line positions outside their lines. A refused call changes no buffer
// and no state.
int32_t mv3d_Process(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out, uint32_t n,
                     float* workspace);

// The engine's processing without its gain frame: copies in to out where the buffers differ,
// then works on out in place. Cinema processing (switch 1, mode 0): 0.4 gain or the surround
// boost, the steered delays, the core's surround boost gain from the ratio tracker; then the
// core; then (cinema) the automatic output gain. Statuses and refusals as mv3d_Process.
int32_t mv3d_ProcessCore(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out,
                         uint32_t n, float* workspace);

// Mid/side widening in place: m = (L + R) / 2 through boost EQ 1 and 2, s = (L - R) / 2;
// L = a + b, R = b - a with a = s (1 + w) 0.4, b = m (1 - w) 0.4. Nothing happens for a null
// record, pair or buffer, before the rate's EQs are installed, or for n <= 0.
void mv3d_SurroundBoost(mv3d_State* m, const orv_ChannelSet* io, int32_t n);

// 0 cinema: the core's surround preset, surround depth = saved depth (when in 0..1), sum gain
// 0.5. 1: the core's ORV3D configuration, nothing else. 2 surround: the surround preset,
// surround boost gain 1.0, depth 1.0, sum gain 0.355. The mode is stored on success;
// ORV_ERR_RANGE for another mode or a null record, and nothing changes (the old mode stays).
int32_t mv3d_SetMode(mv3d_State* m, uint32_t mode);

// Setters on the core's LVHD and Vivra blocks; each takes 0 <= v <= 1 and otherwise returns
// ORV_ERR_RANGE with nothing changed. Compressor: level v, gain ceiling 32 v. Bass clarity:
// level v, mix 0.4 (1 - v)^2 + 0.1. Vivra: the level of both blocks.
int32_t mv3d_SetLvhdCompressorLevel(mv3d_State* m, float v);
int32_t mv3d_SetBassClarityLevel(mv3d_State* m, float v);
int32_t mv3d_SetVivraLevel(mv3d_State* m, float v);

// Low 32 bits: the audio size index, high 32 bits: the analysis size index (0..9 each). Both
// indices are checked first: an invalid one returns ORV_ERR_RANGE with nothing changed.
// Otherwise the LVHD's size selectors run and both indices are recorded.
int32_t mv3d_SetLvhdSpeakerSize(mv3d_State* m, uint64_t sizes);

// ---- The level-steered delay network ------------------------------------------------------

// The engine's values for one rate.
struct mv3d_RateValues {
    int32_t rate;
    int32_t analysisLength;
    float attack;
    float release;
    common_BiquadCoefs outputEq;
    common_BiquadCoefs boostEq1;
    common_BiquadCoefs boostEq2;
};

// The rate's values, or null for a rate other than 48000, 44100 and 32000 Hz.
const mv3d_RateValues* mv3d_GetRateValues(int32_t rate);

// Installs the rate's analysis length, attack and release coefficients and EQ pointers, then
// runs mv3d_ResetDelayLines. ORV_OK; ORV_ERR_UNSUPPORTED for another rate, ORV_ERR_RANGE for a
// null record; both change nothing.
int32_t mv3d_SetSteeringRate(mv3d_State* m, int32_t rate);

// Silence in the lines, energies, window count, output level tracker and EQ states; taps at
// their rest positions (steered d + t behind, fixed d behind, feedback t behind). The other
// trackers, gains, weights and the crossfade keep their values.
void mv3d_ResetDelayLines(mv3d_State* m);

// Applies the preset named by steeringPreset (rewriting the field) and moves the current
// steered taps with mv3d_SetTapOffsets. ORV_ERR_RANGE with nothing changed for a preset other
// than 0, 1, 2.
int32_t mv3d_ApplySteeringPreset(mv3d_State* m);

// t = truncate(scale * delay span); the current steered taps go d + t behind their write
// positions. ORV_ERR_RANGE with nothing changed when the product is not finite or its
// magnitude exceeds the line length.
int32_t mv3d_SetTapOffsets(mv3d_State* m, float scale);

// The per-sample loop, in place; n <= 0 processes nothing. ORV_OK; ORV_ERR_RANGE for missing
// buffers; ORV_ERR_UNSUPPORTED before mv3d_SetSteeringRate (no output EQ or delay block, or an
// analysis length outside 1..1999) and for a line position outside 0..1999. A refusal changes
// nothing.
int32_t mv3d_ProcessSteeredDelays(mv3d_State* m, const orv_ChannelSet* io, int32_t n);

// Gains the input takes before the network: x = (x * gain[0]) * gain[1], the first `count`
// of them (0..2) in order.
struct mv3d_InputGains {
    uint32_t count;
    float gain[2];
};

// mv3d_ProcessSteeredDelays on the input times the gains, in one pass: the engine hands it its
// input gain and the 0.4 level of cinema mode. ORV_ERR_RANGE also for null gains or a count
// above 2.
int32_t mv3d_ProcessSteeredDelaysScaled(mv3d_State* m, const orv_ChannelSet* io, int32_t n,
                                        const mv3d_InputGains* gains);

// The steps of the loop, for a record that mv3d_ProcessSteeredDelays has accepted.
void mv3d_MixDelayLines(mv3d_State* m, const orv_ChannelSet* io, int32_t i);
void mv3d_WrapDelayPointers(mv3d_State* m);
void mv3d_UpdateSteering(mv3d_State* m);
void mv3d_ComputeSteeringGains(mv3d_State* m, float* rmsLeft, float* rmsRight);
void mv3d_ComputeOutputGain(mv3d_State* m, float attack, float release);
void mv3d_ComputeDelays(mv3d_State* m, float* delayLeft, float* delayRight, float rmsLeft,
                        float rmsRight, float attack, float release);

#endif
