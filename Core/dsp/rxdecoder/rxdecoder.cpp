// orv_rxdecoder: creation, steering and processing of the RX matrix-surround decoder.
#include "dsp/rxdecoder/rxdecoder.h"

#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_vec4.h"
#include "dsp/orv3d/orv3d.h"

namespace {

const uint8_t kVersion[4] = {3, 0, 0, 0};

// 0.71 as the float it is stored as (0.70999998), not 1/sqrt(2).
constexpr float kMonoGain = 0.71f;
constexpr float kPreGain = 0.63f;
constexpr float kSurroundGain = 0.8f;

// Thresholds in Log2 units (one unit is 192.66 dB).
constexpr float k60dB = 0.31143075f;
constexpr float k47dB = 0.24395409f;
constexpr float k31dB = 0.16298209f;
constexpr float k30dB = 0.15571538f;
constexpr float k14dB = 0.072667174f;
constexpr float k3dB = 0.015571537f;
constexpr float k014dB = 0.0007266718f;

// Slopes that turn Log2 units into Pow10 arguments: 10^(-dB/10) and 10^(-dB/25).
constexpr float kPerTen = -19.26592f;
constexpr float kPerTwentyFive = -7.706368f;
constexpr float kMusicSurroundSlope = -2.71f;

// Applied once per window. From 0 the detector needs 58 matching windows to reach its cap of 1,
// since 1 / 0.0173 is about 57.8.
constexpr float kDetectorStep = 0.0173f;

// Tests for one mode only, so mono takes the same branches as music in the stages and in the
// output pass.
bool Cinema(const rxdecoder_State* st) {
    return st->mode == rxdecoder_kModeCinema;
}

// Keeps the argument of rxdecoder_Pow10 within the four decades its reduction covers. The gains
// built from it therefore lie between about 0.0001 and 1: attenuation only, never a boost.
float Clamp4(float x) {
    if (x > 0.0f) return 0.0f;
    if (x < -4.0f) return -4.0f;
    return x;
}

float Max(float a, float b) {
    return a > b ? a : b;
}

// Detector of stage 8: D grows while |lr| and fb sit steadily in the narrow window of a
// matrix-encoded rear-dominant signal, and decays everywhere else.
void UpdateDetector(rxdecoder_Steering* s) {
    // The magnitude is what gets compared and stored in lrHistory, so a lean to the left and an
    // equal lean to the right count alike. fb keeps its sign, and only negative values, where the
    // difference signal outweighs the sum, can match.
    const float lrAbs = std::fabs(s->lr);
    const float fb = s->fb;
    const float* hl = s->lrHistory;
    const float* hf = s->fbHistory;
    if (fb > -0.118f && fb < -0.09f && lrAbs > 0.012f && lrAbs < 0.024f) {
        // Entry 0 of a history is the previous window and the last entry is the oldest one. The
        // steady tests compare against the oldest value. The trend tests ask whether the two
        // latest changes go the same way, a drop of up to 0.0005 still counting as not falling.
        const bool lrSteady = std::fabs(lrAbs - hl[rxdecoder_kHistory - 1]) < 0.002f;
        const bool lrTrend = (lrAbs - hl[0] >= -0.0005f) == (hl[0] - hl[1] >= -0.0005f);
        const bool fbSteady = std::fabs(fb - hf[rxdecoder_kHistory - 1]) < 0.004f;
        const bool fbTrend = (fb - hf[0] >= -0.0005f) == (hf[0] - hf[1] >= -0.0005f);
        // A window inside the range that fails one of the four tests leaves the detector where it
        // was. Only a window outside the range lowers it.
        if (lrSteady && lrTrend && fbSteady && fbTrend) s->detector += kDetectorStep;
    } else {
        s->detector -= kDetectorStep;
    }
    if (s->detector < 0.0f) s->detector = 0.0f;
    if (s->detector > 1.0f) s->detector = 1.0f;
    // Runs from the oldest entry down so that each value is copied before it is overwritten. The
    // histories advance in every window, matching or not, so the tests always look at consecutive
    // windows.
    for (int32_t i = rxdecoder_kHistory - 1; i > 0; --i) {
        s->lrHistory[i] = s->lrHistory[i - 1];
        s->fbHistory[i] = s->fbHistory[i - 1];
    }
    s->lrHistory[0] = lrAbs;
    s->fbHistory[0] = fb;
}

// The stages 1 .. 22 of a window; stage 0 is rxdecoder_SteerStage. Each names its successor.
void Stage1(rxdecoder_State* st);
void Stage2(rxdecoder_State* st);
void Stage3(rxdecoder_State* st);
void Stage4(rxdecoder_State* st);
void Stage5(rxdecoder_State* st);
void Stage6(rxdecoder_State* st);
void Stage7(rxdecoder_State* st);
void Stage8(rxdecoder_State* st);
void Stage9(rxdecoder_State* st);
void Stage10(rxdecoder_State* st);
void Stage11(rxdecoder_State* st);
void Stage12(rxdecoder_State* st);
void Stage13(rxdecoder_State* st);
void Stage14(rxdecoder_State* st);
void Stage15(rxdecoder_State* st);
void Stage16(rxdecoder_State* st);
void Stage17(rxdecoder_State* st);
void Stage18(rxdecoder_State* st);
void Stage19(rxdecoder_State* st);
void Stage20(rxdecoder_State* st);
void Stage21(rxdecoder_State* st);
void Stage22(rxdecoder_State* st);

// Does no work but uses up one sample, which keeps stage numbers equal to window phases.
// rxdecoder_AnalyzeEnvelopes latches sumL and sumR at phase 1, so they are fresh when Stage2 reads
// them at phase 2.
void Stage1(rxdecoder_State* st) {
    st->steering->next = Stage2;
}

void Stage2(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // A difference of logs is a level ratio, independent of overall loudness. It is positive when
    // the right is louder: R at twice L gives about 1/32 = 0.03125. Two silent channels both hit
    // the floor of rxdecoder_Log2 and give 0.
    s->w.r = rxdecoder_Log2(s->sumR) - rxdecoder_Log2(s->sumL);
    s->next = Stage3;
}

void Stage3(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // A one-pole smoother whose steady gain is 0.345 / (1 - 0.75) = 1.38, not 1: a constant ratio
    // of 0.1 settles at 0.138. The thresholds further on apply to values that include this gain.
    s->lr = 0.345f * s->w.r + 0.75f * s->lr;
    s->next = Stage4;
}

void Stage4(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // Positive when the sum signal dominates (front), negative when the difference does (rear).
    // sumD and sumS are latched at phase 3, two samples after the left and right sums, so this
    // must not run before phase 4.
    s->w.s = rxdecoder_Log2(s->sumS) - rxdecoder_Log2(s->sumD);
    s->next = Stage5;
}

void Stage5(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    s->fb = 0.345f * s->w.s + 0.75f * s->fb;
    s->next = Stage6;
}

void Stage6(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // Dominance is the larger of the two axes, with front/back weighted by 1.3. The factor 2 here
    // matches the doubling Stage7 applies to w.f, so m and the f that Stage8 smooths are on one
    // scale.
    s->w.m = 2.0f * Max(std::fabs(s->lr), std::fabs(1.3f * s->fb));
    s->w.f = 1.3f * s->fb;
    s->next = Stage7;
}

// The smoothing factor follows the dominance: a strongly steered image moves faster.
void Stage7(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    const float hi = Cinema(st) ? k60dB : k30dB;
    const float m = s->w.m;
    float v;
    // Almost no dominance selects v = 1 and so the fastest smoothing, a = 0.656. Otherwise v lies
    // between the 14 dB value (a = 0.998) and hi (a = 0.910 in cinema, 0.967 in the other modes).
    // Each of these is below 1, which keeps the smoothers of Stage8 and Stage10 stable.
    if (m < k014dB)
        v = 1.0f;
    else if (m > hi)
        v = hi;
    else
        v = Max(m, k14dB);
    s->w.v = v;
    s->a = 1.024525f - 0.368133f * v;
    s->oneMinusA = 1.0f - s->a;
    s->w.f = 2.0f * s->w.f;
    s->next = Stage8;
}

void Stage8(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // The two weights add up to 1, so unlike the smoothers of Stage3 and Stage5 this one settles
    // on its input, 2.6 * fb.
    s->sm = s->oneMinusA * s->w.f + s->a * s->sm;
    UpdateDetector(s);
    if (s->sm < 0.0f) {
        // sm is negative here, so x is the detector plus the rear dominance. The quadratic turns
        // positive at x of about 0.169. Below that Q is 0 and the front stays open; from about
        // 0.34 on, rxdecoder_MapDominance returns its floor. A full detector thus closes the front
        // at even a slight rear dominance.
        const float x = s->detector - s->sm;
        s->w.F = 0.0f;
        s->w.B = -s->sm;
        s->w.Q = Max(0.0f, (1.3486135f * x + 0.0335188f) * x - 0.0444056f);
    } else {
        s->w.F = s->sm;
        s->w.B = 0.0f;
        s->w.Q = 0.0f;
    }
    s->next = Stage9;
}

void Stage9(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    float u = s->w.B;
    if (u < k31dB) u = k31dB;
    if (u > k47dB) u = k47dB;
    // With u held between the two limits, 128 * k in Stage10 runs from 0.55 at 31 dB to 10 at 47
    // dB: the more the rear dominates, the harder left/right steering acts on the surrounds. k
    // stays positive, so the sign of v is that of lr2.
    s->w.k = 0.91177356f * u - 0.14430588f;
    s->next = Stage10;
}

void Stage10(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    s->lr2 = s->a * s->lr2 + s->oneMinusA * s->lr;
    const float v = 128.0f * s->lr2 * s->w.k;
    // Splits the steering by side, so at most one of the two is non-zero. Vp (right louder)
    // attenuates the left surround in Stage18, and Vn (left louder) the right surround in Stage20.
    if (v > 0.0f) {
        s->w.Vp = v;
        s->w.Vn = 0.0f;
    } else {
        s->w.Vp = 0.0f;
        s->w.Vn = -v;
    }
    s->w.h = 0.5f * s->lr2;
    s->next = Stage11;
}

void Stage11(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    const float h = s->w.h;
    // With no front dominance q is 30 dB, which holds both crosstalk gains at 0.001 or less. It
    // falls to 0 once F reaches about 0.104; a centred signal then gets gains of 1 and is
    // cancelled from left and right.
    const float q = k30dB - 1.5f * s->w.F;
    s->w.dR = Max(q, Max(-h, 0.0f));
    // A louder right raises dL and so reduces how much of R is subtracted from the left output,
    // while dR may still fall to 0. dR mirrors this for a louder left.
    s->w.dL = Max(q, Max(h, 0.0f));
    s->w.e = std::fabs(h);
    s->next = Stage12;
}

void Stage12(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // From here to Stage20 the stages overwrite target, which since the last ramp has held a step
    // and not a gain. Each stream needs its new target before Stage22 reads it.
    s->streams[rxdecoder_kGF].target = rxdecoder_MapDominance(s->w.Q);
    s->next = Stage13;
}

void Stage13(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // The zero outside cinema goes with the output pass, which reads the two crosstalk streams
    // only in cinema mode. The stream values still ramp, so they fade to 0 after a change of mode.
    s->streams[rxdecoder_kXR].target =
        Cinema(st) ? rxdecoder_Pow10(Clamp4(kPerTen * s->w.dR)) : 0.0f;
    s->next = Stage14;
}

void Stage14(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    s->streams[rxdecoder_kXL].target =
        Cinema(st) ? rxdecoder_Pow10(Clamp4(kPerTen * s->w.dL)) : 0.0f;
    s->next = Stage15;
}

void Stage15(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    // e is half the smoothed left/right lean, so both surrounds drop together as the image moves
    // to either side. For example e = 0.13 (25 dB) gives a gain of 0.1.
    s->streams[rxdecoder_kGS].target = rxdecoder_Pow10(Clamp4(kPerTwentyFive * s->w.e));
    s->next = Stage16;
}

void Stage16(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    if (Cinema(st)) {
        // With no steering this is the 3 dB offset, a gain of about 0.5. A lean to one side lowers
        // the gain, and front dominance raises it. Above F of about 0.21 with e at 0, x is
        // negative and Clamp4 holds the gain at 1.
        const float x = (0.5f * s->w.e + k3dB) - 0.075f * s->w.F;
        s->streams[rxdecoder_kGC].target = rxdecoder_Pow10(Clamp4(kPerTen * x));
    } else {
        // Copies the target Stage15 has just written, so the two stages must keep their order and
        // both must run before Stage22 turns targets into steps.
        s->streams[rxdecoder_kGC].target = s->streams[rxdecoder_kGS].target;
    }
    s->next = Stage17;
}

void Stage17(rxdecoder_State* st) {
    st->steering->next = Stage18;
}

float SurroundSlope(const rxdecoder_State* st) {
    // The music slope is much gentler: for Vp = 0.1 the surround gain is about 0.54, against 0.17
    // in cinema mode.
    return Cinema(st) ? kPerTwentyFive : kMusicSurroundSlope;
}

void Stage18(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    s->streams[rxdecoder_kGLs].target = rxdecoder_Pow10(Clamp4(SurroundSlope(st) * s->w.Vp));
    s->next = Stage19;
}

void Stage19(rxdecoder_State* st) {
    st->steering->next = Stage20;
}

void Stage20(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    s->streams[rxdecoder_kGRs].target = rxdecoder_Pow10(Clamp4(SurroundSlope(st) * s->w.Vn));
    s->next = Stage21;
}

void Stage21(rxdecoder_State* st) {
    st->steering->next = Stage22;
}

// Turns every target into the per-sample step of the coming ramp. The value is restated from
// the step so that R steps land on the target.
void Stage22(rxdecoder_State* st) {
    rxdecoder_Steering* s = st->steering;
    for (rxdecoder_Stream& g : s->streams) {
        // For a value of 0, a target of 1 and a ramp of 4 samples, the step is 0.25 and the value
        // is restated as 1 - 4 * 0.25 = 0.
        const float step = (g.target - g.value) * s->invRamp;
        g.value = g.target - step * s->rampF;
        // target changes meaning here: rxdecoder_RampCoefs reads it as the step per sample. This
        // stage names no successor; rxdecoder_Steer puts stage 0 back when the window ends.
        g.target = step;
    }
}

int32_t SetRate(rxdecoder_State* st, int32_t rate) {
    if (st == nullptr || st->steering == nullptr || st->phase == nullptr) return ORV_ERR_RANGE;
    const rxdecoder_RateData* d = rxdecoder_GetRateData(rate);
    // A rate change drops all signal history, as the filter states and partial sums belong to the
    // old rate and window length. Mode and input gain are kept.
    rxdecoder_Reset(st);
    std::memset(st->phase->state, 0, sizeof(st->phase->state));
    rxdecoder_Steering* s = st->steering;
    s->window = d->window;
    s->ramp = d->ramp;
    s->rampF = d->rampF;
    s->invRamp = d->invRamp;
    // Points into the rate's data, not at a copy, so that data has to outlive the record.
    // rxdecoder_Process takes a null pointer here as the sign that no rate has been set.
    st->weighting = &d->weighting;
    return ORV_OK;
}

}  // namespace

int32_t rxdecoder_Create(rxdecoder_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    // In a caller's block the pieces sit at fixed offsets and the whole block is cleared. The
    // phase block is asked for only once the first two requests have succeeded; the sizes
    // already carry the slack for rounding each start up to 8 bytes.
    static_assert(rxdecoder_kSteeringOffset % 8 == 0 && rxdecoder_kPhaseOffset % 8 == 0,
                  "pieces stay 8-aligned");
    static const orv_Piece pieces[3] = {
        orv_PlainPiece(sizeof(rxdecoder_State), rxdecoder_kSettingsAlloc),
        orv_PlainPiece(sizeof(rxdecoder_Steering), rxdecoder_kSteeringAlloc,
                       orv_kPieceStopOnFailure),
        orv_PlainPiece(sizeof(rxdecoder_PhaseBlock), rxdecoder_kPhaseAlloc),
    };
    static const uintptr_t offsets[3] = {0, rxdecoder_kSteeringOffset, rxdecoder_kPhaseOffset};
    void* at[3];
    if (orv_ObtainPieces(pieces, 3, block, alloc, ctx, at, offsets) != ORV_OK) return ORV_ERR_ALLOC;
    if (block != nullptr) {
        std::memset(at[0], 0, rxdecoder_kBlockBytes);
    } else {
        std::memset(at[0], 0, sizeof(rxdecoder_State));
        std::memset(at[1], 0, sizeof(rxdecoder_Steering));
        std::memset(at[2], 0, sizeof(rxdecoder_PhaseBlock));
    }
    auto* st = static_cast<rxdecoder_State*>(at[0]);
    // The links are set after the clearing, which would otherwise wipe them.
    st->steering = static_cast<rxdecoder_Steering*>(at[1]);
    st->phase = static_cast<rxdecoder_PhaseBlock*>(at[2]);
    st->phase->gain = kMonoGain;
    st->inputGain = 1.0f;
    // The cleared record has no weighting filter and a window of 0, so rxdecoder_Process answers
    // ORV_ERR_UNSUPPORTED until one of the sample-rate functions has run.
    st->mode = rxdecoder_kModeMusic;
    *out = st;
    return ORV_OK;
}

void rxdecoder_ResetEnvelopes(rxdecoder_State* st) {
    if (st == nullptr || st->steering == nullptr) return;
    rxdecoder_Steering* s = st->steering;
    // The window phase, the stage pointer and the stream gains are left alone. After a call in
    // mid-window the next latched sums cover only the samples since the call.
    s->accL = s->accR = s->accD = s->accS = 0.0f;
    s->sumL = s->sumR = s->sumD = s->sumS = 0.0f;
    s->lr = s->fb = s->lr2 = s->sm = 0.0f;
    for (int32_t i = 0; i < rxdecoder_kHistory; ++i) {
        s->lrHistory[i] = 0.0f;
        s->fbHistory[i] = 0.0f;
    }
    s->detector = 0.0f;
}

void rxdecoder_Reset(rxdecoder_State* st) {
    if (st == nullptr || st->steering == nullptr) return;
    rxdecoder_ResetEnvelopes(st);
    rxdecoder_Steering* s = st->steering;
    s->a = s->oneMinusA = 0.0f;
    // Targets need no clearing: with the phase at 0 and stage 0 armed, Stage12 to Stage20 rewrite
    // them before they are used. Likewise Stage7 sets a and oneMinusA before Stage8 reads them.
    for (rxdecoder_Stream& g : s->streams) g.value = 0.0f;
    s->phase = 0;
    s->next = rxdecoder_SteerStage;
    s->weightingLeft[0] = s->weightingLeft[1] = 0.0f;
    s->weightingRight[0] = s->weightingRight[1] = 0.0f;
}

int32_t rxdecoder_SetSampleRate48k(rxdecoder_State* st) {
    return SetRate(st, 48000);
}
int32_t rxdecoder_SetSampleRate44k(rxdecoder_State* st) {
    return SetRate(st, 44100);
}
int32_t rxdecoder_SetSampleRate32k(rxdecoder_State* st) {
    return SetRate(st, 32000);
}

uint32_t rxdecoder_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

int32_t rxdecoder_Process(rxdecoder_State* st, const orv_ChannelSet* in, float* const* out,
                          int32_t n, float* workspace) {
    if (st == nullptr || st->steering == nullptr || st->phase == nullptr || in == nullptr ||
        in->L == nullptr || in->R == nullptr || out == nullptr)
        return ORV_ERR_RANGE;
    for (int32_t k = 0; k < rxdecoder_kOutputs; ++k)
        if (out[k] == nullptr) return ORV_ERR_RANGE;
    if (n > 0 && workspace == nullptr) return ORV_ERR_RANGE;
    rxdecoder_Steering* s = st->steering;
    // The window must be longer than the stage run, or Stage22 could not finish before the phase
    // wraps. This check precedes the one on n, so an empty call on a record without a rate is
    // refused too.
    if (st->weighting == nullptr || s->window <= rxdecoder_kStages) return ORV_ERR_UNSUPPORTED;
    if (n <= 0) return ORV_OK;

    if (st->inputGain != 1.0f) {
        // The gain is applied in the caller's input buffers, which do not keep their contents
        // across this call. Mono mode overwrites them further.
        common_ScaleFloats(in->L, n, st->inputGain);
        common_ScaleFloats(in->R, n, st->inputGain);
    }
    if (st->mode == rxdecoder_kModeMono) {
        // One channel in: a pseudo-stereo pair from the two branches of the phase network,
        // decoded as their sum and difference.
        common_ScaleFloats(in->L, n, st->phase->gain);
        // Overwrites the right input, so only the left channel is heard in mono mode, although
        // both pointers must be valid.
        common_CopyFloats(in->L, in->R, n);
        orv3d_PhaseSplit(in, in, st->phase->state, static_cast<uint32_t>(n));
        rxdecoder_SumDifference(in, n);
    }

    const size_t count = static_cast<size_t>(n);
    // The workspace holds one plane of n floats per output, then one per gain stream, so it needs
    // (rxdecoder_kOutputs + rxdecoder_kStreams) * n floats.
    float* P[rxdecoder_kOutputs];
    for (int32_t k = 0; k < rxdecoder_kOutputs; ++k) P[k] = workspace + k * count;
    float* streams[rxdecoder_kStreams];
    for (int32_t k = 0; k < rxdecoder_kStreams; ++k)
        streams[k] = workspace + (rxdecoder_kOutputs + k) * count;

    // The last read of the input buffers. Outputs are written only by rxdecoder_BuildOutputs, so
    // an output buffer may be one of the inputs.
    rxdecoder_PreMatrix(in, P, n);
    // Chunks of at most W - 1 samples never pass the same latch twice, so analysing a whole
    // chunk before steering it equals doing both sample by sample.
    for (int32_t pos = 0; pos < n;) {
        const int32_t left = n - pos;
        // The tightest case is a chunk that starts at phase 2: W - 1 samples end at phase 0, just
        // short of the next latch at phase 1, so Stage2 still reads the sums of its own window.
        const int32_t chunk = left < s->window ? left : s->window - 1;
        rxdecoder_AnalyzeEnvelopes(st, P[0] + pos, P[1] + pos, chunk);
        // Must follow the analysis of the same chunk. Both start from s->phase, and only this call
        // moves it on.
        rxdecoder_Steer(st, streams, pos, chunk);
        pos += chunk;
    }
    rxdecoder_BuildOutputs(st, P, streams, out, n);
    return ORV_OK;
}

void rxdecoder_SumDifference(const orv_ChannelSet* io, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // Both samples are read before either is written because the pass works in place. Nothing
        // is halved, so the results can reach twice the input peak.
        const float l = io->L[i];
        const float r = io->R[i];
        io->L[i] = l + r;
        io->R[i] = l - r;
    }
}

// Four samples at a time; each lane computes the scalar formula of its sample.
void rxdecoder_PreMatrix(const orv_ChannelSet* in, float* const* P, int32_t n) {
    const common_V4 pre = common_V4Set1(kPreGain);
    const common_V4 sur = common_V4Set1(kSurroundGain);
    common_V4ForEachFour(n, [&](int32_t i, auto m) {
        const common_V4 p0 = common_V4Mul(pre, common_V4LoadPartial(in->L + i, m));
        const common_V4 p1 = common_V4Mul(pre, common_V4LoadPartial(in->R + i, m));
        // For L = 1, R = 0 the six planes are 0.63, 0, -0.63, 0, 0.504, 0.504. Planes 2 and 3 are
        // negated copies, which lets the output pass cancel crosstalk by adding.
        common_V4StorePartial(P[0] + i, m, p0);
        common_V4StorePartial(P[1] + i, m, p1);
        common_V4StorePartial(P[2] + i, m, common_V4Neg(p0));
        common_V4StorePartial(P[3] + i, m, common_V4Neg(p1));
        common_V4StorePartial(P[4] + i, m,
                              common_V4Sub(common_V4Mul(sur, p0), common_V4Mul(sur, p1)));
        common_V4StorePartial(P[5] + i, m,
                              common_V4Add(common_V4Mul(sur, p1), common_V4Mul(sur, p0)));
    });
}

void rxdecoder_AnalyzeEnvelopes(rxdecoder_State* st, const float* P0, const float* P1, int32_t n) {
    if (n <= 0) return;
    rxdecoder_Steering* s = st->steering;
    // The two weighting filters run side by side in lanes 0 and 1 (lanes 2 and 3 have no
    // filter and stay 0); their states are stored back with the flush of a common_FirstOrderDF1
    // call over the chunk. The four accumulators are the lanes of one vector in the order
    // L, R, D, S, each adding the absolute value of its own signal.
    const float* coefs[4] = {&st->weighting->b0, &st->weighting->b0, nullptr, nullptr};
    float* state[4] = {s->weightingLeft, s->weightingRight, nullptr, nullptr};
    common_V4FirstOrderDF1 q;
    common_V4FirstOrderDF1Load(q, coefs, state);
    const common_V4 zero = common_V4Zero();
    const common_V4 signs = common_V4Set(1.0f, 1.0f, -1.0f, 1.0f);
    // A lane of the mask is set where its constant is 1. Selecting with it keeps those
    // accumulators and zeroes the pair that has just been latched.
    const common_V4 keepDS = common_V4Less(zero, common_V4Set(0.0f, 0.0f, 1.0f, 1.0f));
    const common_V4 keepLR = common_V4Less(zero, common_V4Set(1.0f, 1.0f, 0.0f, 0.0f));
    common_V4 acc = common_V4Set(s->accL, s->accR, s->accD, s->accS);
    const int32_t window = s->window;
    int32_t p = s->phase;
    for (int32_t i = 0; i < n; ++i) {
        // w = (l, r, 0, 0); v = (l, r, l - r, l + r) (the first two plus 0, which changes
        // neither magnitude).
        const common_V4 w = common_V4FirstOrderDF1Step(q, common_V4Set(P0[i], P1[i], 0.0f, 0.0f));
        // The shuffles give (l, r, l, l) and (0, 0, r, r), and the signs turn the latter into (0,
        // 0, -r, r). For l = 3, r = 1 the sum is (3, 1, 2, 4).
        const common_V4 v =
            common_V4Add(common_V4Shuffle<0, 1, 0, 0>(w, w),
                         common_V4Mul(common_V4Shuffle<0, 0, 1, 1>(zero, w), signs));
        acc = common_V4Add(acc, common_V4Abs(v));
        // Latched after the sample at the latch phase is added: each sum covers W samples.
        if (p == 1 || p == 3) {
            alignas(16) float a[4];
            common_V4Store(a, acc);
            if (p == 1) {
                s->sumL = a[0];
                s->sumR = a[1];
                acc = common_V4Select(keepDS, acc, zero);
            } else {
                s->sumD = a[2];
                s->sumS = a[3];
                acc = common_V4Select(keepLR, acc, zero);
            }
        }
        // Only the local copy of the phase advances. Storing it would make rxdecoder_Steer begin
        // this chunk at the wrong stage.
        if (++p >= window) p = 0;
    }
    alignas(16) float a[4];
    common_V4Store(a, acc);
    // The partial sums are carried over, so a window may span several chunks or calls.
    s->accL = a[0];
    s->accR = a[1];
    s->accD = a[2];
    s->accS = a[3];
    common_V4FirstOrderDF1Save(q, state);
}

void rxdecoder_Steer(rxdecoder_State* st, float* const* streams, int32_t offset, int32_t n) {
    rxdecoder_Steering* s = st->steering;
    const int32_t rampEnd = rxdecoder_kStages + s->ramp;
    int32_t c = s->phase;
    // Runs of stage samples, of the ramp and of the hold, each up to its end or the end of the
    // block.
    for (int32_t j = 0; j < n;) {
        const int32_t i = offset + j;
        int32_t len;
        if (c < rxdecoder_kStages) {
            // One stage a sample; the streams hold their values, which only the last stage
            // restates, so the samples before it all carry the old values and its own sample
            // the new ones.
            len = rxdecoder_kStages - c < n - j ? rxdecoder_kStages - c : n - j;
            const int32_t last = rxdecoder_kStages - 1;
            // When the run includes the last stage, before counts only the samples ahead of it and
            // exactly one sample is left over. It is 0 when the run starts on the last stage, and
            // the hold then writes nothing.
            const int32_t before = c + len > last ? last - c : len;
            for (int32_t k = 0; k < before; ++k) {
                if (s->next != nullptr) s->next(st);
            }
            rxdecoder_HoldCoefs(s, streams, i, before);
            if (before < len) {
                if (s->next != nullptr) s->next(st);
                rxdecoder_HoldCoefs(s, streams, i + before, 1);
            }
        } else if (c < rampEnd) {
            len = rampEnd - c < n - j ? rampEnd - c : n - j;
            // Relies on Stage22 having run in this window, since only then do the targets hold
            // steps.
            rxdecoder_RampCoefs(s, streams, i, len);
        } else {
            len = s->window - c < n - j ? s->window - c : n - j;
            rxdecoder_HoldCoefs(s, streams, i, len);
        }
        j += len;
        c += len;
        if (c >= s->window) {
            c = 0;
            // Stage22 leaves next pointing at itself, so without this the next window would repeat
            // it and treat steps as targets.
            s->next = rxdecoder_SteerStage;
        }
    }
    s->phase = c;
}

void rxdecoder_SteerStage(rxdecoder_State* st) {
    st->steering->next = Stage1;
}

void rxdecoder_RampCoefs(rxdecoder_Steering* s, float* const* streams, int32_t i, int32_t n) {
    float v[rxdecoder_kStreams], step[rxdecoder_kStreams];
    float* out[rxdecoder_kStreams];
    for (int32_t k = 0; k < rxdecoder_kStreams; ++k) {
        v[k] = s->streams[k].value;
        step[k] = s->streams[k].target;
        out[k] = streams[k] + i;
    }
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t k = 0; k < rxdecoder_kStreams; ++k) {
            // The step is added before storing, so the held value is not repeated and the last
            // ramp sample lands on the target. With value 0 and step 0.25, four samples give 0.25,
            // 0.5, 0.75, 1.
            v[k] = v[k] + step[k];
            out[k][j] = v[k];
        }
    }
    // The value reached is stored so that a ramp cut by the end of a chunk goes on from there, and
    // the hold after it repeats the final value.
    for (int32_t k = 0; k < rxdecoder_kStreams; ++k) s->streams[k].value = v[k];
}

void rxdecoder_HoldCoefs(const rxdecoder_Steering* s, float* const* streams, int32_t i, int32_t n) {
    for (int32_t k = 0; k < rxdecoder_kStreams; ++k) {
        const float v = s->streams[k].value;
        float* out = streams[k] + i;
        for (int32_t j = 0; j < n; ++j) out[j] = v;
    }
}

namespace {

// All six outputs in one pass, four samples at a time; each lane computes the scalar formula
// of its sample.
template <bool kCinema>
void BuildOutputs(float* const* P, float* const* streams, float* const* out, int32_t n) {
    const float* xR = streams[rxdecoder_kXR];
    const float* xL = streams[rxdecoder_kXL];
    const float* gF = streams[rxdecoder_kGF];
    const float* gC = streams[rxdecoder_kGC];
    const float* gS = streams[rxdecoder_kGS];
    const float* gLs = streams[rxdecoder_kGLs];
    const float* gRs = streams[rxdecoder_kGRs];
    common_V4ForEachFour(n, [&](int32_t i, auto m) {
        const common_V4 f = common_V4LoadPartial(gF + i, m);
        common_V4 l = common_V4LoadPartial(P[0] + i, m);
        common_V4 r = common_V4LoadPartial(P[1] + i, m);
        if (kCinema) {
            // P[3] is the negated right plane, so this is 0.63 * (L - xL * R). At xL = 1 content
            // equal in both channels vanishes from the left.
            l = common_V4Add(l, common_V4Mul(common_V4LoadPartial(xL + i, m),
                                             common_V4LoadPartial(P[3] + i, m)));
            r = common_V4Add(r, common_V4Mul(common_V4LoadPartial(xR + i, m),
                                             common_V4LoadPartial(P[2] + i, m)));
        }
        common_V4StorePartial(out[rxdecoder_kOutL] + i, m, common_V4Mul(l, f));
        common_V4StorePartial(out[rxdecoder_kOutR] + i, m, common_V4Mul(r, f));
        common_V4StorePartial(
            out[rxdecoder_kOutCtr] + i, m,
            common_V4Mul(common_V4LoadPartial(P[5] + i, m), common_V4LoadPartial(gC + i, m)));
        // This output gets no signal, but it is written so that the caller's buffer does not keep
        // old samples.
        common_V4StorePartial(out[rxdecoder_kOutLfe] + i, m, common_V4Zero());
        const common_V4 S =
            common_V4Mul(common_V4LoadPartial(P[4] + i, m), common_V4LoadPartial(gS + i, m));
        common_V4StorePartial(out[rxdecoder_kOutLs] + i, m,
                              common_V4Mul(S, common_V4LoadPartial(gLs + i, m)));
        // Negated because S carries L - R: content found only in R then leaves the right surround
        // with its original polarity, as content found only in L does on the left.
        common_V4StorePartial(out[rxdecoder_kOutRs] + i, m,
                              common_V4Neg(common_V4Mul(common_V4LoadPartial(gRs + i, m), S)));
    });
}

}  // namespace

void rxdecoder_BuildOutputs(const rxdecoder_State* st, float* const* P, float* const* streams,
                            float* const* out, int32_t n) {
    if (Cinema(st)) {
        BuildOutputs<true>(P, streams, out, n);
    } else {
        BuildOutputs<false>(P, streams, out, n);
    }
}

float rxdecoder_Log2(float x) {
    // The floor keeps silence finite and bounds the loop at 30 doublings. The lowest result is
    // about -0.968.
    if (x < 0x1p-31f) x = 0x1p-31f;
    int16_t e = 0;
    float v = x;
    while (v < 0.5f) {
        v = v * 2.0f;
        --e;
    }
    // The quadratic approximates log2(v) / 32 on 0.5 to 1, from about -0.031 to about 0, and each
    // halving counted in e subtracts 1/32. For x = 0.25, v is 0.5 and e is -1, giving about
    // -0.0622.
    return ((0.12477448f - 0.04215279f * v) * v - 0.08282631f) + 0.03125f * static_cast<float>(e);
}

float rxdecoder_Pow10(float x) {
    int32_t k = 0;
    if (x < -3.0f)
        k = 3;
    else if (x < -2.0f)
        k = 2;
    else if (x < -1.0f)
        k = 1;
    // For x from -4 to 0 this brings y into -1 to 0, where the quartic follows 10^y. At y = -1 it
    // gives 0.1, so the decades join without a jump. x = -2.5 takes k = 2, y = -0.5 and the factor
    // 0.01.
    const float y = x + static_cast<float>(k);
    const float p = (((0.391355f * y + 1.481234f) * y + 2.4720685f) * y + 2.2821896f) * y + 1.0f;
    switch (k) {
        case 1:
            return p * 0.1f;
        case 2:
            return p * 0.01f;
        case 3:
            return p * 0.001f;
        default:
            return p;
    }
}

float rxdecoder_MapDominance(float x) {
    // The quartic falls from about 0.998 at 0 to about 0.04 near this limit and turns upward
    // beyond it, so a fixed floor takes over. Stage8 keeps the argument at 0 or above.
    if (x > 0.12222f) return 0.01f;
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x4 = x3 * x;
    return 857.0f *
           (0.6388448f * x4 + (((0.0011647f - 0.0013519f * x) - 0.1951225f * x2) + 0.999218f * x3));
}
