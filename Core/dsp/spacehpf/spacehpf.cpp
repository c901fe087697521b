// Space high-pass filter: creation, rate setup and the side-signal high-pass.
#include "dsp/spacehpf/spacehpf.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

namespace {

constexpr int32_t kOrder = 2;

const float* SetFor(const spacehpf_State* s, uint32_t index) {
    return (index < spacehpf_kPresetCount) ? s->presets[index] : s->custom;
}

// Points the cascade at a block. The first arming clears the section's state; later ones
// keep it, so a cutoff or rate change continues from the filter's past.
int32_t Arm(spacehpf_State* s, const float* set) {
    return common_SetCascadeCoefs(s->cascade, kOrder, set);
}

int32_t SetSampleRate(spacehpf_State* s, int32_t rate) {
    if (!s || !s->cascade) return ORV_ERR_RANGE;
    const spacehpf_RateTable* t = spacehpf_GetRateTable(rate);
    for (uint32_t k = 0; k < spacehpf_kPresetCount; ++k) s->presets[k] = t->sets[k];
    // The stored index is resolved against the new presets, so the cutoff a host selected
    // before the first setup (or before a rate change) is the one that runs.
    const float* set = SetFor(s, s->cutoffIndex);
    const int32_t status = Arm(s, set);
    if (status == ORV_OK) s->current = set;
    return status;
}

void ScalePair(orv_ChannelSet* io, int32_t n, float gain) {
    if (gain == 1.0f) return;
    common_ScaleFloats(io->L, n, gain);
    common_ScaleFloats(io->R, n, gain);
}

}  // namespace

int32_t spacehpf_Create(spacehpf_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (!out) return ORV_ERR_RANGE;
    *out = nullptr;
    const uint32_t recBytes = static_cast<uint32_t>(sizeof(spacehpf_State));
    const uint32_t cascadeBytes =
        static_cast<uint32_t>(sizeof(common_IirCascade) + 2 * sizeof(float));
    if (!block && !alloc) return ORV_ERR_RANGE;
    // Both pieces are requested before either is checked, and written only once both arrived.
    const orv_Piece pieces[2] = {orv_PlainPiece(recBytes, recBytes + 7u),
                                 orv_PlainPiece(cascadeBytes, cascadeBytes + 7u)};
    void* at[2];
    if (orv_ObtainPieces(pieces, 2, block, alloc, ctx, at) != ORV_OK) return ORV_ERR_ALLOC;
    void* cas = at[1];
    std::memset(at[0], 0, recBytes);
    std::memset(cas, 0, cascadeBytes);

    spacehpf_State* s = static_cast<spacehpf_State*>(at[0]);
    s->head = orv_DefaultHead(1.0f);
    s->cutoffIndex = 0;
    s->current = nullptr;
    // Until the utility writes its design, the custom set passes the side signal unchanged.
    const float transparent[spacehpf_kSetFloats] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(s->custom, transparent, sizeof(transparent));

    common_IirCascade* c = static_cast<common_IirCascade*>(cas);
    c->enable = 1;
    c->maxOrder = kOrder;
    c->sections = 0;
    c->live = 0;
    c->drain = 0;
    c->coefs = nullptr;
    c->state = reinterpret_cast<float*>(c + 1);
    s->cascade = c;
    *out = s;
    return ORV_OK;
}

int32_t spacehpf_SetCutoff(spacehpf_State* s, uint32_t index) {
    if (!s || !s->cascade || index > spacehpf_kCustomIndex) return ORV_ERR_RANGE;
    const float* set = SetFor(s, index);
    // Before the first per-rate setup a preset has no coefficients yet: the index is recorded
    // and the setup arms the filter with it.
    if (set) {
        const int32_t status = Arm(s, set);
        if (status != ORV_OK) return status;
    }
    s->cutoffIndex = index;
    s->current = set;
    return ORV_OK;
}

int32_t spacehpf_SetSampleRate48k(spacehpf_State* s) {
    return SetSampleRate(s, 48000);
}
int32_t spacehpf_SetSampleRate44k(spacehpf_State* s) {
    return SetSampleRate(s, 44100);
}
int32_t spacehpf_SetSampleRate32k(spacehpf_State* s) {
    return SetSampleRate(s, 32000);
}

int32_t spacehpf_Process(spacehpf_State* s, orv_ChannelSet* io, int32_t n) {
    if (!s || !s->cascade || !io || !io->L || !io->R) return ORV_ERR_RANGE;
    if (!s->presets[0] || !s->current || !s->cascade->coefs) return ORV_ERR_UNSUPPORTED;
    if (n <= 0) return ORV_OK;
    if (!s->head.enable) {
        ScalePair(io, n, s->head.bypassGain);
        return ORV_OK;
    }
    ScalePair(io, n, s->head.inputGain);
    float* L = io->L;
    float* R = io->R;
    for (int32_t i = 0; i < n; ++i) {
        const float l = L[i] * 0.5f;
        const float r = R[i] * 0.5f;
        L[i] = l - r;  // side
        R[i] = l + r;  // mid
    }
    const common_IirCascade* c = s->cascade;
    if (c->enable) common_BiquadCascade(L, n, c->coefs, c->state, c->sections);
    for (int32_t i = 0; i < n; ++i) {
        const float side = L[i];
        const float mid = R[i];
        L[i] = mid + side;
        R[i] = mid - side;
    }
    ScalePair(io, n, s->head.outputGain);
    return ORV_OK;
}
