// orv_mvol: creation, volume and balance setting and processing of the master volume.
#include "dsp/mvol/mvol.h"

#include "dsp/common/orv_common.h"

namespace {

const uint8_t kVersion[4] = {1, 0, 0, 0};

// Block lengths above INT32_MAX cannot reach the primitives; such a block is left alone.
int32_t Count(uint32_t n) {
    return n > static_cast<uint32_t>(INT32_MAX) ? 0 : static_cast<int32_t>(n);
}

void ScalePair(const orv_ChannelSet* io, int32_t n, float gain) {
    common_ScaleFloats(io->L, n, gain);
    common_ScaleFloats(io->R, n, gain);
}

// Guards the unchecked table lookups of the stages below, which mvol_Process reaches only after
// this returns true.
bool TablesUsable(const mvol_State* m) {
    if (m->volumeTable == nullptr || m->balanceTable == nullptr) return false;
    // volumeStep is unsigned, so an upper bound is enough; maxStep is tested as well because
    // mvol_ApplyVolume also indexes the table with it.
    if (m->maxStep >= mvol_VolumeSteps || m->volumeStep > m->maxStep) return false;
    if (m->balanceCentre < 0 || m->balanceCentre >= static_cast<int32_t>(mvol_BalanceSteps))
        return false;
    // Keeps the distance from the centre within balanceCentre either way: with centre 10, balance
    // 0..20 gives table indices 0..10.
    return m->balance >= 0 && m->balance <= 2 * m->balanceCentre;
}

}  // namespace

void mvol_SetDefaults(mvol_State* m) {
    if (m == nullptr) return;
    m->enable = 1;
    m->volumeStep = 20;
    m->balance = 10;
    m->mute = 0;
    m->bypassGain = 1.0f;
    m->boostSwitch = 1;
    m->boost = 1.0f;
    m->excessBoost = 1.0f;
    m->unmuted = 0;
    m->maxStep = mvol_VolumeSteps - 1;
    m->balanceCentre = static_cast<int32_t>(mvol_BalanceSteps) - 1;
    m->volumeTable = mvol_VolumeTable();
    m->balanceTable = mvol_BalanceTable();
}

// Each branch rewrites excessBoost, so an excess from an earlier block does not linger once the
// boosted gain fits. With boost 4, volume 0.5 exceeds 1/4, leaving excess 2.0 at unity gain; with
// boost 1.5, 0.5 stays below 0.667 and the gain is 0.75.
void mvol_ApplyVolume(mvol_State* m, const orv_ChannelSet* io, uint32_t n) {
    const float v = m->volumeTable[m->volumeStep];
    const float b = m->boost;
    float gain;
    if (b == 1.0f) {
        gain = v;
        m->excessBoost = 1.0f;
    } else if (v > 1.0f / b) {
        // v x b would pass unity: stay at unity and leave the whole boosted gain to the limiter.
        m->excessBoost = b * v;
        gain = m->volumeTable[m->maxStep];
    } else {
        gain = b * v;
        m->excessBoost = 1.0f;
    }
    ScalePair(io, Count(n), gain);
}

void mvol_ApplyBalance(mvol_State* m, const orv_ChannelSet* io, uint32_t n) {
    const int32_t d = m->balance - m->balanceCentre;
    // Only the side being turned away from is attenuated: balance 13 with centre 10 scales left by
    // entry 3 and leaves right alone.
    if (d > 0)
        common_ScaleFloats(io->L, Count(n), m->balanceTable[d]);
    else if (d < 0)
        common_ScaleFloats(io->R, Count(n), m->balanceTable[-d]);
}

void mvol_FadeOut(mvol_State* m, const orv_ChannelSet* io, uint32_t n) {
    mvol_ApplyVolume(m, io, n);
    const int32_t count = Count(n);
    // The flag limits the ramp to the first muted block; later ones are zeroed until a fade-in
    // sets it again.
    if (m->unmuted != 0) {
        const float len = static_cast<float>(count);
        for (int32_t i = 0; i < count; ++i) {
            // Four samples get 1, 0.75, 0.5, 0.25, so the zero comes with the next block's first
            // sample.
            const float ramp = 1.0f - static_cast<float>(i) / len;
            io->L[i] *= ramp;
            io->R[i] *= ramp;
        }
        m->unmuted = 0;
    } else {
        for (int32_t i = 0; i < count; ++i) {
            io->L[i] = 0.0f;
            io->R[i] = 0.0f;
        }
    }
}

void mvol_FadeIn(mvol_State* m, const orv_ChannelSet* io, uint32_t n) {
    mvol_ApplyVolume(m, io, n);
    const int32_t count = Count(n);
    const float len = static_cast<float>(count);
    for (int32_t i = 0; i < count; ++i) {
        // Starts at exactly 0 and stops one step short of 1, which the next block supplies. An
        // empty block never reaches the division.
        const float ramp = static_cast<float>(i) / len;
        io->L[i] *= ramp;
        io->R[i] *= ramp;
    }
    m->unmuted = 1;
}

void mvol_Process(mvol_State* m, const orv_ChannelSet* io, uint32_t n) {
    if (m == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr) return;
    // Handled before the table check, so bypass works on a record without tables.
    if (m->enable == 0) {
        if (m->bypassGain != 1.0f) ScalePair(io, Count(n), m->bypassGain);
        return;
    }
    if (!TablesUsable(m)) return;
    if (m->mute != 0) {
        mvol_FadeOut(m, io, n);
        return;
    }
    if (m->unmuted == 0) {
        mvol_FadeIn(m, io, n);
    } else if (m->boostSwitch == 1) {
        mvol_ApplyVolume(m, io, n);
    } else {
        ScalePair(io, Count(n), m->volumeTable[m->volumeStep]);
    }
    mvol_ApplyBalance(m, io, n);
}

uint32_t mvol_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
