// Shared between the plan, table and kernel files of orv_fft; not part of its interface.
#ifndef ORV_FFT_INTERNAL_H
#define ORV_FFT_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace fft_detail {

// ---- four-float vectors -------------------------------------------------------------------
// The kernels are written on four-lane vectors so that the compiler emits SSE2 on x86-64
// (and NEON elsewhere); every lane does exactly the scalar float arithmetic.
#if defined(__GNUC__)
typedef float v4 __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
#if defined(__clang__)
#define FFT_SHUF1(a, i0, i1, i2, i3) __builtin_shufflevector(a, a, i0, i1, i2, i3)
#define FFT_SHUF2(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
#define FFT_SHUF1(a, i0, i1, i2, i3) __builtin_shuffle(a, v4i{i0, i1, i2, i3})
#define FFT_SHUF2(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, v4i{i0, i1, i2, i3})
#endif
inline v4 splat(float x) {
    return v4{x, x, x, x};
}
#else
struct v4 {
    float f[4];
    float& operator[](int i) { return f[i]; }
    float operator[](int i) const { return f[i]; }
};
inline v4 operator+(v4 a, v4 b) {
    return {{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}};
}
inline v4 operator-(v4 a, v4 b) {
    return {{a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}};
}
inline v4 operator*(v4 a, v4 b) {
    return {{a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}};
}
inline v4 operator-(v4 a) {
    return {{-a[0], -a[1], -a[2], -a[3]}};
}
inline v4 splat(float x) {
    return {{x, x, x, x}};
}
inline v4 fft_shuf2(v4 a, v4 b, int i0, int i1, int i2, int i3) {
    auto pick = [&](int i) { return i < 4 ? a[i] : b[i - 4]; };
    return {{pick(i0), pick(i1), pick(i2), pick(i3)}};
}
#define FFT_SHUF1(a, i0, i1, i2, i3) fft_shuf2(a, a, i0, i1, i2, i3)
#define FFT_SHUF2(a, b, i0, i1, i2, i3) fft_shuf2(a, b, i0, i1, i2, i3)
#endif

inline v4 load(const float* p) {
    v4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store(float* p, v4 v) {
    std::memcpy(p, &v, sizeof v);
}
inline v4 reverse(v4 a) {
    return FFT_SHUF1(a, 3, 2, 1, 0);
}
// Lanes of a four-float block read backwards from p[3] down to p[0].
inline v4 loadReversed(const float* p) {
    return reverse(load(p));
}
inline void storeReversed(float* p, v4 v) {
    store(p, reverse(v));
}

// Rows r0 ... r3 become columns.
inline void transpose(v4& r0, v4& r1, v4& r2, v4& r3) {
    v4 t0 = FFT_SHUF2(r0, r1, 0, 4, 1, 5);
    v4 t1 = FFT_SHUF2(r0, r1, 2, 6, 3, 7);
    v4 t2 = FFT_SHUF2(r2, r3, 0, 4, 1, 5);
    v4 t3 = FFT_SHUF2(r2, r3, 2, 6, 3, 7);
    r0 = FFT_SHUF2(t0, t2, 0, 1, 4, 5);
    r1 = FFT_SHUF2(t0, t2, 2, 3, 6, 7);
    r2 = FFT_SHUF2(t1, t3, 0, 1, 4, 5);
    r3 = FFT_SHUF2(t1, t3, 2, 3, 6, 7);
}

// ---- constant tables (built once, while the library loads) --------------------------------

// log2 of the smallest and largest complex sub-transform a radix-4 pass works on.
constexpr int kMinPassLog = 3;   // 8
constexpr int kMaxPassLog = 11;  // 2048

extern float g_passTable[];
extern int g_passOffset[kMaxPassLog + 1];
extern float g_splitTable[];
extern int g_splitOffset[13];

// Twiddles of one radix-4 pass over sub-length n: six arrays of n/4 floats,
// Re and Im of w^p, w^2p, w^3p with w = e^(-2 pi i / n), p = 0 ... n/4 - 1.
inline const float* passTwiddles(int log2n) {
    return g_passTable + g_passOffset[log2n];
}

// log2 of the complex transforms that start with an 8-point first pass: 128 and 256 points
// (the 256- and 512-point real transforms).
// Twiddles of that pass over length n: fourteen arrays of n/8 floats, Re and Im of w^(c p)
// for c = 1 ... 7 (array 2c-2 and 2c-1), w = e^(-2 pi i / n), p = 0 ... n/8 - 1. Four
// neighbouring p are one vector load: the pass runs four butterflies p at once. The table of
// 128 points comes first, that of 256 follows it.
constexpr int kPass8MinLog = 7;
constexpr int kPass8MaxLog = 8;
extern float g_pass8Table[];
inline const float* pass8Twiddles(int log2n) {
    return g_pass8Table + (log2n == kPass8MinLog ? 0 : 14 * (1 << kPass8MinLog) / 8);
}

// cos(2 pi k / N) and sin(2 pi k / N) for k = 0 ... N/4 (two arrays of N/4 + 1 floats, the
// cosines first): the twiddles that split a half-size complex transform into a real one.
inline const float* splitTwiddles(int log2N) {
    return g_splitTable + g_splitOffset[log2N];
}

// ---- prime-factor tables (built by the compiler) -------------------------------------------
// Mixed size N = P * M: element (i, j) of the P x M array is sample (M i + P j) mod N (computed
// where it is read, not tabled); bin q of row spectrum p is X[(M (M^-1 mod P) p +
// P (P^-1 mod M) q) mod N] (the output map).

constexpr uint32_t inverseMod(uint32_t a, uint32_t m) {
    for (uint32_t x = 1; x < m; ++x) {
        if ((a * x) % m == 1) return x;
    }
    return 0;
}

// Row 0 is transformed as a real row into half-complex order from M = 32 on; a 16-point real
// row would need an 8-point complex transform, which the passes do not provide, so that row is
// transformed as a complex one with zero imaginary parts.
constexpr bool realRow0(uint32_t m) {
    return m >= 32;
}

// The output gather: half-complex output o is sign[o] times element index[o] of the row
// spectra: rows a = 0 ... (P-1)/2 of Re and Im, M floats each, at 2aM and (2a+1)M (row 0,
// when real, as one half-complex spectrum of M floats); the other rows follow from
// X[N - k] = conj X[k].
template <uint32_t P, uint32_t M>
struct MixedGather {
    uint16_t index[P * M];
    float sign[P * M];
};

template <uint32_t P, uint32_t M>
constexpr MixedGather<P, M> makeMixedGather() {
    constexpr uint32_t n = P * M;
    const uint32_t mInvP = inverseMod(M % P, P);
    const uint32_t pInvM = inverseMod(P % M, M);
    const uint32_t rows = (P - 1) / 2;
    uint16_t reSrc[n] = {}, imSrc[n] = {};
    float imSign[n] = {};
    for (uint32_t a = 0; a < P; ++a) {
        for (uint32_t q = 0; q < M; ++q) {
            const uint32_t k = (M * mInvP * a + P * pInvM * q) % n;
            if (a == 0 && realRow0(M)) {
                // Re B[q] = h[q] or h[M - q], Im B[q] = -h[M - q] below M/2, h[q] above.
                reSrc[k] = static_cast<uint16_t>(q <= M / 2 ? q : M - q);
                imSrc[k] = static_cast<uint16_t>(q < M / 2 ? M - q : q);
                imSign[k] = q == 0 || q == M / 2 ? 0.0f : (q < M / 2 ? -1.0f : 1.0f);
            } else if (a <= rows) {
                reSrc[k] = static_cast<uint16_t>(2 * a * M + q);
                imSrc[k] = static_cast<uint16_t>((2 * a + 1) * M + q);
                imSign[k] = 1.0f;
            } else {
                const uint32_t a2 = P - a, q2 = (M - q) % M;
                reSrc[k] = static_cast<uint16_t>(2 * a2 * M + q2);
                imSrc[k] = static_cast<uint16_t>((2 * a2 + 1) * M + q2);
                imSign[k] = -1.0f;
            }
        }
    }
    MixedGather<P, M> g{};
    for (uint32_t k = 0; k <= n / 2; ++k) {
        g.index[k] = reSrc[k];
        g.sign[k] = 1.0f;
        if (k != 0 && k != n / 2) {
            g.index[n - k] = imSrc[k];
            g.sign[n - k] = -imSign[k];
        }
    }
    return g;
}

template <uint32_t P, uint32_t M>
constexpr MixedGather<P, M> kMixedGather = makeMixedGather<P, M>();

// The input gather of the native inverse of N = 5 M points: the row spectra B_a[q] = Y[k] at
// k = (M (M^-1 mod 5) a + 5 (5^-1 mod M) q) mod N of the complex spectrum Y[k] = y[k] - i y[N-k]
// (Y[0] = y[0], Y[N/2] = y[N/2], Y[N-k] = conj Y[k]) that the half-complex y stands for.
// Slot d of the M * 5 floats is sign[d] times y[index[d]]: row 0 (Hermitian, its inverse is
// real) as one half-complex spectrum of M floats, then rows a = 1, 2 as Im B_a and Re B_a, M
// floats each (exchanged, so that a forward DFT computes their inverse).
template <uint32_t M>
constexpr MixedGather<5, M> makeMixedScatter() {
    constexpr uint32_t n = 5 * M;
    const uint32_t mInvP = inverseMod(M % 5, 5);
    const uint32_t pInvM = inverseMod(5 % M, M);
    // Y[k] as (index, sign) of its real and imaginary parts.
    uint16_t reIdx[n] = {}, imIdx[n] = {};
    float imSign[n] = {};
    for (uint32_t k = 0; k < n; ++k) {
        if (k == 0 || k == n / 2) {
            reIdx[k] = static_cast<uint16_t>(k);
        } else if (k < n / 2) {
            reIdx[k] = static_cast<uint16_t>(k);
            imIdx[k] = static_cast<uint16_t>(n - k);
            imSign[k] = -1.0f;
        } else {
            reIdx[k] = static_cast<uint16_t>(n - k);
            imIdx[k] = static_cast<uint16_t>(k);
            imSign[k] = 1.0f;
        }
    }
    MixedGather<5, M> g{};
    for (uint32_t a = 0; a < 3; ++a) {
        for (uint32_t q = 0; q < M; ++q) {
            const uint32_t k = (M * mInvP * a + 5 * pInvM * q) % n;
            if (a == 0) {
                // h[q] = Re B0[q] up to M/2, h[M - q] = -Im B0[q] below it.
                if (q <= M / 2) {
                    g.index[q] = reIdx[k];
                    g.sign[q] = 1.0f;
                }
                if (q != 0 && q < M / 2) {
                    g.index[M - q] = imIdx[k];
                    g.sign[M - q] = -imSign[k];
                }
            } else {
                const uint32_t base = (2 * a - 1) * M;
                g.index[base + q] = imIdx[k];
                g.sign[base + q] = imSign[k];
                g.index[base + M + q] = reIdx[k];
                g.sign[base + M + q] = 1.0f;
            }
        }
    }
    return g;
}

template <uint32_t M>
constexpr MixedGather<5, M> kMixedScatter = makeMixedScatter<M>();

// Builds every table; repeated calls do nothing. Runs from the plan builders, which run while
// the library loads, so no transform ever finds the tables unbuilt.
void buildTables();

}  // namespace fft_detail

#endif
