// echoroom: a deterministic synthetic room for echo-canceller tests and benchmarks.
//
// A far-end signal (white noise, or a speech-like signal: noise through two moving resonances
// under a syllable envelope with pauses) plays through a room impulse response (a bulk delay,
// then a direct-path tap and exponentially decaying noise over the tail) into a microphone that also picks up
// optional near-end speech and white noise at a given SNR below the echo. Everything comes
// from one 32-bit seed, so the same seed gives the same samples on every platform.
// Generation allocates; nothing here is meant for the audio path.
#ifndef ORV_ECHOROOM_H
#define ORV_ECHOROOM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// A small generator with the same sequence everywhere.
struct echoroom_Random {
    uint32_t s;
    explicit echoroom_Random(uint32_t seed) : s(seed ? seed : 0x9E3779B9u) {}
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    double Uniform() { return (Next() >> 8) * (2.0 / 16777216.0) - 1.0; }  // [-1, 1)
    double Gauss() {  // sum of four uniforms, unit variance
        return (Uniform() + Uniform() + Uniform() + Uniform()) * 0.8660254037844386;
    }
};

enum class echoroom_Kind { kWhite, kSpeech };

// n samples at 16000 Hz with an RMS of about rms (speech: over the talk spurts).
std::vector<float> echoroom_Source(echoroom_Kind kind, size_t n, double rms, uint32_t seed);

// Impulse response: `delay` zeros, then a direct-path tap of `direct` on top of `taps` taps of unit
// Gaussian noise decaying to -60 dB at the end,
// scaled to an energy gain of `gain` (sum of squares).
std::vector<double> echoroom_Impulse(size_t delay, size_t taps, double gain, uint32_t seed,
                                     double direct = 4.0);

// y = h * x (linear convolution, the first x.size() samples).
std::vector<float> echoroom_Convolve(const std::vector<float>& x, const std::vector<double>& h);

// Mean power of x[from, to).
double echoroom_Power(const std::vector<float>& x, size_t from, size_t to);

// 10 log10(power(a) / power(b)) over [from, to).
double echoroom_RatioDb(const std::vector<float>& a, const std::vector<float>& b, size_t from,
                        size_t to);

#endif
