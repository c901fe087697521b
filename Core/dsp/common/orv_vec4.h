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
// Flips the sign bit, as the scalar -a (0 - a would turn -0 into +0 and +0 into +0).
inline common_V4 common_V4Neg(common_V4 a) {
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
// Lanes rearranged: lane k of the result is lane ik of a (common_V4Permute<2, 3, 0, 1> swaps
// the halves).
template <int i0, int i1, int i2, int i3>
inline common_V4 common_V4Permute(common_V4 a) {
    static_assert(i0 >= 0 && i0 < 4 && i1 >= 0 && i1 < 4 && i2 >= 0 && i2 < 4 && i3 >= 0 && i3 < 4,
                  "lane indices 0..3");
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(i3, i2, i1, i0))};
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
template <int i0, int i1, int i2, int i3>
inline common_V4 common_V4Permute(common_V4 a) {
    static_assert(i0 >= 0 && i0 < 4 && i1 >= 0 && i1 < 4 && i2 >= 0 && i2 < 4 && i3 >= 0 && i3 < 4,
                  "lane indices 0..3");
    return {{a.v[i0], a.v[i1], a.v[i2], a.v[i3]}};
}
#endif

// ---- Two doubles side by side ----------------------------------------------------------------
// For mixes that the scalar code forms in double precision from float operands: lanes 0 and 1
// of a common_V4 are widened exactly, combined with the double rounding of the scalar
// operations, and rounded back to float as a static_cast<float> does.
#if ORV_VEC4_SSE2
struct common_D2 {
    __m128d v;
};
inline common_D2 common_D2Set1(double a) {
    return {_mm_set1_pd(a)};
}
inline common_D2 common_D2FromLow(common_V4 a) {  // lanes 0, 1 widened
    return {_mm_cvtps_pd(a.v)};
}
inline common_V4 common_D2ToLow(common_D2 a) {  // into lanes 0, 1; lanes 2, 3 are zero
    return {_mm_cvtpd_ps(a.v)};
}
inline common_D2 common_D2Add(common_D2 a, common_D2 b) {
    return {_mm_add_pd(a.v, b.v)};
}
inline common_D2 common_D2Mul(common_D2 a, common_D2 b) {
    return {_mm_mul_pd(a.v, b.v)};
}
#else
struct common_D2 {
    double v[2];
};
inline common_D2 common_D2Set1(double a) {
    return {{a, a}};
}
inline common_D2 common_D2FromLow(common_V4 a) {
    return {{static_cast<double>(a.v[0]), static_cast<double>(a.v[1])}};
}
inline common_V4 common_D2ToLow(common_D2 a) {
    return {{static_cast<float>(a.v[0]), static_cast<float>(a.v[1]), 0.0f, 0.0f}};
}
inline common_D2 common_D2Add(common_D2 a, common_D2 b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1]}};
}
inline common_D2 common_D2Mul(common_D2 a, common_D2 b) {
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1]}};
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

// Four pairs of cascaded one-pole low-passes a (1 + z^-1) / (1 - b z^-1) in the two-state form
// u = a x + s1, s1 = b u + a x; w = a u + s2, s2 = b w + a u (the products a x and a u formed
// once and used twice). u is the first stage, w both.
struct common_V4OnePoleStages {
    common_V4 a, b;
    common_V4 s1, s2;
};

inline void common_V4OnePoleStagesStep(common_V4OnePoleStages& q, common_V4 x, common_V4& u,
                                       common_V4& w) {
    const common_V4 ax = common_V4Mul(q.a, x);
    u = common_V4Add(ax, q.s1);
    q.s1 = common_V4Add(common_V4Mul(q.b, u), ax);
    const common_V4 au = common_V4Mul(q.a, u);
    w = common_V4Add(au, q.s2);
    q.s2 = common_V4Add(common_V4Mul(q.b, w), au);
}

// Four envelope followers with an attack and a release factor: with x = |input|,
// e = x - (x - e) attack when x >= e, else e = x + (e - x) release. The step has no branch:
// it selects the factor and forms e = x - (x - e) k, which is the release update bit for bit
// (rounding to nearest is symmetric, so (e - x) r = -((x - e) r) and x + (-p) = x - p, signed
// zeros and NaN included). A NaN x takes the release factor, as x >= e is false for it.
struct common_V4Envelope {
    common_V4 attack, release;
    common_V4 e;
};

inline common_V4 common_V4EnvelopeStep(common_V4Envelope& q, common_V4 input) {
    const common_V4 x = common_V4Abs(input);
    const common_V4 k = common_V4Select(common_V4LessEqual(q.e, x), q.attack, q.release);
    q.e = common_V4Sub(x, common_V4Mul(common_V4Sub(x, q.e), k));
    return q.e;
}

// ---- Four consecutive samples of four lanes at once -------------------------------------------
// For buffers processed four samples at a time: on entry rows a0 .. a3 hold four consecutive
// input samples of lanes 0 .. 3 (row k = lane k over time); the rows are transposed so that
// each row is one sample of all lanes, the first m (1 .. 4) samples step through the lanes in
// order, and the rows are transposed back, now holding the lanes' outputs over time (rows past
// sample m - 1 of the tail carry no result). common_V4Rows takes any per-sample step (a callable
// from common_V4 to common_V4); the biquad and first-order forms are the common ones.
template <class Step>
inline void common_V4Rows(int32_t m, common_V4& a0, common_V4& a1, common_V4& a2, common_V4& a3,
                          Step&& step) {
    common_V4Transpose(a0, a1, a2, a3);
    a0 = step(a0);
    if (m > 1) a1 = step(a1);
    if (m > 2) a2 = step(a2);
    if (m > 3) a3 = step(a3);
    common_V4Transpose(a0, a1, a2, a3);
}

inline void common_V4BiquadRows(common_V4Biquad& q, int32_t m, common_V4& a0, common_V4& a1,
                                common_V4& a2, common_V4& a3) {
    common_V4Rows(m, a0, a1, a2, a3, [&q](common_V4 x) { return common_V4BiquadStep(q, x); });
}

inline void common_V4FirstOrderRows(common_V4FirstOrder& q, int32_t m, common_V4& a0, common_V4& a1,
                                    common_V4& a2, common_V4& a3) {
    common_V4Rows(m, a0, a1, a2, a3, [&q](common_V4 x) { return common_V4FirstOrderStep(q, x); });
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

// The end-of-call flush of orv_common on four words at once, without a branch: a lane whose
// magnitude, widened to double, lies below 1e-15 becomes +0, every other lane (a NaN included)
// is kept. The float 1e-15f lies just above the double 1e-15 and no float lies between them,
// so |w| < 1e-15f in float is the same test.
static_assert(static_cast<double>(1e-15f) > common_detail::kFlushLimit &&
                  static_cast<double>(1e-15f) * (1.0 - 1.0 / 16777216.0) <
                      common_detail::kFlushLimit,
              "1e-15f is the first float above the flush limit");
// All-ones in the lanes whose word the flush sets to zero.
inline common_V4 common_V4FlushMask(common_V4 a) {
    return common_V4Less(common_V4Abs(a), common_V4Set1(1e-15f));
}
inline common_V4 common_V4Flush(common_V4 a) {
    return common_V4Select(common_V4FlushMask(a), common_V4Zero(), a);
}

// Bit k set when lane k of a comparison mask is set.
inline int32_t common_V4MaskBits(common_V4 m) {
#if ORV_VEC4_SSE2
    return _mm_movemask_ps(m.v);
#else
    int32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= common_detail::MaskSet(m.v[k]) ? (1 << k) : 0;
    return bits;
#endif
}

// One-pole stages: coefs[k] = {a, b} (or null), state[k] = {s1, s2}; both words are flushed.
inline void common_V4OnePoleStagesLoad(common_V4OnePoleStages& q, const float* const coefs[4],
                                       const float* const state[4]) {
    alignas(16) float t[4][4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (coefs[k] != nullptr) {
            t[0][k] = coefs[k][0];
            t[1][k] = coefs[k][1];
        }
        if (state[k] != nullptr) {
            t[2][k] = state[k][0];
            t[3][k] = state[k][1];
        }
    }
    q = {common_V4Load(t[0]), common_V4Load(t[1]), common_V4Load(t[2]), common_V4Load(t[3])};
}

inline void common_V4OnePoleStagesSave(const common_V4OnePoleStages& q, float* const state[4],
                                       bool flush = true) {
    alignas(16) float t[2][4];
    common_V4Store(t[0], flush ? common_V4Flush(q.s1) : q.s1);
    common_V4Store(t[1], flush ? common_V4Flush(q.s2) : q.s2);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] == nullptr) continue;
        state[k][0] = t[0][k];
        state[k][1] = t[1][k];
    }
}

// Envelopes: one attack and one release factor for all lanes, state[k] = {e} (or null).
inline void common_V4EnvelopeLoad(common_V4Envelope& q, float attack, float release,
                                  const float* const state[4]) {
    alignas(16) float t[4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] != nullptr) t[k] = state[k][0];
    }
    q = {common_V4Set1(attack), common_V4Set1(release), common_V4Load(t)};
}

inline void common_V4EnvelopeSave(const common_V4Envelope& q, float* const state[4],
                                  bool flush = true) {
    alignas(16) float t[4];
    common_V4Store(t, flush ? common_V4Flush(q.e) : q.e);
    for (int32_t k = 0; k < 4; ++k) {
        if (state[k] != nullptr) state[k][0] = t[k];
    }
}

// ---- Lane 0 of four vectors ------------------------------------------------------------------
// Lane 0 of each of y0..y3 gathered into one vector (y0[0], y1[0], y2[0], y3[0]): the outputs
// of four steps of a recursion that runs in lane 0, in time order.
inline common_V4 common_V4GatherLane0(common_V4 y0, common_V4 y1, common_V4 y2, common_V4 y3) {
    return common_V4LowHalves(common_V4UnpackLo(y0, y1), common_V4UnpackLo(y2, y3));
}

#endif
