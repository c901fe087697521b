// The flagship utility's parameter-group names.
#include "utility/vela/ORVVela3DParamTable.h"

#include <cstring>

namespace {

// Turns a group number into its display text. The array is indexed by that number, so an entry's
// position is its meaning, and the lookup copies the text, or a fallback, into the caller's
// buffer.
const char* const kGroupNames[ORV_VELA3D_GROUP_COUNT] = {
    "Main",               // 0
    "Evenor HD",          // 1
    "Voxa",               // 2
    "KixHDX",             // 3
    "ABHD/MV3D",          // 4
    "RXHP",               // 5
    "GraphicEQ/Tone",     // 6
    "Common (LVHD/Viv)",  // 7
    "HPF",                // 8
    "ActiveEQ Left",      // 9
    "ActiveEQ Right",     // 10
    "Master Volume",      // 11
    "Hard Limiter",       // 12
    "Advanced Gain",      // 13
};

}  // namespace

bool ORVVela3DGetGroupName(uint32_t group, char* out) {
    if (out == nullptr) return false;
    // The number is unsigned, so this one comparison covers the whole range.
    const bool known = group < ORV_VELA3D_GROUP_COUNT;
    const char* name = known ? kGroupNames[group] : "Unknown";
    std::memcpy(out, name, std::strlen(name) + 1);
    return known;
}
