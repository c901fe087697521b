// What the host interface cannot show of the extended bass process: the adaptive block it
// copies, the memory it does not take over repeated initialisation and blocks, and creation
// when memory runs out at any allocation.
#include "process/ORVTech_LVHDX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/common/orv_types.h"
#include "dsp/lvhdx/lvhdx.h"
#include "fxcore64.h"
#include "process/ORVTech_Vela.h"
#include "support/alloc_probe.h"

namespace {

constexpr uint32_t kFrames = 256;

// Runs blocks in place; allocates nothing itself.
void RunMusic(ORVTech_LVHDX& p, uint32_t blocks) {
    float l[kFrames], r[kFrames];
    ORVChannelBuffer c1 = {r, 1, 0, nullptr};
    ORVChannelBuffer c0 = {l, 0, 0, &c1};
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(b * kFrames + i) / 48000.0f;
            const float level = 0.4f + 0.3f * std::sin(6.2831853f * 1.3f * t);
            l[i] = level * std::sin(6.2831853f * 90.0f * t);
            r[i] = level * std::sin(6.2831853f * 140.0f * t);
        }
        ASSERT_TRUE(p.Process(&c0, &c0, kFrames, nullptr));
    }
}

std::vector<uint8_t> StateOf(ORVTech_LVHDX& p) {
    std::vector<uint8_t> block(ORV_LVHDX_ADAPTIVE_STATE_BYTES, 0);
    uint32_t size = static_cast<uint32_t>(block.size());
    EXPECT_EQ(p.LVHDX().GetAdaptiveState(block.data(), &size), ORV_OK);
    return block;
}

TEST(LvhdxTechProcess, CopyStateHandsTheCarriedWordsOverWithoutAllocating) {
    ORVTech_LVHDX a, b;
    ASSERT_TRUE(a.Initialize(2, 48000));
    ASSERT_TRUE(b.Initialize(2, 48000));
    RunMusic(a, 150);
    const std::vector<uint8_t> sa = StateOf(a);
    ASSERT_NE(sa, StateOf(b));
    {
        alloc_probe::Counter counter;
        ASSERT_TRUE(b.CopyStateFrom(&a));
        EXPECT_EQ(counter.Allocations(), 0u);
    }
    EXPECT_EQ(StateOf(b), sa);  // holes included: neither side ever wrote them
    EXPECT_TRUE(b.CopyStateFrom(&b));
    EXPECT_EQ(StateOf(b), sa);

    ORVTech_Vela vela;
    const std::vector<uint8_t> before = StateOf(b);
    EXPECT_FALSE(b.CopyStateFrom(&vela));
    EXPECT_FALSE(vela.CopyStateFrom(&b));
    EXPECT_FALSE(b.CopyStateFrom(nullptr));
    EXPECT_EQ(StateOf(b), before);
}

TEST(LvhdxTechProcess, RepeatedInitializeAndBlocksTakeNoMemory) {
    ORVTech_LVHDX p;
    ASSERT_TRUE(p.Initialize(2, 44100));
    RunMusic(p, 2);
    const lvhdx_State* engine = p.LVHDX().Engine();
    alloc_probe::Counter counter;
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(p.Initialize(2, i % 2 == 0 ? 48000u : 32000u));
        EXPECT_FALSE(p.Initialize(2, 22050));
        RunMusic(p, 3);
    }
    EXPECT_EQ(counter.Allocations(), 0u);
    EXPECT_EQ(p.LVHDX().Engine(), engine);
}

// Whichever allocation fails while the process is built, no process is handed out and nothing
// leaks (the sanitizer build checks the second half). The engine's blocks come from the
// allocation list, whose first slot reservation is one of the allocations made to fail.
TEST(LvhdxTechProcess, CreationFailsCleanlyWhereverMemoryRunsOut) {
    const char* name = "ORV Lowvo HDX";
    IORVDSP* p = nullptr;
    size_t n = 0;
    for (;; ++n) {
        ASSERT_LT(n, 100000u) << "creation never succeeds";
        p = reinterpret_cast<IORVDSP*>(&p);
        alloc_probe::SetFailingAfter(n);
        const bool created = ORVTechCreateProcess(name, &p);
        alloc_probe::SetFailing(false);
        if (created) break;
        ASSERT_EQ(p, nullptr) << "allocation " << n;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetParameterDescriptors(nullptr), 12u) << "first success at allocation " << n;
    EXPECT_TRUE(p->Initialize(2, 48000));
    ORVTechDestroyProcess(p);

    alloc_probe::Reset();
    ASSERT_TRUE(ORVTechCreateProcess(name, &p));
    const size_t total = alloc_probe::Count();
    ORVTechDestroyProcess(p);
    for (size_t k = 0; k < total; ++k) {
        p = reinterpret_cast<IORVDSP*>(&p);
        alloc_probe::SetFailingAfter(k);
        const bool created = ORVTechCreateProcess(name, &p);
        alloc_probe::SetFailing(false);
        EXPECT_FALSE(created) << "allocation " << k << " of " << total;
        EXPECT_EQ(p, nullptr);
        if (created) ORVTechDestroyProcess(p);
    }
}

}  // namespace
