// ORVTech_KTEPlus from the inside: the side channel a callback sees, and what it costs the heap.
#include <gtest/gtest.h>

#include <vector>

#include "support/alloc_probe.h"
#include "process/ORVTech_KTEPlus.h"

namespace {

// Records what the side channel held when it arrived, then scribbles over all of it.
struct SideSpy {
    std::vector<float> seen;
    uint32_t channel = 0;
    float scribble = 0.0f;
    // Being static, the function fits a plain callback pointer, and the spy arrives through ctx.
    static void Fn(ORVChannelBuffer* side, uint32_t frames, void* ctx) {
        SideSpy* spy = static_cast<SideSpy*>(ctx);
        spy->channel = side->channel;
        // The copy must be taken before the loop below overwrites the samples.
        spy->seen.assign(side->data, side->data + frames);
        for (uint32_t i = 0; i < frames; ++i) side->data[i] = spy->scribble + static_cast<float>(i);
    }
};

struct Block {
    std::vector<float> l, r;
    ORVChannelBuffer c1, c0;
    explicit Block(uint32_t frames) : l(frames, 0.25f), r(frames, -0.5f) {
        // The nodes point into this object's own vectors and at its own c1, so a copied Block
        // would still refer to the original.
        c1 = {r.data(), 1, 0, nullptr};
        c0 = {l.data(), 0, 0, &c1};
    }
};

TEST(ORVTechKTEPlus, SideChannelArrivesSilentEveryBlockAndGrowsOnlyForLongerBlocks) {
    ORVTech_KTEPlus p;
    SideSpy spy;
    spy.seen.reserve(1024);  // the spy's own copy must not count as the process's allocation
    ORVProcessCallback cb = {&SideSpy::Fn, &spy};
    const uint32_t lengths[] = {256, 256, 100, 256, 512, 512, 64};
    // Only the first 256 and the first 512 exceed every earlier length; 100 and 64 fit the memory
    // already held.
    const size_t allocations[] = {1, 0, 0, 0, 1, 0, 0};
    for (size_t k = 0; k < sizeof(lengths) / sizeof(lengths[0]); ++k) {
        const uint32_t n = lengths[k];
        Block in(n), out(n);
        spy.seen.clear();
        // A nonzero base makes even sample 0 of an uncleared side channel show up in the next
        // block.
        spy.scribble = 10.0f * static_cast<float>(k + 1);
        // Counting starts after the buffers are built, so their allocations stay out of the total.
        alloc_probe::Counter count;
        ASSERT_TRUE(p.Process(&in.c0, &out.c0, n, &cb)) << k;
        EXPECT_EQ(count.Allocations(), allocations[k]) << "block " << k << " of " << n;
        EXPECT_EQ(spy.channel, ORVTech_KTEPlus::kSideChannel);
        ASSERT_EQ(spy.seen.size(), n);
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(spy.seen[i], 0.0f) << k << " " << i;
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(out.l[i], 0.25f);
            // The right output carries what the callback wrote instead of the input's -0.5: in
            // block 0, sample 3 is 10 + 3 = 13.
            ASSERT_EQ(out.r[i], spy.scribble + static_cast<float>(i));
        }
    }
}

TEST(ORVTechKTEPlus, BlockLongerThanMemoryAllowsIsRefusedAfterThePassThroughAndLaterBlocksRun) {
    ORVTech_KTEPlus p;
    SideSpy spy;
    ORVProcessCallback cb = {&SideSpy::Fn, &spy};
    Block small(128), smallOut(128);
    ASSERT_TRUE(p.Process(&small.c0, &smallOut.c0, 128, &cb));
    {
        // These buffers must exist before FailScope starts, or their own allocations would be the
        // ones to fail.
        Block in(1024), out(1024);
        alloc_probe::FailScope fail;
        spy.seen.clear();
        EXPECT_FALSE(p.Process(&in.c0, &out.c0, 1024, &cb));
        // The refusal comes before the callback, so the spy recorded nothing.
        EXPECT_TRUE(spy.seen.empty());
        EXPECT_EQ(out.r[1023], -0.5f);  // passed through, side channel not placed
    }
    spy.scribble = 3.0f;
    ASSERT_TRUE(p.Process(&small.c0, &smallOut.c0, 128, &cb));
    // The scribble base 3 plus index 5 gives 8, showing the callback's samples reach the output
    // again.
    EXPECT_EQ(smallOut.r[5], 8.0f);
}

}  // namespace
