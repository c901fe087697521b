// orv_voxa: mid/side split, energy and autocorrelation analysis and the dialogue gain.
#include "dsp/voxa/voxa.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"

namespace {

// Floor for the gain that the ramp heads to. The smoothed gain starts at zero after a rate setup,
// so without this floor the first blocks would be faded far down.
constexpr float kMinGain = 0.9f;
constexpr float kLevelFloor = 3.0517578e-5f;  // 2^-15: keeps the voicing ratio finite
constexpr float kMinVoicing = 0.2441406f;
constexpr float kMaxVoicing = 6.1035156f;

// The sum signal that the analysis runs on.
void voxa_SplitMidSide(const float* l, const float* r, float* sum, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        sum[i] = l[i] + r[i];
    }
}

// Band mean square of the block and the smoothed band level.
void voxa_ComputeEnergies(voxa_State* st, const float* band, int32_t n) {
    voxa_Inner* s = st->state;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sum += band[i] * band[i];
    }
    s->bandMeanSquare = sum / static_cast<float>(n);
    // One-pole smoothing of the RMS, so the band level is an amplitude while the mean square stays
    // a power.
    s->bandLevel = st->level[0] * std::sqrt(s->bandMeanSquare) + st->level[1] * s->bandLevel;
}

// Short-lag autocorrelation relative to the band level: high for voiced, periodic signals.
// Needs n > lagCount.
void voxa_ComputeAutocorrelation(voxa_State* st, const float* band, int32_t n) {
    voxa_Inner* s = st->state;
    float total = 0.0f;
    for (int32_t k = 1; k <= st->lagCount; ++k) {
        float acc = 0.0f;
        for (int32_t i = 0; i < n - k; ++i) {
            acc += band[i] * band[i + k];
        }
        // Taking the magnitude per lag keeps a negative correlation from cancelling a positive
        // one.
        total += std::fabs(acc / static_cast<float>(n - k));
    }
    // Lag 0 counts once and every other lag twice, as for a symmetric autocorrelation. Power is
    // then divided by amplitude, so the voicing also grows with loudness.
    const float a = 2.0f * total + s->bandMeanSquare;
    s->voicing = st->attack[0] * a / (s->bandLevel + kLevelFloor) + st->attack[1] * s->voicing;
}

void voxa_MixOutput(const float* dry, const float* wet, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        out[i] = 0.5f * (dry[i] + wet[i]);
    }
}

// Works in place and needs 4n floats: w0 and w1 hold the gained left and right, while w2 carries
// the analysis band first and is then reused, with w3, for the filtered copies.
void voxa_ProcessCore(voxa_State* st, float* xl, float* xr, int32_t n, float* W) {
    voxa_Inner* s = st->state;
    float* w0 = W;
    float* w1 = W + n;
    float* w2 = W + 2 * n;
    float* w3 = W + 3 * n;

    voxa_SplitMidSide(xl, xr, w2, n);
    common_BiquadDF2T(w2, n, st->sumFilter, s->sumState);
    // The order matters: the autocorrelation reads the mean square and level set here, and the
    // gain reads the voicing that follows.
    voxa_ComputeEnergies(st, w2, n);
    voxa_ComputeAutocorrelation(st, w2, n);
    const float g = std::max(kMinGain, voxa_ComputeGain(st));

    const float r = s->rampGain;
    const float d = (g - r) / static_cast<float>(n);
    for (int32_t i = 0; i < n; ++i) {
        // Using i + 1 makes the last sample land on g, where the next block starts. From 1.0 to
        // 1.4 over four samples the gains are 1.1, 1.2, 1.3, 1.4.
        const float ramp = r + static_cast<float>(i + 1) * d;
        w0[i] = ramp * xl[i];
        w1[i] = ramp * xr[i];
    }
    s->rampGain = g;

    common_CopyFloats(w0, w2, n);
    common_CopyFloats(w1, w3, n);
    // Both channels share the coefficients but need separate filter histories.
    common_BiquadDF2T(w2, n, st->presence, s->presenceL);
    common_BiquadDF2T(w3, n, st->presence, s->presenceR);
    common_ScaleFloats(w2, n, st->clarityLevel);
    common_ScaleFloats(w3, n, st->clarityLevel);

    voxa_MixOutput(w0, w2, xl, n);
    voxa_MixOutput(w1, w3, xr, n);
}

}  // namespace

// Maps the voicing to a target gain through a polynomial and smooths it. Each call advances the
// smoothing, so call it once per block.
float voxa_ComputeGain(voxa_State* st) {
    voxa_Inner* s = st->state;
    const float v = std::min(std::max(s->voicing, kMinVoicing), kMaxVoicing);
    // Scales the clamped voicing to about -1.732..1.732: the lower limit gives 8000 - 104000 =
    // -96000, the upper +96000.
    const float t = (32768.0f * v - 104000.0f) * 1.8042056e-5f;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float t4 = t3 * t;
    const float t5 = t4 * t;
    const float t6 = t5 * t;
    float p = -0.022618923f * t6 + 0.03714766f * t5 + 0.028054312f * t4 - 0.0015557812f * t3 -
              0.20003903f * t2 + 0.78976756f * t + 8.002633f - 5.0f;
    p = std::min(std::max(p, 0.9f), 4.0f);
    // Since p is at least 0.9, 2p is at least 1.8, so a process level up to 1.8, such as the
    // initial 1.5, is itself the target.
    const float q = std::min(2.0f * p, st->processLevel);
    if (q > s->smoothedGain) {
        s->smoothedGain = st->attack[0] * q + st->attack[1] * s->smoothedGain;
    } else {
        s->smoothedGain = st->release[0] * q + st->release[1] * s->smoothedGain;
    }
    return s->smoothedGain;
}

int32_t voxa_Init(voxa_State* st, voxa_Inner* state) {
    if (st == nullptr || state == nullptr) {
        return ORV_ERR_RANGE;
    }
    std::memset(st, 0, sizeof(*st));
    std::memset(state, 0, sizeof(*state));
    st->head = orv_DefaultHead(1.0f);
    st->processLevel = 1.5f;
    st->clarityLevel = 1.0f;
    // Only the pointer is kept, so the caller's state block must outlive the instance.
    st->state = state;
    return ORV_OK;
}

int32_t voxa_SetSampleRate(voxa_State* st, int32_t sampleRate) {
    if (st == nullptr || st->state == nullptr) {
        return ORV_ERR_RANGE;
    }
    const voxa_RateData* d = voxa_GetRateData(sampleRate);
    if (d == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }
    const float bandMeanSquare = st->state->bandMeanSquare;
    // Clears filter histories, voicing and gains, so the next enabled block ramps up from zero.
    std::memset(st->state, 0, sizeof(*st->state));
    st->state->bandMeanSquare = bandMeanSquare;

    st->lagCount = d->lagCount;
    // The filters are referenced in the rate data, whereas the smoothing pairs are copied.
    st->presence = &d->presence;
    st->sumFilter = &d->sumFilter;
    std::copy(d->release, d->release + 2, st->release);
    std::copy(d->level, d->level + 2, st->level);
    std::copy(d->attack, d->attack + 2, st->attack);
    return ORV_OK;
}

int32_t voxa_Process(voxa_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                     void* workspace) {
    if (st == nullptr || st->state == nullptr || in == nullptr || out == nullptr ||
        in->L == nullptr || in->R == nullptr || out->L == nullptr || out->R == nullptr ||
        workspace == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (n < 1) {
        return ORV_OK;
    }
    // Checked even when disabled, and before the copy, so a refusal leaves the output untouched.
    if (st->presence == nullptr || st->sumFilter == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }
    // The autocorrelation averages over n - k products for every lag k.
    if (n <= st->lagCount) {
        return ORV_ERR_RANGE;
    }

    // The left copy comes first, so the left output must not be the right input's buffer.
    if (out->L != in->L) {
        common_CopyFloats(in->L, out->L, n);
    }
    if (out->R != in->R) {
        common_CopyFloats(in->R, out->R, n);
    }
    if (st->head.enable != 0) {
        if (st->head.inputGain != 1.0f) {
            common_ScaleFloats(out->L, n, st->head.inputGain);
            common_ScaleFloats(out->R, n, st->head.inputGain);
        }
        voxa_ProcessCore(st, out->L, out->R, n, static_cast<float*>(orv_AlignPtr8(workspace)));
        if (st->head.outputGain != 1.0f) {
            common_ScaleFloats(out->L, n, st->head.outputGain);
            common_ScaleFloats(out->R, n, st->head.outputGain);
        }
    } else if (st->head.bypassGain != 1.0f) {  // x * 1 is x for every float
        common_ScaleFloats(out->L, n, st->head.bypassGain);
        common_ScaleFloats(out->R, n, st->head.bypassGain);
    }
    return ORV_OK;
}

uint32_t voxa_GetVersion(int32_t i) {
    static const uint8_t kVersion[4] = {2, 0, 0, 0};
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
