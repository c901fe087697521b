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
#include <type_traits>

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
inline common_V4 common_V4Neg(common_V4 a) {  // flips the sign bit, as unary minus
    return {_mm_xor_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))))};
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
// Lanes (a[I0], a[I1], b[I2], b[I3]).
template <int I0, int I1, int I2, int I3>
inline common_V4 common_V4Shuffle(common_V4 a, common_V4 b) {
    static_assert(I0 >= 0 && I0 < 4 && I1 >= 0 && I1 < 4 && I2 >= 0 && I2 < 4 && I3 >= 0 && I3 < 4,
                  "lane indices 0 .. 3");
    return {_mm_shuffle_ps(a.v, b.v, _MM_SHUFFLE(I3, I2, I1, I0))};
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
inline common_V4 common_V4Neg(common_V4 a) {
    common_V4 r;
    for (int k = 0; k < 4; ++k) r.v[k] = -a.v[k];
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
template <int I0, int I1, int I2, int I3>
inline common_V4 common_V4Shuffle(common_V4 a, common_V4 b) {
    static_assert(I0 >= 0 && I0 < 4 && I1 >= 0 && I1 < 4 && I2 >= 0 && I2 < 4 && I3 >= 0 && I3 < 4,
                  "lane indices 0 .. 3");
    return {{a.v[I0], a.v[I1], b.v[I2], b.v[I3]}};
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

// ---- The first m (0 .. 4) of four consecutive floats ------------------------------------------
// For the tail of a buffer processed four samples at a time: lanes past m load as zero and are
// not stored, so neither call touches memory beyond p[m - 1].
inline common_V4 common_V4LoadPartial(const float* p, int32_t m) {
    if (m >= 4) return common_V4Load(p);
    alignas(16) float t[4] = {};
    for (int32_t k = 0; k < m; ++k) t[k] = p[k];
    return common_V4Load(t);
}

inline void common_V4StorePartial(float* p, int32_t m, common_V4 a) {
    if (m >= 4) {
        common_V4Store(p, a);
        return;
    }
    alignas(16) float t[4];
    common_V4Store(t, a);
    for (int32_t k = 0; k < m; ++k) p[k] = t[k];
}

// Calls body(i, m) for i = 0, 4, 8, ... below n, m being the samples of the group: for every
// full group m is std::integral_constant<int32_t, 4>, so that partial loads, stores and row
// steps on it fold into the plain four-sample forms; a last, shorter group gets m as an
// int32_t (1 .. 3). body is a generic lambda taking (int32_t, auto).
template <class Body>
inline void common_V4ForEachFour(int32_t n, Body&& body) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) body(i, std::integral_constant<int32_t, 4>{});
    if (i < n) body(i, n - i);
}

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

// ---- Four consecutive samples of four lanes at once -------------------------------------------
// For buffers processed four samples at a time: on entry rows a0 .. a3 hold four consecutive
// input samples of lanes 0 .. 3 (row k = lane k over time); the rows are transposed so that
// each row is one sample of all lanes, the first m (1 .. 4) samples step through the lanes in
// order, and the rows are transposed back, now holding the lanes' outputs over time (rows past
// sample m - 1 of the tail carry no result).
inline void common_V4BiquadRows(common_V4Biquad& q, int32_t m, common_V4& a0, common_V4& a1,
                                common_V4& a2, common_V4& a3) {
    common_V4Transpose(a0, a1, a2, a3);
    a0 = common_V4BiquadStep(q, a0);
    if (m > 1) a1 = common_V4BiquadStep(q, a1);
    if (m > 2) a2 = common_V4BiquadStep(q, a2);
    if (m > 3) a3 = common_V4BiquadStep(q, a3);
    common_V4Transpose(a0, a1, a2, a3);
}

inline void common_V4FirstOrderRows(common_V4FirstOrder& q, int32_t m, common_V4& a0, common_V4& a1,
                                    common_V4& a2, common_V4& a3) {
    common_V4Transpose(a0, a1, a2, a3);
    a0 = common_V4FirstOrderStep(q, a0);
    if (m > 1) a1 = common_V4FirstOrderStep(q, a1);
    if (m > 2) a2 = common_V4FirstOrderStep(q, a2);
    if (m > 3) a3 = common_V4FirstOrderStep(q, a3);
    common_V4Transpose(a0, a1, a2, a3);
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
