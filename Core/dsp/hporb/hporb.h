// orv_hporb: the headphone virtualiser of the RXHP chain.
//
// Renders six channels L, R, Ctr, LFE, Ls, Rs to two ears. Per ear (left shown, the right
// mirrors it):
//   left = T0(L + Ctr) + T1(L + Ctr) + 0.71 LFE + 0.5 R(t - D) + T2(Ls) + T3(Ls) + 0.5 Rs(t - D)
// with T0 .. T3 fixed second-order sections of the rate and D the interaural delay (26, 24 and
// 17 samples at 48000, 44100 and 32000 Hz). The own-side paths have no delay; only the
// crossfeed from the opposite side is delayed. 0.71 is the float 0.70999998, not 1/sqrt(2).
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups, which point the record
//    at the rate's filters, set D and clear every filter and delay state. Until one has run,
//    processing refuses with ORV_ERR_UNSUPPORTED and touches nothing.
//  - Any block length; the delay lines carry over between blocks, so the output does not
//    depend on how a signal is cut into blocks.
//  - The outputs may be the L and R input buffers themselves (each channel is read before its
//    own ear is written) but must not be any of the other four inputs. The enabled path scales
//    the caller's L and R inputs in place by the input gain.
//  - Disabled: L and R are copied to the outputs and scaled by the bypass gain; the other four
//    inputs are dropped and no state changes.
//  - No allocation anywhere: the owner (the RXHP chain) carves the record and its inner block
//    from its own memory and calls hporb_Init. The workspace holds hporb_WorkspaceBytes(n).
#ifndef ORV_HPORB_H
#define ORV_HPORB_H

#include <cstddef>
#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

inline constexpr int32_t hporb_kMaxDelay = 26;  // the longest D of the supported rates
inline constexpr int32_t hporb_kLines = 4;      // left front, right front, left/right surround
inline constexpr int32_t hporb_kFilters = 4;    // T0 .. T3

// Sizes the owner sets aside for the record and its inner block (each start rounded up to 8).
inline constexpr uint32_t hporb_kRecordBytes = 64;
inline constexpr uint32_t hporb_kInnerBytes = 520;

// Bytes of workspace a block of n samples needs: 4n floats after the start is rounded up to 8.
inline constexpr size_t hporb_WorkspaceBytes(int32_t n) {
    return 4u * static_cast<size_t>(n > 0 ? n : 0) * sizeof(float) + 8u;
}

// Indices of the six input channels.
enum : int32_t {
    hporb_kInL = 0,
    hporb_kInR = 1,
    hporb_kInCtr = 2,
    hporb_kInLfe = 3,
    hporb_kInLs = 4,
    hporb_kInRs = 5,
    hporb_kInputs = 6
};

struct hporb_Inner {
    float frontLeftT0[2];  // T0 and T1 of the left ear's front input
    float frontLeftT1[2];
    float frontRightT0[2];  // T0 and T1 of the right ear's front input
    float frontRightT1[2];
    float surroundLeftT2[2];  // T2 and T3 of the left surround
    float surroundLeftT3[2];
    float surroundRightT2[2];  // T2 and T3 of the right surround
    float surroundRightT3[2];
    float* lines[hporb_kLines];  // left front, right front, left surround, right surround
    float lineStorage[hporb_kLines * hporb_kMaxDelay];  // D floats a line, oldest sample first
};

struct hporb_State {
    orv_ComponentHead head;  // enable; input gain (front pair only); output; bypass gain
    int32_t delay;           // D, 0 until a per-rate setup has run
    const common_BiquadCoefs* filters[hporb_kFilters];  // T0 .. T3, null until a setup
    hporb_Inner* inner;
};

static_assert(sizeof(hporb_State) <= hporb_kRecordBytes, "record fits its slot");
static_assert(sizeof(hporb_Inner) <= hporb_kInnerBytes, "inner block fits its slot");

// One rate's data: D and the four sections {b0, b1, b2, c3, c4}.
struct hporb_RateData {
    int32_t rate;
    int32_t delay;
    common_BiquadCoefs filters[hporb_kFilters];
};

// Data of a supported rate (48000, 44100, 32000), or null.
const hporb_RateData* hporb_GetRateData(int32_t sampleRate);

// Zero-fills the record and the inner block, links them and writes the defaults: enabled,
// input and output gains 1.0, bypass gain 0.71, no rate data. Null arguments: ORV_ERR_RANGE.
int32_t hporb_Init(hporb_State* st, hporb_Inner* inner);

// Per-rate setups: ORV_OK; a null record or a record without its inner block: ORV_ERR_RANGE.
int32_t hporb_SetSampleRate48k(hporb_State* st);
int32_t hporb_SetSampleRate44k(hporb_State* st);
int32_t hporb_SetSampleRate32k(hporb_State* st);

// Processes one block from in[0 .. 5] = {L, R, Ctr, LFE, Ls, Rs} into out.
//  ORV_OK, also for n <= 0, which changes nothing;
//  ORV_ERR_RANGE for a null record, channel array, channel or output pointer, or (enabled) a
//  null workspace; ORV_ERR_UNSUPPORTED before a per-rate setup. A refusal changes nothing.
int32_t hporb_Process(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                      void* workspace);

// The two stages of the enabled path. Stage A writes both ears from the front, centre and LFE
// channels; stage B adds the surround channels. Same arguments, checks and results as
// hporb_Process, but no gains are applied and the enable flag is not read.
int32_t hporb_RenderStageA(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                           void* workspace);
int32_t hporb_RenderStageB(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                           void* workspace);

// Byte i of the library version {3, 0, 1, 0}; 0 for an index outside 0 .. 3.
uint32_t hporb_GetVersion(int32_t i);

#endif
