// orv_vec4: four floats side by side, and the per-sample steps of the common recursions on them.
//
// common_V4 is one SSE2 register on x86-64 (every x86-64 has SSE2) and a plain array of four
// floats elsewhere. Every operation is lane-wise: lane k of a result depends on lane k of the
// operands only, with the rounding of the scalar operation (no fused multiply-add), so a lane
// computes exactly what the scalar code computes on its own samples. Components that fuse
// several recursions into one pass use these steps; the steps group their sums exactly as
// common_detail::BiquadDF2TStep and the first-order steps of orv_common do, so a fused pass
// gives the bits of running each filter alone.
//
// Min and max follow the SSE rule: common_V4Min(a, b) is a < b ? a : b, so a NaN in a gives b
// and a NaN in b gives b. Comparisons return all-ones or all-zeros lanes for common_V4Select.
// No allocation, no state of its own.
#ifndef ORV_VEC4_H
#define ORV_VEC4_H

#include <cstdint>
#include <cstring>

#include "dsp/common/orv_common.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ORV_VEC4_SSE2 1
#else
#define ORV_VEC4_SSE2 0
#endif

#if ORV_VEC4_SSE2
struct common_V4 {
    __m128 v;
};
#else
struct common_V4 {
    float v[4];
};
#endif

#if ORV_VEC4_SSE2
inline common_V4 common_V4Zero() {
    return {_mm_setzero_ps()};
}
inline common_V4 common_V4Set1(float a) {
    return {_mm_set1_ps(a)};
}
// Lanes 0..3 = a, b, c, d.
inline common_V4 common_V4Set(float a, float b, float c, float d) {
    return {_mm_setr_ps(a, b, c, d)};
}
inline common_V4 common_V4Load(const float* p) {  // any alignment
    return {_mm_loadu_ps(p)};
}
// p 16-byte aligned: the compiler may then take the load as an arithmetic operand.
inline common_V4 common_V4LoadAligned(const float* p) {
    return {_mm_load_ps(p)};
}
inline void common_V4Store(float* p, common_V4 a) {  // any alignment
    _mm_storeu_ps(p, a.v);
}
inline common_V4 common_V4Add(common_V4 a, common_V4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline common_V4 common_V4Sub(common_V4 a, common_V4 b) {
    return {_mm_sub_ps(a.v, b.v)};
}
inline common_V4 common_V4Mul(common_V4 a, common_V4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
inline common_V4 common_V4Min(common_V4 a, common_V4 b) {
    return {_mm_min_ps(a.v, b.v)};
}
inline common_V4 common_V4Max(common_V4 a, common_V4 b) {
    return {_mm_max_ps(a.v, b.v)};
}
inline common_V4 common_V4Abs(common_V4 a) {  // clears the sign bit, as std::fabs
    return {_mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)))};
}
inline common_V4 common_V4Less(common_V4 a, common_V4 b) {  // a < b
    return {_mm_cmplt_ps(a.v, b.v)};
}
inline common_V4 common_V4LessEqual(common_V4 a, common_V4 b) {  // a <= b
    return {_mm_cmple_ps(a.v, b.v)};
}
// mask ? a : b, lane by lane (mask lanes all-ones or all-zeros).
inline common_V4 common_V4Select(common_V4 mask, common_V4 a, common_V4 b) {
    return {_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v))};
}
inline float common_V4Lane(common_V4 a, int32_t k) {
    alignas(16) float t[4];
    _mm_store_ps(t, a.v);
    return t[k & 3];
}
// Four rows of four (a[k] = row k) transposed in place: a[k] lane j <- old a[j] lane k.
inline void common_V4Transpose(common_V4& a0, common_V4& a1, common_V4& a2, common_V4& a3) {
    _MM_TRANSPOSE4_PS(a0.v, a1.v, a2.v, a3.v);
}
#else
namespace common_detail {
template <class F>
inline common_V4 V4Map(common_V4 a, common_V4 b, F f) {
    common_V4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = f(a.v[k], b.v[k]);
    return r;
}
inline float MaskBits(bool m) {
    const uint32_t u = m ? 0xffffffffu : 0u;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
inline bool MaskSet(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u != 0;
}
}  // namespace common_detail
inline common_V4 common_V4Zero() {
    return {{0.0f, 0.0f, 0.0f, 0.0f}};
}
inline common_V4 common_V4Set1(float a) {
    return {{a, a, a, a}};
}
inline common_V4 common_V4Set(float a, float b, float c, float d) {
    return {{a, b, c, d}};
}
inline common_V4 common_V4Load(const float* p) {
    common_V4 r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
}
inline common_V4 common_V4LoadAligned(const float* p) {
    return common_V4Load(p);
}
inline void common_V4Store(float* p, common_V4 a) {
    std::memcpy(p, a.v, sizeof a.v);
}
inline common_V4 common_V4Add(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b, [](float x, float y) { return x + y; });
}
inline common_V4 common_V4Sub(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b, [](float x, float y) { return x - y; });
}
inline common_V4 common_V4Mul(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b, [](float x, float y) { return x * y; });
}
inline common_V4 common_V4Min(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline common_V4 common_V4Max(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline common_V4 common_V4Abs(common_V4 a) {
    common_V4 r;
    for (int k = 0; k < 4; ++k) {
        uint32_t u;
        std::memcpy(&u, &a.v[k], sizeof u);
        u &= 0x7fffffffu;
        std::memcpy(&r.v[k], &u, sizeof u);
    }
    return r;
}
inline common_V4 common_V4Less(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b,
                                [](float x, float y) { return common_detail::MaskBits(x < y); });
}
inline common_V4 common_V4LessEqual(common_V4 a, common_V4 b) {
    return common_detail::V4Map(a, b,
                                [](float x, float y) { return common_detail::MaskBits(x <= y); });
}
inline common_V4 common_V4Select(common_V4 mask, common_V4 a, common_V4 b) {
    common_V4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = common_detail::MaskSet(mask.v[k]) ? a.v[k] : b.v[k];
    return r;
}
inline float common_V4Lane(common_V4 a, int32_t k) {
    return a.v[k & 3];
}
inline void common_V4Transpose(common_V4& a0, common_V4& a1, common_V4& a2, common_V4& a3) {
    common_V4* r[4] = {&a0, &a1, &a2, &a3};
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            const float t = r[i]->v[j];
            r[i]->v[j] = r[j]->v[i];
            r[j]->v[i] = t;
        }
    }
}
#endif

// ---- Moving lanes (shuffles) ------------------------------------------------------------------
// Pure data moves, no arithmetic: the lane kernel uses them to interleave sample streams and to
// pass a sample from one section's lanes to the next section's. Lanes listed as (lane 0 .. 3).
#if ORV_VEC4_SSE2
inline common_V4 common_V4And(common_V4 a, common_V4 b) {  // bitwise, for combining masks
    return {_mm_and_ps(a.v, b.v)};
}
inline common_V4 common_V4UnpackLo(common_V4 a, common_V4 b) {  // (a0, b0, a1, b1)
    return {_mm_unpacklo_ps(a.v, b.v)};
}
inline common_V4 common_V4UnpackHi(common_V4 a, common_V4 b) {  // (a2, b2, a3, b3)
    return {_mm_unpackhi_ps(a.v, b.v)};
}
inline common_V4 common_V4LowHalves(common_V4 a, common_V4 b) {  // (a0, a1, b0, b1)
    return {_mm_movelh_ps(a.v, b.v)};
}
inline common_V4 common_V4HighHalves(common_V4 a, common_V4 b) {  // (a2, a3, b2, b3)
    return {_mm_movehl_ps(b.v, a.v)};
}
inline common_V4 common_V4HighLow(common_V4 a, common_V4 b) {  // (a2, a3, b0, b1)
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(1, 0, 3, 2))};
}
inline common_V4 common_V4Even(common_V4 a, common_V4 b) {  // (a0, a2, b0, b2)
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(2, 0, 2, 0))};
}
inline common_V4 common_V4Odd(common_V4 a, common_V4 b) {  // (a1, a3, b1, b3)
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(3, 1, 3, 1))};
}
inline common_V4 common_V4RotateUp(common_V4 a) {  // (a3, a0, a1, a2)
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 1, 0, 3))};
}
inline common_V4 common_V4MoveLane0(common_V4 a, common_V4 b) {  // (b0, a1, a2, a3)
    return {_mm_move_ss(a.v, b.v)};
}
template <int K>
inline common_V4 common_V4Broadcast(common_V4 a) {  // (aK, aK, aK, aK)
    static_assert(K >= 0 && K < 4, "a lane");
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(K, K, K, K))};
}
// One float in lane 0 (the others zero), lane 0 stored, lane 0 read: for a scalar recursion
// written with the vector steps (its selects then need no branch).
inline common_V4 common_V4Load1(const float* p) {  // (p[0], 0, 0, 0)
    return {_mm_load_ss(p)};
}
inline void common_V4Store1(float* p, common_V4 a) {
    _mm_store_ss(p, a.v);
}
inline float common_V4First(common_V4 a) {
    return _mm_cvtss_f32(a.v);
}
#else
namespace common_detail {
inline common_V4 V4Pick(common_V4 a, common_V4 b, int i0, int i1, int i2, int i3) {
    // Index 0..3 picks a lane of a, 4..7 a lane of b.
    const int idx[4] = {i0, i1, i2, i3};
    common_V4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = idx[k] < 4 ? a.v[idx[k]] : b.v[idx[k] - 4];
    return r;
}
}  // namespace common_detail
inline common_V4 common_V4And(common_V4 a, common_V4 b) {
    common_V4 r;
    for (int k = 0; k < 4; ++k) {
        uint32_t u, w;
        std::memcpy(&u, &a.v[k], sizeof u);
        std::memcpy(&w, &b.v[k], sizeof w);
        u &= w;
        std::memcpy(&r.v[k], &u, sizeof u);
    }
    return r;
}
inline common_V4 common_V4UnpackLo(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 0, 4, 1, 5);
}
inline common_V4 common_V4UnpackHi(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 2, 6, 3, 7);
}
inline common_V4 common_V4LowHalves(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 0, 1, 4, 5);
}
inline common_V4 common_V4HighHalves(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 2, 3, 6, 7);
}
inline common_V4 common_V4HighLow(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 2, 3, 4, 5);
}
inline common_V4 common_V4Even(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 0, 2, 4, 6);
}
inline common_V4 common_V4Odd(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 1, 3, 5, 7);
}
inline common_V4 common_V4RotateUp(common_V4 a) {
    return common_detail::V4Pick(a, a, 3, 0, 1, 2);
}
inline common_V4 common_V4MoveLane0(common_V4 a, common_V4 b) {
    return common_detail::V4Pick(a, b, 4, 1, 2, 3);
}
template <int K>
inline common_V4 common_V4Broadcast(common_V4 a) {
    static_assert(K >= 0 && K < 4, "a lane");
    return common_V4Set1(a.v[K]);
}
inline common_V4 common_V4Load1(const float* p) {
    return {{p[0], 0.0f, 0.0f, 0.0f}};
}
inline void common_V4Store1(float* p, common_V4 a) {
    p[0] = a.v[0];
}
inline float common_V4First(common_V4 a) {
    return a.v[0];
}
#endif

// ---- Recursions on four lanes ----------------------------------------------------------------

// Four transposed direct form II sections, one a lane: the step of common_BiquadDF2T.
struct common_V4Biquad {
    common_V4 b0, b1, b2, c3, c4;
    common_V4 s0, s1;
};

inline common_V4 common_V4BiquadStep(common_V4Biquad& q, common_V4 x) {
    const common_V4 y = common_V4Add(common_V4Mul(q.b0, x), q.s0);
    q.s0 = common_V4Add(common_V4Add(common_V4Mul(q.b1, x), q.s1), common_V4Mul(q.c3, y));
    q.s1 = common_V4Add(common_V4Mul(q.c4, y), common_V4Mul(q.b2, x));
    return y;
}

// Four first-order transposed direct form II sections: the step of common_FirstOrderDF2T.
struct common_V4FirstOrder {
    common_V4 b0, b1, c2;
    common_V4 s;
};

inline common_V4 common_V4FirstOrderStep(common_V4FirstOrder& q, common_V4 x) {
    const common_V4 y = common_V4Add(common_V4Mul(q.b0, x), q.s);
    q.s = common_V4Add(common_V4Mul(q.c2, y), common_V4Mul(q.b1, x));
    return y;
}

// Four first-order direct form I sections: the step of common_FirstOrderDF1.
struct common_V4FirstOrderDF1 {
    common_V4 b0, b1, c2;
    common_V4 x1, y1;
};

inline common_V4 common_V4FirstOrderDF1Step(common_V4FirstOrderDF1& q, common_V4 x) {
    const common_V4 y = common_V4Add(common_V4Add(common_V4Mul(q.b0, x), common_V4Mul(q.b1, q.x1)),
                                     common_V4Mul(q.c2, q.y1));
    q.x1 = x;
    q.y1 = y;
    return y;
}

// Four direct form I sections: the step of common_BiquadDF1.
struct common_V4BiquadDF1 {
    common_V4 b0, b1, b2, c3, c4;
    common_V4 x1, x2, y1, y2;
};

inline common_V4 common_V4BiquadDF1Step(common_V4BiquadDF1& q, common_V4 x) {
    const common_V4 y = common_V4Add(
        common_V4Add(common_V4Add(common_V4Add(common_V4Mul(q.b0, x), common_V4Mul(q.b1, q.x1)),
                                  common_V4Mul(q.b2, q.x2)),
                     common_V4Mul(q.c3, q.y1)),
        common_V4Mul(q.c4, q.y2));
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
}

// ---- Loading coefficients and states into lanes, and storing states back ------------------------
// Lanes without a filter (null pointers) compute on zero coefficients and zero state; their
// results are meaningless and never stored. Storing applies the end-of-call flush of orv_common
// to every recursive state word, exactly as the scalar filters do at the end of their call.

// coefs[k]: a common_BiquadCoefs-layout block of 5 floats (or null); state[k]: 2 floats.
inline void common_V4BiquadLoad(common_V4Biquad& q, const float* const coefs[4],
                                const float* const state[4]) {
    alignas(16) float t[7][4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (coefs[k] != nullptr)
            for (int32_t j = 0; j < 5; ++j) t[j][k] = coefs[k][j];
        if (state[k] != nullptr) {
            t[5][k] = state[k][0];
            t[6][k] = state[k][1];
        }
    }
    q = {common_V4Load(t[0]), common_V4Load(t[1]), common_V4Load(t[2]), common_V4Load(t[3]),
         common_V4Load(t[4]), common_V4Load(t[5]), common_V4Load(t[6])};
}

// flush = true: flush as at the end of a call; false: store the words as they are.
inline void common_V4BiquadSave(const common_V4Biquad& q, float* const state[4],
                                bool flush = true) {
    alignas(16) float t[2][4];
    common_V4Store(t[0], q.s0);
    common_V4Store(t[1], q.s1);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] == nullptr) continue;
        state[k][0] = flush ? common_detail::Flush(t[0][k]) : t[0][k];
        state[k][1] = flush ? common_detail::Flush(t[1][k]) : t[1][k];
    }
}

// coefs[k]: a common_FirstOrderCoefs-layout block of 3 floats (or null); state[k]: 1 float.
inline void common_V4FirstOrderLoad(common_V4FirstOrder& q, const float* const coefs[4],
                                    const float* const state[4]) {
    alignas(16) float t[4][4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (coefs[k] != nullptr)
            for (int32_t j = 0; j < 3; ++j) t[j][k] = coefs[k][j];
        if (state[k] != nullptr) t[3][k] = state[k][0];
    }
    q = {common_V4Load(t[0]), common_V4Load(t[1]), common_V4Load(t[2]), common_V4Load(t[3])};
}

inline void common_V4FirstOrderSave(const common_V4FirstOrder& q, float* const state[4],
                                    bool flush = true) {
    alignas(16) float t[4];
    common_V4Store(t, q.s);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] != nullptr) state[k][0] = flush ? common_detail::Flush(t[k]) : t[k];
    }
}

// DF1 first order: state[k] = {x1, y1}; only y1 is flushed, as common_FirstOrderDF1 does.
inline void common_V4FirstOrderDF1Load(common_V4FirstOrderDF1& q, const float* const coefs[4],
                                       const float* const state[4]) {
    alignas(16) float t[5][4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (coefs[k] != nullptr)
            for (int32_t j = 0; j < 3; ++j) t[j][k] = coefs[k][j];
        if (state[k] != nullptr) {
            t[3][k] = state[k][0];
            t[4][k] = state[k][1];
        }
    }
    q = {common_V4Load(t[0]), common_V4Load(t[1]), common_V4Load(t[2]), common_V4Load(t[3]),
         common_V4Load(t[4])};
}

inline void common_V4FirstOrderDF1Save(const common_V4FirstOrderDF1& q, float* const state[4],
                                       bool flush = true) {
    alignas(16) float t[2][4];
    common_V4Store(t[0], q.x1);
    common_V4Store(t[1], q.y1);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] == nullptr) continue;
        state[k][0] = t[0][k];
        state[k][1] = flush ? common_detail::Flush(t[1][k]) : t[1][k];
    }
}

// DF1 biquad: state[k] = {x1, x2, y1, y2}; only y1 is flushed, as common_BiquadDF1 does.
inline void common_V4BiquadDF1Load(common_V4BiquadDF1& q, const float* const coefs[4],
                                   const float* const state[4]) {
    alignas(16) float t[9][4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (coefs[k] != nullptr)
            for (int32_t j = 0; j < 5; ++j) t[j][k] = coefs[k][j];
        if (state[k] != nullptr)
            for (int32_t j = 0; j < 4; ++j) t[5 + j][k] = state[k][j];
    }
    q = {common_V4Load(t[0]), common_V4Load(t[1]), common_V4Load(t[2]),
         common_V4Load(t[3]), common_V4Load(t[4]), common_V4Load(t[5]),
         common_V4Load(t[6]), common_V4Load(t[7]), common_V4Load(t[8])};
}

inline void common_V4BiquadDF1Save(const common_V4BiquadDF1& q, float* const state[4],
                                   bool flush = true) {
    alignas(16) float t[4][4];
    common_V4Store(t[0], q.x1);
    common_V4Store(t[1], q.x2);
    common_V4Store(t[2], q.y1);
    common_V4Store(t[3], q.y2);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] == nullptr) continue;
        state[k][0] = t[0][k];
        state[k][1] = t[1][k];
        state[k][2] = flush ? common_detail::Flush(t[2][k]) : t[2][k];
        state[k][3] = t[3][k];
    }
}

#endif
