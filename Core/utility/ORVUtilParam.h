// The static parameter records the utilities and designers describe their parameters with.
#ifndef ORV_UTIL_PARAM_H
#define ORV_UTIL_PARAM_H

#include <cstdint>

#include "utility/ORVUtilString.h"
#include "utility/ORVUtilValue.h"

// Flags of a parameter. Only the decibel flag changes what the process layer publishes (an
// integer parameter with it is shown in decibels); the others are for tuning tools.
enum ORVUtilParamFlags : uint32_t {
    ORV_PARAM_SWITCH = 1,     // on/off
    ORV_PARAM_FREQUENCY = 2,  // a frequency in Hz
    ORV_PARAM_DECIBEL = 4     // a gain in dB
};

// Attribute numbers of a parameter, in a table and in a designer alike.
enum : int32_t {
    ORV_ATTR_LABEL = 0,  // string
    ORV_ATTR_KEY = 1,    // string
    ORV_ATTR_FLAGS = 2,  // integer
    ORV_ATTR_GROUP = 3,  // integer
    ORV_ATTR_MIN = 4,    // as in the record
    ORV_ATTR_MAX = 5,
    ORV_ATTR_STEP = 6,
    ORV_ATTR_DEFAULT = 7,
    ORV_ATTR_ENUM_COUNT = 8  // integer
};

// One entry of an enumerated parameter.
struct ORVUtilEnumItem {
    ORVUtilString label;  // for people
    ORVUtilString key;    // what a host selects the entry by
    int32_t value = 0;    // the parameter value the entry stands for
};

struct ORVUtilParam {
    ORVUtilString label;
    ORVUtilString key;
    uint32_t group = 0;  // page in a tuning tool
    ORVUtilValue min;
    ORVUtilValue max;
    ORVUtilValue step;  // a float step below 1 makes the process show a scaled integer
    ORVUtilValue defaultValue;
    uint32_t flags = 0;                      // ORVUtilParamFlags
    uint32_t enumCount = 0;                  // 0: not enumerated
    const ORVUtilEnumItem* items = nullptr;  // enumCount entries in entry order
};

// A record without enumeration entries, in page 0.
inline ORVUtilParam ORVMakeUtilParam(const char* label, const char* key, ORVUtilValue min,
                                     ORVUtilValue max, ORVUtilValue step, ORVUtilValue def,
                                     uint32_t flags) {
    ORVUtilParam r;
    r.label = label;
    r.key = key;
    r.min = min;
    r.max = max;
    r.step = step;
    r.defaultValue = def;
    r.flags = flags;
    return r;
}

#endif
