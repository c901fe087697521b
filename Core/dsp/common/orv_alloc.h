// Small helpers the component create functions share for laying out and obtaining memory.
//
// Contract: all of them are pure and allocation-free except the obtain helpers, which call the
// allocator callback exactly once with the size the caller names (bytes + slack, wrapping in 32
// bits as the callback's size does) and never on the audio path. Records and state live at
// 8-byte boundaries: a block from the callback carries slack so that its start can be rounded
// up and still leave room for the bytes wanted.
#ifndef ORV_ALLOC_H
#define ORV_ALLOC_H

#include <cstdint>
#include <cstring>

#include "dsp/common/orv_types.h"

// An address or an offset inside a block, rounded up to the next multiple of 8.
inline uintptr_t orv_AlignUp8(uintptr_t v) {
    return (v + 7u) & ~static_cast<uintptr_t>(7u);
}

// A pointer rounded up to the next 8-byte boundary, keeping its type.
template <typename T>
inline T* orv_AlignPtr8(T* p) {
    return reinterpret_cast<T*>(orv_AlignUp8(reinterpret_cast<uintptr_t>(p)));
}

// A 32-bit size rounded up to a multiple of 8 (wraps to 0 above 0xFFFFFFF8, as the sizes do).
constexpr uint32_t orv_AlignSize8(uint32_t v) {
    return (v + 7u) & ~7u;
}

// One request of bytes + slack from the callback; the block's start rounded up to 8 bytes, or
// null when the callback refuses. Nothing is written. With slack >= 7 the bytes fit after the
// rounding; a caller whose size already carries the slack passes 0.
inline void* orv_ObtainAligned8(orv_AllocFn alloc, void* ctx, uint32_t bytes, uint32_t slack) {
    void* p = alloc(bytes + slack, 0, ctx);
    return p == nullptr ? nullptr : orv_AlignPtr8(p);
}

// As orv_ObtainAligned8, and the bytes from the rounded start are zero-filled whatever the
// callback did. The slack must be at least 7.
inline void* orv_ObtainZeroed8(orv_AllocFn alloc, void* ctx, uint32_t bytes, uint32_t slack) {
    void* p = orv_ObtainAligned8(alloc, ctx, bytes, slack);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// Keeps the first failing status of a run of steps that are all attempted: once *first holds
// an error, later statuses are dropped.
inline void orv_KeepFirstStatus(int32_t* first, int32_t status) {
    if (*first == ORV_OK) *first = status;
}

#endif
