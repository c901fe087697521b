// The extended bass engine's block processing: the disabled and silent-block handling, the
// stereo and mono paths, the input level normaliser and the two look-ahead gain stages.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/lvhdx/lvhdx.h"

namespace {

constexpr float kRampRate = 0.00015f;
constexpr float kHoldDecay = 0.9982f;
constexpr float kSmooth = 0.98f;
constexpr float kSmoothIn = 0.02f;
constexpr float kOverPeak = 0.9999f;
// The peak test reads env[i + kHoldSamples], so for i up to n - 1 it stays inside an envelope of n
// + LVHDX_LOOKAHEAD entries. The value is also the starting count of samples until that peak
// plays.
constexpr int32_t kHoldSamples = LVHDX_LOOKAHEAD - 1;

float Sum(const float* x, int32_t n) {
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) s += x[i];
    return s;
}

float PeakAbs(const float* x, int32_t n) {
    float p = 0.0f;
    // std::max keeps p when the comparison is false, so a NaN sample is passed over instead of
    // becoming the peak. An empty block gives 0.
    for (int32_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

// x passes through a delay line of len samples kept oldest first: x := [line, x] cut to n,
// line := the len newest samples. Works for any n >= 0, shorter or longer than the line.
void DelayThrough(float* x, int32_t n, float* line, int32_t len) {
    // Holds the samples that would be overwritten before they are saved, so len must not exceed
    // LVHDX_DELAY.
    float tmp[LVHDX_DELAY];
    if (n >= len) {
        common_CopyFloats(x + n - len, tmp, len);
        // Source and destination overlap once n is more than twice len, so the copy has to cope
        // with overlap. With line [a, b, c] and x [1, 2, 3, 4], x ends as [a, b, c, 1] and the
        // line as [2, 3, 4].
        common_CopyFloats(x, x + len, n - len);
        common_CopyFloats(line, x, len);
        common_CopyFloats(tmp, line, len);
    } else if (n > 0) {
        common_CopyFloats(x, tmp, n);
        common_CopyFloats(line, x, n);
        // The block is shorter than the line, so the unread part of the line moves to the front.
        // With line [a, b, c] and x [1, 2], x ends as [a, b] and the line as [c, 1, 2].
        common_CopyFloats(line + n, line, len - n);
        common_CopyFloats(tmp, line + len - n, n);
    }
}

// Views consecutive words of a coefficient set as a filter structure without copying, so the words
// must keep that structure's field order.
const common_BiquadCoefs* Biquad(const float* w) {
    return reinterpret_cast<const common_BiquadCoefs*>(w);
}
const common_FirstOrderCoefs* FirstOrder(const float* w) {
    return reinterpret_cast<const common_FirstOrderCoefs*>(w);
}

// A look-ahead gain stage's ramp. Per sample: the held peak 19 samples ahead; when that peak,
// at the gain the ramp would reach when it arrives, would pass full scale, the gain is pulled
// down towards 1 so as to reach it as the peak arrives (never below 1/peak when the peak is
// above full scale, and never below zero); otherwise the ramp steps towards its end value and
// stops there. The smoothed gain follows; a sample already above full scale at the current
// gain trims it by 0.01 %.
struct Ramp {
    // Points into the persistent work record, like the other fields, so each stage keeps its own
    // ramp from block to block. This is the raw gain on which decisions are made; smoothed is what
    // reaches the samples.
    float* current;
    float* held;
    int32_t* holdCount;
    float* smoothed;
};

void RunRamp(const Ramp& r, float step, float end, const float* env, float* gain, int32_t n,
             float scale, bool scaled) {
    // The state is worked on in locals and written back after the loop, so an empty block leaves
    // it unchanged.
    float cur = *r.current;
    float held = *r.held;
    int32_t hc = *r.holdCount;
    float sm = *r.smoothed;
    float w = cur;
    for (int32_t i = 0; i < n; ++i) {
        const float x = env[i + kHoldSamples];
        if (x > held) {
            held = x;
            hc = kHoldSamples;
        } else {
            // Over 19 samples the decay lowers the held peak by about 3.4 %. The count stops at 0,
            // and a later sample above the decayed value starts a new hold.
            held = kHoldDecay * held;
            if (hc > 0) --hc;
        }
        const float hcf = static_cast<float>(hc);
        // Predicts the level when the held peak arrives. With count 19, step 0.0001, gain 1.5 and
        // held peak 0.8 the product is about 1.2, so the pull-down starts.
        if ((hcf * step + w) * held > 1.0f) {
            // Dividing by the remaining count plus one gives equal steps and avoids a zero
            // divisor. From 1.5 at count 19 the step is 0.5 / 20 = 0.025; at count 18 it is 0.475
            // / 19 = 0.025 again, so the gain reaches 1 at count 0.
            float next = cur - std::fabs(1.0f - cur) / (hcf + 1.0f);
            // Below 1 the pull-down keeps descending by |1 - gain| and would cross zero; 1/peak
            // already brings a peak above full scale to full scale.
            if (held > 1.0f) next = std::max(next, std::min(cur, 1.0f / held));
            cur = next;
            // The next prediction and ramp step must start from the lowered gain, or the ramp
            // would jump back up.
            w = cur;
        } else {
            float next = w + step;
            // A falling ramp that a pull-down has carried past its end value goes on falling
            // only while it stays above unity: it never steps below min(end, 1), so it can
            // neither cross zero nor fall into a dropout.
            if (step < 0.0f) next = std::max(next, std::min(w, std::min(end, 1.0f)));
            w = next;
            cur = w;
        }
        sm = kSmooth * sm + kSmoothIn * cur;
        if (cur * env[i] > 1.0f) cur = kOverPeak * cur;
        // The scale touches only the output. The stored smoothed gain stays unscaled, so switching
        // the scaling on or off does not disturb the ramp's state.
        gain[i] = scaled ? sm * scale : sm;
    }
    *r.current = cur;
    *r.held = held;
    *r.holdCount = hc;
    *r.smoothed = sm;
}

// Must run after DelayThrough: x then holds the samples leaving in this block and line those that
// follow, so env is one continuous stretch of n + LVHDX_LOOKAHEAD magnitudes with env[i] aligned
// to x[i].
void AbsEnvelope(const float* x, const float* line, float* env, int32_t n) {
    for (int32_t i = 0; i < n; ++i) env[i] = std::fabs(x[i]);
    for (int32_t j = 0; j < LVHDX_LOOKAHEAD; ++j) env[n + j] = std::fabs(line[j]);
}

// Takes the louder channel at each position, so that one gain vector can serve both channels and
// leave their balance unchanged.
void AbsEnvelopeStereo(const float* l, const float* r, const float* lineL, const float* lineR,
                       float* env, int32_t n) {
    for (int32_t i = 0; i < n; ++i) env[i] = std::max(std::fabs(l[i]), std::fabs(r[i]));
    for (int32_t j = 0; j < LVHDX_LOOKAHEAD; ++j) {
        env[n + j] = std::max(std::fabs(lineL[j]), std::fabs(lineR[j]));
    }
}

// First-stage statistics once the block's peak and count are in their rings: the target
// gain from the level history, the peak average and the peak density.
void TargetGain1(lvhdx_State* s) {
    lvhdx_Work* w = s->work;
    // 0.05 is 1/20, so this is a mean only while the ring has 20 entries.
    const float avg20 = 0.05f * Sum(w->blockPeaks, LVHDX_PEAK_RING);
    float* h = w->history;
    const float* decay = lvhdx_GetHistoryDecay();
    // Shifts the history down by one, which again needs an overlapping copy, and puts the newest
    // level last. The level tracker must already have updated smoothedInvLevel for this block.
    common_CopyFloats(h + 1, h, LVHDX_HISTORY - 1);
    h[LVHDX_HISTORY - 1] = w->smoothedInvLevel;
    float mx = 0.0f;
    for (int32_t j = 0; j < LVHDX_HISTORY; ++j) {
        float& e = h[LVHDX_HISTORY - 1 - j];
        // The quotient is written back, so the division compounds: after three blocks of ageing an
        // entry has been divided by decay[1], decay[2] and decay[3] in turn. Old peaks therefore
        // fade faster than a single divisor suggests.
        e = e / decay[j];
        mx = std::max(mx, e);
    }
    // The loudest remembered level sets the highest gain allowed. With an all-zero history the
    // previous target takes that role, so the last check of this method keeps the target from
    // rising.
    const float r = mx == 0.0f ? w->targetGain1 : 1.0f / mx;
    int32_t cnt = 0;
    for (int32_t k = 0; k < LVHDX_COUNT_RING; ++k) cnt += w->peakCounts[k];
    const bool boosting = s->bassLevel > 1.0f;
    const float lim = boosting ? 1.0f + 5.0f * s->dynamicsLevel : 1.0f;
    // The flag is set only in a boosting block, so the jump to the starting gain waits for the
    // first one. The rules below still apply to that gain in the same block.
    if (s->firstBlockDone == 0 && boosting) {
        w->targetGain1 = std::max(lim, s->boostGain);
        s->firstBlockDone = 1;
    }
    // A dense run of peaks or a nearly silent average lets the target sink by 0.1 % a block, with
    // 1 as the floor.
    if (cnt > 2500 || avg20 <= 1e-8f) {
        w->targetGain1 = std::max(1.0f, 0.999f * w->targetGain1);
    } else {
        // The target rises by at most 0.5 % a block but drops to the cap at once. With lim 3 and
        // an average peak of 0.5 the cap is 2, so a target of 1.5 becomes 1.5075 and one of 2.5
        // becomes 2.
        float cap = lim;
        if (avg20 != 0.0f && 1.0f / avg20 < lim) cap = 1.0f / avg20;
        w->targetGain1 = std::min(1.005f * w->targetGain1, cap);
    }
    if (w->targetGain1 > r) w->targetGain1 = 0.9999f * r;
}

// Second-stage dynamics factor and target gain once the block's peak is in its ring.
void TargetGain2(lvhdx_State* s) {
    lvhdx_Work* w = s->work;
    const float avg50 = 0.02f * Sum(w->dynamicsRing, LVHDX_DYNAMICS_RING);
    // Louder material gives a smaller exponent: an average peak of 0.5 gives 0.45. Above about
    // 0.909 the value would be negative; the factor then restarts from 1 and leaves this method as
    // 0.999.
    float v = 1.0f - 1.1f * avg50;
    if (v < 0.0f) {
        v = 0.0f;
        w->dynamicsFactor = 1.0f;
    }
    const float up = 1.001f * w->dynamicsFactor;
    const float down = 0.999f * w->dynamicsFactor;
    // Limits the factor to a change of 0.1 % a block, so a sudden level change moves the boost
    // gradually.
    float f = v > up ? up : (v < down ? down : v);
    if (f < 0.4f) f = 0.4f;
    w->dynamicsFactor = f;
    // The factor is an exponent on the boost: 1 gives it in full, while a boostGain of 2 with
    // factor 0.5 gives about 1.41.
    w->targetGain2 = s->bassLevel > 1.0f ? std::pow(s->boostGain, f) : 1.0f;
}

}  // namespace

void lvhdx_ApplyGainVector(float* x, const float* g, int32_t n) {
    for (int32_t i = 0; i < n; ++i) x[i] = g[i] * x[i];
}

// Overwrites the block instead of adding to it. Both channels get the same values, and the table
// restarts at its first entry with each call.
void lvhdx_AddSilenceNoise(const orv_ChannelSet* io, int32_t n) {
    const float* t = lvhdx_GetComfortTable();
    for (int32_t i = 0; i < n; ++i) {
        io->L[i] = t[i % LVHDX_COMFORT_LENGTH];
        io->R[i] = t[i % LVHDX_COMFORT_LENGTH];
    }
}

// Advances the delay lines by n samples, so it must run once per block. The mono and disabled
// paths share these lines.
void lvhdx_DelayInput(lvhdx_State* s, const orv_ChannelSet* io, int32_t n) {
    DelayThrough(io->L, n, s->work->delayL, LVHDX_DELAY);
    DelayThrough(io->R, n, s->work->delayR, LVHDX_DELAY);
}

void lvhdx_SumToMono(const orv_ChannelSet* io, float* m, int32_t n) {
    for (int32_t i = 0; i < n; ++i) m[i] = (io->L[i] + io->R[i]) * 0.5f;
}

// Adding the same difference to both channels makes their mean equal m and leaves L - R unchanged.
// With L 0.6, R 0.2 and m 0.5 the difference is 0.1, giving 0.7 and 0.3.
void lvhdx_RestoreStereo(const orv_ChannelSet* io, const float* m, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const float d = m[i] - (io->L[i] + io->R[i]) * 0.5f;
        io->L[i] += d;
        io->R[i] += d;
    }
}

namespace {

// Level ring entry of one channel: the block peak in, the normalising gain out.
float LevelGain(float avg, float target) {
    if (avg == 0.0f) return 1.0f;
    // The cap keeps a very quiet input from demanding a huge gain: target 0.5 over average 0.001
    // would be 500 and becomes 100.
    return std::min(target / avg, 100.0f);
}

void ClipAbove(float* x, int32_t n, float g) {
    const float ceiling = 1.0f / g;
    for (int32_t i = 0; i < n; ++i) {
        if (g * x[i] > 1.0f) x[i] = ceiling;
    }
}

}  // namespace

void lvhdx_TrackInputLevel(lvhdx_State* s, float* m, int32_t n) {
    lvhdx_Work* w = s->work;
    // The current peak enters the ring before the sum, so the average already includes this block.
    w->levelRingL[w->levelIndex] = PeakAbs(m, n);
    const float avg = 0.1f * Sum(w->levelRingL, LVHDX_LEVEL_RING);
    w->levelIndex = (w->levelIndex + 1) % LVHDX_LEVEL_RING;
    const float g = LevelGain(avg, s->levelTarget);
    // Below the gain cap 1 / g is the average over the target, so it grows with loudness.
    // TargetGain1 puts this smoothed value into the level history later in the same block.
    w->smoothedInvLevel = kSmooth * w->smoothedInvLevel + kSmoothIn * (1.0f / g);
    ClipAbove(m, n, g);
}

void lvhdx_TrackInputLevelStereo(lvhdx_State* s, float* a, float* b, int32_t n) {
    lvhdx_Work* w = s->work;
    w->levelRingL[w->levelIndex] = PeakAbs(a, n);
    w->levelRingR[w->levelIndex] = PeakAbs(b, n);
    const float avgL = 0.1f * Sum(w->levelRingL, LVHDX_LEVEL_RING);
    const float avgR = 0.1f * Sum(w->levelRingR, LVHDX_LEVEL_RING);
    // Both rings share one index, so it moves on only after both channels have been written and
    // summed.
    w->levelIndex = (w->levelIndex + 1) % LVHDX_LEVEL_RING;
    const float gL = LevelGain(avgL, s->levelTarget);
    const float gR = LevelGain(avgR, s->levelTarget);
    // The louder channel has the larger inverse gain and decides the shared level.
    w->smoothedInvLevel =
        kSmooth * w->smoothedInvLevel + kSmoothIn * std::max(1.0f / gL, 1.0f / gR);
    ClipAbove(a, n, gL);
    ClipAbove(b, n, gR);
}

// Runs an odd order as one first-order section followed by biquads that all share the coefficients
// at set + 3. An order below 1 leaves the samples as they are.
void lvhdx_FilterCascade(float* x, int32_t n, const float* set, float* state, int32_t order) {
    if (order < 1) return;
    // Clamping keeps the section loop within the state reserved for the highest order.
    if (order > LVHDX_MAX_HIGHPASS_ORDER) order = LVHDX_MAX_HIGHPASS_ORDER;
    int32_t word = 0;
    if (order & 1) {
        common_FirstOrderDF2T(x, n, FirstOrder(set), state);
        // The first-order section reserves two state words. Order 5 puts the biquads at words 2
        // and 4; order 4 puts them at 0 and 2.
        word = 2;
    }
    for (int32_t j = 0; j < order / 2; ++j) {
        common_BiquadDF2T(x, n, Biquad(set + 3), state + word + 2 * j);
    }
}

void lvhdx_MixMonoBass(const lvhdx_State* s, float* m, const orv_ChannelSet* io, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        m[i] = s->bassWeight * m[i] + s->directWeight * ((io->L[i] + io->R[i]) * 0.5f);
    }
}

void lvhdx_MixStereoBass(const lvhdx_State* s, const orv_ChannelSet* io, const float* a,
                         const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        io->L[i] = s->bassWeight * a[i] + s->directWeight * io->L[i];
        io->R[i] = s->bassWeight * b[i] + s->directWeight * io->R[i];
    }
}

void lvhdx_TrackPeaksMono(lvhdx_State* s, float* m, int32_t n, float* env) {
    lvhdx_Work* w = s->work;
    DelayThrough(m, n, w->lookahead1L, LVHDX_LOOKAHEAD);
    // The envelope reaches LVHDX_LOOKAHEAD samples past the block, so the stored peak already
    // covers samples that leave in the next block. The peak count below looks only at the n
    // samples leaving now.
    AbsEnvelope(m, w->lookahead1L, env, n);
    w->blockPeaks[w->blockPeakIndex] = PeakAbs(env, n);
    w->blockPeakIndex = (w->blockPeakIndex + 1) % LVHDX_PEAK_RING;
    w->peakCounts[w->peakCountIndex] = lvhdx_CountPeaks(m, n, s->peakThreshold);
    w->peakCountIndex = (w->peakCountIndex + 1) % LVHDX_COUNT_RING;
}

void lvhdx_TrackPeaksStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* env) {
    lvhdx_Work* w = s->work;
    DelayThrough(io->L, n, w->lookahead1L, LVHDX_LOOKAHEAD);
    DelayThrough(io->R, n, w->lookahead1R, LVHDX_LOOKAHEAD);
    AbsEnvelopeStereo(io->L, io->R, w->lookahead1L, w->lookahead1R, env, n);
    w->blockPeaks[w->blockPeakIndex] = PeakAbs(env, n);
    w->blockPeakIndex = (w->blockPeakIndex + 1) % LVHDX_PEAK_RING;
    w->peakCounts[w->peakCountIndex] = std::max(lvhdx_CountPeaks(io->L, n, s->peakThreshold),
                                                lvhdx_CountPeaks(io->R, n, s->peakThreshold));
    w->peakCountIndex = (w->peakCountIndex + 1) % LVHDX_COUNT_RING;
}

void lvhdx_LimitPeaks(lvhdx_State* s, const float* env, float* gain, int32_t n) {
    lvhdx_Work* w = s->work;
    // The slope is a fixed fraction of the remaining gap, recomputed per block. With a gap of 1, a
    // 1000-sample block moves the raw gain by 0.15 if no peak intervenes.
    const float step = (w->targetGain1 - w->currentGain1) * kRampRate;
    const Ramp r{&w->currentGain1, &w->heldPeak1, &w->holdCount1, &w->smoothedGain1};
    RunRamp(r, step, w->targetGain1, env, gain, n, s->invBoostGain, s->bassLevel > 1.0f);
}

// Scratch holds the envelope of n + LVHDX_LOOKAHEAD floats and then n gains. The order is fixed:
// tracking fills the rings, TargetGain1 reads them, and the limiter needs both the new target and
// the envelope.
void lvhdx_AnalyseMono(lvhdx_State* s, float* m, int32_t n, float* scratch) {
    float* env = scratch;
    float* gain = scratch + n + LVHDX_LOOKAHEAD;
    lvhdx_TrackPeaksMono(s, m, n, env);
    TargetGain1(s);
    lvhdx_LimitPeaks(s, env, gain, n);
    lvhdx_ApplyGainVector(m, gain, n);
}

void lvhdx_AnalyseStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* scratch) {
    float* env = scratch;
    float* gain = scratch + n + LVHDX_LOOKAHEAD;
    lvhdx_TrackPeaksStereo(s, io, n, env);
    TargetGain1(s);
    lvhdx_LimitPeaks(s, env, gain, n);
    lvhdx_ApplyGainVector(io->L, gain, n);
    lvhdx_ApplyGainVector(io->R, gain, n);
}

void lvhdx_TrackBlockPeaksMono(lvhdx_State* s, float* m, int32_t n, float* env) {
    lvhdx_Work* w = s->work;
    DelayThrough(m, n, w->lookahead2L, LVHDX_LOOKAHEAD);
    AbsEnvelope(m, w->lookahead2L, env, n);
    w->blockPeak2 = PeakAbs(env, n);
    w->dynamicsRing[w->dynamicsIndex] = w->blockPeak2;
    w->dynamicsIndex = (w->dynamicsIndex + 1) % LVHDX_DYNAMICS_RING;
}

void lvhdx_TrackBlockPeaksStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* env) {
    lvhdx_Work* w = s->work;
    DelayThrough(io->L, n, w->lookahead2L, LVHDX_LOOKAHEAD);
    DelayThrough(io->R, n, w->lookahead2R, LVHDX_LOOKAHEAD);
    AbsEnvelopeStereo(io->L, io->R, w->lookahead2L, w->lookahead2R, env, n);
    w->blockPeak2 = PeakAbs(env, n);
    w->dynamicsRing[w->dynamicsIndex] = w->blockPeak2;
    w->dynamicsIndex = (w->dynamicsIndex + 1) % LVHDX_DYNAMICS_RING;
}

void lvhdx_LimitDynamics(lvhdx_State* s, const float* env, float* gain, int32_t n) {
    lvhdx_Work* w = s->work;
    float step = (w->targetGain2 - w->currentGain2) * kRampRate;
    float end = w->targetGain2;
    const float bp = w->blockPeak2;
    const float nf = static_cast<float>(n);
    // Checks the gain at the block's end against its peak with a 5 % margin. With n 100, step
    // 0.0003, gain 1.2 and peak 0.9 the product is about 1.16, so the end becomes 1.058 and the
    // step about -0.0014. A zero peak is excluded because it becomes a divisor.
    if (bp != 0.0f && (nf * step + w->currentGain2) * 1.05f * bp > 1.0f) {
        // The ramp is redrawn to end the block 5 % below the block's peak.
        end = 1.0f / (1.05f * bp);
        step = (end - w->currentGain2) / nf;
    }
    const Ramp r{&w->currentGain2, &w->heldPeak2, &w->holdCount2, &w->smoothedGain2};
    RunRamp(r, step, end, env, gain, n, 1.0f, false);
}

void lvhdx_ShapeDynamicsMono(lvhdx_State* s, float* m, int32_t n, float* scratch) {
    float* env = scratch;
    float* gain = scratch + n + LVHDX_LOOKAHEAD;
    lvhdx_TrackBlockPeaksMono(s, m, n, env);
    TargetGain2(s);
    lvhdx_LimitDynamics(s, env, gain, n);
    lvhdx_ApplyGainVector(m, gain, n);
}

void lvhdx_ShapeDynamicsStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n,
                               float* scratch) {
    float* env = scratch;
    float* gain = scratch + n + LVHDX_LOOKAHEAD;
    lvhdx_TrackBlockPeaksStereo(s, io, n, env);
    TargetGain2(s);
    lvhdx_LimitDynamics(s, env, gain, n);
    lvhdx_ApplyGainVector(io->L, gain, n);
    lvhdx_ApplyGainVector(io->R, gain, n);
}

namespace {

void AnalysisShelf(lvhdx_State* s) {
    lvhdx_Work* w = s->work;
    const float k = s->rateConstant;
    // Blends between k at level 0 and 1 at level 1: k 0.5 with level 0.8 gives 0.9.
    const float g = (1.0f - k) * s->extendedBassLevel + k;
    // The scaled copy goes into the work record, so the factor does not accumulate from block to
    // block. Only the feed-forward words are scaled, which changes the section's gain and not its
    // pole.
    w->shelfSection[0] = g * s->shelfCoefs[0];
    w->shelfSection[1] = g * s->shelfCoefs[1];
    w->shelfSection[2] = s->shelfCoefs[2];
}

void Peaks(lvhdx_State* s, float* x, int32_t n, float* state1, float* state2) {
    common_BiquadDF2T(x, n, Biquad(s->peak1), state1);
    common_BiquadDF2T(x, n, Biquad(s->peak2), state2);
}

}  // namespace

// Uses 4n + LVHDX_LOOKAHEAD floats of ws: two channel copies, the envelope and the gains. The
// channels themselves run through both look-ahead lines, so no separate input delay is needed.
void lvhdx_ProcessStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* ws) {
    lvhdx_Work* w = s->work;
    float* a = ws;
    float* b = ws + n;
    float* scratch = ws + 2 * n;
    const bool boosting = s->bassLevel > 1.0f;
    common_CopyFloats(io->L, a, n);
    common_CopyFloats(io->R, b, n);
    lvhdx_TrackInputLevelStereo(s, a, b, n);
    lvhdx_FilterCascade(a, n, s->lowPassSet, w->lowPassStateL, 4);
    lvhdx_FilterCascade(b, n, s->lowPassSet, w->lowPassStateR, 4);
    AnalysisShelf(s);
    common_FirstOrderDF2T(a, n, FirstOrder(w->shelfSection), &w->shelfStateL);
    common_FirstOrderDF2T(b, n, FirstOrder(w->shelfSection), &w->shelfStateR);
    // Without boost the filtered copies are dropped, but their filters and the level history have
    // still advanced and are current when boost is turned on.
    if (boosting) lvhdx_MixStereoBass(s, io, a, b, n);
    Peaks(s, io->L, n, w->peak1StateL, w->peak2StateL);
    Peaks(s, io->R, n, w->peak1StateR, w->peak2StateR);
    lvhdx_AnalyseStereo(s, io, n, scratch);
    if (boosting) {
        // The shelf sits between the two gain stages, so the second one measures and limits the
        // level the shelf has raised.
        common_FirstOrderDF2T(io->L, n, FirstOrder(s->bassShelf), &w->bassShelfStateL);
        common_FirstOrderDF2T(io->R, n, FirstOrder(s->bassShelf), &w->bassShelfStateR);
    }
    lvhdx_ShapeDynamicsStereo(s, io, n, scratch);
    const int32_t order = static_cast<int32_t>(s->highPassOrder);
    lvhdx_FilterCascade(io->L, n, s->highPassSet, w->highPassStateL, order);
    lvhdx_FilterCascade(io->R, n, s->highPassSet, w->highPassStateR, order);
}

// Uses 3n + LVHDX_LOOKAHEAD floats of ws. The whole chain runs on the mono sum, and its result is
// then spread back over the two input channels.
void lvhdx_ProcessMono(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* ws) {
    lvhdx_Work* w = s->work;
    float* m = ws;
    float* scratch = ws + n;
    lvhdx_SumToMono(io, m, n);
    lvhdx_TrackInputLevel(s, m, n);
    lvhdx_FilterCascade(m, n, s->lowPassSet, w->lowPassStateL, 4);
    AnalysisShelf(s);
    common_FirstOrderDF2T(m, n, FirstOrder(w->shelfSection), &w->shelfStateL);
    lvhdx_MixMonoBass(s, m, io, n);
    Peaks(s, m, n, w->peak1StateL, w->peak2StateL);
    lvhdx_AnalyseMono(s, m, n, scratch);
    common_FirstOrderDF2T(m, n, FirstOrder(s->bassShelf), &w->bassShelfStateL);
    lvhdx_ShapeDynamicsMono(s, m, n, scratch);
    // By now m has passed through two look-ahead lines, so the inputs must be delayed to match
    // before they are compared with it. Delaying them earlier would misalign the direct signal in
    // lvhdx_MixMonoBass.
    lvhdx_DelayInput(s, io, n);
    lvhdx_RestoreStereo(io, m, n);
    const int32_t order = static_cast<int32_t>(s->highPassOrder);
    lvhdx_FilterCascade(io->L, n, s->highPassSet, w->highPassStateL, order);
    lvhdx_FilterCascade(io->R, n, s->highPassSet, w->highPassStateR, order);
}

namespace {

bool ValidSet(const orv_ChannelSet* io) {
    return io != nullptr && io->L != nullptr && io->R != nullptr;
}

}  // namespace

int32_t lvhdx_ProcessCore(lvhdx_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                          void* workspace, int32_t n) {
    // Pointers are checked before the length, so a null argument is an error even for an empty
    // block.
    if (s == nullptr || s->work == nullptr || !ValidSet(in) || !ValidSet(out) ||
        workspace == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (n <= 0) return ORV_OK;
    if (!lvhdx_IsReady(s)) return ORV_ERR_UNSUPPORTED;
    lvhdx_UpdateCoefs(s);
    if (s->lowPassSet == nullptr || s->highPassSet == nullptr) return ORV_ERR_UNSUPPORTED;
    // Each channel is copied only if its buffers differ; from here on the work is done in place on
    // out.
    if (in->L != out->L) common_CopyFloats(in->L, out->L, n);
    if (in->R != out->R) common_CopyFloats(in->R, out->R, n);
    // Alignment may move the start of the buffer, so the workspace needs room beyond the floats
    // the chosen path uses.
    float* ws = orv_AlignPtr8(static_cast<float*>(workspace));
    if (s->mode == 1u) {
        lvhdx_ProcessStereo(s, out, n, ws);
    } else {
        lvhdx_ProcessMono(s, out, n, ws);
    }
    return ORV_OK;
}

int32_t lvhdx_Process(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, void* workspace) {
    if (s == nullptr || s->work == nullptr || !ValidSet(io) || workspace == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (n <= 0) return ORV_OK;
    if (!lvhdx_IsReady(s)) return ORV_ERR_UNSUPPORTED;
    if (s->enable == 0u) {
        // The disabled path still delays the input, so the output keeps a latency and the delay
        // lines stay filled.
        lvhdx_DelayInput(s, io, n);
        common_ScaleFloats(io->L, n, s->bypassGain);
        common_ScaleFloats(io->R, n, s->bypassGain);
        return ORV_OK;
    }
    // The coefficients first, so that a record that cannot be loaded refuses the block before
    // anything is touched.
    lvhdx_UpdateCoefs(s);
    if (s->lowPassSet == nullptr || s->highPassSet == nullptr) return ORV_ERR_UNSUPPORTED;
    // Silent: every sample +0 or -0 (a NaN compares unequal to zero, so it is not silence).
    bool silent = true;
    for (int32_t i = 0; i < n && silent; ++i) {
        if (io->L[i] != 0.0f || io->R[i] != 0.0f) silent = false;
    }
    // Silence has been judged on the raw input, so an input gain of zero does not make a block
    // count as silent.
    common_ScaleFloats(io->L, n, s->inputGain);
    common_ScaleFloats(io->R, n, s->inputGain);
    if (silent) lvhdx_AddSilenceNoise(io, n);
    // A silent block still runs through the engine so that its filters, rings and ramps advance;
    // the result is then replaced by zeros.
    const int32_t status = lvhdx_ProcessCore(s, io, io, workspace, n);
    if (silent) {
        std::memset(io->L, 0, sizeof(float) * static_cast<size_t>(n));
        std::memset(io->R, 0, sizeof(float) * static_cast<size_t>(n));
    }
    return status;
}
