// The 88 table parameters of the flagship utility and the names of its 14 parameter groups.
//
// Record i of ORVVela3DParamRecords() is parameter index i: keys "VELA3D-...", labels as a
// tuning tool shows them (several end in a tab or a space on purpose), integer or float
// values (all four values of a record share one tag), flags and enumeration items. The
// records and their item arrays are built on the first call and live until the library
// unloads; the first call is not safe against a second thread making it at the same time
// (the library is driven from one thread).
//
// Group numbers: 0 "Main" .. 13 "Advanced Gain"; the utility's designers use 8, 9 and 10.
#ifndef ORV_VELA3D_PARAM_TABLE_H
#define ORV_VELA3D_PARAM_TABLE_H

#include <cstdint>

#include "utility/ORVUtilParam.h"

enum : uint32_t {
    ORV_VELA3D_PARAM_COUNT = 88,
    ORV_VELA3D_GROUP_COUNT = 14,
    // Bytes a caller of ORVVela3DGetGroupName must provide: the longest name,
    // "Common (LVHD/Viv)", and its terminating zero.
    ORV_VELA3D_GROUP_NAME_SIZE = 18
};

// Indices that the utility's operations single out by number.
enum ORVVela3DParamIndex : uint32_t {
    ORV_VELA3D_PROCESS_ENABLE = 0,
    ORV_VELA3D_HEADROOM_GAIN = 1,
    ORV_VELA3D_BYPASS_GAIN = 2,
    ORV_VELA3D_MAIN_TECH = 3,
    ORV_VELA3D_LINK_PEQ = 9,
    ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE = 22,
    ORV_VELA3D_LVHD_AUDIO_CUSTOM_SIZE = 23,
    ORV_VELA3D_LVHD_SPEAKER_ANALYSIS_SIZE = 24,
    ORV_VELA3D_LVHD_ANALYSIS_CUSTOM_SIZE = 25,
    ORV_VELA3D_KIXHDX_XOVER_FREQ = 32,
    ORV_VELA3D_LENZA_LEVEL = 48,
    ORV_VELA3D_SPACE_HPF_CUSTOM_FREQ = 51,
    ORV_VELA3D_MV3D_SURROUND_BOOST = 52,
    ORV_VELA3D_HPF_ENABLE = 75,
    ORV_VELA3D_LAST_PARAM = 87
};

// The 88 records, in index order (built on the first call).
const ORVUtilParam* ORVVela3DParamRecords();

// Copies the name of group 0..13 with its terminating zero into out and returns true. Any
// other group copies "Unknown" and returns false; a null out returns false and writes nothing.
// out must hold ORV_VELA3D_GROUP_NAME_SIZE bytes; nothing beyond the copied text and its
// terminator is written.
bool ORVVela3DGetGroupName(uint32_t group, char* out);

#endif
