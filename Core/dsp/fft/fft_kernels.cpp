// The transforms of orv_fft.
//
// Power of two, N = 2M: the N real samples are read as M complex ones z[t] = x[2t] + i x[2t+1],
// transformed by a complex FFT of M points and split into the half-complex spectrum. The
// complex FFT is self-sorting (Stockham): each pass reads one buffer and writes the other in
// natural order, so there is no bit-reversal step, and every pass runs four butterflies at
// once on four-lane vectors. The first pass is of 8 points for M = 128 and 256 (of 4 otherwise),
// then radix-4 passes while more than 16 points remain, and a last pass of 16, 8 or 4 points.
// Complex data is kept split (all real parts, then all imaginary parts). The inverse merges
// the spectrum into the M-point one with real and imaginary parts exchanged and runs the same
// complex FFT, whose last pass writes the interleaved samples.
//
// Mixed sizes, N = P * M with P in {5, 15} and M a power of two (Good-Thomas): a real P-point
// DFT runs down every column of the P x M array, whose element (i, j) is sample
// (M i + P j) mod N (loaded at steps of P, with the places constant for the registered size),
// an M-point complex FFT along each of the (P + 1) / 2 rows that the real input's symmetry
// leaves, and the bins are picked from the row spectra into the half-complex order by a table
// the compiler builds. The inverse of 5 * M points runs the same steps backwards: the bins
// are picked into the row spectra, the rows are inverse-transformed and an inverse 5-point
// DFT down each column stores the samples at their places. The inverse of 15 * M points folds
// the spectrum into its Hartley form, runs the forward transform and folds the result as it
// picks the bins (the Hartley transform is its own inverse).
#include "dsp/common/orv_common.h"
#include "dsp/fft/fft.h"
#include "dsp/fft/fft_internal.h"

using namespace fft_detail;

#if defined(__GNUC__)
#define FFT_NOINLINE __attribute__((noinline))
#define FFT_INLINE inline __attribute__((always_inline))
// Full unrolling of the mixed sizes' loads and gathers turns every index into a constant.
#define FFT_UNROLL_ALL _Pragma("GCC unroll 64")
#else
#define FFT_NOINLINE
#define FFT_INLINE inline
#define FFT_UNROLL_ALL
#endif

namespace {

// ---- complex FFT passes -------------------------------------------------------------------

inline void cmul(v4& re, v4& im, v4 wr, v4 wi) {
    v4 t = re * wr - im * wi;
    im = re * wi + im * wr;
    re = t;
}

// y0 = a + b + c + d, y1 = a - ib - c + id, y2 = a - b + c - d, y3 = a + ib - c - id.
struct Butterfly4 {
    v4 r0, i0, r1, i1, r2, i2, r3, i3;
    Butterfly4(v4 ar, v4 ai, v4 br, v4 bi, v4 cr, v4 ci, v4 dr, v4 di) {
        v4 s0r = ar + cr, s0i = ai + ci, d0r = ar - cr, d0i = ai - ci;
        v4 s1r = br + dr, s1i = bi + di, d1r = br - dr, d1i = bi - di;
        r0 = s0r + s1r;
        i0 = s0i + s1i;
        r2 = s0r - s1r;
        i2 = s0i - s1i;
        r1 = d0r + d1i;
        i1 = d0i - d1r;
        r3 = d0r - d1i;
        i3 = d0i + d1r;
    }
};

// First pass over the whole length n = M (stride 1), four butterflies p ... p+3 at a time; the
// outputs of butterfly p go to 4p ... 4p+3, so each group of results is transposed on the way
// out. With Interleaved the input is the real block x, read as z[t] = x[2t] + i x[2t+1].
template <bool Interleaved, int log2n>
FFT_INLINE void passFirst(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    constexpr int n = 1 << log2n;
    constexpr int m = n / 4;
    const float* tw = passTwiddles(log2n);
    for (int p = 0; p < m; p += 4) {
        v4 re[4], im[4];
        for (int r = 0; r < 4; ++r) {
            const int j = p + r * m;
            if (Interleaved) {
                v4 lo = load(inRe + 2 * j), hi = load(inRe + 2 * j + 4);
                re[r] = FFT_SHUF2(lo, hi, 0, 2, 4, 6);
                im[r] = FFT_SHUF2(lo, hi, 1, 3, 5, 7);
            } else {
                re[r] = load(inRe + j);
                im[r] = load(inIm + j);
            }
        }
        Butterfly4 b(re[0], im[0], re[1], im[1], re[2], im[2], re[3], im[3]);
        cmul(b.r1, b.i1, load(tw + p), load(tw + m + p));
        cmul(b.r2, b.i2, load(tw + 2 * m + p), load(tw + 3 * m + p));
        cmul(b.r3, b.i3, load(tw + 4 * m + p), load(tw + 5 * m + p));
        transpose(b.r0, b.r1, b.r2, b.r3);
        transpose(b.i0, b.i1, b.i2, b.i3);
        float* oR = outRe + 4 * p;
        float* oI = outIm + 4 * p;
        store(oR, b.r0);
        store(oR + 4, b.r1);
        store(oR + 8, b.r2);
        store(oR + 12, b.r3);
        store(oI, b.i0);
        store(oI + 4, b.i1);
        store(oI + 8, b.i2);
        store(oI + 12, b.i3);
    }
}

// 8-point DFT of x[0 ... 7] into y[0 ... 7] (natural order) on four lanes: two 4-point DFTs
// (even and odd inputs), the odd half times e^(-2 pi i c / 8).
inline void dft8(const v4* xr, const v4* xi, v4* yr, v4* yi) {
    const v4 r = splat(0.70710678118654752f);
    Butterfly4 e(xr[0], xi[0], xr[2], xi[2], xr[4], xi[4], xr[6], xi[6]);
    Butterfly4 o(xr[1], xi[1], xr[3], xi[3], xr[5], xi[5], xr[7], xi[7]);
    const v4 o1r = r * (o.r1 + o.i1), o1i = r * (o.i1 - o.r1);
    const v4 o2r = o.i2, o2i = -o.r2;
    const v4 o3r = r * (o.i3 - o.r3), o3i = -(r * (o.r3 + o.i3));
    yr[0] = e.r0 + o.r0;
    yi[0] = e.i0 + o.i0;
    yr[1] = e.r1 + o1r;
    yi[1] = e.i1 + o1i;
    yr[2] = e.r2 + o2r;
    yi[2] = e.i2 + o2i;
    yr[3] = e.r3 + o3r;
    yi[3] = e.i3 + o3i;
    yr[4] = e.r0 - o.r0;
    yi[4] = e.i0 - o.i0;
    yr[5] = e.r1 - o1r;
    yi[5] = e.i1 - o1i;
    yr[6] = e.r2 - o2r;
    yi[6] = e.i2 - o2i;
    yr[7] = e.r3 - o3r;
    yi[7] = e.i3 - o3i;
}

// First pass of 8 points over the whole length n (stride 1): butterfly p takes points
// p + r n/8 (r = 0 ... 7), and its output c, times w^(c p), goes to 8p + c; four butterflies
// at once, each group of four outputs transposed on the way out. With Interleaved the input
// is the real block x, read as z[t] = x[2t] + i x[2t+1].
template <bool Interleaved, int log2n>
void passFirst8(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    constexpr int m = (1 << log2n) / 8;
    const float* tw = pass8Twiddles(log2n);
    for (int p = 0; p < m; p += 4) {
        v4 xr[8], xi[8], yr[8], yi[8];
        for (int r = 0; r < 8; ++r) {
            const int j = p + r * m;
            if (Interleaved) {
                v4 lo = load(inRe + 2 * j), hi = load(inRe + 2 * j + 4);
                xr[r] = FFT_SHUF2(lo, hi, 0, 2, 4, 6);
                xi[r] = FFT_SHUF2(lo, hi, 1, 3, 5, 7);
            } else {
                xr[r] = load(inRe + j);
                xi[r] = load(inIm + j);
            }
        }
        dft8(xr, xi, yr, yi);
        for (int c = 1; c < 8; ++c) {
            cmul(yr[c], yi[c], load(tw + (2 * c - 2) * m + p), load(tw + (2 * c - 1) * m + p));
        }
        for (int g = 0; g < 8; g += 4) {
            transpose(yr[g], yr[g + 1], yr[g + 2], yr[g + 3]);
            transpose(yi[g], yi[g + 1], yi[g + 2], yi[g + 3]);
            for (int lane = 0; lane < 4; ++lane) {
                store(outRe + 8 * (p + lane) + g, yr[g + lane]);
                store(outIm + 8 * (p + lane) + g, yi[g + lane]);
            }
        }
    }
}

// The twiddles e^(-2 pi i b c / 16), b, c = 1 ... 3, of a 16-point DFT, broadcast once per
// pass (b or c = 0 has no twiddle).
struct Twiddles16 {
    v4 r[4][4], i[4][4];
    Twiddles16() {
        const float* tw = passTwiddles(4);  // w^(b c) at tw[(2b-2)*4 + c], tw[(2b-1)*4 + c]
        for (int b = 1; b < 4; ++b) {
            for (int c = 1; c < 4; ++c) {
                r[b][c] = splat(tw[(2 * b - 2) * 4 + c]);
                i[b][c] = splat(tw[(2 * b - 1) * 4 + c]);
            }
        }
    }
};

// 16-point DFT of x[0 ... 15] into y[0 ... 15] (natural order) on four lanes, as 4 x 4:
// 4-point DFTs over inputs b, b+4, b+8, b+12, the twiddles e^(-2 pi i b c / 16), and 4-point
// DFTs across b that give outputs c, c+4, c+8, c+12.
inline void dft16(const v4* xr, const v4* xi, v4* yr, v4* yi, const Twiddles16& w) {
    v4 fr[4][4], fi[4][4];  // [b][c]
    for (int b = 0; b < 4; ++b) {
        Butterfly4 f(xr[b], xi[b], xr[b + 4], xi[b + 4], xr[b + 8], xi[b + 8], xr[b + 12],
                     xi[b + 12]);
        fr[b][0] = f.r0;
        fi[b][0] = f.i0;
        fr[b][1] = f.r1;
        fi[b][1] = f.i1;
        fr[b][2] = f.r2;
        fi[b][2] = f.i2;
        fr[b][3] = f.r3;
        fi[b][3] = f.i3;
        if (b != 0) {
            for (int c = 1; c < 4; ++c) cmul(fr[b][c], fi[b][c], w.r[b][c], w.i[b][c]);
        }
    }
    for (int c = 0; c < 4; ++c) {
        Butterfly4 y(fr[0][c], fi[0][c], fr[1][c], fi[1][c], fr[2][c], fi[2][c], fr[3][c],
                     fi[3][c]);
        yr[c] = y.r0;
        yi[c] = y.i0;
        yr[c + 4] = y.r1;
        yi[c + 4] = y.i1;
        yr[c + 8] = y.r2;
        yi[c + 8] = y.i2;
        yr[c + 12] = y.r3;
        yi[c + 12] = y.i3;
    }
}

// A later pass over sub-length n (>= 8) with stride s (>= 4): butterfly p of every one of the
// s interleaved sub-transforms; the four lanes are four neighbouring sub-transforms.
template <int log2n, int s>
void passMiddle(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    constexpr int m = (1 << log2n) / 4;
    const float* tw = passTwiddles(log2n);
    for (int p = 0; p < m; ++p) {
        const v4 w1r = splat(tw[p]), w1i = splat(tw[m + p]);
        const v4 w2r = splat(tw[2 * m + p]), w2i = splat(tw[3 * m + p]);
        const v4 w3r = splat(tw[4 * m + p]), w3i = splat(tw[5 * m + p]);
        const int ia = s * p, ib = s * (p + m), ic = s * (p + 2 * m), id = s * (p + 3 * m);
        const int o0 = s * 4 * p, o1 = o0 + s, o2 = o1 + s, o3 = o2 + s;
        for (int q = 0; q < s; q += 4) {
            Butterfly4 b(load(inRe + ia + q), load(inIm + ia + q), load(inRe + ib + q),
                         load(inIm + ib + q), load(inRe + ic + q), load(inIm + ic + q),
                         load(inRe + id + q), load(inIm + id + q));
            cmul(b.r1, b.i1, w1r, w1i);
            cmul(b.r2, b.i2, w2r, w2i);
            cmul(b.r3, b.i3, w3r, w3i);
            store(outRe + o0 + q, b.r0);
            store(outIm + o0 + q, b.i0);
            store(outRe + o1 + q, b.r1);
            store(outIm + o1 + q, b.i1);
            store(outRe + o2 + q, b.r2);
            store(outIm + o2 + q, b.i2);
            store(outRe + o3 + q, b.r3);
            store(outIm + o3 + q, b.i3);
        }
    }
}

// Where the last pass puts four results e ... e+3: split (Re at outRe, Im at outIm) or, with
// SwappedOut, as the inverse's interleaved samples x[2e] = Im, x[2e+1] = Re at outRe (the
// inverse runs its complex transform with real and imaginary parts exchanged).
template <bool SwappedOut>
inline void storeResult(float* outRe, float* outIm, int e, v4 re, v4 im) {
    if (SwappedOut) {
        store(outRe + 2 * e, FFT_SHUF2(im, re, 0, 4, 1, 5));
        store(outRe + 2 * e + 4, FFT_SHUF2(im, re, 2, 6, 3, 7));
    } else {
        store(outRe + e, re);
        store(outIm + e, im);
    }
}

// Last pass when four points remain (stride s = M/4): twiddles are all 1.
template <bool SwappedOut, int s>
void passLast4(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    for (int q = 0; q < s; q += 4) {
        Butterfly4 b(load(inRe + q), load(inIm + q), load(inRe + s + q), load(inIm + s + q),
                     load(inRe + 2 * s + q), load(inIm + 2 * s + q), load(inRe + 3 * s + q),
                     load(inIm + 3 * s + q));
        storeResult<SwappedOut>(outRe, outIm, q, b.r0, b.i0);
        storeResult<SwappedOut>(outRe, outIm, s + q, b.r1, b.i1);
        storeResult<SwappedOut>(outRe, outIm, 2 * s + q, b.r2, b.i2);
        storeResult<SwappedOut>(outRe, outIm, 3 * s + q, b.r3, b.i3);
    }
}

// Last pass when eight points remain (stride s = M/8): a plain 8-point DFT of the eight
// interleaved sub-transforms, split into two 4-point DFTs (even and odd inputs).
template <bool SwappedOut, int s>
void passLast8(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    const v4 r = splat(0.70710678118654752f);
    for (int q = 0; q < s; q += 4) {
        Butterfly4 e(load(inRe + q), load(inIm + q), load(inRe + 2 * s + q), load(inIm + 2 * s + q),
                     load(inRe + 4 * s + q), load(inIm + 4 * s + q), load(inRe + 6 * s + q),
                     load(inIm + 6 * s + q));
        Butterfly4 o(load(inRe + s + q), load(inIm + s + q), load(inRe + 3 * s + q),
                     load(inIm + 3 * s + q), load(inRe + 5 * s + q), load(inIm + 5 * s + q),
                     load(inRe + 7 * s + q), load(inIm + 7 * s + q));
        // Odd half times e^(-2 pi i c / 8), c = 1, 2, 3.
        const v4 o1r = r * (o.r1 + o.i1), o1i = r * (o.i1 - o.r1);
        const v4 o2r = o.i2, o2i = -o.r2;
        const v4 o3r = r * (o.i3 - o.r3), o3i = -(r * (o.r3 + o.i3));
        storeResult<SwappedOut>(outRe, outIm, q, e.r0 + o.r0, e.i0 + o.i0);
        storeResult<SwappedOut>(outRe, outIm, s + q, e.r1 + o1r, e.i1 + o1i);
        storeResult<SwappedOut>(outRe, outIm, 2 * s + q, e.r2 + o2r, e.i2 + o2i);
        storeResult<SwappedOut>(outRe, outIm, 3 * s + q, e.r3 + o3r, e.i3 + o3i);
        storeResult<SwappedOut>(outRe, outIm, 4 * s + q, e.r0 - o.r0, e.i0 - o.i0);
        storeResult<SwappedOut>(outRe, outIm, 5 * s + q, e.r1 - o1r, e.i1 - o1i);
        storeResult<SwappedOut>(outRe, outIm, 6 * s + q, e.r2 - o2r, e.i2 - o2i);
        storeResult<SwappedOut>(outRe, outIm, 7 * s + q, e.r3 - o3r, e.i3 - o3i);
    }
}

// Last pass when sixteen points remain (stride s = M/16, at least 4): a plain 16-point DFT of
// the sixteen interleaved sub-transforms.
template <bool SwappedOut, int s>
void passLast16(const float* inRe, const float* inIm, float* outRe, float* outIm) {
    const Twiddles16 w16;
    for (int q = 0; q < s; q += 4) {
        v4 xr[16], xi[16], yr[16], yi[16];
        for (int b = 0; b < 16; ++b) {
            xr[b] = load(inRe + b * s + q);
            xi[b] = load(inIm + b * s + q);
        }
        dft16(xr, xi, yr, yi, w16);
        for (int c = 0; c < 16; ++c) storeResult<SwappedOut>(outRe, outIm, c * s + q, yr[c], yi[c]);
    }
}

// The passes of an M = 2^log2M point transform: the first (stride 1), radix-4 passes while
// more than 16 points remain, then one last pass of 16, 8 or 4 points. The first pass is of
// 8 points for M = 128 and 256 (8 then 16, and 8, 4 then 8 points; a first pass of 16 points
// spills more than it saves), of 4 elsewhere; M = 64 (the 128-point real transform) keeps 4
// then 16 points.
constexpr int firstPassLog(int log2M) {
    return log2M == kPass8MinLog || log2M == kPass8MaxLog ? 3 : 2;
}
constexpr int passCount(int log2M) {
    int count = 1;
    for (int l = log2M - firstPassLog(log2M); l >= 5; l -= 2) ++count;
    return count + 1;
}

// Complex DFT of M = 2^log2M points (M >= 16). The result lands in target (Re at target,
// Im at target + M; with SwappedOut as the inverse's interleaved samples, see storeResult);
// other is the second buffer of 2M floats. The input must not be the buffer the first pass
// writes: that is target for an odd pass count, other for an even one.
// The passes after the first: radix-4 passes while more than 16 points remain (l = log2 of
// the sub-length, s the stride), then the last pass into target.
template <bool SwappedOut, int M, int l, int s>
FFT_INLINE void passesAfterFirst(float* const* bufs, int cur, float* target) {
    const float* in = bufs[cur];
    if constexpr (l >= 5) {
        float* next = bufs[cur ^ 1];
        passMiddle<l, s>(in, in + M, next, next + M);
        passesAfterFirst<SwappedOut, M, l - 2, s * 4>(bufs, cur ^ 1, target);
    } else if constexpr (l == 4) {
        passLast16<SwappedOut, s>(in, in + M, target, target + M);
    } else if constexpr (l == 3) {
        passLast8<SwappedOut, s>(in, in + M, target, target + M);
    } else {
        passLast4<SwappedOut, s>(in, in + M, target, target + M);
    }
}

template <bool Interleaved, bool SwappedOut, int log2M>
void complexDft(const float* inRe, const float* inIm, float* target, float* other) {
    constexpr int M = 1 << log2M;
    float* bufs[2];
    if constexpr (passCount(log2M) & 1) {
        bufs[0] = target;
        bufs[1] = other;
    } else {
        bufs[0] = other;
        bufs[1] = target;
    }
    constexpr int first = firstPassLog(log2M);
    if constexpr (first == 3) {
        passFirst8<Interleaved, log2M>(inRe, inIm, bufs[0], bufs[0] + M);
    } else {
        passFirst<Interleaved, log2M>(inRe, inIm, bufs[0], bufs[0] + M);
    }
    passesAfterFirst<SwappedOut, M, log2M - first, 1 << first>(bufs, 0, target);
}

// The same for a size known only at run time (4 <= log2M <= 11).
template <bool Interleaved, bool SwappedOut = false>
void complexDft(const float* inRe, const float* inIm, float* target, float* other, int log2M) {
    switch (log2M) {
        case 4:
            return complexDft<Interleaved, SwappedOut, 4>(inRe, inIm, target, other);
        case 5:
            return complexDft<Interleaved, SwappedOut, 5>(inRe, inIm, target, other);
        case 6:
            return complexDft<Interleaved, SwappedOut, 6>(inRe, inIm, target, other);
        case 7:
            return complexDft<Interleaved, SwappedOut, 7>(inRe, inIm, target, other);
        case 8:
            return complexDft<Interleaved, SwappedOut, 8>(inRe, inIm, target, other);
        case 9:
            return complexDft<Interleaved, SwappedOut, 9>(inRe, inIm, target, other);
        case 10:
            return complexDft<Interleaved, SwappedOut, 10>(inRe, inIm, target, other);
        default:
            return complexDft<Interleaved, SwappedOut, 11>(inRe, inIm, target, other);
    }
}

// ---- real split and merge -----------------------------------------------------------------

// For the short rows of the mixed sizes (N = 32 and 64) the vector loops of the split and the
// merge run up to bin N/4 included, whose general formula gives the values of its special case
// (up to the sign of a zero), so that neither the special case nor a scalar tail is left; the
// longer transforms keep both and their results bit for bit.
template <int log2N>
constexpr bool kLastBinInVectors = log2N <= 6;

// The M-point complex spectrum Z of z[t] = x[2t] + i x[2t+1] (split, zr and zi) becomes the
// half-complex spectrum y of x, every bin multiplied by scale. Bins k and M - k are formed
// from the same four numbers and written back over them, so y may be zr (with zi = zr + M).
template <int log2N>
void splitToHalfComplex(const float* zr, const float* zi, float* y, float scale) {
    constexpr int N = 1 << log2N, M = N / 2, Q = M / 2;
    const float* cs = splitTwiddles(log2N);
    const float* sn = cs + (N / 4 + 1);
    const float h = 0.5f * scale;
    {
        const float a = zr[0], b = zi[0];
        y[0] = scale * (a + b);
        y[M] = scale * (a - b);
        if constexpr (!kLastBinInVectors<log2N>) {
            const float c = zr[Q], d = zi[Q];
            y[Q] = scale * c;
            y[N - Q] = scale * d;
        }
    }
    const v4 hv = splat(h);
    int k = 1;
    for (; k + 3 < (kLastBinInVectors<log2N> ? Q + 1 : Q); k += 4) {
        const v4 a = load(zr + k), b = load(zi + k);
        const v4 c = loadReversed(zr + M - k - 3), d = loadReversed(zi + M - k - 3);
        const v4 cr = load(cs + k), sr = load(sn + k);
        const v4 er = a + c, ei = b - d, orr = b + d, oi = c - a;
        const v4 wr = cr * orr + sr * oi, wi = cr * oi - sr * orr;
        store(y + k, hv * (er + wr));
        store(y + M + k, hv * (ei - wi));
        storeReversed(y + M - k - 3, hv * (er - wr));
        storeReversed(y + N - k - 3, -(hv * (ei + wi)));
    }
    for (; k < Q; ++k) {
        const float a = zr[k], b = zi[k], c = zr[M - k], d = zi[M - k];
        const float cr = cs[k], sr = sn[k];
        const float er = a + c, ei = b - d, orr = b + d, oi = c - a;
        const float wr = cr * orr + sr * oi, wi = cr * oi - sr * orr;
        y[k] = h * (er + wr);
        y[M + k] = h * (ei - wi);
        y[M - k] = h * (er - wr);
        y[N - k] = -(h * (ei + wi));
    }
}

// The inverse of the split: from the half-complex y, the M-point spectrum whose unscaled
// inverse DFT is z[t] = x[2t] + i x[2t+1], written with real and imaginary parts exchanged
// (re receives Im, im receives Re) so that a forward DFT computes the inverse. Same in-place
// property as the split: re may be y, with im = y + M.
template <int log2N>
void halfComplexToSwapped(const float* y, float* re, float* im) {
    constexpr int N = 1 << log2N, M = N / 2, Q = M / 2;
    const float* cs = splitTwiddles(log2N);
    const float* sn = cs + (N / 4 + 1);
    {
        const float y0 = y[0], yM = y[M];
        im[0] = y0 + yM;
        re[0] = y0 - yM;
        if constexpr (!kLastBinInVectors<log2N>) {
            const float a = y[Q], b = y[N - Q];
            im[Q] = 2.0f * a;
            re[Q] = 2.0f * b;
        }
    }
    int k = 1;
    for (; k + 3 < (kLastBinInVectors<log2N> ? Q + 1 : Q); k += 4) {
        const v4 a = load(y + k), nb = loadReversed(y + N - k - 3);
        const v4 c = loadReversed(y + M - k - 3), nd = load(y + M + k);
        const v4 cr = load(cs + k), sr = load(sn + k);
        // b = -y[N-k], d = -y[M+k]
        const v4 er = a + c, ei = nd - nb, dr = a - c, di = -(nb + nd);
        const v4 orr = dr * cr - di * sr, oi = dr * sr + di * cr;
        store(im + k, er - oi);
        store(re + k, ei + orr);
        storeReversed(im + M - k - 3, er + oi);
        storeReversed(re + M - k - 3, orr - ei);
    }
    for (; k < Q; ++k) {
        const float a = y[k], b = -y[N - k], c = y[M - k], d = -y[M + k];
        const float cr = cs[k], sr = sn[k];
        const float er = a + c, ei = b - d, dr = a - c, di = b + d;
        const float orr = dr * cr - di * sr, oi = dr * sr + di * cr;
        im[k] = er - oi;
        re[k] = ei + orr;
        im[M - k] = er + oi;
        re[M - k] = orr - ei;
    }
}

// The split and the merge of a size known only at run time (5 <= log2N <= 12): the sizes are
// template arguments so that the loops run with constant bounds and offsets.
void splitToHalfComplex(const float* zr, const float* zi, float* y, int log2N, float scale) {
    switch (log2N) {
        case 5:
            return splitToHalfComplex<5>(zr, zi, y, scale);
        case 6:
            return splitToHalfComplex<6>(zr, zi, y, scale);
        case 7:
            return splitToHalfComplex<7>(zr, zi, y, scale);
        case 8:
            return splitToHalfComplex<8>(zr, zi, y, scale);
        case 9:
            return splitToHalfComplex<9>(zr, zi, y, scale);
        case 10:
            return splitToHalfComplex<10>(zr, zi, y, scale);
        case 11:
            return splitToHalfComplex<11>(zr, zi, y, scale);
        default:
            return splitToHalfComplex<12>(zr, zi, y, scale);
    }
}

void halfComplexToSwapped(const float* y, float* re, float* im, int log2N) {
    switch (log2N) {
        case 5:
            return halfComplexToSwapped<5>(y, re, im);
        case 6:
            return halfComplexToSwapped<6>(y, re, im);
        case 7:
            return halfComplexToSwapped<7>(y, re, im);
        case 8:
            return halfComplexToSwapped<8>(y, re, im);
        case 9:
            return halfComplexToSwapped<9>(y, re, im);
        case 10:
            return halfComplexToSwapped<10>(y, re, im);
        case 11:
            return halfComplexToSwapped<11>(y, re, im);
        default:
            return halfComplexToSwapped<12>(y, re, im);
    }
}

// ---- power-of-two transforms --------------------------------------------------------------

template <int Cap>
FFT_NOINLINE void forwardPow2(const float* src, float* dst, int log2N) {
    alignas(16) float tmp[Cap];
    const int N = 1 << log2N, M = N / 2, log2M = log2N - 1;
    // The first pass reads all of src before anything is written to dst, so src may be dst.
    float* final = (passCount(log2M) & 1) ? tmp : dst;
    float* other = final == tmp ? dst : tmp;
    complexDft<true>(src, nullptr, final, other, log2M);
    splitToHalfComplex(final, final + M, dst, log2N, 1.0f / static_cast<float>(N));
}

template <int Cap>
FFT_NOINLINE void inversePow2(const float* src, float* dst, int log2N) {
    alignas(16) float tmp[Cap];
    const int N = 1 << log2N, M = N / 2, log2M = log2N - 1;
    const bool odd = passCount(log2M) & 1;
    if (log2N >= 8) {
        // The last pass writes the interleaved samples into dst; the merged spectrum goes where
        // the first pass does not write. (Measured no faster for 128 points, which therefore
        // interleaves in a loop of its own.)
        float* start = odd ? tmp : dst;
        halfComplexToSwapped(src, start, start + M, log2N);
        complexDft<false, true>(start, start + M, dst, tmp, log2M);
        return;
    }
    float* start = odd ? dst : tmp;
    halfComplexToSwapped(src, start, start + M, log2N);
    complexDft<false>(start, start + M, tmp, dst, log2M);
    const float* zr = tmp + M;  // real parts of z (exchanged back)
    const float* zi = tmp;
    for (int t = 0; t < M; t += 4) {
        const v4 r = load(zr + t), i = load(zi + t);
        store(dst + 2 * t, FFT_SHUF2(r, i, 0, 4, 1, 5));
        store(dst + 2 * t + 4, FFT_SHUF2(r, i, 2, 6, 3, 7));
    }
}

// ---- mixed sizes --------------------------------------------------------------------------

// Process-wide scratch of the mixed sizes: the folded spectrum of an inverse, the row spectra
// ((P + 1) * M floats), the second buffer of the row transforms and an all-zero imaginary row
// for a complex row 0.
alignas(64) float g_folded[480];
alignas(64) float g_rowSpectra[512];
alignas(64) float g_rowOther[128];
alignas(16) const float g_zeroRow[64] = {};

// Row i, columns j ... j+3 of the P x M array of an N-point block x: x[(M i + P j) mod N]
// and the three samples that follow it at steps of P (mod N).
inline v4 loadColumns(const float* x, int i, int j, int M, int P, int N) {
    const auto wrap = [N](int t) { return t >= N ? t - N : t; };
    const int b = wrap(M * i + P * j);
    return v4{x[b], x[wrap(b + P)], x[wrap(b + 2 * P)], x[wrap(b + 3 * P)]};
}

// Real 5-point DFT down four columns at once of the 5 x M array of src; written to the rows of
// w (stride M) as A0, Re A1, Im A1, Re A2, Im A2 with A_p = sum x_i e^(-2 pi i i p / 5).
// M is a template argument and the loop is unrolled, so every sample's place is a constant.
template <int M>
void columns5(const float* src, float* w) {
    constexpr int N = 5 * M;
    const v4 c1 = splat(0.30901699437494742f), c2 = splat(-0.80901699437494742f);
    const v4 s1 = splat(0.95105651629515357f), s2 = splat(0.58778525229247313f);
    FFT_UNROLL_ALL
    for (int j = 0; j < M; j += 4) {
        float* col = w + j;
        const v4 x0 = loadColumns(src, 0, j, M, 5, N), x1 = loadColumns(src, 1, j, M, 5, N);
        const v4 x2 = loadColumns(src, 2, j, M, 5, N), x3 = loadColumns(src, 3, j, M, 5, N);
        const v4 x4 = loadColumns(src, 4, j, M, 5, N);
        const v4 s14 = x1 + x4, d14 = x1 - x4, s23 = x2 + x3, d23 = x2 - x3;
        store(col, x0 + s14 + s23);
        store(col + M, x0 + c1 * s14 + c2 * s23);
        store(col + 2 * M, -(s1 * d14 + s2 * d23));
        store(col + 3 * M, x0 + c2 * s14 + c1 * s23);
        store(col + 4 * M, s1 * d23 - s2 * d14);
    }
}

struct Cv {
    v4 r, i;
};

// Complex 5-point DFT outputs 0, 1, 2 of a real input (3 and 4 are their conjugates).
inline void real5(const v4 x[5], v4& a0, Cv& a1, Cv& a2) {
    const v4 c1 = splat(0.30901699437494742f), c2 = splat(-0.80901699437494742f);
    const v4 s1 = splat(0.95105651629515357f), s2 = splat(0.58778525229247313f);
    const v4 s14 = x[1] + x[4], d14 = x[1] - x[4], s23 = x[2] + x[3], d23 = x[2] - x[3];
    a0 = x[0] + s14 + s23;
    a1 = {x[0] + c1 * s14 + c2 * s23, -(s1 * d14 + s2 * d23)};
    a2 = {x[0] + c2 * s14 + c1 * s23, s1 * d23 - s2 * d14};
}

// Complex 3-point DFT.
inline void dft3(Cv u0, Cv u1, Cv u2, Cv& y0, Cv& y1, Cv& y2) {
    const v4 half = splat(0.5f), h = splat(0.86602540378443865f);
    const v4 sr = u1.r + u2.r, si = u1.i + u2.i;
    const v4 tr = u0.r - half * sr, ti = u0.i - half * si;
    const v4 dr = h * (u1.r - u2.r), di = h * (u1.i - u2.i);
    y0 = {u0.r + sr, u0.i + si};
    y1 = {tr + di, ti - dr};
    y2 = {tr - di, ti + dr};
}

// Real 15-point DFT down four columns at once of the 15 x M array of src, as a 3 x 5
// prime-factor transform:
// sample (5 i + 3 j) mod 15 is element (i, j); real 5-point DFTs along j, 3-point DFTs along
// i, and bin k of the result is element (k mod 3, k mod 5). Written over the columns as
// A0, then Re and Im of A1 ... A7.
void columns15(const float* src, float* w, int M) {
    const int N = 15 * M;
    for (int j = 0; j < M; j += 4) {
        float* col = w + j;
        v4 f0[3];
        Cv f1[3], f2[3];
        for (int i = 0; i < 3; ++i) {
            v4 x[5];
            for (int jj = 0; jj < 5; ++jj)
                x[jj] = loadColumns(src, (5 * i + 3 * jj) % 15, j, M, 15, N);
            real5(x, f0[i], f1[i], f2[i]);
        }
        // Column q = 0 has real inputs.
        const v4 half = splat(0.5f), h = splat(0.86602540378443865f);
        const v4 x0 = f0[0] + f0[1] + f0[2];
        const v4 t5 = f0[0] - half * (f0[1] + f0[2]);
        const v4 i5 = h * (f0[1] - f0[2]);  // X5 = t5 + i i5
        Cv y10, y11, y12, y20, y21, y22;
        dft3(f1[0], f1[1], f1[2], y10, y11, y12);  // X6, X1, X11
        dft3(f2[0], f2[1], f2[2], y20, y21, y22);  // X12, X7, X2
        store(col, x0);
        store(col + 1 * M, y11.r);  // A1 = X1
        store(col + 2 * M, y11.i);
        store(col + 3 * M, y22.r);  // A2 = X2
        store(col + 4 * M, y22.i);
        store(col + 5 * M, y20.r);  // A3 = conj X12
        store(col + 6 * M, -y20.i);
        store(col + 7 * M, y12.r);  // A4 = conj X11
        store(col + 8 * M, -y12.i);
        store(col + 9 * M, t5);  // A5 = X5
        store(col + 10 * M, i5);
        store(col + 11 * M, y10.r);  // A6 = X6
        store(col + 12 * M, y10.i);
        store(col + 13 * M, y21.r);  // A7 = X7
        store(col + 14 * M, y21.i);
    }
}

constexpr int log2Exact(uint32_t m) {
    int l = 0;
    while ((1u << l) < m) ++l;
    return l;
}

// Four values picked from the row spectra by the output table.
inline v4 gather4(const float* src, const uint16_t* idx) {
    return v4{src[idx[0]], src[idx[1]], src[idx[2]], src[idx[3]]};
}

// Forward transform of N = P * M points from src to dst (src may be dst; it is read before
// dst is written), every bin times scale. With Hartley the result is folded on the way out
// (dst[k], dst[N-k] = y[k] - y[N-k], y[k] + y[N-k], see foldInto) and not scaled: what the
// inverse needs. The sizes are template arguments, so the gather's places are constants.
template <bool Hartley, uint32_t P, uint32_t M>
void forwardMixed(float* work, const float* src, float* dst, float scale) {
    constexpr int N = static_cast<int>(P * M);
    constexpr int log2M = log2Exact(M);
    if (P == 5) {
        columns5<M>(src, work);
    } else {
        columns15(src, work, M);
    }
    if (realRow0(M)) {
        // Row 0 is real: an M/2-point complex transform and the split.
        float* final = (passCount(log2M - 1) & 1) ? g_rowOther : g_rowSpectra + M;
        float* other = final == g_rowOther ? g_rowSpectra + M : g_rowOther;
        complexDft<true, false, log2Exact(M) - 1>(work, nullptr, final, other);
        splitToHalfComplex<log2Exact(M)>(final, final + M / 2, g_rowSpectra, 1.0f);
    } else {
        complexDft<false, false, log2Exact(M)>(work, g_zeroRow, g_rowSpectra, g_rowOther);
    }
    for (uint32_t a = 1; a <= (P - 1) / 2; ++a) {
        complexDft<false, false, log2Exact(M)>(work + (2 * a - 1) * M, work + 2 * a * M,
                                               g_rowSpectra + 2 * a * M, g_rowOther);
    }
    constexpr const MixedGather<P, M>& G = kMixedGather<P, M>;
    const uint16_t* g = G.index;
    const float* sg = G.sign;
    if (!Hartley) {
        const v4 sc = splat(scale);
        FFT_UNROLL_ALL
        for (int o = 0; o < N; o += 4) {
            store(dst + o, gather4(g_rowSpectra, g + o) * (load(sg + o) * sc));
        }
        return;
    }
    // Bins k ... k+3 with their mirrors N-k-3 ... N-k four at a time, the rest one by one;
    // bins 0 and N/2 are not folded.
    constexpr int H = N / 2;
    int k = 1;
    FFT_UNROLL_ALL
    for (; k + 3 < H; k += 4) {
        const v4 a = gather4(g_rowSpectra, g + k) * load(sg + k);
        const v4 b = reverse(gather4(g_rowSpectra, g + N - k - 3) * load(sg + N - k - 3));
        store(dst + k, a - b);
        storeReversed(dst + N - k - 3, a + b);
    }
    for (; k < H; ++k) {
        const float a = g_rowSpectra[g[k]] * sg[k], b = g_rowSpectra[g[N - k]] * sg[N - k];
        dst[k] = a - b;
        dst[N - k] = a + b;
    }
    dst[0] = g_rowSpectra[g[0]] * sg[0];
    dst[H] = g_rowSpectra[g[H]] * sg[H];
}

// Native inverse of N = 5 M points from src to dst (src may overlap dst in any way: it is read
// whole first). The half-complex input is picked into the row spectra (kMixedScatter), the
// rows are inverse-transformed (row 0 as a real M-point inverse, rows 1 and 2 as complex
// M-point DFTs of the exchanged parts), and an inverse real 5-point DFT down each column
// gives the samples, stored at their places (M i + 5 j) mod N. The rows 3 and 4 are the
// conjugates of 2 and 1 and enter the columns as the doubled real parts below.
template <uint32_t M>
void inverseMixed5(float* work, const float* src, float* dst) {
    constexpr int N = static_cast<int>(5 * M);
    constexpr int H = static_cast<int>(M / 2);
    float* in = g_folded;  // 5 M floats picked from src
    constexpr const MixedGather<5, M>& G = kMixedScatter<M>;
    FFT_UNROLL_ALL
    for (int d = 0; d < N; d += 4) {
        store(in + d, gather4(src, G.index + d) * load(G.sign + d));
    }
    // Row 0: the real inverse of its half-complex spectrum, as the power-of-two inverse does it:
    // merged into an M/2-point spectrum (in work), transformed into g_rowSpectra: odd samples
    // at 0 ... M/2 - 1, even ones at M/2 ... M - 1.
    halfComplexToSwapped<log2Exact(M)>(in, work, work + H);
    float* rows = g_rowSpectra;
    complexDft<false, false, log2Exact(M) - 1>(work, work + H, rows, g_rowOther);
    // Rows 1 and 2: Im a_p at rows + (2p - 1) M, Re a_p at rows + 2p M.
    complexDft<false, false, log2Exact(M)>(in + M, in + 2 * M, rows + M, g_rowOther);
    complexDft<false, false, log2Exact(M)>(in + 3 * M, in + 4 * M, rows + 3 * M, g_rowOther);
    // The doubling of the imaginary parts is folded into the sines (2 s i = s (2 i) exactly).
    const v4 two = splat(2.0f);
    const v4 c1 = splat(0.30901699437494742f), c2 = splat(-0.80901699437494742f);
    const v4 s1 = splat(2.0f * 0.95105651629515357f), s2 = splat(2.0f * 0.58778525229247313f);
    const auto wrap = [](int t) { return t >= N ? t - N : t; };
    FFT_UNROLL_ALL
    for (int j = 0; j < static_cast<int>(M); j += 8) {
        const v4 odd = load(rows + j / 2), even = load(rows + H + j / 2);
        const v4 a0s[2] = {FFT_SHUF2(even, odd, 0, 4, 1, 5), FFT_SHUF2(even, odd, 2, 6, 3, 7)};
        FFT_UNROLL_ALL
        for (int h = 0; h < 2; ++h) {
            const int jj = j + 4 * h;
            const v4 a0 = a0s[h];
            const v4 r1 = two * load(rows + 2 * M + jj), i1 = load(rows + M + jj);
            const v4 r2 = two * load(rows + 4 * M + jj), i2 = load(rows + 3 * M + jj);
            const v4 e1 = a0 + c1 * r1 + c2 * r2, e2 = a0 + c2 * r1 + c1 * r2;
            const v4 o1 = s1 * i1 + s2 * i2, o2 = s2 * i1 - s1 * i2;
            const v4 x[5] = {a0 + r1 + r2, e1 - o1, e2 - o2, e2 + o2, e1 + o1};
            FFT_UNROLL_ALL
            for (int i = 0; i < 5; ++i) {
                const int b = wrap(static_cast<int>(M) * i + 5 * jj);
                dst[b] = x[i][0];
                dst[wrap(b + 5)] = x[i][1];
                dst[wrap(b + 10)] = x[i][2];
                dst[wrap(b + 15)] = x[i][3];
            }
        }
    }
}

// Runs forwardMixed for a mixed size n; false for any other n.
template <bool Hartley>
bool forwardMixedSize(uint32_t n, float* work, const float* src, float* dst, float scale) {
    switch (n) {
        case 160:
            forwardMixed<Hartley, 5, 32>(work, src, dst, scale);
            return true;
        case 240:
            forwardMixed<Hartley, 15, 16>(work, src, dst, scale);
            return true;
        case 320:
            forwardMixed<Hartley, 5, 64>(work, src, dst, scale);
            return true;
        case 480:
            forwardMixed<Hartley, 15, 32>(work, src, dst, scale);
            return true;
        default:
            return false;
    }
}

// d[k], d[N-k] = y[k] - y[N-k], y[k] + y[N-k] for 1 <= k < N/2 (d[0], d[N/2] as in y): the
// half-complex spectrum in Hartley order, whose forward transform, folded the same way, is
// the inverse transform.
void foldInto(const float* y, float* d, int N) {
    const int H = N / 2;
    d[0] = y[0];
    d[H] = y[H];
    int k = 1;
    for (; k + 3 < H; k += 4) {
        const v4 a = load(y + k), b = loadReversed(y + N - k - 3);
        store(d + k, a - b);
        storeReversed(d + N - k - 3, a + b);
    }
    for (; k < H; ++k) {
        const float a = y[k], b = y[N - k];
        d[k] = a - b;
        d[N - k] = a + b;
    }
}

// log2 of a supported power-of-two size, or -1.
int pow2Log(uint32_t n) {
    if (n < 32 || n > FFT_MAX_SIZE || (n & (n - 1)) != 0) return -1;
    return log2Exact(n);
}

bool mixedSize(uint32_t n) {
    return n == 160 || n == 240 || n == 320 || n == 480;
}

bool overlaps(const float* a, const float* b, uint32_t n) {
    return a != b && a < b + n && b < a + n;
}

}  // namespace

void fft_RealForward(fft_Plan* handle, const float* src, float* dst) {
    if (handle == nullptr || src == nullptr || dst == nullptr) return;
    const uint32_t n = handle->n;
    const int l = pow2Log(n);
    if (l >= 0) {
        if (l <= 9) {
            forwardPow2<512>(src, dst, l);
        } else {
            forwardPow2<FFT_MAX_SIZE>(src, dst, l);
        }
        return;
    }
    if (handle->tables != nullptr &&
        forwardMixedSize<false>(n, static_cast<float*>(handle->tables), src, dst,
                                1.0f / static_cast<float>(n))) {
        return;
    }
    if (src != dst) common_CopyFloats(src, dst, static_cast<int32_t>(n));
}

void fft_RealInverse(fft_Plan* handle, const float* src, float* dst) {
    if (handle == nullptr || src == nullptr || dst == nullptr) return;
    const uint32_t n = handle->n;
    const int l = pow2Log(n);
    if (l >= 0) {
        // The power-of-two inverse reads src pair by pair while writing dst: it works from
        // src directly unless the two ranges partly overlap.
        if (overlaps(src, dst, n)) {
            common_CopyFloats(src, dst, static_cast<int32_t>(n));
            src = dst;
        }
        if (l <= 9) {
            inversePow2<512>(src, dst, l);
        } else {
            inversePow2<FFT_MAX_SIZE>(src, dst, l);
        }
        return;
    }
    if (handle->tables != nullptr && (n == 160 || n == 320)) {
        if (n == 160) {
            inverseMixed5<32>(static_cast<float*>(handle->tables), src, dst);
        } else {
            inverseMixed5<64>(static_cast<float*>(handle->tables), src, dst);
        }
        return;
    }
    if (handle->tables != nullptr && mixedSize(n)) {
        // The mixed sizes fold src into scratch first, so src may overlap dst in any way.
        foldInto(src, g_folded, static_cast<int>(n));
        forwardMixedSize<true>(n, static_cast<float*>(handle->tables), g_folded, dst, 1.0f);
        return;
    }
    if (src != dst) common_CopyFloats(src, dst, static_cast<int32_t>(n));
}
