// orv_geq: creation, band gains and processing of the ten-band graphic equaliser.
#include "dsp/geq/geq.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_common.h"

namespace {

const uint8_t kVersion[4] = {5, 0, 0, 0};

// Two identical first-order all-pass sections on one sample. a holds the previous input, b
// the previous output of the first section (also the previous input of the second), d the
// previous output of the second.
inline float DoubleAllpass(float y, float c, float& a, float& b, float& d) {
    float t = c * (y - b) + a;
    a = y;
    float r = c * (t - d) + b;
    b = t;
    d = r;
    return r;
}

enum class BandKind { First, Middle, Last };

// One band over the whole block. The running signal x keeps the band's complementary low
// part for the bands above; the band part, scaled, joins the accumulator, which passes
// through the same all-pass so it stays aligned with the running signal.
template <BandKind kind>
void RunBand(geq_State* g, int32_t k, float* x, float* acc, int32_t n) {
    const float c = g->allpassCoefs[k];
    const float halfGain = 0.5f * g->bandGains[k];
    float* s = g->state + 6 * k;
    float s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4], s5 = s[5];
    for (int32_t i = 0; i < n; ++i) {
        float u = 0.5f * x[i];
        float r1 = DoubleAllpass(u, c, s0, s1, s2);
        float v = halfGain * (r1 - u);
        float w = (kind == BandKind::First) ? 0.0f : 0.5f * acc[i];
        float p = w + v;
        float r2 = DoubleAllpass(p, c, s3, s4, s5);
        if (kind == BandKind::Last) {
            x[i] = (w - v) + r2;
        } else {
            x[i] = u + r1;
            acc[i] = (w - v) + r2;
        }
    }
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
    s[4] = s4;
    s[5] = s5;
}

int32_t SetRate(geq_State* g, int32_t rate) {
    if (g == nullptr || g->state == nullptr) return ORV_ERR_RANGE;
    g->bandCount = geq_MaxBands;
    g->allpassCoefs = geq_AllpassTable(rate);
    g->normFactors = geq_NormTable(rate);
    std::memset(g->state, 0, sizeof(float) * geq_StateFloats);
    geq_UpdateBandGains(g);
    return ORV_OK;
}

}  // namespace

void geq_Init(geq_State* g, float* stateMemory) {
    if (g == nullptr) return;
    std::memset(g, 0, sizeof(*g));
    g->state = stateMemory;
    if (stateMemory != nullptr) std::memset(stateMemory, 0, sizeof(float) * geq_StateFloats);
    geq_SetDefaults(g);
}

void geq_SetDefaults(geq_State* g) {
    if (g == nullptr) return;
    g->enable = 1;
    g->inputGain = 1.0f;
    for (float& u : g->userGains) u = 1.0f;
    geq_UpdateBandGains(g);
}

void geq_UpdateBandGains(geq_State* g) {
    if (g == nullptr || g->normFactors == nullptr) return;
    int32_t bands = g->bandCount < geq_MaxBands ? g->bandCount : geq_MaxBands;
    for (int32_t k = 0; k < bands; ++k) g->bandGains[k] = g->userGains[k] * g->normFactors[k];
}

int32_t geq_SetSampleRate48k(geq_State* g) {
    return SetRate(g, 48000);
}
int32_t geq_SetSampleRate44k(geq_State* g) {
    return SetRate(g, 44100);
}
int32_t geq_SetSampleRate32k(geq_State* g) {
    return SetRate(g, 32000);
}

void geq_ProcessFirstBand(geq_State* g, float* x, float* acc, int32_t n) {
    RunBand<BandKind::First>(g, 0, x, acc, n);
}

void geq_ProcessMiddleBands(geq_State* g, float* x, float* acc, int32_t n) {
    for (int32_t k = 1; k < g->bandCount - 1; ++k) RunBand<BandKind::Middle>(g, k, x, acc, n);
}

void geq_ProcessLastBand(geq_State* g, float* x, float* acc, int32_t n) {
    RunBand<BandKind::Last>(g, g->bandCount - 1, x, acc, n);
}

int32_t geq_Process(geq_State* g, float* x, int32_t n, void* workspace) {
    if (g == nullptr || n < 1) return ORV_ERR_RANGE;
    if (g->enable == 0) return ORV_OK;
    // Without a per-rate setup there are no bands, no coefficients and no factors to run on.
    if (g->bandCount < 2 || g->bandCount > geq_MaxBands || g->allpassCoefs == nullptr ||
        g->normFactors == nullptr || g->state == nullptr)
        return ORV_ERR_UNSUPPORTED;
    if (x == nullptr || workspace == nullptr) return ORV_ERR_RANGE;
    float* acc = static_cast<float*>(orv_AlignPtr8(workspace));
    if (g->inputGain != 1.0f) common_ScaleFloats(x, n, g->inputGain);
    geq_ProcessFirstBand(g, x, acc, n);
    geq_ProcessMiddleBands(g, x, acc, n);
    geq_ProcessLastBand(g, x, acc, n);
    return ORV_OK;
}

uint32_t geq_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
