// The leveller against a straightforward float model of its block rule, on a long programme.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/evnhd/evnhd.h"
#include "support/level_programme.h"

namespace {

using level_programme::Section;

// A float32 model of the leveller written from its description, one block at a time. It keeps
// its own state and shares nothing with the component but the K-weighting coefficients.
class LevellerModel {
public:
    // Settings (the component's defaults).
    bool enabled = true;
    // The input and output gains act only while the model is enabled, bypassGain only while it is
    // disabled.
    float inputGain = 1.0f, outputGain = 1.0f, bypassGain = 1.0f;
    // When set, peaks are counted against peakThreshold, and neither the channel RMS nor the
    // adaptive threshold is updated.
    bool fixedThreshold = true;
    // Enters twice through 0.1 + 0.36 * intensity: in the cap on the ceiling, 6.89 at the default,
    // and in the exponent that turns level into loudness.
    float intensity = 0.25f;
    // When off, the ceiling is still tracked but the first stage only delays the signal.
    bool ceilingRamp = true;
    float peakThreshold = 0.25118864f;
    bool followSmoothed = true;
    float targetLevel = 0.15848932f;
    // Copied in by the test. Reset leaves them alone, along with the settings and the trace
    // counters.
    float k1[5] = {}, k2[5] = {};

    // State.
    struct Channel {
        // Holds the first stage's peak and later in the same block the second stage's, so each use
        // must come before the next overwrite.
        float peak = 0.0f;
        int count = 0;
        // The 20 samples each stage holds back, oldest first. Together they delay the output by 40
        // samples.
        float line1[20] = {}, line2[20] = {};
        int silence = 0;
        float rms = 0.0f;
        float threshold = 0.25118864f;
        // Lengths of the current run of blocks in each RMS band; at most one of them is non-zero.
        int loud = 0, middle = 0, quiet = 0;
        float ks1[2] = {}, ks2[2] = {};
    } ch[2];
    float ceiling = 4.0f, target = 4.0f;
    // For each ramp, g is the gain reached and h the held envelope peak; c1 and c2 count down the
    // samples until that peak is due at the output.
    float g1 = 3.0f, h1 = 0.0f, g2 = 3.0f, h2 = 0.0f;
    int c1 = 0, c2 = 0;
    float loudness = 1.0f, smoothedLoudness = 1.0f, exponent = 1.0f, smoothedLevel = 0.0f;
    int counts[40] = {};
    // The first four are rings overwritten at their own index. decayed is shifted instead, because
    // its entries are weighted by age.
    float outputPeaks[50], blockPeaks[20], leftPeaks[10], rightPeaks[10], decayed[300];
    int countAt = 0, peakAt = 0, channelAt = 0, outputAt = 0;
    int blockLength = 256;
    float invBlockLength = 1.0f / 256.0f;

    // Tracing: blocks whose peak-count ring total reached the dense-signal limit.
    int denseBlocks = 0;
    int ceilingClamps = 0;
    int capBlocks = 0;
    int limitingSteps = 0;

    void Reset() {
        const float t = targetLevel;
        for (Channel& c : ch) {
            c = Channel{};
        }
        ceiling = target = 4.0f;
        g1 = g2 = 3.0f;
        h1 = h2 = 0.0f;
        c1 = c2 = 0;
        loudness = smoothedLoudness = exponent = 1.0f;
        smoothedLevel = 0.0f;
        std::fill(std::begin(counts), std::end(counts), 0);
        // The histories start at the target level instead of zero. A zero mean would send the
        // first blocks down the silence branch, where the ceiling falls.
        std::fill(std::begin(outputPeaks), std::end(outputPeaks), t);
        std::fill(std::begin(blockPeaks), std::end(blockPeaks), t);
        std::fill(std::begin(leftPeaks), std::end(leftPeaks), t);
        std::fill(std::begin(rightPeaks), std::end(rightPeaks), t);
        std::fill(std::begin(decayed), std::end(decayed), t);
        countAt = peakAt = channelAt = outputAt = 0;
    }

    // Processes both channels in place. n must be at least 40, because the disabled path fills two
    // delay lines from the end of the block.
    void Block(float* l, float* r, int n) {
        float* x[2] = {l, r};
        if (!enabled) {
            for (int c = 0; c < 2; ++c) {
                std::vector<float> in(x[c], x[c] + n);
                // The same lines in the enabled path's order: the second lines hold the
                // older 20 samples, so a switch of paths keeps every sample in its place.
                for (int i = 0; i < 20; ++i) {
                    x[c][i] = ch[c].line2[i];
                    x[c][20 + i] = ch[c].line1[i];
                }
                // The disabled path has the same 40 samples of delay as the two enabled stages
                // together.
                for (int i = 40; i < n; ++i) {
                    x[c][i] = in[i - 40];
                }
                for (int i = 0; i < 20; ++i) {
                    ch[c].line2[i] = in[n - 40 + i];
                    ch[c].line1[i] = in[n - 20 + i];
                }
                for (int i = 0; i < n; ++i) {
                    // The gain is applied after the lines are refilled, so they hold unscaled
                    // input.
                    x[c][i] *= bypassGain;
                }
            }
            // Detectors, rings and ramps stand still during disabled blocks; only the delay lines
            // move on.
            return;
        }
        for (int c = 0; c < 2; ++c) {
            if (inputGain != 1.0f) {
                for (int i = 0; i < n; ++i) {
                    x[c][i] *= inputGain;
                }
            }
        }
        if (n != blockLength) {
            blockLength = n;
            // Means are formed by multiplying with this reciprocal. Dividing by n could differ in
            // the last bit, and the test compares exactly.
            invBlockLength = 1.0f / static_cast<float>(n);
        }
        std::vector<float> w[2] = {std::vector<float>(n), std::vector<float>(n)};
        // The envelope has 20 extra entries for samples still waiting in the delay lines.
        std::vector<float> env(n + 20), gain(n);

        // First look-ahead stage: the input 20 samples late, and its statistics.
        for (int c = 0; c < 2; ++c) {
            Delay(x[c], w[c].data(), ch[c].line1, n);
            ch[c].peak = Peak(w[c].data(), n);
            if (!fixedThreshold) {
                float sq = 0.0f;
                for (int i = 0; i < n; ++i) {
                    sq += w[c][i] * w[c][i];
                }
                // One tenth of the block's RMS is mixed into nine tenths of the old value, so a
                // steady level is approached over dozens of blocks.
                ch[c].rms = 0.1f * std::sqrt(sq * invBlockLength) + 0.9f * ch[c].rms;
            }
            ch[c].silence = ch[c].peak < 7e-5f ? ch[c].silence + 1 : 0;
            AdaptThreshold(ch[c], w[c].data(), n);
        }
        // Must follow Delay for both channels: only then do the lines hold the newest 20 samples,
        // which the ramp looks ahead to.
        Envelope(w[0].data(), w[1].data(), ch[0].line1, ch[1].line1, env.data(), n);

        blockPeaks[peakAt] = std::max(ch[0].peak, ch[1].peak);
        peakAt = (peakAt + 1) % 20;
        const float mean20 = Sum(blockPeaks, 20) / 20.0f;
        leftPeaks[channelAt] = ch[0].peak;
        rightPeaks[channelAt] = ch[1].peak;
        channelAt = (channelAt + 1) % 10;
        // Each channel is averaged over ten blocks first and the louder mean is taken, unlike the
        // 20-block ring, which stores the louder peak of each block.
        float m = std::max(Sum(leftPeaks, 10) / 10.0f, Sum(rightPeaks, 10) / 10.0f);
        // A mean of exactly zero counts as level 1, and other means are kept at 0.01 or above, so
        // the reciprocal taken below cannot grow without limit.
        m = m == 0.0f ? 1.0f : std::max(m, 0.01f);
        smoothedLevel = 0.02f * m + 0.98f * smoothedLevel;
        const float d = DecayedMax(smoothedLevel);
        const float gd = d == 0.0f ? ceiling : 1.0f / d;

        counts[countAt] = std::max(ch[0].count, ch[1].count);
        countAt = (countAt + 1) % 40;
        int total = 0;
        for (int v : counts) {
            total += v;
        }
        // Intensity 0 gives a cap of 4.1, intensity 1 gives 15.26.
        const float cap = (0.1f + 0.36f * intensity) * 31.0f + 1.0f;
        if (total >= 1001) {
            ceiling = std::max(1.0f, 0.999f * ceiling);
            ++denseBlocks;
        } else if (mean20 > 1e-6f) {
            // The ceiling rises by at most 0.5 % a block and never past the cap or the inverse of
            // the mean peak: a mean of 0.5 stops it at 2.
            ceiling = std::min(std::min(1.005f * ceiling, cap), 1.0f / mean20);
            if (ceiling == cap) {
                ++capBlocks;
            }
        } else {
            ceiling = std::max(1.0f, 0.999f * ceiling);
        }
        // The slowly decaying level maximum bounds the ceiling after either branch. When that
        // maximum is zero, gd equals the ceiling and nothing is clamped.
        if (ceiling > gd) {
            ceiling = 0.9999f * gd;
            ++ceilingClamps;
        }
        if (ceilingRamp) {
            Ramp(g1, h1, c1, ceiling, 4e-5f, env.data(), gain.data(), n);
            Apply(w[0].data(), w[1].data(), gain.data(), n);
        }

        // Second look-ahead stage, towards the loudness target.
        for (int c = 0; c < 2; ++c) {
            Delay(w[c].data(), x[c], ch[c].line2, n);
            ch[c].peak = Peak(x[c], n);
        }
        // The lines now hold samples that already carry the first ramp's gain, so the second ramp
        // looks ahead at what it will really receive.
        Envelope(x[0], x[1], ch[0].line2, ch[1].line2, env.data(), n);
        // Both values come from earlier blocks; this block's loudness is measured only after its
        // gain has been applied.
        const float L = followSmoothed ? smoothedLoudness : loudness;
        // A loudness of exactly 1 marks a block without signal and asks for unity gain. A loudness
        // of 0 leaves the old target, which avoids the division.
        if (L == 1.0f) {
            target = 1.0f;
        } else if (L != 0.0f) {
            target = 0.707f / L;
        }
        const float t = targetLevel / 0.707f;
        // Only a target level above 0.707 raises the gain here: 0.72 gives a factor of about
        // 1.018. Lower levels scale the finished output further down.
        if (t > 1.0f) {
            target *= t;
        }
        target = std::min(target, 8.0f);
        outputPeaks[outputAt] = std::max(ch[0].peak, ch[1].peak);
        outputAt = (outputAt + 1) % 50;
        const float a = 1.1f * (Sum(outputPeaks, 50) / 50.0f);
        float e = 1.0f - a;
        // When the mean output peak is above about 0.91 the exponent restarts from 1, and the
        // limits below then bring it to 0.999.
        if (e < 0.0f) {
            e = 0.0f;
            exponent = 1.0f;
        }
        // The exponent may move by only 0.1 % a block: from 1, a wish of 0.12 gives 0.999.
        e = std::min(std::max(e, 0.999f * exponent), 1.001f * exponent);
        exponent = std::max(0.4f, e);
        // An exponent below 1 pulls the target towards unity: 4 becomes about 1.74 at the floor of
        // 0.4.
        target = std::pow(target, exponent);
        Ramp(g2, h2, c2, target, 7e-5f, env.data(), gain.data(), n);
        Apply(x[0], x[1], gain.data(), n);

        // Loudness of the output.
        float z[2];
        for (int c = 0; c < 2; ++c) {
            // The weighting filters run on a copy, so the audio itself is not filtered. The
            // measurement comes before the target-level and output scaling.
            std::vector<float> y(x[c], x[c] + n);
            Biquad(y.data(), n, k1, ch[c].ks1);
            Biquad(y.data(), n, k2, ch[c].ks2);
            float sq = 0.0f;
            for (float v : y) {
                sq += v * v;
            }
            z[c] = sq * invBlockLength;
        }
        // Two silent channels give the marker value 1, which the checks on loudness in this method
        // treat as no signal.
        float level = (z[0] == 0.0f && z[1] == 0.0f) ? 1.0f : std::sqrt(z[0] + z[1]) * 0.92352784f;
        loudness = std::pow(level, 0.1f + 0.36f * intensity);
        if (loudness != 1.0f) {
            // Weighs the new block by 0.8. Blocks without signal are left out, so a pause does not
            // disturb the smoothed value.
            smoothedLoudness = 0.8f * loudness + 0.2f * smoothedLoudness;
        }

        // Silence.
        if (ch[0].silence >= 11 && ch[1].silence >= 11) {
            // Back to 10 instead of 0, so that each further silent block triggers the decay again.
            // Both channels have to be silent.
            ch[0].silence = ch[1].silence = 10;
            g2 = std::max(1.0f, 0.95f * g2);
        }
        // Without signal the scaling is skipped; with the default target level t is about 0.224.
        if (t <= 1.0f && loudness != 1.0f) {
            for (int c = 0; c < 2; ++c) {
                for (int i = 0; i < n; ++i) {
                    x[c][i] *= t;
                }
            }
        }
        for (int c = 0; c < 2; ++c) {
            if (outputGain != 1.0f) {
                for (int i = 0; i < n; ++i) {
                    x[c][i] *= outputGain;
                }
            }
        }
    }

private:
    static float Sum(const float* v, int n) {
        float s = 0.0f;
        // Adds in index order, not by age. Float addition depends on the order, so a ring sum must
        // start at element 0 to match bit for bit.
        for (int i = 0; i < n; ++i) {
            s += v[i];
        }
        return s;
    }

    static float Peak(const float* v, int n) {
        float p = 0.0f;
        for (int i = 0; i < n; ++i) {
            p = std::max(p, std::fabs(v[i]));
        }
        return p;
    }

    static void Delay(const float* in, float* out, float* line, int n) {
        // Works from a copy, so the output may overlap the input. The old line is emitted before
        // it is refilled, and n must be at least 20.
        std::vector<float> src(in, in + n);
        for (int i = 0; i < 20; ++i) {
            out[i] = line[i];
        }
        for (int i = 20; i < n; ++i) {
            out[i] = src[i - 20];
        }
        for (int i = 0; i < 20; ++i) {
            line[i] = src[n - 20 + i];
        }
    }

    static void Envelope(const float* l, const float* r, const float* lineL, const float* lineR,
                         float* env, int n) {
        for (int i = 0; i < n; ++i) {
            env[i] = std::max(std::fabs(l[i]), std::fabs(r[i]));
        }
        for (int i = 0; i < 20; ++i) {
            // Entries n to n + 19 come from the lines, so env[k + 19] reaches 19 samples beyond
            // output sample k even at the end of the block.
            env[n + i] = std::max(std::fabs(lineL[i]), std::fabs(lineR[i]));
        }
    }

    static int CountPeaks(const float* v, int n, float threshold) {
        int k = 0;
        for (int i = 1; i + 1 < n; ++i) {
            const float a = std::fabs(v[i]);
            // Both comparisons with the neighbours are strict, so two equal samples at the top
            // count as no peak. The first and last sample of a block are never counted.
            if (a > std::fabs(v[i - 1]) && a > std::fabs(v[i + 1]) && a > threshold) {
                ++k;
            }
        }
        return k;
    }

    void AdaptThreshold(Channel& c, const float* v, int n) {
        if (fixedThreshold) {
            c.count = CountPeaks(v, n, peakThreshold);
            return;
        }
        if (c.rms > 0.1f) {
            // A run stops counting at 25, and one block in another band clears it. The threshold
            // therefore changes only after 25 blocks in a row and then stays until another band
            // completes its run.
            c.loud = std::min(c.loud + 1, 25);
            c.middle = c.quiet = 0;
            if (c.loud == 25) {
                c.threshold = 0.01f;
            }
        } else if (c.rms > 0.01f) {
            c.middle = std::min(c.middle + 1, 25);
            c.loud = c.quiet = 0;
            if (c.middle == 25) {
                c.threshold = 0.0316227f;
            }
        } else {
            c.quiet = std::min(c.quiet + 1, 25);
            c.loud = c.middle = 0;
            if (c.quiet == 25) {
                c.threshold = 0.1f;
            }
        }
        c.count = CountPeaks(v, n, c.threshold);
    }

    float DecayedMax(float v) {
        // Shifts the oldest value out at the front and leaves the last place for the new one, so
        // age 0 is the last element.
        std::memmove(decayed, decayed + 1, 299 * sizeof(float));
        decayed[299] = v;
        float best = 0.0f;
        for (int age = 0; age < 300; ++age) {
            float p = 1.0f, b = 1.00002f;
            // Raises 1.00002 to the power of the age by repeated squaring; age 5 multiplies the
            // first and fourth powers. This order of products sets the rounding.
            for (int e = age; e > 0; e >>= 1) {
                if (e & 1) {
                    p *= b;
                }
                b *= b;
            }
            float& entry = decayed[299 - age];
            // The decayed value is stored back, so the decay accumulates over calls: 1 + 2 + ... +
            // 299 powers shrink an entry to about 0.41 before it drops out.
            entry = entry * (1.0f / p);
            best = std::max(best, entry);
        }
        return best;
    }

    // Fills one gain per sample. g, h and c are references, so a peak seen late in one block still
    // limits the gain in the next.
    void Ramp(float& g, float& h, int& c, float goal, float rate, const float* env, float* gain,
              int n) {
        // The step is fixed for the block: going from 3 to 4 at a rate of 4e-5 adds 4e-5 a sample,
        // about 0.01 in 256 samples.
        const float step = (goal - g) * rate;
        std::vector<int> limits;
        for (int k = 0; k < n; ++k) {
            // The newest envelope value, 19 samples ahead of the sample being output; a new
            // maximum therefore starts the countdown at 19.
            const float e = env[k + 19];
            if (e > h) {
                h = e;
                c = 19;
            } else {
                h = 0.9995f * h;
                if (c > 0) {
                    --c;
                }
            }
            // Predicts the gain at the moment the held peak is output and asks whether it would
            // exceed full scale.
            if ((static_cast<float>(c) * step + g) * h > 1.0f) {
                // With g = 3, h = 0.5 and c = 19 the prediction is above 1, so g falls by 2 / 20 =
                // 0.1. If limiting continued, g would reach 1 just as the peak arrives.
                g = g - std::fabs(1.0f - g) / static_cast<float>(c + 1);
                limits.push_back(k);
                ++limitingSteps;
            } else {
                g = g + step;
            }
            gain[k] = g;
        }
        // A second pass replaces the gains between limited samples by straight lines. With limits
        // at 10 and 14, samples 11 to 13 are interpolated.
        for (size_t j = 0; j < limits.size(); ++j) {
            const int p = limits[j];
            // The first limited sample has no predecessor, so its line starts at the first sample
            // of the block. Neighbouring limited samples leave nothing between them and are
            // skipped.
            int len = j == 0 ? n - 1 : p - limits[j - 1];
            len = std::min(len, p);
            if (len > 1) {
                const float from = gain[p - len];
                const float rise = gain[p] - from;
                for (int i = 1; i < len; ++i) {
                    gain[p - len + i] =
                        from + static_cast<float>(i) * rise / static_cast<float>(len);
                }
            }
        }
        g = gain[n - 1];
    }

    static void Apply(float* l, float* r, const float* gain, int n) {
        for (int i = 0; i < n; ++i) {
            // Clamps to full scale, because the ramp aims at the limit but the clamp guarantees
            // it.
            l[i] = std::min(1.0f, std::max(-1.0f, l[i] * gain[i]));
            r[i] = std::min(1.0f, std::max(-1.0f, r[i] * gain[i]));
        }
    }

    static void Biquad(float* v, int n, const float* k, float* s) {
        for (int i = 0; i < n; ++i) {
            const float in = v[i];
            const float y = k[0] * in + s[0];
            // Transposed form with two state values. The feedback products are added because the
            // coefficients are stored negated; the grouping of the sum is part of the exact match.
            s[0] = (k[1] * in + s[1]) + k[3] * y;
            s[1] = k[4] * y + k[2] * in;
            v[i] = y;
        }
        for (int j = 0; j < 2; ++j) {
            // Clears tiny leftovers at the end of a block, so that silence decays to true zero.
            if (std::fabs(static_cast<double>(s[j])) < 1e-15) {
                s[j] = 0.0f;
            }
        }
    }
};

void CopyCoefs(const common_BiquadCoefs& c, float* k) {
    k[0] = c.b0;
    k[1] = c.b1;
    k[2] = c.b2;
    k[3] = c.c3;
    k[4] = c.c4;
}

struct Config {
    const char* name;
    int32_t rate;
    bool fixedThreshold;
    float intensity;
    bool ceilingRamp;
    bool followSmoothed;
    float targetLevel;
    float inputGain, outputGain;
    bool reachesCap = false;  // the run holds the ceiling at its cap for a while
};

// Loud and quiet, dense and sparse, silences longer than eleven blocks, overloads and glides.
std::vector<Section> Programme(int32_t fs) {
    // The sections add up to 3.3 seconds at any of the rates.
    const int32_t s = fs / 10;  // 0.1 s
    return {
        {3 * s, 0.02f, 0.015f, false, true, 0.0f},    // quiet, sparse: the gains rise
        {6 * s, 0.9f, 0.8f, true, false, 0.0f},       // loud, dense: attack and peak density
        {5 * s, 0.0f, 0.0f, false, false, 0.0f},      // silence: holds decay, ramp 2 falls back
        {4 * s, 0.3f, 0.05f, false, true, 0.0f},      // mid level, unbalanced, sparse
        {3 * s, 1.6f, 1.4f, true, false, 1.0f},       // overload, anti-phase
        {2 * s, 0.004f, 0.004f, false, false, 0.0f},  // a sudden quiet stretch: release
        {4 * s, 0.7f, 0.7f, false, true, 0.0f},       // glide back up, sparse
        {2 * s, 0.0f, 0.0f, false, false, 0.0f},     {4 * s, 0.5f, 0.9f, true, true, 0.0f},
    };
}

// One block length a block for most of the run, but shorter and longer blocks now and then.
int32_t BlockLength(int b) {
    // Blocks 5, 22, 39 and so on are short, and 11, 34, 57 and so on are long. Where both rules
    // apply, the short length wins.
    return b % 17 == 5 ? 128 : (b % 23 == 11 ? 480 : 256);
}

TEST(EvnhdModel, MatchesAFloatModelBitForBitOnALongLevelVaryingProgramme) {
    const Config configs[] = {
        {"defaults 48k", 48000, true, 0.25f, true, true, 0.15848932f, 1.0f, 1.0f},
        {"adaptive threshold 44k", 44100, false, 0.6f, true, true, 0.3f, 1.0f, 1.0f},
        {"block loudness 32k", 32000, true, 1.0f, true, false, 0.15848932f, 0.8f, 0.9f},
        {"no ceiling ramp, high target", 48000, false, 0.0f, false, true, 1.0f, 1.0f, 1.0f},
        {"adaptive, block loudness, low target", 32000, false, 0.4f, true, false, 0.02f, 1.2f,
         1.0f},
        // Intensity 0: the ceiling reaches its cap of 4.1 in the first quiet stretch.
        {"lowest intensity 44k", 44100, true, 0.0f, true, true, 0.1f, 1.0f, 1.0f, true},
        // A target level just above the loudness reference raises the target gain instead of
        // scaling the output.
        {"target just above the reference 48k", 48000, true, 0.5f, true, true, 0.72f, 1.0f, 1.0f},
    };
    for (const Config& cfg : configs) {
        SCOPED_TRACE(cfg.name);
        std::vector<unsigned char> memory(evnhd_GetMemorySize());
        evnhd_State* st = nullptr;
        ASSERT_EQ(evnhd_Create(&st, memory.data(), nullptr, nullptr), ORV_OK);
        st->fixedPeakThreshold = cfg.fixedThreshold ? 1u : 0u;
        st->intensity = cfg.intensity;
        st->ceilingRampEnable = cfg.ceilingRamp ? 1u : 0u;
        st->smoothedLoudness = cfg.followSmoothed ? 1u : 0u;
        st->targetLevel = cfg.targetLevel;
        st->head.inputGain = cfg.inputGain;
        st->head.outputGain = cfg.outputGain;
        ASSERT_EQ(evnhd_SetSampleRate(st, cfg.rate), ORV_OK);

        LevellerModel model;
        model.fixedThreshold = cfg.fixedThreshold;
        model.intensity = cfg.intensity;
        model.ceilingRamp = cfg.ceilingRamp;
        model.followSmoothed = cfg.followSmoothed;
        model.targetLevel = cfg.targetLevel;
        model.inputGain = cfg.inputGain;
        model.outputGain = cfg.outputGain;
        const evnhd_KWeighting* kw = evnhd_GetKWeighting(cfg.rate);
        CopyCoefs(kw->stage1, model.k1);
        CopyCoefs(kw->stage2, model.k2);
        // Comes after targetLevel is set, because Reset fills the peak histories with it.
        model.Reset();

        level_programme::Stereo sig = level_programme::Make(cfg.rate, Programme(cfg.rate));
        std::vector<float> ws(evnhd_WorkspaceFloats(480));
        // The model gets its own copy, because both sides overwrite their input.
        std::vector<float> ml = sig.l, mr = sig.r;
        size_t pos = 0;
        int b = 0;
        int mismatches = 0;
        float ceilingLow = 4.0f, targetLow = 8.0f, targetHigh = 0.0f;
        // Asks for room for the longest block at every step, whatever length comes next, so no
        // block runs past the signal.
        for (; pos + 480 <= sig.l.size(); ++b) {
            const int32_t n = BlockLength(b);
            // A few disabled blocks in the run: the shared delay lines must stay in step.
            const bool enabled = b % 61 != 30;
            st->head.enable = enabled ? 1u : 0u;
            model.enabled = enabled;
            const orv_ChannelSet io{sig.l.data() + pos, sig.r.data() + pos};
            ASSERT_EQ(evnhd_Process(st, &io, &io, n, ws.data()), ORV_OK);
            model.Block(ml.data() + pos, mr.data() + pos, n);
            // Samples are compared without tolerance, and reporting stops after five mismatches so
            // that one early difference does not flood the log.
            for (int32_t i = 0; i < n && mismatches < 5; ++i) {
                if (sig.l[pos + i] != ml[pos + i] || sig.r[pos + i] != mr[pos + i]) {
                    ADD_FAILURE() << "block " << b << " sample " << i << ": " << sig.l[pos + i]
                                  << " " << sig.r[pos + i] << " model " << ml[pos + i] << " "
                                  << mr[pos + i];
                    ++mismatches;
                }
            }
            const evnhd_Inner* s = st->state;
            if (mismatches < 5 &&
                (s->gainCeiling != model.ceiling || s->targetGain != model.target ||
                 s->ramp1.gain != model.g1 || s->ramp2.gain != model.g2 ||
                 s->smoothedLoudness != model.smoothedLoudness || s->exponent != model.exponent)) {
                ADD_FAILURE() << "block " << b << ": ceiling " << s->gainCeiling << "/"
                              << model.ceiling << " target " << s->targetGain << "/" << model.target
                              << " ramps " << s->ramp1.gain << "/" << model.g1 << " "
                              << s->ramp2.gain << "/" << model.g2 << " loudness "
                              << s->smoothedLoudness << "/" << model.smoothedLoudness
                              << " exponent " << s->exponent << "/" << model.exponent;
                ++mismatches;
            }
            ceilingLow = std::min(ceilingLow, model.ceiling);
            targetLow = std::min(targetLow, model.target);
            targetHigh = std::max(targetHigh, model.target);
            pos += static_cast<size_t>(n);
        }
        ASSERT_EQ(mismatches, 0);
        // The run went through the adaptive behaviour it is meant to watch.
        EXPECT_GT(b, 150);
        // These limits guard the test itself: a programme that never limited or never became dense
        // would match without proving much.
        EXPECT_GT(model.limitingSteps, 100);
        EXPECT_GT(model.ceilingClamps, 0);
        EXPECT_GT(model.denseBlocks, 100);
        if (cfg.reachesCap) {
            EXPECT_GT(model.capBlocks, 20);
        }
        EXPECT_LT(ceilingLow, 2.0f);
        EXPECT_GT(targetHigh, 2.0f * targetLow);
    }
}

// A sine of the given frequency and level, block after block; returns the ceiling after each
// block and checks that the output stays within full scale and is not silenced.
std::vector<float> CeilingUnderASine(double freq, float amp, int blocks, float carriedCeiling) {
    std::vector<unsigned char> memory(evnhd_GetMemorySize());
    evnhd_State* st = nullptr;
    EXPECT_EQ(evnhd_Create(&st, memory.data(), nullptr, nullptr), ORV_OK);
    EXPECT_EQ(evnhd_SetSampleRate(st, 48000), ORV_OK);
    // Zero keeps the ceiling set by the reset; a positive value replaces it before the first
    // block.
    if (carriedCeiling > 0.0f) {
        evnhd_SetAdaptiveState(st, 1.0f, carriedCeiling);
    }
    std::vector<float> ws(evnhd_WorkspaceFloats(256)), l(256), r(256), ceilings;
    int64_t t = 0;
    for (int b = 0; b < blocks; ++b) {
        // t runs on across blocks, so the sine has no phase jump at a block border.
        for (int i = 0; i < 256; ++i, ++t) {
            l[i] = r[i] =
                amp * static_cast<float>(std::sin(6.283185307179586 * freq * t / 48000.0));
        }
        const orv_ChannelSet io{l.data(), r.data()};
        EXPECT_EQ(evnhd_Process(st, &io, &io, 256, ws.data()), ORV_OK);
        float peak = 0.0f;
        for (int i = 0; i < 256; ++i) {
            EXPECT_LE(std::fabs(l[i]), 1.0f);
            peak = std::max(peak, std::fabs(l[i]));
        }
        // The first three blocks are left out of this check; the first of them begins with 40
        // samples from the empty delay lines.
        if (b > 2) {
            EXPECT_GT(peak, 0.1f * amp) << b;
        }
        ceilings.push_back(st->state->gainCeiling);
    }
    return ceilings;
}

TEST(EvnhdDenseSignal, MoreThanAThousandPeaksInTheRingLowerTheCeilingByOneTenthPercentABlock) {
    // A 5 kHz sine at half scale has 53 counted peaks a block: the 40-block ring passes 1000
    // after 19 blocks. Until then the ceiling rises by 0.5 % a block (the inverse of the mean
    // block peak, about 2, stays above it); from then on it falls by exactly 0.1 % a block.
    // The carried ceiling of 1.5 lies below the inverse of the smoothed level, which never
    // falls below 2 at this level, so nothing else bounds it.
    const std::vector<float> dense = CeilingUnderASine(5000.0, 0.5f, 300, 1.5f);
    float previous = 1.5f;
    for (int b = 0; b < 15; ++b) {
        // Compared exactly, so the rise must be the single float product 1.005f * previous,
        // starting with 1.5075.
        EXPECT_EQ(dense[b], 1.005f * previous) << b;
        previous = dense[b];
    }
    // Starts a few blocks after the turn, so the test does not depend on the exact block in which
    // the count crosses the limit.
    for (int b = 22; b < 300; ++b) {
        EXPECT_EQ(dense[b], 0.999f * dense[b - 1]) << b;
    }
    // The ceiling peaks near 1.65 and ends near 1.24, so the floor of 1 is not reached and cannot
    // hide a wrong rate.
    EXPECT_GT(dense[299], 1.0f);

    // 2300 Hz gives 24 or 25 peaks a block, never more than 1000 in the ring: the ceiling keeps
    // rising until the inverse of the mean block peak stops it. 2400 Hz gives 25 or 26: enough
    // once the ring is full.
    const std::vector<float> below = CeilingUnderASine(2300.0, 0.5f, 120, 1.5f);
    // On average 40 blocks hold about 981 peaks at 2300 Hz and 1024 at 2400 Hz, one on either side
    // of the limit of 1001.
    const std::vector<float> above = CeilingUnderASine(2400.0, 0.5f, 120, 1.5f);
    EXPECT_GT(below[119], 1.9f);
    EXPECT_LT(above[119], above[50]);
    for (int b = 60; b < 120; ++b) {
        EXPECT_EQ(above[b], 0.999f * above[b - 1]) << b;
    }

    // At full scale, from the reset state, the output stays within full scale throughout.
    CeilingUnderASine(5000.0, 1.0f, 200, 0.0f);
}

TEST(EvnhdAdaptiveThreshold, MovesToItsBandsValueAfterTwentyFiveBlocksInTheBand) {
    // A sine of whole cycles in every block has the same RMS in every block; the smoothed RMS
    // climbs towards it through the bands below. Each band's threshold is taken on the 25th
    // consecutive block in that band.
    struct Case {
        float rms;
        float finalThreshold;
    };
    // The first two levels lie just above a band edge, so the smoothed RMS spends over 30 blocks
    // in the band below first. At 0.1025 the threshold passes through 0.0316227 on its way to
    // 0.01.
    for (const Case c : {Case{0.1025f, 0.01f}, Case{0.0102f, 0.0316227f}, Case{0.005f, 0.1f}}) {
        std::vector<unsigned char> memory(evnhd_GetMemorySize());
        evnhd_State* st = nullptr;
        ASSERT_EQ(evnhd_Create(&st, memory.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(evnhd_SetSampleRate(st, 48000), ORV_OK);
        st->fixedPeakThreshold = 0;
        std::vector<float> ws(evnhd_WorkspaceFloats(256)), l(256), r(256);
        const float amp = c.rms * 1.41421356f;
        int band = -1, inBand = 0;
        float expected = 0.25118864f;
        for (int b = 0; b < 150; ++b) {
            for (int i = 0; i < 256; ++i) {
                l[i] = r[i] =
                    amp * static_cast<float>(std::sin(6.283185307179586 * 4.0 * i / 256.0));
            }
            const orv_ChannelSet io{l.data(), r.data()};
            ASSERT_EQ(evnhd_Process(st, &io, &io, 256, ws.data()), ORV_OK);
            const float rms = st->state->ch[0].rms;
            const int now = rms > 0.1f ? 2 : (rms > 0.01f ? 1 : 0);
            // Counts the run independently of the component; a change of band restarts at 1
            // because the current block already belongs to the new band.
            inBand = now == band ? inBand + 1 : 1;
            band = now;
            if (inBand == 25) {
                expected = now == 2 ? 0.01f : (now == 1 ? 0.0316227f : 0.1f);
            }
            // Checked after every block, so a switch one block early or late fails, not only a
            // wrong final value.
            ASSERT_EQ(st->state->ch[0].adaptiveThreshold, expected) << c.rms << " block " << b;
            ASSERT_EQ(st->state->ch[1].adaptiveThreshold, expected) << c.rms << " block " << b;
        }
        EXPECT_EQ(expected, c.finalThreshold) << c.rms;
    }
}

TEST(EvnhdExponent, LoudOutputLowersTheExponentByOneTenthPercentABlockDownToItsFloor) {
    // Peaks of 0.8 at the second stage (ramp 1 off, so they stay 0.8) make 1 - 1.1 x their
    // mean small: the exponent may then only fall by 0.1 % a block, to 0.4 after about 900
    // blocks.
    std::vector<unsigned char> memory(evnhd_GetMemorySize());
    evnhd_State* st = nullptr;
    ASSERT_EQ(evnhd_Create(&st, memory.data(), nullptr, nullptr), ORV_OK);
    ASSERT_EQ(evnhd_SetSampleRate(st, 48000), ORV_OK);
    st->ceilingRampEnable = 0;
    std::vector<float> ws(evnhd_WorkspaceFloats(256)), l(256), r(256);
    float previous = st->state->exponent;
    int falling = 0;
    for (int b = 0; b < 1100; ++b) {
        for (int i = 0; i < 256; ++i) {
            l[i] = r[i] = 0.8f * static_cast<float>(std::sin(6.283185307179586 * 3.0 * i / 256.0));
        }
        const orv_ChannelSet io{l.data(), r.data()};
        ASSERT_EQ(evnhd_Process(st, &io, &io, 256, ws.data()), ORV_OK);
        const float e = st->state->exponent;
        // By then the 50-entry ring of output peaks has lost the values it was filled with at
        // reset, and the mean reflects the sine.
        if (b > 60) {
            // A mean peak of 0.8 asks for about 1 - 0.88 = 0.12, well below the floor, so the 0.1
            // % limit alone sets the pace.
            ASSERT_EQ(e, std::max(0.4f, 0.999f * previous)) << b;
            falling += e < previous ? 1 : 0;
        }
        previous = e;
    }
    EXPECT_EQ(previous, 0.4f);
    // From 1, 0.999^n reaches 0.4 after about 916 blocks, some 855 of them after the warm-up; the
    // later blocks stay at the floor and are not counted.
    EXPECT_GT(falling, 800);
}

TEST(EvnhdReset, StartsTheCarriedValuesAtFourAndTheRampsBelowThem) {
    std::vector<unsigned char> memory(evnhd_GetMemorySize());
    evnhd_State* st = nullptr;
    ASSERT_EQ(evnhd_Create(&st, memory.data(), nullptr, nullptr), ORV_OK);
    ASSERT_EQ(evnhd_SetSampleRate(st, 32000), ORV_OK);
    float target = 0.0f, ceiling = 0.0f;
    evnhd_GetAdaptiveState(st, &target, &ceiling);
    EXPECT_EQ(target, 4.0f);
    EXPECT_EQ(ceiling, 4.0f);
    // The ramps start one below their goals of 4, so each first step is upward unless a peak
    // limits it.
    EXPECT_EQ(st->state->ramp1.gain, 3.0f);
    EXPECT_EQ(st->state->ramp2.gain, 3.0f);
}

}  // namespace
