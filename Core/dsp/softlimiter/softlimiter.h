// Output soft limiter of the RXHP headphone chain: a sample-by-sample gain rider on a stereo
// pair. Each sample pair is scaled by the current gain g; when the louder scaled sample p
// exceeds 0.25, g shrinks by the factor 1.05 - 0.2 p (never below the minimum gain), otherwise
// g recovers towards 1.0 at +1 dB per second. For a steady level A the output therefore
// settles at 0.25 for 0.25 < A <= 0.25 / minimum gain and at minimum gain x A above that; the
// chain that owns it pads its signal by -12 dB before and restores +12 dB after, so the
// threshold sits at full scale.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through softlimiter_SetSampleRate, which sets the
//    recovery step and restarts the gain at 1.0. An enabled limiter refuses to process
//    (ORV_ERR_UNSUPPORTED) until a rate has been set.
//  - Any block length, in place on the pair; no delay. The gain carries over between blocks,
//    so the output does not depend on how a signal is cut into blocks.
//  - No allocation: the owner places the record (softlimiter_Init).
#ifndef ORV_SOFTLIMITER_H
#define ORV_SOFTLIMITER_H

#include <cstdint>

#include "dsp/common/orv_types.h"

struct softlimiter_State {
    uint32_t enable;    // 0: processing does nothing
    float minimumGain;  // lower bound of g
    float release;      // relative gain step a sample while recovering, set per rate
    float gain;         // g, the current gain, carried from block to block
};

// Level above which the gain is reduced.
inline constexpr float softlimiter_kThreshold = 0.25f;

// Zero-fills the record and writes its creation values: enabled, minimum gain 0.25, no rate.
// ORV_ERR_RANGE for a null record.
int32_t softlimiter_Init(softlimiter_State* st);

// The recovery step of a supported rate (48000, 44100, 32000), about ln 10 / (20 fs): +1 dB a
// second; 0 for any other rate.
float softlimiter_ReleaseFor(int32_t rate);

// Sets the rate's recovery step and restarts the gain at 1.0. ORV_OK; ORV_ERR_RANGE for a null
// record; ORV_ERR_UNSUPPORTED (nothing changed) for another rate.
int32_t softlimiter_SetSampleRate(softlimiter_State* st, int32_t rate);

// Limits one block in place. ORV_OK, also when disabled (nothing changes) and for n <= 0;
// ORV_ERR_RANGE for a null record, pair or channel; ORV_ERR_UNSUPPORTED when enabled before a
// rate has been set. A refusal changes nothing.
int32_t softlimiter_Process(softlimiter_State* st, const orv_ChannelSet* io, int32_t n);

#endif
