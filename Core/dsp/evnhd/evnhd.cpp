// orv_evnhd: creation, K-weighted loudness measurement and gain riding of the leveller.
#include "dsp/evnhd/evnhd.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/lvhdx/lvhdx_peaks.h"

namespace {

constexpr float kDefaultPeakThreshold = 0.25118864f;  // -12 dB
constexpr float kDefaultTargetLevel = 0.15848932f;    // -16 dB
constexpr float kSilencePeak = 7e-5f;
constexpr float kLoudnessReference = 0.707f;  // loudness the target gain aims at
constexpr float kBs1770Offset = 0.92352784f;  // 10^(-0.691/20)
constexpr float kMaxTargetGain = 8.0f;
constexpr float kRamp1Rate = 4e-5f;
constexpr float kRamp2Rate = 7e-5f;
constexpr float kHoldDecay = 0.9995f;
constexpr float kHistoryDecay = 1.00002f;
constexpr int32_t kSilentBlocks = 11;
constexpr int32_t kBandBlocks = 25;
constexpr int32_t kDenseTotal = 1001;

// Record, inner state, and the count, output, peak and decay rings, each zero-filled and asked
// for with 8 bytes of slack. Every one is requested even after a failure, except that a refused
// record ends the requests at once.
constexpr orv_Piece kPieceTable[] = {
    orv_ZeroedPiece(sizeof(evnhd_State), 8u, orv_kPieceStopOnFailure),
    orv_ZeroedPiece(sizeof(evnhd_Inner), 8u),
    orv_ZeroedPiece(EVNHD_COUNT_RING * sizeof(int32_t), 8u),
    orv_ZeroedPiece(EVNHD_OUTPUT_RING * sizeof(float), 8u),
    orv_ZeroedPiece((EVNHD_PEAK_RING + 2 * EVNHD_CHANNEL_RING) * sizeof(float), 8u),
    orv_ZeroedPiece(EVNHD_DECAY_HISTORY * sizeof(float), 8u),
};
constexpr int kPieces = sizeof(kPieceTable) / sizeof(kPieceTable[0]);

float Absf(float v) {
    return std::fabs(v);
}

float PeakOf(const float* x, int32_t n) {
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        peak = std::max(peak, Absf(x[i]));
    }
    return peak;
}

float SumOfSquares(const float* x, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sum += x[i] * x[i];
    }
    return sum;
}

float Sum(const float* x, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        sum += x[i];
    }
    return sum;
}

// base^e for e >= 0 by repeated squaring.
float PowInt(float base, int32_t e) {
    float result = 1.0f;
    while (e > 0) {
        if (e & 1) {
            result *= base;
        }
        base *= base;
        e >>= 1;
    }
    return result;
}

// Delays both channels of src by 20 samples through one pair of delay lines:
// dst = [line, src[0 .. n-21]], line := src[n-20 .. n-1]. src and dst must not overlap.
void DelayThrough(const float* src, float* dst, float* line, int32_t n) {
    common_CopyFloats(line, dst, EVNHD_LOOKAHEAD);
    common_CopyFloats(src, dst + EVNHD_LOOKAHEAD, n - EVNHD_LOOKAHEAD);
    common_CopyFloats(src + n - EVNHD_LOOKAHEAD, line, EVNHD_LOOKAHEAD);
}

// Envelope of a stereo block and of the 20 samples that follow it (held in the lines).
void StereoEnvelope(const float* l, const float* r, const float* lineL, const float* lineR,
                    float* env, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        env[i] = std::max(Absf(l[i]), Absf(r[i]));
    }
    for (int32_t j = 0; j < EVNHD_LOOKAHEAD; ++j) {
        env[n + j] = std::max(Absf(lineL[j]), Absf(lineR[j]));
    }
}

// Shared rule of both ramps: the gain moves towards the goal by a fixed step per sample
// unless the held peak ahead, at the gain it would have when that peak arrives, would exceed
// full scale; then the gain descends so as to reach 1 as the peak arrives. The segments
// between such limiting positions are redrawn as straight lines.
void RunRamp(evnhd_Ramp* r, float goal, float rate, const float* env, float* gain, int32_t n) {
    float g = r->gain;
    float h = r->hold;
    int32_t c = r->holdCount;
    const float step = (goal - g) * rate;
    int32_t lastLimit = 0;
    for (int32_t k = 0; k < n; ++k) {
        const float e = env[k + EVNHD_LOOKAHEAD - 1];
        if (e > h) {
            h = e;
            c = EVNHD_LOOKAHEAD - 1;
        } else {
            h = kHoldDecay * h;
            if (c > 0) {
                --c;
            }
        }
        const float cf = static_cast<float>(c);
        if ((cf * step + g) * h > 1.0f) {
            float next = g - Absf(1.0f - g) / (cf + 1.0f);
            // A peak above full scale must not drive the gain through zero: a gain below 1
            // would otherwise keep descending (by |1 - g|) past 1/h and turn negative,
            // inverting the signal. 1/h already brings the peak to full scale.
            if (h > 1.0f) {
                next = std::max(next, std::min(g, 1.0f / h));
            }
            g = next;
            gain[k] = g;
            evnhd_Reinterpolate(gain, lastLimit, k);
            lastLimit = k;
        } else {
            g += step;
            gain[k] = g;
        }
    }
    r->hold = h;
    r->holdCount = c;
    r->gain = gain[n - 1];
}

void ApplyGain(float* l, float* r, const float* gain, int32_t n) {
    for (int32_t k = 0; k < n; ++k) {
        l[k] = std::min(1.0f, std::max(-1.0f, l[k] * gain[k]));
        r[k] = std::min(1.0f, std::max(-1.0f, r[k] * gain[k]));
    }
}

float Exponent(const evnhd_State* st) {
    return 0.1f + 0.36f * st->intensity;
}

// Peak count of one channel, with the threshold fixed or following the channel's RMS band.
void evnhd_AdaptPeakThreshold(evnhd_State* st, evnhd_Channel* ch, const float* w, int32_t n) {
    if (st->fixedPeakThreshold != 0) {
        ch->peakCount = lvhdx_CountPeaks(w, n, st->peakThreshold);
        return;
    }
    if (ch->rms > 0.1f) {
        ch->middleCount = 0;
        ch->quietCount = 0;
        if (ch->loudCount < kBandBlocks) {
            ++ch->loudCount;
        }
        if (ch->loudCount >= kBandBlocks) {
            ch->adaptiveThreshold = 0.01f;
        }
    } else if (ch->rms > 0.01f) {
        ch->loudCount = 0;
        ch->quietCount = 0;
        if (ch->middleCount < kBandBlocks) {
            ++ch->middleCount;
        }
        if (ch->middleCount >= kBandBlocks) {
            ch->adaptiveThreshold = 0.0316227f;
        }
    } else {
        ch->loudCount = 0;
        ch->middleCount = 0;
        if (ch->quietCount < kBandBlocks) {
            ++ch->quietCount;
        }
        if (ch->quietCount >= kBandBlocks) {
            ch->adaptiveThreshold = 0.1f;
        }
    }
    ch->peakCount = lvhdx_CountPeaks(w, n, ch->adaptiveThreshold);
}

// First look-ahead stage: W = input delayed by 20 samples, with the per-channel statistics
// of W and the envelope S of W and the 20 samples after it.
void evnhd_LookAhead(evnhd_State* st, const orv_ChannelSet* in, float* W, float* S, int32_t n) {
    evnhd_Inner* s = st->state;
    const float* x[2] = {in->L, in->R};
    for (int c = 0; c < 2; ++c) {
        evnhd_Channel* ch = &s->ch[c];
        float* w = W + c * n;
        DelayThrough(x[c], w, ch->delay1, n);
        ch->blockPeak = PeakOf(w, n);
        if (st->fixedPeakThreshold == 0) {
            const float meanSquare = SumOfSquares(w, n) * st->invBlockLength;
            ch->rms = 0.1f * std::sqrt(meanSquare) + 0.9f * ch->rms;
        }
        ch->silenceCount = ch->blockPeak < kSilencePeak ? ch->silenceCount + 1 : 0;
        evnhd_AdaptPeakThreshold(st, ch, w, n);
    }
    StereoEnvelope(W, W + n, s->ch[0].delay1, s->ch[1].delay1, S, n);
}

// Ramp 1 stage: updates the gain ceiling from the peak statistics and applies ramp 1 to W.
void evnhd_TrackLevels(evnhd_State* st, const orv_ChannelSet* in, float* W, float* S, int32_t n) {
    evnhd_Inner* s = st->state;
    evnhd_LookAhead(st, in, W, S, n);

    const float leftPeak = s->ch[0].blockPeak;
    const float rightPeak = s->ch[1].blockPeak;
    s->blockPeaks[s->peakIndex] = std::max(leftPeak, rightPeak);
    s->peakIndex = (s->peakIndex + 1) % EVNHD_PEAK_RING;
    const float mean20 = Sum(s->blockPeaks, EVNHD_PEAK_RING) / static_cast<float>(EVNHD_PEAK_RING);

    s->leftPeaks[s->channelIndex] = leftPeak;
    s->rightPeaks[s->channelIndex] = rightPeak;
    s->channelIndex = (s->channelIndex + 1) % EVNHD_CHANNEL_RING;
    float m =
        std::max(Sum(s->leftPeaks, EVNHD_CHANNEL_RING) / static_cast<float>(EVNHD_CHANNEL_RING),
                 Sum(s->rightPeaks, EVNHD_CHANNEL_RING) / static_cast<float>(EVNHD_CHANNEL_RING));
    m = (m == 0.0f) ? 1.0f : std::max(m, 0.01f);
    s->smoothedLevel = 0.02f * m + 0.98f * s->smoothedLevel;

    const float d = evnhd_DecayedMax(st, s->smoothedLevel);
    const float levelGain = (d == 0.0f) ? s->gainCeiling : 1.0f / d;

    s->countHistory[s->countIndex] = std::max(s->ch[0].peakCount, s->ch[1].peakCount);
    s->countIndex = (s->countIndex + 1) % EVNHD_COUNT_RING;
    int32_t total = 0;
    for (int32_t i = 0; i < EVNHD_COUNT_RING; ++i) {
        total += s->countHistory[i];
    }
    const float cap = Exponent(st) * 31.0f + 1.0f;

    if (total >= kDenseTotal) {
        s->gainCeiling = std::max(1.0f, 0.999f * s->gainCeiling);
    } else if (mean20 > 1e-6f) {
        s->gainCeiling = std::min(std::min(1.005f * s->gainCeiling, cap), 1.0f / mean20);
    } else {
        s->gainCeiling = std::max(1.0f, 0.999f * s->gainCeiling);
    }
    if (s->gainCeiling > levelGain) {
        s->gainCeiling = 0.9999f * levelGain;
    }

    if (st->ceilingRampEnable != 0) {
        float* gain = S + n + EVNHD_LOOKAHEAD;
        evnhd_GainRamp(st, S, gain, n);
        ApplyGain(W, W + n, gain, n);
    }
}

// Output peaks of the block.
void evnhd_UpdateHistory(evnhd_State* st, const orv_ChannelSet* out, int32_t n) {
    st->state->ch[0].blockPeak = PeakOf(out->L, n);
    st->state->ch[1].blockPeak = PeakOf(out->R, n);
}

// Second look-ahead stage: output = W delayed by 20 samples, with its envelope in S.
void evnhd_LookAheadGain(evnhd_State* st, const float* W, const orv_ChannelSet* out, float* S,
                         int32_t n) {
    evnhd_Inner* s = st->state;
    DelayThrough(W, out->L, s->ch[0].delay2, n);
    DelayThrough(W + n, out->R, s->ch[1].delay2, n);
    evnhd_UpdateHistory(st, out, n);
    StereoEnvelope(out->L, out->R, s->ch[0].delay2, s->ch[1].delay2, S, n);
}

// Ramp 2 stage: derives the target gain from the measured loudness and applies ramp 2.
void evnhd_ComputeGain(evnhd_State* st, const float* W, const orv_ChannelSet* out, float* S,
                       int32_t n) {
    evnhd_Inner* s = st->state;
    evnhd_LookAheadGain(st, W, out, S, n);

    const float loudness = (st->smoothedLoudness != 0) ? s->smoothedLoudness : s->loudness;
    if (loudness == 1.0f) {
        s->targetGain = 1.0f;
    } else if (loudness != 0.0f) {
        s->targetGain = kLoudnessReference / loudness;
    }
    const float t = st->targetLevel / kLoudnessReference;
    if (t > 1.0f) {
        s->targetGain *= t;
    }
    s->targetGain = std::min(s->targetGain, kMaxTargetGain);

    s->outputPeaks[s->outputIndex] = std::max(s->ch[0].blockPeak, s->ch[1].blockPeak);
    s->outputIndex = (s->outputIndex + 1) % EVNHD_OUTPUT_RING;
    const float a =
        1.1f * (Sum(s->outputPeaks, EVNHD_OUTPUT_RING) / static_cast<float>(EVNHD_OUTPUT_RING));
    float r = 1.0f - a;
    if (r < 0.0f) {
        r = 0.0f;
        s->exponent = 1.0f;
    }
    r = std::min(std::max(r, 0.999f * s->exponent), 1.001f * s->exponent);
    s->exponent = std::max(0.4f, r);
    s->targetGain = std::pow(s->targetGain, s->exponent);

    float* gain = S + n + EVNHD_LOOKAHEAD;
    evnhd_GainRampLimited(st, S, gain, n);
    ApplyGain(out->L, out->R, gain, n);
}

// After 11 silent blocks ramp 2 falls back towards unity; a target below the reference level
// is reached by scaling the output.
void evnhd_HandleSilence(evnhd_State* st, const orv_ChannelSet* out, int32_t n) {
    evnhd_Inner* s = st->state;
    if (s->ch[0].silenceCount >= kSilentBlocks && s->ch[1].silenceCount >= kSilentBlocks) {
        s->ch[0].silenceCount = kSilentBlocks - 1;
        s->ch[1].silenceCount = kSilentBlocks - 1;
        s->ramp2.gain = std::max(1.0f, 0.95f * s->ramp2.gain);
    }
    const float t = st->targetLevel / kLoudnessReference;
    if (t <= 1.0f && s->loudness != 1.0f) {
        common_ScaleFloats(out->L, n, t);
        common_ScaleFloats(out->R, n, t);
    }
}

void evnhd_ProcessCore(evnhd_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out,
                       int32_t n, float* workspace) {
    if (n != st->blockLength) {
        st->blockLength = n;
        st->invBlockLength = 1.0f / static_cast<float>(n);
    }
    float* W = workspace;
    float* S = workspace + 2 * n;
    evnhd_TrackLevels(st, in, W, S, n);
    evnhd_ComputeGain(st, W, out, S, n);
    evnhd_MeasureLoudness(st, out, n, S);
    evnhd_HandleSilence(st, out, n);
}

// The disabled path: the same 40-sample delay through the same lines, in the enabled path's
// order (the second lines hold the older 20 samples), so that switching paths in either
// direction keeps every sample in its place in time. The delayed block is built in the
// workspace before any output is written, so the output may alias the input.
void evnhd_ProcessBypass(evnhd_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out,
                         int32_t n, float* workspace) {
    evnhd_Inner* s = st->state;
    const float* x[2] = {in->L, in->R};
    for (int c = 0; c < 2; ++c) {
        evnhd_Channel* ch = &s->ch[c];
        float* w = workspace + c * n;
        common_CopyFloats(ch->delay2, w, EVNHD_LOOKAHEAD);
        common_CopyFloats(ch->delay1, w + EVNHD_LOOKAHEAD, EVNHD_LOOKAHEAD);
        common_CopyFloats(x[c], w + EVNHD_DELAY, n - EVNHD_DELAY);
        common_CopyFloats(x[c] + n - EVNHD_DELAY, ch->delay2, EVNHD_LOOKAHEAD);
        common_CopyFloats(x[c] + n - EVNHD_LOOKAHEAD, ch->delay1, EVNHD_LOOKAHEAD);
    }
    common_CopyFloats(workspace, out->L, n);
    common_CopyFloats(workspace + n, out->R, n);
}

}  // namespace

uint32_t evnhd_GetMemorySize() {
    return orv_PiecesPaddedBlockSize(kPieceTable, kPieces);
}

int32_t evnhd_Create(evnhd_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr || (block == nullptr && alloc == nullptr)) {
        return ORV_ERR_RANGE;
    }
    *out = nullptr;

    void* pieces[kPieces];
    const int32_t status = orv_ObtainPieces(kPieceTable, kPieces, block, alloc, ctx, pieces);
    if (pieces[0] == nullptr) {
        return status;
    }

    evnhd_State* st = static_cast<evnhd_State*>(pieces[0]);
    st->head = orv_DefaultHead(1.0f);
    st->fixedPeakThreshold = 1;
    st->intensity = 0.25f;
    st->ceilingRampEnable = 1;
    st->peakThreshold = kDefaultPeakThreshold;
    st->smoothedLoudness = 1;
    st->targetLevel = kDefaultTargetLevel;
    st->kStage1 = nullptr;
    st->kStage2 = nullptr;
    st->blockLength = 256;
    st->invBlockLength = 1.0f / 256.0f;
    if (status != ORV_OK) {
        return status;
    }

    evnhd_Inner* s = static_cast<evnhd_Inner*>(pieces[1]);
    s->countHistory = static_cast<int32_t*>(pieces[2]);
    s->outputPeaks = static_cast<float*>(pieces[3]);
    s->blockPeaks = static_cast<float*>(pieces[4]);
    s->leftPeaks = s->blockPeaks + EVNHD_PEAK_RING;
    s->rightPeaks = s->leftPeaks + EVNHD_CHANNEL_RING;
    s->decayed = static_cast<float*>(pieces[5]);
    st->state = s;
    *out = st;
    return ORV_OK;
}

int32_t evnhd_Reset(evnhd_State* st) {
    if (st == nullptr || st->state == nullptr) {
        return ORV_ERR_RANGE;
    }
    evnhd_Inner* s = st->state;
    for (evnhd_Channel& ch : s->ch) {
        std::memset(&ch, 0, sizeof(ch));
        ch.adaptiveThreshold = kDefaultPeakThreshold;
    }
    s->gainCeiling = 4.0f;
    s->targetGain = 4.0f;
    s->ramp1 = evnhd_Ramp{3.0f, 0.0f, 0};
    s->ramp2 = evnhd_Ramp{3.0f, 0.0f, 0};
    s->loudness = 1.0f;
    s->smoothedLoudness = 1.0f;
    s->exponent = 1.0f;
    s->smoothedLevel = 0.0f;
    const float level = st->targetLevel;
    std::fill(s->countHistory, s->countHistory + EVNHD_COUNT_RING, 0);
    std::fill(s->outputPeaks, s->outputPeaks + EVNHD_OUTPUT_RING, level);
    std::fill(s->blockPeaks, s->blockPeaks + EVNHD_PEAK_RING, level);
    std::fill(s->leftPeaks, s->leftPeaks + EVNHD_CHANNEL_RING, level);
    std::fill(s->rightPeaks, s->rightPeaks + EVNHD_CHANNEL_RING, level);
    std::fill(s->decayed, s->decayed + EVNHD_DECAY_HISTORY, level);
    s->countIndex = 0;
    s->peakIndex = 0;
    s->channelIndex = 0;
    s->outputIndex = 0;
    return ORV_OK;
}

int32_t evnhd_SetSampleRate(evnhd_State* st, int32_t sampleRate) {
    if (st == nullptr || st->state == nullptr) {
        return ORV_ERR_RANGE;
    }
    const evnhd_KWeighting* kw = evnhd_GetKWeighting(sampleRate);
    if (kw == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }
    st->kStage1 = &kw->stage1;
    st->kStage2 = &kw->stage2;
    return evnhd_Reset(st);
}

int32_t evnhd_Process(evnhd_State* st, const orv_ChannelSet* in, const orv_ChannelSet* out,
                      int32_t n, float* workspace) {
    if (st == nullptr || st->state == nullptr || in == nullptr || out == nullptr ||
        in->L == nullptr || in->R == nullptr || out->L == nullptr || out->R == nullptr ||
        workspace == nullptr || n < EVNHD_DELAY) {
        return ORV_ERR_RANGE;
    }
    if (st->kStage1 == nullptr || st->kStage2 == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }

    if (st->head.enable != 0) {
        if (st->head.inputGain != 1.0f) {
            common_ScaleFloats(in->L, n, st->head.inputGain);
            common_ScaleFloats(in->R, n, st->head.inputGain);
        }
        evnhd_ProcessCore(st, in, out, n, workspace);
        if (st->head.outputGain != 1.0f) {
            common_ScaleFloats(out->L, n, st->head.outputGain);
            common_ScaleFloats(out->R, n, st->head.outputGain);
        }
    } else {
        evnhd_ProcessBypass(st, in, out, n, workspace);
        if (st->head.bypassGain != 1.0f) {  // x * 1 is x for every float
            common_ScaleFloats(out->L, n, st->head.bypassGain);
            common_ScaleFloats(out->R, n, st->head.bypassGain);
        }
    }
    return ORV_OK;
}

void evnhd_GetAdaptiveState(const evnhd_State* st, float* targetGain, float* gainCeiling) {
    if (st == nullptr || st->state == nullptr) {
        return;
    }
    if (targetGain != nullptr) {
        *targetGain = st->state->targetGain;
    }
    if (gainCeiling != nullptr) {
        *gainCeiling = st->state->gainCeiling;
    }
}

void evnhd_SetAdaptiveState(evnhd_State* st, float targetGain, float gainCeiling) {
    if (st == nullptr || st->state == nullptr) {
        return;
    }
    st->state->targetGain = targetGain;
    st->state->ramp2.gain = targetGain;
    st->state->gainCeiling = gainCeiling;
    st->state->ramp1.gain = gainCeiling;
}

uint32_t evnhd_GetVersion(int32_t i) {
    static const uint8_t kVersion[4] = {2, 0, 0, 0};
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

void evnhd_GainRamp(evnhd_State* st, const float* env, float* gain, int32_t n) {
    RunRamp(&st->state->ramp1, st->state->gainCeiling, kRamp1Rate, env, gain, n);
}

void evnhd_GainRampLimited(evnhd_State* st, const float* env, float* gain, int32_t n) {
    RunRamp(&st->state->ramp2, st->state->targetGain, kRamp2Rate, env, gain, n);
}

void evnhd_Reinterpolate(float* gain, int32_t from, int32_t to) {
    const int32_t len = to - from;
    if (len <= 1) {
        return;
    }
    const float start = gain[from];
    const float rise = gain[to] - start;
    const float fl = static_cast<float>(len);
    for (int32_t i = 1; i < len; ++i) {
        gain[from + i] = start + static_cast<float>(i) * rise / fl;
    }
}

namespace {
// The decay factor of each age is a constant: worked out once when the library loads, by the
// same float operations, instead of once per age in every block.
const std::array<float, EVNHD_DECAY_HISTORY> kDecayByAge = [] {
    std::array<float, EVNHD_DECAY_HISTORY> f{};
    for (int32_t age = 1; age < EVNHD_DECAY_HISTORY; ++age) {
        f[static_cast<size_t>(age)] = 1.0f / PowInt(kHistoryDecay, age);
    }
    return f;
}();
}  // namespace

float evnhd_DecayedMax(evnhd_State* st, float v) {
    float* h = st->state->decayed;
    const int32_t newest = EVNHD_DECAY_HISTORY - 1;
    common_CopyFloats(h + 1, h, newest);
    h[newest] = v;
    float best = h[newest];
    for (int32_t age = 1; age <= newest; ++age) {
        float& e = h[newest - age];
        e = e * kDecayByAge[static_cast<size_t>(age)];
        best = std::max(best, e);
    }
    return best;
}

void evnhd_MeasureLoudness(evnhd_State* st, const orv_ChannelSet* block, int32_t n,
                           float* scratch) {
    evnhd_Inner* s = st->state;
    const float* x[2] = {block->L, block->R};
    float meanSquare[2];
    for (int c = 0; c < 2; ++c) {
        float* y = scratch + c * n;
        common_CopyFloats(x[c], y, n);
        common_BiquadDF2T(y, n, st->kStage1, s->ch[c].kState1);
        common_BiquadDF2T(y, n, st->kStage2, s->ch[c].kState2);
        meanSquare[c] = SumOfSquares(y, n) * (1.0f / static_cast<float>(n));
    }
    float loudness = 1.0f;
    if (meanSquare[0] != 0.0f || meanSquare[1] != 0.0f) {
        loudness = std::sqrt(meanSquare[0] + meanSquare[1]) * kBs1770Offset;
    }
    loudness = std::pow(loudness, Exponent(st));
    s->loudness = loudness;
    if (loudness != 1.0f) {
        s->smoothedLoudness = 0.8f * loudness + 0.2f * s->smoothedLoudness;
    }
}
