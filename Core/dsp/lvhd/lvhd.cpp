// orv_lvhd: creation, settings and processing of the small-speaker bass enhancement.
#include "dsp/lvhd/lvhd.h"

#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_common.h"
#include "dsp/common/orv_lanes.h"

namespace {

constexpr uint8_t kVersion[4] = {1, 4, 0, 0};

// Level tracker constants: +-30 dB windows around the tracked peak and floor.
constexpr float kWindow = 31.6f;
constexpr float kInvWindow = 0.03164557f;
constexpr float kTarget = 0.71f;
constexpr float kRate = 0.02f;
constexpr float kFloorMin = 1e-8f;
constexpr float kMinPeak = 1.0f / 3.0f;
constexpr float kMaxRecip = 4096.0f;

// The compressor gain follows g += 0.02 (target - drive^2 g^3). For a large drive the step
// overshoots: from the ceiling it lands far below zero and the next step throws it back to
// the ceiling, for ever. A downward step stops at the settling point (CompressStep), and
// capping the drive keeps that point where the step is stable (drive^2 below about 7e4); 256
// lies some 40 dB above any drive full-scale audio reaches.
constexpr float kMaxDrive = 256.0f;

inline float Flush(float w) {
    const double d = static_cast<double>(w);
    return (d > -1e-15 && d < 1e-15) ? 0.0f : w;
}

inline float LimitGain(float g, float ceiling) {
    if (g > ceiling) g = ceiling;
    if (g < 0.0f) g = 0.0f;
    return g;
}

// One compressor update g += 0.02 (target - (drive g)^2 g), within 0 ... ceiling. A loud onset
// after a quiet spell meets a gain near its ceiling, and the plain downward step then runs far
// past the gain at which the update balances, through zero: the enhanced bass would drop out
// for a millisecond or more while the gain climbs back. A downward step stops at that balance
// point, cbrt(target / drive^2), instead; every other step is the plain update.
inline float CompressStep(float g, float drive, float target, float ceiling) {
    const float dg = drive * g;
    const float pull = dg * dg * g;
    float next = g + kRate * (target - pull);
    if (pull > target) {
        const float dn = drive * next;
        if (next <= 0.0f || dn * dn * next < target) next = std::cbrt(target / (drive * drive));
    }
    return LimitGain(next, ceiling);
}

// Two cascaded one-pole low-passes; x keeps the first stage, y receives both.
void OnePoleStages(float* x, float* y, int32_t n, const float* c, float* st) {
    const float a = c[0], b = c[1];
    float s1 = st[0], s2 = st[1];
    for (int32_t i = 0; i < n; ++i) {
        const float ax = a * x[i];
        const float u = ax + s1;
        s1 = b * u + ax;
        const float au = a * u;
        const float w = au + s2;
        s2 = b * w + au;
        x[i] = u;
        y[i] = w;
    }
    st[0] = Flush(s1);
    st[1] = Flush(s2);
}

// Sums of two resonators g (1 - z^-2) / (1 - p z^-1 - q z^-2) for one or two channels, all
// resonators side by side in the lane kernel. A resonator {g, p, q} with state {t1, t2} is the
// section {g, 0, -g, p, q}: y = g x + t1, t1 = p y + t2, t2 = q y - g x. Channel k reads
// x[k] and receives the sum in y[k]; tmp[k] (n floats) holds its second resonator.
void BassStages(const float* const* x, float* const* y, float* const* tmp, int32_t channels,
                int32_t n, const float* r1, const float* r2, float* const* st1, float* const* st2) {
    const float c1[5] = {r1[0], 0.0f, -r1[0], r1[1], r1[2]};
    const float c2[5] = {r2[0], 0.0f, -r2[0], r2[1], r2[2]};
    common_Lane lanes[4];
    for (int32_t k = 0; k < channels; ++k) {
        common_CopyFloats(x[k], y[k], n);
        common_CopyFloats(x[k], tmp[k], n);
        lanes[2 * k] = {y[k], c1, st1[k]};
        lanes[2 * k + 1] = {tmp[k], c2, st2[k]};
    }
    common_BiquadCascadeLanes(lanes, 2 * channels, n, 0, 1);
    for (int32_t k = 0; k < channels; ++k) {
        for (int32_t i = 0; i < n; ++i) y[k][i] = y[k][i] + tmp[k][i];
    }
}

// One channel's pair of resonators of the analysis or the audio set.
void BassStage(lvhd_State* s, lvhd_ChannelState& c, bool analysis, const float* x, float* y,
               float* tmp, int32_t n) {
    float* st1 = analysis ? c.analysisRes1 : c.audioRes1;
    float* st2 = analysis ? c.analysisRes2 : c.audioRes2;
    BassStages(&x, &y, &tmp, 1, n, analysis ? s->analysisRes1 : s->audioRes1,
               analysis ? s->analysisRes2 : s->audioRes2, &st1, &st2);
}

inline float Follow(float x, float e, float attack, float release) {
    return (x >= e) ? x - (x - e) * attack : x + (e - x) * release;
}

void MonoStage(const float* in, float* out, int32_t n, float* env, float attack, float release) {
    float e = *env;
    for (int32_t i = 0; i < n; ++i) {
        e = Follow(std::fabs(in[i]), e, attack, release);
        out[i] = e;
    }
    *env = Flush(e);
}

void StereoStage(const float* a, const float* b, float* out, int32_t n, float* env0, float* env1,
                 float attack, float release) {
    float e0 = *env0, e1 = *env1;
    for (int32_t i = 0; i < n; ++i) {
        e0 = Follow(std::fabs(a[i]), e0, attack, release);
        e1 = Follow(std::fabs(b[i]), e1, attack, release);
        out[i] = (e0 > e1) ? e0 : e1;
    }
    *env0 = Flush(e0);
    *env1 = Flush(e1);
}

}  // namespace

void lvhd_Compress(float* x, int32_t n, float* gain, float ceiling, float ref) {
    float g = *gain;
    for (int32_t i = 0; i < n; ++i) {
        float drive = ref * x[i];
        if (drive > kMaxDrive) drive = kMaxDrive;
        g = CompressStep(g, drive, kTarget, ceiling);
        x[i] = g;
    }
    *gain = g;
}

void lvhd_CompressLevelIndependent(float* x, int32_t n, lvhd_Tracker* t, float* gain,
                                   float ceiling) {
    float g = *gain;
    float P = t->peak, F = t->floor, R = t->recip, S = t->segmentPeak, N = t->nextPeak;
    int32_t K = t->count, A = t->armed;
    const int32_t H = t->hold;
    for (int32_t i = 0; i < n; ++i) {
        const float v = x[i];
        if (v >= S) {
            S = v;
            N = 0.0f;
            K = 0;
            if (v > P) P = v;
            if (A == 0 && v > F && P * kInvWindow > v) {
                float f = v;
                const float lowest = P * kInvWindow * kInvWindow;
                if (f > lowest) f = lowest;
                if (f < kFloorMin) f = kFloorMin;
                F = static_cast<float>((static_cast<double>(F) + f) * 0.5);
            }
            A = 1;
        } else {
            if (v > N) N = v;
            K = K + 1;
            if (K >= H) {
                if (A != 0 && P > S && S > F * kWindow) {
                    float w = S;
                    const float lowest = F * kWindow * kWindow;
                    if (lowest > w) w = lowest;
                    P = static_cast<float>((static_cast<double>(P) + w) * 0.5);
                }
                S = N;
                A = 0;
                N = 0.0f;
                K = 0;
            }
        }
        R = R * (2.0f - R * P);
        if (R > kMaxRecip)
            R = kMaxRecip;
        else if (R < 1.0f)
            R = 1.0f;
        float d, target;
        if (v * v > F * P) {
            d = ((P > kMinPeak) ? P : kMinPeak) * v * R;
            if (d > kMaxDrive) d = kMaxDrive;
            target = kTarget;
        } else {
            d = F;
            target = kTarget * v;
        }
        g = CompressStep(g, d, target, ceiling);
        x[i] = g;
    }
    t->peak = P;
    t->floor = F;
    t->recip = R;
    t->segmentPeak = S;
    t->nextPeak = N;
    t->count = K;
    t->armed = A;
    *gain = g;
}

namespace {

void ClarityMix(float* y, float* scratch, int32_t n, const float* allpass, float mix, float* st) {
    common_CopyFloats(y, scratch, n);
    common_BiquadCascade(scratch, n, allpass, st, 1);
    const float direct = 0.5f + mix;
    const float passed = 0.5f - mix;
    for (int32_t i = 0; i < n; ++i) y[i] = direct * y[i] + passed * scratch[i];
}

inline float Bass(float level, float y, float g, float l) {
    return level * static_cast<float>(static_cast<double>(y) * g + 0.5 * static_cast<double>(l));
}

void MixOutput(float* ch, const float* y, const float* g, const float* l, int32_t n, float level) {
    for (int32_t i = 0; i < n; ++i) ch[i] += Bass(level, y[i], g[i], l[i]);
}

void MixOutputAlt(const float* y, const float* g, float* l, int32_t n, float level) {
    for (int32_t i = 0; i < n; ++i) l[i] = Bass(level, y[i], g[i], l[i]);
}

bool Ready(const lvhd_State* s) {
    return s->audioLowpass && s->audioRes1 && s->audioRes2 && s->analysisRes1 && s->analysisRes2 &&
           s->clarityAllpass;
}

void RunCompressor(lvhd_State* s, float* env, int32_t n) {
    lvhd_Inner* in = s->inner;
    if (s->levelIndependent)
        lvhd_CompressLevelIndependent(env, n, &in->tracker, &in->gain, s->gainCeiling);
    else
        lvhd_Compress(env, n, &in->gain, s->gainCeiling, s->referenceGain);
}

void CoreMono(lvhd_State* s, float* L, float* R, int32_t n, float* w[6]) {
    lvhd_ChannelState& c = s->inner->ch[0];
    for (int32_t i = 0; i < n; ++i) w[2][i] = L[i] + R[i];
    OnePoleStages(w[2], w[0], n, s->audioLowpass, c.lowpass);
    for (int32_t i = 0; i < n; ++i) {
        L[i] -= w[2][i];
        R[i] -= w[2][i];
    }
    BassStage(s, c, s->splitAnalysis != 0, w[0], w[1], w[3], n);
    MonoStage(w[1], w[2], n, &c.envelope, s->attack, s->release);
    RunCompressor(s, w[2], n);
    if (s->splitAnalysis) BassStage(s, c, false, w[0], w[1], w[3], n);
    if (s->clarityLevel > 0.0f)
        ClarityMix(w[1], w[5], n, s->clarityAllpass, s->clarityMix, c.clarity);
    MixOutputAlt(w[1], w[2], w[0], n, s->level);
    if (!s->separateBass) {
        for (int32_t i = 0; i < n; ++i) {
            L[i] += w[0][i];
            R[i] += w[0][i];
        }
    }
}

// One channel of the stereo core up to its resonators: the all-passed channel stays in x,
// the low-pass in lp.
void SplitChannel(lvhd_State* s, lvhd_ChannelState& c, float* x, float* lp, float* tmp, int32_t n) {
    for (int32_t i = 0; i < n; ++i) tmp[i] = 2.0f * x[i];
    OnePoleStages(tmp, lp, n, s->audioLowpass, c.lowpass);
    for (int32_t i = 0; i < n; ++i) x[i] -= tmp[i];
}

void CoreStereo(lvhd_State* s, float* L, float* R, int32_t n, float* w[6]) {
    lvhd_ChannelState& c0 = s->inner->ch[0];
    lvhd_ChannelState& c1 = s->inner->ch[1];
    SplitChannel(s, c0, L, w[0], w[4], n);
    SplitChannel(s, c1, R, w[1], w[5], n);
    {
        // Both channels' resonators at once: low-passes in w[0], w[1], sums into w[2], w[3].
        const bool analysis = s->splitAnalysis != 0;
        const float* x[2] = {w[0], w[1]};
        float* y[2] = {w[2], w[3]};
        float* tmp[2] = {w[4], w[5]};
        float* st1[2] = {analysis ? c0.analysisRes1 : c0.audioRes1,
                         analysis ? c1.analysisRes1 : c1.audioRes1};
        float* st2[2] = {analysis ? c0.analysisRes2 : c0.audioRes2,
                         analysis ? c1.analysisRes2 : c1.audioRes2};
        BassStages(x, y, tmp, 2, n, analysis ? s->analysisRes1 : s->audioRes1,
                   analysis ? s->analysisRes2 : s->audioRes2, st1, st2);
    }
    StereoStage(w[2], w[3], w[4], n, &c0.envelope, &c1.envelope, s->attack, s->release);
    RunCompressor(s, w[4], n);
    if (s->splitAnalysis) {
        // w[4] holds the gains now; w[5] is free for each channel in turn.
        BassStage(s, c0, false, w[0], w[2], w[5], n);
        BassStage(s, c1, false, w[1], w[3], w[5], n);
    }
    if (s->clarityLevel > 0.0f) {
        ClarityMix(w[2], w[5], n, s->clarityAllpass, s->clarityMix, c0.clarity);
        ClarityMix(w[3], w[5], n, s->clarityAllpass, s->clarityMix, c1.clarity);
    }
    if (!s->separateBass) {
        MixOutput(L, w[2], w[4], w[0], n, s->level);
        MixOutput(R, w[3], w[4], w[1], n, s->level);
    } else {
        MixOutputAlt(w[2], w[4], w[0], n, s->level);
        MixOutputAlt(w[3], w[4], w[1], n, s->level);
    }
}

int32_t Check(const lvhd_State* s, const orv_ChannelSet* io, const float* workspace) {
    if (!s || !s->inner || !io || !io->L || !io->R || !workspace) return ORV_ERR_RANGE;
    if (!Ready(s)) return ORV_ERR_UNSUPPORTED;
    return ORV_OK;
}

void RunCore(lvhd_State* s, orv_ChannelSet* io, int32_t n, float* workspace) {
    float* base = orv_AlignPtr8(workspace);
    float* w[6];
    for (int k = 0; k < 6; ++k) w[k] = base + static_cast<intptr_t>(k) * n;
    if (s->mode == 1)
        CoreStereo(s, io->L, io->R, n, w);
    else
        CoreMono(s, io->L, io->R, n, w);
}

int32_t SetSampleRate(lvhd_State* s, int32_t rate) {
    if (!s || !s->inner) return ORV_ERR_RANGE;
    const lvhd_RateTable* t = lvhd_GetRateTable(rate);
    s->attack = t->attack;
    s->release = t->release;
    s->inner->tracker.hold = t->hold;
    for (uint32_t k = 0; k < lvhd_kSizeCount; ++k) {
        s->sizeTable[k] = {t->lowpass[k], t->res1[k], t->res2[k], t->clarityAllpass[k]};
    }
    const int32_t audio = lvhd_SetSpeakerSize(s, s->audioSize);
    const int32_t analysis = lvhd_SetAnalysisSize(s, s->analysisSize);
    return (audio != ORV_OK) ? audio : analysis;
}

}  // namespace

int32_t lvhd_Create(lvhd_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    if (!out) return ORV_ERR_RANGE;
    *out = nullptr;
    if (!block && !alloc) return ORV_ERR_RANGE;
    // In a caller's block the inner record follows the settings record's fixed share, and the
    // whole block is cleared; the sizes asked of the callback already carry the slack for
    // rounding each start up to 8 bytes.
    static_assert(lvhd_kRecordBytes % 8 == 0, "inner record stays 8-aligned");
    static const orv_Piece pieces[2] = {
        orv_PlainPiece(lvhd_kRecordBytes, lvhd_kAllocRecord),
        orv_PlainPiece(lvhd_kBlockBytes - lvhd_kRecordBytes, lvhd_kAllocInner),
    };
    if (block) std::memset(orv_AlignPtr8(block), 0, lvhd_kBlockBytes);
    void* at[2];
    if (orv_ObtainPieces(pieces, 2, block, alloc, ctx, at) != ORV_OK) return ORV_ERR_ALLOC;
    if (!block) {
        std::memset(at[0], 0, sizeof(lvhd_State));
        std::memset(at[1], 0, sizeof(lvhd_Inner));
    }
    lvhd_State* s = static_cast<lvhd_State*>(at[0]);
    s->inner = static_cast<lvhd_Inner*>(at[1]);
    *out = s;
    lvhd_SetDefaults(s);
    lvhd_Reset(s);
    return ORV_OK;
}

void lvhd_SetDefaults(lvhd_State* s) {
    if (!s) return;
    s->enable = 1;
    s->levelIndependent = 1;
    s->inputGain = 0.5f;
    s->outputGain = 1.0f;
    s->bypassGain = 0.707f;
    s->level = 0.6f;
    s->compressorLevel = 0.25f;
    s->referenceGain = 1.0f;
    s->gainCeiling = 8.0f;
    s->audioSize = 0;
    s->analysisSize = 0;
    s->mode = 1;
    s->separateBass = 0;
    // Entry 0 of whichever table is installed; before any per-rate setup these stay unset and
    // the recorded indices are resolved there.
    s->audioLowpass = s->sizeTable[0].lowpass;
    s->audioRes1 = s->sizeTable[0].res1;
    s->audioRes2 = s->sizeTable[0].res2;
    s->analysisRes1 = s->sizeTable[0].res1;
    s->analysisRes2 = s->sizeTable[0].res2;
    s->clarityAllpass = s->sizeTable[0].clarityAllpass;
    s->clarityLevel = 0.5f;
    s->clarityMix = 0.2f;
}

void lvhd_Reset(lvhd_State* s) {
    if (!s || !s->inner) return;
    lvhd_Inner* in = s->inner;
    std::memset(in->ch, 0, sizeof(in->ch));
    lvhd_Tracker& t = in->tracker;
    t.peak = kInvWindow;
    t.floor = kFloorMin;
    t.recip = kWindow;
    t.segmentPeak = 0.0f;
    t.nextPeak = 0.0f;
    t.count = 0;
    t.armed = 0;
    in->gain = 0.0f;
}

int32_t lvhd_SetSpeakerSize(lvhd_State* s, uint32_t index) {
    if (!s || index > lvhd_kCustomSize) return ORV_ERR_RANGE;
    if (index == lvhd_kCustomSize) {
        s->audioLowpass = s->custom.audioLowpass;
        s->audioRes1 = s->custom.audioRes1;
        s->audioRes2 = s->custom.audioRes2;
        s->clarityAllpass = s->custom.clarityAllpass;
    } else {
        const lvhd_SizeEntry& e = s->sizeTable[index];
        s->audioLowpass = e.lowpass;
        s->audioRes1 = e.res1;
        s->audioRes2 = e.res2;
        s->clarityAllpass = e.clarityAllpass;
    }
    return ORV_OK;
}

int32_t lvhd_SetAnalysisSize(lvhd_State* s, uint32_t index) {
    if (!s || index > lvhd_kCustomSize) return ORV_ERR_RANGE;
    if (index == lvhd_kCustomSize) {
        s->analysisRes1 = s->custom.analysisRes1;
        s->analysisRes2 = s->custom.analysisRes2;
    } else {
        s->analysisRes1 = s->sizeTable[index].res1;
        s->analysisRes2 = s->sizeTable[index].res2;
    }
    return ORV_OK;
}

int32_t lvhd_SetSampleRate48k(lvhd_State* s) {
    return SetSampleRate(s, 48000);
}
int32_t lvhd_SetSampleRate44k(lvhd_State* s) {
    return SetSampleRate(s, 44100);
}
int32_t lvhd_SetSampleRate32k(lvhd_State* s) {
    return SetSampleRate(s, 32000);
}

int32_t lvhd_Process(lvhd_State* s, orv_ChannelSet* io, int32_t n, float* workspace) {
    const int32_t status = Check(s, io, workspace);
    if (status != ORV_OK || n <= 0) return status;
    if (s->enable) {
        if (s->inputGain != 1.0f) {
            common_ScaleFloats(io->L, n, s->inputGain);
            common_ScaleFloats(io->R, n, s->inputGain);
        }
        RunCore(s, io, n, workspace);
        if (s->outputGain != 1.0f) {
            common_ScaleFloats(io->L, n, s->outputGain);
            common_ScaleFloats(io->R, n, s->outputGain);
        }
    } else {
        // Hosts that take the bass from the workspace read silence.
        std::memset(orv_AlignPtr8(workspace), 0, sizeof(float) * 2u * static_cast<uint32_t>(n));
        if (s->bypassGain != 1.0f) {
            common_ScaleFloats(io->L, n, s->bypassGain);
            common_ScaleFloats(io->R, n, s->bypassGain);
        }
    }
    return ORV_OK;
}

int32_t lvhd_ProcessCore(lvhd_State* s, orv_ChannelSet* io, int32_t n, float* workspace) {
    const int32_t status = Check(s, io, workspace);
    if (status != ORV_OK || n <= 0) return status;
    RunCore(s, io, n, workspace);
    return ORV_OK;
}

uint32_t lvhd_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
