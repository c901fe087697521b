// orv_rxhp: the RXHP headphone chain.
//
// Turns a stereo block into a six-channel surround image and renders it to two ears:
//   1. decode L, R into L, R, Ctr, LFE, Ls, Rs with the RX matrix-surround decoder or, when
//      the decoder is switched off, with a fixed passive matrix (a = L/2, b = R/2):
//        L' = a, R' = b, Ctr = 0.71 a + 0.71 b, LFE = low-pass 80 Hz of Ctr,
//        Ls = 0.71 a - 0.71 b, Rs = -Ls;
//   2. add dialogue clarity to the centre channel (the Sayla block, first order);
//   3. render the six channels binaurally with the HPORB virtualiser into the caller's pair;
//   4. add high-frequency clarity to each ear (the Vivra blocks, biquad);
//   5. bass enhancement (LVHD);
//   6. optionally the output soft limiter, with a -12 dB pad before the virtualiser and
//      +12 dB after the limiter, so that its 0.25 threshold sits at full scale.
// 0.71 is the float 0.70999998, not 1/sqrt(2).
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which install the
//    tables of every stage. Until one has succeeded, processing refuses with
//    ORV_ERR_UNSUPPORTED and touches nothing.
//  - Any block length; stereo, in place on the caller's pair. The decoder path is silent for
//    the first 23 samples after a per-rate setup and fades in; the passive path is not.
//  - Workspace: rxhp_WorkspaceBytes(n) bytes (any alignment). It holds the six channels and
//    the scratch of every stage.
//  - rxhp_Create allocates (through the callback) unless given a block; nothing else does.
//  - The owner (the flagship chain) writes the switches and levels of the record and of its
//    sub-records directly: decoder enable and mode, Sayla enable and level, Vivra enables, the
//    bass enhancer's settings, the soft limiter's enable.
#ifndef ORV_RXHP_H
#define ORV_RXHP_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/featurefilter/featurefilter.h"
#include "dsp/hporb/hporb.h"
#include "dsp/lvhd/lvhd.h"
#include "dsp/rxdecoder/rxdecoder.h"
#include "dsp/softlimiter/softlimiter.h"

// The passive matrix: its LFE low-pass, set per rate, and that filter's state.
struct rxhp_PassiveMatrix {
    const common_BiquadCoefs* lfeLowpass;
    float state[2];
};

struct rxhp_State {
    orv_ComponentHead head;  // input gain before decoding, output gain at the end
    uint32_t decoderEnable;  // exactly 1: the RX decoder; any other value: the passive matrix
    rxdecoder_State* decoder;
    rxhp_PassiveMatrix* passive;
    orv_FeatureFilter* sayla;  // first order, on the centre channel
    hporb_State* virtualiser;
    orv_FeatureFilter* vivraL;  // biquad, on the left ear
    orv_FeatureFilter* vivraR;  // biquad, on the right ear
    lvhd_State* lvhd;
    softlimiter_State* softLimiter;
};

// Requests made of the allocation callback, in this order (each result is rounded up to 8):
// record, decoder (120, 576, 36), passive matrix, Sayla, virtualiser record and inner block,
// Vivra left, Vivra right, bass enhancer (520, 164), soft limiter.
inline constexpr uint32_t rxhp_kRecordAlloc = 96;
inline constexpr uint32_t rxhp_kPassiveAlloc = 24;
inline constexpr uint32_t rxhp_kFeatureAlloc = 48;
inline constexpr uint32_t rxhp_kVirtualiserAlloc = 72;
inline constexpr uint32_t rxhp_kVirtualiserInnerAlloc = 520;
inline constexpr uint32_t rxhp_kSoftLimiterAlloc = 24;

// Caller-block layout: offsets from the block address rounded up to 8; each creator rounds
// its own start up to 8 again. The virtualiser's inner block lies 64 bytes after its record.
inline constexpr uint32_t rxhp_kOffsetDecoder = 88;
inline constexpr uint32_t rxhp_kOffsetPassive = 812;
inline constexpr uint32_t rxhp_kOffsetSayla = 836;
inline constexpr uint32_t rxhp_kOffsetVirtualiser = 884;
inline constexpr uint32_t rxhp_kVirtualiserInnerGap = 64;
inline constexpr uint32_t rxhp_kOffsetVivraL = 1468;
inline constexpr uint32_t rxhp_kOffsetVivraR = 1516;
inline constexpr uint32_t rxhp_kOffsetLvhd = 1564;
inline constexpr uint32_t rxhp_kOffsetSoftLimiter = 2240;
inline constexpr uint32_t rxhp_kBlockBytes =
    rxhp_kOffsetSoftLimiter + static_cast<uint32_t>(sizeof(softlimiter_State));
// Bytes a caller block must hold, the rounding of its address included.
inline constexpr uint32_t rxhp_BlockSize() {
    return rxhp_kBlockBytes + 7u;
}

static_assert(sizeof(rxhp_State) <= rxhp_kOffsetDecoder, "record fits before the decoder");
static_assert(sizeof(rxhp_State) + 7u <= rxhp_kRecordAlloc, "record fits its allocation");
static_assert(sizeof(rxhp_PassiveMatrix) + 7u <= rxhp_kPassiveAlloc, "passive matrix fits");
static_assert(sizeof(softlimiter_State) + 7u <= rxhp_kSoftLimiterAlloc, "soft limiter fits");
static_assert(sizeof(hporb_State) + 7u <= rxhp_kVirtualiserAlloc, "virtualiser fits");
static_assert(sizeof(hporb_Inner) + 7u <= rxhp_kVirtualiserInnerAlloc, "inner block fits");

// Window of the decoder at the slowest supported rate, which sizes the workspace.
inline constexpr int32_t rxhp_kMaxWindow = rxdecoder_kMaxWindow;

// Workspace bytes a block of n samples needs at a decoder window W: 21 n + 2 min(n, W - 1)
// floats and 8 bytes for rounding its start. Six channel regions, then the decoder's 15 n +
// 2 min(n, W - 1) floats, which the add-back blocks and the virtualiser reuse; the bass
// enhancer reuses the channel regions.
inline constexpr size_t rxhp_WorkspaceBytes(int32_t n, int32_t window = rxhp_kMaxWindow) {
    const size_t count = static_cast<size_t>(n > 0 ? n : 0);
    const size_t chunk = static_cast<size_t>(window > 1 ? window - 1 : 0);
    return (21u * count + 2u * (count < chunk ? count : chunk)) * sizeof(float) + 8u;
}

// Sets *out to null, then obtains the items of the layout above from the caller's block or
// through the callback (the decoder and the bass enhancer make their own requests). Every item
// is attempted even after a failure; nothing is written into an item that was not obtained.
// The first failing status in that order is returned (ORV_ERR_ALLOC, or a sub-creator's own
// status) and *out stays null; blocks already obtained stay with the owner. On success the
// sub-records are linked, rxhp_SetDefaults runs and ORV_OK is returned. ORV_ERR_RANGE for a
// null out-pointer or neither block nor callback. The creation values of the blocks: Sayla and
// Vivra enabled at level 0.4, the virtualiser as hporb_Init leaves it, the soft limiter as
// softlimiter_Init leaves it.
int32_t rxhp_Create(rxhp_State** out, void* block, orv_AllocFn alloc, void* ctx);

// The chain's defaults: enabled, input gain 0.5, output gain 1.0, bypass gain 0.5, decoder on
// in Cinema mode with input gain 1.0, Sayla and Vivra enabled at level 0, soft limiter off with
// minimum gain 0.4375, and the bass enhancer's settings (mono, level 0.6, speaker and analysis
// size 1, level-independent compressor, no split analysis, unity gains).
void rxhp_SetDefaults(rxhp_State* st);

// 0 <= v <= 1: both Vivra levels; ORV_OK. Otherwise ORV_ERR_RANGE and nothing changes (also for
// a null record).
int32_t rxhp_SetVivraLevel(rxhp_State* st, float v);
// 0 <= v <= 1: the bass enhancer's clarity level v and clarity mix 0.4 (1 - v)^2 + 0.1; ORV_OK.
// Otherwise ORV_ERR_RANGE and nothing changes.
int32_t rxhp_SetBassClarityLevel(rxhp_State* st, float v);

// Per-rate setups, in order: the decoder's setup; the passive matrix's LFE low-pass with its
// state cleared; the Lenza set into the Sayla block; the virtualiser's setup; the Vivra set into
// both Vivra blocks (their states cleared); the bass enhancer's setup (which keeps its state);
// the soft limiter's rate (its gain restarts at 1.0). Every step runs; the first failing status
// is returned, else ORV_OK. ORV_ERR_RANGE for a null record.
int32_t rxhp_SetSampleRate48k(rxhp_State* st);
int32_t rxhp_SetSampleRate44k(rxhp_State* st);
int32_t rxhp_SetSampleRate32k(rxhp_State* st);

// One stereo block in place in io. ORV_OK, also for n <= 0, which changes nothing;
// ORV_ERR_RANGE for a null record, sub-record, pair, channel or (enabled, n > 0) workspace;
// ORV_ERR_UNSUPPORTED before a per-rate setup (or with the soft limiter enabled before it has a
// rate). A refusal changes no buffer and no state. Disabled: L and R are scaled by the bypass
// gain unless it is exactly 1.0.
int32_t rxhp_Process(rxhp_State* st, const orv_ChannelSet* io, int32_t n, void* workspace);

// Byte i of the library version {4, 3, 0, 0}; 0 for an index outside 0 .. 3.
uint32_t rxhp_GetVersion(int32_t i);

// Steps of rxhp_Process, without its checks; the tables must be installed.
// io -> six (L, R, Ctr, LFE, Ls, Rs) through the passive matrix; the LFE through its low-pass.
void rxhp_PassiveMatrixDecode(rxhp_PassiveMatrix* pm, const orv_ChannelSet* io, float* const* six,
                              int32_t n);
// The Sayla add-back onto the centre channel: centre += level * first-order(centre), in place
// in one pass (the bits of featurefilter_AddBackFirstOrder), the state flushed at the end;
// n <= 0 changes nothing.
void rxhp_ApplySayla(orv_FeatureFilter* sayla, float* centre, int32_t n);
// The Vivra add-back onto both ears at once: ear += 4 level * biquad(ear), each block on its
// own ear (the bits of featurefilter_AddBackBiquad on each), the two renders side by side in the
// feature filter's lanes. A null block, or one without coefficients, leaves its ear alone;
// n <= 0 changes nothing.
void rxhp_ApplyVivra(orv_FeatureFilter* left, orv_FeatureFilter* right, const orv_ChannelSet* io,
                     int32_t n);

// The passive matrix's LFE low-pass for a supported rate (a second-order Butterworth low-pass
// at 80 Hz by the bilinear transform with pre-warping), built on first use; null otherwise.
const common_BiquadCoefs* rxhp_LfeLowpass(int32_t rate);

#endif
