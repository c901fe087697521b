// orv_common: sample-buffer primitives every component runs on.
//
// Copies, gains, first- and second-order IIR sections in transposed direct form II and in
// direct form I, a cascade of second-order sections with a final gain, a direct-form FIR with
// history, and the record through which a component swaps a cascade's coefficients.
// Single precision, in place, no allocation, no state of their own: filter state lives in the
// caller's records. Sample counts are signed; a count of 0 or less processes nothing.
//
// Coefficient convention: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2) is stored
// as {b0, b1, b2, c3 = -a1, c4 = -a2}, so the recursions only add. A first-order section inside
// a cascade is {b0, b1, 0, c3, 0}; a cascade block is N sections followed by one final gain.
// At the end of every call the filters set IIR state words of magnitude below 1e-15 to zero.
#ifndef ORV_COMMON_H
#define ORV_COMMON_H

#include <cstdint>

#include "dsp/common/orv_types.h"

struct common_BiquadCoefs {
    float b0, b1, b2, c3, c4;
};

struct common_FirstOrderCoefs {
    float b0, b1, c2;
};

// A cascade block is 5 * N + 1 floats: N common_BiquadCoefs, then the final gain.
inline constexpr int32_t common_CascadeFloats(int32_t sections) {
    return 5 * sections + 1;
}

struct common_IirCascade {
    int32_t enable;      // tested by the owner; neither the setter nor the cascade reads it
    int32_t maxOrder;    // largest filter order the state was sized for
    int32_t sections;    // sections in use, (order + 1) / 2
    const float* coefs;  // current cascade block (not owned)
    float* state;        // 2 floats a section, (maxOrder + 1) / 2 sections
    int32_t live;        // leading sections that run: those up to the last non-unit one
    int32_t drain;       // sections the next block still runs after `live` shrank, else 0
};

static_assert(sizeof(common_BiquadCoefs) == 5 * sizeof(float), "five packed floats");
static_assert(sizeof(common_FirstOrderCoefs) == 3 * sizeof(float), "three packed floats");

namespace common_detail {

// State words that have decayed below this are set to zero at the end of every call, so a
// filter fed silence never sinks into denormals. The test is made in double: a float word
// that prints as 1e-15 lies just above the threshold and is kept.
inline constexpr double kFlushLimit = 1e-15;

inline float Flush(float w) {
    const double d = static_cast<double>(w);
    return (d > -kFlushLimit && d < kFlushLimit) ? 0.0f : w;
}

// One step of the transposed direct form II section, the sums grouped exactly as the
// coefficient convention defines them, so every path produces the same bits.
struct BiquadDF2TStep {
    float b0, b1, b2, c3, c4;
    float s0, s1;
    inline float operator()(float x) {
        const float y = b0 * x + s0;
        s0 = (b1 * x + s1) + c3 * y;
        s1 = c4 * y + b2 * x;
        return y;
    }
};

}  // namespace common_detail

void common_CopyFloats(const float* src, float* dst, int32_t n);
void common_ScaleFloats(float* x, int32_t n, float gain);
// Limits x to [-c, c] (c >= 0) in min/max form: a sample above c becomes c, one below -c
// becomes -c, anything else (a NaN included) stays as it is.
void common_ClampFloats(float* x, int32_t n, float c);
void common_BiquadDF2T(float* x, int32_t n, const common_BiquadCoefs* c, float* state);
// common_BiquadDF2T on one sample, inline for loops that must filter sample by sample.
inline float common_BiquadDF2TSample(float x, const common_BiquadCoefs* c, float* state) {
    common_detail::BiquadDF2TStep step{c->b0, c->b1, c->b2, c->c3, c->c4, state[0], state[1]};
    const float y = step(x);
    state[0] = common_detail::Flush(step.s0);
    state[1] = common_detail::Flush(step.s1);
    return y;
}
void common_FirstOrderDF2T(float* x, int32_t n, const common_FirstOrderCoefs* c, float* state);
void common_BiquadDF1(float* x, int32_t n, const common_BiquadCoefs* c, float* state);
void common_FirstOrderDF1(float* x, int32_t n, const common_FirstOrderCoefs* c, float* state);
void common_BiquadCascade(float* x, int32_t n, const float* coefs, float* state, int32_t nSections);
void common_Fir(const float* in, int32_t n, const float* taps, int32_t nTaps, float* out,
                float* history);
// Points the cascade at a block of (order + 1) / 2 sections; all of them run (live) until
// common_SetLiveSections is called.
int32_t common_SetCascadeCoefs(common_IirCascade* r, int32_t order, const float* coefs);
// Called where the block's coefficients are (re)designed: the cascade runs its sections up to
// the last one that is not the unit section {1, 0, 0, 0, 0}; trailing unit sections pass
// samples unchanged and are skipped. When the count shrinks, the sections left run one block
// more so that their states drain (common_RunCascades).
void common_SetLiveSections(common_IirCascade* r);
uint32_t common_GetVersion(int32_t i);

#endif
