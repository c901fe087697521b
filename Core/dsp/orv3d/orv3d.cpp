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

bool ValidSet(const orv_ChannelSet* c) {
    return c != nullptr && c->L != nullptr && c->R != nullptr;
}

// Runs f over in -> out four samples at a time (the pair loaded as one vector per channel, time
// in the lanes), the last n % 4 samples through a zero-padded chunk. Both channels of a chunk
// are read before either is written, so out may be in.
template <class F>
void RunChunks(const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n, F f) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        common_V4 L = common_V4Load(in->L + i);
        common_V4 R = common_V4Load(in->R + i);
        f(L, R, 4);
        common_V4Store(out->L + i, L);
        common_V4Store(out->R + i, R);
    }
    const int32_t rest = n - i;
    if (rest <= 0) return;
    float l[4] = {}, r[4] = {};
    std::memcpy(l, in->L + i, sizeof(float) * static_cast<size_t>(rest));
    std::memcpy(r, in->R + i, sizeof(float) * static_cast<size_t>(rest));
    common_V4 L = common_V4Load(l);
    common_V4 R = common_V4Load(r);
    f(L, R, rest);
    common_V4Store(l, L);
    common_V4Store(r, R);
    std::memcpy(out->L + i, l, sizeof(float) * static_cast<size_t>(rest));
    std::memcpy(out->R + i, r, sizeof(float) * static_cast<size_t>(rest));
}

// One path of orv3d_Process over the call.
template <uint32_t Path>
void ProcessPath(orv3d_Pass& p, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n) {
    RunChunks(in, out, n,
              [&p](common_V4& L, common_V4& R, int32_t m) { orv3d_PassRunPath<Path>(p, L, R, m); });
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
    if (s->head.enable != 0) {
        if (workspace == nullptr && count > 0) return ORV_ERR_RANGE;
        if (!orv3d_TablesInstalled(s)) return ORV_ERR_UNSUPPORTED;
    }
    // An empty call touches nothing (no filter runs, so no state is flushed).
    if (count == 0) return ORV_OK;
    orv3d_Pass p;
    orv3d_PassBegin(&p, s);
    if (!p.enabled) {
        RunChunks(in, out, count, [&p](common_V4& L, common_V4& R, int32_t) {
            L = common_V4Mul(L, p.bypassGain);
            R = common_V4Mul(R, p.bypassGain);
        });
        return ORV_OK;
    }
    switch (p.core.path) {
        case ORV3D_PATH_STEREO:
            ProcessPath<ORV3D_PATH_STEREO>(p, in, out, count);
            break;
        case ORV3D_PATH_SINGLE:
            ProcessPath<ORV3D_PATH_SINGLE>(p, in, out, count);
            break;
        case ORV3D_PATH_MONO:
            ProcessPath<ORV3D_PATH_MONO>(p, in, out, count);
            break;
        default:
            ProcessPath<ORV3D_PATH_NONE>(p, in, out, count);
            break;
    }
    orv3d_PassEnd(&p, s);
    return ORV_OK;
}

void orv3d_ProcessCore(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, float* /*workspace*/) {
    if (n <= 0) return;
    orv3d_Lanes q;
    orv3d_LanesLoad(&q, s);
    RunChunks(in, out, n,
              [&q](common_V4& L, common_V4& R, int32_t m) { orv3d_LanesRun(q, L, R, m); });
    orv3d_LanesSave(&q, s);
}

int32_t orv3d_PhaseSplit(const orv_ChannelSet* in, const orv_ChannelSet* out, float* state,
                         uint32_t n) {
    if (!ValidSet(in) || !ValidSet(out) || state == nullptr || n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    // Every section's state is flushed at the end, also for an empty call.
    common_V4FirstOrder q[3];
    orv3d_PhaseLoad(q, state);
    RunChunks(in, out, static_cast<int32_t>(n),
              [&q](common_V4& L, common_V4& R, int32_t m) { orv3d_PhaseRun(q, L, R, m); });
    orv3d_PhaseSave(q, state);
    return ORV_OK;
}
