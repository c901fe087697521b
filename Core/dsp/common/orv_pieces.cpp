// orv_pieces: laying out a component's pieces and placing or obtaining them in table order.
#include "dsp/common/orv_pieces.h"

#include <cstring>

// Both routines walk the table with one running offset, rounding each start up to 8 before adding
// the piece's bytes, so a block sized from the first fits the second's end-to-end placement.
// Without a block, the second makes a separate request for each piece.
uintptr_t orv_LayOutPieces(const orv_Piece* pieces, int32_t count, uintptr_t* offsets) {
    uintptr_t at = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uintptr_t start = orv_AlignUp8(at);
        if (offsets != nullptr) offsets[i] = start;
        // The end stays unrounded: pieces of 12 and 20 bytes start at 0 and 16, and 36 is
        // returned.
        at = start + pieces[i].bytes;
    }
    return at;
}

int32_t orv_ObtainPieces(const orv_Piece* pieces, int32_t count, void* block, orv_AllocFn alloc,
                         void* ctx, void** at, const uintptr_t* offsets) {
    int32_t status = ORV_OK;
    // Rounding can use up to 7 bytes of the block, so its size must include them.
    char* base = block != nullptr ? orv_AlignPtr8(static_cast<char*>(block)) : nullptr;
    uintptr_t next = 0;
    for (int32_t i = 0; i < count; ++i) at[i] = nullptr;  // also those an early stop skips
    for (int32_t i = 0; i < count; ++i) {
        const orv_Piece& piece = pieces[i];
        if ((piece.flags & orv_kPieceRefused) != 0u) {
            orv_KeepFirstStatus(&status, ORV_ERR_RANGE);
        } else if (base != nullptr) {
            const uintptr_t start = offsets != nullptr ? offsets[i] : orv_AlignUp8(next);
            next = start + piece.bytes;
            if (piece.create != nullptr) {
                orv_KeepFirstStatus(&status,
                                    piece.create(&at[i], base + start, alloc, ctx, piece.arg));
            } else {
                // Moves nothing when the offset is a multiple of 8, as computed ones are.
                at[i] = orv_AlignPtr8(base + start);
                if ((piece.flags & orv_kPieceZero) != 0u) std::memset(at[i], 0, piece.bytes);
            }
        } else if (piece.create != nullptr) {
            orv_KeepFirstStatus(&status, piece.create(&at[i], nullptr, alloc, ctx, piece.arg));
        } else {
            at[i] = orv_ObtainAligned8(alloc, ctx, piece.request, 0u);
            if (at[i] == nullptr) {
                orv_KeepFirstStatus(&status, ORV_ERR_ALLOC);
            } else if ((piece.flags & orv_kPieceZero) != 0u) {
                std::memset(at[i], 0, piece.bytes);
            }
        }
        // Tests the accumulated status, so an earlier piece's failure stops here even if this one
        // succeeded.
        if ((piece.flags & orv_kPieceStopOnFailure) != 0u && status != ORV_OK) return status;
    }
    return status;
}
