// orv_orv3d: creation, rate setup and the difference-signal spatialising.
#include "dsp/orv3d/orv3d.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

namespace {

const uint8_t kVersion[4] = {8, 0, 1, 0};

constexpr uint32_t kStateBytes = sizeof(float) * orv3d_StateWords;

void Defaults(orv3d_State* s, float* state) {
    std::memset(s, 0, sizeof(*s));
    std::memset(state, 0, kStateBytes);
    s->head = orv_DefaultHead(1.0f);
    s->variantBit0 = 1;
    s->spaceLevel = 0.8f;
    s->centreLevel = 0.5f;
    s->variantBit1 = 0;
    s->mode = 2;
    s->state = state;
}

int32_t SetRate(orv3d_State* s, const orv3d_RateTables& t) {
    if (s == nullptr || s->state == nullptr) return ORV_ERR_RANGE;
    std::memset(s->state, 0, kStateBytes);
    for (int32_t i = 0; i < 4; ++i) s->mainSets[i] = &t.mainSets[i];
    s->sideShelf = &t.sideShelf;
    s->sumAllpass = &t.sumAllpass;
    for (int32_t i = 0; i < 3; ++i) s->bands[i] = &t.bands[i];
    orv3d_SelectMainFilter(s);
    return ORV_OK;
}

bool TablesInstalled(const orv3d_State* s) {
    return s->mainFilter != nullptr && s->sideShelf != nullptr && s->sumAllpass != nullptr &&
           s->bands[0] != nullptr && s->bands[1] != nullptr && s->bands[2] != nullptr;
}

bool ValidSet(const orv_ChannelSet* c) {
    return c != nullptr && c->L != nullptr && c->R != nullptr;
}

void CopyWhereDifferent(const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n) {
    if (in->L != out->L) common_CopyFloats(in->L, out->L, n);
    if (in->R != out->R) common_CopyFloats(in->R, out->R, n);
}

void ScalePair(const orv_ChannelSet* c, int32_t n, float gain) {
    common_ScaleFloats(c->L, n, gain);
    common_ScaleFloats(c->R, n, gain);
}

}  // namespace

uint32_t orv3d_BlockSize() {
    return static_cast<uint32_t>(7u + orv_AlignUp8(sizeof(orv3d_State)) + kStateBytes);
}

int32_t orv3d_Create(orv3d_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    // Both pieces are requested even when the first fails; whatever was obtained stays on the
    // owner's allocation list. The callback's block is rounded up to 8 bytes, so each request
    // carries the slack for it.
    static const orv_Piece pieces[2] = {
        orv_PlainPiece(sizeof(orv3d_State), sizeof(orv3d_State) + 8u),
        orv_PlainPiece(kStateBytes, kStateBytes + 8u),
    };
    void* at[2];
    const int32_t status = orv_ObtainPieces(pieces, 2, block, alloc, ctx, at);
    if (status != ORV_OK) return status;
    auto* s = static_cast<orv3d_State*>(at[0]);
    Defaults(s, static_cast<float*>(at[1]));
    *out = s;
    return ORV_OK;
}

uint32_t orv3d_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

int32_t orv3d_SetSampleRate48k(orv3d_State* s) {
    return SetRate(s, orv3d_Tables48k);
}
int32_t orv3d_SetSampleRate44k(orv3d_State* s) {
    return SetRate(s, orv3d_Tables44k);
}
int32_t orv3d_SetSampleRate32k(orv3d_State* s) {
    return SetRate(s, orv3d_Tables32k);
}

void orv3d_SelectMainFilter(orv3d_State* s) {
    if (s == nullptr || s->variantBit0 > 1u || s->variantBit1 > 1u) return;
    // The sets are stored from (1,1) down to (0,0), so the label's index bit0 + 2 * bit1
    // counts from the end of the array.
    const uint32_t index = s->variantBit0 + 2u * s->variantBit1;
    const common_BiquadCoefs* set = s->mainSets[3u - index];
    if (set != nullptr) s->mainFilter = set;
}

int32_t orv3d_Process(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                      uint32_t n, float* workspace) {
    if (s == nullptr || s->state == nullptr || !ValidSet(in) || !ValidSet(out) ||
        n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    const int32_t count = static_cast<int32_t>(n);
    if (s->head.enable == 0) {
        CopyWhereDifferent(in, out, count);
        ScalePair(out, count, s->head.bypassGain);
        return ORV_OK;
    }
    if (workspace == nullptr && count > 0) return ORV_ERR_RANGE;
    if (!TablesInstalled(s)) return ORV_ERR_UNSUPPORTED;
    CopyWhereDifferent(in, out, count);
    if (s->head.inputGain != 1.0f) ScalePair(out, count, s->head.inputGain);
    orv3d_ProcessCore(s, out, out, count, workspace);
    if (s->head.outputGain != 1.0f) ScalePair(out, count, s->head.outputGain);
    return ORV_OK;
}

void orv3d_ProcessCore(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, float* workspace) {
    if (n <= 0) return;
    float* W = orv_AlignPtr8(workspace);
    float* S = W + n;
    float* const st = s->state;
    const bool stereo = s->mode == 2 || (s->variantBit1 != 0 && s->mode != 0);
    if (stereo) {
        for (int32_t i = 0; i < n; ++i) S[i] = in->L[i] - in->R[i];
        common_BiquadDF2T(S, n, s->mainFilter, st + 0);
        common_FirstOrderDF2T(S, n, s->sideShelf, st + 2);
        orv3d_MixStereo(s, in, S, out, n);
    } else if (s->mode == 1) {
        float* B2 = W + 2 * n;
        float* B3 = W + 3 * n;
        for (int32_t i = 0; i < n; ++i) {
            const float d = in->L[i] - in->R[i];
            W[i] = in->L[i] + in->R[i];
            S[i] = d;
            B2[i] = d;
            B3[i] = d;
        }
        common_FirstOrderDF2T(W, n, s->sumAllpass, st + 3);
        common_BiquadDF2T(S, n, s->bands[0], st + 4);
        common_BiquadDF2T(B2, n, s->bands[1], st + 6);
        common_BiquadDF2T(B3, n, s->bands[2], st + 8);
        orv3d_MixSingleSpeaker(s, W, S, B2, B3, out, n);
    } else if (s->mode == 0) {
        orv3d_PhaseSplit(in, out, st + 4, static_cast<uint32_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            S[i] = -out->R[i];
            out->R[i] = -out->R[i];
        }
        common_BiquadDF2T(S, n, s->mainFilter, st + 0);
        common_FirstOrderDF2T(S, n, s->sideShelf, st + 2);
        orv3d_MixMono(s, S, out, n);
    } else if (in->L != out->L || in->R != out->R) {
        // An unknown mode passes the block through.
        CopyWhereDifferent(in, out, n);
    }
}

void orv3d_MixStereo(const orv3d_State* s, const orv_ChannelSet* in, const float* S,
                     const orv_ChannelSet* out, int32_t n) {
    const float centre = s->centreLevel;
    const float space = s->spaceLevel;
    for (int32_t i = 0; i < n; ++i) {
        const float m = (in->L[i] + in->R[i]) * centre;
        const float d = S[i] * space;
        out->L[i] = m + d;
        out->R[i] = m - d;
    }
}

void orv3d_MixSingleSpeaker(const orv3d_State* s, const float* W, const float* S, const float* B2,
                            const float* B3, const orv_ChannelSet* out, int32_t n) {
    const float space = s->spaceLevel;
    for (int32_t i = 0; i < n; ++i) {
        const float y = ((S[i] + B2[i]) + B3[i]) * space + W[i];
        out->L[i] = y;
        out->R[i] = y;
    }
}

void orv3d_MixMono(const orv3d_State* s, const float* S, const orv_ChannelSet* out, int32_t n) {
    const float space = s->spaceLevel;
    for (int32_t i = 0; i < n; ++i) {
        const float t = S[i] * space + out->R[i];
        const float l = out->L[i];
        out->L[i] = l + t;
        out->R[i] = l - t;
    }
}

int32_t orv3d_PhaseSplit(const orv_ChannelSet* in, const orv_ChannelSet* out, float* state,
                         uint32_t n) {
    if (!ValidSet(in) || !ValidSet(out) || state == nullptr || n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    const int32_t count = static_cast<int32_t>(n);
    CopyWhereDifferent(in, out, count);
    for (int32_t k = 0; k < 3; ++k) {
        common_FirstOrderDF2T(out->L, count, &orv3d_PhaseNetworkA[k], state + k);
        common_FirstOrderDF2T(out->R, count, &orv3d_PhaseNetworkB[k], state + 3 + k);
    }
    return ORV_OK;
}
