// The synthetic room of the echo-canceller tests and benchmarks.
#include "orv_echoroom.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;
}  // namespace

// All draws come from one generator in sample order, so adding or reordering a draw changes the
// signal a given seed yields.
std::vector<float> echoroom_Source(echoroom_Kind kind, size_t n, double rms, uint32_t seed) {
    echoroom_Random rng(seed);
    std::vector<double> y(n);
    if (kind == echoroom_Kind::kWhite) {
        for (size_t i = 0; i < n; ++i) y[i] = rng.Gauss();
    } else {
        // Two resonators whose centres wander slowly (formant-like), excited by noise plus a
        // pitch pulse train, gated by syllables of 120-300 ms with pauses of 40-200 ms.
        double s1[2] = {0, 0}, s2[2] = {0, 0};
        size_t segEnd = 0;
        bool talk = false;
        double env = 0.0, pitchPhase = 0.0;
        double f1 = 500, f2 = 1500, pitch = 120;
        for (size_t i = 0; i < n; ++i) {
            // With segEnd at 0 and talk false, the first sample flips to a syllable, so speech
            // never opens with a pause.
            if (i >= segEnd) {
                talk = !talk;
                const double ms = talk ? 120 + 180 * (0.5 + 0.5 * rng.Uniform())
                                       : 40 + 160 * (0.5 + 0.5 * rng.Uniform());
                // 16 samples per millisecond at 16 kHz: a 120 ms syllable lasts 1920 samples. The
                // factor does not follow kRate.
                segEnd = i + static_cast<size_t>(ms * 16.0);
                f1 = 350 + 350 * (0.5 + 0.5 * rng.Uniform());
                f2 = 1000 + 1500 * (0.5 + 0.5 * rng.Uniform());
                pitch = 100 + 120 * (0.5 + 0.5 * rng.Uniform());
            }
            // One-pole smoothing with a time constant of about 250 samples (16 ms) fades syllables
            // in and out instead of switching them abruptly.
            env += ((talk ? 1.0 : 0.0) - env) * 0.004;
            pitchPhase += pitch / kRate;
            double ex = 0.3 * rng.Gauss();
            if (pitchPhase >= 1.0) {
                // Subtracting one period keeps the fractional phase, so 120 Hz pulses average
                // 133.3 samples apart.
                pitchPhase -= 1.0;
                ex += 6.0;
            }
            // Two-pole resonator at f; r below 1 keeps it stable. Its state survives segment
            // changes, so only the coefficients jump.
            auto res = [&](double* s, double f, double r, double x) {
                const double c = 2 * r * std::cos(2 * kPi * f / kRate);
                const double v = x + c * s[0] - r * r * s[1];
                s[1] = s[0];
                s[0] = v;
                return v;
            };
            const double a = res(s1, f1, 0.97, ex);
            const double b = res(s2, f2, 0.95, ex);
            y[i] = env * (a + 0.6 * b);
        }
    }
    // Scale: white to the whole-signal RMS, speech to the RMS over its loud part.
    double acc = 0;
    size_t cnt = 0;
    double peak = 0;
    for (double v : y) peak = std::fmax(peak, std::fabs(v));
    for (double v : y) {
        // Speech samples within 1% of the peak are left out, so pauses do not dilute the RMS.
        if (kind == echoroom_Kind::kWhite || std::fabs(v) > 0.01 * peak) {
            acc += v * v;
            ++cnt;
        }
    }
    const double g = cnt ? rms / std::sqrt(acc / static_cast<double>(cnt)) : 0.0;
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(y[i] * g);
    return out;
}

std::vector<double> echoroom_Impulse(size_t delay, size_t taps, double gain, uint32_t seed,
                                     double direct) {
    echoroom_Random rng(seed);
    std::vector<double> h(delay + taps, 0.0);
    // The amplitude envelope falls by a factor of 1000 (60 dB) over taps; halfway it is down 30
    // dB.
    const double decay = std::log(1000.0) / static_cast<double>(taps ? taps : 1);
    double e = 0;
    for (size_t t = 0; t < taps; ++t) {
        const double v = rng.Gauss() * std::exp(-decay * static_cast<double>(t));
        h[delay + t] = v;
    }
    // The direct path: one tap at the onset, well above the diffuse part around it.
    if (taps) h[delay] += direct;
    for (size_t t = 0; t < taps; ++t) e += h[delay + t] * h[delay + t];
    // gain is the total energy of h, direct tap included, hence the square root: 0.25 halves the
    // level of white input on average.
    const double g = e > 0 ? std::sqrt(gain / e) : 0.0;
    for (double& v : h) v *= g;
    return h;
}

std::vector<float> echoroom_Convolve(const std::vector<float>& x, const std::vector<double>& h) {
    std::vector<float> y(x.size());
    // Skipping the leading zeros of a delayed response saves work without changing the sum.
    size_t first = 0;
    while (first < h.size() && h[first] == 0.0) ++first;
    for (size_t n = 0; n < x.size(); ++n) {
        double acc = 0;
        // The k <= n bound treats input before the start as silence and keeps the unsigned n - k
        // from wrapping.
        for (size_t k = first; k < h.size() && k <= n; ++k) acc += h[k] * x[n - k];
        y[n] = static_cast<float>(acc);
    }
    return y;
}

double echoroom_Power(const std::vector<float>& x, size_t from, size_t to) {
    double acc = 0;
    for (size_t i = from; i < to && i < x.size(); ++i) acc += static_cast<double>(x[i]) * x[i];
    // Divides by the requested length, so positions past the end of x count as zeros.
    return to > from ? acc / static_cast<double>(to - from) : 0.0;
}

// Power ratio, so a 100 times stronger than b gives 20 dB; silence in b alone gives infinity.
double echoroom_RatioDb(const std::vector<float>& a, const std::vector<float>& b, size_t from,
                        size_t to) {
    return 10.0 * std::log10(echoroom_Power(a, from, to) / echoroom_Power(b, from, to));
}
