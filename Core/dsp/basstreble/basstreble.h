// orv_basstreble: stereo bass and treble tone control.
//
// Per channel a low shelf at 300 Hz and then a high shelf at 3000 Hz (shelf slope 0.5), each a
// second-order section in transposed direct form II picked from a per-rate table of 25 entries
// in 1 dB steps, -12..+12 dB. Changing a step only moves a coefficient pointer; the filter
// states carry over, so a step change does not click.
//
// Rates: 48000, 44100, 32000 Hz. Any block length; no delay; in place on the pair. Nothing
// allocates (the shelf tables are built at the first per-rate setup, not in processing).
// The steps are kept as numbers and resolved into table entries whenever tables are present,
// so they can be set before the first per-rate setup; processing is refused until then.
#ifndef ORV_BASSTREBLE_H
#define ORV_BASSTREBLE_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr int32_t basstreble_MaxStep = 12;
inline constexpr int32_t basstreble_Entries = 2 * basstreble_MaxStep + 1;  // entry = step + 12

struct basstreble_State {
    orv_ComponentHead head;    // enable; input gain before, output gain after the shelves
    int32_t bassStep;          // -12..12 dB
    int32_t trebleStep;        // -12..12 dB
    const float* bassCoefs;    // entry bassStep + 12 of bassTable
    const float* trebleCoefs;  // entry trebleStep + 12 of trebleTable
    const float* bassTable;    // per rate, 25 x common_BiquadCoefs
    const float* trebleTable;  // per rate, 25 x common_BiquadCoefs
    float state[8];            // left bass, right bass, left treble, right treble
};

// Zero-fills the record: enabled, the three gains 1.0, both steps 0, no tables yet.
void basstreble_SetDefaults(basstreble_State* t);

// Install the rate's shelf tables, resolve both steps into their entries and clear the eight
// state words. ORV_OK; ORV_ERR_RANGE for a null record.
int32_t basstreble_SetSampleRate48k(basstreble_State* t);
int32_t basstreble_SetSampleRate44k(basstreble_State* t);
int32_t basstreble_SetSampleRate32k(basstreble_State* t);

// A step outside -12..12 returns ORV_ERR_RANGE and changes nothing.
int32_t basstreble_SetBassStep(basstreble_State* t, int32_t step);
int32_t basstreble_SetTrebleStep(basstreble_State* t, int32_t step);

// ORV_OK; ORV_ERR_RANGE for missing buffers or n above INT32_MAX; ORV_ERR_UNSUPPORTED while
// no per-rate setup has installed the tables.
int32_t basstreble_Process(basstreble_State* t, const orv_ChannelSet* io, uint32_t n);

uint32_t basstreble_GetVersion(int32_t i);

// The rate's shelf table, 25 x 5 floats, entry 0 = -12 dB (null for other rates).
const float* basstreble_BassTable(int32_t rate);
const float* basstreble_TrebleTable(int32_t rate);

#endif
