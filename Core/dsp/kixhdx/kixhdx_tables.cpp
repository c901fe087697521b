// The built-in design records of the three rates, designed once on first use.
#include <cstring>

#include "dsp/design/design_butterworth.h"
#include "dsp/kixhdx/kixhdx.h"

namespace {

constexpr float kCrossoverHz = 650.0f;
constexpr float kEqCornerHz = 200.0f;
constexpr int32_t kEqOrder = KIXHDX_DEFAULT_EQ_ORDER;
constexpr int32_t kCrossoverSections = (KIXHDX_CROSSOVER_ORDER + 1) / 2;
constexpr int32_t kEqSections = (kEqOrder + 1) / 2;

struct BuiltIn {
    float lowpass[common_CascadeFloats(kCrossoverSections)];
    float highpass[common_CascadeFloats(kCrossoverSections)];
    float eq[common_CascadeFloats(kEqSections)];
    kixhdx_RateConfig config;
};

// The Butterworth designs emit their sections from the highest Q down; the stored records
// run the lowest Q first, so the early partial cascades peak least.
void ReverseSections(float* cascade, int32_t sections) {
    for (int32_t i = 0, j = sections - 1; i < j; ++i, --j) {
        float t[5];
        std::memcpy(t, cascade + 5 * i, sizeof(t));
        std::memcpy(cascade + 5 * i, cascade + 5 * j, sizeof(t));
        std::memcpy(cascade + 5 * j, t, sizeof(t));
    }
}

void Finish(float* cascade, int32_t sections) {
    float scratch[design_ScaleScratchFloats(kEqSections)];
    ReverseSections(cascade, sections);
    design_ScaleCascadeL1(cascade, sections, scratch);
}

// Fills a record in place: its config points into its own arrays.
void Design(int32_t rate, BuiltIn* b) {
    // The same split of the crossover frequency as the flagship utility's crossover designs.
    const float f = kCrossoverHz;
    design_ButterworthLowpass(f - f / 7.0f, KIXHDX_CROSSOVER_ORDER, rate, b->lowpass);
    design_ButterworthHighpass(f + f / 7.0f, KIXHDX_CROSSOVER_ORDER, rate, b->highpass);
    design_ButterworthHighpass(kEqCornerHz, kEqOrder, rate, b->eq);
    Finish(b->lowpass, kCrossoverSections);
    Finish(b->highpass, kCrossoverSections);
    Finish(b->eq, kEqSections);
    b->config.lowpass = b->lowpass;
    b->config.highpass = b->highpass;
    b->config.eqOrder = static_cast<uint32_t>(kEqOrder);
    b->config.eq = b->eq;
}

}  // namespace

const kixhdx_RateConfig* kixhdx_BuiltInConfig(int32_t sampleRate) {
    static const BuiltIn* const kRecords = [] {
        static BuiltIn records[3];
        const int32_t rates[3] = {48000, 44100, 32000};
        for (int i = 0; i < 3; ++i) Design(rates[i], &records[i]);
        return records;
    }();
    return orv_ForRate(sampleRate, &kRecords[0].config, &kRecords[1].config, &kRecords[2].config);
}
