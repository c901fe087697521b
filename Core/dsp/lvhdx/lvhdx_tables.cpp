// Constant tables of the extended bass engine, all built once when the library loads: the
// speaker records of each rate, the per-rate shelf and rate constants, the comfort signal of
// silent blocks and the decay factors of the level history.
#include "dsp/lvhdx/lvhdx_tables.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

constexpr uint32_t kSpeakerHz[LVHDX_SPEAKERS] = {40,  60,  100, 120, 150, 200,
                                                 250, 300, 400, 500, 600};
constexpr uint32_t kRates[LVHDX_RATES] = {48000, 44100, 32000};

// The built-in records are the speaker design at the default controls: temporal gain
// 0.3335214 (the default bass level), high-pass ratio 0.5, extended-bass level 0.8. Words
// 29 ... 32 then carry the speaker frequency, 1 + the temporal gain, the ratio and the level.
struct SpeakerTables {
    design_BassTuning records[LVHDX_RATES][LVHDX_SPEAKERS];
    const design_BassTuning* pointers[LVHDX_RATES][LVHDX_SPEAKERS];
};

SpeakerTables BuildSpeakerTables() {
    SpeakerTables t{};
    for (int32_t r = 0; r < LVHDX_RATES; ++r) {
        for (int32_t i = 0; i < LVHDX_SPEAKERS; ++i) {
            float* w = t.records[r][i].words;
            design_BassSpeakerTuning(kSpeakerHz[i], 0.3335214f, 0.5f, 0.8f, kRates[r], w);
            w[DESIGN_TUNING_SPEAKER_HZ] = static_cast<float>(kSpeakerHz[i]);
            w[DESIGN_TUNING_TEMPORAL_GAIN] = 1.3335215f;
            w[DESIGN_TUNING_HIGHPASS_RATIO] = 0.5f;
            w[DESIGN_TUNING_EXTENDED_BASS] = 0.8f;
            t.pointers[r][i] = &t.records[r][i];
        }
    }
    return t;
}

const SpeakerTables kSpeakers = BuildSpeakerTables();

// Rate constant and analysis shelf {b0, b1, c2} of each rate, as single-precision bits.
constexpr uint32_t kRateBits[LVHDX_RATES][4] = {
    {0x3EB8AA0Du, 0x3F8000B4u, 0xBF4B2E2Eu, 0x3F59E517u},  // 48000 Hz
    {0x3EB03225u, 0x3F7FFC92u, 0xBF411502u, 0x3F54B47Bu},  // 44100 Hz
    {0x3EACF915u, 0x3F847B8Eu, 0xBF51ADEBu, 0x3F5AA508u},  // 32000 Hz
};

struct RateTables {
    float rateConstant[LVHDX_RATES];
    float shelf[LVHDX_RATES][3];
};

RateTables BuildRateTables() {
    RateTables t{};
    for (int32_t r = 0; r < LVHDX_RATES; ++r) {
        t.rateConstant[r] = FromBits(kRateBits[r][0]);
        for (int32_t k = 0; k < 3; ++k) t.shelf[r][k] = FromBits(kRateBits[r][k + 1]);
    }
    return t;
}

const RateTables kRateTables = BuildRateTables();

// The comfort signal: a smooth noise sequence of the order of 1e-7. Its first eight values
// are fixed; the other 248 come from a seeded linear congruential generator through a
// one-pole smoother (pole 0.9), standardised and mapped affinely so that the whole table has
// mean 4.59e-8 and RMS 1.096e-7, with its smallest and largest values pinned to -1.6804e-7
// and 2.9114e-7 at the generator's own extremes. A seed whose mapped values would leave that
// range is skipped; the search is deterministic, so every load builds the same table.
constexpr float kComfortHead[8] = {1.58764e-7f, 1.36084e-7f, 1.42063e-7f, 1.69486e-7f,
                                   1.83095e-7f, 1.7196e-7f,  1.54641e-7f, 1.46187e-7f};
constexpr double kComfortMin = -1.6804e-7;
constexpr double kComfortMax = 2.9114e-7;
constexpr double kComfortMean = 4.59e-8;
constexpr double kComfortRms = 1.096e-7;

bool TryComfort(uint32_t seed, std::array<float, LVHDX_COMFORT_LENGTH>* out) {
    constexpr int32_t kHead = 8;
    constexpr int32_t kTail = LVHDX_COMFORT_LENGTH - kHead;
    double raw[kTail];
    uint32_t state = seed;
    double y = 0.0;
    for (int32_t i = -32; i < kTail; ++i) {  // 32 warm-up steps of the smoother
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        y = 0.9 * y + 0.1 * u;
        if (i >= 0) raw[i] = y;
    }
    int32_t lo = 0;
    int32_t hi = 0;
    for (int32_t i = 1; i < kTail; ++i) {
        if (raw[i] < raw[lo]) lo = i;
        if (raw[i] > raw[hi]) hi = i;
    }
    // Sums still owed by the free values once the head and the two pinned extremes count.
    double sum = 0.0;
    double sumSq = 0.0;
    for (float v : kComfortHead) {
        sum += v;
        sumSq += static_cast<double>(v) * v;
    }
    sum += kComfortMin + kComfortMax;
    sumSq += kComfortMin * kComfortMin + kComfortMax * kComfortMax;
    const int32_t freeCount = kTail - 2;
    const double mean = (LVHDX_COMFORT_LENGTH * kComfortMean - sum) / freeCount;
    const double var =
        (LVHDX_COMFORT_LENGTH * kComfortRms * kComfortRms - sumSq) / freeCount - mean * mean;
    if (!(var > 0.0)) return false;
    double rawMean = 0.0;
    for (int32_t i = 0; i < kTail; ++i) {
        if (i != lo && i != hi) rawMean += raw[i];
    }
    rawMean /= freeCount;
    double rawVar = 0.0;
    for (int32_t i = 0; i < kTail; ++i) {
        if (i != lo && i != hi) rawVar += (raw[i] - rawMean) * (raw[i] - rawMean);
    }
    rawVar /= freeCount;
    const double scale = std::sqrt(var / rawVar);
    for (int32_t k = 0; k < kHead; ++k) (*out)[static_cast<size_t>(k)] = kComfortHead[k];
    for (int32_t i = 0; i < kTail; ++i) {
        double v;
        if (i == lo) {
            v = kComfortMin;
        } else if (i == hi) {
            v = kComfortMax;
        } else {
            v = mean + scale * (raw[i] - rawMean);
            if (!(v > kComfortMin * 0.999 && v < kComfortMax * 0.999)) return false;
        }
        (*out)[static_cast<size_t>(kHead + i)] = static_cast<float>(v);
    }
    return true;
}

std::array<float, LVHDX_COMFORT_LENGTH> BuildComfort() {
    std::array<float, LVHDX_COMFORT_LENGTH> t{};
    for (uint32_t seed = 1; seed < 100000u; ++seed) {
        if (TryComfort(seed, &t)) break;
    }
    return t;
}

const std::array<float, LVHDX_COMFORT_LENGTH> kComfort = BuildComfort();

// base^e for e >= 0 by repeated squaring, in single precision.
float PowInt(float base, int32_t e) {
    float result = 1.0f;
    while (e > 0) {
        if (e & 1) result *= base;
        base *= base;
        e >>= 1;
    }
    return result;
}

// The level history divides the entry of age j by 1.00002^j in every block; the divisors are
// constants, worked out once here instead of in every block.
std::array<float, LVHDX_HISTORY> BuildDecay() {
    std::array<float, LVHDX_HISTORY> f{};
    for (int32_t j = 0; j < LVHDX_HISTORY; ++j) f[static_cast<size_t>(j)] = PowInt(1.00002f, j);
    return f;
}

const std::array<float, LVHDX_HISTORY> kDecay = BuildDecay();

int32_t RateIndex(uint32_t rate) {
    for (int32_t r = 0; r < LVHDX_RATES; ++r) {
        if (kRates[r] == rate) return r;
    }
    return -1;
}

}  // namespace

const design_BassTuning* const* lvhdx_GetSpeakerTable(uint32_t rate) {
    const int32_t r = RateIndex(rate);
    return r < 0 ? nullptr : kSpeakers.pointers[r];
}

const float* lvhdx_RateShelf(uint32_t rate) {
    const int32_t r = RateIndex(rate);
    return r < 0 ? nullptr : kRateTables.shelf[r];
}

float lvhdx_RateConstant(uint32_t rate) {
    const int32_t r = RateIndex(rate);
    return r < 0 ? 0.0f : kRateTables.rateConstant[r];
}

const float* lvhdx_GetComfortTable() {
    return kComfort.data();
}

const float* lvhdx_GetHistoryDecay() {
    return kDecay.data();
}

uint32_t lvhdx_SpeakerHz(uint32_t size) {
    return size < LVHDX_SPEAKERS ? kSpeakerHz[size] : 0u;
}
