// orv_mv3d: creation, mode switching and processing of the cinema 3D surround engine.
#include "dsp/mv3d/mv3d.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

namespace {

const uint32_t kVersion[4] = {2, 4, 0, 0};

constexpr float kPlainSurroundGain = 0.4f;  // cinema input level without the surround boost
constexpr float kBoostScale = 0.4f;
constexpr float kBoostGainExponent = 0.7f;  // ratio tracker -> core surround boost gain
constexpr float kBoostGainLow = 1.0f;
constexpr float kBoostGainHigh = 2.5f;
constexpr float kCinemaSumGain = 0.5f;
constexpr float kSurroundSumGain = 0.355f;

// The pieces in the order they are obtained, and laid end to end in a caller's block from its
// start rounded up to 8 bytes; the core's share is its own block size, which carries its own
// alignment slack.
enum Piece { kRecord, kDelay, kCore, kPieces };

const orv_Piece* Pieces() {
    static const orv_Piece pieces[kPieces] = {
        orv_ZeroedPiece(sizeof(mv3d_State)),
        orv_ZeroedPiece(sizeof(mv3d_DelayBlock)),
        orv_SubPiece<abhd_State, abhd_Create>(abhd_BlockSize()),
    };
    return pieces;
}

// The record, linked to the other pieces, at its defaults.
mv3d_State* Link(void* const* at) {
    auto* m = static_cast<mv3d_State*>(at[kRecord]);
    m->delay = static_cast<mv3d_DelayBlock*>(at[kDelay]);
    m->abhd = static_cast<abhd_State*>(at[kCore]);
    mv3d_SetDefaults(m);
    return m;
}

bool ValidSet(const orv_ChannelSet* c) {
    return c != nullptr && c->L != nullptr && c->R != nullptr;
}

bool InUnitRange(float v) {
    return v >= 0.0f && v <= 1.0f;
}

void CopyWhereDifferent(const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n) {
    if (in->L != out->L) common_CopyFloats(in->L, out->L, n);
    if (in->R != out->R) common_CopyFloats(in->R, out->R, n);
}

void ScalePair(const orv_ChannelSet* c, int32_t n, float gain) {
    if (gain == 1.0f) return;
    common_ScaleFloats(c->L, n, gain);
    common_ScaleFloats(c->R, n, gain);
}

bool Cinema(const mv3d_State* m) {
    return m->processingSwitch == 1 && m->mode == mv3d_kModeCinema;
}

bool RateInstalled(const mv3d_State* m) {
    return m->outputEq != nullptr && m->boostEq1 != nullptr && m->boostEq2 != nullptr &&
           m->analysisLength >= 1 && m->analysisLength < mv3d_LineLength;
}

// Everything a block needs, asked before anything is touched so that a refusal leaves buffers
// and state as they were. The core answers an empty block with the same refusal a real one
// would get and changes nothing.
int32_t Check(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out, uint32_t n,
              const float* workspace, bool needsWorkspace) {
    if (m == nullptr || m->delay == nullptr || m->abhd == nullptr || !ValidSet(in) ||
        !ValidSet(out) || n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    if (!RateInstalled(m)) return ORV_ERR_UNSUPPORTED;
    const int32_t core = abhd_Process(m->abhd, out, out, 0, nullptr);
    if (core != ORV_OK) return core;
    // Likewise the steered delays, which cinema mode runs (an empty block changes nothing).
    if (Cinema(m)) {
        const int32_t network = mv3d_ProcessSteeredDelays(m, out, 0);
        if (network != ORV_OK) return network;
    }
    if (needsWorkspace && n > 0 && workspace == nullptr) return ORV_ERR_RANGE;
    return ORV_OK;
}

// The core's processing between the engine's input and output gains (each skipped when exactly
// 1.0). In cinema mode without the surround boost the input gain and the 0.4 level are applied
// by the steered delays as they first read each sample, in the order a gain pass each would.
int32_t RunCore(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out, int32_t n,
                float* workspace, float inputGain, float outputGain) {
    if (n <= 0) return ORV_OK;
    CopyWhereDifferent(in, out, n);
    const orv_ChannelSet io = *out;
    const bool cinema = Cinema(m);
    int32_t status = ORV_OK;
    if (cinema && m->surroundBoostEnable == 0) {
        const mv3d_InputGains gains = inputGain != 1.0f
                                          ? mv3d_InputGains{2u, {inputGain, kPlainSurroundGain}}
                                          : mv3d_InputGains{1u, {kPlainSurroundGain, 1.0f}};
        orv_KeepFirstStatus(&status, mv3d_ProcessSteeredDelaysScaled(m, &io, n, &gains));
    } else {
        ScalePair(&io, n, inputGain);
        if (cinema) {
            mv3d_SurroundBoost(m, &io, n);
            orv_KeepFirstStatus(&status, mv3d_ProcessSteeredDelays(m, &io, n));
        }
    }
    if (cinema) {
        float g = std::pow(m->ratioTracker, kBoostGainExponent);
        if (!(g >= kBoostGainLow)) g = kBoostGainLow;
        if (g > kBoostGainHigh) g = kBoostGainHigh;
        m->abhd->surroundBoostGain = g;
    }
    orv_KeepFirstStatus(&status, abhd_Process(m->abhd, &io, &io, static_cast<uint32_t>(n),
                                              orv_AlignPtr8(workspace)));
    if (cinema) {
        common_ScaleFloats(io.L, n, m->autoOutputGain);
        common_ScaleFloats(io.R, n, m->autoOutputGain);
    }
    ScalePair(&io, n, outputGain);
    return status;
}

lvhd_State* Lvhd(mv3d_State* m) {
    return (m != nullptr && m->abhd != nullptr) ? m->abhd->lvhd : nullptr;
}

int32_t SetRate(mv3d_State* m, int32_t rate, int32_t (*coreSetup)(abhd_State*)) {
    if (m == nullptr || m->delay == nullptr) return ORV_ERR_RANGE;
    // The network's values go in even when the core's setup fails, so no part of the engine
    // is left pointing at another rate's tables (or at none).
    int32_t status = coreSetup(m->abhd);
    orv_KeepFirstStatus(&status, mv3d_SetSteeringRate(m, rate));
    return status;
}

}  // namespace

uint32_t mv3d_BlockSize() {
    return orv_PiecesBlockSize(Pieces(), kPieces);
}

int32_t mv3d_Create(mv3d_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    return orv_CreatePieces<kPieces>(out, Pieces(), block, alloc, ctx, &Link);
}

uint32_t mv3d_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

void mv3d_SetDefaults(mv3d_State* m) {
    if (m == nullptr) return;
    if (abhd_State* s = m->abhd) {
        abhd_SetDefaults(s);
        s->head = orv_DefaultHead(1.0f);
        abhd_ApplySurroundPreset(s);
        s->ambraLevel = 1.0f;
        if (s->sayla) {
            s->sayla->enable = 1;
            s->sayla->level = 0.4f;
        }
        for (orv_FeatureFilter* f : {s->vivraL, s->vivraR}) {
            if (!f) continue;
            f->enable = 1;
            f->level = 0.0f;
        }
        if (s->spaceHpf) {
            s->spaceHpf->head.enable = 1;
            // Before the first per-rate setup the presets are not installed: the index is
            // recorded and the setup arms the filter with it.
            spacehpf_SetCutoff(s->spaceHpf, 1);
        }
        s->surroundDepth = 0.25f;
        if (lvhd_State* lv = s->lvhd) {
            lv->enable = 1;
            lv->level = 0.4f;
            if (lvhd_SetSpeakerSize(lv, 1) == ORV_OK && lvhd_SetAnalysisSize(lv, 1) == ORV_OK) {
                lv->audioSize = 1;
                lv->analysisSize = 1;
            }
            lv->clarityLevel = 0.5f;
            lv->clarityMix = 0.2f;
        }
        s->sumGain = kCinemaSumGain;
        s->surroundEnable = 0;
        s->mixConfig = abhd_kMixSurround;
    }

    m->head = {1u, 0.5f, 1.0f, 0.707f};
    m->mode = mv3d_kModeCinema;
    m->steeringPreset = 2;
    m->outputWeighting = 1;
    m->leftLevelTracker = 1.0f;
    m->rightLevelTracker = 1.0f;
    m->leftOutputGain = 1.0f;
    m->rightOutputGain = 1.0f;
    m->directWeight = 1.0f;
    m->steeredWeight = 1.0f;
    m->feedbackWeight = 1.0f;
    m->autoOutputGain = 1.0f;
    m->ratioTracker = 0.0f;
    m->crossfade = 0.0f;
    m->surroundBoostEnable = 0;
    m->surroundBoostWidth = 0.2f;
    m->savedSurroundDepth = 0.25f;
    mv3d_ApplySteeringPreset(m);
}

int32_t mv3d_SetSampleRate48k(mv3d_State* m) {
    return SetRate(m, 48000, abhd_SetSampleRate48k);
}
int32_t mv3d_SetSampleRate44k(mv3d_State* m) {
    return SetRate(m, 44100, abhd_SetSampleRate44k);
}
int32_t mv3d_SetSampleRate32k(mv3d_State* m) {
    return SetRate(m, 32000, abhd_SetSampleRate32k);
}

int32_t mv3d_Process(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out, uint32_t n,
                     float* workspace) {
    const bool enabled = m != nullptr && m->head.enable != 0;
    const int32_t status = Check(m, in, out, n, workspace, enabled);
    if (status != ORV_OK) return status;
    const int32_t count = static_cast<int32_t>(n);
    if (count == 0) return ORV_OK;
    CopyWhereDifferent(in, out, count);
    if (!enabled) {
        ScalePair(out, count, m->head.bypassGain);
        return ORV_OK;
    }
    return RunCore(m, out, out, count, workspace, m->head.inputGain, m->head.outputGain);
}

int32_t mv3d_ProcessCore(mv3d_State* m, const orv_ChannelSet* in, const orv_ChannelSet* out,
                         uint32_t n, float* workspace) {
    const int32_t status = Check(m, in, out, n, workspace, true);
    if (status != ORV_OK) return status;
    return RunCore(m, in, out, static_cast<int32_t>(n), workspace, 1.0f, 1.0f);
}

void mv3d_SurroundBoost(mv3d_State* m, const orv_ChannelSet* io, int32_t n) {
    if (m == nullptr || m->delay == nullptr || !ValidSet(io) || m->boostEq1 == nullptr ||
        m->boostEq2 == nullptr)
        return;
    mv3d_DelayBlock* b = m->delay;
    const float w = m->surroundBoostWidth;
    float* L = io->L;
    float* R = io->R;
    // Coefficients and states in locals, which the sample stores cannot reach, so they stay in
    // registers through the loop.
    const common_BiquadCoefs eq1 = *m->boostEq1;
    const common_BiquadCoefs eq2 = *m->boostEq2;
    float s1[2] = {b->boostEq1State[0], b->boostEq1State[1]};
    float s2[2] = {b->boostEq2State[0], b->boostEq2State[1]};
    for (int32_t i = 0; i < n; ++i) {
        float mid = 0.5f * (L[i] + R[i]);
        const float side = 0.5f * (L[i] - R[i]);
        // One sample per call, so the state words are flushed after every sample.
        mid = common_BiquadDF2TSample(mid, &eq1, s1);
        mid = common_BiquadDF2TSample(mid, &eq2, s2);
        const float a = side * (1.0f + w) * kBoostScale;
        const float c = mid * (1.0f - w) * kBoostScale;
        L[i] = a + c;
        R[i] = c - a;
    }
    b->boostEq1State[0] = s1[0];
    b->boostEq1State[1] = s1[1];
    b->boostEq2State[0] = s2[0];
    b->boostEq2State[1] = s2[1];
}

int32_t mv3d_SetMode(mv3d_State* m, uint32_t mode) {
    if (m == nullptr || m->abhd == nullptr || mode > mv3d_kModeSurround) return ORV_ERR_RANGE;
    abhd_State* s = m->abhd;
    m->mode = mode;
    switch (mode) {
        case mv3d_kModeCinema:
            abhd_ApplySurroundPreset(s);
            if (InUnitRange(m->savedSurroundDepth)) s->surroundDepth = m->savedSurroundDepth;
            s->sumGain = kCinemaSumGain;
            break;
        case mv3d_kModeOrv3d:
            s->mixConfig = abhd_kMixOrv3d;
            break;
        default:
            abhd_ApplySurroundPreset(s);
            s->surroundBoostGain = 1.0f;
            s->surroundDepth = 1.0f;
            s->sumGain = kSurroundSumGain;
            break;
    }
    return ORV_OK;
}

int32_t mv3d_SetLvhdCompressorLevel(mv3d_State* m, float v) {
    lvhd_State* lv = Lvhd(m);
    if (lv == nullptr || !InUnitRange(v)) return ORV_ERR_RANGE;
    lv->compressorLevel = v;
    lv->gainCeiling = 32.0f * v;
    return ORV_OK;
}

int32_t mv3d_SetBassClarityLevel(mv3d_State* m, float v) {
    lvhd_State* lv = Lvhd(m);
    if (lv == nullptr || !InUnitRange(v)) return ORV_ERR_RANGE;
    const double d = 1.0 - static_cast<double>(v);
    lv->clarityLevel = v;
    lv->clarityMix = static_cast<float>(0.4 * (d * d) + 0.1);
    return ORV_OK;
}

int32_t mv3d_SetVivraLevel(mv3d_State* m, float v) {
    if (m == nullptr || m->abhd == nullptr || m->abhd->vivraL == nullptr ||
        m->abhd->vivraR == nullptr || !InUnitRange(v))
        return ORV_ERR_RANGE;
    m->abhd->vivraL->level = v;
    m->abhd->vivraR->level = v;
    return ORV_OK;
}

int32_t mv3d_SetLvhdSpeakerSize(mv3d_State* m, uint64_t sizes) {
    lvhd_State* lv = Lvhd(m);
    const uint32_t audio = static_cast<uint32_t>(sizes & 0xFFFFFFFFu);
    const uint32_t analysis = static_cast<uint32_t>(sizes >> 32);
    // The selectors would re-point the audio filters before the analysis index is refused;
    // checking both first keeps a refused pair from leaving the filters and the recorded
    // indices out of step.
    if (lv == nullptr || audio > lvhd_kCustomSize || analysis > lvhd_kCustomSize)
        return ORV_ERR_RANGE;
    int32_t status = lvhd_SetSpeakerSize(lv, audio);
    if (status == ORV_OK) status = lvhd_SetAnalysisSize(lv, analysis);
    if (status != ORV_OK) return status;
    lv->audioSize = audio;
    lv->analysisSize = analysis;
    return ORV_OK;
}
