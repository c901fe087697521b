// orv_hardlimiter: creation, settings and the look-ahead limiting with make-up gain.
#include "dsp/hardlimiter/hardlimiter.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_common.h"

namespace {

constexpr uint8_t kVersion[4] = {3, 1, 0, 0};

constexpr float kRiseRate = 0.0005f;       // share of the remaining distance per sample
constexpr float kPeakMargin = 1.05f;       // block-end gain leaves 5 % headroom over the peak
constexpr float kThresholdShare = 0.985f;  // gain computer aims just under the limit level
constexpr float kHoldDecay = 0.9982f;
constexpr float kSmoothKeep = 0.97f;
constexpr float kSmoothTake = 0.03f;
constexpr float kOvershootBack = 0.99f;
constexpr float kClipMargin = 1.02f;   // ceiling above a reduced limit level
constexpr float kMinMeanPeak = 0.01f;  // caps the make-up target at 100

int32_t SetInRange(float* field, float v, float lo, float hi) {
    if (!(v >= lo && v <= hi)) return ORV_ERR_RANGE;  // NaN is refused too
    *field = v;
    return ORV_OK;
}

void WriteDefaults(hardlimiter_State* r, hardlimiter_AdaptiveState* st) {
    std::memset(r, 0, sizeof *r);
    std::memset(st, 0, sizeof *st);
    r->head = orv_DefaultHead(1.0f);
    r->lookAhead = HARDLIMITER_LOOKAHEAD;
    r->boost = 1.0f;
    r->limitLevel = 1.0f;
    r->state = st;
}

void ProcessEnabled(hardlimiter_State* r, const orv_ChannelSet* in, const orv_ChannelSet* out,
                    int32_t n, float* ws) {
    hardlimiter_AdaptiveState* st = r->state;
    const int32_t D = r->lookAhead;

    if (r->head.inputGain != 1.0f) {
        common_ScaleFloats(in->L, n, r->head.inputGain);
        common_ScaleFloats(in->R, n, r->head.inputGain);
    }

    // Envelope of the delayed signal (delay line, then the new block) and the peaks of the
    // samples that leave in this block.
    // In three runs without selects (the delay line, the block's first n - D samples, its
    // last D): D <= n, so the samples that leave are the first n of the D + n.
    float* env = ws;
    float peakL = 0.0f, peakR = 0.0f;
    auto envelope = [&](const float* L, const float* R, float* e, int32_t count, bool peaks) {
        for (int32_t i = 0; i < count; ++i) {
            const float l = std::fabs(L[i]);
            const float rr = std::fabs(R[i]);
            e[i] = l > rr ? l : rr;
            if (peaks) {
                peakL = l > peakL ? l : peakL;
                peakR = rr > peakR ? rr : peakR;
            }
        }
    };
    envelope(st->delayL, st->delayR, env, D, true);
    envelope(in->L, in->R, env + D, n - D, true);
    envelope(in->L + (n - D), in->R + (n - D), env + n, D, false);
    st->peakL = peakL;
    st->peakR = peakR;
    const float p = peakL > peakR ? peakL : peakR;

    // Make-up target from the mean block peak of the last 30 blocks.
    st->peakRing[st->ringIndex] = p;
    float mean = 0.0f;
    for (int32_t j = 0; j < HARDLIMITER_PEAK_BLOCKS; ++j) {
        mean = mean + st->peakRing[j] * (1.0f / 30.0f);
    }
    if (++st->ringIndex >= HARDLIMITER_PEAK_BLOCKS) st->ringIndex = 0;
    st->boostTarget = 1.0f / (mean > kMinMeanPeak ? mean : kMinMeanPeak);

    // Gain computer.
    float g = st->gain;
    const float aim = st->boostTarget < r->boost ? st->boostTarget : r->boost;
    float step = (aim - g) * kRiseRate;
    float blockTarget = aim;  // where the step is meant to arrive
    const float nf = static_cast<float>(n);
    if (p != 0.0f && (nf * step + g) * kPeakMargin * p > 1.0f) {
        // Rising this fast would push the loudest sample past full scale: arrive at the gain
        // that fits it by the end of the block instead.
        blockTarget = 1.0f / (kPeakMargin * p);
        step = (blockTarget - g) / nf;
    }
    const float T = r->limitLevel * kThresholdShare;
    float b = g;
    float s = st->smoothed;
    float hv = st->holdValue;
    int32_t hc = st->holdCount;
    float* gainVec = ws + D + 2 * n;
    for (int32_t k = 0; k < n; ++k) {
        const float e = env[k + D - 1];
        if (e > hv) {
            hv = e;
            hc = D - 1;
        } else {
            hv = hv * kHoldDecay;
            if (hc > 0) --hc;
        }
        if ((static_cast<float>(hc) * step + g) * hv > T) {
            g = b - std::fabs(T - b) / static_cast<float>(hc + 1);
        } else if (step < 0.0f) {
            // A downward step was sized to arrive at the block target at the block end. When
            // the limiting branch has already pulled the gain down early, adding the rest of
            // it would run past the target, through zero, into silence: the step stops at the
            // target, and a gain already below it stays where the limiting left it.
            const float floor = g < blockTarget ? g : blockTarget;
            g = g + step;
            if (g < floor) g = floor;
        } else {
            g = g + step;
        }
        // A gain below zero would invert the signal. Once the gain has fallen under T the
        // limiting reduction grows with the distance to T, so an input hotter than full scale
        // can drive it through zero; it stops at silence.
        if (g < 0.0f) g = 0.0f;
        s = kSmoothKeep * s + kSmoothTake * g;
        gainVec[k] = s;
        b = g;
        if (g * env[k] > 1.0f) b = kOvershootBack * g;
    }
    st->gain = b;  // a last-sample reduction carries into the next block
    st->smoothed = s;
    st->holdValue = hv;
    st->holdCount = hc;

    // Delayed application, descending so that out may be in. The last D input samples are
    // saved first (the envelope is no longer needed), in left/right pairs.
    float* save = ws;
    for (int32_t j = 0; j < D; ++j) {
        save[2 * j] = in->L[n - D + j];
        save[2 * j + 1] = in->R[n - D + j];
    }
    for (int32_t k = n - 1; k >= D; --k) {
        out->L[k] = in->L[k - D] * gainVec[k];
        out->R[k] = in->R[k - D] * gainVec[k];
    }
    for (int32_t k = D - 1; k >= 0; --k) {
        out->L[k] = st->delayL[k] * gainVec[k];
        out->R[k] = st->delayR[k] * gainVec[k];
    }
    for (int32_t j = 0; j < D; ++j) {
        st->delayL[j] = save[2 * j];
        st->delayR[j] = save[2 * j + 1];
    }

    const float level = r->limitLevel;
    const float c = level < 1.0f ? level * kClipMargin : level;
    common_ClampFloats(out->L, n, c);
    common_ClampFloats(out->R, n, c);

    if (r->head.outputGain != 1.0f) {
        common_ScaleFloats(out->L, n, r->head.outputGain);
        common_ScaleFloats(out->R, n, r->head.outputGain);
    }
}

// Same delay as the enabled path, through the same delay lines, so switching is seamless.
void DelayChannel(float* x, float* delay, int32_t D, int32_t n, float* save) {
    common_CopyFloats(x + (n - D), save, D);
    common_CopyFloats(x, x + D, n - D);
    common_CopyFloats(delay, x, D);
    common_CopyFloats(save, delay, D);
}

void ProcessDisabled(hardlimiter_State* r, const orv_ChannelSet* in, const orv_ChannelSet* out,
                     int32_t n, float* ws) {
    hardlimiter_AdaptiveState* st = r->state;
    const int32_t D = r->lookAhead;
    if (in != out && n >= 1) {
        common_CopyFloats(in->L, out->L, n);
        common_CopyFloats(in->R, out->R, n);
    }
    DelayChannel(out->L, st->delayL, D, n, ws);
    DelayChannel(out->R, st->delayR, D, n, ws);
    if (r->head.bypassGain != 1.0f) {
        common_ScaleFloats(out->L, n, r->head.bypassGain);
        common_ScaleFloats(out->R, n, r->head.bypassGain);
    }
}

}  // namespace

int32_t hardlimiter_Create(hardlimiter_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    // In a caller's block the state record follows the settings directly; the settings size
    // keeps it aligned. Both requests are made before either result is checked; what was
    // obtained stays with the owner's allocation list.
    static_assert(sizeof(hardlimiter_State) % 8 == 0, "state record stays 8-aligned");
    static const orv_Piece pieces[2] = {
        orv_PlainPiece(sizeof(hardlimiter_State), sizeof(hardlimiter_State) + 8u),
        orv_PlainPiece(sizeof(hardlimiter_AdaptiveState), sizeof(hardlimiter_AdaptiveState) + 8u),
    };
    void* at[2];
    if (orv_ObtainPieces(pieces, 2, block, alloc, ctx, at) != ORV_OK) return ORV_ERR_ALLOC;
    auto* r = static_cast<hardlimiter_State*>(at[0]);
    auto* st = static_cast<hardlimiter_AdaptiveState*>(at[1]);
    WriteDefaults(r, st);
    hardlimiter_Reset(r);
    *out = r;
    return ORV_OK;
}

int32_t hardlimiter_Reset(hardlimiter_State* r) {
    if (r == nullptr || r->state == nullptr) return ORV_ERR_RANGE;
    hardlimiter_AdaptiveState* st = r->state;
    std::memset(st, 0, sizeof *st);
    st->gain = 1.0f;
    st->boostTarget = 1.0f;
    return ORV_OK;
}

float hardlimiter_GetInputGain(const hardlimiter_State* r) {
    return r != nullptr ? r->head.inputGain : 0.0f;
}
float hardlimiter_GetOutputGain(const hardlimiter_State* r) {
    return r != nullptr ? r->head.outputGain : 0.0f;
}
float hardlimiter_GetBypassGain(const hardlimiter_State* r) {
    return r != nullptr ? r->head.bypassGain : 0.0f;
}
float hardlimiter_GetBoostGain(const hardlimiter_State* r) {
    return r != nullptr ? r->boost : 0.0f;
}
float hardlimiter_GetLimitLevel(const hardlimiter_State* r) {
    return r != nullptr ? r->limitLevel : 0.0f;
}

int32_t hardlimiter_SetInputGain(hardlimiter_State* r, float v) {
    return r != nullptr ? SetInRange(&r->head.inputGain, v, 0.0f, 4.0f) : ORV_ERR_RANGE;
}
int32_t hardlimiter_SetOutputGain(hardlimiter_State* r, float v) {
    return r != nullptr ? SetInRange(&r->head.outputGain, v, 0.0f, 4.0f) : ORV_ERR_RANGE;
}
int32_t hardlimiter_SetBypassGain(hardlimiter_State* r, float v) {
    return r != nullptr ? SetInRange(&r->head.bypassGain, v, 0.0f, 1.0f) : ORV_ERR_RANGE;
}
int32_t hardlimiter_SetBoostGain(hardlimiter_State* r, float v) {
    return r != nullptr ? SetInRange(&r->boost, v, 1.0f, 32.0f) : ORV_ERR_RANGE;
}
int32_t hardlimiter_SetLimitLevel(hardlimiter_State* r, float v) {
    return r != nullptr ? SetInRange(&r->limitLevel, v, 0.0f, 1.0f) : ORV_ERR_RANGE;
}

void hardlimiter_GetState(const hardlimiter_State* r, float* boostTarget, float* heldSample) {
    if (r == nullptr || r->state == nullptr) return;
    if (boostTarget != nullptr) *boostTarget = r->state->boostTarget;
    if (heldSample != nullptr) *heldSample = r->state->delayL[0];
}

void hardlimiter_SetState(hardlimiter_State* r, float boostTarget, float heldSample) {
    if (r == nullptr || r->state == nullptr) return;
    hardlimiter_AdaptiveState* st = r->state;
    st->boostTarget = boostTarget;
    st->ringIndex = 0;
    st->delayL[0] = heldSample;
    st->delayR[0] = heldSample;
}

int32_t hardlimiter_Process(hardlimiter_State* r, const orv_ChannelSet* in,
                            const orv_ChannelSet* out, int32_t n, float* workspace) {
    if (r == nullptr || r->state == nullptr || in == nullptr || out == nullptr ||
        workspace == nullptr || in->L == nullptr || in->R == nullptr || out->L == nullptr ||
        out->R == nullptr) {
        return ORV_ERR_RANGE;
    }
    const int32_t D = r->lookAhead;
    // The delayed application moves whole look-ahead spans inside the block.
    if (D < 1 || D > HARDLIMITER_MAX_LOOKAHEAD || n < D) return ORV_ERR_RANGE;
    if (r->head.enable != 0) {
        ProcessEnabled(r, in, out, n, workspace);
    } else {
        ProcessDisabled(r, in, out, n, workspace);
    }
    return ORV_OK;
}

uint32_t hardlimiter_GetVersion(int32_t i) {
    if (i < 0 || i > 3) return 0;
    return kVersion[i];
}
