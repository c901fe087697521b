// orv_mv3d: the cinema 3D surround engine's record and its level-steered delay network.
//
// The network keeps each channel's recent input in a circular line and mixes, per output
// sample, a tap at the fixed delay d (the analysis length), a steered tap whose delay follows
// the balance between the channels and a negative feedback tap from its own output history,
// then runs the result through the output EQ. Every d samples (2 ms) it measures the channel,
// sum and difference energies, moves its trackers (attack when the new value is above the
// tracker, release otherwise), places new taps, sets the mix weights, the per-channel output
// gains and the automatic output gain the engine applies after its surround core. Tap changes
// are cross-faded over ten samples.
//
// Rates: 48000, 44100, 32000 Hz (mv3d_SetSteeringRate; the network refuses to run before it).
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
#include "dsp/common/orv_types.h"

struct abhd_State;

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
// analysis length outside 1..1999). A refusal changes nothing.
int32_t mv3d_ProcessSteeredDelays(mv3d_State* m, const orv_ChannelSet* io, int32_t n);

// The steps of the loop, for a record that mv3d_ProcessSteeredDelays has accepted.
void mv3d_MixDelayLines(mv3d_State* m, const orv_ChannelSet* io, int32_t i);
void mv3d_WrapDelayPointers(mv3d_State* m);
void mv3d_UpdateSteering(mv3d_State* m);
void mv3d_ComputeSteeringGains(mv3d_State* m, float* rmsLeft, float* rmsRight);
void mv3d_ComputeOutputGain(mv3d_State* m, float attack, float release);
void mv3d_ComputeDelays(mv3d_State* m, float* delayLeft, float* delayRight, float rmsLeft,
                        float rmsRight, float attack, float release);

#endif
