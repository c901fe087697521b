// Tests of the piece-table helper: request order and sizes, first failure kept, early stop,
// refused pieces, and placement in a caller's block.
#include "dsp/common/orv_pieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/recording_allocator.h"

namespace {

struct Sub {
    uint64_t word;
};

// A sub-component that takes 16 bytes of a block or one request of 24, and reports what the
// allocator did.
int32_t SubCreate(Sub** out, void* block, orv_AllocFn alloc, void* ctx) {
    *out = nullptr;
    void* p = block != nullptr ? orv_AlignPtr8(block) : orv_ObtainAligned8(alloc, ctx, 16u, 8u);
    if (p == nullptr) return ORV_ERR_NO_PLAN;  // distinct from ORV_ERR_ALLOC on purpose
    *out = static_cast<Sub*>(p);
    (*out)->word = 0x5AB5AB5Au;
    return ORV_OK;
}

const orv_Piece kTable[] = {
    orv_ZeroedPiece(12u),                    // asks 19, placed at 0
    orv_SubPiece<Sub, SubCreate>(16u + 7u),  // asks 24, placed at 16
    orv_PlainPiece(40u, 48u),                // asks 48, placed at 40, not zeroed
    orv_ZeroedPiece(5u, 8u),                 // asks 13, placed at 80
};
constexpr int32_t kCount = 4;

}  // namespace

TEST(Pieces, EveryRequestIsMadeInOrderAndTheFirstFailureIsKept) {
    const std::vector<uint32_t> sizes = {19u, 24u, 48u, 13u};
    const int32_t expected[] = {ORV_OK, ORV_ERR_ALLOC, ORV_ERR_NO_PLAN, ORV_ERR_ALLOC,
                                ORV_ERR_ALLOC};
    for (int failAt = -1; failAt < kCount; ++failAt) {
        RecordingAllocator r;
        r.failAt = failAt;
        void* at[kCount];
        EXPECT_EQ(orv_ObtainPieces(kTable, kCount, nullptr, RecordingAllocator::Fn, &r, at),
                  expected[failAt + 1])
            << "failing request " << failAt;
        EXPECT_EQ(r.sizes, sizes) << "failing request " << failAt;
        for (int i = 0; i < kCount; ++i) {
            EXPECT_EQ(at[i] == nullptr, i == failAt) << i;
            if (at[i] != nullptr) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(at[i]) % 8u, 0u) << i;
            }
        }
        if (at[0] != nullptr) {
            for (int k = 0; k < 12; ++k) EXPECT_EQ(static_cast<unsigned char*>(at[0])[k], 0u);
        }
        if (at[2] != nullptr) {
            EXPECT_EQ(static_cast<unsigned char*>(at[2])[0], 0xEEu);
        }
    }
}

TEST(Pieces, AStopAfterAFailedPieceEndsTheRequestsAndARefusedPieceIsNeverAsked) {
    const orv_Piece stop[] = {orv_ZeroedPiece(8u), orv_ZeroedPiece(8u, 7u, orv_kPieceStopOnFailure),
                              orv_ZeroedPiece(8u)};
    for (int failAt : {0, 1, 2}) {
        RecordingAllocator r;
        r.failAt = failAt;
        void* at[3];
        EXPECT_EQ(orv_ObtainPieces(stop, 3, nullptr, RecordingAllocator::Fn, &r, at),
                  ORV_ERR_ALLOC);
        EXPECT_EQ(r.sizes.size(), failAt < 2 ? 2u : 3u) << "failing request " << failAt;
    }
    const orv_Piece refused[] = {orv_ZeroedPiece(8u), orv_RefusedPiece(), orv_ZeroedPiece(8u)};
    RecordingAllocator r;
    void* at[3];
    EXPECT_EQ(orv_ObtainPieces(refused, 3, nullptr, RecordingAllocator::Fn, &r, at), ORV_ERR_RANGE);
    EXPECT_EQ(r.sizes, (std::vector<uint32_t>{15u, 15u}));
    EXPECT_EQ(at[1], nullptr);

    const orv_Piece refusedFirst[] = {orv_RefusedPiece(), orv_ZeroedPiece(8u)};
    void* firstAt[2] = {&r, &r};  // stale addresses are cleared, not left behind
    EXPECT_EQ(orv_ObtainPieces(refusedFirst, 2, nullptr, RecordingAllocator::Fn, &r, firstAt),
              ORV_ERR_RANGE);
    EXPECT_EQ(firstAt[0], nullptr);
    EXPECT_NE(firstAt[1], nullptr);
}

TEST(Pieces, ACallersBlockHoldsThePiecesEndToEndFromItsRoundedStart) {
    EXPECT_EQ(orv_LayOutPieces(kTable, kCount, nullptr), 85u);
    EXPECT_EQ(orv_PiecesBlockSize(kTable, kCount), 92u);
    EXPECT_EQ(orv_PiecesPaddedBlockSize(kTable, kCount), 96u);
    alignas(8) unsigned char block[100];
    for (uint32_t shift : {0u, 3u, 7u}) {
        std::memset(block, 0xEE, sizeof(block));
        unsigned char* start = block + shift;
        unsigned char* base = orv_AlignPtr8(start);
        ASSERT_LE(base + 85, block + sizeof(block));
        void* at[kCount];
        ASSERT_EQ(orv_ObtainPieces(kTable, kCount, start, nullptr, nullptr, at), ORV_OK);
        EXPECT_EQ(at[0], base);
        EXPECT_EQ(at[1], base + 16);
        EXPECT_EQ(static_cast<Sub*>(at[1])->word, 0x5AB5AB5Au);
        EXPECT_EQ(at[2], base + 40);
        EXPECT_EQ(at[3], base + 80);
        for (int k = 0; k < 12; ++k) EXPECT_EQ(base[k], 0u) << k;
        EXPECT_EQ(base[12], 0xEEu);  // padding is left alone
        EXPECT_EQ(base[40], 0xEEu);  // a plain piece without the zero flag too
        for (int k = 80; k < 85; ++k) EXPECT_EQ(base[k], 0u) << k;
    }
    const uintptr_t offsets[kCount] = {0u, 20u, 44u, 86u};  // each rounded up to 8 when placed
    void* at[kCount];
    ASSERT_EQ(orv_ObtainPieces(kTable, kCount, block, nullptr, nullptr, at, offsets), ORV_OK);
    EXPECT_EQ(at[1], block + 24);  // the sub-component rounds its own start
    EXPECT_EQ(at[2], block + 48);
    EXPECT_EQ(at[3], block + 88);
}
