// Parametric-EQ band designs and band-set cascades.
#include "dsp/design/design_peq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/common/orv_alloc.h"
#include "dsp/design/design_butterworth.h"

namespace {

// Turns equaliser bands into second-order sections, alone, as a float cascade or as a quantised
// fixed-point set. design_Biquad computes one section in double and rounds only the five results
// to float; design_PeqFloat checks the band frequency, calls it per band and appends the final
// gain. The fixed-point entry points share PeqFixed, which runs that float design in the caller's
// work area, scales it there and then quantises into the output. No state survives a call.
constexpr double kPi = 3.14159265358979323846;
constexpr double kShelfFloor = 0.0081;  // keeps the shelf's root real and its poles apart

using Quantizer = void (*)(const float*, int32_t, void*);

int32_t PeqFixed(const design_PeqBandSet* set, void* out, void* work, Quantizer quantize,
                 bool tie16) {
    if (set == nullptr || out == nullptr || work == nullptr) return ORV_ERR_RANGE;
    const int32_t n = set->nBands;
    // An empty set is refused here because the float design would accept it and return a bare
    // gain, leaving no section to quantise.
    if (n < 1 || set->bands == nullptr) return ORV_ERR_RANGE;
    float* cascade = static_cast<float*>(orv_AlignPtr8(work));

    // The output is first written by the quantiser, so a band that fails here leaves it untouched.
    const int32_t status = design_PeqFloat(set, cascade);
    if (status != ORV_OK) return status;
    // The scratch starts just past the cascade: with n = 3 the sections fill floats 0 to 14, the
    // gain is float 15 and the scratch begins at 16.
    design_ScaleCascadeL1(cascade, n, cascade + 5 * n + 1);
    quantize(cascade, 2 * n, out);  // order 2n: n second-order sections
    // Quantising b0 and b1 separately can break their exact ratio. Under nearest rounding, 100.4
    // and 200.8 become 100 and 201, which moves the low-pass double zero off Nyquist. Section i
    // belongs to band i, so the band type selects the tie.
    if (tie16) {
        for (int32_t i = 0; i < n; ++i) {
            switch (set->bands[i].type) {
                case DESIGN_PEQ_LOWPASS:
                    design_FixNumerators16(out, i, DESIGN_TIE_LOWPASS);
                    break;
                case DESIGN_PEQ_HIGHPASS:
                    design_FixNumerators16(out, i, DESIGN_TIE_HIGHPASS);
                    break;
                case DESIGN_PEQ_BANDPASS:
                    design_FixNumerators16(out, i, DESIGN_TIE_BANDPASS);
                    break;
                default:
                    break;
            }
        }
    }
    return ORV_OK;
}

}  // namespace

int32_t design_Biquad(const design_PeqBand* b, int32_t fs, float* out) {
    if (b == nullptr || out == nullptr) return ORV_ERR_RANGE;
    // Later code relies on this range check: the default case below can then only be the plain
    // gain.
    if (b->type < 0 || b->type >= DESIGN_PEQ_TYPE_COUNT) return ORV_ERR_UNSUPPORTED;

    const double A = std::pow(10.0, static_cast<double>(b->gainDb) / 20.0);
    // R is the square root of the linear gain: 20 dB gives A = 10 and R = 3.162.
    const double R = std::sqrt(A);
    const double Q = b->Q;
    const double w = 2.0 * kPi * static_cast<double>(b->freq) / static_cast<double>(fs);
    const double c = std::cos(w);
    const double s = std::sin(w);
    double b0 = 0, b1 = 0, b2 = 0, c3 = 0, c4 = 0;

    switch (b->type) {
        case DESIGN_PEQ_PEAKING: {
            // M is 1 for a boost and A for a cut, which makes a cut the exact reciprocal of the
            // equal boost. The response at the centre frequency is A either way, and at A = 1 the
            // numerator equals the denominator.
            const double T = std::tan(w / (3.0 * Q));
            const double M = std::min(A, 1.0);
            const double d = M + T;
            b0 = (M + A * T) / d;
            b1 = -2.0 * M * c / d;
            b2 = (M - A * T) / d;
            c3 = 2.0 * M * c / d;
            c4 = (T - M) / d;
            break;
        }
        case DESIGN_PEQ_LOW_SHELF:
        case DESIGN_PEQ_HIGH_SHELF: {
            // A steep slope with a large gain makes the radicand negative: Q = 4 and A = 10 give
            // -0.75 * 11 + 6.32 = -1.93, so the floor applies and beta becomes 0.09 * s.
            const double beta =
                s * std::sqrt(std::max(kShelfFloor, (1.0 / Q - 1.0) * (A + 1.0) + 2.0 * R));
            if (b->type == DESIGN_PEQ_LOW_SHELF) {
                const double d = (R + 1.0) + (R - 1.0) * c + beta;
                b0 = R * ((R + 1.0) - (R - 1.0) * c + beta) / d;
                b1 = 2.0 * R * ((R - 1.0) - (R + 1.0) * c) / d;
                b2 = R * ((R + 1.0) - (R - 1.0) * c - beta) / d;
                c3 = 2.0 * ((R - 1.0) + (R + 1.0) * c) / d;
                c4 = -((R + 1.0) + (R - 1.0) * c - beta) / d;
            } else {
                // This is the low shelf with c negated and the signs of b1 and c3 flipped, which
                // mirrors the response about a quarter of the sample rate. Changes to one branch
                // need the matching change in the other.
                const double e = (R + 1.0) - (R - 1.0) * c + beta;
                b0 = R * ((R + 1.0) + (R - 1.0) * c + beta) / e;
                b1 = -2.0 * R * ((R - 1.0) + (R + 1.0) * c) / e;
                b2 = R * ((R + 1.0) + (R - 1.0) * c - beta) / e;
                c3 = -2.0 * ((R - 1.0) - (R + 1.0) * c) / e;
                c4 = -((R + 1.0) - (R - 1.0) * c - beta) / e;
            }
            break;
        }
        case DESIGN_PEQ_LOWPASS:
        case DESIGN_PEQ_HIGHPASS: {
            const double alpha = s / (2.0 * A);
            const double a0 = 1.0 + alpha;
            if (b->type == DESIGN_PEQ_LOWPASS) {
                b0 = (1.0 - c) / (2.0 * a0);
                b1 = (1.0 - c) / a0;
            } else {
                b0 = (1.0 + c) / (2.0 * a0);
                b1 = -(1.0 + c) / a0;
            }
            b2 = b0;
            c3 = 2.0 * c / a0;
            // c3 and c4 are the negated denominator coefficients, so the filter adds the feedback
            // terms.
            c4 = -(1.0 - alpha) / a0;
            break;
        }
        case DESIGN_PEQ_BANDPASS:
        case DESIGN_PEQ_ALLPASS:
        case DESIGN_PEQ_NOTCH:
        case DESIGN_PEQ_PEAKING2: {
            const double alpha = s / (2.0 * Q);
            if (b->type == DESIGN_PEQ_PEAKING2) {
                // Dividing by R splits the gain evenly between zeros and poles: A = 4 gives ap =
                // alpha / 2 and ap * A = 2 * alpha, and A = 1/4 swaps the two.
                const double ap = alpha / R;
                b0 = (1.0 + ap * A) / (1.0 + ap);
                b1 = -2.0 * c / (1.0 + ap);
                b2 = (1.0 - ap * A) / (1.0 + ap);
                c3 = 2.0 * c / (1.0 + ap);
                c4 = -(1.0 - ap) / (1.0 + ap);
                break;
            }
            const double a0 = 1.0 + alpha;
            if (b->type == DESIGN_PEQ_BANDPASS) {
                b0 = A * alpha / a0;
                b1 = 0.0;
                b2 = -b0;
            } else if (b->type == DESIGN_PEQ_ALLPASS) {
                // The numerator is the denominator in reverse order times A, so the magnitude is A
                // at all frequencies and only the phase varies.
                b0 = A * (1.0 - alpha) / a0;
                b1 = -2.0 * A * c / a0;
                b2 = A;
            } else {
                b0 = 1.0 / a0;
                b1 = -2.0 * c / a0;
                b2 = b0;
            }
            c3 = 2.0 * c / a0;
            c4 = -(1.0 - alpha) / a0;
            break;
        }
        default:  // DESIGN_PEQ_GAIN
            b0 = A;
            break;
    }

    out[0] = static_cast<float>(b0);
    out[1] = static_cast<float>(b1);
    out[2] = static_cast<float>(b2);
    out[3] = static_cast<float>(c3);
    out[4] = static_cast<float>(c4);
    if (b->invert != 0) {
        // Only the numerator changes sign. Negating c3 and c4 too would move the poles, and the
        // numerator ratios used by the 16-bit ties survive the sign change.
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
    }
    return ORV_OK;
}

int32_t design_PeqFloat(const design_PeqBandSet* set, float* out) {
    if (set == nullptr || out == nullptr) return ORV_ERR_RANGE;
    const int32_t n = set->nBands;
    if (n <= 0) {
        out[0] = 1.0f;
        return ORV_OK;
    }
    if (set->bands == nullptr) return ORV_ERR_RANGE;
    // The integer quotient rounds down for an odd rate: 11025 gives 5512, so a band at exactly
    // 5512 Hz is refused.
    const float nyquist = static_cast<float>(set->fs / 2);
    for (int32_t i = 0; i < n; ++i) {
        const design_PeqBand& b = set->bands[i];
        if (b.freq >= nyquist) return ORV_ERR_RANGE;
        const int32_t status = design_Biquad(&b, set->fs, out + 5 * i);
        if (status != ORV_OK) return status;
    }
    out[5 * n] = 1.0f;
    return ORV_OK;
}

int32_t design_PeqFixed32(const design_PeqBandSet* set, void* out, void* work) {
    return PeqFixed(set, out, work, design_QuantizeFixed32, false);
}

int32_t design_PeqFixed16(const design_PeqBandSet* set, void* out, void* work) {
    return PeqFixed(set, out, work, design_QuantizeFixed16, true);
}

int32_t design_PeqFixed24(const design_PeqBandSet* set, void* out, void* work) {
    return PeqFixed(set, out, work, design_QuantizeFixed24, false);
}
