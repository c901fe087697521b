// Sample formats and the audio block a utility processes.
#ifndef ORV_UTIL_FORMAT_H
#define ORV_UTIL_FORMAT_H

#include <cstdint>

// A sample format, passed by value in 8 bytes. Every format a utility lists or accepts has
// valid = 1.
struct ORVUtilFormat {
    uint32_t bitsPerSample;
    uint8_t isFloat;
    uint8_t valid;
    uint8_t padding[2];
};

static_assert(sizeof(ORVUtilFormat) == 8, "ORVUtilFormat is 8 bytes");

inline bool operator==(const ORVUtilFormat& a, const ORVUtilFormat& b) {
    return a.bitsPerSample == b.bitsPerSample && a.isFloat == b.isFloat && a.valid == b.valid;
}
inline bool operator!=(const ORVUtilFormat& a, const ORVUtilFormat& b) {
    return !(a == b);
}

// 32-bit float, the one format the library processes (the word 0x10100000020).
inline constexpr ORVUtilFormat ORV_FORMAT_FLOAT32 = {32, 1, 1, {0, 0}};

// The block handed to a utility: channels pointers to frames planar samples each.
struct ORVUtilAudioBuffer {
    uint32_t channels;
    uint32_t frames;
    ORVUtilFormat format;
    float** data;
};

#endif
