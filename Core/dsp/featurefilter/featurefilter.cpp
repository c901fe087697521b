// Add-back filter blocks (Sayla, Lenza, Vivra): creation, coefficient sets and processing.
#include "dsp/featurefilter/featurefilter.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

namespace {

// The coefficient pointer is stored as the first float of the set; both set types are plain
// runs of floats, so the set's address is the address of its first word.
const common_FirstOrderCoefs* AsFirstOrder(const float* c) {
    return reinterpret_cast<const common_FirstOrderCoefs*>(c);
}
const common_BiquadCoefs* AsBiquad(const float* c) {
    return reinterpret_cast<const common_BiquadCoefs*>(c);
}

// Null pointers are tested first, so a null block is never dereferenced for its coefficients. The
// length is left to the callers, which treat n <= 0 as a no-op.
int32_t Check(const orv_FeatureFilter* f, const float* x) {
    if (f == nullptr || x == nullptr) return ORV_ERR_RANGE;
    if (f->coefs == nullptr) return ORV_ERR_UNSUPPORTED;
    return ORV_OK;
}

}  // namespace

int32_t featurefilter_Create(orv_FeatureFilter** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    // The size asked for already carries the slack for rounding the start up to 8 bytes.
    static const orv_Piece piece =
        orv_PlainPiece(sizeof(orv_FeatureFilter), featurefilter_kAllocBytes, orv_kPieceZero);
    void* p;
    const int32_t status = orv_ObtainPieces(&piece, 1, block, alloc, ctx, &p);
    if (status != ORV_OK) return status;
    auto* f = static_cast<orv_FeatureFilter*>(p);
    f->enable = 1;
    f->level = 0.4f;
    // Check turns null coefficients into ORV_ERR_UNSUPPORTED, so a new block refuses to render
    // until a set is installed.
    f->coefs = nullptr;
    *out = f;
    return ORV_OK;
}

void featurefilter_SetFirstOrder(orv_FeatureFilter* f, const common_FirstOrderCoefs* c) {
    if (f == nullptr) return;
    // Keeps the address of the set, not its values, so the set must stay alive while installed. A
    // null set puts the block back into the refusing state.
    f->coefs = c == nullptr ? nullptr : &c->b0;
    f->state[0] = 0.0f;
}

void featurefilter_SetBiquad(orv_FeatureFilter* f, const common_BiquadCoefs* c) {
    if (f == nullptr) return;
    f->coefs = c == nullptr ? nullptr : &c->b0;
    // Both delay words are cleared, because history built under the previous coefficients would
    // otherwise leak into the first samples of the new set.
    f->state[0] = 0.0f;
    f->state[1] = 0.0f;
}

int32_t featurefilter_RenderFirstOrder(orv_FeatureFilter* f, float* x, int32_t n) {
    const int32_t status = Check(f, x);
    if (status != ORV_OK || n <= 0) return status;
    common_FirstOrderDF2T(x, n, AsFirstOrder(f->coefs), f->state);
    common_ScaleFloats(x, n, f->level);
    return ORV_OK;
}

int32_t featurefilter_RenderBiquad(orv_FeatureFilter* f, float* x, int32_t n) {
    const int32_t status = Check(f, x);
    if (status != ORV_OK || n <= 0) return status;
    common_BiquadDF2T(x, n, AsBiquad(f->coefs), f->state);
    // The default level of 0.4 gives a gain of 1.6 here, against 0.4 for the first-order kind.
    common_ScaleFloats(x, n, 4.0f * f->level);
    return ORV_OK;
}

uint32_t featurefilter_LanesLoad(featurefilter_Lanes* q, orv_FeatureFilter* const f[4],
                                 const bool firstOrder[4]) {
    // Holds the widened first-order sections. It sits outside the loop because coefs[k] points
    // into it until common_V4BiquadLoad has run.
    float asSection[4][5];
    const float* coefs[4] = {};
    const float* state[4] = {};
    alignas(16) float scale[4] = {};
    uint32_t used = 0;
    for (int32_t k = 0; k < 4; ++k) {
        // Cleared before the skip below, so a lane in no use carries a null state pointer into the
        // save.
        q->state[k] = nullptr;
        if (f[k] == nullptr || f[k]->coefs == nullptr) continue;
        const float* c = f[k]->coefs;
        if (firstOrder[k]) {
            asSection[k][0] = c[0];
            asSection[k][1] = c[1];
            asSection[k][2] = 0.0f;
            // The feedback coefficient moves from slot 2 to slot 3, because slot 2 of a biquad set
            // is b2. The zeros in slots 2 and 4 remove the second-order terms.
            asSection[k][3] = c[2];
            asSection[k][4] = 0.0f;
            c = asSection[k];
        }
        coefs[k] = c;
        state[k] = f[k]->state;
        q->state[k] = f[k]->state;
        scale[k] = firstOrder[k] ? f[k]->level : 4.0f * f[k]->level;
        // Blocks in lanes 0 and 2 give 1 | 4 = 5; a result of 0 tells the caller there is nothing
        // to run.
        used |= 1u << k;
    }
    common_V4BiquadLoad(q->q, coefs, state);
    q->scale = common_V4Load(scale);
    return used;
}

void featurefilter_LanesSave(const featurefilter_Lanes* q) {
    common_V4BiquadSave(q->q, q->state);
}

void featurefilter_RenderSideBySide(orv_FeatureFilter* const* f, const bool* firstOrder,
                                    float* const* x, int32_t count, int32_t n) {
    if (f == nullptr || firstOrder == nullptr || x == nullptr || n <= 0) return;
    // Entries beyond the fourth are not processed. With a smaller count the remaining lanes keep
    // their null entries and are skipped by the load.
    if (count > 4) count = 4;
    orv_FeatureFilter* lanesOf[4] = {};
    bool kinds[4] = {};
    float* buf[4] = {};
    for (int32_t k = 0; k < count; ++k) {
        if (Check(f[k], x[k]) != ORV_OK) continue;
        lanesOf[k] = f[k];
        kinds[k] = firstOrder[k];
        buf[k] = x[k];
    }
    featurefilter_Lanes q;
    if (featurefilter_LanesLoad(&q, lanesOf, kinds) == 0) return;
    // Four samples of each buffer at a time, turned into four per-sample vectors and back; the
    // last n % 4 samples and the lanes in no use go through zero-padded rows.
    for (int32_t i = 0; i < n; i += 4) {
        // With n = 10 the passes take m = 4, 4 and 2 samples.
        const int32_t m = n - i < 4 ? n - i : 4;
        common_V4 v[4];
        for (int32_t k = 0; k < 4; ++k) {
            // The direct load reads four floats, so it is used only when four remain; a shorter
            // tail is copied singly to avoid reading past the buffer.
            if (buf[k] != nullptr && m == 4) {
                v[k] = common_V4Load(buf[k] + i);
                continue;
            }
            alignas(16) float t[4] = {};
            for (int32_t j = 0; buf[k] != nullptr && j < m; ++j) t[j] = buf[k][i + j];
            v[k] = common_V4Load(t);
        }
        // Before this, v[k] holds successive samples of buffer k; afterwards v[j] holds sample i +
        // j of all four buffers, the shape one filter step takes.
        common_V4Transpose(v[0], v[1], v[2], v[3]);
        v[0] = featurefilter_LanesStep(q, v[0]);
        // Only samples that exist are stepped. Stepping the zero padding would advance the filter
        // states beyond the block and upset the next call.
        if (m > 1) v[1] = featurefilter_LanesStep(q, v[1]);
        if (m > 2) v[2] = featurefilter_LanesStep(q, v[2]);
        if (m > 3) v[3] = featurefilter_LanesStep(q, v[3]);
        common_V4Transpose(v[0], v[1], v[2], v[3]);
        for (int32_t k = 0; k < 4; ++k) {
            if (buf[k] == nullptr) continue;
            if (m == 4) {
                common_V4Store(buf[k] + i, v[k]);
                continue;
            }
            alignas(16) float t[4];
            common_V4Store(t, v[k]);
            for (int32_t j = 0; j < m; ++j) buf[k][i + j] = t[j];
        }
    }
    featurefilter_LanesSave(&q);
}

int32_t featurefilter_AddBackFirstOrder(orv_FeatureFilter* f, float* x, float* scratch, int32_t n) {
    int32_t status = Check(f, x);
    if (status == ORV_OK && scratch == nullptr) status = ORV_ERR_RANGE;
    if (status != ORV_OK || n <= 0 || f->enable == 0) return status;
    common_CopyFloats(x, scratch, n);
    // The returned status needs no test: f has just passed Check and scratch is known to be
    // non-null.
    featurefilter_RenderFirstOrder(f, scratch, n);
    featurefilter_Add(x, scratch, n);
    return ORV_OK;
}

int32_t featurefilter_AddBackBiquad(orv_FeatureFilter* f, float* x, float* scratch, int32_t n) {
    int32_t status = Check(f, x);
    if (status == ORV_OK && scratch == nullptr) status = ORV_ERR_RANGE;
    if (status != ORV_OK || n <= 0 || f->enable == 0) return status;
    common_CopyFloats(x, scratch, n);
    featurefilter_RenderBiquad(f, scratch, n);
    // The dry signal keeps unity gain: at level 0.4 the result is x plus 1.6 times the filtered x.
    featurefilter_Add(x, scratch, n);
    return ORV_OK;
}

void featurefilter_Add(float* x, const float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] += y[i];
}
