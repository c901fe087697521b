// orv_geq: ten-band graphic equaliser for one channel, bands an octave apart from 31.25 Hz
// to 16 kHz.
//
// Each band splits the running signal with a second-order all-pass (two identical first-order
// sections (c + z^-1)/(1 + c z^-1) turning 90 degrees each at the band centre), scales the
// band part and accumulates it; the accumulator passes through the later bands' all-passes so
// every band stays phase-aligned. A per-rate table of normalisation factors makes the response
// 0 dB at the band centres when every user gain is 1.0.
//
// Rates: 48000, 44100, 32000 Hz (one setup each; at 32000 Hz the top band moves to about
// 10.67 kHz). Any block length of at least 1 sample; no delay; in place on one buffer. The
// workspace holds n floats after its start is rounded up to 8 bytes. Nothing allocates.
// Processing is refused until a per-rate setup has given the record its bands and tables.
#ifndef ORV_GEQ_H
#define ORV_GEQ_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr int32_t geq_MaxBands = 10;
inline constexpr int32_t geq_StateFloats = 6 * geq_MaxBands;  // s0..s5 per band

struct geq_State {
    uint32_t enable;            // 0: the channel passes untouched
    int32_t bandCount;          // 0 until the first per-rate setup, then 10
    const float* allpassCoefs;  // per rate, one coefficient per band
    const float* normFactors;   // per rate, one factor per band
    float userGains[geq_MaxBands];
    float bandGains[geq_MaxBands];  // user gain x normalisation factor
    float inputGain;
    float* state;  // geq_StateFloats floats owned by the creator of the record
};

// Zero-fills the record, attaches stateMemory (geq_StateFloats floats, zero-filled) and sets
// the defaults; band count 0 and no tables until a per-rate setup.
void geq_Init(geq_State* g, float* stateMemory);
// enable 1, input gain 1.0, user gains 1.0, then geq_UpdateBandGains.
void geq_SetDefaults(geq_State* g);
// Effective gain = user gain x normalisation factor for every band in use.
void geq_UpdateBandGains(geq_State* g);

int32_t geq_SetSampleRate48k(geq_State* g);
int32_t geq_SetSampleRate44k(geq_State* g);
int32_t geq_SetSampleRate32k(geq_State* g);

// ORV_ERR_RANGE for n < 1 or a null buffer; ORV_OK with x untouched when disabled;
// ORV_ERR_UNSUPPORTED before a per-rate setup; else input gain (unless 1.0) and the bands.
int32_t geq_Process(geq_State* g, float* x, int32_t n, void* workspace);

// The three band stages of geq_Process; acc is the n-float accumulator.
void geq_ProcessFirstBand(geq_State* g, float* x, float* acc, int32_t n);
void geq_ProcessMiddleBands(geq_State* g, float* x, float* acc, int32_t n);
void geq_ProcessLastBand(geq_State* g, float* x, float* acc, int32_t n);

uint32_t geq_GetVersion(int32_t i);

// Per-rate tables (rate 48000, 44100 or 32000; null for any other rate).
const float* geq_AllpassTable(int32_t rate);
const float* geq_NormTable(int32_t rate);

#endif
