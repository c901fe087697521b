// Reference models, in single precision, of the bass enhancer and of the small filters and
// mixes its hosts wrap around it, written from the component descriptions (formulas, order of
// operations, flushing and the mends the component documents), sharing no code with the
// library: only the constant coefficient tables are taken from it. The models are what the
// reference-model tests of the bass enhancer, the enhancement suite, the headphone chain and
// the surround core compare the components with, sample for sample.
#ifndef FXCORE_TESTS_LVHD_MODEL_H
#define FXCORE_TESTS_LVHD_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace model {

// A filter state word below 1e-15 in magnitude becomes 0 at the end of a block.
inline float Flush(float w) {
    const double d = w;
    return (d > -1e-15 && d < 1e-15) ? 0.0f : w;
}

// Second-order section, transposed direct form II, {b0, b1, b2, c3, c4}; state {s0, s1}.
inline void Biquad(float* x, int n, const float* c, float* s) {
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = c[0] * in + s[0];
        s[0] = (c[1] * in + s[1]) + c[3] * y;
        s[1] = c[4] * y + c[2] * in;
        x[i] = y;
    }
    s[0] = Flush(s[0]);
    s[1] = Flush(s[1]);
}

// First-order section, transposed direct form II, {b0, b1, c2}; state {s}.
inline void FirstOrder(float* x, int n, const float* c, float* s) {
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float y = c[0] * in + *s;
        *s = c[2] * y + c[1] * in;
        x[i] = y;
    }
    *s = Flush(*s);
}

// Sections one after the other over the whole block, then the final gain (always applied).
inline void Cascade(float* x, int n, const float* coefs, float* state, int sections) {
    for (int k = 0; k < sections; ++k) Biquad(x, n, coefs + 5 * k, state + 2 * k);
    const float g = coefs[5 * sections];
    for (int i = 0; i < n; ++i) x[i] *= g;
}

inline void Scale(float* x, int n, float g) {
    for (int i = 0; i < n; ++i) x[i] *= g;
}

// The settings of one bass enhancer, as its host leaves them.
struct LvhdSettings {
    bool enable = true;
    bool levelIndependent = true;
    bool splitAnalysis = false;
    float inputGain = 1.0f, outputGain = 1.0f, bypassGain = 1.0f;
    float level = 0.6f;
    float referenceGain = 1.0f;
    float ceiling = 8.0f;
    int mode = 1;  // 1 stereo, any other value mono
    bool separateBass = false;
    float clarityLevel = 0.5f, clarityMix = 0.2f;
    // Coefficients: low-pass {a, b}, resonators {g, p, q}, clarity all-pass (one section and
    // its final gain).
    const float* lowpass = nullptr;
    const float* audio1 = nullptr;
    const float* audio2 = nullptr;
    const float* analysis1 = nullptr;
    const float* analysis2 = nullptr;
    const float* allpass = nullptr;
    float attack = 0.0f, release = 0.0f;
    int32_t hold = 0;
};

// Envelope factors of a rate: attack exp(-1 / (fs 0.2 ms)), release exp(-1 / (fs 60 ms)); the
// tracker's hold is 50 ms.
inline void RateConstants(int rate, LvhdSettings& s) {
    s.attack = static_cast<float>(std::exp(-1.0 / (rate * 0.2e-3)));
    s.release = static_cast<float>(std::exp(-1.0 / (rate * 60e-3)));
    s.hold = rate / 20;
}

// How often each branch of the level tracker ran: proof that a test signal reaches them all.
struct TrackerHits {
    long newPeak = 0, floorMoves = 0, holdEnds = 0, peakDecays = 0, loudDrive = 0, quietDrive = 0,
         recipHigh = 0, recipLow = 0, gainClamped = 0;
};

class Lvhd {
public:
    LvhdSettings set;
    TrackerHits hits;

    struct Channel {
        float lp[2] = {0, 0};
        float a1[2] = {0, 0}, a2[2] = {0, 0};  // audio resonators
        float n1[2] = {0, 0}, n2[2] = {0, 0};  // analysis resonators
        float env = 0;
        float clarity[2] = {0, 0};
    } ch[2];
    // Level tracker and compressor gain, as a new instance starts them.
    float P = 0.03164557f, F = 1e-8f, R = 31.6f, S = 0.0f, N = 0.0f;
    int32_t K = 0, A = 0;
    float g = 0.0f;

    // The whole frame: gains around the core, or the disabled path. bassL and bassR (n floats
    // each, may be null) receive what a host reads from the first two workspace regions when
    // the separate-bass flag is set (zeros on the disabled path).
    void Process(float* L, float* Rt, int n, float* bassL = nullptr, float* bassR = nullptr) {
        if (n <= 0) return;
        if (!set.enable) {
            if (bassL) std::fill(bassL, bassL + n, 0.0f);
            if (bassR) std::fill(bassR, bassR + n, 0.0f);
            if (set.bypassGain != 1.0f) {
                Scale(L, n, set.bypassGain);
                Scale(Rt, n, set.bypassGain);
            }
            return;
        }
        if (set.inputGain != 1.0f) {
            Scale(L, n, set.inputGain);
            Scale(Rt, n, set.inputGain);
        }
        Core(L, Rt, n, bassL, bassR);
        if (set.outputGain != 1.0f) {
            Scale(L, n, set.outputGain);
            Scale(Rt, n, set.outputGain);
        }
    }

    // The core alone. With the separate-bass flag the bass goes to bassL / bassR (mono mode:
    // the one bass to bassL, and to bassR as well when given).
    void Core(float* L, float* Rt, int n, float* bassL = nullptr, float* bassR = nullptr) {
        std::vector<float> lp0(n), lp1(n), y0(n), y1(n), env(n), tmp(n);
        if (set.mode != 1) {
            Channel& c = ch[0];
            for (int i = 0; i < n; ++i) tmp[i] = L[i] + Rt[i];
            LowPair(tmp.data(), lp0.data(), n, c);
            for (int i = 0; i < n; ++i) {
                L[i] -= tmp[i];
                Rt[i] -= tmp[i];
            }
            Resonators(lp0.data(), y0.data(), n, c, set.splitAnalysis);
            for (int i = 0; i < n; ++i) env[i] = c.env = Follow(std::fabs(y0[i]), c.env);
            c.env = Flush(c.env);
            Compress(env.data(), n);
            if (set.splitAnalysis) Resonators(lp0.data(), y0.data(), n, c, false);
            if (set.clarityLevel > 0.0f) Clarity(y0.data(), n, c);
            for (int i = 0; i < n; ++i) {
                const float b = Bass(y0[i], env[i], lp0[i]);
                if (set.separateBass) {
                    if (bassL) bassL[i] = b;
                    if (bassR) bassR[i] = b;
                } else {
                    L[i] += b;
                    Rt[i] += b;
                }
            }
            return;
        }
        float* xs[2] = {L, Rt};
        float* lps[2] = {lp0.data(), lp1.data()};
        float* ys[2] = {y0.data(), y1.data()};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < n; ++i) tmp[i] = 2.0f * xs[k][i];
            LowPair(tmp.data(), lps[k], n, ch[k]);
            for (int i = 0; i < n; ++i) xs[k][i] -= tmp[i];
            Resonators(lps[k], ys[k], n, ch[k], set.splitAnalysis);
        }
        for (int i = 0; i < n; ++i) {
            ch[0].env = Follow(std::fabs(y0[i]), ch[0].env);
            ch[1].env = Follow(std::fabs(y1[i]), ch[1].env);
            env[i] = ch[0].env > ch[1].env ? ch[0].env : ch[1].env;
        }
        ch[0].env = Flush(ch[0].env);
        ch[1].env = Flush(ch[1].env);
        Compress(env.data(), n);
        for (int k = 0; k < 2; ++k) {
            if (set.splitAnalysis) Resonators(lps[k], ys[k], n, ch[k], false);
        }
        for (int k = 0; k < 2; ++k) {
            if (set.clarityLevel > 0.0f) Clarity(ys[k], n, ch[k]);
        }
        float* outs[2] = {bassL, bassR};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < n; ++i) {
                const float b = Bass(ys[k][i], env[i], lps[k][i]);
                if (set.separateBass) {
                    if (outs[k]) outs[k][i] = b;
                } else {
                    xs[k][i] += b;
                }
            }
        }
    }

private:
    // Two one-pole stages a (1 + z^-1) / (1 - b z^-1): x keeps the first, y gets both.
    void LowPair(float* x, float* y, int n, Channel& c) {
        const float a = set.lowpass[0], b = set.lowpass[1];
        for (int i = 0; i < n; ++i) {
            const float u = a * x[i] + c.lp[0];
            c.lp[0] = b * u + a * x[i];
            const float w = a * u + c.lp[1];
            c.lp[1] = b * w + a * u;
            x[i] = u;
            y[i] = w;
        }
        c.lp[0] = Flush(c.lp[0]);
        c.lp[1] = Flush(c.lp[1]);
    }

    static void Resonator(const float* x, float* y, int n, const float* r, float* t, bool add) {
        for (int i = 0; i < n; ++i) {
            const float yk = r[0] * x[i] + t[0];
            t[0] = r[1] * yk + t[1];
            t[1] = r[2] * yk - r[0] * x[i];
            y[i] = add ? y[i] + yk : yk;
        }
        t[0] = Flush(t[0]);
        t[1] = Flush(t[1]);
    }

    void Resonators(const float* x, float* y, int n, Channel& c, bool analysis) {
        if (analysis) {
            Resonator(x, y, n, set.analysis1, c.n1, false);
            Resonator(x, y, n, set.analysis2, c.n2, true);
        } else {
            Resonator(x, y, n, set.audio1, c.a1, false);
            Resonator(x, y, n, set.audio2, c.a2, true);
        }
    }

    float Follow(float x, float e) const {
        return x >= e ? x - (x - e) * set.attack : x + (e - x) * set.release;
    }

    // Both compressors hold the gain within 0 ... ceiling and cap the drive at 256.
    float Limit(float v) {
        if (v > set.ceiling || v < 0.0f) ++hits.gainClamped;
        return std::max(0.0f, std::min(v, set.ceiling));
    }

    void Compress(float* x, int n) {
        for (int i = 0; i < n; ++i) {
            if (!set.levelIndependent) {
                const float drive = std::min(set.referenceGain * x[i], 256.0f);
                const float v = drive * g;
                g = Limit(g + 0.02f * (0.71f - v * v * g));
                x[i] = g;
                continue;
            }
            const float v = x[i];
            if (v >= S) {
                S = v;
                N = 0.0f;
                K = 0;
                if (v > P) {
                    P = v;
                    ++hits.newPeak;
                }
                if (A == 0 && v > F && P * 0.03164557f > v) {
                    float f = std::min(v, P * 0.03164557f * 0.03164557f);
                    if (f < 1e-8f) f = 1e-8f;
                    F = static_cast<float>((static_cast<double>(F) + f) * 0.5);
                    ++hits.floorMoves;
                }
                A = 1;
            } else {
                if (v > N) N = v;
                if (++K >= set.hold) {
                    ++hits.holdEnds;
                    if (A != 0 && P > S && S > F * 31.6f) {
                        const float w = std::max(S, F * 31.6f * 31.6f);
                        P = static_cast<float>((static_cast<double>(P) + w) * 0.5);
                        ++hits.peakDecays;
                    }
                    S = N;
                    A = 0;
                    N = 0.0f;
                    K = 0;
                }
            }
            R = R * (2.0f - R * P);
            if (R > 4096.0f) ++hits.recipHigh;
            if (R < 1.0f) ++hits.recipLow;
            R = R > 4096.0f ? 4096.0f : (R < 1.0f ? 1.0f : R);
            float d, target;
            if (v * v > F * P) {
                d = std::min(std::max(P, 1.0f / 3.0f) * v * R, 256.0f);
                target = 0.71f;
                ++hits.loudDrive;
            } else {
                d = F;
                target = 0.71f * v;
                ++hits.quietDrive;
            }
            const float dg = d * g;
            g = Limit(g + 0.02f * (target - dg * dg * g));
            x[i] = g;
        }
    }

    void Clarity(float* y, int n, Channel& c) {
        std::vector<float> ap(y, y + n);
        Cascade(ap.data(), n, set.allpass, c.clarity, 1);
        const float direct = 0.5f + set.clarityMix, passed = 0.5f - set.clarityMix;
        for (int i = 0; i < n; ++i) y[i] = direct * y[i] + passed * ap[i];
    }

    float Bass(float y, float gain, float l) const {
        return set.level *
               static_cast<float>(static_cast<double>(y) * gain + 0.5 * static_cast<double>(l));
    }
};

// The add-back blocks: a copy through a first-order filter times the level, or through a
// biquad times 4 x level.
struct AddBack {
    const float* coefs = nullptr;
    float level = 0.0f;
    bool biquad = false;
    float state[2] = {0, 0};
    void Render(float* x, int n) {
        if (biquad) {
            Biquad(x, n, coefs, state);
            Scale(x, n, 4.0f * level);
        } else {
            FirstOrder(x, n, coefs, state);
            Scale(x, n, level);
        }
    }
};

// A level-varying multi-tone pair: several bass and upper tones under an envelope of loud,
// quiet, very quiet and silent spells, ramps and short bursts, so that an envelope follower
// attacks and releases, a tracker holds, decays and re-arms, and gains ramp both ways.
inline void TestSignal(int rate, double seconds, std::vector<float>& L, std::vector<float>& R) {
    const int n = static_cast<int>(rate * seconds);
    L.assign(n, 0.0f);
    R.assign(n, 0.0f);
    const double kPi = 3.14159265358979323846;
    const double tonesHz[] = {42, 67, 95, 130, 185, 260, 410, 900, 2300, 6100};
    const double ampL[] = {0.30, 0.20, 0.25, 0.15, 0.12, 0.08, 0.06, 0.05, 0.04, 0.03};
    const double ampR[] = {0.10, 0.28, 0.15, 0.22, 0.05, 0.12, 0.09, 0.02, 0.06, 0.04};
    // Envelope: (duration s, start level, end level).
    struct Spell {
        double dur, from, to;
    };
    const Spell spells[] = {
        {0.25, 0.9, 0.9},   {0.30, 0.02, 0.02},    {0.25, 0.0004, 0.0004}, {0.15, 0.0, 0.0},
        {0.30, 0.001, 1.0}, {0.03, 1.0, 1.0},      {0.12, 0.05, 0.05},     {0.03, 1.0, 1.0},
        {0.12, 0.05, 0.05}, {0.03, 0.6, 0.6},      {0.20, 0.003, 0.003},   {0.25, 0.3, 0.01},
        {0.10, 0.0, 0.0},   {0.20, 0.15, 0.15},    {0.10, 0.8, 0.8},       {0.25, 0.0008, 0.0008},
        {0.05, 0.7, 0.7},   {0.25, 0.002, 0.002},  {0.03, 1.0, 1.0},       {0.60, 0.0002, 0.0002},
        {0.03, 0.9, 0.9},   {0.50, 0.0005, 0.0005}};
    double t0 = 0.0;
    int i = 0;
    const double total = seconds;
    while (i < n) {
        for (const Spell& s : spells) {
            const int end = std::min(n, static_cast<int>((t0 + s.dur) * rate));
            const int start = i;
            for (; i < end; ++i) {
                const double frac = end > start ? double(i - start) / (end - start) : 0.0;
                const double env = s.from + (s.to - s.from) * frac;
                const double t = double(i) / rate;
                double l = 0, r = 0;
                for (int k = 0; k < 10; ++k) {
                    l += ampL[k] * std::sin(2 * kPi * tonesHz[k] * t + 0.3 * k);
                    r += ampR[k] * std::sin(2 * kPi * tonesHz[k] * 1.003 * t + 1.1 * k);
                }
                L[i] = static_cast<float>(env * l);
                R[i] = static_cast<float>(env * r);
            }
            t0 += s.dur;
            if (i >= n || t0 >= total) break;
        }
        if (t0 >= total) break;
    }
}

}  // namespace model

#endif
