// Soft limiter of the RXHP chain: initialisation, release per rate and the gain riding.
#include "dsp/softlimiter/softlimiter.h"

#include <cmath>
#include <cstring>

namespace {

// The stored recovery steps. Each lies within 2 ppm of ln 10 / (20 fs), so the gain rises by
// 1 dB for every second spent below the threshold.
struct RateRelease {
    int32_t rate;
    float release;
};
constexpr RateRelease kReleases[] = {
    {48000, 2.3985303e-06f},
    {44100, 2.6106454e-06f},
    {32000, 3.5977957e-06f},
};

constexpr float kCreationMinimumGain = 0.25f;

}  // namespace

int32_t softlimiter_Init(softlimiter_State* st) {
    if (st == nullptr) return ORV_ERR_RANGE;
    std::memset(st, 0, sizeof(*st));
    st->enable = 1;
    st->minimumGain = kCreationMinimumGain;
    return ORV_OK;
}

float softlimiter_ReleaseFor(int32_t rate) {
    for (const RateRelease& r : kReleases) {
        if (r.rate == rate) return r.release;
    }
    return 0.0f;
}

int32_t softlimiter_SetSampleRate(softlimiter_State* st, int32_t rate) {
    if (st == nullptr) return ORV_ERR_RANGE;
    const float release = softlimiter_ReleaseFor(rate);
    if (release == 0.0f) return ORV_ERR_UNSUPPORTED;
    st->release = release;
    st->gain = 1.0f;
    return ORV_OK;
}

int32_t softlimiter_Process(softlimiter_State* st, const orv_ChannelSet* io, int32_t n) {
    if (st == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (st->enable == 0) return ORV_OK;
    // Without a recovery step a gain that once fell could never rise again.
    if (!(st->release > 0.0f)) return ORV_ERR_UNSUPPORTED;
    if (n <= 0) return ORV_OK;

    float* L = io->L;
    float* R = io->R;
    const float minimum = st->minimumGain;
    const float release = st->release;
    float g = st->gain;
    for (int32_t i = 0; i < n; ++i) {
        const float l = L[i] * g;
        const float r = R[i] * g;
        L[i] = l;
        R[i] = r;
        const float al = std::fabs(l);
        const float ar = std::fabs(r);
        const float p = al > ar ? al : ar;
        if (p > softlimiter_kThreshold) {
            g = g * (1.05f - 0.2f * p);
            if (g < minimum) g = minimum;
        } else if (g < 1.0f) {
            g = g + release * g;
            if (g > 1.0f) g = 1.0f;
        }
    }
    st->gain = g;
    return ORV_OK;
}
