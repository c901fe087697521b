// The flagship utility's 88 parameter records and their enumeration items.
//
// Labels are the tuning tool's texts byte for byte: "\t" and trailing spaces are part of them.
#include <array>
#include <cstddef>

#include "utility/vela/ORVVela3DParamTable.h"

namespace {

// Builds the flagship's parameter table from literal rows on the first call of its one public
// function, and hands out the same read-only array on that call and later ones. Rows come from
// three small builders, for integers, floats and enumerations, which all end in one function that
// fills a record and pairs it with its index. A lambda then copies the records into their slots by
// index. The enumeration lists are static arrays set out ahead of the rows, since the records
// refer to them for as long as the table lives.
enum : uint32_t { SW = ORV_PARAM_SWITCH, FREQ = ORV_PARAM_FREQUENCY, DB = ORV_PARAM_DECIBEL };

// Ties a record to the index it belongs at. The number travels with the row, so its place in the
// list below decides nothing and a misplaced row still lands in the right slot.
struct Row {
    uint32_t index;
    ORVUtilParam record;
};

// Common end of Int, Float and Enum. The four values arrive already tagged, so it is the builders
// that keep the tags of one record alike. Nothing here compares the values, so a row must itself
// keep its default inside its range.
Row Make(uint32_t index, const char* key, const char* label, uint32_t group, ORVUtilValue min,
         ORVUtilValue max, ORVUtilValue step, ORVUtilValue def, uint32_t flags) {
    // The empty braces value-initialise the record. Fields not assigned below, enumCount and items
    // among them, therefore do not hold leftover memory when the row is a plain integer or float;
    // Enum fills those two in afterwards.
    Row r{index, {}};
    r.record.label = label;
    r.record.key = key;
    r.record.group = group;
    r.record.min = min;
    r.record.max = max;
    r.record.step = step;
    r.record.defaultValue = def;
    r.record.flags = flags;
    return r;
}

// Tags all four numbers as integers. Switches are built here too, as the range 0 to 1 with step 1
// and the SW flag: record 0 gets 0, 1, 1 and the default 1.
Row Int(uint32_t index, const char* key, const char* label, uint32_t group, int32_t min,
        int32_t max, int32_t step, int32_t def, uint32_t flags) {
    return Make(index, key, label, group, ORVUtilValue::Int(min), ORVUtilValue::Int(max),
                ORVUtilValue::Int(step), ORVUtilValue::Int(def), flags);
}

// Float counterpart of Int. The builder chosen, not the look of the number, fixes the tag: Tone
// Bass Gain moves in whole steps but is a Float row, so its limits are -12.0 and 12.0 and its step
// is 1.0, all as floats.
Row Float(uint32_t index, const char* key, const char* label, uint32_t group, float min, float max,
          float step, float def, uint32_t flags) {
    return Make(index, key, label, group, ORVUtilValue::Float(min), ORVUtilValue::Float(max),
                ORVUtilValue::Float(step), ORVUtilValue::Float(def), flags);
}

// An enumeration: integer minimum, maximum and step 0; the default is an item value (or, for
// two of them, a value no item has; the chain then keeps or refuses it).
template <size_t N>
Row Enum(uint32_t index, const char* key, const char* label, uint32_t group,
         const ORVUtilEnumItem (&items)[N], int32_t def) {
    // The range stays 0 to 0, so it says nothing about the permitted values, which are those in
    // the item list. Code that clamped to the range would turn the default of record 24, which is
    // 1 (60 Hz), into 0 (40 Hz).
    Row r = Int(index, key, label, group, 0, 0, 0, def, 0);
    // The length is deduced from the array argument, so adding or removing an item updates the
    // count by itself: kMainTech gives 6 and kAbhdInputMode gives 21.
    r.record.enumCount = static_cast<uint32_t>(N);
    // Keeps the address of the list and not a copy of it, so the array passed in must outlive the
    // record. A list local to the call, without static, would leave the table pointing at dead
    // storage.
    r.record.items = items;
    return r;
}

}  // namespace

// The item arrays stand before kRecords because its rows take their addresses. Once the table
// exists, a call goes straight to the return, so the pointer is the same each time and a caller
// may keep it.
const ORVUtilParam* ORVVela3DParamRecords() {
    // Values follow list order from 0 to 5, and the default of record 3, which is 1, selects
    // KIXHDX. The key "VELA3D-None" occurs again in kKixEnhanceMode, so an item key identifies an
    // item only within its own list.
    static const ORVUtilEnumItem kMainTech[] = {
        {"NONE (Pass Through)", "VELA3D-None", 0},
        {"KIXHDX", "VELA3D-KIXHDX", 1},
        {"ABHD", "VELA3D-ABHD", 2},
        {"MV3D", "VELA3D-MV3D", 3},
        {"RXHP", "VELA3D-RXHP", 4},
        {"LVHD", "VELA3D-LVHD", 5},
    };
    // These keys include "LVHD", which keeps them distinct from the plain Mono and Stereo keys in
    // kKix3dMode. The values differ as well: Stereo is 1 here and 2 there.
    static const ORVUtilEnumItem kLvhdMode[] = {
        {"Mono", "VELA3D-LVHD Mono", 0},
        {"Stereo", "VELA3D-LVHD Stereo", 1},
    };
    // One list for both the audio and the analysis speaker size.
    static const ORVUtilEnumItem kSpeakerSize[] = {
        {"Speaker LF 40Hz", "VELA3D-40Hz", 0},
        {"Speaker LF 60Hz", "VELA3D-60Hz", 1},
        {"Speaker LF 100Hz", "VELA3D-100Hz", 2},
        {"Speaker LF 120Hz", "VELA3D-120Hz", 3},
        {"Speaker LF 150Hz", "VELA3D-150Hz", 4},
        {"Speaker LF 200Hz", "VELA3D-200Hz", 5},
        {"Speaker LF 250Hz", "VELA3D-250Hz", 6},
        {"Speaker LF 300Hz", "VELA3D-300Hz", 7},
        {"Speaker LF 400Hz", "VELA3D-400Hz", 8},
        {"Custom (reads 'custom' slider)", "VELA3D-Custom Size", 9},
    };
    // Record 30 defaults to 1, ORV3D. The keys of records 33 to 35 name that mode, and those of 36
    // and 37 name Oriel.
    static const ORVUtilEnumItem kKixEnhanceMode[] = {
        {"None", "VELA3D-None", 0},
        {"ORV3D", "VELA3D-ORV3D", 1},
        {"Oriel", "VELA3D-Oriel", 2},
    };
    // Single Speaker sits between the other two, so Stereo is 2, the default of record 33. The
    // same number is no item of kLvhdMode, so the two lists cannot be exchanged.
    static const ORVUtilEnumItem kKix3dMode[] = {
        {"Mono", "VELA3D-Mono", 0},
        {"Single Speaker", "VELA3D-Single Speaker", 1},
        {"Stereo", "VELA3D-Stereo", 2},
    };
    // The values are sparse and are not list positions, so an item has to be found by comparing
    // values. In the digit-named modes they add up by digit: from 2_0_0 = 3, a leading 3 adds 4, a
    // final 1 adds 8, and a middle 1, 2 or 3 adds 64, 48 or 112. For 3_2_1 that makes 3 + 4 + 8 +
    // 48 = 63. No item has the value 0, which is the default of record 43.
    static const ORVUtilEnumItem kAbhdInputMode[] = {
        {"1_0_0", "VELA3D-1_0_0", 1},           {"2_0_0", "VELA3D-2_0_0", 3},
        {"3_0_0", "VELA3D-3_0_0", 7},           {"2_0_1", "VELA3D-2_0_1", 11},
        {"3_0_1", "VELA3D-3_0_1", 15},          {"2_2_0", "VELA3D-2_2_0", 51},
        {"3_2_0", "VELA3D-3_2_0", 55},          {"2_2_1", "VELA3D-2_2_1", 59},
        {"3_2_1", "VELA3D-3_2_1", 63},          {"2_1_0", "VELA3D-2_1_0", 67},
        {"3_1_0", "VELA3D-3_1_0", 71},          {"2_1_1", "VELA3D-2_1_1", 75},
        {"3_1_1", "VELA3D-3_1_1", 79},          {"2_3_0", "VELA3D-2_3_0", 115},
        {"3_3_0", "VELA3D-3_3_0", 119},         {"2_3_1", "VELA3D-2_3_1", 123},
        {"3_3_1", "VELA3D-3_3_1", 127},         {"LtRt", "VELA3D-LtRt", 259},
        {"Headphone", "VELA3D-Headphone", 515}, {"BSDigital", "VELA3D-BSDigital", 1087},
        {"PL2Music", "VELA3D-PL2Music", 2111},
    };
    // Several keys also occur in kSpeakerSize with other values: "VELA3D-200Hz" is 2 here and 5
    // there, so a key must be looked up in the list of its own record. The default of record 50 is
    // 2, the 200 Hz item. Item 9 goes with record 51, whose range is 20 to 800.
    static const ORVUtilEnumItem kSpaceHpfCutoff[] = {
        {"HPF 80Hz", "VELA3D-80Hz", 0},
        {"HPF 120Hz", "VELA3D-120Hz", 1},
        {"HPF 200Hz", "VELA3D-200Hz", 2},
        {"HPF 240Hz", "VELA3D-240Hz", 3},
        {"HPF 300Hz", "VELA3D-300Hz", 4},
        {"HPF 400Hz", "VELA3D-400Hz", 5},
        {"HPF 500Hz", "VELA3D-500Hz", 6},
        {"HPF 600Hz", "VELA3D-600Hz", 7},
        {"HPF 800Hz", "VELA3D-800Hz", 8},
        {"Custom (reads 'custom' slider)", "VELA3D-Custom Freq", 9},
    };
    // The values are 1 and 4, not positions 0 and 1. Record 56 defaults to 0, which matches
    // neither item.
    static const ORVUtilEnumItem kRxDecoderMode[] = {
        {"Cinema", "VELA3D-Cinema", 1},
        {"Music", "VELA3D-Music", 4},
    };

    // The lambda is called on the spot, which lets the table be filled by a loop and still be
    // const afterwards. It runs only while the static is being initialised.
    static const std::array<ORVUtilParam, ORV_VELA3D_PARAM_COUNT> kRecords = [] {
        // The fourth argument is the group, and it need not match the stage named in the key: the
        // input gains of the separate stages all sit in group 13, and Master Volume Enable is in
        // group 0 while its companions are in 11. Other code finds parameters by key and by the
        // indices in ORVVela3DParamIndex, so a change to either has to be carried through there.
        const Row rows[] = {
            Int(0, "VELA3D-Process Enable", "Enable\t", 0, 0, 1, 1, 1, SW),
            Float(1, "VELA3D-Headroom Gain", "Headroom Gain (dB)", 0, -42.0f, 0.0f, 0.1f, -9.0f,
                  DB),
            // Published at 0 dB, the top of its range: the chain takes a bypass gain of at
            // most unity, so a higher default could never be applied or read back.
            Float(2, "VELA3D-Bypass Gain", "Bypass Gain (dB)", 0, -42.0f, 0.0f, 0.1f, 0.0f, DB),
            Enum(3, "VELA3D-Main Tech", "Main Technology", 0, kMainTech, 1),
            Float(4, "VELA3D-KIXHDX Input Gain", "KIXHDX Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f,
                  0.0f, DB),
            Float(5, "VELA3D-ABHD Input Gain", "ABHD Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f, 0.0f,
                  DB),
            Float(6, "VELA3D-MV3D Input Gain", "MV3D Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f,
                  -2.0f, DB),
            Float(7, "VELA3D-RXHP Input Gain", "RXHP Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f, 0.0f,
                  DB),
            Float(8, "VELA3D-LVHD Input Gain", "LVHD Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f, 0.0f,
                  DB),
            Int(9, "VELA3D-Link PEQ Enable", "Link L/R PEQ", 0, 0, 1, 1, 0, SW),
            Int(10, "VELA3D-EvnHD Enable", "EvenorHD Enable\t", 1, 0, 1, 1, 0, SW),
            Float(11, "VELA3D-EvnHD LKFS", "LKFS (dB)", 1, -42.0f, 0.0f, 0.1f, -14.0f, DB),
            Float(12, "VELA3D-EvnHD Level Intensity", "Level Intensity", 1, 0.0f, 1.0f, 0.01f,
                  0.25f, 0),
            Int(13, "VELA3D-Voxa Enable", "Voxa Enable\t", 2, 0, 1, 1, 0, SW),
            Float(14, "VELA3D-Voxa Clarity Level", "Clarity Level ", 2, 0.0f, 1.0f, 0.01f, 0.5f, 0),
            Float(15, "VELA3D-Voxa Process Level", "Processing Level ", 2, 0.5f, 3.0f, 0.01f, 1.5f,
                  0),
            Int(16, "VELA3D-LVHD Enable", "LowvoHD Enable\t", 7, 0, 1, 1, 1, SW),
            Int(17, "VELA3D-LVHD Split Analysis Enable", "Split Analysis Enable", 7, 0, 1, 1, 1,
                SW),
            Int(18, "VELA3D-LVHD Level Independent Enable", "Level Independent Enable", 7, 0, 1, 1,
                1, SW),
            Float(19, "VELA3D-LVHD Compressor Level", "Compression Level", 7, 0.0f, 1.0f, 0.01f,
                  0.25f, 0),
            Enum(20, "VELA3D-LVHD Mode", "Mode", 7, kLvhdMode, 1),
            Float(21, "VELA3D-LVHD Level", "Level", 7, 0.0f, 1.0f, 0.01f, 0.3f, 0),
            Enum(22, "VELA3D-LVHD Speaker Audio Size", "Speaker Audio Size", 7, kSpeakerSize, 2),
            Int(23, "VELA3D-LVHD Speaker Audio Custom Size", "Audio Custom Setting", 7, 20, 600, 1,
                20, FREQ),
            Enum(24, "VELA3D-LVHD Speaker Analysis Size", "Speaker Analysis Size", 7, kSpeakerSize,
                 1),
            Int(25, "VELA3D-LVHD Speaker Analysis Custom Size", "Analysis Custom Setting", 7, 20,
                600, 1, 20, FREQ),
            Float(26, "VELA3D-LVHD Reference Offset", "LVHD Reference Level (dB)", 13, -42.0f,
                  18.0f, 0.1f, 0.0f, DB),
            Float(27, "VELA3D-LVHD Bass Clarity Level", "Bass Clarity Level", 7, 0.0f, 1.0f, 0.01f,
                  0.5f, 0),
            Int(28, "VELA3D-Vivra Enable", "Vivra Enable\t", 7, 0, 1, 1, 1, SW),
            Float(29, "VELA3D-Vivra Level", "Vivra Level", 7, 0.0f, 1.0f, 0.01f, 0.1f, 0),
            Enum(30, "VELA3D-KIXHDX Enhance Mode", "Enhance Mode", 3, kKixEnhanceMode, 1),
            Int(31, "VELA3D-KIXHDX Xover Enable", "Crossover Enable\t", 3, 0, 1, 1, 1, SW),
            Int(32, "VELA3D-KIXHDX Xover Freq", "Crossover Frequency", 3, 20, 1000, 1, 50, 0),
            Enum(33, "VELA3D-KIXHDX ORV3D Mode", "ORV3D Mode", 3, kKix3dMode, 2),
            Float(34, "VELA3D-KIXHDX ORV3D Space Level", "ORV3D Space Level", 3, 0.0f, 1.0f, 0.01f,
                  0.8f, 0),
            Float(35, "VELA3D-KIXHDX ORV3D Center Level", "ORV3D Center Level", 3, 0.0f, 1.0f,
                  0.01f, 0.5f, 0),
            Float(36, "VELA3D-KIXHDX Oriel Center Boost Level", "Oriel Center Boost Level", 3, 0.0f,
                  1.0f, 0.01f, 0.5f, 0),
            Float(37, "VELA3D-KIXHDX Oriel Speaker Separation Level",
                  "Oriel Speaker Separation Level", 3, 0.0f, 1.0f, 0.01f, 0.2f, 0),
            Int(38, "VELA3D-KIXHDX Lenza Enable", "Lenza Enable\t", 3, 0, 1, 1, 1, SW),
            Float(39, "VELA3D-KIXHDX Lenza Level", "Lenza Level", 3, 0.0f, 1.0f, 0.01f, 0.3f, 0),
            Int(40, "VELA3D-KIXHDX High Bit Rate Enable", "High Bit Rate Enable\t", 3, 0, 1, 1, 1,
                SW),
            Int(41, "VELA3D-KIXHDX Headphone Enable", "Headphone Enable\t", 3, 0, 1, 1, 1, SW),
            Int(42, "VELA3D-ABHD Enable", "ABHD Enable\t", 4, 0, 1, 1, 1, SW),
            Enum(43, "VELA3D-ABHD Input Mode", "ABHD Input Mode", 4, kAbhdInputMode, 0),
            Float(44, "VELA3D-ABHD Output Gain", "ABHD Output Gain (dB)", 4, 0.0f, 1.0f, 0.1f, 0.0f,
                  DB),
            Int(45, "VELA3D-Sayla Enable", "Sayla Enable\t", 4, 0, 1, 1, 1, SW),
            Float(46, "VELA3D-Sayla Level", "Sayla Level", 4, 0.0f, 1.0f, 0.01f, 0.4f, 0),
            Float(47, "VELA3D-Ambra Level", "Ambra Level", 4, 0.0f, 1.0f, 0.01f, 0.6f, 0),
            Float(48, "VELA3D-Lenza Level", "Lenza Level (in LVHD Main Tech)", 4, 0.0f, 1.0f, 0.01f,
                  0.0f, 0),
            Int(49, "VELA3D-Space HPF Enable", "Space HPF Enable\t", 4, 0, 1, 1, 1, SW),
            Enum(50, "VELA3D-Space HPF Cutoff Freq", "Space HPF Cutoff Freq", 4, kSpaceHpfCutoff,
                 2),
            Int(51, "VELA3D-Space HPF Custom Freq", "Space HPF Custom Setting", 4, 20, 800, 1, 20,
                FREQ),
            Int(52, "VELA3D-MV3D Surround Boost Enable", "MV3D Surround Boost Enable\t", 4, 0, 1, 1,
                0, SW),
            Int(53, "VELA3D-Surround Enable", "Surround Enable\t", 4, 0, 1, 1, 0, SW),
            Float(54, "VELA3D-Surround Level", "Surround Level\t", 4, 0.0f, 1.0f, 0.01f, 0.4f, 0),
            Int(55, "VELA3D-RXHP RX Decoder Enable", "RX Decoder Enable\t", 5, 0, 1, 1, 1, SW),
            Enum(56, "VELA3D-RXHP RX Decoder Mode", "RX Decoder Mode", 5, kRxDecoderMode, 0),
            Int(57, "VELA3D-RXHP Sayla Enable", "Sayla Enable\t", 5, 0, 1, 1, 1, SW),
            Float(58, "VELA3D-RXHP Sayla Level", "Sayla Level", 5, 0.0f, 1.0f, 0.01f, 0.2f, 0),
            Int(59, "VELA3D-GEQ Enable", "GEQ Enable\t", 6, 0, 1, 1, 0, SW),
            Float(60, "VELA3D-GEQ Input Gain", "GEQ Input Gain (dB)", 13, -15.0f, 0.0f, 0.1f, -6.0f,
                  DB),
            Float(61, "VELA3D-GEQ 31Hz Gain", "Band0 Gain (dB, 31Hz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(62, "VELA3D-GEQ 62Hz Gain", "Band1 Gain (dB, 62Hz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(63, "VELA3D-GEQ 125Hz Gain", "Band2 Gain (dB, 125Hz)", 6, -15.0f, 15.0f, 0.1f,
                  0.0f, DB),
            Float(64, "VELA3D-GEQ 250Hz Gain", "Band3 Gain (dB, 250Hz)", 6, -15.0f, 15.0f, 0.1f,
                  0.0f, DB),
            Float(65, "VELA3D-GEQ 500Hz Gain", "Band4 Gain (dB, 500Hz)", 6, -15.0f, 15.0f, 0.1f,
                  0.0f, DB),
            Float(66, "VELA3D-GEQ 1kHz Gain", "Band5 Gain (dB, 1kHz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(67, "VELA3D-GEQ 2kHz Gain", "Band6 Gain (dB, 2kHz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(68, "VELA3D-GEQ 4kHz Gain", "Band7 Gain (dB, 4kHz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(69, "VELA3D-GEQ 8kHz Gain", "Band8 Gain (dB, 8kHz)", 6, -15.0f, 15.0f, 0.1f, 0.0f,
                  DB),
            Float(70, "VELA3D-GEQ 16kHz Gain", "Band9 Gain (dB, 16kHz)", 6, -15.0f, 15.0f, 0.1f,
                  0.0f, DB),
            Int(71, "VELA3D-Tone Enable", "Tone Control Enable\t", 6, 0, 1, 1, 0, SW),
            Float(72, "VELA3D-Tone Input Gain", "Tone Input Gain (dB)", 13, -12.0f, 0.0f, 0.1f,
                  -6.0f, DB),
            Float(73, "VELA3D-Tone Bass Gain", "Bass", 6, -12.0f, 12.0f, 1.0f, 0.0f, 0),
            Float(74, "VELA3D-Tone Treble Gain", "Treble", 6, -12.0f, 12.0f, 1.0f, 0.0f, 0),
            Int(75, "VELA3D-HPF Enable", "HPF Enable\t", 8, 0, 1, 1, 1, SW),
            Int(76, "VELA3D-AEQ Enable", "Active EQ Main Enable\t", 9, 0, 1, 1, 1, SW),
            Float(77, "VELA3D-AEQ Input Gain", "AEQ Input Gain (dB)", 13, -42.0f, 0.0f, 0.1f, -6.0f,
                  DB),
            Float(78, "VELA3D-AEQ Bypass Gain", "AEQ Bypass Gain (dB)", 9, -42.0f, 0.0f, 0.1f,
                  -6.0f, DB),
            Int(79, "VELA3D-Master Volume Enable", "Master Volume Enable\t", 0, 0, 1, 1, 0, SW),
            Int(80, "VELA3D-Master Volume Volume Step", "Volume Step", 11, 0, 100, 1, 25, 0),
            Int(81, "VELA3D-Master Volume L/R Balance", "L/R Balance", 11, -10, 10, 1, 0, 0),
            Int(82, "VELA3D-Master Volume Output Mute", "Mute", 11, 0, 1, 1, 0, SW),
            Int(83, "VELA3D-Hard Limiter Enable", "Hard Limiter Enable\t", 12, 0, 1, 1, 1, SW),
            Float(84, "VELA3D-Hard Limiter Output Gain", "Output Gain (dB)", 12, -42.0f, 12.0f,
                  0.1f, 0.0f, DB),
            // The "Offset" key carries the "Level" label and the "Gain" key the "Offset" label.
            Float(85, "VELA3D-Hard Limiter Boost Offset", "HL Boost Level (dB)", 13, -42.0f, 30.0f,
                  0.1f, 0.0f, DB),
            Float(86, "VELA3D-Hard Limiter Delay Len", "HL Delay Length", 13, 0.0f, 30.0f, 0.1f,
                  0.0f, 0),
            Float(87, "VELA3D-Hard Limiter Boost Gain", "HL Boost Offset (dB)", 13, 0.0f, 30.0f,
                  0.1f, 2.0f, DB),
        };
        // Checks the number of rows at compile time, so a forgotten or extra row stops the build.
        // It counts rows only; that each index from 0 to 87 appears once is up to the rows
        // themselves. With 86 written twice and 87 left out, the count would still be 88.
        static_assert(sizeof rows / sizeof rows[0] == ORV_VELA3D_PARAM_COUNT, "one row per index");
        // The slots are not given values here. The loop below fills them all, provided the row
        // indices are complete and distinct.
        std::array<ORVUtilParam, ORV_VELA3D_PARAM_COUNT> t;
        // Places each record by its stated index. The bounds-checked at() throws for an index of
        // 88 or more, where plain indexing would write past the array. If two rows shared an
        // index, the later one would win.
        for (const Row& r : rows) t.at(r.index) = r.record;
        return t;
    }();
    // The pointer carries no length, so a reader must keep its index below ORV_VELA3D_PARAM_COUNT.
    // The records lie next to each other in index order, which makes the result plus i the record
    // of parameter i.
    return kRecords.data();
}
