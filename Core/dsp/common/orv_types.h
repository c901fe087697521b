// Types and status codes shared by every DSP component, utility and designer.
#ifndef ORV_TYPES_H
#define ORV_TYPES_H

#include <cstdint>

enum : int32_t {
    ORV_OK = 0,
    ORV_ERR_NO_PLAN = -996,      // no transform plan for the size
    ORV_ERR_ALLOC = -997,        // no memory
    ORV_ERR_UNSUPPORTED = -999,  // unsupported index, value, mode, rate or format; registry full
    ORV_ERR_RANGE = -1000,       // argument out of range or buffer too small
    ORV_ERR_NO_BANDS = -1001     // a PEQ designer with no bands
};

// Allocator callback of the component create functions: (size, 0, context) -> block or null.
// The blocks stay with the owner (a utility's allocation list) and are never freed one by one.
using orv_AllocFn = void* (*)(uint32_t size, uint32_t zero, void* ctx);
using ORVAllocFn = orv_AllocFn;

// The first four words of most component records.
struct orv_ComponentHead {
    uint32_t enable;
    float inputGain;
    float outputGain;
    float bypassGain;
};

// A planar stereo buffer pair, as component process functions take it.
struct orv_ChannelSet {
    float* L;
    float* R;
};

static_assert(sizeof(orv_ComponentHead) == 16, "component head is four words");

// The head a component starts from: enabled, unity input and output gain, the given bypass gain.
inline orv_ComponentHead orv_DefaultHead(float bypassGain) {
    return orv_ComponentHead{1u, 1.0f, 1.0f, bypassGain};
}

// The entry of a per-rate set for a supported rate (48000, 44100 or 32000 Hz); null for any
// other rate.
template <class T>
inline T* orv_ForRate(int32_t rate, T* at48000, T* at44100, T* at32000) {
    return rate == 48000 ? at48000 : rate == 44100 ? at44100 : rate == 32000 ? at32000 : nullptr;
}

// True when lo <= v <= hi. Written as two comparisons that a NaN fails, so a range check
// built on it refuses NaN.
inline bool orv_InRange(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

#endif
