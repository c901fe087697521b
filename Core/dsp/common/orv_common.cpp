// orv_common: the sample-buffer primitives (copy, scale, mix, biquad and first-order runs).
#include "dsp/common/orv_common.h"

#include <cstdint>
#include <cstring>

#include "dsp/common/orv_lanes.h"

namespace {

constexpr uint8_t kVersion[4] = {4, 2, 0, 0};

using common_detail::BiquadDF2TStep;
using common_detail::Flush;

// One step of each other recursion, grouped as their coefficient conventions define them.
struct FirstOrderDF2TStep {
    float b0, b1, c2;
    float s;
    inline float operator()(float x) {
        const float y = b0 * x + s;
        s = c2 * y + b1 * x;
        return y;
    }
};

struct BiquadDF1Step {
    float b0, b1, b2, c3, c4;
    float x1, x2, y1, y2;
    inline float operator()(float x) {
        const float y = (((b0 * x + b1 * x1) + b2 * x2) + c3 * y1) + c4 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct FirstOrderDF1Step {
    float b0, b1, c2;
    float x1, y1;
    inline float operator()(float x) {
        const float y = (b0 * x + b1 * x1) + c2 * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// Runs a recursion over x in place, four samples a step with a scalar tail. The samples are
// still taken strictly in order, so the unrolling changes nothing but the loop overhead.
template <class Step>
inline void RunInPlace(float* x, int32_t n, Step& step) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x[i] = step(x[i]);
        x[i + 1] = step(x[i + 1]);
        x[i + 2] = step(x[i + 2]);
        x[i + 3] = step(x[i + 3]);
    }
    for (; i < n; ++i) x[i] = step(x[i]);
}

}  // namespace

void common_CopyFloats(const float* src, float* dst, int32_t n) {
    if (n <= 0) return;
    // Compared as addresses: the two ranges may or may not belong to one array.
    if (reinterpret_cast<uintptr_t>(dst) < reinterpret_cast<uintptr_t>(src)) {
        // dst below src: forwards, each element is read before a later write can reach it.
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            dst[i] = src[i];
            dst[i + 1] = src[i + 1];
            dst[i + 2] = src[i + 2];
            dst[i + 3] = src[i + 3];
        }
        for (; i < n; ++i) dst[i] = src[i];
    } else {
        // dst above (or at) src: backwards from the last element.
        int32_t i = n;
        for (; i >= 4; i -= 4) {
            dst[i - 1] = src[i - 1];
            dst[i - 2] = src[i - 2];
            dst[i - 3] = src[i - 3];
            dst[i - 4] = src[i - 4];
        }
        for (; i > 0; --i) dst[i - 1] = src[i - 1];
    }
}

void common_ScaleFloats(float* x, int32_t n, float gain) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        x[i] = x[i] * gain;
        x[i + 1] = x[i + 1] * gain;
        x[i + 2] = x[i + 2] * gain;
        x[i + 3] = x[i + 3] * gain;
    }
    for (; i < n; ++i) x[i] = x[i] * gain;
}

void common_ClampFloats(float* x, int32_t n, float c) {
    // The operand order keeps a NaN: each comparison is false for it and selects x itself.
    const float lo = -c;
    for (int32_t i = 0; i < n; ++i) {
        const float t = c < x[i] ? c : x[i];
        x[i] = lo > t ? lo : t;
    }
}

void common_BiquadDF2T(float* x, int32_t n, const common_BiquadCoefs* c, float* state) {
    BiquadDF2TStep step{c->b0, c->b1, c->b2, c->c3, c->c4, state[0], state[1]};
    RunInPlace(x, n, step);
    state[0] = Flush(step.s0);
    state[1] = Flush(step.s1);
}

void common_FirstOrderDF2T(float* x, int32_t n, const common_FirstOrderCoefs* c, float* state) {
    FirstOrderDF2TStep step{c->b0, c->b1, c->c2, state[0]};
    RunInPlace(x, n, step);
    state[0] = Flush(step.s);
}

void common_BiquadDF1(float* x, int32_t n, const common_BiquadCoefs* c, float* state) {
    BiquadDF1Step step{c->b0, c->b1, c->b2, c->c3, c->c4, state[0], state[1], state[2], state[3]};
    RunInPlace(x, n, step);
    // Only the newest output is flushed; the delayed words follow it within two samples.
    state[0] = step.x1;
    state[1] = step.x2;
    state[2] = Flush(step.y1);
    state[3] = step.y2;
}

void common_FirstOrderDF1(float* x, int32_t n, const common_FirstOrderCoefs* c, float* state) {
    FirstOrderDF1Step step{c->b0, c->b1, c->c2, state[0], state[1]};
    RunInPlace(x, n, step);
    state[0] = step.x1;
    state[1] = Flush(step.y1);
}

void common_BiquadCascade(float* x, int32_t n, const float* coefs, float* state,
                          int32_t nSections) {
    const int32_t sections = nSections > 0 ? nSections : 0;
    if (sections >= 2 && n > 0) {
        // Several sections: the lane kernel overlaps them as a wavefront, with the bits of
        // running them one after the other.
        const common_Lane lane = {x, coefs, state};
        common_BiquadCascadeLanes(&lane, 1, n, 0, sections);
        common_ScaleFloats(x, n, coefs[5 * sections]);
        return;
    }
    for (int32_t i = 0; i < sections; ++i) {
        // The block holds plain floats; take each section out as a record.
        common_BiquadCoefs c;
        std::memcpy(&c, coefs + 5 * i, sizeof c);
        common_BiquadDF2T(x, n, &c, state + 2 * i);
    }
    common_ScaleFloats(x, n, coefs[5 * sections]);
}

void common_Fir(const float* in, int32_t n, const float* taps, int32_t nTaps, float* out,
                float* history) {
    // Nothing to filter: the history stays as it was (a negative count would otherwise shift
    // it by a bogus amount).
    if (n <= 0 || nTaps < 1) return;
    const int32_t L = nTaps - 1;

    // Outputs whose window still reaches back into the history.
    const int32_t head = n < L ? n : L;
    for (int32_t i = 0; i < head; ++i) {
        float acc = 0.0f;
        for (int32_t k = L; k >= 0; --k) {
            const int32_t j = i - k;
            const float v = j >= 0 ? in[j] : history[L + j];
            acc = acc + taps[k] * v;
        }
        out[i] = acc;
    }

    // Outputs fed from the block alone, four at a time; each keeps its own oldest-first sum.
    int32_t i = head;
    for (; i + 4 <= n; i += 4) {
        float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
        for (int32_t k = L; k >= 0; --k) {
            const float t = taps[k];
            const float* p = in + (i - k);
            a0 = a0 + t * p[0];
            a1 = a1 + t * p[1];
            a2 = a2 + t * p[2];
            a3 = a3 + t * p[3];
        }
        out[i] = a0;
        out[i + 1] = a1;
        out[i + 2] = a2;
        out[i + 3] = a3;
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (int32_t k = L; k >= 0; --k) acc = acc + taps[k] * in[i - k];
        out[i] = acc;
    }

    common_ScaleFloats(out, n, taps[nTaps]);

    if (L == 0) return;
    if (n < L) {
        common_CopyFloats(history + n, history, L - n);
        common_CopyFloats(in, history + (L - n), n);
    } else {
        common_CopyFloats(in + (n - L), history, L);
    }
}

int32_t common_SetCascadeCoefs(common_IirCascade* r, int32_t order, const float* coefs) {
    if (r == nullptr || coefs == nullptr) return ORV_ERR_RANGE;
    if (order < 0 || order > r->maxOrder) return ORV_ERR_RANGE;
    r->coefs = coefs;
    const int32_t old = r->sections;
    r->sections = (order + 1) / 2;
    r->live = r->sections;
    r->drain = 0;
    // Sections coming into use start from rest; those already running keep their state so a
    // coefficient swap does not click.
    for (int32_t s = old < 0 ? 0 : old; s < r->sections; ++s) {
        r->state[2 * s] = 0.0f;
        r->state[2 * s + 1] = 0.0f;
    }
    return ORV_OK;
}

void common_SetLiveSections(common_IirCascade* r) {
    if (r == nullptr || r->coefs == nullptr) return;
    static const float kUnit[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int32_t live = r->sections;
    while (live > 0 && std::memcmp(r->coefs + 5 * (live - 1), kUnit, sizeof kUnit) == 0) --live;
    const int32_t running = r->live > r->drain ? r->live : r->drain;
    if (live < running) r->drain = running;
    r->live = live;
}

uint32_t common_GetVersion(int32_t i) {
    if (i < 0 || i > 3) return 0;
    return kVersion[i];
}
