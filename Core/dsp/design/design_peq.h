// Parametric-EQ section design (design toolkit, see design.h).
//
// One second-order section per band, designed in double precision and stored as floats in the
// convention of orv_common.h; band sets become a float cascade (one section per band, in band
// order, then the final gain 1.0) or an L1-scaled fixed-point set (design_butterworth.h).
#ifndef DESIGN_PEQ_H
#define DESIGN_PEQ_H

#include <cstdint>

#include "dsp/common/orv_types.h"

enum : int32_t {
    DESIGN_PEQ_PEAKING = 0,  // "Traditional": tangent-warped, boost and cut mirror images
    DESIGN_PEQ_LOW_SHELF = 1,
    DESIGN_PEQ_HIGH_SHELF = 2,
    DESIGN_PEQ_LOWPASS = 3,   // Q carried in gainDb: Q = 10^(gainDb / 20)
    DESIGN_PEQ_HIGHPASS = 4,  // likewise
    DESIGN_PEQ_BANDPASS = 5,
    DESIGN_PEQ_ALLPASS = 6,
    DESIGN_PEQ_NOTCH = 7,
    DESIGN_PEQ_PEAKING2 = 8,
    DESIGN_PEQ_GAIN = 9,
    DESIGN_PEQ_TYPE_COUNT = 10
};

struct design_PeqBand {
    int32_t type;
    float freq;      // centre or corner frequency, Hz
    float Q;         // quality factor; the shelf slope for the shelves; unused by 3, 4 and 9
    float gainDb;    // gain; the Q of types 3 and 4
    int32_t invert;  // non-zero: the section's polarity is inverted
};

struct design_PeqBandSet {
    int32_t nBands;
    design_PeqBand* bands;
    int32_t fs;
};

// Writes {b0, b1, b2, c3, c4} of one band. A type outside 0 ... 9 writes nothing and returns
// ORV_ERR_UNSUPPORTED; otherwise ORV_OK. No frequency check (the band sets make it).
int32_t design_Biquad(const design_PeqBand* b, int32_t fs, float* out);

// n sections and the final gain 1.0 (5 * n + 1 floats); n <= 0 writes only the gain 1.0.
// Bands are designed in order; the first band at or above fs / 2 (integer quotient) returns
// ORV_ERR_RANGE and the first band of an unknown type ORV_ERR_UNSUPPORTED, the sections of the
// earlier bands already written.
int32_t design_PeqFloat(const design_PeqBandSet* set, float* out);

// Float design into the work area, L1 scaling and quantisation into a set of 32, 16 or 24
// bits for n >= 1 bands; the work area holds design_FixedWorkBytes(n) bytes. The float
// design's status is passed on; no bands: ORV_ERR_RANGE, nothing written. 16-bit sets tie the
// numerators of low-pass (q1 = 2 * q0), high-pass (q1 = -2 * q0) and band-pass bands (q1 = 0,
// q2 = -q0), saturating.
int32_t design_PeqFixed32(const design_PeqBandSet* set, void* out, void* work);
int32_t design_PeqFixed16(const design_PeqBandSet* set, void* out, void* work);
int32_t design_PeqFixed24(const design_PeqBandSet* set, void* out, void* work);

#endif
