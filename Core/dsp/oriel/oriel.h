// orv_oriel: the speaker-widening stage of the KIXHDX suite (crosstalk-cancelling kind).
//
// For each channel x, with y the other channel, both already multiplied by the input gain:
//   out = -0.85 * centreBoost * x + 1.767767 * (h * (x - y delayed by k))
// where h is the rate's 64-tap FIR filter and * is convolution. The convolution runs by
// overlap-save through the 128-point real FFT: the current 64-sample difference frame is
// transformed together with the previous one, multiplied by the spectrum of h and
// transformed back; the second half of the result is the linear convolution.
//
// Rates: 48000, 44100 and 32000 Hz (filter, delay factor and output high-pass per rate).
// Blocks: exactly 64 samples per channel, processed in place. Delay: none on the direct term;
// the cross term is delayed by k = 0 ... 10 samples. Only oriel_Create allocates (through the
// caller's callback, when it is given no block); the per-rate setup builds the rate tables
// once per process on first use; processing allocates nothing. Processing refuses
// (ORV_ERR_UNSUPPORTED) until a per-rate setup has installed the response table, cleared the
// work area and made the transform handle.
#ifndef ORIEL_H
#define ORIEL_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/fft/fft.h"

enum : int32_t {
    ORIEL_BLOCK = 64,       // samples per channel and call
    ORIEL_FFT_SIZE = 128,   // transform size: the previous frame and the current one
    ORIEL_TAPS = 64,        // FIR length of every rate
    ORIEL_MAX_DELAY = 10,   // largest cross-channel delay, samples
    ORIEL_FILTER_ORDER = 2  // capacity of each output high-pass cascade
};

// Workspace of oriel_Process: 128 floats after the start is rounded up to 8 bytes.
inline constexpr size_t oriel_WorkspaceBytes() {
    return ORIEL_FFT_SIZE * sizeof(float) + 8u;
}

// History carried from one block to the next; every per-rate setup clears it.
struct oriel_Work {
    float prevL[ORIEL_BLOCK];      // previous difference frame of the left channel (halved)
    float tailL[ORIEL_MAX_DELAY];  // last k samples of the right channel, for the left frame
    float prevR[ORIEL_BLOCK];      // previous difference frame of the right channel (halved)
    float tailR[ORIEL_MAX_DELAY];  // last k samples of the left channel, for the right frame
};

// One output high-pass cascade: the record and the state of its one section.
struct oriel_OutputFilter {
    common_IirCascade cascade;
    float state[2 * ((ORIEL_FILTER_ORDER + 1) / 2)];
};

struct oriel_State {
    uint32_t enable;        // 0 selects the bypass path
    float inputGain;        // multiplies both channels first (always applied)
    float bypassGain;       // multiplies both channels in the bypass path (always applied)
    float separation;       // speaker separation 0 ... 1; sets the delay
    float centreBoost;      // weight of the direct channel term
    int32_t delay;          // k, cross-channel delay in samples; used clamped to 0 ... 10
    const float* response;  // 128 floats in the transform layout; null until a per-rate setup
    float rateFactor;       // 1.5 at 48000 Hz, 1.378125 at 44100 Hz, 1.0 at 32000 Hz
    oriel_Work* work;
    common_IirCascade* outputFilterL;  // optional one-section high-pass, run when enabled
    common_IirCascade* outputFilterR;
    fft_Plan* transform;    // handle made by the per-rate setup; null until then
    void* transformMemory;  // FFT_HANDLE_MEM_SIZE bytes the handle is made in
};

// Constant data of one rate, built once per process on first use.
struct oriel_RateData {
    float taps[ORIEL_TAPS];          // FIR filter h
    float response[ORIEL_FFT_SIZE];  // spectrum of h, transform layout without the 1/128
    float rateFactor;
    float outputFilter[common_CascadeFloats(1)];  // high-pass near 180 Hz: one section, gain
};

// Data of a supported rate (48000, 44100, 32000), or null.
const oriel_RateData* oriel_GetRateData(int32_t sampleRate);

// Bytes a caller block must hold for oriel_Create, alignment slack included.
uint32_t oriel_GetMemorySize();

// Creates the record in `block` (carved, each piece 8-aligned) or, when block is null, one
// allocation per piece through alloc(size, 0, ctx). Order: record, work area, output filter
// L, output filter R, transform-handle memory. Every allocation is attempted; on any failure
// *out stays null and ORV_ERR_ALLOC is returned. A null out pointer, or neither block nor
// alloc: ORV_ERR_RANGE. Defaults: enabled, input gain 0.9, bypass gain 1.0, separation
// 0.272, centre boost 0.625, delay 3, rate factor 1.0, output filters disabled.
int32_t oriel_Create(oriel_State** out, void* block, orv_AllocFn alloc, void* ctx);

// Byte i (0 ... 3) of the library version {2, 0, 1, 0}; 0 for other i.
uint32_t oriel_GetVersion(int32_t i);

// Delay for a separation at a rate factor: min(trunc(round(9 * separation + 1) * factor), 10),
// round adding 0.5 in double and truncating. The separation must lie in 0 ... 1; the result
// is always 0 ... 10 (an invalid separation gives 0).
int32_t oriel_DelayFor(float separation, float rateFactor);

// Sets the separation and recomputes the delay. A non-finite separation or one outside
// 0 ... 1: ORV_ERR_RANGE, nothing changed.
int32_t oriel_SetSeparation(oriel_State* st, float separation);

// Per-rate setup: installs the rate's response table and rate factor, recomputes the delay
// from the separation, arms both output cascades with the rate's high-pass, clears the work
// area and makes the 128-point transform handle; returns the handle's status (ORV_ERR_NO_PLAN
// when no (128, 1) plan is registered). A stored separation that is non-finite or outside
// 0 ... 1: ORV_ERR_RANGE before anything changes.
int32_t oriel_SetSampleRate48k(oriel_State* st);
int32_t oriel_SetSampleRate44k(oriel_State* st);
int32_t oriel_SetSampleRate32k(oriel_State* st);

// Processes one block of 64 samples per channel in place: ORV_OK. Null record, channel or
// workspace: ORV_ERR_RANGE; before a successful per-rate setup: ORV_ERR_UNSUPPORTED. Nothing
// changes on a refusal. `workspace` holds oriel_WorkspaceBytes().
int32_t oriel_Process(oriel_State* st, const orv_ChannelSet* io, void* workspace);

// The steps of the enabled path, each on 64 samples (F is 128 floats, 8-aligned). They check
// nothing: oriel_ProcessCore needs a record that a per-rate setup has prepared.
void oriel_ProcessCore(oriel_State* st, const orv_ChannelSet* io, float* F);
// F[64 + i] = X[i] - Y[i - k], the first k from the tail Q; Q = last k of Y; F[0 .. 63] = P;
// P = F[64 .. 127]. k is used clamped to 0 ... 10. Y may be F[0 .. 63].
void oriel_BuildFrame(const float* X, const float* Y, float* P, float* Q, int32_t k, float* F);
// Multiplies the half-complex spectrum F by the table T bin by bin (circular convolution).
void oriel_ApplyResponse(const float* T, float* F);
// channel[i] += F2[i], F2 the second half of the frame.
void oriel_OverlapAdd(const float* F2, float* channel);
void oriel_HalveInputs(float* channel);
void oriel_DoubleOutputs(float* channel);

#endif
