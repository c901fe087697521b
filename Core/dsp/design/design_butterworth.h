// Butterworth designs and fixed-point coefficient sets (design toolkit, see design.h).
//
// Float cascades: S = (order + 1) / 2 sections and one final gain, 5 * S + 1 floats; an odd
// order puts the first-order section {b0, b1, 0, c3, 0} first. The designs are the bilinear
// transform, with the tangent prewarp, of the analogue Butterworth prototype.
//
// design_FixedCoefSet, a W-bit fixed-point coefficient set (W = 16, 24 or 32), is a packed
// array of signed words: per section {shift, q0, q1, q2, q3, q4}, then {shift, gain}. 16-bit
// sets use int16_t words (12 * S + 4 bytes); 24- and 32-bit sets use int32_t words, the 24-bit
// values sign-extended (24 * S + 8 bytes). shift counts the integer bits, sign included, of the
// section's largest coefficient; each coefficient c is held as q with c ~ q * 2^(shift - W).
//
// Fixed-point entry points need a work area of design_FixedWorkBytes(S) bytes (any alignment:
// the start is rounded up to 8 bytes inside). Nothing checks the sizes of out and work.
#ifndef DESIGN_BUTTERWORTH_H
#define DESIGN_BUTTERWORTH_H

#include <cstdint>

#include "dsp/common/orv_types.h"

inline constexpr int32_t design_FixedCoefSetBytes(int32_t bits, int32_t sections) {
    return bits == 16 ? 12 * sections + 4 : 24 * sections + 8;
}

// Float cascade (5 * S + 1) plus the scaling scratch (5 * S + 384), plus 8 bytes of alignment.
inline constexpr int32_t design_FixedWorkBytes(int32_t sections) {
    return (10 * sections + 385) * 4 + 8;
}

// Floats of the scaling scratch that design_ScaleCascadeL1 uses for S sections.
inline constexpr int32_t design_ScaleScratchFloats(int32_t sections) {
    return 5 * sections + 384;
}

// Word i of a W-bit set (for readers of the packed format), widened to 32 bits.
int32_t design_FixedWord(const void* set, int32_t bits, int32_t index);

// Low-pass and high-pass cascades at fc Hz for the rate fs. ORV_ERR_RANGE, nothing written,
// when fc is at or above fs / 2 (integer quotient) or the order is negative. Order 0 writes
// only the final gain 1.0.
int32_t design_ButterworthLowpass(float fc, int32_t order, int32_t fs, float* out);
int32_t design_ButterworthHighpass(float fc, int32_t order, int32_t fs, float* out);

// Design (type 0 low-pass, 1 high-pass), L1 scaling and quantisation into a W-bit set.
// ORV_ERR_RANGE before anything is written for another type, an order below 1 or a corner
// frequency the design refuses. 16-bit sets tie q1 of every second-order section to
// +-2 * q0 (saturated) so that the numerator keeps its exact shape after rounding.
int32_t design_HpfLpfFixed16(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work);
int32_t design_HpfLpfFixed24(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work);
int32_t design_HpfLpfFixed32(float fc, int32_t order, int32_t fs, int32_t type, void* out,
                             void* work);

// L1-norm scaling in place: measures, for every partial cascade (sections 0 ... i), the L1
// norms of the impulse response at the output and at both state words, divides section i's
// numerator by m_i / m_(i-1) (m = the largest of the three) and puts m_(S-1) into the final
// gain, so every partial cascade stays within +-1 while the whole response is unchanged.
// The measurement runs at least 11 chunks of 128 samples and stops at the first later chunk
// whose last-section output sums to 1.28e-10 or less, after DESIGN_L1_MAX_PASSES chunks, or
// as soon as that sum is no longer finite (a diverging design). A section whose norm is zero
// (the cascade is silent from there on) keeps its numerator, and later sections are scaled
// against the last non-zero norm; the final gain then is 0. S <= 0 changes nothing.
// scratch holds design_ScaleScratchFloats(S) floats.
inline constexpr int32_t DESIGN_L1_MAX_PASSES = 16384;
void design_ScaleCascadeL1(float* cascade, int32_t sections, void* scratch);

// Integer bits, sign included, that the value needs: 0 for 0, otherwise
// max(0, ceil(log2|c| + 1)), one more for an exact positive power of two. Evaluated in single
// precision; a negative value is measured by its magnitude without that extra bit.
int32_t design_IntegerBits(float c);

// Quantise S = (order + 1) / 2 sections and the final gain into a W-bit set; nothing is
// written for an order below 1. Rounds half away from zero and saturates.
void design_QuantizeFixed16(const float* cascade, int32_t order, void* out);
void design_QuantizeFixed24(const float* cascade, int32_t order, void* out);
void design_QuantizeFixed32(const float* cascade, int32_t order, void* out);

// Internal steps of the scaling, exposed for the band-set designs and for tests.
// Runs one section (transposed direct form II, no flush) over 128 samples in place and records
// the state words after every sample.
void design_RunSectionChunk(const float* section, float* state, float* chunk, float* traceS0,
                            float* traceS1);
float design_AbsSum128(const float* x);
// Divides each section's b0, b1, b2 by norms[i] / norms[i - 1] (norms[-1] = 1), skipping
// sections with a zero norm.
void design_ScaleSectionNumerators(float* cascade, int32_t sections, const float* norms);

// How design_FixNumerators16 ties the words of one section of a 16-bit set.
enum : int32_t {
    DESIGN_TIE_LOWPASS = 0,   // q1 = 2 * q0
    DESIGN_TIE_HIGHPASS = 1,  // q1 = -2 * q0
    DESIGN_TIE_BANDPASS = 2   // q1 = 0, q2 = -q0
};
// Applies the tie to section `section` of a 16-bit set; results beyond the 16-bit range
// saturate rather than wrap.
void design_FixNumerators16(void* set, int32_t section, int32_t tie);

#endif
