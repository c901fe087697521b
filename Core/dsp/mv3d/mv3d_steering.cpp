// orv_mv3d's steered delays: the level trackers and the delay taps they move.
#include <cmath>
#include <cstring>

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

void Advance(int32_t& p) {
    ++p;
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
    if (m == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr) return ORV_ERR_RANGE;
    if (m->delay == nullptr || m->outputEq == nullptr || m->analysisLength < 1 ||
        m->analysisLength > kLen - 1)
        return ORV_ERR_UNSUPPORTED;
    mv3d_DelayBlock* b = m->delay;
    for (int32_t i = 0; i < n; ++i) {
        const float l = io->L[i];
        const float r = io->R[i];
        b->leftEnergy += l * l;
        b->rightEnergy += r * r;
        b->sumEnergy += (l + r) * (l + r);
        const float d = (l + r) - 2.0f * r;
        b->differenceEnergy += d * d;
        b->inputLine[0][b->inputWrite[0]] = l;
        b->inputLine[1][b->inputWrite[1]] = r;
        b->windowCount += 1;
        if (b->windowCount >= m->analysisLength) mv3d_UpdateSteering(m);
        mv3d_MixDelayLines(m, io, i);
        mv3d_WrapDelayPointers(m);
    }
    return ORV_OK;
}

void mv3d_MixDelayLines(mv3d_State* m, const orv_ChannelSet* io, int32_t i) {
    mv3d_DelayBlock* b = m->delay;
    float y[2];
    const float k = m->crossfade;
    if (k < 1.0f) m->crossfade = k + 0.1f;
    for (int32_t c = 0; c < 2; ++c) {
        const float cur = b->inputLine[c][b->inputTap[c]];
        const float prev = b->inputLine[c][b->inputPrevTap[c]];
        Advance(b->inputTap[c]);
        Advance(b->inputPrevTap[c]);
        Advance(b->inputWrite[c]);
        const float x = (1.0f - k) * prev + k * cur;
        const float f = b->inputLine[c][b->inputFixedTap[c]];
        Advance(b->inputFixedTap[c]);
        y[c] = m->steeredWeight * x + m->directWeight * f;
    }
    for (int32_t c = 0; c < 2; ++c) {
        const float o = (1.0f - k) * b->outputLine[c][b->outputPrevTap[c]] +
                        k * b->outputLine[c][b->outputTap[c]];
        Advance(b->outputTap[c]);
        Advance(b->outputPrevTap[c]);
        y[c] -= m->feedbackWeight * o;
        // The output lines keep the signal before the output EQ.
        b->outputLine[c][b->outputWrite[c]] = y[c];
        Advance(b->outputWrite[c]);
        y[c] = common_BiquadDF2TSample(y[c], m->outputEq, b->outputEqState[c]);
    }
    if (m->outputWeighting == 1) {
        y[0] *= m->leftOutputGain;
        y[1] *= m->rightOutputGain;
    }
    io->L[i] = y[0];
    io->R[i] = y[1];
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
