// orv_hardlimiter: creation, settings and the look-ahead limiting with make-up gain.
#include "dsp/hardlimiter/hardlimiter.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_common.h"
#include "dsp/common/orv_vec4.h"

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

// The clamp of common_ClampFloats, one sample and four: c < x ? c : x, then -c > t ? -c : t,
// so a NaN passes unchanged.
inline float Clamp(float x, float c, float lo) {
    const float t = c < x ? c : x;
    return lo > t ? lo : t;
}
inline common_V4 Clamp(common_V4 x, common_V4 c, common_V4 lo) {
    return common_V4Max(lo, common_V4Min(c, x));
}

// What the envelope pass does to each new input sample before measuring it: the caller's
// clamp (the chain's full-scale clamp, when fused) and the input gain, both written back.
struct InputSteps {
    bool clamp, gain;
    float ceiling, inputGain;
};

// env[i] = max(|L[i]|, |R[i]|) for i < count, after the input steps (written back to L and R);
// with kPeaks, the running block peaks take the samples too. The peaks are maxima of
// magnitudes, which never select a NaN and have no negative zero, so taking them four lanes at
// a time gives the same values as the running scalar maxima.
template <bool kPeaks, bool kClamp, bool kGain>
void EnvelopeRun(float* L, float* R, float* env, int32_t count, const InputSteps& steps,
                 float& peakL, float& peakR) {
    const float c = steps.ceiling, lo = -c, ig = steps.inputGain;
    const common_V4 cv = common_V4Set1(c), lov = common_V4Set1(lo), igv = common_V4Set1(ig);
    common_V4 pl = common_V4Set1(peakL), pr = common_V4Set1(peakR);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        common_V4 l = common_V4Load(L + i), r = common_V4Load(R + i);
        if (kClamp) {
            l = Clamp(l, cv, lov);
            r = Clamp(r, cv, lov);
        }
        if (kGain) {
            l = common_V4Mul(l, igv);
            r = common_V4Mul(r, igv);
        }
        if (kClamp || kGain) {
            common_V4Store(L + i, l);
            common_V4Store(R + i, r);
        }
        l = common_V4Abs(l);
        r = common_V4Abs(r);
        common_V4Store(env + i, common_V4Max(l, r));
        if (kPeaks) {
            pl = common_V4Max(l, pl);
            pr = common_V4Max(r, pr);
        }
    }
    for (; i < count; ++i) {
        float lv = L[i], rv = R[i];
        if (kClamp) {
            lv = Clamp(lv, c, lo);
            rv = Clamp(rv, c, lo);
        }
        if (kGain) {
            lv = lv * ig;
            rv = rv * ig;
        }
        if (kClamp || kGain) {
            L[i] = lv;
            R[i] = rv;
        }
        const float l = std::fabs(lv), r = std::fabs(rv);
        env[i] = l > r ? l : r;
        if (kPeaks) {
            peakL = l > peakL ? l : peakL;
            peakR = r > peakR ? r : peakR;
        }
    }
    if (kPeaks) {
        alignas(16) float lanesL[4], lanesR[4];
        common_V4Store(lanesL, pl);
        common_V4Store(lanesR, pr);
        for (int32_t k = 0; k < 4; ++k) {
            peakL = lanesL[k] > peakL ? lanesL[k] : peakL;
            peakR = lanesR[k] > peakR ? lanesR[k] : peakR;
        }
    }
}

// The new block's part of the envelope: its first n - D samples leave in this block (they
// count for the peaks), its last D stay in the delay lines.
template <bool kClamp, bool kGain>
void EnvelopeOfBlock(float* L, float* R, float* env, int32_t n, int32_t D, const InputSteps& steps,
                     float& peakL, float& peakR) {
    EnvelopeRun<true, kClamp, kGain>(L, R, env, n - D, steps, peakL, peakR);
    EnvelopeRun<false, kClamp, kGain>(L + (n - D), R + (n - D), env + (n - D), D, steps, peakL,
                                      peakR);
}

// The clip to the ceiling and the output gain, after the delayed gain.
struct OutputSteps {
    float ceiling;
    float outputGain;
};

template <bool kGain>
inline float Output(float x, const OutputSteps& o) {
    const float y = Clamp(x, o.ceiling, -o.ceiling);
    return kGain ? y * o.outputGain : y;
}

// out[k] = src[k - shift] * gain[k] for k in [from, to), clipped and scaled, highest k first,
// four at a time on k a multiple of 4 (the gain vector was stored that way, so its loads take
// their data straight from the stores). With shift >= 4, src may be out's own buffer: each
// step reads below what it writes, and nothing it reads has been written yet.
template <bool kGain>
void ApplyDescending(const float* src, int32_t shift, float* out, const float* gain, int32_t from,
                     int32_t to, const OutputSteps& o) {
    const common_V4 c = common_V4Set1(o.ceiling), lo = common_V4Set1(-o.ceiling);
    const common_V4 og = common_V4Set1(o.outputGain);
    // Scalar above the last multiple of 4, blocks of four down to the first one, scalar below.
    const int32_t top = (to & ~3) > from ? (to & ~3) : from;
    const int32_t bottom = (from + 3) & ~3;
    for (int32_t k = to - 1; k >= top; --k) out[k] = Output<kGain>(src[k - shift] * gain[k], o);
    for (int32_t k = top - 4; k >= bottom; k -= 4) {
        common_V4 y =
            Clamp(common_V4Mul(common_V4Load(src + (k - shift)), common_V4Load(gain + k)), c, lo);
        if (kGain) y = common_V4Mul(y, og);
        common_V4Store(out + k, y);
    }
    for (int32_t k = (bottom < top ? bottom : top) - 1; k >= from; --k)
        out[k] = Output<kGain>(src[k - shift] * gain[k], o);
}

// Both channels: the block's samples D samples late, then the delay lines' at the front.
template <bool kGain>
void ApplyGain(const orv_ChannelSet* in, const orv_ChannelSet* out,
               const hardlimiter_AdaptiveState* st, const float* gainVec, int32_t n, int32_t D,
               const OutputSteps& o) {
    if (D >= 4) {
        ApplyDescending<kGain>(in->L, D, out->L, gainVec, D, n, o);
        ApplyDescending<kGain>(in->R, D, out->R, gainVec, D, n, o);
    } else {
        for (int32_t k = n - 1; k >= D; --k) {
            out->L[k] = Output<kGain>(in->L[k - D] * gainVec[k], o);
            out->R[k] = Output<kGain>(in->R[k - D] * gainVec[k], o);
        }
    }
    ApplyDescending<kGain>(st->delayL, 0, out->L, gainVec, 0, D, o);
    ApplyDescending<kGain>(st->delayR, 0, out->R, gainVec, 0, D, o);
}

// The gain computer over the block: the hold of the look-ahead envelope, the limiting pull or
// the step, the floor at zero, the smoother and the 1 % back-off, sample by sample, in lane 0
// of the vector steps so that the selects take no branch (new envelope peaks come at the
// rhythm of the signal and would mispredict). kFalling: the block's step is downward.
//
// The forms of the selects rest on what the values are: the envelope and the held value are
// magnitudes (never below +0; the held value never NaN, as a NaN is never larger), and the
// hold count is a whole number 0 .. D - 1, exact as a float:
// - e > hv ? e : hv * decay is max(e or 0, hv * decay): a new peak exceeds the decayed value;
// - e > hv ? D - 1 : max(hc - 1, 0) is max(hc - 1, D - 1 or 0);
// - g < 0 ? 0 : g is max(0, g) in the SSE operand order (a NaN g stays).
// The back-off b (the gain the limiting pull starts from) is needed only by the pull and at
// the block end, so it is formed there from the previous gain and its sample.
template <bool kFalling>
void GainComputer(hardlimiter_AdaptiveState* st, const float* env, float* gainVec, int32_t n,
                  int32_t D, float step, float blockTarget, float T) {
    const common_V4 zero = common_V4Zero(), one = common_V4Set1(1.0f);
    const common_V4 decay = common_V4Set1(kHoldDecay);
    const common_V4 restart = common_V4Set1(static_cast<float>(D - 1));
    const common_V4 stepV = common_V4Set1(step), target = common_V4Set1(blockTarget);
    const common_V4 keep = common_V4Set1(kSmoothKeep), take = common_V4Set1(kSmoothTake);
    const float startGain = st->gain;
    common_V4 g = common_V4Set1(startGain);
    common_V4 s = common_V4Set1(st->smoothed);
    common_V4 hv = common_V4Set1(st->holdValue);
    common_V4 hc = common_V4Set1(static_cast<float>(st->holdCount));
    // b after sample k - 1: g itself, or 1 % less where g times the sample passed 1.
    auto backOff = [&](int32_t k) {
        if (k == 0) return startGain;
        const float gp = common_V4First(g);
        return gp * env[k - 1] > 1.0f ? kOvershootBack * gp : gp;
    };
    const float* ahead = env + (D - 1);
    auto sample = [&](int32_t k) {
        const common_V4 e = common_V4Load1(ahead + k);
        const common_V4 peak = common_V4Less(hv, e);
        hv = common_V4Max(common_V4And(peak, e), common_V4Mul(hv, decay));
        hc = common_V4Max(common_V4Sub(hc, one), common_V4And(peak, restart));
        const common_V4 reach = common_V4Mul(common_V4Add(common_V4Mul(hc, stepV), g), hv);
        if (common_V4First(reach) > T) {
            // The held peak would pass T when it reaches the output: pull the gain down.
            const float b = backOff(k);
            g = common_V4Set1(b - std::fabs(T - b) / (common_V4First(hc) + 1.0f));
        } else if (kFalling) {
            // A downward step was sized to arrive at the block target at the block end. When
            // the limiting branch has already pulled the gain down early, adding the rest of
            // it would run past the target, through zero, into silence: the step stops at the
            // target, and a gain already below it stays where the limiting left it.
            g = common_V4Max(common_V4Min(g, target), common_V4Add(g, stepV));
        } else {
            g = common_V4Add(g, stepV);
        }
        // A gain below zero would invert the signal. Once the gain has fallen under T the
        // limiting reduction grows with the distance to T, so an input hotter than full scale
        // can drive it through zero; it stops at silence.
        g = common_V4Max(zero, g);
        s = common_V4Add(common_V4Mul(keep, s), common_V4Mul(take, g));
        return s;
    };
    // The gains go out four at a time (lane 0 of four samples gathered), so that the
    // application's loads find them in one store each.
    int32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const common_V4 s0 = sample(k), s1 = sample(k + 1), s2 = sample(k + 2);
        const common_V4 s3 = sample(k + 3);
        common_V4Store(gainVec + k,
                       common_V4LowHalves(common_V4UnpackLo(s0, s1), common_V4UnpackLo(s2, s3)));
    }
    for (; k < n; ++k) common_V4Store1(gainVec + k, sample(k));
    st->gain = backOff(n);  // a last-sample reduction carries into the next block
    st->smoothed = common_V4First(s);
    st->holdValue = common_V4First(hv);
    st->holdCount = static_cast<int32_t>(common_V4First(hc));
}

void ProcessEnabled(hardlimiter_State* r, const orv_ChannelSet* in, const orv_ChannelSet* out,
                    int32_t n, float* ws, const InputSteps& inputSteps) {
    hardlimiter_AdaptiveState* st = r->state;
    const int32_t D = r->lookAhead;

    // Envelope of the delayed signal (delay line, then the new block) and the peaks of the
    // samples that leave in this block: D <= n, so those are the first n of the D + n. The
    // input steps (clamp, input gain) go in the same pass over the new block.
    float* env = ws;
    float peakL = 0.0f, peakR = 0.0f;
    EnvelopeRun<true, false, false>(st->delayL, st->delayR, env, D, inputSteps, peakL, peakR);
    if (inputSteps.clamp && inputSteps.gain) {
        EnvelopeOfBlock<true, true>(in->L, in->R, env + D, n, D, inputSteps, peakL, peakR);
    } else if (inputSteps.clamp) {
        EnvelopeOfBlock<true, false>(in->L, in->R, env + D, n, D, inputSteps, peakL, peakR);
    } else if (inputSteps.gain) {
        EnvelopeOfBlock<false, true>(in->L, in->R, env + D, n, D, inputSteps, peakL, peakR);
    } else {
        EnvelopeOfBlock<false, false>(in->L, in->R, env + D, n, D, inputSteps, peakL, peakR);
    }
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
    const float g = st->gain;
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
    float* gainVec = ws + D + 2 * n;
    if (step < 0.0f) {
        GainComputer<true>(st, env, gainVec, n, D, step, blockTarget, T);
    } else {
        GainComputer<false>(st, env, gainVec, n, D, step, blockTarget, T);
    }

    // Delayed application with the clip and the output gain, descending so that out may be
    // in. The last D input samples are saved first (the envelope is no longer needed), in
    // left/right pairs.
    const float level = r->limitLevel;
    const OutputSteps o = {level < 1.0f ? level * kClipMargin : level, r->head.outputGain};
    float* save = ws;
    for (int32_t j = 0; j < D; ++j) {
        save[2 * j] = in->L[n - D + j];
        save[2 * j + 1] = in->R[n - D + j];
    }
    if (r->head.outputGain != 1.0f) {
        ApplyGain<true>(in, out, st, gainVec, n, D, o);
    } else {
        ApplyGain<false>(in, out, st, gainVec, n, D, o);
    }
    for (int32_t j = 0; j < D; ++j) {
        st->delayL[j] = save[2 * j];
        st->delayR[j] = save[2 * j + 1];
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

namespace {

int32_t Process(hardlimiter_State* r, const orv_ChannelSet* in, const orv_ChannelSet* out,
                int32_t n, float* workspace, bool clamp, float ceiling) {
    if (r == nullptr || r->state == nullptr || in == nullptr || out == nullptr ||
        workspace == nullptr || in->L == nullptr || in->R == nullptr || out->L == nullptr ||
        out->R == nullptr) {
        return ORV_ERR_RANGE;
    }
    const int32_t D = r->lookAhead;
    // The delayed application moves whole look-ahead spans inside the block.
    if (D < 1 || D > HARDLIMITER_MAX_LOOKAHEAD || n < D) return ORV_ERR_RANGE;
    if (r->head.enable != 0) {
        const InputSteps steps = {clamp, r->head.inputGain != 1.0f, ceiling, r->head.inputGain};
        ProcessEnabled(r, in, out, n, workspace, steps);
    } else {
        if (clamp) {
            common_ClampFloats(in->L, n, ceiling);
            common_ClampFloats(in->R, n, ceiling);
        }
        ProcessDisabled(r, in, out, n, workspace);
    }
    return ORV_OK;
}

}  // namespace

int32_t hardlimiter_Process(hardlimiter_State* r, const orv_ChannelSet* in,
                            const orv_ChannelSet* out, int32_t n, float* workspace) {
    return Process(r, in, out, n, workspace, false, 0.0f);
}

int32_t hardlimiter_ProcessClamped(hardlimiter_State* r, const orv_ChannelSet* in,
                                   const orv_ChannelSet* out, int32_t n, float* workspace,
                                   float ceiling) {
    if (!(ceiling >= 0.0f)) return ORV_ERR_RANGE;
    return Process(r, in, out, n, workspace, true, ceiling);
}

uint32_t hardlimiter_GetVersion(int32_t i) {
    if (i < 0 || i > 3) return 0;
    return kVersion[i];
}
