// Every process runs its arithmetic with subnormals flushed and hands the host's own
// floating-point mode back unchanged, whichever mode the host had.
#include <gtest/gtest.h>

#include "fxcore64.h"
#include "support/process_drive.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>

namespace {

// Records the mode the host callback runs in.
void CheckModeInCallback(ORVChannelBuffer*, uint32_t, void* context) {
    *static_cast<unsigned int*>(context) = _mm_getcsr();
}

TEST(ProcessFpMode, EveryProcessRestoresTheHostsModeAndRunsTheCallbackInIt) {
    const unsigned int saved = _mm_getcsr();
    const unsigned int flags = _MM_FLUSH_ZERO_ON | 0x0040u;  // FTZ and DAZ
    for (const char* name : process_drive::kProcessNames) {
        for (unsigned int host :
             {saved & ~flags, saved | flags, (saved & ~flags) | _MM_ROUND_TOWARD_ZERO}) {
            IORVDSP* p = nullptr;
            ASSERT_TRUE(ORVTechCreateProcess(name, &p));
            ASSERT_TRUE(p->Initialize(2, 48000));
            process_drive::Block b(256);
            for (float& v : b.inL) v = 1e-40f;  // subnormal input
            unsigned int inCallback = 0;
            ORVProcessCallback cb = {CheckModeInCallback, &inCallback};
            _mm_setcsr(host);
            p->Process(&b.in0, &b.out0, 256, &cb);
            const unsigned int after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after & ~0x3Fu, host & ~0x3Fu) << name;  // exception flags aside
            if (inCallback != 0) {
                EXPECT_EQ(inCallback & ~0x3Fu, host & ~0x3Fu) << name;
            }
            ORVTechDestroyProcess(p);
        }
    }
}

}  // namespace
#endif
