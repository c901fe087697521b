// fftframe: windowed overlap-add framing on top of orv_fft.
#include "dsp/fft/fftframe.h"

#include <cstring>
#include <new>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_common.h"
#include "dsp/fft/fft_internal.h"

using fft_detail::load;
using fft_detail::store;

namespace {

// Where create puts each piece, for a block starting at base.
struct Layout {
    // Plain integer addresses, so the same arithmetic serves a real block and a pure size query. A
    // ring that the flags leave out keeps 0 here and becomes a null pointer in create.
    uintptr_t state, rings, inRing, outRing, work, handle, end;
};

// Each piece starts on an 8-byte boundary, in the order state, rings, input ring, output ring,
// work buffer, handle. Init relies on this order, since it takes the start of a later piece as the
// limit of an earlier one.
Layout LayOut(uintptr_t base, const fftframe_CreateConfig& cfg) {
    Layout l{};
    l.state = orv_AlignUp8(base);
    l.rings = orv_AlignUp8(l.state + sizeof(fftframe_State));
    uintptr_t p = orv_AlignUp8(l.rings + sizeof(fftframe_Rings));
    const uintptr_t ringBytes = sizeof(float) * static_cast<uintptr_t>(cfg.L);
    if (cfg.flags & FFTFRAME_ANALYSIS) {
        l.inRing = p;
        p = orv_AlignUp8(p + ringBytes);
    }
    if (cfg.flags & FFTFRAME_SYNTHESIS) {
        l.outRing = p;
        p = orv_AlignUp8(p + ringBytes);
        l.work = p;
        p = orv_AlignUp8(p + sizeof(float) * static_cast<uintptr_t>(cfg.N));
    }
    l.handle = p;
    l.end = p + FFT_HANDLE_MEM_SIZE;
    return l;
}

// dst[i] += a[i] * b[i], four at a time.
void MulAdd(float* dst, const float* a, const float* b, int32_t n) {
    int32_t i = 0;
    // For n = 10 this covers 0 to 7 and the scalar loop takes 8 and 9. A count of 0 does nothing,
    // which the folding loops rely on when a piece does not wrap.
    for (; i + 4 <= n; i += 4) store(dst + i, load(dst + i) + load(a + i) * load(b + i));
    for (; i < n; ++i) dst[i] += a[i] * b[i];
}

// Create leaves L at 0 and init accepts no L below 32, so a nonzero L means that init has
// succeeded at least once.
bool Initialised(const fftframe_State* f) {
    return f->L != 0;
}

}  // namespace

int32_t fftframe_GetMemSize(const fftframe_CreateConfig* cfg) {
    if (cfg == nullptr || cfg->L < 0 || cfg->N < 0) return 0;
    const Layout l = LayOut(0, *cfg);
    // The layout was measured from address 0. A real block may start up to 7 bytes short of an
    // 8-byte boundary, and the extra 7 bytes cover that shift.
    return static_cast<int32_t>(l.end + 7u);
}

int32_t fftframe_Create(fftframe_State** out, void* block, orv_AllocFn, void*,
                        const fftframe_CreateConfig* cfg) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr) return ORV_ERR_ALLOC;
    if (cfg == nullptr || cfg->L < 0 || cfg->N < 0) return ORV_ERR_RANGE;
    const Layout l = LayOut(reinterpret_cast<uintptr_t>(block), *cfg);
    std::memset(reinterpret_cast<void*>(l.state), 0, l.end - l.state);
    fftframe_State* f = new (reinterpret_cast<void*>(l.state)) fftframe_State{};
    fftframe_Rings* r = new (reinterpret_cast<void*>(l.rings)) fftframe_Rings{};
    r->inBase = reinterpret_cast<float*>(l.inRing);
    r->outBase = reinterpret_cast<float*>(l.outRing);
    r->work = reinterpret_cast<float*>(l.work);
    f->flags = cfg->flags;
    f->rings = r;
    // Until init runs, this is only the address reserved for the plan, not a usable plan.
    f->handle = reinterpret_cast<fft_Plan*>(l.handle);
    *out = f;
    return ORV_OK;
}

int32_t fftframe_Init(fftframe_State* f, const fftframe_Config* cfg) {
    if (f == nullptr || cfg == nullptr) return ORV_ERR_RANGE;
    const int32_t L = cfg->L, N = cfg->N, H = cfg->H;
    if (H <= 0 || H > N || N > L || N < 32 || N > FFT_MAX_SIZE) return ORV_ERR_RANGE;
    // The rings are read, written and folded in whole hops and whole FFT lengths.
    if (L % N != 0 || N % H != 0) return ORV_ERR_RANGE;
    fftframe_Rings* r = f->rings;
    const uintptr_t handleMem = reinterpret_cast<uintptr_t>(f->handle);
    const bool analysis = (f->flags & FFTFRAME_ANALYSIS) != 0;
    const bool synthesis = (f->flags & FFTFRAME_SYNTHESIS) != 0;
    // No more than create laid out room for.
    if (analysis) {
        // Capacity is not stored; it is read back from the layout. The input ring may grow up to
        // the output ring, or up to the handle when there is no synthesis.
        const uintptr_t end = synthesis ? reinterpret_cast<uintptr_t>(r->outBase) : handleMem;
        if (reinterpret_cast<uintptr_t>(r->inBase) + sizeof(float) * static_cast<uintptr_t>(L) >
            end) {
            return ORV_ERR_RANGE;
        }
        if (cfg->analysisWindow == nullptr) return ORV_ERR_RANGE;
    }
    if (synthesis) {
        // The work buffer moves with L, so L and N share one space. A block created with L = 2048,
        // N = 512 also accepts L = 1024, N = 1024, because 2048 floats fit in the 2560 laid out.
        const uintptr_t work = orv_AlignUp8(reinterpret_cast<uintptr_t>(r->outBase) +
                                            sizeof(float) * static_cast<uintptr_t>(L));
        if (work + sizeof(float) * static_cast<uintptr_t>(N) > handleMem) return ORV_ERR_RANGE;
        if (cfg->synthesisWindow == nullptr) return ORV_ERR_RANGE;
    }
    // Made into a local first: a failed lookup must not lose the handle memory.
    fft_Plan* handle = nullptr;
    const fft_PlanKey key{static_cast<uint32_t>(N), 1};
    const int32_t status = fft_Create(&handle, f->handle, nullptr, nullptr, &key);
    if (status != ORV_OK) return status;
    if (analysis) {
        r->inStart = r->inBase;
        // The newest hop belongs at the end of the window, so the first frame sees L - H zeros
        // followed by the first hop.
        r->inWrite = r->inBase + (L - H);
        std::memset(r->inBase, 0, sizeof(float) * static_cast<size_t>(L));
    }
    if (synthesis) {
        r->outPos = r->outBase;
        r->work =
            reinterpret_cast<float*>(orv_AlignUp8(reinterpret_cast<uintptr_t>(r->outBase + L)));
        std::memset(r->outBase, 0, sizeof(float) * static_cast<size_t>(L));
    }
    // The sizes and windows are stored only after the last error return. The windows are kept by
    // pointer, so the caller's arrays of L floats must outlive their use here.
    f->L = L;
    f->N = N;
    f->H = H;
    f->analysisWindow = cfg->analysisWindow;
    f->synthesisWindow = cfg->synthesisWindow;
    f->handle = handle;
    return ORV_OK;
}

// Adds into buf without clearing it, so the caller must zero N floats first.
void fftframe_WindowFold(fftframe_State* f, float* buf) {
    const fftframe_Rings* r = f->rings;
    const int32_t L = f->L, N = f->N;
    const int32_t start = static_cast<int32_t>(r->inStart - r->inBase);
    const float* w = f->analysisWindow;
    // Sample i of the window is ring position (start + i) mod L and lands on buf[i mod N].
    for (int32_t i0 = 0; i0 < L; i0 += N) {
        const int32_t pos = (start + i0) % L;
        // Splits a block that runs past the ring's end. With L = 64, N = 32, start = 48, the first
        // block takes ring 48 to 63 and then 0 to 15; the second starts at 16 and does not wrap.
        const int32_t first = L - pos < N ? L - pos : N;
        MulAdd(buf, w + i0, r->inBase + pos, first);
        MulAdd(buf + first, w + i0 + first, r->inBase, N - first);
    }
}

// Mirror of the analysis fold: the N work samples are repeated L / N times under the window and
// added to what earlier frames left in the ring.
void fftframe_OverlapAdd(fftframe_State* f) {
    fftframe_Rings* r = f->rings;
    const int32_t L = f->L, N = f->N;
    const int32_t start = static_cast<int32_t>(r->outPos - r->outBase);
    const float* w = f->synthesisWindow;
    // Sample i lands on ring position (start + i) mod L and takes work[i mod N].
    for (int32_t i0 = 0; i0 < L; i0 += N) {
        const int32_t pos = (start + i0) % L;
        const int32_t first = L - pos < N ? L - pos : N;
        MulAdd(r->outBase + pos, r->work, w + i0, first);
        MulAdd(r->outBase, r->work + first, w + i0 + first, N - first);
    }
}

int32_t fftframe_Analyze(fftframe_State* f, const float* hop, float* spectrum) {
    if (f == nullptr) return ORV_ERR_RANGE;
    if ((f->flags & FFTFRAME_ANALYSIS) == 0 || !Initialised(f)) return ORV_ERR_UNSUPPORTED;
    if (hop == nullptr || spectrum == nullptr) return ORV_ERR_RANGE;
    fftframe_Rings* r = f->rings;
    common_CopyFloats(hop, r->inWrite, f->H);
    // The oldest hop, at inStart, is the one the next call overwrites, so this must be set before
    // inStart advances. With L = 64, H = 16, the first call writes at 48 and the second at 0.
    r->inWrite = r->inStart;
    std::memset(spectrum, 0, sizeof(float) * static_cast<size_t>(f->N));
    fftframe_WindowFold(f, spectrum);
    fft_RealForward(f->handle, spectrum, spectrum);
    r->inStart += f->H;
    // Equality is enough because L is a multiple of H, so the position lands exactly on the end.
    if (r->inStart == r->inBase + f->L) r->inStart = r->inBase;
    return ORV_OK;
}

int32_t fftframe_Synthesize(fftframe_State* f, const float* spectrum, float* hop) {
    if (f == nullptr) return ORV_ERR_RANGE;
    if ((f->flags & FFTFRAME_SYNTHESIS) == 0 || !Initialised(f)) return ORV_ERR_UNSUPPORTED;
    if (hop == nullptr || spectrum == nullptr) return ORV_ERR_RANGE;
    fftframe_Rings* r = f->rings;
    fft_RealInverse(f->handle, spectrum, r->work);
    fftframe_OverlapAdd(f);
    // The hop at outPos has now received its last contribution, after L / H frames once running,
    // so it can be output.
    common_CopyFloats(r->outPos, hop, f->H);
    // These slots become the tail of the next frame's window and must start from zero, or old
    // output would be added in again.
    std::memset(r->outPos, 0, sizeof(float) * static_cast<size_t>(f->H));
    r->outPos += f->H;
    if (r->outPos == r->outBase + f->L) r->outPos = r->outBase;
    return ORV_OK;
}
