// orv_hporb: setup and processing of the RXHP headphone virtualiser.
#include "dsp/hporb/hporb.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"

namespace {

constexpr uint8_t kVersion[4] = {3, 0, 1, 0};

constexpr float kLfeGain = 0.71f;   // 0.70999998, the voiced LFE level (not 1/sqrt(2))
constexpr float kCrossfeed = 0.5f;  // level of the opposite side's delayed channels

enum : int32_t {
    kLineLeftFront = 0,
    kLineRightFront = 1,
    kLineLeftSurround = 2,
    kLineRightSurround = 3
};

bool IsSetUp(const hporb_State* st) {
    for (const common_BiquadCoefs* f : st->filters) {
        if (f == nullptr) return false;
    }
    if (st->delay < 1 || st->delay > hporb_kMaxDelay) return false;
    for (const float* line : st->inner->lines) {
        if (line == nullptr) return false;
    }
    return true;
}

// Everything but the workspace; the disabled path needs none.
int32_t CheckChannels(const hporb_State* st, float* const* in, const orv_ChannelSet* out) {
    if (st == nullptr || st->inner == nullptr || in == nullptr || out == nullptr ||
        out->L == nullptr || out->R == nullptr) {
        return ORV_ERR_RANGE;
    }
    for (int32_t c = 0; c < hporb_kInputs; ++c) {
        if (in[c] == nullptr) return ORV_ERR_RANGE;
    }
    return ORV_OK;
}

// A refusal, or ORV_OK with *run telling whether there is a block to render.
int32_t CheckStage(const hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                   const void* workspace, bool* run) {
    *run = false;
    const int32_t status = CheckChannels(st, in, out);
    if (status != ORV_OK) return status;
    if (workspace == nullptr) return ORV_ERR_RANGE;
    if (n <= 0) return ORV_OK;
    if (!IsSetUp(st)) return ORV_ERR_UNSUPPORTED;
    *run = true;
    return ORV_OK;
}

// dst = 0.5 * (x delayed by d samples through line), then the line takes the last d samples
// of x. The line is short, so it is moved block-wise rather than indexed as a ring.
void HalfDelayed(const float* x, int32_t n, float* line, int32_t d, float* dst) {
    const int32_t fromLine = n < d ? n : d;
    for (int32_t i = 0; i < fromLine; ++i) dst[i] = kCrossfeed * line[i];
    for (int32_t i = d; i < n; ++i) dst[i] = kCrossfeed * x[i - d];
    if (n >= d) {
        common_CopyFloats(x + (n - d), line, d);
    } else {
        common_CopyFloats(line + n, line, d - n);
        common_CopyFloats(x, line + (d - n), n);
    }
}

// a = x + y; b = a; a through fa, b through fb.
void TwoSections(const float* x, const float* y, int32_t n, float* a, float* b,
                 const common_BiquadCoefs* fa, float* sa, const common_BiquadCoefs* fb, float* sb) {
    if (y != nullptr) {
        for (int32_t i = 0; i < n; ++i) a[i] = x[i] + y[i];
    } else {
        common_CopyFloats(x, a, n);
    }
    common_CopyFloats(a, b, n);
    common_BiquadDF2T(a, n, fa, sa);
    common_BiquadDF2T(b, n, fb, sb);
}

void StageA(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n, float* ws) {
    hporb_Inner* s = st->inner;
    const int32_t d = st->delay;
    float* x0 = ws;
    float* x1 = ws + n;
    float* x2 = ws + 2 * n;
    float* x3 = ws + 3 * n;
    const float* lfe = in[hporb_kInLfe];

    HalfDelayed(in[hporb_kInR], n, s->lines[kLineRightFront], d, x2);
    HalfDelayed(in[hporb_kInL], n, s->lines[kLineLeftFront], d, x3);

    TwoSections(in[hporb_kInL], in[hporb_kInCtr], n, x0, x1, st->filters[0], s->frontLeftT0,
                st->filters[1], s->frontLeftT1);
    float* left = out->L;
    for (int32_t i = 0; i < n; ++i) left[i] = x0[i] + x1[i];

    TwoSections(in[hporb_kInR], in[hporb_kInCtr], n, x0, x1, st->filters[0], s->frontRightT0,
                st->filters[1], s->frontRightT1);
    float* right = out->R;
    for (int32_t i = 0; i < n; ++i) {
        const float c = kLfeGain * lfe[i];
        left[i] = (c + left[i]) + x2[i];
        right[i] = ((x0[i] + x1[i]) + c) + x3[i];
    }
}

void StageB(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n, float* ws) {
    hporb_Inner* s = st->inner;
    const int32_t d = st->delay;
    float* y0 = ws;
    float* y1 = ws + n;
    float* y2 = ws + 2 * n;
    float* y3 = ws + 3 * n;

    HalfDelayed(in[hporb_kInRs], n, s->lines[kLineRightSurround], d, y2);
    HalfDelayed(in[hporb_kInLs], n, s->lines[kLineLeftSurround], d, y3);

    TwoSections(in[hporb_kInLs], nullptr, n, y0, y1, st->filters[2], s->surroundLeftT2,
                st->filters[3], s->surroundLeftT3);
    float* left = out->L;
    for (int32_t i = 0; i < n; ++i) left[i] = ((left[i] + y0[i]) + y1[i]) + y2[i];

    TwoSections(in[hporb_kInRs], nullptr, n, y0, y1, st->filters[2], s->surroundRightT2,
                st->filters[3], s->surroundRightT3);
    float* right = out->R;
    for (int32_t i = 0; i < n; ++i) right[i] = ((right[i] + y0[i]) + y1[i]) + y3[i];
}

int32_t SetRate(hporb_State* st, int32_t rate) {
    if (st == nullptr || st->inner == nullptr) return ORV_ERR_RANGE;
    const hporb_RateData* data = hporb_GetRateData(rate);
    hporb_Inner* s = st->inner;
    st->delay = data->delay;
    for (int32_t k = 0; k < hporb_kFilters; ++k) st->filters[k] = &data->filters[k];
    std::memset(s->frontLeftT0, 0, sizeof(s->frontLeftT0));
    std::memset(s->frontLeftT1, 0, sizeof(s->frontLeftT1));
    std::memset(s->frontRightT0, 0, sizeof(s->frontRightT0));
    std::memset(s->frontRightT1, 0, sizeof(s->frontRightT1));
    std::memset(s->surroundLeftT2, 0, sizeof(s->surroundLeftT2));
    std::memset(s->surroundLeftT3, 0, sizeof(s->surroundLeftT3));
    std::memset(s->surroundRightT2, 0, sizeof(s->surroundRightT2));
    std::memset(s->surroundRightT3, 0, sizeof(s->surroundRightT3));
    // The lines are packed for the new D, one after another from the start of the storage.
    for (int32_t k = 0; k < hporb_kLines; ++k) s->lines[k] = s->lineStorage + k * data->delay;
    std::memset(s->lineStorage, 0, sizeof(s->lineStorage));
    return ORV_OK;
}

}  // namespace

int32_t hporb_Init(hporb_State* st, hporb_Inner* inner) {
    if (st == nullptr || inner == nullptr) return ORV_ERR_RANGE;
    std::memset(st, 0, sizeof(*st));
    std::memset(inner, 0, sizeof(*inner));
    st->inner = inner;
    st->head = orv_DefaultHead(0.71f);
    return ORV_OK;
}

int32_t hporb_SetSampleRate48k(hporb_State* st) {
    return SetRate(st, 48000);
}
int32_t hporb_SetSampleRate44k(hporb_State* st) {
    return SetRate(st, 44100);
}
int32_t hporb_SetSampleRate32k(hporb_State* st) {
    return SetRate(st, 32000);
}

int32_t hporb_RenderStageA(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                           void* workspace) {
    bool run = false;
    const int32_t status = CheckStage(st, in, out, n, workspace, &run);
    if (run) StageA(st, in, out, n, static_cast<float*>(orv_AlignPtr8(workspace)));
    return status;
}

int32_t hporb_RenderStageB(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                           void* workspace) {
    bool run = false;
    const int32_t status = CheckStage(st, in, out, n, workspace, &run);
    if (run) StageB(st, in, out, n, static_cast<float*>(orv_AlignPtr8(workspace)));
    return status;
}

int32_t hporb_Process(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                      void* workspace) {
    const int32_t status = CheckChannels(st, in, out);
    if (status != ORV_OK) return status;
    const bool enabled = st->head.enable != 0;
    if (enabled && workspace == nullptr) return ORV_ERR_RANGE;
    if (n <= 0) return ORV_OK;
    if (!IsSetUp(st)) return ORV_ERR_UNSUPPORTED;

    float* inL = in[hporb_kInL];
    float* inR = in[hporb_kInR];
    if (!enabled) {
        if (out->L != inL) common_CopyFloats(inL, out->L, n);
        if (out->R != inR) common_CopyFloats(inR, out->R, n);
        common_ScaleFloats(out->L, n, st->head.bypassGain);
        common_ScaleFloats(out->R, n, st->head.bypassGain);
        return ORV_OK;
    }

    // The input gain reaches the front pair only, own side and crossfeed alike.
    if (st->head.inputGain != 1.0f) {
        common_ScaleFloats(inL, n, st->head.inputGain);
        common_ScaleFloats(inR, n, st->head.inputGain);
    }
    float* ws = static_cast<float*>(orv_AlignPtr8(workspace));
    StageA(st, in, out, n, ws);
    StageB(st, in, out, n, ws);
    if (st->head.outputGain != 1.0f) {
        common_ScaleFloats(out->L, n, st->head.outputGain);
        common_ScaleFloats(out->R, n, st->head.outputGain);
    }
    return ORV_OK;
}

uint32_t hporb_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
