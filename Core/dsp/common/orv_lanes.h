// orv_lanes: independent biquad cascades run side by side, one per SIMD lane.
//
// Up to four cascades of transposed direct form II sections (the orv_common coefficient
// convention) run over their own sample buffers at once. The sections of a call run as a
// wavefront (section j one sample behind section j - 1), so several sections compute at every
// step; past three sections, one or two cascades share a vector between consecutive sections
// (two cascades: two sections a vector, one cascade: four). Every lane performs exactly the
// operations of common_BiquadDF2T in the same order (no fused multiply-add), so a cascade's
// output and state are bit for bit those of running its sections one after the other alone;
// cascades never mix. SSE2 on x86-64, the plain scalar recursion elsewhere.
//
// Any rate; any block length (the lanes share one length); no delay; in place; no allocation.
// The final gain of a cascade block is not applied here. At the end of every call each state
// word below 1e-15 in magnitude is set to zero, as common_BiquadDF2T does.
#ifndef ORV_LANES_H
#define ORV_LANES_H

#include <cstdint>

#include "dsp/common/orv_common.h"

struct common_Lane {
    float* x;            // samples, filtered in place
    const float* coefs;  // the cascade block: 5 floats a section
    float* state;        // 2 floats a section
};

inline constexpr int32_t COMMON_MAX_LANES = 4;

// Runs sections [first, first + count) of each of `lanes` cascades (1..4) over n samples.
void common_BiquadCascadeLanes(const common_Lane* lanes, int32_t lanes_count, int32_t n,
                               int32_t first, int32_t count);

// Runs up to four common_IirCascade records, each over its own buffer: those enabled run their
// live sections (shared sections in lanes, the rest of a longer one alone), then their final
// gain; a cascade whose live length shrank runs its former length one block more, so the
// states of the sections it left drain exactly as they would have through unit sections.
// preGains (may be null): x[i] is first multiplied by preGains[i] unless that is exactly 1.0,
// also where c[i] is null or disabled; the gains ride along in the cascades' passes.
void common_RunCascades(common_IirCascade* const* c, float* const* x, int32_t count, int32_t n,
                        const float* preGains = nullptr);

#endif
