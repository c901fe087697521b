// orv_rxdecoder: the RX matrix-surround decoder, the front end of the RXHP headphone chain.
//
// Turns a stereo pair (matrix-encoded surround, ordinary stereo, or in the mono mode a single
// channel) into six channels L, R, Ctr, LFE, Ls, Rs. A fixed pre-matrix forms six weighted
// copies of the input:
//   P0 = 0.63 L, P1 = 0.63 R, P2 = -P0, P3 = -P1, P4 = 0.8 P0 - 0.8 P1, P5 = 0.8 P1 + 0.8 P0
// Once per analysis window the decoder measures weighted left, right, sum and difference
// envelopes, turns their log ratios into seven gain streams, and multiplies the pre-matrix
// signals by those streams sample by sample:
//   Music / mono: L = P0 gF, R = P1 gF;  Cinema: L = (P0 + xL P3) gF, R = (P1 + xR P2) gF
//   Ctr = P5 gC, LFE = 0, Ls = P4 gS gLs, Rs = -(gRs P4 gS)
// The gain computation is spread over the first 23 samples of each window, one stage a sample;
// the streams then glide to their new targets over R samples and hold to the end of the window.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups (window W = 139, 128,
//    92; ramp R = 69, 64, 46). A setup restarts the analysis and the streams at 0, so the six
//    outputs are silent for the first 23 samples after it and fade in over the first ramp.
//    (The last of those samples carries the stream restated as target - step * R, which at
//    48000 and 32000 Hz is not exactly 0 but a rounding residue about 150 dB down.)
//    Until a setup has run, processing refuses with ORV_ERR_UNSUPPORTED and touches nothing.
//  - Any block length. The window phase, the stage and the streams carry over between blocks,
//    so the output does not depend on how a signal is cut into blocks. No delay.
//  - The input pair is modified in place (input gain; in mono mode the prepared pair). The six
//    outputs may be the two input buffers (the input is read whole before any output is
//    written) but must be distinct from each other and from the workspace.
//  - Workspace (floats, no alignment needed): rxdecoder_WorkspaceFloats(n, W), laid out as
//    P0 .. P5 (6 regions of n), the seven per-sample stream values (7 regions of n, in the order
//    of the stream indices below) and 2 min(n, W - 1) floats of spare room, which the
//    decoder leaves alone (the weighting runs in registers).
//  - Only rxdecoder_Create allocates, through the caller's callback; nothing else allocates.
#ifndef ORV_RXDECODER_H
#define ORV_RXDECODER_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

// Decoder modes. Anything other than Cinema steers and builds as Music; only mono prepares the
// input through the phase network.
enum : uint32_t { rxdecoder_kModeCinema = 1, rxdecoder_kModeMusic = 4, rxdecoder_kModeMono = 8 };

// Output channel indices.
enum : int32_t {
    rxdecoder_kOutL = 0,
    rxdecoder_kOutR = 1,
    rxdecoder_kOutCtr = 2,
    rxdecoder_kOutLfe = 3,
    rxdecoder_kOutLs = 4,
    rxdecoder_kOutRs = 5,
    rxdecoder_kOutputs = 6
};

// Gain streams: front cross gains, front, centre, surround, left- and right-surround gains.
enum : int32_t {
    rxdecoder_kXR = 0,
    rxdecoder_kXL = 1,
    rxdecoder_kGF = 2,
    rxdecoder_kGC = 3,
    rxdecoder_kGS = 4,
    rxdecoder_kGLs = 5,
    rxdecoder_kGRs = 6,
    rxdecoder_kStreams = 7
};

inline constexpr int32_t rxdecoder_kStages = 23;      // stage samples at the start of a window
inline constexpr int32_t rxdecoder_kHistory = 8;      // |lr| and fb values the detector keeps
inline constexpr int32_t rxdecoder_kMaxWindow = 139;  // the longest window of the supported rates

// Caller-block layout: the settings record at the block rounded up to 8 bytes, the steering
// state and the phase block at these offsets from it. A caller block must hold
// rxdecoder_kBlockBytes plus up to 7 bytes of rounding slack (rxdecoder_BlockSize()).
inline constexpr uint32_t rxdecoder_kSteeringOffset = 112;
inline constexpr uint32_t rxdecoder_kPhaseOffset = 680;
inline constexpr uint32_t rxdecoder_kBlockBytes = 708;
inline constexpr uint32_t rxdecoder_BlockSize() {
    return rxdecoder_kBlockBytes + 7u;
}

// Sizes requested of the allocation callback, in this order (each result is rounded up to 8).
inline constexpr uint32_t rxdecoder_kSettingsAlloc = 120;
inline constexpr uint32_t rxdecoder_kSteeringAlloc = 576;
inline constexpr uint32_t rxdecoder_kPhaseAlloc = 36;

// Workspace floats a block of n samples needs at a rate of window W.
inline constexpr size_t rxdecoder_WorkspaceFloats(int32_t n, int32_t window) {
    const size_t count = static_cast<size_t>(n > 0 ? n : 0);
    const size_t chunk = static_cast<size_t>(window > 1 ? window - 1 : 0);
    return 13u * count + 2u * (count < chunk ? count : chunk);
}

struct rxdecoder_State;
using rxdecoder_StageFn = void (*)(rxdecoder_State*);

// One gain stream. While the stream ramps the target slot holds the per-sample step.
struct rxdecoder_Stream {
    float target;
    float value;
};

// Values one stage of a window writes and later stages of the same window read.
struct rxdecoder_WindowValues {
    float r;        // stage 2: left/right log ratio of the latched envelopes
    float s;        // stage 4: sum/difference log ratio
    float m;        // stage 6: dominance magnitude
    float f;        // stages 6, 7: scaled front/back value
    float v;        // stage 7: limited dominance
    float F, B, Q;  // stage 8: front part, back part, detector-boosted dominance
    float k;        // stage 9: surround steering slope
    float Vp, Vn;   // stage 10: positive and negative surround steering values
    float h;        // stage 10: half the slow left/right value
    float dR, dL;   // stage 11: cross-gain arguments
    float e;        // stage 11: |h|
};

struct rxdecoder_Steering {
    float weightingLeft[2];  // first-order direct-form-I state {x1, y1}
    float weightingRight[2];
    float accL, accR, accD, accS;         // running envelope sums
    float sumL, sumR, sumD, sumS;         // latched window sums
    int32_t phase;                        // window phase c, 0 .. W - 1
    rxdecoder_StageFn next;               // the stage that runs at the next stage sample
    float lr, fb;                         // smoothed log ratios
    float lr2, sm;                        // slow left/right and front/back smoothers
    float a, oneMinusA;                   // smoothing factor of the window and its complement
    float lrHistory[rxdecoder_kHistory];  // |lr|, newest first
    float fbHistory[rxdecoder_kHistory];  // fb, newest first
    float detector;                       // D, 0 .. 1
    rxdecoder_WindowValues w;
    rxdecoder_Stream streams[rxdecoder_kStreams];
    int32_t window;  // W, 0 until a per-rate setup has run
    int32_t ramp;    // R
    float rampF;     // R as float
    float invRamp;   // 1 / R
};

// Gain of the mono preparation, then the six state words of the phase network.
struct rxdecoder_PhaseBlock {
    float gain;
    float state[6];
};

// The settings record; the handle rxdecoder_Create returns.
struct rxdecoder_State {
    float inputGain;                          // applied in place when not exactly 1.0
    uint32_t mode;                            // rxdecoder_kModeCinema, _Music or _Mono
    const common_FirstOrderCoefs* weighting;  // envelope weighting filter, null until a setup
    rxdecoder_Steering* steering;
    rxdecoder_PhaseBlock* phase;
};

static_assert(sizeof(rxdecoder_State) + 7u <= rxdecoder_kSettingsAlloc, "settings fit");
static_assert(sizeof(rxdecoder_State) <= rxdecoder_kSteeringOffset, "settings fit the block");
static_assert(sizeof(rxdecoder_Steering) + 7u <= rxdecoder_kSteeringAlloc, "steering fits");
static_assert(sizeof(rxdecoder_Steering) <= rxdecoder_kPhaseOffset - rxdecoder_kSteeringOffset,
              "steering fits the block");
static_assert(sizeof(rxdecoder_PhaseBlock) + 7u <= rxdecoder_kPhaseAlloc, "phase block fits");
static_assert(sizeof(rxdecoder_PhaseBlock) <= rxdecoder_kBlockBytes - rxdecoder_kPhaseOffset,
              "phase block fits the block");

// One rate's constants.
struct rxdecoder_RateData {
    int32_t rate;
    int32_t window;
    int32_t ramp;
    float rampF;
    float invRamp;
    common_FirstOrderCoefs weighting;  // {b0, b1, c2}
};

// Data of a supported rate (48000, 44100, 32000), or null.
const rxdecoder_RateData* rxdecoder_GetRateData(int32_t sampleRate);

// Sets *out to null, then builds the three records in the caller's block (see the layout
// above) or, without one, through alloc(120), alloc(576) and, only when both of those
// succeeded, alloc(36); every result is rounded up to 8 bytes. Zero-fills and links the
// records and writes input gain 1.0, mode Music and the phase-block gain 0.71. No rate is set.
//  ORV_OK; ORV_ERR_ALLOC when a request fails (*out stays null; blocks already obtained stay
//  with the owner); ORV_ERR_RANGE for a null out-pointer or neither block nor callback.
int32_t rxdecoder_Create(rxdecoder_State** out, void* block, orv_AllocFn alloc, void* ctx);

// Clears the steering state: rxdecoder_ResetEnvelopes, then the smoothing factor, the stream
// values, the window phase (the next stage becomes stage 0) and the weighting-filter states.
void rxdecoder_Reset(rxdecoder_State* st);
// Clears the accumulators and latched sums, the log-ratio smoothers, the histories and D.
void rxdecoder_ResetEnvelopes(rxdecoder_State* st);

// Per-rate setups: reset, clear the phase network, install the rate's constants. ORV_OK;
// ORV_ERR_RANGE for a null record or one without its steering state or phase block.
int32_t rxdecoder_SetSampleRate48k(rxdecoder_State* st);
int32_t rxdecoder_SetSampleRate44k(rxdecoder_State* st);
int32_t rxdecoder_SetSampleRate32k(rxdecoder_State* st);

// Decodes one block from in (modified in place) into out[0 .. 5] = L, R, Ctr, LFE, Ls, Rs.
//  ORV_OK, also for n <= 0, which writes and advances nothing;
//  ORV_ERR_RANGE for a null record, input set, input channel, output array, output channel or
//  (n > 0) workspace; ORV_ERR_UNSUPPORTED before a per-rate setup. A refusal changes nothing.
int32_t rxdecoder_Process(rxdecoder_State* st, const orv_ChannelSet* in, float* const* out,
                          int32_t n, float* workspace);

// Byte i of the library version {3, 0, 0, 0}; 0 for an index outside 0 .. 3.
uint32_t rxdecoder_GetVersion(int32_t i);

// Steps of rxdecoder_Process, without its checks. P is the six pre-matrix regions, streams the
// seven per-sample stream regions.
void rxdecoder_SumDifference(const orv_ChannelSet* io, int32_t n);  // L' = L + R, R' = L - R
void rxdecoder_PreMatrix(const orv_ChannelSet* in, float* const* P, int32_t n);
// Weights P0[0 .. n) and P1[0 .. n) (n < W) and runs the envelope accumulators from the
// current window phase; the phase itself is left to rxdecoder_Steer.
void rxdecoder_AnalyzeEnvelopes(rxdecoder_State* st, const float* P0, const float* P1, int32_t n);
// Runs the window driver for n samples, writing the stream values from index offset onwards.
void rxdecoder_Steer(rxdecoder_State* st, float* const* streams, int32_t offset, int32_t n);
void rxdecoder_SteerStage(rxdecoder_State* st);  // stage 0; each stage names its successor
// n samples of the ramp (each stream adds its step, then outputs) or of the hold (each stream
// outputs its value), written from index i onwards.
void rxdecoder_RampCoefs(rxdecoder_Steering* s, float* const* streams, int32_t i, int32_t n);
void rxdecoder_HoldCoefs(const rxdecoder_Steering* s, float* const* streams, int32_t i, int32_t n);
void rxdecoder_BuildOutputs(const rxdecoder_State* st, float* const* P, float* const* streams,
                            float* const* out, int32_t n);

// Numeric helpers of the steering stages.
// log2(x) / 32 for 2^-31 <= x < 1 (a quadratic on the mantissa; one unit is 192.66 dB); inputs
// below 2^-31 count as 2^-31, inputs of 0.5 and more go into the quadratic unscaled.
float rxdecoder_Log2(float x);
// About 10^x for x in -4 .. 0 (a quartic on the fractional part).
float rxdecoder_Pow10(float x);
// Front gain from the detector-boosted dominance: 0.01 above 0.12222, else a quartic.
float rxdecoder_MapDominance(float x);

#endif
