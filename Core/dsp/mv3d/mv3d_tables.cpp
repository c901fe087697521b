// orv_mv3d's tuned per-rate values.
#include "dsp/mv3d/mv3d.h"

// Per-rate values of the engine: a 2 ms analysis window, the trackers' attack and release
// coefficients, the network's output EQ (lifts the top of the band by about 3 dB) and the
// surround boost's two peaking sections on the mid signal (about +2 dB near 710 Hz and about
// +5 dB near 205 Hz).
namespace {

const mv3d_RateValues kRates[3] = {
    {48000,
     96,
     0.991074979f,
     0.999652803f,
     {1.34116638f, -1.15558052f, 0.30216065f, 0.77070868f, -0.211883917f},
     {1.00741243f, -1.93438399f, 0.935332239f, 1.93438399f, -0.942744672f},
     {1.00425839f, -1.98835468f, 0.984798551f, 1.98835468f, -0.989056945f}},
    {44100,
     88,
     0.990074992f,
     0.999602795f,
     {1.33465993f, -1.04639089f, 0.253606975f, 0.686152339f, -0.180228904f},
     {1.00804794f, -1.92795694f, 0.929787457f, 1.92795694f, -0.937835455f},
     {1.00463271f, -1.98726344f, 0.983462155f, 1.98726344f, -0.988094926f}},
    {32000,
     64,
     0.986999989f,
     0.999450028f,
     {1.25f, -0.107138917f, 0.281621128f, -0.0507165827f, -0.211883917f},
     {1.01096559f, -1.89677036f, 0.904334128f, 1.89677036f, -0.915299654f},
     {1.00637019f, -1.98205447f, 0.977259755f, 1.98205447f, -0.983630002f}},
};

}  // namespace

const mv3d_RateValues* mv3d_GetRateValues(int32_t rate) {
    for (const mv3d_RateValues& v : kRates)
        if (v.rate == rate) return &v;
    return nullptr;
}
