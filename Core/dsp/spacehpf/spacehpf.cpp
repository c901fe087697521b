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

void spacehpf_BeginBlock(const spacehpf_State* s, spacehpf_Block* b) {
    const common_IirCascade* c = s->cascade;
    b->enable = s->head.enable != 0;
    b->cascade = c->enable != 0;
    b->section = c->sections > 0;
    b->bypassGain = s->head.bypassGain;
    b->inputGain = s->head.inputGain;
    b->outputGain = s->head.outputGain;
    // The cascade is sized for order kOrder: one section at most.
    const float* k = c->coefs;
    b->finalGain = k[b->section ? 5 : 0];
    b->step = {};
    if (b->section) b->step = {k[0], k[1], k[2], k[3], k[4], c->state[0], c->state[1]};
}

void spacehpf_EndBlock(spacehpf_State* s, const spacehpf_Block* b) {
    if (!b->enable || !b->cascade || !b->section) return;
    s->cascade->state[0] = common_detail::Flush(b->step.s0);
    s->cascade->state[1] = common_detail::Flush(b->step.s1);
}

int32_t spacehpf_Process(spacehpf_State* s, orv_ChannelSet* io, int32_t n) {
    if (!s || !s->cascade || !io || !io->L || !io->R) return ORV_ERR_RANGE;
    if (!s->presets[0] || !s->current || !s->cascade->coefs) return ORV_ERR_UNSUPPORTED;
    if (n <= 0) return ORV_OK;
    spacehpf_Block b;
    spacehpf_BeginBlock(s, &b);
    float* L = io->L;
    float* R = io->R;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        common_V4 l = common_V4Load(L + i);
        common_V4 r = common_V4Load(R + i);
        spacehpf_Group(&b, &l, &r, 4);
        common_V4Store(L + i, l);
        common_V4Store(R + i, r);
    }
    const int32_t rest = n - i;
    if (rest > 0) {
        float t[2][4] = {};
        for (int32_t k = 0; k < rest; ++k) {
            t[0][k] = L[i + k];
            t[1][k] = R[i + k];
        }
        common_V4 l = common_V4Load(t[0]);
        common_V4 r = common_V4Load(t[1]);
        spacehpf_Group(&b, &l, &r, rest);
        common_V4Store(t[0], l);
        common_V4Store(t[1], r);
        for (int32_t k = 0; k < rest; ++k) {
            L[i + k] = t[0][k];
            R[i + k] = t[1][k];
        }
    }
    spacehpf_EndBlock(s, &b);
    return ORV_OK;
}
