// Per-rate data of the headphone virtualiser: the interaural delay and the four fixed
// sections {b0, b1, b2, c3, c4} (feedback stored negated).
//  T0: band-pass, peak near 3.9 kHz at -3 dB        (front, with the centre)
//  T1: notch near 1.15 kHz, -4 dB elsewhere         (front, with the centre)
//  T2: band-pass, peak near 2.65 kHz at -7 dB       (surround)
//  T3: notch near 14.5 kHz (15.4 kHz at 32000 Hz), -2 dB elsewhere (surround)
// The tuned values are kept as they were voiced; they follow no closed design formula.
#include "dsp/hporb/hporb.h"

namespace {

constexpr hporb_RateData kRate48 = {
    48000,
    26,
    {{0.0820172355f, 0.0f, -0.0820172355f, 1.54375708f, -0.767327011f},
     {0.625903428f, -1.23767674f, 0.625903428f, 1.96456623f, -0.986994982f},
     {0.0398989692f, 0.0f, -0.0398989692f, 1.71222889f, -0.820678771f},
     {0.662686527f, 0.425444454f, 0.662686527f, -0.538537264f, -0.677687407f}},
};

constexpr hporb_RateData kRate44 = {
    44100,
    24,
    {{0.0884436518f, 0.0f, -0.0884436518f, 1.48773122f, -0.749096036f},
     {0.625543654f, -1.23436296f, 0.625543654f, 1.95930624f, -0.985852957f},
     {0.0431090258f, 0.0f, -0.0431090258f, 1.67895007f, -0.806251585f},
     {0.653119206f, 0.625725389f, 0.653119206f, -0.792057455f, -0.653466344f}},
};

constexpr hporb_RateData kRate32 = {
    32000,
    17,
    {{0.11696703f, 0.0f, -0.11696703f, 1.20268977f, -0.668178618f},
     {0.623874903f, -1.21613419f, 0.623874903f, 1.93037164f, -0.980555296f},
     {0.0574827529f, 0.0f, -0.0574827529f, 1.5102092f, -0.741650522f},
     {0.611144185f, 1.2150296f, 0.611144185f, -1.53801215f, -0.547200501f}},
};

static_assert(kRate48.delay <= hporb_kMaxDelay && kRate44.delay <= hporb_kMaxDelay &&
                  kRate32.delay <= hporb_kMaxDelay,
              "every line fits its storage");

}  // namespace

const hporb_RateData* hporb_GetRateData(int32_t sampleRate) {
    return orv_ForRate(sampleRate, &kRate48, &kRate44, &kRate32);
}
