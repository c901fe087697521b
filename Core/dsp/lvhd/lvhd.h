// orv_lvhd: bass enhancement for small speakers.
//
// Splits off the band below a speaker frequency, drives two resonators tuned just above it,
// rides their output with a slow automatic gain (a compressor following the bass envelope,
// optionally independent of the absolute level) and adds the result back to an all-passed
// remainder of the signal. Nine built-in speaker sizes (40 ... 400 Hz) and a custom
// coefficient block (index 9) written by the flagship chain.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which install the
//    rate's size table and resolve the recorded size indices. Until one of them has run,
//    the coefficient pointers are unset and processing refuses with ORV_ERR_UNSUPPORTED.
//  - Any block length; stereo planar buffers processed in place (io->L and io->R may not be
//    the same buffer). No delay beyond the filters' own phase.
//  - Workspace: 6n floats after its address is rounded up to 8 bytes. With the separate-bass
//    flag set the enhanced bass is left in its first region (and the second in stereo mode).
//  - lvhd_Create allocates (through the callback) unless given a block; nothing else does.
//    The per-rate tables are built on first use of a per-rate setup, never while processing.
//  - The record's settings are written directly by the hosts, within the ranges they check.
#ifndef ORV_LVHD_H
#define ORV_LVHD_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr uint32_t lvhd_kSizeCount = 9;      // built-in speaker sizes 0..8
inline constexpr uint32_t lvhd_kCustomSize = 9;     // index of the custom coefficient block
inline constexpr uint32_t lvhd_kRecordBytes = 512;  // settings record, inner record follows
inline constexpr uint32_t lvhd_kBlockBytes = 668;   // caller block after rounding up to 8
inline constexpr uint32_t lvhd_kAllocRecord = 520;
inline constexpr uint32_t lvhd_kAllocInner = 164;

// The custom speaker coefficient block, 22 floats, copied word for word by the chain.
struct lvhd_CustomSpeakerCoefs {
    float audioLowpass[2];  // {a, b}
    float audioRes1[3];     // {g, p, q}
    float audioRes2[3];
    float analysisLowpass[2];  // produced by the design, not used by the processing
    float analysisRes1[3];
    float analysisRes2[3];
    float clarityAllpass[6];  // one cascade section and its final gain
};
static_assert(sizeof(lvhd_CustomSpeakerCoefs) == 22 * sizeof(float), "22 packed floats");

// One entry of an installed size table.
struct lvhd_SizeEntry {
    const float* lowpass;         // 2 floats
    const float* res1;            // 3 floats
    const float* res2;            // 3 floats
    const float* clarityAllpass;  // 6 floats
};

// Filter state of one channel.
struct lvhd_ChannelState {
    float lowpass[2];    // s1, s2
    float audioRes1[2];  // t1, t2
    float audioRes2[2];
    float analysisRes1[2];
    float analysisRes2[2];
    float envelope;
    float clarity[2];  // all-pass section state
};

// Level tracker of the level-independent compressor.
struct lvhd_Tracker {
    float peak;         // P
    float floor;        // F
    float recip;        // R, tends to 1/P
    float segmentPeak;  // S
    float nextPeak;     // N
    int32_t count;      // K
    int32_t hold;       // H, 50 ms in samples
    int32_t armed;      // A
};

struct lvhd_Inner {
    lvhd_ChannelState ch[2];  // ch[0]: mono path and left, ch[1]: right
    lvhd_Tracker tracker;
    float gain;  // compressor gain, shared by both compressors
};

struct lvhd_State {
    lvhd_Inner* inner;
    uint32_t enable;
    uint32_t levelIndependent;
    uint32_t splitAnalysis;
    float inputGain;
    float outputGain;
    float bypassGain;
    float level;
    float compressorLevel;
    float referenceGain;
    float gainCeiling;  // 32 x compressor level
    uint32_t audioSize;
    uint32_t analysisSize;
    uint32_t mode;          // 0 mono, 1 stereo
    uint32_t separateBass;  // non-zero: bass left in the workspace
    const float* audioLowpass;
    const float* audioRes1;
    const float* audioRes2;
    const float* analysisRes1;
    const float* analysisRes2;
    lvhd_CustomSpeakerCoefs custom;
    float attack;
    float release;
    float clarityLevel;
    float clarityMix;  // 0.1 + 0.4 (1 - clarity level)^2
    const float* clarityAllpass;
    lvhd_SizeEntry sizeTable[lvhd_kSizeCount];
};
static_assert(sizeof(lvhd_State) <= lvhd_kRecordBytes, "settings record fits its 512 bytes");
static_assert(sizeof(lvhd_Inner) <= lvhd_kBlockBytes - lvhd_kRecordBytes,
              "inner record fits behind the settings record");
static_assert(sizeof(lvhd_Inner) + 7 <= lvhd_kAllocInner, "inner record fits its allocation");
static_assert(sizeof(lvhd_State) + 7 <= lvhd_kAllocRecord, "settings record fits its allocation");

// Constant per-rate data: the nine size designs evaluated for one rate, the envelope
// coefficients and the tracker's hold length.
struct lvhd_RateTable {
    int32_t rate;
    float lowpass[lvhd_kSizeCount][2];
    float res1[lvhd_kSizeCount][3];
    float res2[lvhd_kSizeCount][3];
    float clarityAllpass[lvhd_kSizeCount][6];
    float attack;
    float release;
    int32_t hold;
};

int32_t lvhd_Create(lvhd_State** out, void* block, orv_AllocFn alloc, void* ctx);
void lvhd_SetDefaults(lvhd_State* s);
void lvhd_Reset(lvhd_State* s);
int32_t lvhd_SetSpeakerSize(lvhd_State* s, uint32_t index);
int32_t lvhd_SetAnalysisSize(lvhd_State* s, uint32_t index);
int32_t lvhd_SetSampleRate48k(lvhd_State* s);
int32_t lvhd_SetSampleRate44k(lvhd_State* s);
int32_t lvhd_SetSampleRate32k(lvhd_State* s);
// Both return ORV_OK, ORV_ERR_UNSUPPORTED before a per-rate setup, ORV_ERR_RANGE for a null
// record, pair or workspace; a refused call leaves buffers and state as they were.
int32_t lvhd_Process(lvhd_State* s, orv_ChannelSet* io, int32_t n, float* workspace);
int32_t lvhd_ProcessCore(lvhd_State* s, orv_ChannelSet* io, int32_t n, float* workspace);
uint32_t lvhd_GetVersion(int32_t i);

// The two compressors of the core, in place on an envelope buffer (which receives the gain).
// The gain is held within 0 ... ceiling.
void lvhd_Compress(float* x, int32_t n, float* gain, float ceiling, float referenceGain);
void lvhd_CompressLevelIndependent(float* x, int32_t n, lvhd_Tracker* tracker, float* gain,
                                   float ceiling);

// The table of one supported rate (48000, 44100, 32000), built on first use; null otherwise.
const lvhd_RateTable* lvhd_GetRateTable(int32_t rate);

#endif
