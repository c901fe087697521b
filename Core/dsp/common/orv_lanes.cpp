// Side-by-side biquad cascades in SIMD lanes, and the runner of live cascade sections.
#include "dsp/common/orv_lanes.h"

#include <cstring>

#include "dsp/common/orv_vec4.h"

#define ORV_LANES_SSE2 ORV_VEC4_SSE2

namespace {

using common_detail::Flush;  // the end-of-call flush of common_BiquadDF2T

constexpr int32_t kChunk = 64;  // samples interleaved at a time

#if ORV_LANES_SSE2
// One section over an interleaved chunk: v[4 * i + lane].
inline void SectionChunk(float* v, int32_t n, common_V4Biquad& q) {
    for (int32_t i = 0; i < n; ++i) {
        common_V4Store(v + 4 * i, common_V4BiquadStep(q, common_V4Load(v + 4 * i)));
    }
}

// Two consecutive sections over an interleaved chunk, sample by sample: the second section's
// recursion overlaps the first's, while each performs exactly the operations it does alone.
inline void SectionPairChunk(float* v, int32_t n, common_V4Biquad& a, common_V4Biquad& b) {
    for (int32_t i = 0; i < n; ++i) {
        const common_V4 y = common_V4BiquadStep(a, common_V4Load(v + 4 * i));
        common_V4Store(v + 4 * i, common_V4BiquadStep(b, y));
    }
}

// A section's coefficients and state gathered across the lanes; unused lanes carry zeros.
using LaneSection = common_V4Biquad;

inline void Gather(const common_Lane* lanes, int32_t count, int32_t sec, LaneSection& out) {
    const float* k[4] = {};
    const float* st[4] = {};
    for (int32_t l = 0; l < count; ++l) {
        k[l] = lanes[l].coefs + 5 * sec;
        st[l] = lanes[l].state + 2 * sec;
    }
    common_V4BiquadLoad(out, k, st);
}

// The states go back unflushed: the flush comes once, at the end of the call.
inline void Scatter(const common_Lane* lanes, int32_t count, int32_t sec, const LaneSection& in) {
    float* st[4] = {};
    for (int32_t l = 0; l < count; ++l) st[l] = lanes[l].state + 2 * sec;
    common_V4BiquadSave(in, st, false);
}
#endif

}  // namespace

void common_BiquadCascadeLanes(const common_Lane* lanes, int32_t lanesCount, int32_t n,
                               int32_t first, int32_t count) {
    if (lanes == nullptr || lanesCount < 1 || lanesCount > COMMON_MAX_LANES || n <= 0 || count <= 0)
        return;
#if ORV_LANES_SSE2
    if (lanesCount >= 2) {
        alignas(16) float v[4 * kChunk];
        // Section-major within a chunk (two sections at a time) keeps the states in
        // registers; chunks run in order, so each lane sees its samples strictly in sequence
        // through every section.
        for (int32_t start = 0; start < n; start += kChunk) {
            const int32_t m = n - start < kChunk ? n - start : kChunk;
            for (int32_t l = 0; l < lanesCount; ++l) {
                const float* x = lanes[l].x + start;
                for (int32_t i = 0; i < m; ++i) v[4 * i + l] = x[i];
            }
            // Unused lanes compute on zeros (their results are dropped).
            for (int32_t l = lanesCount; l < COMMON_MAX_LANES; ++l) {
                for (int32_t i = 0; i < m; ++i) v[4 * i + l] = 0.0f;
            }
            int32_t sec = first;
            for (; sec + 2 <= first + count; sec += 2) {
                LaneSection a, b;
                Gather(lanes, lanesCount, sec, a);
                Gather(lanes, lanesCount, sec + 1, b);
                SectionPairChunk(v, m, a, b);
                Scatter(lanes, lanesCount, sec, a);
                Scatter(lanes, lanesCount, sec + 1, b);
            }
            if (sec < first + count) {
                LaneSection a;
                Gather(lanes, lanesCount, sec, a);
                SectionChunk(v, m, a);
                Scatter(lanes, lanesCount, sec, a);
            }
            for (int32_t l = 0; l < lanesCount; ++l) {
                float* x = lanes[l].x + start;
                for (int32_t i = 0; i < m; ++i) x[i] = v[4 * i + l];
            }
        }
        for (int32_t l = 0; l < lanesCount; ++l) {
            for (int32_t w = 2 * first; w < 2 * (first + count); ++w) {
                lanes[l].state[w] = Flush(lanes[l].state[w]);
            }
        }
        return;
    }
#endif
    for (int32_t l = 0; l < lanesCount; ++l) {
        for (int32_t sec = first; sec < first + count; ++sec) {
            common_BiquadCoefs c;
            std::memcpy(&c, lanes[l].coefs + 5 * sec, sizeof c);
            common_BiquadDF2T(lanes[l].x, n, &c, lanes[l].state + 2 * sec);
        }
    }
}

void common_RunCascades(common_IirCascade* const* c, float* const* x, int32_t count, int32_t n) {
    if (c == nullptr || x == nullptr || count < 1 || count > COMMON_MAX_LANES || n <= 0) return;
    common_Lane lanes[COMMON_MAX_LANES];
    int32_t run[COMMON_MAX_LANES];
    int32_t used = 0;
    int32_t shared = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (c[i] == nullptr || c[i]->enable == 0 || c[i]->coefs == nullptr) continue;
        int32_t r = c[i]->live > c[i]->drain ? c[i]->live : c[i]->drain;
        if (r > c[i]->sections) r = c[i]->sections;
        if (r < 0) r = 0;
        lanes[used] = {x[i], c[i]->coefs, c[i]->state};
        run[used] = r;
        shared = used == 0 || r < shared ? r : shared;
        ++used;
    }
    if (used == 0) return;
    common_BiquadCascadeLanes(lanes, used, n, 0, shared);
    for (int32_t l = 0; l < used; ++l) {
        if (run[l] > shared) common_BiquadCascadeLanes(&lanes[l], 1, n, shared, run[l] - shared);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (c[i] == nullptr || c[i]->enable == 0 || c[i]->coefs == nullptr) continue;
        common_ScaleFloats(x[i], n, c[i]->coefs[5 * (c[i]->sections > 0 ? c[i]->sections : 0)]);
        c[i]->drain = 0;
    }
}
