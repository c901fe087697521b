// testsignal: the generated stereo music and its blockwise reads.
#include "orv_testsignal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = 0.25;  // an eighth note at 120 beats per minute, in seconds
constexpr int kSteps = 16;      // two bars of four beats
constexpr uint64_t kNoiseSeed = 0x5EEDF00DCAFE1234ull;

double MidiHz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// splitmix64 of the sample index: a fixed-seed noise source that any sample can be asked
// for directly, so the loop does not depend on the order it is rendered in.
double Noise(uint64_t n) {
    uint64_t z = n + kNoiseSeed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0;
}

struct Envelope {
    double length;   // seconds
    double attack;   // linear rise
    double decay;    // exponential time constant
    double release;  // linear fall before the end of length
    double operator()(double t) const {
        if (t < 0.0 || t >= length) return 0.0;
        return std::min(t / attack, 1.0) * std::exp(-t / decay) *
               std::min((length - t) / release, 1.0);
    }
};

struct Renderer {
    uint32_t rate;
    std::vector<double> l, r;

    // Adds an event at startSeconds, as long as its envelope, panned by pan in -1..1 with a
    // constant-power law; wave(t, n) is the waveform at t seconds into the event, loop frame n.
    template <typename Wave>
    void Add(double startSeconds, const Envelope& env, double gain, double pan, Wave wave) {
        const size_t first = static_cast<size_t>(std::llround(startSeconds * rate));
        const size_t count = static_cast<size_t>(std::ceil(env.length * rate));
        const double angle = (pan + 1.0) * kPi / 4.0;
        const double gl = gain * std::cos(angle), gr = gain * std::sin(angle);
        for (size_t i = 0; i < count && first + i < l.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double v = env(t) * wave(t, first + i);
            l[first + i] += gl * v;
            r[first + i] += gr * v;
        }
    }

    // A harmonic tone with partial k at amplitude 1 / k^tilt, partials kept below 0.45 of the rate.
    void Tone(double start, const Envelope& env, double gain, double pan, double hz, int partials,
              double tilt) {
        constexpr int kMaxPartials = 8;
        double amp[kMaxPartials] = {};
        int used = 0;
        while (used < std::min(partials, kMaxPartials) && (used + 1) * hz < 0.45 * rate) {
            amp[used] = 1.0 / std::pow(static_cast<double>(used + 1), tilt);
            ++used;
        }
        Add(start, env, gain, pan, [&](double t, size_t) {
            double v = 0.0;
            for (int k = 0; k < used; ++k) v += amp[k] * std::sin(2.0 * kPi * (k + 1) * hz * t);
            return v;
        });
    }
};

}  // namespace

bool testsignal_Init(testsignal_State* s, uint32_t sampleRate) {
    if (sampleRate < kTestSignalMinRate || sampleRate > kTestSignalMaxRate) return false;
    Renderer out{sampleRate, {}, {}};
    const size_t frames = static_cast<size_t>(kTestSignalLoopSeconds) * sampleRate;
    out.l.assign(frames, 0.0);
    out.r.assign(frames, 0.0);

    // One chord a second; the bass plays root, root, octave, root on the eighth notes.
    const int roots[4] = {33, 29, 36, 31};  // A1, F1, C2, G1
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {60, 64, 67}, {55, 59, 62}};
    const double chordPan[3] = {-0.6, 0.0, 0.6};
    const Envelope bassEnv{kStep, 0.005, 0.18, 0.01};
    const Envelope chordEnv{4 * kStep, 0.02, 0.9, 0.03};
    for (int step = 0; step < kSteps; ++step) {
        const int bar = step / 4;
        const int note = roots[bar] + (step % 4 == 2 ? 12 : 0);
        out.Tone(step * kStep, bassEnv, 0.30, 0.0, MidiHz(note), 8, 1.0);
        if (step % 4 == 0) {
            for (int i = 0; i < 3; ++i) {
                out.Tone(step * kStep, chordEnv, 0.10, chordPan[i], MidiHz(chords[bar][i]), 5, 2.0);
            }
        }
    }

    const Envelope kickEnv{2 * kStep, 0.002, 0.12, 0.02};
    const Envelope snareEnv{2 * kStep, 0.001, 0.07, 0.02};
    const Envelope hatEnv{kStep, 0.0005, 0.02, 0.01};
    for (int step = 0; step < kSteps; ++step) {
        const double start = step * kStep;
        if (step % 4 == 0) {
            // A falling sine sweep from 120 to 50 Hz; its phase is the integral of the frequency.
            out.Add(start, kickEnv, 0.55, 0.0, [](double t, size_t) {
                const double phase =
                    2.0 * kPi * (50.0 * t + 70.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
                return std::sin(phase);
            });
        }
        if (step % 4 == 2) {
            out.Add(start, snareEnv, 0.30, 0.1, [](double, size_t n) { return Noise(n); });
        }
        // Hats: differenced noise leans the burst towards high frequencies.
        out.Add(start, hatEnv, 0.07, step % 2 == 0 ? -0.35 : 0.35,
                [](double, size_t n) { return 0.5 * (Noise(n) - Noise(n + 0x100000000ull)); });
    }

    double peak = 0.0;
    for (size_t i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(out.l[i]), std::fabs(out.r[i])});
    const double norm = peak > 0.0 ? kTestSignalPeak / peak : 0.0;
    s->left.resize(frames);
    s->right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        s->left[i] = static_cast<float>(out.l[i] * norm);
        s->right[i] = static_cast<float>(out.r[i] * norm);
    }
    s->sampleRate = sampleRate;
    s->loopFrames = static_cast<uint32_t>(frames);
    s->position = 0;
    return true;
}

void testsignal_Read(testsignal_State* s, float* left, float* right, size_t frames) {
    if (s->loopFrames == 0) {
        if (left != nullptr) std::fill(left, left + frames, 0.0f);
        if (right != nullptr) std::fill(right, right + frames, 0.0f);
        return;
    }
    size_t done = 0;
    while (done < frames) {
        const size_t at = static_cast<size_t>(s->position % s->loopFrames);
        const size_t n = std::min(frames - done, static_cast<size_t>(s->loopFrames) - at);
        if (left != nullptr) std::copy(s->left.begin() + at, s->left.begin() + at + n, left + done);
        if (right != nullptr)
            std::copy(s->right.begin() + at, s->right.begin() + at + n, right + done);
        done += n;
        s->position += n;
    }
}

void testsignal_Seek(testsignal_State* s, uint64_t frame) {
    s->position = frame;
}

bool testsignal_Generate(uint32_t sampleRate, size_t frames, std::vector<float>* left,
                         std::vector<float>* right) {
    testsignal_State s;
    if (!testsignal_Init(&s, sampleRate)) return false;
    left->resize(frames);
    right->resize(frames);
    testsignal_Read(&s, left->data(), right->data(), frames);
    return true;
}
