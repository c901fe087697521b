// orv_mv3d's steered delays: the level trackers and the delay taps they move.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "dsp/common/orv_vec4.h"
#include "dsp/mv3d/mv3d.h"

namespace {

constexpr int32_t kLen = mv3d_LineLength;

struct Preset {
    float ratioExponent;
    float steeringGainLimit;
    float delaySpan;
    float tapScale;
    float steeringExponent;
    float delayExponent;
    uint32_t outputWeighting;
};

const Preset kPresets[3] = {
    {1.0f, 1.75f, 32.0f, 0.25f, 0.25f, 0.0f, 0},
    {3.0f, 7.0f, 64.0f, 0.5f, 1.2f, 0.1f, 1},
    {3.0f, 7.0f, 64.0f, 0.5f, 1.2f, 0.15f, 1},
};

int32_t Wrap(int32_t p) {
    p %= kLen;
    return p < 0 ? p + kLen : p;
}

// A tap `delay` samples behind position p.
int32_t Behind(int32_t p, int32_t delay) {
    return Wrap(p - delay);
}

// A steered input tap may read the newest sample (0 behind) but no further back than the
// line holds.
int32_t SteeredDelay(int32_t delay) {
    return delay < 0 ? 0 : (delay > kLen - 1 ? kLen - 1 : delay);
}

// The output write position holds the slot about to be overwritten, so a feedback tap there
// would read the oldest sample of the line instead of a recent one: keep it at least one
// behind.
int32_t FeedbackDelay(int32_t delay) {
    return delay < 1 ? 1 : (delay > kLen - 1 ? kLen - 1 : delay);
}

void WrapOne(int32_t& p) {
    if (p >= kLen) p -= kLen;
}

// A steering offset truncated towards zero. Offsets are finite and at least t - 2000 once
// computed; anything beyond twice the line length would leave the line either way, so the
// conversion is bounded there.
int32_t OffsetSamples(float v) {
    const float bound = 2.0f * static_cast<float>(kLen);
    if (!(v > -bound)) return -2 * kLen;
    if (v > bound) return 2 * kLen;
    return static_cast<int32_t>(v);
}

float Clamp(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A tracker moves towards v with the attack coefficient when v is above it, else with the
// release coefficient.
float Track(float tracker, float v, float attack, float release) {
    const float a = v > tracker ? attack : release;
    return (1.0f - a) * v + a * tracker;
}

float OutputGainFor(float delay) {
    const float g = delay >= 0.0f ? std::pow(std::floor(delay + 1.0f), 0.2f)
                                  : 1.0f / std::pow(std::floor(1.0f - delay), 0.2f);
    return Clamp(g, 0.5f, 2.0f);
}

// ---- The per-sample loop in runs --------------------------------------------------------------
// The arithmetic of one sample, written once for a single float and for four consecutive
// samples in the lanes of a common_V4: every lane computes what the scalar expression computes
// on its own sample.

inline float Add(float a, float b) {
    return a + b;
}
inline float Sub(float a, float b) {
    return a - b;
}
inline float Mul(float a, float b) {
    return a * b;
}
inline common_V4 Add(common_V4 a, common_V4 b) {
    return common_V4Add(a, b);
}
inline common_V4 Sub(common_V4 a, common_V4 b) {
    return common_V4Sub(a, b);
}
inline common_V4 Mul(common_V4 a, common_V4 b) {
    return common_V4Mul(a, b);
}

// (1 - k) prev + k cur: the crossfade from the taps being faded out to those in use.
template <class T>
inline T Crossfade(T prev, T cur, T k, T oneMinusK) {
    return Add(Mul(oneMinusK, prev), Mul(k, cur));
}

// The output before the EQ: steered and fixed taps weighted, less the weighted feedback.
template <class T>
inline T PreEq(T steered, T fixed, T feedback, T sw, T dw, T fw) {
    return Sub(Add(Mul(sw, steered), Mul(dw, fixed)), Mul(fw, feedback));
}

// The window energies {sum, difference, right, left} side by side, each summed in sample
// order: four samples are squared at once and transposed so that one vector add a sample
// carries the four sums. The input gains are applied to each sample as it is read, here and
// where the mix writes it to its line (the same products both times), so the buffer keeps the
// input until the output overwrites it.
struct Energies {
    common_V4 acc;
    mv3d_InputGains gains;

    Energies(const mv3d_DelayBlock* b, const mv3d_InputGains& g)
        : acc(common_V4Set(b->sumEnergy, b->differenceEnergy, b->rightEnergy, b->leftEnergy)),
          gains(g) {}

    void Save(mv3d_DelayBlock* b) const {
        alignas(16) float e[4];
        common_V4Store(e, acc);
        b->sumEnergy = e[0];
        b->differenceEnergy = e[1];
        b->rightEnergy = e[2];
        b->leftEnergy = e[3];
    }

    common_V4 Scaled(common_V4 v) const {
        if (gains.count > 0) v = common_V4Mul(v, common_V4Set1(gains.gain[0]));
        if (gains.count > 1) v = common_V4Mul(v, common_V4Set1(gains.gain[1]));
        return v;
    }

    float Scaled(float v) const {
        if (gains.count > 0) v = v * gains.gain[0];
        if (gains.count > 1) v = v * gains.gain[1];
        return v;
    }

    void Add4(const float* L, const float* R) {
        const common_V4 l = Scaled(common_V4Load(L));
        const common_V4 r = Scaled(common_V4Load(R));
        const common_V4 s = common_V4Add(l, r);
        const common_V4 d = common_V4Sub(s, common_V4Mul(common_V4Set1(2.0f), r));
        common_V4 e0 = common_V4Mul(s, s);
        common_V4 e1 = common_V4Mul(d, d);
        common_V4 e2 = common_V4Mul(r, r);
        common_V4 e3 = common_V4Mul(l, l);
        common_V4Transpose(e0, e1, e2, e3);
        acc = common_V4Add(acc, e0);
        acc = common_V4Add(acc, e1);
        acc = common_V4Add(acc, e2);
        acc = common_V4Add(acc, e3);
    }

    void Add1(const float* L, const float* R) {
        const float l = Scaled(*L);
        const float r = Scaled(*R);
        const float s = l + r;
        const float d = s - 2.0f * r;
        acc = common_V4Add(acc, common_V4Set(s * s, d * d, r * r, l * l));
    }

    void AddRange(const float* L, const float* R, int32_t n) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) Add4(L + i, R + i);
        for (; i < n; ++i) Add1(L + i, R + i);
    }
};

// The samples whose energies a run of the mix sums on the way: the energy of sample j + offset
// goes with the mix of sample j (offset 0 or 1: the energies run ahead of the mix by the
// sample that completed the last window), for the first `count` samples of the run.
struct EnergyFeed {
    Energies* sums;  // also the gains of the input
    const float* L;  // the energy sample of the run's first mixed sample
    const float* R;
    int32_t count;
};

// Samples from position p back to position q of a line.
int32_t Distance(int32_t p, int32_t q) {
    const int32_t s = p - q;
    return s < 0 ? s + kLen : s;
}

// The output EQ of both channels side by side: lane 0 left, lane 1 right (lanes 2 and 3 run
// on zeros). The network filters one sample a call, so the state words are flushed after every
// sample; the flush is taken as a branch that is almost never needed, which keeps the compare
// off the recursion's latency chain.
struct OutputEq {
    common_V4Biquad q;

    OutputEq(const common_BiquadCoefs* eq, float (*state)[2]) {
        const float c[5] = {eq->b0, eq->b1, eq->b2, eq->c3, eq->c4};
        const float* coefs[4] = {c, c, nullptr, nullptr};
        const float* st[4] = {state[0], state[1], nullptr, nullptr};
        common_V4BiquadLoad(q, coefs, st);
    }

    void Save(float (*state)[2]) const {
        float* st[4] = {state[0], state[1], nullptr, nullptr};
        common_V4BiquadSave(q, st, false);
    }

    common_V4 Step(common_V4 x) {
        const common_V4 y = common_V4BiquadStep(q, x);
        const int32_t tiny = common_V4MaskBits(common_V4FlushMask(q.s0)) |
                             common_V4MaskBits(common_V4FlushMask(q.s1));
        if ((tiny & 3) != 0) {
            q.s0 = common_V4Flush(q.s0);
            q.s1 = common_V4Flush(q.s1);
        }
        return y;
    }
};

// Mixes samples first .. first + count - 1 with the settings in force, writing each input
// sample to its line first when kWriteInput. No position may reach the end of its line inside
// the run (count <= kLen - position for every one), so every tap reads a contiguous stretch.
// Four samples are mixed at once where that cannot change what a tap reads: no feedback tap
// closer than four samples behind the write position (it would read outputs of the same four)
// and no input tap within three of the oldest sample (the four input writes would overwrite it
// first). The output EQ and gains then take the four samples in order.
template <bool kWriteInput>
void MixRun(mv3d_State* m, const orv_ChannelSet* io, int32_t first, int32_t count, OutputEq& eq,
            const EnergyFeed& feed) {
    mv3d_DelayBlock* b = m->delay;
    const float sw = m->steeredWeight;
    const float dw = m->directWeight;
    const float fw = m->feedbackWeight;
    float k = m->crossfade;
    const float* src[2] = {io->L + first, io->R + first};
    float* inW[2];
    const float* inCur[2];
    const float* inPrev[2];
    const float* inFixed[2];
    float* outW[2];
    const float* outCur[2];
    const float* outPrev[2];
    bool wide = count >= 4;
    for (int32_t c = 0; c < 2; ++c) {
        float* in = b->inputLine[c];
        float* out = b->outputLine[c];
        inW[c] = in + b->inputWrite[c];
        inCur[c] = in + b->inputTap[c];
        inPrev[c] = in + b->inputPrevTap[c];
        inFixed[c] = in + b->inputFixedTap[c];
        outW[c] = out + b->outputWrite[c];
        outCur[c] = out + b->outputTap[c];
        outPrev[c] = out + b->outputPrevTap[c];
        for (const int32_t tap : {b->inputTap[c], b->inputPrevTap[c], b->inputFixedTap[c]})
            wide = wide && Distance(b->inputWrite[c], tap) <= kLen - 4;
        for (const int32_t tap : {b->outputTap[c], b->outputPrevTap[c]}) {
            const int32_t s = Distance(b->outputWrite[c], tap);
            wide = wide && (s == 0 || s >= 4);
        }
    }
    const bool weighting = m->outputWeighting == 1;
    const common_V4 gains = common_V4Set(m->leftOutputGain, m->rightOutputGain, 1.0f, 1.0f);
    const common_V4 gainL = common_V4Set1(m->leftOutputGain);
    const common_V4 gainR = common_V4Set1(m->rightOutputGain);
    float* L = io->L + first;
    float* R = io->R + first;

    int32_t j = 0;
    if (wide) {
        const common_V4 one = common_V4Set1(1.0f);
        const common_V4 swv = common_V4Set1(sw);
        const common_V4 dwv = common_V4Set1(dw);
        const common_V4 fwv = common_V4Set1(fw);
        for (; j + 4 <= count; j += 4) {
            common_V4 kv;
            if (k < 1.0f) {
                float kq[4];
                for (float& q : kq) {
                    q = k;
                    if (k < 1.0f) k = k + 0.1f;
                }
                kv = common_V4Set(kq[0], kq[1], kq[2], kq[3]);
            } else {
                kv = common_V4Set1(k);
            }
            // The energies are read before the outputs overwrite the samples.
            if (j + 4 <= feed.count) {
                feed.sums->Add4(feed.L + j, feed.R + j);
            } else {
                for (int32_t q = j; q < feed.count; ++q) feed.sums->Add1(feed.L + q, feed.R + q);
            }
            const common_V4 omk = common_V4Sub(one, kv);
            common_V4 y[4] = {common_V4Zero(), common_V4Zero(), common_V4Zero(), common_V4Zero()};
            for (int32_t c = 0; c < 2; ++c) {
                if (kWriteInput)
                    common_V4Store(inW[c] + j, feed.sums->Scaled(common_V4Load(src[c] + j)));
                const common_V4 x =
                    Crossfade(common_V4Load(inPrev[c] + j), common_V4Load(inCur[c] + j), kv, omk);
                const common_V4 o =
                    Crossfade(common_V4Load(outPrev[c] + j), common_V4Load(outCur[c] + j), kv, omk);
                y[c] = PreEq(x, common_V4Load(inFixed[c] + j), o, swv, dwv, fwv);
                // The output lines keep the signal before the EQ.
                common_V4Store(outW[c] + j, y[c]);
            }
            // Rows {L, R, 0, 0}, one a sample, through the EQ in order, then back to L and R.
            common_V4Transpose(y[0], y[1], y[2], y[3]);
            for (common_V4& v : y) v = eq.Step(v);
            common_V4Transpose(y[0], y[1], y[2], y[3]);
            if (weighting) {
                y[0] = common_V4Mul(y[0], gainL);
                y[1] = common_V4Mul(y[1], gainR);
            }
            common_V4Store(L + j, y[0]);
            common_V4Store(R + j, y[1]);
        }
    }
    for (; j < count; ++j) {
        if (j < feed.count) feed.sums->Add1(feed.L + j, feed.R + j);
        const float kj = k;
        if (k < 1.0f) k = kj + 0.1f;
        const float omk = 1.0f - kj;
        float y[2];
        for (int32_t c = 0; c < 2; ++c) {
            if (kWriteInput) inW[c][j] = feed.sums->Scaled(src[c][j]);
            const float x = Crossfade(inPrev[c][j], inCur[c][j], kj, omk);
            const float o = Crossfade(outPrev[c][j], outCur[c][j], kj, omk);
            y[c] = PreEq(x, inFixed[c][j], o, sw, dw, fw);
            outW[c][j] = y[c];
        }
        common_V4 v = eq.Step(common_V4Set(y[0], y[1], 0.0f, 0.0f));
        if (weighting) v = common_V4Mul(v, gains);
        L[j] = common_V4Lane(v, 0);
        R[j] = common_V4Lane(v, 1);
    }
    m->crossfade = k;

    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t* p :
             {&b->inputWrite[c], &b->inputTap[c], &b->inputPrevTap[c], &b->inputFixedTap[c],
              &b->outputWrite[c], &b->outputTap[c], &b->outputPrevTap[c]})
            *p += count;
    }
}

// Every position inside its line. The runs are measured from the positions, so one outside
// (only a record written from outside could hold one) is refused rather than followed.
bool PositionsInLines(const mv3d_DelayBlock* b) {
    for (int32_t c = 0; c < 2; ++c) {
        for (const int32_t p :
             {b->inputWrite[c], b->inputTap[c], b->inputPrevTap[c], b->inputFixedTap[c],
              b->outputWrite[c], b->outputTap[c], b->outputPrevTap[c]})
            if (p < 0 || p >= kLen) return false;
    }
    return true;
}

// Mixes samples from .. to - 1 (settings constant throughout) in runs that end where a
// position reaches the end of its line, wrapping the positions after each run.
void MixSpan(mv3d_State* m, const orv_ChannelSet* io, int32_t from, int32_t to, OutputEq& eq,
             EnergyFeed feed) {
    mv3d_DelayBlock* b = m->delay;
    while (from < to) {
        int32_t len = to - from;
        for (int32_t c = 0; c < 2; ++c) {
            for (const int32_t p :
                 {b->inputWrite[c], b->inputTap[c], b->inputPrevTap[c], b->inputFixedTap[c],
                  b->outputWrite[c], b->outputTap[c], b->outputPrevTap[c]})
                len = kLen - p < len ? kLen - p : len;
        }
        MixRun<true>(m, io, from, len, eq, feed);
        mv3d_WrapDelayPointers(m);
        from += len;
        const int32_t done = feed.count < len ? feed.count : len;
        feed.L += done;
        feed.R += done;
        feed.count -= done;
    }
}

}  // namespace

int32_t mv3d_SetSteeringRate(mv3d_State* m, int32_t rate) {
    if (m == nullptr) return ORV_ERR_RANGE;
    const mv3d_RateValues* v = mv3d_GetRateValues(rate);
    if (v == nullptr) return ORV_ERR_UNSUPPORTED;
    m->analysisLength = v->analysisLength;
    m->attack = v->attack;
    m->release = v->release;
    m->outputEq = &v->outputEq;
    m->boostEq1 = &v->boostEq1;
    m->boostEq2 = &v->boostEq2;
    mv3d_ResetDelayLines(m);
    return ORV_OK;
}

void mv3d_ResetDelayLines(mv3d_State* m) {
    if (m == nullptr || m->delay == nullptr) return;
    mv3d_DelayBlock* b = m->delay;
    b->sumEnergy = 0.0f;
    b->differenceEnergy = 0.0f;
    b->rightEnergy = 0.0f;
    b->leftEnergy = 0.0f;
    b->windowCount = 0;
    b->outputLevelTracker = 0.0f;
    std::memset(b->inputLine, 0, sizeof(b->inputLine));
    std::memset(b->outputLine, 0, sizeof(b->outputLine));
    std::memset(b->outputEqState, 0, sizeof(b->outputEqState));
    std::memset(b->boostEq1State, 0, sizeof(b->boostEq1State));
    std::memset(b->boostEq2State, 0, sizeof(b->boostEq2State));
    const int32_t steered = SteeredDelay(m->analysisLength + m->tapOffset);
    const int32_t fixed = SteeredDelay(m->analysisLength);
    const int32_t feedback = FeedbackDelay(m->tapOffset);
    for (int32_t c = 0; c < 2; ++c) {
        b->inputWrite[c] = 0;
        b->inputTap[c] = Behind(0, steered);
        b->inputPrevTap[c] = b->inputTap[c];
        b->inputFixedTap[c] = Behind(0, fixed);
        b->outputWrite[c] = 0;
        b->outputTap[c] = Behind(0, feedback);
        b->outputPrevTap[c] = b->outputTap[c];
    }
}

int32_t mv3d_ApplySteeringPreset(mv3d_State* m) {
    if (m == nullptr || m->steeringPreset > 2u) return ORV_ERR_RANGE;
    const uint32_t index = m->steeringPreset;
    const Preset& p = kPresets[index];
    m->steeringPreset = index;
    m->ratioExponent = p.ratioExponent;
    m->steeringGainLimit = p.steeringGainLimit;
    m->delaySpan = p.delaySpan;
    m->steeringExponent = p.steeringExponent;
    m->delayExponent = p.delayExponent;
    m->outputWeighting = p.outputWeighting;
    return mv3d_SetTapOffsets(m, p.tapScale);
}

int32_t mv3d_SetTapOffsets(mv3d_State* m, float scale) {
    if (m == nullptr) return ORV_ERR_RANGE;
    const float offset = std::trunc(scale * m->delaySpan);
    if (!std::isfinite(offset) || std::fabs(offset) > static_cast<float>(kLen))
        return ORV_ERR_RANGE;
    m->tapOffset = static_cast<int32_t>(offset);
    if (m->delay != nullptr) {
        const int32_t steered = SteeredDelay(m->analysisLength + m->tapOffset);
        for (int32_t c = 0; c < 2; ++c)
            m->delay->inputTap[c] = Behind(m->delay->inputWrite[c], steered);
    }
    return ORV_OK;
}

int32_t mv3d_ProcessSteeredDelays(mv3d_State* m, const orv_ChannelSet* io, int32_t n) {
    const mv3d_InputGains none{0u, {1.0f, 1.0f}};
    return mv3d_ProcessSteeredDelaysScaled(m, io, n, &none);
}

int32_t mv3d_ProcessSteeredDelaysScaled(mv3d_State* m, const orv_ChannelSet* io, int32_t n,
                                        const mv3d_InputGains* gains) {
    if (m == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr || gains == nullptr ||
        gains->count > 2u)
        return ORV_ERR_RANGE;
    if (m->delay == nullptr || m->outputEq == nullptr || m->analysisLength < 1 ||
        m->analysisLength > kLen - 1 || !PositionsInLines(m->delay))
        return ORV_ERR_UNSUPPORTED;
    mv3d_DelayBlock* b = m->delay;
    const int32_t d = m->analysisLength;
    // The window energies depend only on the input. The update of a window that completes at
    // sample u runs after the samples before u are mixed with the old taps and before u is mixed
    // with the new ones, so the energies run ahead of the mix by at most one sample and are
    // summed in the same pass, each sample's before its output overwrites it.
    OutputEq eq(m->outputEq, b->outputEqState);
    Energies sums(b, *gains);
    int32_t mixed = 0;   // samples mixed
    int32_t summed = 0;  // samples whose energies are summed (mixed or mixed + 1)
    while (mixed < n) {
        // Samples the window still needs (wide, as a count written from outside may be far
        // below d); it completes at sample summed + rest - 1 when that lies inside the block.
        const int64_t rest = b->windowCount >= d ? 1 : static_cast<int64_t>(d) - b->windowCount;
        const bool completes = rest <= n - summed;
        const int32_t sumEnd = completes ? summed + static_cast<int32_t>(rest) : n;
        const int32_t mixEnd = completes ? sumEnd - 1 : n;
        EnergyFeed feed{&sums, io->L + summed, io->R + summed, mixEnd - mixed};
        if (feed.count > sumEnd - summed) feed.count = sumEnd - summed;
        MixSpan(m, io, mixed, mixEnd, eq, feed);
        sums.AddRange(io->L + summed + feed.count, io->R + summed + feed.count,
                      sumEnd - summed - feed.count);
        b->windowCount += sumEnd - summed;
        summed = sumEnd;
        mixed = mixEnd;
        if (completes) {
            sums.Save(b);
            mv3d_UpdateSteering(m);
            sums = Energies(b, *gains);
        }
    }
    sums.Save(b);
    eq.Save(b->outputEqState);
    return ORV_OK;
}

void mv3d_MixDelayLines(mv3d_State* m, const orv_ChannelSet* io, int32_t i) {
    OutputEq eq(m->outputEq, m->delay->outputEqState);
    Energies none(m->delay, mv3d_InputGains{0u, {1.0f, 1.0f}});
    MixRun<false>(m, io, i, 1, eq, EnergyFeed{&none, nullptr, nullptr, 0});
    eq.Save(m->delay->outputEqState);
}

void mv3d_WrapDelayPointers(mv3d_State* m) {
    mv3d_DelayBlock* b = m->delay;
    for (int32_t c = 0; c < 2; ++c) {
        WrapOne(b->inputWrite[c]);
        WrapOne(b->inputTap[c]);
        WrapOne(b->inputPrevTap[c]);
        WrapOne(b->inputFixedTap[c]);
        WrapOne(b->outputWrite[c]);
        WrapOne(b->outputTap[c]);
        WrapOne(b->outputPrevTap[c]);
    }
}

void mv3d_UpdateSteering(mv3d_State* m) {
    mv3d_DelayBlock* b = m->delay;
    float rmsL = 0.0f, rmsR = 0.0f, dL = 0.0f, dR = 0.0f;
    mv3d_ComputeSteeringGains(m, &rmsL, &rmsR);
    mv3d_ComputeOutputGain(m, m->attack, m->release);
    mv3d_ComputeDelays(m, &dL, &dR, rmsL, rmsR, m->attack, m->release);
    const int32_t offsets[2] = {OffsetSamples(dL), OffsetSamples(dR)};
    for (int32_t c = 0; c < 2; ++c) {
        // The input write position still holds the sample just written.
        const int32_t delay = SteeredDelay(m->analysisLength + m->tapOffset - offsets[c]);
        b->inputPrevTap[c] = b->inputTap[c];
        b->inputTap[c] = Behind(b->inputWrite[c], delay);
        int32_t s = b->inputFixedTap[c] - b->inputTap[c];
        if (s < 0) s += kLen;
        b->outputPrevTap[c] = b->outputTap[c];
        b->outputTap[c] = Behind(b->outputWrite[c], FeedbackDelay(s));
    }
    m->crossfade = 0.0f;
    b->windowCount = 0;
    b->sumEnergy = 0.0f;
    b->differenceEnergy = 0.0f;
    b->rightEnergy = 0.0f;
    b->leftEnergy = 0.0f;
}

void mv3d_ComputeSteeringGains(mv3d_State* m, float* rmsLeft, float* rmsRight) {
    const mv3d_DelayBlock* b = m->delay;
    const float len = static_cast<float>(m->analysisLength);
    const float rmsL = std::sqrt(b->leftEnergy / len);
    const float rmsR = std::sqrt(b->rightEnergy / len);
    const float rmsD = std::sqrt(b->differenceEnergy / len);
    *rmsLeft = rmsL;
    *rmsRight = rmsR;
    const float x = std::pow(rmsD / std::sqrt(rmsR * rmsL + 1e-5f), m->ratioExponent);
    if (std::isfinite(x)) m->ratioTracker = Track(m->ratioTracker, x, m->attack, m->release);

    float g = std::pow(0.8f * m->ratioTracker, m->steeringExponent);
    if (g > m->steeringGainLimit)
        g = m->steeringGainLimit;
    else if (g >= 1.0f && g < 1.25f)
        g = 1.25f;
    else if (g > 0.8f && g < 1.0f)
        g = 0.8f;
    else if (g < 0.2f)
        g = 0.2f;
    if (g >= 1.0f) {
        const float inv = 1.0f / g;
        m->steeredWeight = 1.0f;
        m->directWeight = inv * inv;
        m->feedbackWeight = inv * inv;
    } else {
        m->directWeight = 1.0f;
        m->steeredWeight = g * g;
        m->feedbackWeight = g * g;
    }
}

void mv3d_ComputeOutputGain(mv3d_State* m, float attack, float release) {
    mv3d_DelayBlock* b = m->delay;
    const float level = std::sqrt(b->sumEnergy / static_cast<float>(m->analysisLength));
    if (!std::isfinite(level)) return;
    const float tracker = Track(b->outputLevelTracker, level, attack, release) + 1e-5f;
    b->outputLevelTracker = tracker;
    const float gain = 0.3f * std::pow(tracker, 0.3f) / tracker;
    m->autoOutputGain = gain > 2.5f ? 2.5f : gain;
}

void mv3d_ComputeDelays(mv3d_State* m, float* delayLeft, float* delayRight, float rmsLeft,
                        float rmsRight, float attack, float release) {
    if (std::isfinite(rmsLeft))
        m->leftLevelTracker = Track(m->leftLevelTracker, rmsLeft, attack, release);
    if (std::isfinite(rmsRight))
        m->rightLevelTracker = Track(m->rightLevelTracker, rmsRight, attack, release);
    const float t = static_cast<float>(m->tapOffset);
    const float lt = m->leftLevelTracker;
    const float rt = m->rightLevelTracker;
    float d[2] = {(1.0f - std::pow(rt / (lt + 1e-5f), m->delayExponent)) * t,
                  (1.0f - std::pow(lt / (rt + 1e-5f), m->delayExponent)) * t};
    const float lowest = t - static_cast<float>(kLen);
    for (float& v : d) {
        // A ratio that overflows with no offset to scale gives 0 * inf: no steering then.
        if (std::isnan(v)) v = 0.0f;
        if (v < lowest) v = lowest;
    }
    *delayLeft = d[0];
    *delayRight = d[1];
    m->leftOutputGain = OutputGainFor(d[0]);
    m->rightOutputGain = OutputGainFor(d[1]);
}
