// Per-rate data of the dialogue enhancer.
#include <cmath>

#include "dsp/voxa/voxa.h"

namespace {

struct Filters {
    int32_t rate;
    int32_t lagCount;
    common_BiquadCoefs presence;   // zero at 0 Hz, about +6 dB near 2 kHz
    common_BiquadCoefs sumFilter;  // band-pass, unit gain near 2 kHz
};

const Filters kFilters[3] = {
    {48000,
     8,
     {1.0f, -1.0f, 0.0f, 1.45091581f, -0.498912871f},
     {0.355446041f, 0.0f, -0.355446041f, 1.26020455f, -0.289107919f}},
    {44100,
     9,
     {1.0f, -1.0f, 0.0f, 1.44381833f, -0.492592037f},
     {0.379301161f, 0.0f, -0.379301161f, 1.20784903f, -0.241397679f}},
    {32000,
     11,
     {1.05633807f, -0.792253494f, -0.264084518f, 1.26065564f, -0.34676978f},
     {0.485269517f, 0.0f, -0.485269517f, 0.970539033f, -0.0294609498f}},
};

// One-pole smoothing pair whose decay per 256-sample block matches that of b at 48000 Hz.
void Pair(double b, double fs, float* pair) {
    const double old = std::pow(b, 48000.0 / fs);
    pair[0] = static_cast<float>(1.0 - old);
    pair[1] = static_cast<float>(old);
}

struct RateTable {
    voxa_RateData data[3];
    RateTable() {
        for (int i = 0; i < 3; ++i) {
            const Filters& f = kFilters[i];
            voxa_RateData& d = data[i];
            d.lagCount = f.lagCount;
            d.presence = f.presence;
            d.sumFilter = f.sumFilter;
            Pair(0.99, f.rate, d.release);
            Pair(0.75, f.rate, d.level);
            Pair(0.85, f.rate, d.attack);
        }
    }
};

}  // namespace

const voxa_RateData* voxa_GetRateData(int32_t sampleRate) {
    static const RateTable table;
    for (int i = 0; i < 3; ++i) {
        if (kFilters[i].rate == sampleRate) {
            return &table.data[i];
        }
    }
    return nullptr;
}
