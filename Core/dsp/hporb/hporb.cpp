// orv_hporb: setup and processing of the RXHP headphone virtualiser.
#include "dsp/hporb/hporb.h"

#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_vec4.h"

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

// The front sections (lanes: T0 and T1 of the left ear, T0 and T1 of the right ear) or the
// surround sections (T2 and T3 of the left surround, then of the right surround), loaded
// from and saved into the inner block.
void LanePointers(hporb_State* st, bool front, const float* coefs[4], float* state[4]) {
    hporb_Inner* s = st->inner;
    const float* fa = &st->filters[front ? 0 : 2]->b0;
    const float* fb = &st->filters[front ? 1 : 3]->b0;
    coefs[0] = fa;
    coefs[1] = fb;
    coefs[2] = fa;
    coefs[3] = fb;
    state[0] = front ? s->frontLeftT0 : s->surroundLeftT2;
    state[1] = front ? s->frontLeftT1 : s->surroundLeftT3;
    state[2] = front ? s->frontRightT0 : s->surroundRightT2;
    state[3] = front ? s->frontRightT1 : s->surroundRightT3;
}

// Stage A (kFront), stage B (kSurround) or both in one pass over the block. The crossfeed of
// each line is taken first, so the outputs may be the L and R inputs. Per sample, stage A
// writes left = (0.71 LFE + (T0 + T1)) + 0.5 R(t - D) and right = ((T0 + T1) + 0.71 LFE) +
// 0.5 L(t - D); stage B adds ((ear + T2) + T3) + the delayed half of the opposite surround.
// The eight sections of the two stages are independent, so they run in two groups of four
// lanes, each filter's sums grouped as common_BiquadDF2T groups them and its state flushed at
// the end of the block as that call flushes it.
template <bool kFront, bool kSurround>
void Render(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n, float* ws) {
    hporb_Inner* s = st->inner;
    const int32_t d = st->delay;
    float* x2 = ws;
    float* x3 = ws + n;
    float* y2 = ws + 2 * n;
    float* y3 = ws + 3 * n;
    if (kFront) {
        HalfDelayed(in[hporb_kInR], n, s->lines[kLineRightFront], d, x2);
        HalfDelayed(in[hporb_kInL], n, s->lines[kLineLeftFront], d, x3);
    }
    if (kSurround) {
        HalfDelayed(in[hporb_kInRs], n, s->lines[kLineRightSurround], d, y2);
        HalfDelayed(in[hporb_kInLs], n, s->lines[kLineLeftSurround], d, y3);
    }

    const float* coefs[4];
    float* fstate[4];
    float* sstate[4];
    common_V4Biquad front{}, surround{};
    if (kFront) {
        LanePointers(st, true, coefs, fstate);
        common_V4BiquadLoad(front, coefs, fstate);
    }
    if (kSurround) {
        LanePointers(st, false, coefs, sstate);
        common_V4BiquadLoad(surround, coefs, sstate);
    }

    const float* inL = in[hporb_kInL];
    const float* inR = in[hporb_kInR];
    const float* ctr = in[hporb_kInCtr];
    const float* lfe = in[hporb_kInLfe];
    const float* ls = in[hporb_kInLs];
    const float* rs = in[hporb_kInRs];
    const common_V4 lfeGain = common_V4Set1(kLfeGain);
    common_V4ForEachFour(n, [&](int32_t i, auto m) {
        common_V4 left, right;
        if (kFront) {
            const common_V4 c = common_V4LoadPartial(ctr + i, m);
            common_V4 a0 = common_V4Add(common_V4LoadPartial(inL + i, m), c);
            common_V4 a1 = a0;
            common_V4 a2 = common_V4Add(common_V4LoadPartial(inR + i, m), c);
            common_V4 a3 = a2;
            common_V4BiquadRows(front, m, a0, a1, a2, a3);
            const common_V4 e = common_V4Mul(lfeGain, common_V4LoadPartial(lfe + i, m));
            left = common_V4Add(common_V4Add(e, common_V4Add(a0, a1)),
                                common_V4LoadPartial(x2 + i, m));
            right = common_V4Add(common_V4Add(common_V4Add(a2, a3), e),
                                 common_V4LoadPartial(x3 + i, m));
        } else {
            left = common_V4LoadPartial(out->L + i, m);
            right = common_V4LoadPartial(out->R + i, m);
        }
        if (kSurround) {
            common_V4 b0 = common_V4LoadPartial(ls + i, m);
            common_V4 b1 = b0;
            common_V4 b2 = common_V4LoadPartial(rs + i, m);
            common_V4 b3 = b2;
            common_V4BiquadRows(surround, m, b0, b1, b2, b3);
            left = common_V4Add(common_V4Add(common_V4Add(left, b0), b1),
                                common_V4LoadPartial(y2 + i, m));
            right = common_V4Add(common_V4Add(common_V4Add(right, b2), b3),
                                 common_V4LoadPartial(y3 + i, m));
        }
        common_V4StorePartial(out->L + i, m, left);
        common_V4StorePartial(out->R + i, m, right);
    });
    if (kFront) common_V4BiquadSave(front, fstate);
    if (kSurround) common_V4BiquadSave(surround, sstate);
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
    if (run) Render<true, false>(st, in, out, n, static_cast<float*>(orv_AlignPtr8(workspace)));
    return status;
}

int32_t hporb_RenderStageB(hporb_State* st, float* const* in, const orv_ChannelSet* out, int32_t n,
                           void* workspace) {
    bool run = false;
    const int32_t status = CheckStage(st, in, out, n, workspace, &run);
    if (run) Render<false, true>(st, in, out, n, static_cast<float*>(orv_AlignPtr8(workspace)));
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
    Render<true, true>(st, in, out, n, ws);
    if (st->head.outputGain != 1.0f) {
        common_ScaleFloats(out->L, n, st->head.outputGain);
        common_ScaleFloats(out->R, n, st->head.outputGain);
    }
    return ORV_OK;
}

uint32_t hporb_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
