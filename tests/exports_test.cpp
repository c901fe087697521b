// The exports as the library's own code sees them, with allocation under the test's control.
#include <gtest/gtest.h>

#include "fxcore64.h"
#include "support/alloc_probe.h"

namespace {

TEST(ExportsInside, AllocationFailureDuringCreationReturnsFalseWithNullResult) {
    // Starts non-null, and created starts true, so the checks prove that the failed call wrote
    // both results. The inner scope ends the forced failure before the test framework may need
    // memory.
    IORVDSP* p = reinterpret_cast<IORVDSP*>(&p);
    bool created = true;
    {
        alloc_probe::FailScope failing;
        created = ORVTechCreateProcess("ORV KTE+", &p);
    }
    EXPECT_FALSE(created);
    EXPECT_EQ(p, nullptr);
}

TEST(ExportsInside, KtePlusBlockWithoutCallbackAllocatesNothing) {
    IORVDSP* p = nullptr;
    ASSERT_TRUE(ORVTechCreateProcess("ORV KTE+", &p));
    float l[64] = {}, r[64] = {};
    // ch1 comes first because ch0 links to its address. The counter starts after creation, so only
    // Process is measured.
    ORVChannelBuffer ch1{r, 1, 0, nullptr}, ch0{l, 0, 0, &ch1};
    alloc_probe::Counter counter;
    EXPECT_TRUE(p->Process(&ch0, &ch0, 64, nullptr));
    EXPECT_EQ(counter.Allocations(), 0u);
    ORVTechDestroyProcess(p);
}

void Fill(ORVChannelBuffer* list, uint32_t frames, void*) {
    for (uint32_t i = 0; i < frames; ++i) list->data[i] = 1.0f;
}

// Fill would write ones, so r staying at zero shows that the refused block left the right channel
// alone. The processor must still be destroyed afterwards.
TEST(ExportsInside, KtePlusSideChannelThatCannotBeAllocatedIsRefusedNotThrown) {
    IORVDSP* p = nullptr;
    ASSERT_TRUE(ORVTechCreateProcess("ORV KTE+", &p));
    float l[64] = {}, r[64] = {};
    ORVChannelBuffer ch1{r, 1, 0, nullptr}, ch0{l, 0, 0, &ch1};
    ORVProcessCallback cb{Fill, nullptr};
    bool ok = true;
    {
        alloc_probe::FailScope failing;
        ok = p->Process(&ch0, &ch0, 64, &cb);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(r[0], 0.0f);
    ORVTechDestroyProcess(p);
}

}  // namespace
