// orv_aeq: active equaliser of one channel, an IIR cascade followed by an optional FIR, both
// installed from a coefficient set.
//
// A set may arrive scrambled from the tuning data: a negative marker word (the IIR block's
// final gain, the FIR block's output gain, read as a signed 32-bit integer) says so, and
// aeq_SetCoefs unscrambles that block in place before installing it, so a second install of
// the same arrays finds a positive marker and leaves them alone.
//
// Any rate; any block length; no delay. The cascade runs in place on x and the result goes to
// out, which must not be x while a FIR is installed (without one, out == x works in place).
// Only aeq_Create allocates (through the caller's callback); processing and installing
// allocate nothing.
#ifndef ORV_AEQ_H
#define ORV_AEQ_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"

struct aeq_Limits {
    int32_t maxIirOrder;
    int32_t maxFirLength;
};

// IIR coefficients: (order + 1) / 2 sections and the final gain (the IIR marker).
// FIR coefficients: FIR length + 1 taps and the output gain (the FIR marker); length 0 = none.
struct aeq_CoefSet {
    int32_t iirOrder;
    int32_t firLength;
    float* iirCoefs;
    float* firCoefs;
};

struct aeq_State {
    orv_ComponentHead head;  // enable; input gain before the cascade, output gain at the end
    const float* firCoefs;   // taps and output gain of the installed set
    int32_t firTaps;         // FIR length + 1 of the installed set
    int32_t maxIirOrder;
    int32_t maxFirLength;
    float* firHistory;       // maxFirLength floats
    common_IirCascade* iir;  // capacity maxIirOrder, its state follows the record
};

// Bytes a caller block must hold for aeq_Create with these limits (0 for invalid limits).
uint32_t aeq_BlockSize(const aeq_Limits* limits);

// With a block (of aeq_BlockSize bytes): record at the block rounded up to 8, then the FIR
// history, then the cascade. Without: three allocations (record, history, cascade with its
// state), all attempted in that order. Returns the first failure (ORV_ERR_ALLOC for a missing
// piece, ORV_ERR_RANGE for a maximum IIR order below 1 or invalid arguments, in which case no
// cascade is requested) and leaves *out null; ORV_OK on success.
int32_t aeq_Create(aeq_State** out, void* block, orv_AllocFn alloc, void* ctx,
                   const aeq_Limits* limits);

// ORV_ERR_RANGE with nothing changed for a null set, a negative FIR length, lengths above the
// limits or missing coefficient arrays; ORV_ERR_RANGE after installing the FIR for an IIR
// order below 1; else the status of pointing the cascade at the IIR block.
int32_t aeq_SetCoefs(aeq_State* a, const aeq_CoefSet* set);

// ORV_OK; ORV_ERR_RANGE for missing buffers, n above INT32_MAX or out == x with a FIR;
// ORV_ERR_UNSUPPORTED while the enabled cascade has no coefficients yet.
int32_t aeq_Process(aeq_State* a, float* x, float* out, uint32_t n);
// Two channels, a[i] over x[i] into out[i], their cascades side by side; the same results and
// statuses as aeq_Process on a[0] and then a[1] (a refused second channel leaves the first
// processed). The cascades run their live sections (common_SetLiveSections). *done (may be
// null) receives the number of channels processed, 0, 1 or 2.
int32_t aeq_ProcessPair(aeq_State* const* a, float* const* x, float* const* out, uint32_t n,
                        int32_t* done);

// Unscrambling of one block, in may equal out. The IIR block has 5 * ((order + 1) / 2) + 1
// words, the FIR block firLength + 2. Applying a routine twice gives back the original words.
void aeq_UnscrambleIirCoefs(const float* in, uint32_t order, float* out);
void aeq_UnscrambleFirCoefs(const float* in, int32_t firLength, float* out);

// The built-in set: IIR order 2, no FIR, one unit section and final gain 1.0.
void aeq_GetBuiltInCoefSet(aeq_CoefSet* set);

uint32_t aeq_GetVersion(int32_t i);

#endif
