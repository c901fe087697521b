// orv_mvol: stereo master volume.
//
// A 101-step volume curve (0 = silence, 100 = unity), left/right balance, click-free mute and
// unmute (one block of linear ramp each) and a boost that never lifts the gain above unity
// here: the part of boost x volume above unity is left in excessBoost for the chain to hand to
// the hard limiter, whose make-up gain produces that level without clipping.
//
// Any rate; any block length; no delay; in place on the pair; no status. Nothing allocates.
// The unmuted flag of a new record is 0, so the first enabled block fades in.
#ifndef ORV_MVOL_H
#define ORV_MVOL_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr uint32_t mvol_VolumeSteps = 101;
inline constexpr uint32_t mvol_BalanceSteps = 11;

struct mvol_State {
    uint32_t enable;            // 0 selects the disabled path
    uint32_t volumeStep;        // index into the volume table, 0..maxStep
    int32_t balance;            // 0..2 x balanceCentre; the centre is no balance
    uint32_t mute;              // non-zero: fade out and stay silent
    float bypassGain;           // disabled path
    uint32_t boostSwitch;       // 1: the boost applies
    float boost;                // requested extra gain
    float excessBoost;          // boost left to the hard limiter, 1.0 when none
    uint32_t unmuted;           // 1 after a fade-in, 0 after a fade-out
    uint32_t maxStep;           // last index of the volume table
    int32_t balanceCentre;      // last index of the balance table
    const float* volumeTable;   // mvol_VolumeSteps floats
    const float* balanceTable;  // mvol_BalanceSteps floats
};

// enable 1, step 20, balance 10 (centre), mute 0, bypass gain 1.0, boost switch 1, boost 1.0,
// excess boost 1.0, unmuted 0, maximum step 100, balance centre 10, the two tables.
void mvol_SetDefaults(mvol_State* m);

// Disabled: the bypass gain. Enabled, the pair is left untouched when the record has no tables
// or its step or balance lies outside them.
void mvol_Process(mvol_State* m, const orv_ChannelSet* io, uint32_t n);

// The stages of mvol_Process.
void mvol_ApplyVolume(mvol_State* m, const orv_ChannelSet* io, uint32_t n);
void mvol_ApplyBalance(mvol_State* m, const orv_ChannelSet* io, uint32_t n);
void mvol_FadeOut(mvol_State* m, const orv_ChannelSet* io, uint32_t n);
void mvol_FadeIn(mvol_State* m, const orv_ChannelSet* io, uint32_t n);

uint32_t mvol_GetVersion(int32_t i);

const float* mvol_VolumeTable();   // 101 gains, index 0 silence, 100 unity
const float* mvol_BalanceTable();  // cos(k pi / 20), k = 0..10, four decimals

#endif
