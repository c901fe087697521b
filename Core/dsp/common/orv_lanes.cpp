// Side-by-side biquad cascades in SIMD lanes, and the runner of live cascade sections.
#include "dsp/common/orv_lanes.h"

#include <cstring>

#include "dsp/common/orv_vec4.h"

#define ORV_LANES_SSE2 ORV_VEC4_SSE2

namespace {

// Gains fused into the passes over a lane's samples: `pre` multiplies each sample before the
// first section, `post` each sample after the last one, where the flag is set (a multiply by
// exactly 1.0 is not a no-op for every float, so an unset gain is not applied at all).
struct LaneGains {
    float pre[COMMON_MAX_LANES];
    float post[COMMON_MAX_LANES];
    bool hasPre[COMMON_MAX_LANES];
    bool hasPost[COMMON_MAX_LANES];
};

// The gains alone (no section to run): one pass, the multiplies in their order.
void GainsOnly(float* x, int32_t n, bool hasPre, float pre, bool hasPost, float post) {
    if (hasPre && hasPost) {
        for (int32_t i = 0; i < n; ++i) x[i] = (x[i] * pre) * post;
    } else if (hasPre) {
        common_ScaleFloats(x, n, pre);
    } else if (hasPost) {
        common_ScaleFloats(x, n, post);
    }
}

#if ORV_LANES_SSE2

// A pass runs J consecutive sections of every lane as one wavefront: section j of the pass
// works on sample t - j at step t, so at every step all its sections compute at once, each on
// the output its predecessor produced one step earlier. Every lane of every section performs
// exactly the operations of common_BiquadDF2T on its own samples in order; the skew only lets
// the latency chains of the sections overlap.
//
// Layouts (lanes of a vector; unused lanes compute on zero coefficients, their results are
// dropped):
// - kSpread: one section a vector, lane c = cascade c (any count). Its input comes straight
//   from the previous vector, so a step costs one recursion latency.
// - kPacked2: two cascades, vector m holds sections 2m (lanes 0-1) and 2m + 1 (lanes 2-3).
// - kPacked4: one cascade, vector m holds sections 4m .. 4m + 3.
// A packed vector takes its input through a shuffle, which lengthens the step a little, but
// holds two or four sections: it pays once a pass has more sections than kSpread runs at once.
//
// While the wavefront fills (the first J - 1 steps) and drains (the steps after the last input
// sample), a section whose sample index lies outside 0 .. n - 1 keeps its state untouched.
enum class Layout { kSpread, kPacked2, kPacked4 };

template <Layout kL>
constexpr int32_t kSectionsPerVector = kL == Layout::kSpread    ? 1
                                       : kL == Layout::kPacked2 ? 2
                                                                : 4;

constexpr int32_t kMaxVectors = 4;      // vectors in flight: enough to cover the recursion latency
constexpr int32_t kSpreadSections = 3;  // one or two cascades pack past this many sections

// The coefficients are read from memory at every step (an opaque pointer keeps the compiler
// from holding them in registers), so the states and outputs of every vector in flight stay
// in registers.
#if defined(__GNUC__)
#define ORV_LANES_OPAQUE(p) __asm__("" : "+r"(p))
#else
#define ORV_LANES_OPAQUE(p) ((void)0)
#endif

struct PassIo {
    float* x[COMMON_MAX_LANES];  // null past the last lane
    int32_t lanes;
    int32_t n;
    // The gains this pass applies, per lane (flags false where none).
    bool pre[COMMON_MAX_LANES], post[COMMON_MAX_LANES];
    bool anyPre, anyPost;
    float preGain[COMMON_MAX_LANES], postGain[COMMON_MAX_LANES];
};

// Four samples of a lane from position t (zeros past the end), with the pre gain.
inline common_V4 LoadGroup(const PassIo& io, int32_t lane, int32_t t) {
    const float* x = io.x[lane];
    common_V4 v;
    if (t + 4 <= io.n) {
        v = common_V4Load(x + t);
    } else if (t >= io.n) {
        return common_V4Zero();
    } else {
        alignas(16) float tmp[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; t + i < io.n; ++i) tmp[i] = x[t + i];
        v = common_V4Load(tmp);
    }
    if (io.anyPre && io.pre[lane]) v = common_V4Mul(v, common_V4Set1(io.preGain[lane]));
    return v;
}

// Four output samples of a lane for positions p .. p + 3, with the post gain; only those
// inside 0 .. n - 1 are written.
inline void StoreGroup(const PassIo& io, int32_t lane, int32_t p, common_V4 v) {
    float* x = io.x[lane];
    if (io.anyPost && io.post[lane]) v = common_V4Mul(v, common_V4Set1(io.postGain[lane]));
    if (p >= 0 && p + 4 <= io.n) {
        common_V4Store(x + p, v);
        return;
    }
    alignas(16) float tmp[4];
    common_V4Store(tmp, v);
    for (int32_t i = 0; i < 4; ++i) {
        if (p + i >= 0 && p + i < io.n) x[p + i] = tmp[i];
    }
}

// src[k]: the samples entering the pass at step k of a group, where the first vector takes
// them: kSpread lane c = cascade c; kPacked2 lanes 2-3 = cascades 0-1; kPacked4 lane 0.
template <Layout kL>
inline void Gather(const PassIo& io, int32_t t0, common_V4 src[4]) {
    if (kL == Layout::kSpread && io.lanes > 2) {
        common_V4 r[4];
        for (int32_t l = 0; l < 4; ++l)
            r[l] = l < io.lanes ? LoadGroup(io, l, t0) : common_V4Zero();
        common_V4Transpose(r[0], r[1], r[2], r[3]);
        for (int32_t k = 0; k < 4; ++k) src[k] = r[k];
    } else if (kL == Layout::kSpread && io.lanes == 2) {
        // (L, R) in lanes 0-1; lanes 2-3 carry other samples and are dropped.
        const common_V4 a = LoadGroup(io, 0, t0), b = LoadGroup(io, 1, t0);
        const common_V4 lo = common_V4UnpackLo(a, b), hi = common_V4UnpackHi(a, b);
        src[0] = lo;
        src[1] = common_V4HighHalves(lo, lo);
        src[2] = hi;
        src[3] = common_V4HighHalves(hi, hi);
    } else if (kL == Layout::kPacked2) {
        const common_V4 a = LoadGroup(io, 0, t0), b = LoadGroup(io, 1, t0);
        const common_V4 lo = common_V4UnpackLo(a, b), hi = common_V4UnpackHi(a, b);
        src[0] = common_V4LowHalves(lo, lo);
        src[1] = lo;
        src[2] = common_V4LowHalves(hi, hi);
        src[3] = hi;
    } else {
        // One cascade (kSpread or kPacked4): lane 0.
        const common_V4 a = LoadGroup(io, 0, t0);
        src[0] = a;
        src[1] = common_V4Broadcast<1>(a);
        src[2] = common_V4Broadcast<2>(a);
        src[3] = common_V4Broadcast<3>(a);
    }
}

// o[k]: the last vector after step k of a group; `last` the slot of the pass's last section.
template <Layout kL>
inline void Scatter(const PassIo& io, int32_t p, int32_t last, common_V4 o[4]) {
    if (kL == Layout::kSpread && io.lanes > 2) {
        common_V4Transpose(o[0], o[1], o[2], o[3]);
        for (int32_t l = 0; l < io.lanes; ++l) StoreGroup(io, l, p, o[l]);
    } else if ((kL == Layout::kSpread && io.lanes == 2) || kL == Layout::kPacked2) {
        common_V4 u0, u1;
        if (last == 0) {
            u0 = common_V4LowHalves(o[0], o[1]);
            u1 = common_V4LowHalves(o[2], o[3]);
        } else {
            u0 = common_V4HighHalves(o[0], o[1]);
            u1 = common_V4HighHalves(o[2], o[3]);
        }
        StoreGroup(io, 0, p, common_V4Even(u0, u1));
        StoreGroup(io, 1, p, common_V4Odd(u0, u1));
    } else {
        common_V4Transpose(o[0], o[1], o[2], o[3]);
        StoreGroup(io, 0, p, o[last]);
    }
}

// The input of vector m for the next step, from the outputs of the step before.
template <Layout kL>
inline common_V4 Feed(const common_V4* out, int32_t m, common_V4 src) {
    if constexpr (kL == Layout::kSpread) {
        return m == 0 ? src : out[m - 1];
    } else if constexpr (kL == Layout::kPacked2) {
        return common_V4HighLow(m == 0 ? src : out[m - 1], out[m]);
    } else {
        return common_V4MoveLane0(common_V4RotateUp(out[m]),
                                  m == 0 ? src : common_V4RotateUp(out[m - 1]));
    }
}

// The sections of a pass: coefficients in memory (vector m, coefficient j at k + 4 (5m + j);
// only this array's address goes out of sight, so the states stay in registers).
template <int V>
struct PassStates {
    common_V4 s0[V], s1[V];
};

// One step of vector m: the step of common_BiquadDF2T in every lane.
template <int V>
inline common_V4 SectionStep(PassStates<V>& ps, const float* k, int32_t m, common_V4 x) {
    common_V4Biquad q = {common_V4LoadAligned(k + 20 * m),
                         common_V4LoadAligned(k + 20 * m + 4),
                         common_V4LoadAligned(k + 20 * m + 8),
                         common_V4LoadAligned(k + 20 * m + 12),
                         common_V4LoadAligned(k + 20 * m + 16),
                         ps.s0[m],
                         ps.s1[m]};
    const common_V4 y = common_V4BiquadStep(q, x);
    ps.s0[m] = q.s0;
    ps.s1[m] = q.s1;
    return y;
}

template <Layout kL, int V>
inline void Step(const float* coefs, PassStates<V>& ps, common_V4* out, common_V4 src) {
    const float* k = coefs;
    ORV_LANES_OPAQUE(k);
    // From the last vector down, so each reads its predecessor's previous output.
    for (int32_t m = V - 1; m >= 0; --m) out[m] = SectionStep(ps, k, m, Feed<kL>(out, m, src));
}

// A step in the fill or the drain: lanes whose section has no sample at step t keep their state.
template <Layout kL, int V>
inline void MaskedStep(const float* coefs, PassStates<V>& ps, common_V4* out, common_V4 src,
                       const common_V4* section, int32_t t, int32_t n) {
    // Section j is active while 0 <= t - j < n; the bounds are clamped to a range the float
    // section indices compare exactly in.
    auto clampIndex = [](int64_t v) {
        return static_cast<float>(v < -1 ? -1 : (v > 4 * kMaxVectors ? 4 * kMaxVectors : v));
    };
    const common_V4 lo = common_V4Set1(clampIndex(static_cast<int64_t>(t) - n + 1));
    const common_V4 hi = common_V4Set1(clampIndex(t));
    const float* k = coefs;
    ORV_LANES_OPAQUE(k);
    for (int32_t m = V - 1; m >= 0; --m) {
        const common_V4 active =
            common_V4And(common_V4LessEqual(lo, section[m]), common_V4LessEqual(section[m], hi));
        const common_V4 s0 = ps.s0[m], s1 = ps.s1[m];
        out[m] = SectionStep(ps, k, m, Feed<kL>(out, m, src));
        ps.s0[m] = common_V4Select(active, ps.s0[m], s0);
        ps.s1[m] = common_V4Select(active, ps.s1[m], s1);
    }
}

// Sections first .. first + J - 1 of every lane, J in (P (V - 1), P V].
template <Layout kL, int V>
void Pass(const common_Lane* lanes, const PassIo& io, int32_t first, int32_t J) {
    constexpr int32_t P = kSectionsPerVector<kL>;
    constexpr int32_t kLanesPerSection = 4 / P;
    alignas(16) float coefs[V * 5 * 4];
    PassStates<V> ps;
    common_V4 section[V];
    float* stateOf[V][4];
    // The coefficients go straight into their lanes of `coefs`, the states and section
    // numbers into registers (no staging array read back as vectors).
    for (int32_t m = 0; m < V; ++m) {
        float s0[4] = {}, s1[4] = {}, j[4];
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t slot = c / kLanesPerSection, lane = c % kLanesPerSection;
            const int32_t sec = P * m + slot;
            j[c] = static_cast<float>(sec);
            stateOf[m][c] = nullptr;
            const bool used = sec < J && lane < io.lanes;
            const float* k = used ? lanes[lane].coefs + 5 * (first + sec) : nullptr;
            for (int32_t w = 0; w < 5; ++w) coefs[20 * m + 4 * w + c] = used ? k[w] : 0.0f;
            if (used) {
                stateOf[m][c] = lanes[lane].state + 2 * (first + sec);
                s0[c] = stateOf[m][c][0];
                s1[c] = stateOf[m][c][1];
            }
        }
        ps.s0[m] = common_V4Set(s0[0], s0[1], s0[2], s0[3]);
        ps.s1[m] = common_V4Set(s1[0], s1[1], s1[2], s1[3]);
        section[m] = common_V4Set(j[0], j[1], j[2], j[3]);
    }
    const int32_t n = io.n;
    const int32_t last = (J - 1) % P;  // slot of the last section in vector V - 1
    const int32_t steps = n + J - 1;   // output sample t - (J - 1) leaves at step t
    common_V4 out[V];
    for (int32_t m = 0; m < V; ++m) out[m] = common_V4Zero();
    // With three or four vectors in flight a group's four inputs and outputs wait in memory,
    // which leaves the registers to the recursions; with fewer they fit beside them.
    alignas(16) float srcBuf[16], outBuf[16];
    for (int32_t t0 = 0; t0 < steps; t0 += 4) {
        // Inputs t0 .. t0 + 3 are read before outputs t0 - J + 1 .. t0 - J + 4 are written, so
        // the pass runs in place.
        common_V4 src[4], o[4];
        Gather<kL>(io, t0, src);
        const float* sp = srcBuf;
        float* op = outBuf;
        if constexpr (V >= 3) {
            for (int32_t k = 0; k < 4; ++k) common_V4Store(srcBuf + 4 * k, src[k]);
            ORV_LANES_OPAQUE(sp);
            ORV_LANES_OPAQUE(op);
        }
        auto input = [&](int32_t k) {
            if constexpr (V >= 3) return common_V4LoadAligned(sp + 4 * k);
            return src[k];
        };
        auto output = [&](int32_t k) {
            if constexpr (V >= 3) {
                common_V4Store(op + 4 * k, out[V - 1]);
            } else {
                o[k] = out[V - 1];
            }
        };
        if (t0 >= J - 1 && t0 + 4 <= n) {
            for (int32_t k = 0; k < 4; ++k) {
                Step<kL, V>(coefs, ps, out, input(k));
                output(k);
            }
        } else {
            for (int32_t k = 0; k < 4; ++k) {
                MaskedStep<kL, V>(coefs, ps, out, input(k), section, t0 + k, n);
                output(k);
            }
        }
        if (t0 + 4 > J - 1) {
            if constexpr (V >= 3) {
                for (int32_t k = 0; k < 4; ++k) o[k] = common_V4LoadAligned(op + 4 * k);
            }
            Scatter<kL>(io, t0 - (J - 1), last, o);
        }
    }
    for (int32_t m = 0; m < V; ++m) {
        const common_V4Biquad q = {{}, {}, {}, {}, {}, ps.s0[m], ps.s1[m]};
        common_V4BiquadSave(q, stateOf[m], true);
    }
}

template <Layout kL>
void RunPass(const common_Lane* lanes, const PassIo& io, int32_t first, int32_t J, int32_t v) {
    switch (v) {
        case 1:
            Pass<kL, 1>(lanes, io, first, J);
            break;
        case 2:
            Pass<kL, 2>(lanes, io, first, J);
            break;
        case 3:
            Pass<kL, 3>(lanes, io, first, J);
            break;
        default:
            Pass<kL, 4>(lanes, io, first, J);
            break;
    }
}

// Splits the sections into as few passes of at most kMaxVectors vectors as possible, of even
// size; the pre gains go with the first pass, the post gains with the last.
template <Layout kL>
void RunSections(const common_Lane* lanes, int32_t count, int32_t n, int32_t first,
                 int32_t sections, const LaneGains* g) {
    constexpr int32_t P = kSectionsPerVector<kL>;
    PassIo io = {};
    for (int32_t l = 0; l < count; ++l) io.x[l] = lanes[l].x;
    io.lanes = count;
    io.n = n;
    const int32_t vectors = (sections + P - 1) / P;
    const int32_t passes = (vectors + kMaxVectors - 1) / kMaxVectors;
    int32_t done = 0;
    for (int32_t i = 0; i < passes; ++i) {
        const int32_t v = vectors / passes + (i < vectors % passes ? 1 : 0);
        const int32_t J = sections - done < P * v ? sections - done : P * v;
        io.anyPre = io.anyPost = false;
        for (int32_t l = 0; l < count; ++l) {
            io.pre[l] = g != nullptr && i == 0 && g->hasPre[l];
            io.post[l] = g != nullptr && i == passes - 1 && g->hasPost[l];
            io.preGain[l] = g != nullptr ? g->pre[l] : 1.0f;
            io.postGain[l] = g != nullptr ? g->post[l] : 1.0f;
            io.anyPre = io.anyPre || io.pre[l];
            io.anyPost = io.anyPost || io.post[l];
        }
        RunPass<kL>(lanes, io, first + done, J, (J + P - 1) / P);
        done += J;
    }
}

#endif

// Runs sections [first, first + count) of each lane, with the lane gains of g (may be null).
void RunLanes(const common_Lane* lanes, int32_t lanesCount, int32_t n, int32_t first, int32_t count,
              const LaneGains* g) {
    if (count <= 0) {
        if (g == nullptr) return;
        for (int32_t l = 0; l < lanesCount; ++l)
            GainsOnly(lanes[l].x, n, g->hasPre[l], g->pre[l], g->hasPost[l], g->post[l]);
        return;
    }
#if ORV_LANES_SSE2
    // A few sections run spread; past kSpreadSections one or two cascades are packed.
    if (lanesCount == 1 && count > kSpreadSections) {
        RunSections<Layout::kPacked4>(lanes, 1, n, first, count, g);
    } else if (lanesCount == 2 && count > kSpreadSections) {
        RunSections<Layout::kPacked2>(lanes, 2, n, first, count, g);
    } else {
        RunSections<Layout::kSpread>(lanes, lanesCount, n, first, count, g);
    }
#else
    for (int32_t l = 0; l < lanesCount; ++l) {
        if (g != nullptr && g->hasPre[l]) common_ScaleFloats(lanes[l].x, n, g->pre[l]);
        for (int32_t sec = first; sec < first + count; ++sec) {
            common_BiquadCoefs c;
            std::memcpy(&c, lanes[l].coefs + 5 * sec, sizeof c);
            common_BiquadDF2T(lanes[l].x, n, &c, lanes[l].state + 2 * sec);
        }
        if (g != nullptr && g->hasPost[l]) common_ScaleFloats(lanes[l].x, n, g->post[l]);
    }
#endif
}

}  // namespace

void common_BiquadCascadeLanes(const common_Lane* lanes, int32_t lanesCount, int32_t n,
                               int32_t first, int32_t count) {
    if (lanes == nullptr || lanesCount < 1 || lanesCount > COMMON_MAX_LANES || n <= 0 || count <= 0)
        return;
    RunLanes(lanes, lanesCount, n, first, count, nullptr);
}

void common_RunCascades(common_IirCascade* const* c, float* const* x, int32_t count, int32_t n,
                        const float* preGains) {
    if (c == nullptr || x == nullptr || count < 1 || count > COMMON_MAX_LANES || n <= 0) return;
    common_Lane lanes[COMMON_MAX_LANES];
    LaneGains g = {};
    int32_t run[COMMON_MAX_LANES];
    int32_t used = 0;
    int32_t shared = 0;
    for (int32_t i = 0; i < count; ++i) {
        const bool pre = preGains != nullptr && preGains[i] != 1.0f;
        if (c[i] == nullptr || c[i]->enable == 0 || c[i]->coefs == nullptr) {
            // No cascade to run: only the gain before it.
            if (pre) common_ScaleFloats(x[i], n, preGains[i]);
            continue;
        }
        int32_t r = c[i]->live > c[i]->drain ? c[i]->live : c[i]->drain;
        if (r > c[i]->sections) r = c[i]->sections;
        if (r < 0) r = 0;
        lanes[used] = {x[i], c[i]->coefs, c[i]->state};
        g.hasPre[used] = pre;
        g.pre[used] = pre ? preGains[i] : 1.0f;
        // The final gain is applied even when it is 1.0.
        g.hasPost[used] = true;
        g.post[used] = c[i]->coefs[5 * (c[i]->sections > 0 ? c[i]->sections : 0)];
        c[i]->drain = 0;
        run[used] = r;
        shared = used == 0 || r < shared ? r : shared;
        ++used;
    }
    if (used == 0) return;
    if (shared == 0) {
        // Nothing in common: every cascade runs alone with both its gains.
        for (int32_t l = 0; l < used; ++l) {
            const LaneGains one = {{g.pre[l]}, {g.post[l]}, {g.hasPre[l]}, {g.hasPost[l]}};
            RunLanes(&lanes[l], 1, n, 0, run[l], &one);
        }
        return;
    }
    // The shared sections side by side; a longer cascade's further sections then run alone
    // and take its final gain with them.
    LaneGains sharedGains = g;
    for (int32_t l = 0; l < used; ++l) sharedGains.hasPost[l] = run[l] == shared;
    RunLanes(lanes, used, n, 0, shared, &sharedGains);
    for (int32_t l = 0; l < used; ++l) {
        if (run[l] == shared) continue;
        const LaneGains one = {{1.0f}, {g.post[l]}, {false}, {true}};
        RunLanes(&lanes[l], 1, n, shared, run[l] - shared, &one);
    }
}
