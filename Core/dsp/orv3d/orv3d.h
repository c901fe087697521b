// orv_orv3d: stereo spatialiser that filters the difference signal L - R and mixes it back
// against the sum signal, and the 90-degree phase-difference network it uses for mono input.
//
// Modes: 0 mono (a pseudo-stereo image from the phase network), 1 single speaker (one widened
// signal on both outputs), 2 stereo. Variant bit 1 set sends every mode other than 0 down the
// stereo path. The two variant bits choose one of four main filters for the difference signal.
//
// Rates: 48000, 44100, 32000 Hz (the per-rate setup installs the tables; processing is refused
// until then). Any block length; no delay; the output set may be the input set. Workspace:
// callers keep handing 4 * n floats in mode 1, 2 * n otherwise (counted from its start rounded
// up to 8 bytes); it is checked for presence but no longer written, the core keeping its
// intermediate signals in registers. The core runs four samples at a time through the inline
// lane steps below, which owners may fuse into passes of their own. Only orv3d_Create
// allocates, through the caller's callback.
//
// orv3d_PhaseSplit is usable on its own with six state floats of the caller: the left input
// goes through all-pass cascade A, the right through cascade B, and the two outputs differ in
// phase by about 90 degrees over the speech band. Its coefficients are the same at every rate.
#ifndef ORV_ORV3D_H
#define ORV_ORV3D_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/common/orv_vec4.h"

inline constexpr int32_t orv3d_StateWords = 10;

// Order of the rate's main-filter sets in orv3d_State::mainSets (and in the tables), by
// (variant bit 0, variant bit 1).
enum : int32_t { ORV3D_SET_11 = 0, ORV3D_SET_01 = 1, ORV3D_SET_10 = 2, ORV3D_SET_00 = 3 };

struct orv3d_State {
    orv_ComponentHead head;                 // enable; input gain before, output gain after the core
    uint32_t variantBit0;                   // 0 or 1
    float spaceLevel;                       // weight of the filtered difference signal, 0..1
    float centreLevel;                      // weight of the sum signal in the stereo mix, 0..1
    uint32_t variantBit1;                   // 0 or 1; set: modes other than 0 take the stereo path
    uint32_t mode;                          // 0 mono, 1 single speaker, 2 stereo
    const common_BiquadCoefs* mainFilter;   // the set picked by the variant bits
    const common_BiquadCoefs* mainSets[4];  // ORV3D_SET_11, _01, _10, _00
    const common_FirstOrderCoefs* sideShelf;
    const common_FirstOrderCoefs* sumAllpass;
    const common_BiquadCoefs* bands[3];
    // 0-1 main filter, 2 side shelf, 3 sum all-pass, 4-9 the three bands of mode 1 or the six
    // phase-network sections of mode 0 (the two modes share these words).
    float* state;
};

// One rate's constant tables.
struct orv3d_RateTables {
    common_BiquadCoefs mainSets[4];  // ORV3D_SET_11, _01, _10, _00
    common_FirstOrderCoefs sideShelf;
    common_FirstOrderCoefs sumAllpass;
    common_BiquadCoefs bands[3];
};

extern const orv3d_RateTables orv3d_Tables48k;
extern const orv3d_RateTables orv3d_Tables44k;
extern const orv3d_RateTables orv3d_Tables32k;
// The phase network's sections A1..A3 (left) and B1..B3 (right).
extern const common_FirstOrderCoefs orv3d_PhaseNetworkA[3];
extern const common_FirstOrderCoefs orv3d_PhaseNetworkB[3];

// Bytes a caller block must hold for orv3d_Create (record and state, with alignment slack).
uint32_t orv3d_BlockSize();

// With a block: record at the block rounded up to 8 bytes, then the state block at the next
// 8-byte boundary. Without: two requests of the callback (record, state), both attempted. Fills
// the defaults (enabled, gains 1.0, bits 1 and 0, space 0.8, centre 0.5, mode 2), clears the
// state and leaves every table pointer unset. ORV_ERR_ALLOC when a request fails, ORV_ERR_RANGE
// for a null out-handle or neither block nor callback; *out stays null on failure.
int32_t orv3d_Create(orv3d_State** out, void* block, orv_AllocFn alloc, void* ctx);

uint32_t orv3d_GetVersion(int32_t i);

// Clear the ten state words, install the rate's tables and select the main filter. ORV_OK;
// ORV_ERR_RANGE for a null record.
int32_t orv3d_SetSampleRate48k(orv3d_State* s);
int32_t orv3d_SetSampleRate44k(orv3d_State* s);
int32_t orv3d_SetSampleRate32k(orv3d_State* s);

// Points the main filter at the installed set labelled (bit 0, bit 1). Bits other than 0 and
// 1, or no installed tables yet, leave it as it is; the bits stay recorded and the next
// per-rate setup resolves them.
void orv3d_SelectMainFilter(orv3d_State* s);

// ORV_OK; ORV_ERR_RANGE for missing buffers, workspace or n above INT32_MAX; ORV_ERR_UNSUPPORTED
// when enabled before a per-rate setup. Refusals leave the buffers and state untouched. The
// workspace is checked but not written (the core keeps its intermediate signals in registers).
int32_t orv3d_Process(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                      uint32_t n, float* workspace);

// The mode switch, without the gain frame or any checks: in -> out (in place allowed). The
// tables must be installed. The workspace is not used.
void orv3d_ProcessCore(orv3d_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, float* workspace);

// out.L = A(in.L), out.R = B(in.R); state = six floats (A1, A2, A3, B1, B2, B3). In place
// allowed. ORV_OK; ORV_ERR_RANGE for missing buffers or state or n above INT32_MAX.
int32_t orv3d_PhaseSplit(const orv_ChannelSet* in, const orv_ChannelSet* out, float* state,
                         uint32_t n);

// ---- The spatialiser four samples at a time ----------------------------------------------------
// orv3d_Process and orv3d_PhaseSplit run on these steps, and an owner that fuses the spatialiser
// into a pass of its own calls them the same way: orv3d_PassBegin once per call, orv3d_PassRun
// on every four consecutive samples of each channel (a vector per channel, time in the lanes;
// a count below 4 only for the call's last samples, the lanes beyond it ignored), then
// orv3d_PassEnd, which stores the states with the end-of-call flush of the scalar filters. The
// recursions run one sample after another in a lane of their own; everything else is lane-wise
// across time. Each value is computed with the operations, in the order, of the block passes
// the paths describe (the difference and sum, main filter, side shelf, mixes, phase network),
// so the result is their bits.

enum : uint32_t { ORV3D_PATH_NONE = 0, ORV3D_PATH_STEREO, ORV3D_PATH_SINGLE, ORV3D_PATH_MONO };

// The filters of one path gathered into lanes for one call.
struct orv3d_Lanes {
    uint32_t path;  // ORV3D_PATH_*
    common_V4 centre, space;
    common_V4Biquad filter;        // stereo, mono: lane 0 the main filter; single: lanes 0-2 bands
    common_V4FirstOrder shelf;     // stereo, mono: lane 0 the side shelf; single: the sum all-pass
    common_V4FirstOrder phase[3];  // mono: lane 0 section A_k (left), lane 1 section B_k (right)
};

// orv3d_Process's gain frame around the lanes.
struct orv3d_Pass {
    bool enabled;            // false: the bypass gain only (always applied)
    bool scaleIn, scaleOut;  // gains not exactly 1.0
    common_V4 inputGain, outputGain, bypassGain;
    orv3d_Lanes core;
};

// The path the mode and variant bit 1 select. The loaders below are inline so that an owner's
// pass keeps the lanes in registers: orv3d_LanesLoad gathers the filters of the current path
// (the tables must be installed) and orv3d_LanesSave stores the states that path uses, flushed,
// leaving the words of the other paths as they are; orv3d_PhaseLoad / orv3d_PhaseSave do the
// same for the phase network's six sections (state: A1..A3 then B1..B3). orv3d_PassBegin is
// false when orv3d_Process would refuse a non-empty call on the record (no state block, or
// enabled before a per-rate setup): then the owner leaves its samples as they are.
// True once a per-rate setup has installed the tables the paths read.
inline bool orv3d_TablesInstalled(const orv3d_State* s) {
    return s->mainFilter != nullptr && s->sideShelf != nullptr && s->sumAllpass != nullptr &&
           s->bands[0] != nullptr && s->bands[1] != nullptr && s->bands[2] != nullptr;
}

inline uint32_t orv3d_PathOf(const orv3d_State* s) {
    if (s->mode == 2 || (s->variantBit1 != 0 && s->mode != 0)) return ORV3D_PATH_STEREO;
    if (s->mode == 1) return ORV3D_PATH_SINGLE;
    if (s->mode == 0) return ORV3D_PATH_MONO;
    return ORV3D_PATH_NONE;
}

inline void orv3d_PhaseLoad(common_V4FirstOrder* q, const float* state) {
    for (int32_t k = 0; k < 3; ++k) {
        const float* c[4] = {&orv3d_PhaseNetworkA[k].b0, &orv3d_PhaseNetworkB[k].b0, nullptr,
                             nullptr};
        const float* st[4] = {state + k, state + 3 + k, nullptr, nullptr};
        common_V4FirstOrderLoad(q[k], c, st);
    }
}

inline void orv3d_PhaseSave(const common_V4FirstOrder* q, float* state) {
    for (int32_t k = 0; k < 3; ++k) {
        float* st[4] = {state + k, state + 3 + k, nullptr, nullptr};
        common_V4FirstOrderSave(q[k], st);
    }
}

inline void orv3d_LanesLoad(orv3d_Lanes* q, const orv3d_State* s) {
    // Only the lanes of the path are filled: the others are never read.
    q->path = orv3d_PathOf(s);
    q->centre = common_V4Set1(s->centreLevel);
    q->space = common_V4Set1(s->spaceLevel);
    const float* st = s->state;
    if (q->path == ORV3D_PATH_STEREO || q->path == ORV3D_PATH_MONO) {
        const float* bc[4] = {&s->mainFilter->b0, nullptr, nullptr, nullptr};
        const float* bs[4] = {st + 0, nullptr, nullptr, nullptr};
        common_V4BiquadLoad(q->filter, bc, bs);
        const float* fc[4] = {&s->sideShelf->b0, nullptr, nullptr, nullptr};
        const float* fs[4] = {st + 2, nullptr, nullptr, nullptr};
        common_V4FirstOrderLoad(q->shelf, fc, fs);
        if (q->path == ORV3D_PATH_MONO) orv3d_PhaseLoad(q->phase, st + 4);
    } else if (q->path == ORV3D_PATH_SINGLE) {
        const float* bc[4] = {&s->bands[0]->b0, &s->bands[1]->b0, &s->bands[2]->b0, nullptr};
        const float* bs[4] = {st + 4, st + 6, st + 8, nullptr};
        common_V4BiquadLoad(q->filter, bc, bs);
        const float* fc[4] = {&s->sumAllpass->b0, nullptr, nullptr, nullptr};
        const float* fs[4] = {st + 3, nullptr, nullptr, nullptr};
        common_V4FirstOrderLoad(q->shelf, fc, fs);
    }
}

inline void orv3d_LanesSave(const orv3d_Lanes* q, orv3d_State* s) {
    float* st = s->state;
    if (q->path == ORV3D_PATH_STEREO || q->path == ORV3D_PATH_MONO) {
        float* bs[4] = {st + 0, nullptr, nullptr, nullptr};
        common_V4BiquadSave(q->filter, bs);
        float* fs[4] = {st + 2, nullptr, nullptr, nullptr};
        common_V4FirstOrderSave(q->shelf, fs);
        if (q->path == ORV3D_PATH_MONO) orv3d_PhaseSave(q->phase, st + 4);
    } else if (q->path == ORV3D_PATH_SINGLE) {
        float* bs[4] = {st + 4, st + 6, st + 8, nullptr};
        common_V4BiquadSave(q->filter, bs);
        float* fs[4] = {st + 3, nullptr, nullptr, nullptr};
        common_V4FirstOrderSave(q->shelf, fs);
    }
}

inline bool orv3d_PassBegin(orv3d_Pass* p, const orv3d_State* s) {
    if (s == nullptr || s->state == nullptr) return false;
    p->enabled = s->head.enable != 0;
    p->bypassGain = common_V4Set1(s->head.bypassGain);
    if (!p->enabled) return true;
    if (!orv3d_TablesInstalled(s)) return false;  // p->enabled tells the owner nothing then
    p->scaleIn = s->head.inputGain != 1.0f;
    p->scaleOut = s->head.outputGain != 1.0f;
    p->inputGain = common_V4Set1(s->head.inputGain);
    p->outputGain = common_V4Set1(s->head.outputGain);
    orv3d_LanesLoad(&p->core, s);
    return true;
}

inline void orv3d_PassEnd(const orv3d_Pass* p, orv3d_State* s) {
    if (p->enabled) orv3d_LanesSave(&p->core, s);
}

namespace orv3d_detail {

// A recursion living in lane 0 over the first `count` samples of x, one sample after another;
// its outputs gathered back in time order (lanes from count on are meaningless).
template <class Step>
inline common_V4 Serial(common_V4 x, int32_t count, Step step) {
    const common_V4 y0 = step(common_V4Broadcast<0>(x));
    const common_V4 y1 = count > 1 ? step(common_V4Broadcast<1>(x)) : y0;
    const common_V4 y2 = count > 2 ? step(common_V4Broadcast<2>(x)) : y0;
    const common_V4 y3 = count > 3 ? step(common_V4Broadcast<3>(x)) : y0;
    return common_V4GatherLane0(y0, y1, y2, y3);
}

// One step on each of the first `count` per-sample vectors, in time order.
template <class Step>
inline void EachSample(common_V4& a0, common_V4& a1, common_V4& a2, common_V4& a3, int32_t count,
                       Step step) {
    a0 = step(a0);
    if (count > 1) a1 = step(a1);
    if (count > 2) a2 = step(a2);
    if (count > 3) a3 = step(a3);
}

// The main filter, then the side shelf, on one sample in lane 0.
inline common_V4 DifferenceFilter(orv3d_Lanes& q, common_V4 x) {
    return common_V4FirstOrderStep(q.shelf, common_V4BiquadStep(q.filter, x));
}

}  // namespace orv3d_detail

// The phase network on per-sample vectors (l, r, -, -): left through A1..A3, right through B1..B3.
inline common_V4 orv3d_PhaseStep(common_V4FirstOrder* q, common_V4 x) {
    x = common_V4FirstOrderStep(q[0], x);
    x = common_V4FirstOrderStep(q[1], x);
    return common_V4FirstOrderStep(q[2], x);
}

// The pair through orv3d_PhaseSplit, `count` samples.
inline void orv3d_PhaseRun(common_V4FirstOrder* q, common_V4& L, common_V4& R, int32_t count) {
    common_V4 p0 = L, p1 = R, p2 = common_V4Zero(), p3 = common_V4Zero();
    common_V4Transpose(p0, p1, p2, p3);  // p_t = (l_t, r_t, 0, 0)
    orv3d_detail::EachSample(p0, p1, p2, p3, count,
                             [q](common_V4 x) { return orv3d_PhaseStep(q, x); });
    common_V4Transpose(p0, p1, p2, p3);
    L = p0;
    R = p1;
}

// The three output mixes on four samples. Stereo: m = (L + R) * centre, d = S * space,
// (L, R) = (m + d, m - d). Single speaker: y = (S + B2 + B3) * space + W on both outputs.
// Mono: t = S * space + R, (L, R) = (L + t, L - t), R being the output's right channel as the
// mono path leaves it. Each reads a sample's inputs before writing its outputs.
inline void orv3d_MixStereo(const orv3d_Lanes& q, common_V4 S, common_V4& L, common_V4& R) {
    const common_V4 m = common_V4Mul(common_V4Add(L, R), q.centre);
    const common_V4 d = common_V4Mul(S, q.space);
    L = common_V4Add(m, d);
    R = common_V4Sub(m, d);
}
inline common_V4 orv3d_MixSingleSpeaker(const orv3d_Lanes& q, common_V4 W, common_V4 S,
                                        common_V4 B2, common_V4 B3) {
    return common_V4Add(common_V4Mul(common_V4Add(common_V4Add(S, B2), B3), q.space), W);
}
inline void orv3d_MixMono(const orv3d_Lanes& q, common_V4 S, common_V4& L, common_V4& R) {
    const common_V4 t = common_V4Add(common_V4Mul(S, q.space), R);
    R = common_V4Sub(L, t);
    L = common_V4Add(L, t);
}

// One path of orv3d_ProcessCore on `count` samples of the pair, in place.
template <uint32_t Path>
inline void orv3d_LanesRunPath(orv3d_Lanes& q, common_V4& L, common_V4& R, int32_t count) {
    using orv3d_detail::Serial;
    if constexpr (Path == ORV3D_PATH_STEREO) {
        const common_V4 S = Serial(common_V4Sub(L, R), count, [&q](common_V4 x) {
            return orv3d_detail::DifferenceFilter(q, x);
        });
        orv3d_MixStereo(q, S, L, R);
    } else if constexpr (Path == ORV3D_PATH_SINGLE) {
        const common_V4 W = Serial(common_V4Add(L, R), count, [&q](common_V4 x) {
            return common_V4FirstOrderStep(q.shelf, x);
        });
        const common_V4 d = common_V4Sub(L, R);
        common_V4 b0 = common_V4Broadcast<0>(d), b1 = common_V4Broadcast<1>(d);
        common_V4 b2 = common_V4Broadcast<2>(d), b3 = common_V4Broadcast<3>(d);
        orv3d_detail::EachSample(b0, b1, b2, b3, count,
                                 [&q](common_V4 x) { return common_V4BiquadStep(q.filter, x); });
        common_V4Transpose(b0, b1, b2, b3);  // rows: band 1, band 2, band 3 over time
        const common_V4 y = orv3d_MixSingleSpeaker(q, W, b0, b1, b2);
        L = y;
        R = y;
    } else if constexpr (Path == ORV3D_PATH_MONO) {
        orv3d_PhaseRun(q.phase, L, R, count);
        R = common_V4Neg(R);
        const common_V4 S =
            Serial(R, count, [&q](common_V4 x) { return orv3d_detail::DifferenceFilter(q, x); });
        orv3d_MixMono(q, S, L, R);
    }
    // ORV3D_PATH_NONE: an unknown mode passes the samples through.
}

// The mode switch of orv3d_ProcessCore on `count` samples of the pair, in place.
inline void orv3d_LanesRun(orv3d_Lanes& q, common_V4& L, common_V4& R, int32_t count) {
    switch (q.path) {
        case ORV3D_PATH_STEREO:
            orv3d_LanesRunPath<ORV3D_PATH_STEREO>(q, L, R, count);
            break;
        case ORV3D_PATH_SINGLE:
            orv3d_LanesRunPath<ORV3D_PATH_SINGLE>(q, L, R, count);
            break;
        case ORV3D_PATH_MONO:
            orv3d_LanesRunPath<ORV3D_PATH_MONO>(q, L, R, count);
            break;
        default:
            break;
    }
}

// orv3d_Process on `count` samples of the pair, in place, for an enabled record whose current
// path is Path (a pass loop picks the instance once per call).
template <uint32_t Path>
inline void orv3d_PassRunPath(orv3d_Pass& p, common_V4& L, common_V4& R, int32_t count) {
    if (p.scaleIn) {
        L = common_V4Mul(L, p.inputGain);
        R = common_V4Mul(R, p.inputGain);
    }
    orv3d_LanesRunPath<Path>(p.core, L, R, count);
    if (p.scaleOut) {
        L = common_V4Mul(L, p.outputGain);
        R = common_V4Mul(R, p.outputGain);
    }
}

// orv3d_Process on `count` samples of the pair, in place, whatever the record's state.
inline void orv3d_PassRun(orv3d_Pass& p, common_V4& L, common_V4& R, int32_t count) {
    if (!p.enabled) {
        L = common_V4Mul(L, p.bypassGain);
        R = common_V4Mul(R, p.bypassGain);
        return;
    }
    switch (p.core.path) {
        case ORV3D_PATH_STEREO:
            orv3d_PassRunPath<ORV3D_PATH_STEREO>(p, L, R, count);
            break;
        case ORV3D_PATH_SINGLE:
            orv3d_PassRunPath<ORV3D_PATH_SINGLE>(p, L, R, count);
            break;
        case ORV3D_PATH_MONO:
            orv3d_PassRunPath<ORV3D_PATH_MONO>(p, L, R, count);
            break;
        default:
            orv3d_PassRunPath<ORV3D_PATH_NONE>(p, L, R, count);
            break;
    }
}

#endif
