// Saturating float-to-integer conversions.
//
// A plain cast of a float that is infinite, NaN or outside the int32 range is undefined
// behaviour in C++ and gives a different garbage value on each target. Parameter values can be
// any of those (a level of 0 read back in decibels is -inf), so every conversion from a float a
// host or a table may supply goes through here.
#ifndef ORV_UTIL_CONVERT_H
#define ORV_UTIL_CONVERT_H

#include <cstdint>
#include <limits>

// Truncates toward zero. +inf and values >= 2^31 give INT32_MAX, -inf and values below -2^31
// give INT32_MIN, NaN gives 0.
inline int32_t ORVTruncToInt32(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Rounds to the nearest integer, halves away from zero, saturating like ORVTruncToInt32.
// Read-backs of scaled values use it: a percentage of 53 is held as 0.53f, and 0.53f * 100
// is 52.999998 in float, which truncation would report as 52.
inline int32_t ORVRoundToInt32(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<int32_t>::min();
    // Beyond 2^23 every float is already an integer; below, adding 0.5 in double is exact.
    const double r = v < 0.0f ? static_cast<double>(v) - 0.5 : static_cast<double>(v) + 0.5;
    if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

#endif
