// A technology's description and the numbers of the info attributes a utility answers.
#ifndef ORV_TECH_INFO_H
#define ORV_TECH_INFO_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "utility/ORVUtilString.h"

struct ORVTechInfo {
    ORVUtilString name;
    ORVUtilString shortName;
    ORVUtilString version;         // "%d.%d.%d.%d"
    ORVUtilString libraryVersion;  // version of the DSP component, same form
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    uint32_t aux7 = 0;
    uint32_t inputFrames = 0;
    uint32_t aux9 = 0;
    uint32_t outputFrames = 0;
};

// The "%d.%d.%d.%d" text of a version and library-version entry.
inline std::string ORVVersionText(const uint32_t bytes[4]) {
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(bytes[0]),
                  static_cast<int>(bytes[1]), static_cast<int>(bytes[2]),
                  static_cast<int>(bytes[3]));
    return text;
}

// Attribute 6 is never set, so asking for it always fails.
enum : int32_t {
    ORV_INFO_NAME = 0,
    ORV_INFO_SHORT_NAME = 1,
    ORV_INFO_VERSION = 2,
    ORV_INFO_LIBRARY_VERSION = 3,
    ORV_INFO_INPUT_CHANNELS = 4,
    ORV_INFO_OUTPUT_CHANNELS = 5,
    ORV_INFO_AUX7 = 7,
    ORV_INFO_INPUT_FRAMES = 8,
    ORV_INFO_AUX9 = 9,
    ORV_INFO_BLOCK_SIZE = 10,  // starts as inputFrames; replaced by block-size negotiation
    ORV_INFO_OUTPUT_FRAMES = 11
};

#endif
