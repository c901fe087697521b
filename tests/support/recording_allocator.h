// An allocation callback for create functions that records every request, hands out dirty
// blocks whose start is off the 8-byte grid (the creators must round up and zero-fill), and
// can make one request fail.
#ifndef FXCORE_TESTS_RECORDING_ALLOCATOR_H
#define FXCORE_TESTS_RECORDING_ALLOCATOR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

struct RecordingAllocator {
    std::vector<uint32_t> sizes;
    std::vector<std::vector<unsigned char>> blocks;
    int failAt = -1;      // index of the request that fails, or -1
    uint32_t offset = 4;  // how far past an 8-aligned start each block begins (below 8)

    static void* Fn(uint32_t size, uint32_t zero, void* ctx) {
        auto* r = static_cast<RecordingAllocator*>(ctx);
        EXPECT_EQ(zero, 0u);
        const int call = static_cast<int>(r->sizes.size());
        r->sizes.push_back(size);
        if (call == r->failAt) return nullptr;
        r->blocks.emplace_back(size + 8, 0xEE);
        return r->blocks.back().data() + r->offset;
    }
};

#endif
