// orv_fft plans, the process-wide plan registry, handles, and the plans registered at load.
#include "dsp/fft/fft.h"

#include <cstring>
#include <new>

#include "dsp/common/orv_alloc.h"
#include "dsp/fft/fft_internal.h"

// Entries are packed from slot 0 and the first null ends the list. Every search stops there, so a
// removal must not leave a gap.
fft_Plan* fft_PlanRegistry[FFT_REGISTRY_SLOTS] = {};

namespace {

constexpr uint32_t kVersion[4] = {2, 0, 0, 0};

// log2 of a power of two from 32 to 4096, or -1.
int pow2Bits(uint32_t n) {
    // A power of two has a single bit set, so n & (n - 1) is zero for it alone.
    if (n < 32 || n > FFT_MAX_SIZE || (n & (n - 1)) != 0) return -1;
    int k = 0;
    while ((1u << k) < n) ++k;
    return k;
}

// The bit-reversal pairs {a, b}, a < b, of 2^k points.
int32_t pairCount(int k) {
    // Of the 2^k indices, 2^ceil(k/2) read the same reversed and need no swap; the rest form
    // pairs. For k = 5 that is (32 - 8) / 2 = 12.
    return ((1 << k) - (1 << ((k + 1) / 2))) / 2;
}

int32_t pow2MemSize(int k) {
    // The record takes 40 bytes, the list header 4, each pair 4 and each reversal entry 2, plus 7
    // for alignment. For k = 5 this is 44 + 48 + 16 + 7 = 115, rounded up to 120.
    const int32_t bytes = 44 + 4 * pairCount(k) + 2 * (1 << ((k + 1) / 2)) + 7;
    return (bytes + 7) & ~7;
}

// Offset of the work area in a mixed size's plan memory (after the embedded power-of-two
// plan), or -1 for other sizes.
int32_t workAreaOffset(uint32_t n) {
    // These offsets equal pow2MemSize of the embedded plan: 120 for 32 points, 184 for 64. A
    // change to that layout must be carried over here.
    switch (n) {
        case 160:
        case 480:
            return 120;
        case 320:
            return 184;
        case 240:
            return 0;
        default:
            return -1;
    }
}

// A 240-point plan's memory is all work area, so its record lives here instead: one record
// for each slot the registry could give it.
fft_Plan g_separateRecords[FFT_REGISTRY_SLOTS];

// A record counts as taken while the registry points at it, so unregistering a plan is enough to
// release its record.
fft_Plan* freeSeparateRecord() {
    for (fft_Plan& r : g_separateRecords) {
        bool used = false;
        for (fft_Plan* e : fft_PlanRegistry) {
            if (e == nullptr) break;
            if (e == &r) used = true;
        }
        if (!used) return &r;
    }
    return nullptr;
}

}  // namespace

int32_t fft_GetPlanMemSize(uint32_t n) {
    const int k = pow2Bits(n);
    if (k >= 0) return pow2MemSize(k);
    const int32_t off = workAreaOffset(n);
    if (off < 0) return 0;
    // The work area takes 4 bytes per point. For n = 160: 120 + 640 + 7 for alignment = 767,
    // rounded up to 768.
    return (off + 4 * static_cast<int32_t>(n) + 7 + 7) & ~7;
}

// Doubles the table at each step: old entries are shifted left and the new half is the same plus
// 1. Three bits go {0,1}, {0,2,1,3}, {0,4,2,6,1,5,3,7}. The table needs 2^bits entries, and at
// least two.
void fft_BuildBitReverse(uint32_t bits, uint16_t* table) {
    if (table == nullptr) return;
    table[0] = 0;
    table[1] = 1;
    uint32_t len = 2;
    for (uint32_t step = 1; step < bits; ++step, len *= 2) {
        for (uint32_t i = 0; i < len; ++i) {
            table[i] = static_cast<uint16_t>(2 * table[i]);
            table[len + i] = static_cast<uint16_t>(table[i] + 1);
        }
    }
}

fft_Plan* fft_BuildPlan(void* memory, uint32_t n, int32_t kind) {
    const int k = pow2Bits(n);
    if (memory == nullptr || k < 0 || (kind != 0 && kind != 1)) return nullptr;
    fft_detail::buildTables();
    uint8_t* start = orv_AlignPtr8(static_cast<uint8_t*>(memory));
    const int32_t pairs = pairCount(k);
    const uint32_t r = 1u << (k / 2);
    // The reversal table lies just past the last pair, so writing the list does not overwrite
    // entries still being read.
    uint16_t* rev = reinterpret_cast<uint16_t*>(start + 44 + 4 * pairs);
    fft_BuildBitReverse(static_cast<uint32_t>((k + 1) / 2), rev);
    uint16_t* list = reinterpret_cast<uint16_t*>(start + 40);
    uint16_t* out = list + 2;
    int32_t count = 0;
    for (uint32_t j = 1; j < r; ++j) {
        // Stopping m below rev[j] lists each swap once and leaves out the fixed points. For n =
        // 32, r = 4 and j = 1, m runs 0 to 3 and yields (1,16), (5,20), (9,18), (13,22).
        for (uint32_t m = 0; m < rev[j]; ++m) {
            *out++ = static_cast<uint16_t>(m * r + j);
            *out++ = static_cast<uint16_t>(rev[j] * r + rev[m]);
            ++count;
        }
    }
    list[0] = static_cast<uint16_t>(count);
    list[1] = 0;
    fft_Plan* plan = new (start) fft_Plan{};
    plan->swapList = list;
    plan->reserved = 0;
    plan->n = n;
    plan->tables = nullptr;
    plan->kind = static_cast<uint32_t>(kind);
    return plan;
}

int32_t fft_RegisterPlan(void* memory, uint32_t n, int32_t kind) {
    int used = 0;
    for (; used < FFT_REGISTRY_SLOTS && fft_PlanRegistry[used] != nullptr; ++used) {
        const fft_Plan* e = fft_PlanRegistry[used];
        // A size and kind already present succeeds without touching the memory passed in.
        if (e->n == n && e->kind == static_cast<uint32_t>(kind)) return ORV_OK;
    }
    if (used == FFT_REGISTRY_SLOTS || memory == nullptr) return ORV_ERR_UNSUPPORTED;
    fft_Plan* plan = nullptr;
    if (pow2Bits(n) >= 0) {
        plan = fft_BuildPlan(memory, n, kind);
    } else if (kind == 1 && workAreaOffset(n) >= 0) {
        fft_detail::buildTables();
        uint8_t* start = orv_AlignPtr8(static_cast<uint8_t*>(memory));
        if (n == 240) {
            plan = freeSeparateRecord();
            if (plan != nullptr) *plan = fft_Plan{};
        } else {
            // The embedded plan supplies the swap list for the power-of-two part: 160 = 5 x 32,
            // 480 = 15 x 32, 320 = 5 x 64. Its n is replaced by the full size below.
            plan = fft_BuildPlan(memory, n == 320 ? 64 : 32, 1);
        }
        if (plan != nullptr) {
            plan->n = n;
            plan->tables = start + workAreaOffset(n);
        }
    }
    if (plan == nullptr) return ORV_ERR_UNSUPPORTED;
    plan->kind = static_cast<uint32_t>(kind);
    fft_PlanRegistry[used] = plan;
    return ORV_OK;
}

int32_t fft_UnregisterPlan(uint32_t n, int32_t kind) {
    for (int i = 0; i < FFT_REGISTRY_SLOTS && fft_PlanRegistry[i] != nullptr; ++i) {
        const fft_Plan* e = fft_PlanRegistry[i];
        if (e->n == n && e->kind == static_cast<uint32_t>(kind)) {
            // Later entries move down one slot to keep the list packed. An unknown plan is not an
            // error, and the plan's memory stays with its owner.
            for (int j = i; j + 1 < FFT_REGISTRY_SLOTS; ++j)
                fft_PlanRegistry[j] = fft_PlanRegistry[j + 1];
            fft_PlanRegistry[FFT_REGISTRY_SLOTS - 1] = nullptr;
            break;
        }
    }
    return ORV_OK;
}

// Makes a handle by copying the registered record into the caller's memory, rounded up to 8 bytes;
// no swap list is built here and the allocator is not used. A size that was never registered gives
// ORV_ERR_NO_PLAN.
int32_t fft_Create(fft_Plan** out, void* memory, orv_AllocFn, void*, const fft_PlanKey* key) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (memory == nullptr) return ORV_ERR_ALLOC;
    if (key == nullptr) return ORV_ERR_RANGE;
    for (int i = 0; i < FFT_REGISTRY_SLOTS && fft_PlanRegistry[i] != nullptr; ++i) {
        const fft_Plan* e = fft_PlanRegistry[i];
        if (e->n == key->n && e->kind == key->kind) {
            *out = new (orv_AlignPtr8(static_cast<uint8_t*>(memory))) fft_Plan(*e);
            return ORV_OK;
        }
    }
    return ORV_ERR_NO_PLAN;
}

uint32_t fft_GetVersion(int32_t i) {
    return i >= 0 && i < 4 ? kVersion[i] : 0u;
}

fft_PlanHolder::fft_PlanHolder(int32_t size)
    : kind(1), n(size), buffer(new uint8_t[fft_GetPlanMemSize(static_cast<uint32_t>(size))]()) {
    fft_RegisterPlan(buffer.get(), static_cast<uint32_t>(n), kind);
}

// The body runs before the members are destroyed, so the plan leaves the registry while its buffer
// still exists.
fft_PlanHolder::~fft_PlanHolder() {
    fft_UnregisterPlan(static_cast<uint32_t>(n), kind);
}

namespace {
// The plans every component finds registered, entered in this order while the library loads
// and removed in the reverse order while it unloads.
fft_PlanHolder g_plan128(128);
fft_PlanHolder g_plan160(160);
fft_PlanHolder g_plan256(256);
// For 512 points there are 240 pairs, so the buffer is 44 + 960 + 64 + 7 = 1075, rounded up to
// 1080 bytes.
fft_PlanHolder g_plan512(512);
}  // namespace
