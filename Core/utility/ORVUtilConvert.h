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

#endif
