// orv_orv3d: stereo spatialiser that filters the difference signal L - R and mixes it back
// against the sum signal, and the 90-degree phase-difference network it uses for mono input.
//
// Modes: 0 mono (a pseudo-stereo image from the phase network), 1 single speaker (one widened
// signal on both outputs), 2 stereo. Variant bit 1 set sends every mode other than 0 down the
// stereo path. The two variant bits choose one of four main filters for the difference signal.
//
// Rates: 48000, 44100, 32000 Hz (the per-rate setup installs the tables; processing is refused
// until then). Any block length; no delay; the output set may be the input set. Workspace:
// 4 * n floats in mode 1, 2 * n otherwise, counted from its start rounded up to 8 bytes (so one
// float more than that when the caller's start is not 8-byte aligned). Only orv3d_Create
// allocates, through the caller's callback.
//
// orv3d_PhaseSplit is usable on its own with six state floats of the caller: the left input
// goes through all-pass cascade A, the right through cascade B, and the two outputs differ in
// phase by about 90 degrees over the speech band. Its coefficients are the same at every rate.
#ifndef ORV_ORV3D_H
#define ORV_ORV3D_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

inline constexpr int32_t orv3d_StateWords = 10;

// Order of the rate's main-filter sets in orv3d_State::mainSets (and in the tables), by
// (variant bit 0, variant bit 1).
enum : int32_t { ORV3D_SET_11 = 0, ORV3D_SET_01 = 1, ORV3D_SET_10 = 2, ORV3D_SET_00 = 3 };

struct orv3d_State {
    orv_ComponentHead head;                 // enable; input gain before, output gain after the core
    uint32_t variantBit0;                   // 0 or 1
    float spaceLevel;                       // weight of the filtered difference signal, 0..1
    float centreLevel;                      // weight of the sum signal in the stereo mix, 0..1
    uint32_t variantBit1;                   // 0 or 1; set: modes other than 0 take the stereo path
    uint32_t mode;                          // 0 mono, 1 single speaker, 2 stereo
    const common_BiquadCoefs* mainFilter;   // the set picked by the variant bits
    const common_BiquadCoefs* mainSets[4];  // ORV3D_SET_11, _01, _10, _00
    const common_FirstOrderCoefs* sideShelf;
    const common_FirstOrderCoefs* sumAllpass;
    const common_BiquadCoefs* bands[3];
    // 0-1 main filter, 2 side shelf, 3 sum all-pass, 4-9 the three bands of mode 1 or the six
    // phase-network sections of mode 0 (the two modes share these words).
    float* state;
};

// One rate's constant tables.
struct orv3d_RateTables {
    common_BiquadCoefs mainSets[4];  // ORV3D_SET_11, _01, _10, _00
    common_FirstOrderCoefs sideShelf;
    common_FirstOrderCoefs sumAllpass;
    common_BiquadCoefs bands[3];
};

extern const orv3d_RateTables orv3d_Tables48k;
extern const orv3d_RateTables orv3d_Tables44k;
extern const orv3d_RateTables orv3d_Tables32k;
// The phase network's sections A1..A3 (left) and B1..B3 (right).
extern const common_FirstOrderCoefs orv3d_PhaseNetworkA[3];
extern const common_FirstOrderCoefs orv3d_PhaseNetworkB[3];

// Bytes a caller block must hold for orv3d_Create (record and state, with alignment slack).
uint32_t orv3d_BlockSize();

// With a block: record at the block rounded up to 8 bytes, then the state block at the next
// 8-byte boundary. Without: two requests of the callback (record, state), both attempted. Fills
// the defaults (enabled, gains 1.0, bits 1 and 0, space 0.8, centre 0.5, mode 2), clears the
// state and leaves every table pointer unset. ORV_ERR_ALLOC when a request fails, ORV_ERR_RANGE
// for a null out-handle or neither block nor callback; *out stays null on failure.
int32_t orv3d_Create(orv3d_State** out, void* block, orv_AllocFn alloc, void* ctx);

uint32_t orv3d_GetVersion(int32_t i);

// Clear the ten state words, install the rate's tables and select the main filter. ORV_OK;
// ORV_ERR_RANGE for a null record.
int32_t orv3d_SetSampleRate48k(orv3d_State* s);
int32_t orv3d_SetSampleRate44k(orv3d_State* s);
int32_t orv3d_SetSampleRate32k(orv3d_State* s);

// Points the main filter at the installed set labelled (bit 0, bit 1). Bits other than 0 and
// 1, or no installed tables yet, leave it as it is; the bits stay recorded and the next
// per-rate setup resolves them.
void orv3d_SelectMainFilter(orv3d_State* s);

// ORV_OK; ORV_ERR_RANGE for missing buffers, workspace or n above INT32_MAX; ORV_ERR_UNSUPPORTED
// when enabled before a per-rate setup. Refusals leave the buffers and state untouched.
int32_t orv3d_Process(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                      uint32_t n, float* workspace);

// The mode switch, without the gain frame or any checks; orv3d_Process calls it on the output
// set in place. The tables must be installed.
void orv3d_ProcessCore(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, float* workspace);

// Output mixes. Stereo: m = (L + R) * centre, d = S * space, out = (m + d, m - d).
// Single speaker: y = (S + B2 + B3) * space + W on both outputs. Mono: t = S * space + out.R,
// out = (out.L + t, out.L - t). Each reads a sample's inputs before writing its outputs.
void orv3d_MixStereo(const orv3d_State* s, const orv_ChannelSet* in, const float* S,
                     const orv_ChannelSet* out, int32_t n);
void orv3d_MixSingleSpeaker(const orv3d_State* s, const float* W, const float* S, const float* B2,
                            const float* B3, const orv_ChannelSet* out, int32_t n);
void orv3d_MixMono(const orv3d_State* s, const float* S, const orv_ChannelSet* out, int32_t n);

// out.L = A(in.L), out.R = B(in.R); state = six floats (A1, A2, A3, B1, B2, B3). In place
// allowed. ORV_OK; ORV_ERR_RANGE for missing buffers or state or n above INT32_MAX.
int32_t orv3d_PhaseSplit(const orv_ChannelSet* in, const orv_ChannelSet* out, float* state,
                         uint32_t n);

#endif
