// orv_fft: real-input FFTs of fixed sizes, their plans, the process-wide plan registry and
// the handles components transform through.
//
// Sizes: powers of two from 32 to 4096, and 160, 240, 320 and 480 (prime-factor
// decompositions 5 x 32, 15 x 16, 5 x 64 and 15 x 32 on top of the power-of-two transform).
//
// Spectrum layout (half-complex, N floats, the same for every size), X the DFT of x:
//   y[0]     = Re X[0] / N              y[N/2]   = Re X[N/2] / N
//   y[k]     = Re X[k] / N              y[N - k] = -Im X[k] / N       (1 <= k < N/2)
// The forward transform is scaled by 1/N, the inverse is unscaled and undoes it.
//
// Plans: a plan lives in memory its registrant owns (fft_GetPlanMemSize bytes) and is entered
// in a registry of FFT_REGISTRY_SLOTS entries keyed by (size, kind). The library registers
// 128, 160, 256 and 512 (kind 1) while it loads and removes them while it unloads. A
// component asks fft_Create for a handle, a copy of the registered record in FFT_HANDLE_MEM_SIZE
// bytes of its own memory; the plan memory must outlive the handle.
//
// Transforms: src and dst may be the same buffer (in place) or distinct (src is left alone).
// The power-of-two transforms are re-entrant on distinct buffers. The mixed sizes use the
// plan's work area and process-wide scratch: only one of them may run at a time in the
// process. No transform allocates or evaluates a trigonometric function; registration and
// unregistration are load-time operations and are not locked.
#ifndef ORV_FFT_H
#define ORV_FFT_H

#include <cstdint>
#include <memory>

#include "dsp/common/orv_types.h"

enum : int32_t {
    FFT_REGISTRY_SLOTS = 10,
    FFT_HANDLE_MEM_SIZE = 48,  // one fft_Plan record and its alignment slack
    FFT_MAX_SIZE = 4096
};

// The registry entry and, copied into a caller's memory, the handle.
struct fft_Plan {
    uint16_t* swapList;  // pair count, 0, then the bit-reversal pairs {a, b}
    uint64_t reserved;   // 0
    uint32_t n;          // transform size
    void* tables;        // work area of N floats for a mixed size; null for powers of two
    uint32_t kind;       // 0 or 1
};

struct fft_PlanKey {
    uint32_t n;
    uint32_t kind;
};

static_assert(sizeof(fft_Plan) == 40, "plan record is 40 bytes");

// Process-wide registry, filled from the front without gaps; the first null ends the list.
extern fft_Plan* fft_PlanRegistry[FFT_REGISTRY_SLOTS];

// Plan memory in bytes (alignment slack included) for a supported size; 0 for any other.
int32_t fft_GetPlanMemSize(uint32_t n);

// Writes the bit-reversal order of 2^bits points (bits >= 1).
void fft_BuildBitReverse(uint32_t bits, uint16_t* table);

// Builds a power-of-two plan (32 ... 4096) in memory; null for null memory, another size or a
// kind other than 0 and 1. kind and tables are left to the registry.
fft_Plan* fft_BuildPlan(void* memory, uint32_t n, int32_t kind);

// Builds and enters plan (n, kind). An entry already present returns ORV_OK untouched. A full
// registry, null memory or a size or kind that cannot be built returns ORV_ERR_UNSUPPORTED
// and enters nothing.
int32_t fft_RegisterPlan(void* memory, uint32_t n, int32_t kind);

// Removes plan (n, kind), closing the gap; frees nothing. Always ORV_OK.
int32_t fft_UnregisterPlan(uint32_t n, int32_t kind);

// Makes a handle for a registered (n, kind) in memory (FFT_HANDLE_MEM_SIZE bytes).
// ORV_OK, ORV_ERR_ALLOC (null memory), ORV_ERR_NO_PLAN, or ORV_ERR_RANGE for null out or key.
// alloc and ctx are not used. *out is null on failure.
int32_t fft_Create(fft_Plan** out, void* memory, orv_AllocFn alloc, void* ctx,
                   const fft_PlanKey* key);

// Byte i (0 ... 3) of the library version {2, 0, 0, 0}; 0 for other i.
uint32_t fft_GetVersion(int32_t i);

// One plan registered while the library loads: its memory (fft_GetPlanMemSize(n) zero-filled
// bytes) is allocated and the plan (n, kind 1) registered on construction; destruction
// unregisters it and frees the memory. A plan already registered leaves the buffer unused.
struct fft_PlanHolder {
    int32_t kind;
    int32_t n;
    std::unique_ptr<uint8_t[]> buffer;
    explicit fft_PlanHolder(int32_t size);
    ~fft_PlanHolder();
    fft_PlanHolder(const fft_PlanHolder&) = delete;
    fft_PlanHolder& operator=(const fft_PlanHolder&) = delete;
};

// Forward transform to the half-complex spectrum (scaled by 1/N) and its inverse. src is
// copied to dst first when they differ; a handle whose size is not supported only copies.
// Null arguments do nothing.
void fft_RealForward(fft_Plan* handle, const float* src, float* dst);
void fft_RealInverse(fft_Plan* handle, const float* src, float* dst);

#endif
