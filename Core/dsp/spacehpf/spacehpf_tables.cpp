// Per-rate presets of the space high-pass filter: second-order Butterworth high-passes by the
// bilinear transform with the tangent prewarp.
#include <cmath>

#include "dsp/spacehpf/spacehpf.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cutoff each index is designed at. Three slots hold a neighbour's design: 240 Hz at
// 44100 Hz and 120 Hz and 300 Hz at 32000 Hz.
constexpr float kHz48[spacehpf_kPresetCount] = {80, 120, 200, 240, 300, 400, 500, 600, 800};
constexpr float kHz44[spacehpf_kPresetCount] = {80, 120, 200, 200, 300, 400, 500, 600, 800};
constexpr float kHz32[spacehpf_kPresetCount] = {80, 80, 200, 240, 240, 400, 500, 600, 800};

void DesignHighpass(double fc, double fs, float* out) {
    const double k = std::tan(kPi * fc / fs);
    const double r2 = std::sqrt(2.0);
    const double b0 = 1.0 / (1.0 + r2 * k + k * k);
    out[0] = static_cast<float>(b0);
    out[1] = static_cast<float>(-2.0 * b0);
    out[2] = static_cast<float>(b0);
    out[3] = static_cast<float>(2.0 * (1.0 - k * k) * b0);
    out[4] = static_cast<float>(-(1.0 - r2 * k + k * k) * b0);
    out[5] = 1.0f;
}

spacehpf_RateTable Build(int32_t rate, const float* hz) {
    spacehpf_RateTable t{};
    t.rate = rate;
    for (uint32_t k = 0; k < spacehpf_kPresetCount; ++k) {
        t.designHz[k] = hz[k];
        DesignHighpass(hz[k], static_cast<double>(rate), t.sets[k]);
    }
    return t;
}

}  // namespace

const spacehpf_RateTable* spacehpf_GetRateTable(int32_t rate) {
    static const spacehpf_RateTable k48 = Build(48000, kHz48);
    static const spacehpf_RateTable k44 = Build(44100, kHz44);
    static const spacehpf_RateTable k32 = Build(32000, kHz32);
    return orv_ForRate(rate, &k48, &k44, &k32);
}
