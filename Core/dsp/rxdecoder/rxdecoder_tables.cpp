// Per-rate constants of the matrix-surround decoder: the analysis window, the gain ramp and
// the envelope weighting filter {b0, b1, c2} (a first-order high-pass, feedback stored
// negated). The window is about 2.9 ms at every rate and the ramp half of it. The 48000 Hz
// filter keeps the pole it was voiced with, the same as at 44100 Hz.
#include "dsp/rxdecoder/rxdecoder.h"

namespace {

constexpr rxdecoder_RateData kRates[] = {
    {48000, 139, 69, 69.0f, 0.014492754f, {-0.00695628719f, 0.00695628719f, 0.933847845f}},
    {44100, 128, 64, 64.0f, 0.015625f, {-0.00755409291f, 0.00755409291f, 0.933847845f}},
    {32000, 92, 46, 46.0f, 0.021739131f, {-0.010380202f, 0.010380202f, 0.909957111f}},
};

}  // namespace

const rxdecoder_RateData* rxdecoder_GetRateData(int32_t sampleRate) {
    for (const rxdecoder_RateData& r : kRates)
        if (r.rate == sampleRate) return &r;
    return nullptr;
}
