// The create parameters the voice engine and its echo canceller share.
#ifndef AECNR_CONFIG_H
#define AECNR_CONFIG_H

#include <cstdint>

// tailLength: echo tail the canceller covers, in samples (the voice process passes 2048).
// blockSize: samples per call; sizes the frame objects (2 * blockSize points) and every
// per-bin array (the voice process passes 128).
struct aecnr_Config {
    int32_t tailLength;
    int32_t blockSize;
};

static_assert(sizeof(aecnr_Config) == 8, "two 32-bit words");

#endif
