// Space high-pass filter: removes the low frequencies from the side (L - R) signal of a
// stereo pair and leaves the mid (L + R) signal untouched, so bass stays centred after the
// surround processing.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the per-rate setups, which install the rate's
//    nine second-order Butterworth presets and arm the filter with the stored cutoff index.
//    Until one has run, processing refuses with ORV_ERR_UNSUPPORTED.
//  - Any block length; a stereo pair processed in place. No delay.
//  - spacehpf_Create allocates (through the callback) unless given a block; nothing else
//    does. The preset tables are built on first use of a per-rate setup.
//  - The enable flag and the gains are written directly by the owners. The custom set is
//    written in place by the flagship utility and read at the next block while selected.
#ifndef ORV_SPACEHPF_H
#define ORV_SPACEHPF_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/common/orv_vec4.h"

inline constexpr uint32_t spacehpf_kPresetCount = 9;  // cutoff indices 0..8
inline constexpr uint32_t spacehpf_kCustomIndex = 9;
inline constexpr int32_t spacehpf_kSetFloats = 6;  // one section and its final gain

struct spacehpf_State {
    orv_ComponentHead head;  // enable, input, output and bypass gains
    uint32_t cutoffIndex;    // 0..8 a preset, 9 the custom set
    const float* current;    // the block in use
    float custom[spacehpf_kSetFloats];
    const float* presets[spacehpf_kPresetCount];
    common_IirCascade* cascade;  // capacity order 2, state of one section behind it
};

// The nine preset blocks of one rate.
struct spacehpf_RateTable {
    int32_t rate;
    float designHz[spacehpf_kPresetCount];  // the cutoff each index is designed at
    float sets[spacehpf_kPresetCount][spacehpf_kSetFloats];
};

// Caller block size that holds the record and the cascade with its state, alignment included.
inline constexpr uint32_t spacehpf_kBlockBytes = static_cast<uint32_t>(
    sizeof(spacehpf_State) + sizeof(common_IirCascade) + 2 * sizeof(float) + 16);

int32_t spacehpf_Create(spacehpf_State** out, void* block, orv_AllocFn alloc, void* ctx);
int32_t spacehpf_SetCutoff(spacehpf_State* s, uint32_t index);
int32_t spacehpf_SetSampleRate48k(spacehpf_State* s);
int32_t spacehpf_SetSampleRate44k(spacehpf_State* s);
int32_t spacehpf_SetSampleRate32k(spacehpf_State* s);
// ORV_OK; ORV_ERR_UNSUPPORTED before a per-rate setup; ORV_ERR_RANGE for a null record or
// pair. A refused call leaves the buffers as they were.
int32_t spacehpf_Process(spacehpf_State* s, orv_ChannelSet* io, int32_t n);

// One block of the filter, prepared by spacehpf_BeginBlock, applied four samples at a time by
// spacehpf_Group and closed by spacehpf_EndBlock, so that an owner can run it inside its own
// pass over the block (the surround core does, right after its surround stage);
// spacehpf_Process runs its blocks the same way. Every sample goes through the steps of the
// component in their order: the bypass gain when disabled; else the input gain, the split into
// side and mid, the side's section (the cascade holds at most one, its order being at most 2)
// and final gain, the recombination and the output gain (a gain of exactly 1.0 skipped).
struct spacehpf_Block {
    bool enable, cascade, section;
    float bypassGain, inputGain, outputGain, finalGain;
    common_detail::BiquadDF2TStep step;
};

// The record's settings and the section's state for the next block; the record must be one
// that spacehpf_Process would run.
void spacehpf_BeginBlock(const spacehpf_State* s, spacehpf_Block* b);
// Stores the section's state with the end-of-block flush of common_BiquadCascade.
void spacehpf_EndBlock(spacehpf_State* s, const spacehpf_Block* b);

// Four samples of a pair in place; the first count (1..4) of them are real, the section runs
// only over those.
inline void spacehpf_Group(spacehpf_Block* b, common_V4* L, common_V4* R, int32_t count) {
    if (!b->enable) {
        if (b->bypassGain != 1.0f) {
            *L = common_V4Mul(*L, common_V4Set1(b->bypassGain));
            *R = common_V4Mul(*R, common_V4Set1(b->bypassGain));
        }
        return;
    }
    if (b->inputGain != 1.0f) {
        *L = common_V4Mul(*L, common_V4Set1(b->inputGain));
        *R = common_V4Mul(*R, common_V4Set1(b->inputGain));
    }
    const common_V4 half = common_V4Set1(0.5f);
    const common_V4 l = common_V4Mul(*L, half);
    const common_V4 r = common_V4Mul(*R, half);
    common_V4 side = common_V4Sub(l, r);
    const common_V4 mid = common_V4Add(l, r);
    if (b->cascade) {
        if (b->section) {
            alignas(16) float t[4];
            common_V4Store(t, side);
            for (int32_t k = 0; k < count; ++k) t[k] = b->step(t[k]);
            side = common_V4Load(t);
        }
        side = common_V4Mul(side, common_V4Set1(b->finalGain));
    }
    *L = common_V4Add(mid, side);
    *R = common_V4Sub(mid, side);
    if (b->outputGain != 1.0f) {
        *L = common_V4Mul(*L, common_V4Set1(b->outputGain));
        *R = common_V4Mul(*R, common_V4Set1(b->outputGain));
    }
}

// The presets of one supported rate (48000, 44100, 32000), built on first use; null otherwise.
const spacehpf_RateTable* spacehpf_GetRateTable(int32_t rate);

#endif
