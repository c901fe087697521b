// Bass speaker-tuning designs (design toolkit, see design.h).
//
// design_BassPair writes the 22-float custom speaker block of the LVHD bass enhancer from an
// audio and an analysis speaker frequency; design_BassSpeakerTuning writes the 33-float
// speaker record of the extended bass engine from a speaker frequency and three controls in
// 0 ... 1. The constants are empirical: the character of the designs changes at fixed speaker
// frequencies. Feedback terms are stored negated (orv_common.h).
#ifndef DESIGN_BASS_H
#define DESIGN_BASS_H

#include <cstdint>

#include "dsp/common/orv_types.h"

// Words of design_BassTuning.
enum : int32_t {
    DESIGN_TUNING_LOWPASS = 0,   // first-order {b0, b1, c2}, then second-order {b0 ... c4}
    DESIGN_TUNING_HIGHPASS = 8,  // same layout
    DESIGN_TUNING_PEAK1 = 16,    // second-order section
    DESIGN_TUNING_PEAK2 = 21,    // second-order section
    DESIGN_TUNING_SHELF = 26,    // first-order {b0, b1, c2}
    DESIGN_TUNING_SPEAKER_HZ = 29,
    DESIGN_TUNING_TEMPORAL_GAIN = 30,
    DESIGN_TUNING_HIGHPASS_RATIO = 31,
    DESIGN_TUNING_EXTENDED_BASS = 32,
    DESIGN_TUNING_WORDS = 33
};

// The extended bass engine's speaker record.
struct design_BassTuning {
    float words[DESIGN_TUNING_WORDS];
};

// Floats of design_BassPair's block: sections for the audio frequency (0-7), for the analysis
// frequency (8-15), the audio frequency's all-pass section and its gain 1.0 (16-21).
inline constexpr int32_t DESIGN_BASS_PAIR_FLOATS = 22;

// Both frequencies widened to double. The all-pass words stay as they were when its frequency
// reaches fs / 2; a rate of 0 or less writes nothing.
void design_BassPair(float audioHz, float analysisHz, int32_t fs, float* out);

// 8 floats: low-pass {a, b}, resonator 1 {g, p, q}, resonator 2 {g, p, q}; each resonator
// g * (1 - z^-2) / (1 - p z^-1 - q z^-2) has its design magnitude at its frequency.
void design_BassSections(double speakerHz, int32_t fs, float* out);

// 6 floats: the all-pass band above the speaker and the gain 1.0; nothing is written when the
// band reaches fs / 2 (integer quotient).
void design_BassAllpass(double speakerHz, int32_t fs, float* out);

// The 33 words of a design_BassTuning. ORV_ERR_RANGE, nothing written, when a control lies
// outside 0 ... 1 or the rate is 0.
int32_t design_BassSpeakerTuning(uint32_t speakerHz, float temporalGain, float highPassRatio,
                                 float extendedBassLevel, uint32_t fs, float* out);

// The three parts of the tuning, in single precision.
// Low-pass (s + 1)(s^2 + sqrt2 s + 1) below and high-pass above the speaker, 8 floats each;
// a ratio below 0.05 leaves the high-pass first-order.
void design_SpeakerCrossover(float* lowPass, float* highPass, uint32_t speakerHz, uint32_t fs,
                             float highPassRatio);
// Two peaking boosts of linear gain temporalGain + 1 (more above 100 Hz); identity sections
// when that gain is 1.
void design_SpeakerResonators(float* res1, float* res2, float temporalGain, uint32_t speakerHz,
                              uint32_t fs, float extendedBassLevel);
// First-order shelf, gain 1 at 0 Hz rising towards half the rate.
void design_SpeakerFirstOrder(float* out, float temporalGain, uint32_t speakerHz, uint32_t fs);

#endif
