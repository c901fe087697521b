// Signals the echo-canceller benchmarks share: one synthetic room (speech-like far end, echo
// through a 1500-tap decaying response with a 200-sample bulk delay, microphone noise 30 dB
// below the echo), and the conversions the reference cancellers take.
#ifndef FXCORE_BENCH_AEC_ROOM_SIGNALS_H
#define FXCORE_BENCH_AEC_ROOM_SIGNALS_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "orv_echoroom.h"

struct AecBenchRoom {
    std::vector<float> far, echo, mic;
};

inline AecBenchRoom AecBenchMakeRoom(echoroom_Kind kind, size_t n, uint32_t seed) {
    AecBenchRoom r;
    r.far = echoroom_Source(kind, n, 0.1, seed);
    r.echo = echoroom_Convolve(r.far, echoroom_Impulse(200, 1500, 0.5, seed + 1));
    const double echoRms = std::sqrt(echoroom_Power(r.echo, 0, n));
    const std::vector<float> noise =
        echoroom_Source(echoroom_Kind::kWhite, n, echoRms * std::pow(10.0, -30.0 / 20), seed + 2);
    r.mic.resize(n);
    for (size_t i = 0; i < n; ++i) r.mic[i] = r.echo[i] + noise[i];
    return r;
}

inline std::vector<int16_t> AecBenchToInt16(const std::vector<float>& x) {
    std::vector<int16_t> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = std::round(static_cast<double>(x[i]) * 32768.0);
        y[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
    return y;
}

#endif
