// A straightforward float32 model of the extended bass engine's enabled and disabled paths,
// written from the engine's description and sharing no code with it: its own filters, rings,
// history, look-ahead stages and coefficient updates. Only the speaker design (a separate
// component, tested on its own) and the comfort table (data) come from the library.
//
// `mended` selects the two ramp rules that keep the look-ahead gains from going negative: the
// pull-down never below min(gain, 1/peak) for a peak above full scale, and a falling ramp that
// never steps below min(its end value, 1, where it is). Without it the model follows the plain
// rules, whose gains can cross zero.
#ifndef FXCORE_TESTS_LVHDX_MODEL_H
#define FXCORE_TESTS_LVHDX_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dsp/design/design_bass.h"
#include "dsp/lvhdx/lvhdx.h"

namespace lvhdx_model {

// Copies the bytes, so a coefficient given as a hex word reaches the filters bit for bit, with no
// decimal rounding.
inline float Bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Filter state strictly inside +/-1e-15 becomes zero, so a dying tail ends instead of shrinking
// towards denormals. NaN fails both comparisons and passes through unchanged.
inline float FlushWord(float w) {
    const double d = w;
    return (d > -1e-15 && d < 1e-15) ? 0.0f : w;
}

// Transposed direct form II, first and second order, state flushed at the end of a block.
inline void FirstOrder(std::vector<float>& x, const float* c, float& s) {
    for (float& v : x) {
        const float y = c[0] * v + s;
        // The feedback term is added, so c[2] already carries its sign. The same holds for c[3]
        // and c[4] in Biquad.
        s = c[2] * y + c[1] * v;
        v = y;
    }
    s = FlushWord(s);
}

inline void Biquad(std::vector<float>& x, const float* c, float* s) {
    for (float& v : x) {
        const float y = c[0] * v + s[0];
        // Must run before the next line, because it needs the previous sample's s[1]. The grouping
        // of the additions fixes the float rounding.
        s[0] = (c[1] * v + s[1]) + c[3] * y;
        s[1] = c[4] * y + c[2] * v;
        v = y;
    }
    s[0] = FlushWord(s[0]);
    s[1] = FlushWord(s[1]);
}

// Odd order: the first-order part; then order/2 second-order stages.
struct Cascade {
    float first = 0.0f;
    // Four stages allow an order of at most 9, and nothing checks it. The stages share the
    // coefficients at set + 3 but keep separate state.
    float stage[4][2] = {};
    void Run(std::vector<float>& x, const float* set, int order) {
        if (order % 2 == 1) FirstOrder(x, set, first);
        for (int j = 0; j < order / 2; ++j) Biquad(x, set + 3, stage[j]);
    }
};

// A delay line of `len` samples that works for any block length.
struct Delay {
    // After Run this holds the last `len` inputs, the ones that have not come out yet. Envelope
    // reads them as the look-ahead.
    std::vector<float> q;  // pending samples, oldest first
    explicit Delay(int len) : q(static_cast<size_t>(len), 0.0f) {}
    void Run(std::vector<float>& x) {
        for (float& v : x) {
            q.push_back(v);
            v = q.front();
            q.erase(q.begin());
        }
    }
};

// Gain state of one look-ahead stage. `current` is the ramp's position, `target` the value it
// heads for, `held` a decaying peak and `hold` the samples left until that peak is output.
// `smoothed` trails `current` and is what multiplies the audio.
struct Stage {
    float current = 3.0f;
    float target = 1.0f;
    float held = 0.0f;
    int hold = 0;
    float smoothed = 1.0f;
};

class Model {
public:
    // speakerSize indexes the 11-entry table unchecked, so it must be 0 to 10. A rate other than
    // 48000, 44100 or 32000 leaves k_ and shelfT_ at zero, and AnalysisShelf then outputs silence.
    Model(uint32_t rate, int speakerSize, bool mended) : mended_(mended), size_(speakerSize) {
        static const uint32_t kHz[11] = {40, 60, 100, 120, 150, 200, 250, 300, 400, 500, 600};
        uint32_t kBits = 0, t0 = 0, t1 = 0, t2 = 0;
        if (rate == 48000) {
            kBits = 0x3EB8AA0D;
            t0 = 0x3F8000B4;
            t1 = 0xBF4B2E2E;
            t2 = 0x3F59E517;
        }
        if (rate == 44100) {
            kBits = 0x3EB03225;
            t0 = 0x3F7FFC92;
            t1 = 0xBF411502;
            t2 = 0x3F54B47B;
        }
        if (rate == 32000) {
            kBits = 0x3EACF915;
            t0 = 0x3F847B8E;
            t1 = 0xBF51ADEB;
            t2 = 0x3F5AA508;
        }
        k_ = Bits(kBits);
        shelfT_[0] = Bits(t0);
        shelfT_[1] = Bits(t1);
        shelfT_[2] = Bits(t2);
        freq_ = static_cast<int>(kHz[speakerSize]);
        // Fills rec_, which Derive reads, so it must come first. It runs once with fixed settings;
        // later level changes only rework its result.
        design_BassSpeakerTuning(kHz[speakerSize], 0.3335214f, 0.5f, 0.8f, rate, rec_);
        for (int j = 0; j < 300; ++j) {
            float f = 1.0f, b = 1.00002f;
            // 1.00002^j by repeated squaring: j = 5 (binary 101) multiplies b and b^4. Another way
            // of forming the power could round differently.
            for (int e = j; e > 0; e >>= 1) {
                if (e & 1) f *= b;
                b *= b;
            }
            decay_[j] = f;
        }
        Derive();
    }

    // Settings the engine's setters would store.
    bool stereo = true;
    bool enabled = true;
    float inputGain = 0.5f;
    float bypassGain = 0.707f;
    // One plus the bass level. Change it through SetBassLevel, since a direct write leaves the
    // gains and coefficients from Derive stale. At 1 or below the peak sections become
    // pass-through.
    float B = 1.3335214f;
    float dyn = 0.3f;
    float ebl = 0.8f;
    int hpOrder = 4;

    void SetBassLevel(float level) {
        B = level + 1.0f;
        Derive();
    }

    void Process(std::vector<float>& L, std::vector<float>& R) {
        const size_t n = L.size();
        if (!enabled) {
            // These 40 samples equal the two 20-sample look-ahead delays of the enabled path, so
            // both paths have the same latency.
            delayL_.Run(L);
            delayR_.Run(R);
            for (size_t i = 0; i < n; ++i) {
                L[i] *= bypassGain;
                R[i] *= bypassGain;
            }
            return;
        }
        bool silent = true;
        for (size_t i = 0; i < n; ++i) {
            // Tested before the input gain, so a gain of zero does not make a block silent. A
            // single nonzero sample in either channel is enough to clear the flag.
            if (!(L[i] == 0.0f && R[i] == 0.0f)) silent = false;
        }
        for (size_t i = 0; i < n; ++i) {
            L[i] *= inputGain;
            R[i] *= inputGain;
        }
        // The table replaces the block after the gain, so it is not scaled, and it restarts at
        // entry 0 in each block. Filters, rings and gains keep advancing on it.
        if (silent) {
            const float* c = lvhdx_GetComfortTable();
            for (size_t i = 0; i < n; ++i) L[i] = R[i] = c[i % 256];
        }
        if (stereo) {
            Stereo(L, R);
        } else {
            Mono(L, R);
        }
        // The whole output is cleared, including any tail of earlier sound still coming out of the
        // look-ahead lines.
        if (silent) {
            std::fill(L.begin(), L.end(), 0.0f);
            std::fill(R.begin(), R.end(), 0.0f);
        }
    }

    Stage s1, s2;
    float smoothedInv = 0.0f;
    float history[300] = {};

private:
    // Recomputes all that depends on B. It starts from rec_ each time, not from the previous
    // coefficients, so repeated level changes do not accumulate error. Filter state and ramps are
    // left alone.
    void Derive() {
        const float F = static_cast<float>(freq_);
        float f = 1.0f / (1.1f * B);
        if (freq_ > 100) f = f / 1.3395635f;
        const float p = 1.1f * (6.063393e-6f * (F * F) - 0.005235102f * F + 1.9452411f);
        // Mix weights for the filtered and the dry signal; the filtered one enters inverted. With
        // freq_ = 100 and B = 1.3335, p is about 1.63 and f about 0.68, giving bw_ = -0.275 and
        // dw_ = 0.207.
        bw_ = -0.35f * p * f * 0.707f;
        dw_ = (1.0f - 0.35f * p) * f * 0.707f;
        float q = 0.22138274f * (B * B) - 0.0067901528f * B + 1.1869731f;
        const float beta = freq_ <= 60    ? 1.377f
                           : freq_ <= 100 ? 1.262f
                           : freq_ <= 200 ? 1.187f
                           : freq_ <= 300 ? 1.04f
                           : freq_ <= 400 ? 0.972f
                           : freq_ <= 500 ? 0.9826f
                                          : 1.07f;
        q = q * beta;
        // With freq_ = 100 and B = 1.3335, q is about 1.98 after beta, so V_ is about 2.64 and
        // invV_ about 0.378.
        V_ = q * B;
        invV_ = 1.0f / V_;
        const float* w = rec_;
        for (int k = 0; k < 2; ++k) {
            const float* r = w + 16 + 5 * k;
            // Splits the designed section into parts so that a new gain G can be put in. sec[3]
            // and sec[4] work out to r[3] and r[4] again, so the poles stay put and only the
            // numerator follows G.
            const float nu = (r[0] + r[2]) / 2.0f;
            const float gamma = r[3] / (r[0] + r[2]);
            const float rho = r[4] / nu + 1.0f;
            float* sec = peak_[k];
            if (B <= 1.0f) {
                sec[0] = 1.0f;
                sec[1] = sec[2] = sec[3] = sec[4] = 0.0f;
            } else {
                float G = B;
                if (freq_ > 100) G = G * 1.2624519f;
                sec[0] = (1.0f + rho * G) * nu;
                sec[1] = -2.0f * gamma * nu;
                sec[2] = (1.0f - rho * G) * nu;
                sec[3] = 2.0f * gamma * nu;
                sec[4] = (rho - 1.0f) * nu;
            }
        }
        const float nuS = (w[26] + w[27]) / 2.0f;
        const float rhoS = w[28] / nuS + 1.0f;
        if (V_ <= 1.0f) {
            shelf_[0] = 1.0f;
            shelf_[1] = 0.0f;
            shelf_[2] = 0.0f;
        } else {
            // shelf_[0] + shelf_[1] is 2 * nuS whatever V_ is, so the gain at DC does not move
            // while the gain at the top of the band grows in proportion to V_.
            shelf_[0] = (rhoS * V_ + 1.0f) * nuS;
            shelf_[1] = (1.0f - rhoS * V_) * nuS;
            shelf_[2] = (rhoS - 1.0f) * nuS;
        }
    }

    static float Peak(const std::vector<float>& x) {
        float p = 0.0f;
        for (float v : x) p = std::max(p, std::fabs(v));
        return p;
    }

    // Counts strict local maxima of |x| above 0.125. The first and last samples are not
    // candidates, and a flat top such as 0.1, 0.5, 0.5, 0.1 counts as none.
    static int Count(const std::vector<float>& x) {
        int c = 0;
        for (size_t i = 1; i + 1 < x.size(); ++i) {
            const float a = std::fabs(x[i]);
            if (a > std::fabs(x[i - 1]) && a > std::fabs(x[i + 1]) && a > 0.125f) ++c;
        }
        return c;
    }

    // Level normaliser of one channel; returns 1/g.
    float Level(std::vector<float>& x, float* ring) {
        // Only writes the slot; the caller advances levelIdx_ once per block, after both channels,
        // because the two rings share it.
        ring[levelIdx_] = Peak(x);
        float sum = 0.0f;
        for (int k = 0; k < 10; ++k) sum += ring[k];
        const float avg = 0.1f * sum;
        // Slots not yet filled count as zero in the average. An average of 0.65 gives g = 2 and a
        // ceiling of 0.5. The cap of 100 keeps 1/g at 0.01 or more, and an all-zero ring gives 1.
        const float g = avg != 0.0f ? std::min(1.3f / avg, 100.0f) : 1.0f;
        for (float& v : x) {
            if (g * v > 1.0f) v = 1.0f / g;
        }
        return 1.0f / g;
    }

    // Look-ahead envelope: |delayed block| then |20 newest undelayed samples|.
    static std::vector<float> Envelope(const std::vector<std::vector<float>*>& chans,
                                       const std::vector<Delay*>& lines) {
        // The lines must already have run on this block. env[i] is then the sample being output
        // and env[i + 19] the one 19 samples later, continuous across the block end. Taking the
        // maximum over channels gives them one common gain.
        const size_t n = chans[0]->size();
        std::vector<float> env(n + 20, 0.0f);
        for (size_t c = 0; c < chans.size(); ++c) {
            for (size_t i = 0; i < n; ++i) env[i] = std::max(env[i], std::fabs((*chans[c])[i]));
            for (size_t j = 0; j < 20; ++j)
                env[n + j] = std::max(env[n + j], std::fabs(lines[c]->q[j]));
        }
        return env;
    }

    void Ramp(Stage& st, float step, float end, const std::vector<float>& env,
              std::vector<float>& g, float scale) {
        const size_t n = g.size();
        // w is the ramp's position without the small trim at the end of the loop. The trim
        // therefore reaches the ramp only through a pull-down or at the next block, when w is
        // reloaded.
        float w = st.current;
        for (size_t i = 0; i < n; ++i) {
            const float x = env[i + 19];
            if (x > st.held) {
                st.held = x;
                // A peak seen at i + 19 is output 19 samples from now.
                st.hold = 19;
            } else {
                st.held = 0.9982f * st.held;
                if (st.hold > 0) st.hold -= 1;
            }
            // Tests the gain the ramp would have when the peak is output, not the present one. The
            // correction spreads the distance to 1 over the remaining samples: current = 3, held =
            // 0.5 and hold = 19 gives 3 - 2/20 = 2.9.
            if ((static_cast<float>(st.hold) * step + w) * st.held > 1.0f) {
                float next = st.current -
                             std::fabs(1.0f - st.current) / (static_cast<float>(st.hold) + 1.0f);
                // Below 1 the plain step moves further away from 1. With current = 0.6, held = 2
                // and hold = 0 it gives 0.2, while this floor stops at 0.5. A held peak of 1 or
                // less needs no floor, as the step then starts above 1 and cannot pass it.
                if (mended_ && st.held > 1.0f)
                    next = std::max(next, std::min(st.current, 1.0f / st.held));
                st.current = next;
                w = st.current;
            } else {
                float next = w + step;
                // step is fixed for the block, so after a pull-down the remaining steps could run
                // past `end`. Including w in the minimum keeps the floor from raising the gain.
                if (mended_ && step < 0.0f && next < std::min(w, std::min(end, 1.0f)))
                    next = std::min(w, std::min(end, 1.0f));
                w = next;
                st.current = w;
            }
            st.smoothed = 0.98f * st.smoothed + 0.02f * st.current;
            // Catches what the prediction missed, for instance because `held` decays by about 3%
            // before its peak is output. It comes after the smoothing, so it acts from the next
            // sample on.
            if (st.current * env[i] > 1.0f) st.current = 0.9999f * st.current;
            g[i] = st.smoothed * scale;
        }
    }

    // First look-ahead stage. It sets s1.target from recent peaks, peak counts and the
    // normaliser's history, then ramps towards it. smoothedInv must already be updated for this
    // block, as it is stored here.
    void First(const std::vector<std::vector<float>*>& chans) {
        std::vector<Delay*> lines = {&la1L_, &la1R_};
        int cnt = 0;
        for (size_t c = 0; c < chans.size(); ++c) {
            lines[c]->Run(*chans[c]);
            cnt = std::max(cnt, Count(*chans[c]));
        }
        lines.resize(chans.size());
        const std::vector<float> env = Envelope(chans, lines);
        const size_t n = chans[0]->size();
        float p1 = 0.0f;
        for (size_t i = 0; i < n; ++i) p1 = std::max(p1, env[i]);
        peaks20_[idx20_] = p1;
        idx20_ = (idx20_ + 1) % 20;
        counts40_[idx40_] = cnt;
        idx40_ = (idx40_ + 1) % 40;
        float sum = 0.0f;
        for (float v : peaks20_) sum += v;
        const float avg20 = 0.05f * sum;
        for (int k = 0; k < 299; ++k) history[k] = history[k + 1];
        history[299] = smoothedInv;
        float mx = 0.0f;
        for (int j = 0; j < 300; ++j) {
            // The division is in place and repeats each block, so it compounds: an entry of age j
            // has been divided by 1.00002^(j(j+1)/2). At age 299 about 41% of it is left.
            history[299 - j] = history[299 - j] / decay_[j];
            mx = std::max(mx, history[299 - j]);
        }
        const float r = mx == 0.0f ? s1.target : 1.0f / mx;
        int total = 0;
        for (int v : counts40_) total += v;
        const float lim = B <= 1.0f ? 1.0f : 1.0f + 5.0f * dyn;
        // Happens once per model, the first time B is above 1, so the target does not have to
        // climb from 1. With dyn = 0.3 and V_ = 2.64 it starts at 2.64, and the rules below may
        // lower it in the same block.
        if (!seeded_ && B > 1.0f) {
            s1.target = std::max(lim, V_);
            seeded_ = true;
        }
        // Dense peaks (above 62.5 per block on average over 40 blocks) or near silence let the
        // target sink by 0.1% per block, down to 1. Otherwise it rises by at most 0.5% per block
        // but drops to the limit at once.
        if (total > 2500 || avg20 <= 1e-8f) {
            s1.target = std::max(1.0f, 0.999f * s1.target);
        } else {
            float limp = lim;
            if (avg20 != 0.0f && 1.0f / avg20 < lim) limp = 1.0f / avg20;
            s1.target = std::min(1.005f * s1.target, limp);
        }
        // Applied last so that it overrides the floor of 1. Loud recent input makes the history
        // maximum large and this ceiling low.
        if (s1.target > r) s1.target = 0.9999f * r;
        std::vector<float> g(n);
        // The scale is applied to the output gain only; Ramp compares peaks with the unscaled
        // gain. In Stereo, the shelf that follows is run under the same B > 1 condition, so the
        // two must change together.
        Ramp(s1, (s1.target - s1.current) * 0.00015f, s1.target, env, g, B > 1.0f ? invV_ : 1.0f);
        for (auto* ch : chans) {
            for (size_t i = 0; i < n; ++i) (*ch)[i] = g[i] * (*ch)[i];
        }
    }

    void Second(const std::vector<std::vector<float>*>& chans) {
        std::vector<Delay*> lines = {&la2L_, &la2R_};
        for (size_t c = 0; c < chans.size(); ++c) lines[c]->Run(*chans[c]);
        lines.resize(chans.size());
        const std::vector<float> env = Envelope(chans, lines);
        const size_t n = chans[0]->size();
        float bp = 0.0f;
        for (size_t i = 0; i < n; ++i) bp = std::max(bp, env[i]);
        dynRing_[idx50_] = bp;
        idx50_ = (idx50_ + 1) % 50;
        float sum = 0.0f;
        for (float v : dynRing_) sum += v;
        const float avg50 = 0.02f * sum;
        float v = 1.0f - 1.1f * avg50;
        // An average above 1/1.1 sets factor_ to 1, and the slew limit below then yields 0.999.
        if (v < 0.0f) {
            v = 0.0f;
            factor_ = 1.0f;
        }
        // The exponent moves by at most 0.1% per block and stays at 0.4 or more. With V_ = 2.64
        // the target therefore lies between about 1.48 and 2.64.
        if (v > 1.001f * factor_) {
            v = 1.001f * factor_;
        } else if (v < 0.999f * factor_) {
            v = 0.999f * factor_;
        }
        if (v < 0.4f) v = 0.4f;
        factor_ = v;
        s2.target = B > 1.0f ? std::pow(V_, factor_) : 1.0f;
        float step = (s2.target - s2.current) * 0.00015f;
        float end = s2.target;
        const float nf = static_cast<float>(n);
        // If the gain at the block's end would bring its peak within 5% of full scale, the ramp is
        // aimed to land on 1/(1.05 * bp) there. For bp = 0.5, current = 3 and 256 samples, end is
        // 1.905 and step about -0.0043.
        if (bp != 0.0f && (nf * step + s2.current) * 1.05f * bp > 1.0f) {
            end = 1.0f / (1.05f * bp);
            step = (end - s2.current) / nf;
        }
        std::vector<float> g(n);
        Ramp(s2, step, end, env, g, 1.0f);
        for (auto* ch : chans) {
            for (size_t i = 0; i < n; ++i) (*ch)[i] = g[i] * (*ch)[i];
        }
    }

    void AnalysisShelf(std::vector<float>& x, float& state) {
        // Runs linearly from k_ at ebl = 0 to 1 at ebl = 1. It multiplies only the feedforward
        // terms, so the pole does not depend on ebl.
        const float g = (1.0f - k_) * ebl + k_;
        const float c[3] = {g * shelfT_[0], g * shelfT_[1], shelfT_[2]};
        FirstOrder(x, c, state);
    }

    void Stereo(std::vector<float>& L, std::vector<float>& R) {
        std::vector<float> a = L, b = R;
        const float il = Level(a, ringL_);
        const float ir = Level(b, ringR_);
        levelIdx_ = (levelIdx_ + 1) % 10;
        // The louder channel has the larger 1/g and so sets the shared history that First reads.
        smoothedInv = 0.98f * smoothedInv + 0.02f * std::max(il, ir);
        lpL_.Run(a, rec_, 4);
        lpR_.Run(b, rec_, 4);
        AnalysisShelf(a, anL_);
        AnalysisShelf(b, anR_);
        // For B <= 1 the dry signal goes on unmixed, but the analysis filters above have still
        // run, so their state is current when the level rises again.
        if (B > 1.0f) {
            for (size_t i = 0; i < L.size(); ++i) {
                L[i] = bw_ * a[i] + dw_ * L[i];
                R[i] = bw_ * b[i] + dw_ * R[i];
            }
        }
        Biquad(L, peak_[0], p1L_);
        Biquad(L, peak_[1], p2L_);
        Biquad(R, peak_[0], p1R_);
        Biquad(R, peak_[1], p2R_);
        First({&L, &R});
        if (B > 1.0f) {
            FirstOrder(L, shelf_, bsL_);
            FirstOrder(R, shelf_, bsR_);
        }
        Second({&L, &R});
        hpL_.Run(L, rec_ + 8, hpOrder);
        hpR_.Run(R, rec_ + 8, hpOrder);
    }

    void Mono(std::vector<float>& L, std::vector<float>& R) {
        const size_t n = L.size();
        std::vector<float> m(n);
        for (size_t i = 0; i < n; ++i) m[i] = (L[i] + R[i]) * 0.5f;
        // The mono path uses the left channel's rings, filters and look-ahead lines, so changing
        // `stereo` continues from that state.
        const float inv = Level(m, ringL_);
        levelIdx_ = (levelIdx_ + 1) % 10;
        smoothedInv = 0.98f * smoothedInv + 0.02f * inv;
        lpL_.Run(m, rec_, 4);
        AnalysisShelf(m, anL_);
        // L and R are still undelayed here, in step with m. Mono mixes and runs the shelf at any
        // B, where Stereo does so only above 1.
        for (size_t i = 0; i < n; ++i) m[i] = bw_ * m[i] + dw_ * ((L[i] + R[i]) * 0.5f);
        Biquad(m, peak_[0], p1L_);
        Biquad(m, peak_[1], p2L_);
        First({&m});
        FirstOrder(m, shelf_, bsL_);
        Second({&m});
        // Delays the dry channels by 40 samples, to match m after the two look-ahead stages.
        delayL_.Run(L);
        delayR_.Run(R);
        for (size_t i = 0; i < n; ++i) {
            // Replaces the mid signal and keeps the difference between channels. L = 0.5, R = 0.1
            // and m = 0.4 give d = 0.1, so L = 0.6 and R = 0.2: the mean is now m and the
            // difference is still 0.4.
            const float d = m[i] - (L[i] + R[i]) * 0.5f;
            L[i] += d;
            R[i] += d;
        }
        hpL_.Run(L, rec_ + 8, hpOrder);
        hpR_.Run(R, rec_ + 8, hpOrder);
    }

    bool mended_;
    int size_;
    int freq_ = 0;
    // Design record as read here: the lpL_/lpR_ set at 0, the hpL_/hpR_ set at 8, two peak
    // sections of five at 16 and 21, and the shelf at 26 to 28.
    float rec_[33] = {};
    float k_ = 0.0f;
    float shelfT_[3] = {};
    float decay_[300] = {};
    float bw_ = 0, dw_ = 0, V_ = 0, invV_ = 0;
    float peak_[2][5] = {};
    float shelf_[3] = {};
    float ringL_[10] = {}, ringR_[10] = {};
    int levelIdx_ = 0;
    Cascade lpL_, lpR_, hpL_, hpR_;
    float anL_ = 0, anR_ = 0;
    float p1L_[2] = {}, p1R_[2] = {}, p2L_[2] = {}, p2R_[2] = {};
    float bsL_ = 0, bsR_ = 0;
    Delay delayL_{40}, delayR_{40};
    Delay la1L_{20}, la1R_{20}, la2L_{20}, la2R_{20};
    // This ring and the two below hold one value per block, so the time they span depends on the
    // block length.
    float peaks20_[20] = {};
    int idx20_ = 0;
    int counts40_[40] = {};
    int idx40_ = 0;
    float dynRing_[50] = {};
    int idx50_ = 0;
    float factor_ = 1.0f;
    bool seeded_ = false;
};

}  // namespace lvhdx_model

#endif
