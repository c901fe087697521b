// A level-varying, multi-tone stereo programme for the reference-model tests of the adaptive
// components: sections of chosen length, level and balance, with sparse (low tones) or dense
// (added high tones: many peaks a block) content, stepping or gliding from one level to the
// next, so that attacks, releases, holds, silences and ramps all happen in one run.
//
// The tones are made in double and rounded once, so every run of a test feeds the component
// and its model the same float samples.
#ifndef FXCORE_TESTS_LEVEL_PROGRAMME_H
#define FXCORE_TESTS_LEVEL_PROGRAMME_H

#include <cmath>
#include <cstdint>
#include <vector>

namespace level_programme {

struct Section {
    int32_t length;   // samples
    float left;       // peak level of the left channel's tone mix
    float right;      // peak level of the right channel's tone mix
    bool dense;       // add the high tones (many local maxima a block)
    bool glide;       // glide from the previous level over the section's first quarter
    float antiPhase;  // 0: right carries its own mix; 1: the inverted left mix; -1: the left mix
    float noise = 0.03f;  // level of the added noise, relative to the tone mix
};

struct Stereo {
    std::vector<float> l;
    std::vector<float> r;
};

inline Stereo Make(double fs, const std::vector<Section>& sections, uint32_t seed = 1) {
    constexpr double kTwoPi = 6.283185307179586;
    static const double kLow[3] = {97.0, 233.0, 587.0};
    static const double kHigh[2] = {4987.0, 7411.0};
    Stereo out;
    uint32_t noise = seed;
    double prevL = 0.0, prevR = 0.0;
    int64_t t = 0;
    for (const Section& s : sections) {
        const int32_t glide = s.glide ? s.length / 4 : 0;
        for (int32_t i = 0; i < s.length; ++i, ++t) {
            double gl = s.left, gr = s.right;
            if (i < glide) {
                const double f = static_cast<double>(i) / glide;
                gl = prevL + (s.left - prevL) * f;
                gr = prevR + (s.right - prevR) * f;
            }
            double ml = 0.0, mr = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double ph = kTwoPi * kLow[k] * static_cast<double>(t) / fs;
                ml += std::sin(ph + 0.3 * k) / 3.0;
                mr += std::sin(ph + 1.1 + 0.7 * k) / 3.0;
            }
            if (s.dense) {
                ml *= 0.4;
                mr *= 0.4;
                for (int k = 0; k < 2; ++k) {
                    const double ph = kTwoPi * kHigh[k] * static_cast<double>(t) / fs;
                    ml += 0.3 * std::sin(ph + 0.5 * k);
                    mr += 0.3 * std::sin(ph + 2.0 + 0.5 * k);
                }
            }
            noise = noise * 1664525u + 1013904223u;
            const double nz = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * s.noise;
            ml += nz;
            mr += nz * 0.5;
            const double rightMix = (1.0 - std::fabs(s.antiPhase)) * mr - s.antiPhase * ml;
            out.l.push_back(static_cast<float>(gl * ml));
            out.r.push_back(static_cast<float>(gr * rightMix));
        }
        prevL = s.left;
        prevR = s.right;
    }
    return out;
}

}  // namespace level_programme

#endif
