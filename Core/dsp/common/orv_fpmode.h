// orv_fpmode: the floating-point mode of the audio path.
//
// orv_DenormalScope sets flush-to-zero and denormals-are-zero for its lifetime and restores
// the caller's mode when it ends, so a block costs the same whether its signal is loud or
// decays through the subnormal range, while the host's own mode stays the host's. Only values
// below the normal range (magnitude under 2^-126) change: they read and compute as zero.
// x86-64 (SSE control register); on other architectures the scope does nothing. No
// allocation; meant for the entry of each process call, around the arithmetic only (a host
// callback runs outside it).
#ifndef ORV_FPMODE_H
#define ORV_FPMODE_H

#if defined(__SSE2__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>

class orv_DenormalScope {
public:
    orv_DenormalScope() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
    }
    ~orv_DenormalScope() { _mm_setcsr(saved_); }
    orv_DenormalScope(const orv_DenormalScope&) = delete;
    orv_DenormalScope& operator=(const orv_DenormalScope&) = delete;

private:
    unsigned int saved_;
};
#else
class orv_DenormalScope {
public:
    orv_DenormalScope() = default;
    orv_DenormalScope(const orv_DenormalScope&) = delete;
    orv_DenormalScope& operator=(const orv_DenormalScope&) = delete;
};
#endif

#endif
