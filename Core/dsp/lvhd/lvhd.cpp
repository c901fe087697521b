// orv_lvhd: creation, settings and processing of the small-speaker bass enhancement.
#include "dsp/lvhd/lvhd.h"

#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_common.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/common/orv_vec4.h"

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

// The comparisons are written so that they compile to min/max instructions, not branches:
// a > c ? c : a is c < a ? c : a, and the operand order keeps a NaN as the branches do.
inline float CapAt(float a, float c) {
    return (c < a) ? c : a;
}

inline float LimitGain(float g, float ceiling) {
    g = CapAt(g, ceiling);
    return (0.0f > g) ? 0.0f : g;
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
        if ((next <= 0.0f) | (dn * dn * next < target)) next = std::cbrt(target / (drive * drive));
    }
    return LimitGain(next, ceiling);
}

// The standard compressor, one sample at a time: the drive is the envelope times the
// reference gain.
struct StandardCompressor {
    float g, ceiling, ref;

    StandardCompressor(float gain, float ceil, float reference)
        : g(gain), ceiling(ceil), ref(reference) {}
    inline float operator()(float x) {
        g = CompressStep(g, CapAt(ref * x, kMaxDrive), kTarget, ceiling);
        return g;
    }
    void Save(float* gain) const { *gain = g; }
};

// The level-independent compressor, one sample at a time: a tracker follows the peak P and
// the floor F of the envelope in segments of H samples, and the drive is the envelope
// relative to the peak (through the reciprocal R, one Newton step a sample towards 1/P).
// P and F change only at a new segment peak or at the end of a segment, so the two words the
// drive derives from them, max(P, 1/3) and F P, are formed there and not at every sample.
struct LevelIndependentCompressor {
    float g, ceiling;
    float P, F, R, S, N;
    int32_t K, A, H;
    float peak;       // max(P, 1/3)
    float floorPeak;  // F P

    void Derive() {
        peak = (P > kMinPeak) ? P : kMinPeak;
        floorPeak = F * P;
    }

    LevelIndependentCompressor(const lvhd_Tracker& t, float gain, float ceil)
        : g(gain),
          ceiling(ceil),
          P(t.peak),
          F(t.floor),
          R(t.recip),
          S(t.segmentPeak),
          N(t.nextPeak),
          K(t.count),
          A(t.armed),
          H(t.hold) {
        Derive();
    }

    inline float operator()(float v) {
        if (v >= S) {
            // A new segment peak; the floor may move up when the peak lies 30 dB above it.
            S = v;
            N = 0.0f;
            K = 0;
            P = (v > P) ? v : P;
            if ((A == 0) & (v > F) & (P * kInvWindow > v)) {
                float f = CapAt(v, P * kInvWindow * kInvWindow);
                f = (f < kFloorMin) ? kFloorMin : f;
                F = static_cast<float>((static_cast<double>(F) + f) * 0.5);
            }
            A = 1;
            Derive();
        } else {
            N = (v > N) ? v : N;
            K = K + 1;
            if (K >= H) {
                // The segment ends: the peak decays towards a segment peak below it.
                if ((A != 0) & (P > S) & (S > F * kWindow)) {
                    const float lowest = F * kWindow * kWindow;
                    const float w = (lowest > S) ? lowest : S;
                    P = static_cast<float>((static_cast<double>(P) + w) * 0.5);
                    Derive();
                }
                S = N;
                A = 0;
                N = 0.0f;
                K = 0;
            }
        }
        R = R * (2.0f - R * P);
        R = CapAt(R, kMaxRecip);
        R = (R < 1.0f) ? 1.0f : R;
        const bool loud = v * v > floorPeak;
        const float d = loud ? CapAt(peak * v * R, kMaxDrive) : F;
        const float target = loud ? kTarget : kTarget * v;
        g = CompressStep(g, d, target, ceiling);
        return g;
    }

    void Save(lvhd_Tracker* t, float* gain) const {
        t->peak = P;
        t->floor = F;
        t->recip = R;
        t->segmentPeak = S;
        t->nextPeak = N;
        t->count = K;
        t->armed = A;
        *gain = g;
    }
};

}  // namespace

void lvhd_Compress(float* x, int32_t n, float* gain, float ceiling, float ref) {
    StandardCompressor c(*gain, ceiling, ref);
    for (int32_t i = 0; i < n; ++i) x[i] = c(x[i]);
    c.Save(gain);
}

void lvhd_CompressLevelIndependent(float* x, int32_t n, lvhd_Tracker* t, float* gain,
                                   float ceiling) {
    LevelIndependentCompressor c(*t, *gain, ceiling);
    for (int32_t i = 0; i < n; ++i) x[i] = c(x[i]);
    c.Save(t, gain);
}

namespace {

// The core runs in two passes over the block, each a single loop whose recursions run side
// by side in the lanes of four-float vectors:
//  - analysis: both channels' low-pass pairs (lanes 0 = left or mono, 1 = right), the
//    resonator pairs that drive the compressor (lanes 0, 1 resonator 1 and lanes 2, 3
//    resonator 2 of the same channels), both envelope followers and their maximum;
//  - output: the compressor (scalar, serial) in the same loop as the audio resonators when
//    split analysis is on, the clarity all-pass of both channels and the bass mix, so the long
//    compressor chain overlaps the filters.
// Mono mode runs the same passes in the left channel's lanes alone (lane 0, and lane 2 for
// the second resonator; the other lanes hold no filter and compute zeros). Every lane does the scalar operations of its filter in the same order, and
// each state is stored back with the end-of-block flush, so the result is that of running
// each stage over the whole block by itself.
//
// Workspace on return: W0 the low-pass of the left (or mono) channel, W1 that of the right,
// the enhanced bass replacing them where the core leaves it (always W0 in mono mode; W0 and
// W1 in stereo mode with the separate-bass flag); in mono mode W1 holds the bass resonator
// output. W2, W3 carry the resonator outputs and W4 the envelope between the passes.

// Stores the states of lane sections with the end-of-call flush, the flush done on the
// vectors at once.
inline void SaveFlushed(common_V4Biquad& q, float* const state[4]) {
    q.s0 = common_V4Flush(q.s0);
    q.s1 = common_V4Flush(q.s1);
    common_V4BiquadSave(q, state, false);
}

// A resonator {g, p, q} with state {t1, t2} is the section {g, 0, -g, p, q}:
// y = g x + t1, t1 = p y + t2, t2 = q y - g x.
struct ResonatorLanes {
    float c1[5], c2[5];
    float* state[4];
    common_V4Biquad q;

    void Load(const float* r1, const float* r2, lvhd_ChannelState* left, lvhd_ChannelState* right,
              bool analysis) {
        const float k1[5] = {r1[0], 0.0f, -r1[0], r1[1], r1[2]};
        const float k2[5] = {r2[0], 0.0f, -r2[0], r2[1], r2[2]};
        std::memcpy(c1, k1, sizeof c1);
        std::memcpy(c2, k2, sizeof c2);
        auto st1 = [&](lvhd_ChannelState* c) -> float* {
            return c ? (analysis ? c->analysisRes1 : c->audioRes1) : nullptr;
        };
        auto st2 = [&](lvhd_ChannelState* c) -> float* {
            return c ? (analysis ? c->analysisRes2 : c->audioRes2) : nullptr;
        };
        state[0] = st1(left);
        state[1] = st1(right);
        state[2] = st2(left);
        state[3] = st2(right);
        const float* coefs[4] = {c1, right ? c1 : nullptr, c2, right ? c2 : nullptr};
        common_V4BiquadLoad(q, coefs, state);
    }
    // x: the channels' inputs in lanes 0, 1; returns resonator 1 + resonator 2 in lanes 0, 1.
    inline common_V4 operator()(common_V4 x) {
        const common_V4 y = common_V4BiquadStep(q, common_V4Permute<0, 1, 0, 1>(x));
        return common_V4Add(y, common_V4Permute<2, 3, 2, 3>(y));
    }
    void Save() { SaveFlushed(q, state); }
};

inline float Second(common_V4 a) {  // lane 1
    return common_V4First(common_V4Permute<1, 1, 1, 1>(a));
}

// Pass 1. kStoreBass: the resonators are those of the output (split analysis off), so their
// sums are kept for pass 2.
template <bool kMono, bool kStoreBass>
void AnalysisPass(lvhd_State* s, float* L, float* R, int32_t n, float* const w[6]) {
    lvhd_ChannelState* c0 = &s->inner->ch[0];
    lvhd_ChannelState* c1 = kMono ? nullptr : &s->inner->ch[1];
    const bool analysis = !kStoreBass;

    common_V4OnePoleStages lp;
    float* lpState[4] = {c0->lowpass, kMono ? nullptr : c1->lowpass, nullptr, nullptr};
    {
        const float* coefs[4] = {s->audioLowpass, kMono ? nullptr : s->audioLowpass, nullptr,
                                 nullptr};
        common_V4OnePoleStagesLoad(lp, coefs, lpState);
    }
    ResonatorLanes res;
    res.Load(analysis ? s->analysisRes1 : s->audioRes1, analysis ? s->analysisRes2 : s->audioRes2,
             c0, c1, analysis);
    common_V4Envelope env;
    float* envState[4] = {&c0->envelope, kMono ? nullptr : &c1->envelope, nullptr, nullptr};
    common_V4EnvelopeLoad(env, s->attack, s->release, envState);

    float* lp0 = w[0];
    float* lp1 = w[1];
    float* y0 = w[2];
    float* y1 = w[3];
    float* e = w[4];
    for (int32_t i = 0; i < n; ++i) {
        // Mono: the low-pass of L + R, taken off both channels. Stereo: that of 2 L and 2 R,
        // each taken off its channel, which leaves each channel its first-order all-pass.
        common_V4 u, lo;
        if (kMono) {
            common_V4OnePoleStagesStep(lp, common_V4Set(L[i] + R[i], 0.0f, 0.0f, 0.0f), u, lo);
            const float u0 = common_V4First(u);
            L[i] = L[i] - u0;
            R[i] = R[i] - u0;
        } else {
            const common_V4 lr = common_V4Set(L[i], R[i], 0.0f, 0.0f);
            common_V4OnePoleStagesStep(lp, common_V4Add(lr, lr), u, lo);  // 2 L, 2 R
            const common_V4 rest = common_V4Sub(lr, u);
            L[i] = common_V4First(rest);
            R[i] = Second(rest);
        }
        lp0[i] = common_V4First(lo);
        if (!kMono) lp1[i] = Second(lo);
        const common_V4 y = res(lo);
        if (kStoreBass) {
            y0[i] = common_V4First(y);
            if (!kMono) y1[i] = Second(y);
        }
        const common_V4 en = common_V4EnvelopeStep(env, y);
        // The larger of the two envelopes: e0 > e1 ? e0 : e1.
        e[i] = kMono ? common_V4First(en)
                     : common_V4First(common_V4Max(en, common_V4Permute<1, 0, 3, 2>(en)));
    }
    common_V4OnePoleStagesSave(lp, lpState);
    res.Save();
    common_V4EnvelopeSave(env, envState);
}

// Pass 2: the compressor on the envelope, the bass resonators (from the low-passes when
// kSplit, else from pass 1), the clarity mix y = (0.5 + m) y + (0.5 - m) allpass(y) and the
// bass level (y g + 0.5 l), the sum formed in double precision.
template <bool kMono, bool kSplit, bool kClarity, bool kSeparate, class Compressor>
void OutputPass(lvhd_State* s, Compressor& comp, float* L, float* R, int32_t n, float* const w[6]) {
    lvhd_ChannelState* c0 = &s->inner->ch[0];
    lvhd_ChannelState* c1 = kMono ? nullptr : &s->inner->ch[1];
    // The audio resonators; they run, and their states are stored, only with split analysis.
    ResonatorLanes res{};
    if (kSplit) res.Load(s->audioRes1, s->audioRes2, c0, c1, false);

    common_V4Biquad clarity;
    float* clarityState[4] = {c0->clarity, kMono ? nullptr : c1->clarity, nullptr, nullptr};
    {
        const float* ap = s->clarityAllpass;
        const float* coefs[4] = {ap, kMono ? nullptr : ap, nullptr, nullptr};
        common_V4BiquadLoad(clarity, coefs, clarityState);
    }
    const common_V4 allpassGain = common_V4Set1(s->clarityAllpass[5]);
    const common_V4 direct = common_V4Set1(0.5f + s->clarityMix);
    const common_V4 passed = common_V4Set1(0.5f - s->clarityMix);
    const common_V4 level = common_V4Set1(s->level);
    const common_D2 half = common_D2Set1(0.5);

    float* lp0 = w[0];
    float* lp1 = w[1];
    const float* y0 = w[2];
    const float* y1 = w[3];
    const float* e = w[4];
    for (int32_t i = 0; i < n; ++i) {
        const float g = comp(e[i]);
        const common_V4 l = common_V4Set(lp0[i], kMono ? 0.0f : lp1[i], 0.0f, 0.0f);
        common_V4 y = kSplit ? res(l) : common_V4Set(y0[i], kMono ? 0.0f : y1[i], 0.0f, 0.0f);
        if (kClarity) {
            const common_V4 ap = common_V4Mul(common_V4BiquadStep(clarity, y), allpassGain);
            y = common_V4Add(common_V4Mul(direct, y), common_V4Mul(passed, ap));
        }
        if (kMono) lp1[i] = common_V4First(y);
        const common_D2 sum =
            common_D2Add(common_D2Mul(common_D2FromLow(y), common_D2Set1(static_cast<double>(g))),
                         common_D2Mul(half, common_D2FromLow(l)));
        const common_V4 bass = common_V4Mul(level, common_D2ToLow(sum));
        const float b0 = common_V4First(bass);
        if (kMono) {
            lp0[i] = b0;
            if (!kSeparate) {
                L[i] = L[i] + b0;
                R[i] = R[i] + b0;
            }
        } else if (kSeparate) {
            lp0[i] = b0;
            lp1[i] = Second(bass);
        } else {
            L[i] = L[i] + b0;
            R[i] = R[i] + Second(bass);
        }
    }
    if (kSplit) res.Save();
    if (kClarity) SaveFlushed(clarity, clarityState);
}

template <bool kMono, bool kSplit, bool kClarity, class Compressor>
void RunOutput(lvhd_State* s, Compressor& comp, float* L, float* R, int32_t n, float* const w[6]) {
    if (s->separateBass)
        OutputPass<kMono, kSplit, kClarity, true>(s, comp, L, R, n, w);
    else
        OutputPass<kMono, kSplit, kClarity, false>(s, comp, L, R, n, w);
}

template <bool kMono, bool kSplit, class Compressor>
void RunOutput(lvhd_State* s, Compressor& comp, float* L, float* R, int32_t n, float* const w[6]) {
    if (s->clarityLevel > 0.0f)
        RunOutput<kMono, kSplit, true>(s, comp, L, R, n, w);
    else
        RunOutput<kMono, kSplit, false>(s, comp, L, R, n, w);
}

template <bool kMono, bool kSplit>
void Core(lvhd_State* s, float* L, float* R, int32_t n, float* const w[6]) {
    AnalysisPass<kMono, !kSplit>(s, L, R, n, w);
    lvhd_Inner* in = s->inner;
    if (s->levelIndependent) {
        LevelIndependentCompressor comp(in->tracker, in->gain, s->gainCeiling);
        RunOutput<kMono, kSplit>(s, comp, L, R, n, w);
        comp.Save(&in->tracker, &in->gain);
    } else {
        StandardCompressor comp(in->gain, s->gainCeiling, s->referenceGain);
        RunOutput<kMono, kSplit>(s, comp, L, R, n, w);
        comp.Save(&in->gain);
    }
}

bool Ready(const lvhd_State* s) {
    return s->audioLowpass && s->audioRes1 && s->audioRes2 && s->analysisRes1 && s->analysisRes2 &&
           s->clarityAllpass;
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
    const bool split = s->splitAnalysis != 0;
    if (s->mode == 1) {
        if (split)
            Core<false, true>(s, io->L, io->R, n, w);
        else
            Core<false, false>(s, io->L, io->R, n, w);
    } else {
        if (split)
            Core<true, true>(s, io->L, io->R, n, w);
        else
            Core<true, false>(s, io->L, io->R, n, w);
    }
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
