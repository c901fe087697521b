// Layout of the echo canceller's block, shared by create and the size query.
#ifndef AECNR_AEC_INTERNAL_H
#define AECNR_AEC_INTERNAL_H

#include <cstdint>

#include "voice/aec/aecnr_aec.h"

struct aecnr_AecLayoutResult {
    int32_t bytes;       // whole block, slack included
    int32_t partitions;  // P
    aecnr_AecState* state;
    aecnr_AecWork* work;
    aecnr_AecWork pointers;  // the arrays
    void* fftMemory;
};

// Lays the pieces out from base (8-aligned), or only sizes them for a null base. False for a
// config the canceller does not take.
bool aecnr_AecLayout(const aecnr_Config* cfg, uint8_t* base, aecnr_AecLayoutResult* r);

#endif
