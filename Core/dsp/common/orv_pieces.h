// A component's memory described as a table of pieces, and the one routine that places them in
// a caller's block or obtains each through the allocator callback.
//
// Contract: a table lists the pieces in the fixed order a component obtains them. A plain piece
// is bytes of the component's own (a record, a state array); a sub-component piece is another
// component, made by its own create function in its place of the caller's block or through the
// callback. orv_ObtainPieces allocates only through the callback, only when no caller's block is
// given, and never on the audio path; it makes every request of the table, keeps the first
// failing status, and stops early only after a piece marked orv_kPieceStopOnFailure when a
// request so far has failed.
#ifndef ORV_PIECES_H
#define ORV_PIECES_H

#include <cstdint>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_types.h"

// A sub-component's create function seen through an untyped handle; arg is the piece's own
// creation argument (a configuration) or null.
using orv_PieceCreateFn = int32_t (*)(void** out, void* block, orv_AllocFn alloc, void* ctx,
                                      const void* arg);

enum : uint32_t {
    orv_kPieceZero = 1u,           // zero-filled (bytes from its start) once placed or obtained
    orv_kPieceStopOnFailure = 2u,  // no request follows this piece once any so far has failed
    orv_kPieceRefused = 4u,        // a piece the component cannot make: never requested or
                                   // placed, and counted as ORV_ERR_RANGE
};

struct orv_Piece {
    orv_PieceCreateFn create;  // null for a plain piece
    uint32_t bytes;            // its share of a caller's block; a plain piece's zero-filled size
    uint32_t request;          // plain piece: the size asked of the callback, slack included
    uint32_t flags;            // orv_kPiece* bits
    const void* arg;           // sub-component: what its create function takes after ctx
};

// A plain piece of `bytes`, asked for as `request` bytes (which carry the slack for rounding the
// block's start up to 8).
constexpr orv_Piece orv_PlainPiece(uint32_t bytes, uint32_t request, uint32_t flags = 0u) {
    return orv_Piece{nullptr, bytes, request, flags, nullptr};
}

// A plain piece of `bytes` that is zero-filled and asked for with `slack` bytes more.
constexpr orv_Piece orv_ZeroedPiece(uint32_t bytes, uint32_t slack = 7u, uint32_t flags = 0u) {
    return orv_PlainPiece(bytes, bytes + slack, orv_kPieceZero | flags);
}

// A piece that stands for one the component refuses (e.g. a size beyond 32 bits).
constexpr orv_Piece orv_RefusedPiece() {
    return orv_Piece{nullptr, 0u, 0u, orv_kPieceRefused, nullptr};
}

// Calls a typed create function through the untyped handle orv_Piece keeps.
template <typename T, int32_t (*Create)(T**, void*, orv_AllocFn, void*)>
int32_t orv_CreatePiece(void** out, void* block, orv_AllocFn alloc, void* ctx, const void*) {
    T* made = nullptr;
    const int32_t status = Create(&made, block, alloc, ctx);
    *out = made;
    return status;
}

// As orv_CreatePiece, for a create function that takes a creation argument after ctx.
template <typename T, typename A, int32_t (*Create)(T**, void*, orv_AllocFn, void*, const A*)>
int32_t orv_CreatePieceWith(void** out, void* block, orv_AllocFn alloc, void* ctx,
                            const void* arg) {
    T* made = nullptr;
    const int32_t status = Create(&made, block, alloc, ctx, static_cast<const A*>(arg));
    *out = made;
    return status;
}

// A sub-component piece whose share of a caller's block is `blockBytes` (its own block size).
template <typename T, int32_t (*Create)(T**, void*, orv_AllocFn, void*)>
constexpr orv_Piece orv_SubPiece(uint32_t blockBytes, uint32_t flags = 0u) {
    return orv_Piece{&orv_CreatePiece<T, Create>, blockBytes, 0u, flags, nullptr};
}

// A sub-component piece whose create function also takes `arg`, which must outlive the call
// that obtains the pieces.
template <typename T, typename A, int32_t (*Create)(T**, void*, orv_AllocFn, void*, const A*)>
constexpr orv_Piece orv_SubPieceWith(uint32_t blockBytes, const A* arg, uint32_t flags = 0u) {
    return orv_Piece{&orv_CreatePieceWith<T, A, Create>, blockBytes, 0u, flags, arg};
}

// Where the pieces lie in a caller's block laid end to end, each at an 8-byte boundary counted
// from the block's start rounded up to 8: fills offsets[0..count) and returns the end of the
// last piece.
uintptr_t orv_LayOutPieces(const orv_Piece* pieces, int32_t count, uintptr_t* offsets);

// Places the pieces in `block` (from its start rounded up to 8, at `offsets`, or end to end when
// offsets is null) or, with no block, obtains each through the callback in table order. at[i]
// receives piece i's address, or null where it was not obtained. Returns the first failing
// status: a refused request gives ORV_ERR_ALLOC, a sub-component its own status.
int32_t orv_ObtainPieces(const orv_Piece* pieces, int32_t count, void* block, orv_AllocFn alloc,
                         void* ctx, void** at, const uintptr_t* offsets = nullptr);

// Bytes a caller's block needs for the pieces laid end to end, with the 7 bytes of slack for
// rounding its start up to 8.
inline uint32_t orv_PiecesBlockSize(const orv_Piece* pieces, int32_t count) {
    return static_cast<uint32_t>(7u + orv_LayOutPieces(pieces, count, nullptr));
}

// As orv_PiecesBlockSize for a component whose every piece, the last included, takes a multiple
// of 8 bytes, with 8 bytes for rounding the block's start up.
inline uint32_t orv_PiecesPaddedBlockSize(const orv_Piece* pieces, int32_t count) {
    return 8u + orv_AlignSize8(static_cast<uint32_t>(orv_LayOutPieces(pieces, count, nullptr)));
}

// A whole create function over N pieces laid end to end: refuses a null out-pointer
// (ORV_ERR_RANGE), clears *out, refuses a call with neither a block nor a callback
// (ORV_ERR_RANGE), obtains the pieces as orv_ObtainPieces does (every request made, the first
// failing status returned, *out left null), and only when all arrived hands them to `link`,
// which builds the component's record from them; *out receives what it returns.
template <int32_t N, typename T>
int32_t orv_CreatePieces(T** out, const orv_Piece* pieces, void* block, orv_AllocFn alloc,
                         void* ctx, T* (*link)(void* const* at)) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr && alloc == nullptr) return ORV_ERR_RANGE;
    void* at[N];
    const int32_t status = orv_ObtainPieces(pieces, N, block, alloc, ctx, at);
    if (status == ORV_OK) *out = link(at);
    return status;
}

#endif
