// Add-back filter blocks (Sayla, Lenza, Vivra): creation, coefficient sets and processing.
#include "dsp/featurefilter/featurefilter.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_lanes.h"

namespace {

// The coefficient pointer is stored as the first float of the set; both set types are plain
// runs of floats, so the set's address is the address of its first word.
const common_FirstOrderCoefs* AsFirstOrder(const float* c) {
    return reinterpret_cast<const common_FirstOrderCoefs*>(c);
}
const common_BiquadCoefs* AsBiquad(const float* c) {
    return reinterpret_cast<const common_BiquadCoefs*>(c);
}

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
    f->coefs = nullptr;
    *out = f;
    return ORV_OK;
}

void featurefilter_SetFirstOrder(orv_FeatureFilter* f, const common_FirstOrderCoefs* c) {
    if (f == nullptr) return;
    f->coefs = c == nullptr ? nullptr : &c->b0;
    f->state[0] = 0.0f;
}

void featurefilter_SetBiquad(orv_FeatureFilter* f, const common_BiquadCoefs* c) {
    if (f == nullptr) return;
    f->coefs = c == nullptr ? nullptr : &c->b0;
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
    common_ScaleFloats(x, n, 4.0f * f->level);
    return ORV_OK;
}

void featurefilter_RenderSideBySide(orv_FeatureFilter* const* f, const bool* firstOrder,
                                    float* const* x, int32_t count, int32_t n) {
    if (f == nullptr || firstOrder == nullptr || x == nullptr || n <= 0) return;
    if (count > COMMON_MAX_LANES) count = COMMON_MAX_LANES;
    float asSection[COMMON_MAX_LANES][5];
    common_Lane lanes[COMMON_MAX_LANES];
    float scale[COMMON_MAX_LANES];
    int32_t used = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (Check(f[k], x[k]) != ORV_OK) continue;
        const float* coefs = f[k]->coefs;
        if (firstOrder[k]) {
            float* c = asSection[used];
            c[0] = coefs[0];
            c[1] = coefs[1];
            c[2] = 0.0f;
            c[3] = coefs[2];
            c[4] = 0.0f;
            coefs = c;
        }
        lanes[used] = {x[k], coefs, f[k]->state};
        scale[used] = firstOrder[k] ? f[k]->level : 4.0f * f[k]->level;
        ++used;
    }
    if (used == 0) return;
    common_BiquadCascadeLanes(lanes, used, n, 0, 1);
    for (int32_t k = 0; k < used; ++k) common_ScaleFloats(lanes[k].x, n, scale[k]);
}

int32_t featurefilter_AddBackFirstOrder(orv_FeatureFilter* f, float* x, float* scratch, int32_t n) {
    int32_t status = Check(f, x);
    if (status == ORV_OK && scratch == nullptr) status = ORV_ERR_RANGE;
    if (status != ORV_OK || n <= 0 || f->enable == 0) return status;
    common_CopyFloats(x, scratch, n);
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
    featurefilter_Add(x, scratch, n);
    return ORV_OK;
}

void featurefilter_Add(float* x, const float* y, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] += y[i];
}
