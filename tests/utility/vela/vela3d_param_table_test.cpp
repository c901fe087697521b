// Tests of the flagship utility's parameter table: its records, keys and labels.
#include "utility/vela/ORVVela3DParamTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "process/ORVTech_UtilBase.h"
#include "support/test_utility.h"

namespace {

// The index goes straight into the record array with no bounds check, so callers must keep it
// below ORV_VELA3D_PARAM_COUNT. The result is a reference into the table and not a copy, which
// lets the tests compare item pointers between records.
const ORVUtilParam& Rec(uint32_t i) {
    return ORVVela3DParamRecords()[i];
}

// Returns the text as a std::string, so the comparisons below go by content and not by address.
std::string Key(uint32_t i) {
    return Rec(i).key.str();
}
std::string Label(uint32_t i) {
    return Rec(i).label.str();
}

// A nonzero item count is what marks an enumeration. The records test checks that the item pointer
// agrees with it, so code that has passed this check may read the items.
bool IsEnum(const ORVUtilParam& r) {
    return r.enumCount != 0;
}

// Linear search that returns the first match, or -1 when no key equals the text. A duplicate key
// would go unnoticed here; the uniqueness test rules that out.
int32_t IndexOfKey(const std::string& key) {
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        if (Key(i) == key) return static_cast<int32_t>(i);
    }
    return -1;
}

// The value a decimal with at most two places stands for, as the nearest float.
bool IsNearestFloatOfShortDecimal(float v) {
    char text[32];
    // Printing to two places and reading the text back gives the float nearest to that short
    // decimal. 0.1f prints as "0.10" and reads back equal, whereas 0.125f has a third decimal,
    // loses it in the print and fails.
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    return std::strtof(text, nullptr) == v;
}

// Checks the form of each key and label and collects the keys in a set, which drops duplicates.
// The size at the end therefore covers both the number of records and the uniqueness of their
// keys.
TEST(Vela3DParamTable, HoldsEightyEightRecordsWithUniqueVela3DKeys) {
    std::set<std::string> keys;
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        SCOPED_TRACE(i);
        // A reverse search limited to position 0 can match only at the very start, so this is a
        // prefix test. The prefix has 7 characters, which is why the next check wants a longer
        // key.
        EXPECT_EQ(Key(i).rfind("VELA3D-", 0), 0u);
        EXPECT_GT(Key(i).size(), 7u);
        // Keys are matched as exact text, so stray control characters or a trailing space would
        // make a lookup miss. Labels are allowed a trailing tab or space, and the next test pins
        // those down.
        EXPECT_EQ(Key(i).find_first_of("\t\r\n"), std::string::npos);
        EXPECT_NE(Key(i).back(), ' ');
        EXPECT_FALSE(Label(i).empty());
        EXPECT_NE(Label(i).front(), ' ');
        EXPECT_LT(Rec(i).group, static_cast<uint32_t>(ORV_VELA3D_GROUP_COUNT));
        keys.insert(Key(i));
    }
    EXPECT_EQ(keys.size(), 88u);
    EXPECT_EQ(ORVVela3DParamRecords(), ORVVela3DParamRecords());  // built once
}

// Walks the whole table against two index lists, so a label that gains or loses its trailing
// character fails just like one that has the wrong character.
TEST(Vela3DParamTable, LabelsEndInATabOrASpaceExactlyWhereTheToolExpectsIt) {
    // A tab does not mean that the row is a switch. The table has 26 switches and four of them
    // carry no tab, so at most 22 of these 23 rows can be switches.
    const std::set<uint32_t> tab = {0,  10, 13, 16, 28, 31, 38, 40, 41, 42, 45, 49,
                                    52, 53, 54, 55, 57, 59, 71, 75, 76, 79, 83};
    const std::set<uint32_t> space = {14, 15};
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        SCOPED_TRACE(i);
        const std::string l = Label(i);
        const size_t tabs = l.find('\t');
        if (tab.count(i) != 0) {
            // find returns the first tab, so finding it at the last position also proves that
            // there is no other. In "Enable\t" the size is 7 and the tab sits at 6; the next line
            // then looks at position 5, the final letter.
            EXPECT_EQ(tabs, l.size() - 1);  // exactly one, at the end
            EXPECT_NE(l[l.size() - 2], ' ');
        } else {
            EXPECT_EQ(tabs, std::string::npos);
        }
        // Compares two truth values, so both directions are covered: the rows in the list must end
        // in a space and the others must not. For a row with a tab both sides are false.
        EXPECT_EQ(l.back() == ' ', space.count(i) != 0);
    }
    EXPECT_EQ(Label(14), "Clarity Level ");
    EXPECT_EQ(Label(15), "Processing Level ");
    EXPECT_EQ(Label(0), "Enable\t");
    // Switches without the tab.
    for (uint32_t i : {9u, 17u, 18u, 82u}) EXPECT_EQ(Rec(i).flags, uint32_t{ORV_PARAM_SWITCH}) << i;
}

// Sorts each record into one of three kinds by its item count and tag, checks the rules of that
// kind and tallies it. The tallies at the end catch a record that changed kind while still obeying
// the rules of its new one.
TEST(Vela3DParamTable, RecordsUseOneTagPerRecordWithTheExpectedKindsAndFlags) {
    uint32_t enums = 0, ints = 0, floats = 0, switches = 0, freqs = 0, dbs = 0;
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        SCOPED_TRACE(i);
        const ORVUtilParam& r = Rec(i);
        const uint32_t tag = r.min.type;
        EXPECT_TRUE(tag == ORV_VALUE_INT || tag == ORV_VALUE_FLOAT);
        // The four values of a record share one tag, so code may look at the tag of the minimum
        // alone and then read the others the same way.
        EXPECT_EQ(r.max.type, tag);
        EXPECT_EQ(r.step.type, tag);
        EXPECT_EQ(r.defaultValue.type, tag);
        EXPECT_EQ(r.items != nullptr, IsEnum(r));
        // Only the three lowest flag bits may be set.
        EXPECT_EQ(r.flags & ~7u, 0u);
        // An enumeration keeps its choices in the item list, so its range and step are zero and it
        // carries no flags. Code that checks ranges has to skip these rows.
        if (IsEnum(r)) {
            ++enums;
            EXPECT_EQ(tag, uint32_t{ORV_VALUE_INT});
            EXPECT_EQ(r.min.GetInt(), 0);
            EXPECT_EQ(r.max.GetInt(), 0);
            EXPECT_EQ(r.step.GetInt(), 0);
            EXPECT_EQ(r.flags, 0u);
        } else if (tag == ORV_VALUE_INT) {
            ++ints;
            EXPECT_EQ(r.step.GetInt(), 1);
            EXPECT_EQ(r.flags & ORV_PARAM_DECIBEL, 0u);
        } else {
            ++floats;
            const float s = r.step.GetFloat();
            // Exact comparison works because the table holds the nearest floats of these decimals.
            // The step also decides how the row is published: 0.01 becomes a percentage, 0.1 a
            // scaled value and 1.0 a plain integer.
            EXPECT_TRUE(s == 0.01f || s == 0.1f || s == 1.0f) << s;
            EXPECT_EQ(r.flags & (ORV_PARAM_SWITCH | ORV_PARAM_FREQUENCY), 0u);
        }
        // Reading integers is correct here without testing the tag: enumerations have no flags and
        // float rows were just checked not to carry this one.
        if (r.flags & ORV_PARAM_SWITCH) {
            ++switches;
            EXPECT_EQ(r.min.GetInt(), 0);
            EXPECT_EQ(r.max.GetInt(), 1);
        }
        if (r.flags & ORV_PARAM_FREQUENCY) {
            ++freqs;
            EXPECT_EQ(r.min.GetInt(), 20);
            EXPECT_EQ(r.defaultValue.GetInt(), 20);
        }
        if (r.flags & ORV_PARAM_DECIBEL) ++dbs;
    }
    // The three kinds add up to the whole table: 9 + 32 + 47 = 88. Adding or retyping a row means
    // changing these numbers along with it.
    EXPECT_EQ(enums, 9u);
    EXPECT_EQ(ints, 32u);
    EXPECT_EQ(floats, 47u);
    EXPECT_EQ(switches, 26u);
    EXPECT_EQ(freqs, 3u);  // 23, 25, 51
    EXPECT_EQ(dbs, 27u);   // the 26 converted to linear gain, and 87
    for (uint32_t i : {44u, 87u}) EXPECT_EQ(Rec(i).flags, uint32_t{ORV_PARAM_DECIBEL}) << i;
}

// Enumerations are skipped because their minimum and maximum are both zero and would fail the
// strict comparison. For the other rows the range must have some width, while the default may sit
// on either end.
TEST(Vela3DParamTable, EveryDefaultLiesInsideItsRangeAndFloatsAreNearestFloats) {
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        SCOPED_TRACE(i);
        const ORVUtilParam& r = Rec(i);
        if (IsEnum(r)) continue;
        // AsFloat is used because this loop meets integer and float rows alike; GetFloat appears
        // only once the tag is known to be float.
        EXPECT_LT(r.min.AsFloat(), r.max.AsFloat());
        EXPECT_LE(r.min.AsFloat(), r.defaultValue.AsFloat());
        EXPECT_LE(r.defaultValue.AsFloat(), r.max.AsFloat());
        if (r.min.IsFloat()) {
            for (const ORVUtilValue* v : {&r.min, &r.max, &r.step, &r.defaultValue}) {
                EXPECT_TRUE(IsNearestFloatOfShortDecimal(v->GetFloat())) << v->GetFloat();
            }
        }
    }
    // The bypass gain is published at unity, the top of its range.
    EXPECT_TRUE(Rec(ORV_VELA3D_BYPASS_GAIN).defaultValue.IsFloat());
    EXPECT_EQ(Rec(ORV_VELA3D_BYPASS_GAIN).defaultValue.GetFloat(), 0.0f);
    EXPECT_EQ(Rec(ORV_VELA3D_BYPASS_GAIN).max.GetFloat(), 0.0f);
    uint32_t bits = 0;
    // Copies the stored bytes out, so the comparison is made on the exact bit pattern and no
    // tolerance or rounding can hide a neighbouring float.
    std::memcpy(&bits, Rec(1).step.payload, 4);
    EXPECT_EQ(bits, 0x3DCCCCCDu);  // 0.1 as the nearest float
}

// Searches the items by value and not by position. Row 56 shows the difference: it has an item at
// position 0, but its values are 1 and 4, so the default 0 names none of them.
TEST(Vela3DParamTable, EnumerationDefaultsAreItemValuesExceptTheTwoTheChainResolves) {
    uint32_t checked = 0;
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        const ORVUtilParam& r = Rec(i);
        if (!IsEnum(r)) continue;
        bool found = false;
        for (uint32_t j = 0; j < r.enumCount; ++j)
            found = found || r.items[j].value == r.defaultValue.GetInt();
        // The result must be false for exactly these two rows and true for the other seven. Giving
        // row 43 or 56 an item with the value 0 would fail here as well.
        EXPECT_EQ(found, i != 43 && i != 56) << i;
        ++checked;
    }
    EXPECT_EQ(checked, 9u);
    EXPECT_EQ(Rec(43).defaultValue.GetInt(), 0);
    EXPECT_EQ(Rec(56).defaultValue.GetInt(), 0);
}

// Item keys follow from their labels; values from positions, frequencies and channel masks.
TEST(Vela3DParamTable, EnumerationItemsCarryTheirKeysAndValues) {
    // Copies the items of a record into a vector, so that the count can be asserted before the
    // loops index into it.
    const auto items = [](uint32_t i) {
        return std::vector<ORVUtilEnumItem>(Rec(i).items, Rec(i).items + Rec(i).enumCount);
    };

    const auto mainTech = items(ORV_VELA3D_MAIN_TECH);
    ASSERT_EQ(mainTech.size(), 6u);
    const char* techs[] = {"None", "KIXHDX", "ABHD", "MV3D", "RXHP", "LVHD"};
    for (int32_t j = 0; j < 6; ++j) {
        EXPECT_EQ(mainTech[j].value, j);
        EXPECT_EQ(mainTech[j].key.str(), std::string("VELA3D-") + techs[j]);
        // The first item is the exception: its key ends in "None" but its label has longer
        // wording, which is checked after the loop.
        if (j > 0) {
            EXPECT_EQ(mainTech[j].label.str(), techs[j]);
        }
    }
    EXPECT_EQ(mainTech[0].label.str(), "NONE (Pass Through)");

    const auto lvhdMode = items(20);
    ASSERT_EQ(lvhdMode.size(), 2u);
    for (int32_t j = 0; j < 2; ++j) {
        EXPECT_EQ(lvhdMode[j].value, j);
        EXPECT_EQ(lvhdMode[j].key.str(), "VELA3D-LVHD " + lvhdMode[j].label.str());
    }
    EXPECT_EQ(lvhdMode[1].label.str(), "Stereo");

    // Frequency lists: entry j < 9 is "<prefix><f>Hz" keyed "VELA3D-<f>Hz", entry 9 the custom one.
    const struct {
        uint32_t index;
        const char* prefix;
        int hz[9];
        const char* customKey;
    } freqLists[] = {
        {ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE,
         "Speaker LF ",
         {40, 60, 100, 120, 150, 200, 250, 300, 400},
         "VELA3D-Custom Size"},
        {ORV_VELA3D_LVHD_SPEAKER_ANALYSIS_SIZE,
         "Speaker LF ",
         {40, 60, 100, 120, 150, 200, 250, 300, 400},
         "VELA3D-Custom Size"},
        {50, "HPF ", {80, 120, 200, 240, 300, 400, 500, 600, 800}, "VELA3D-Custom Freq"},
    };
    for (const auto& c : freqLists) {
        SCOPED_TRACE(c.index);
        const auto list = items(c.index);
        ASSERT_EQ(list.size(), 10u);
        for (int32_t j = 0; j < 10; ++j) EXPECT_EQ(list[j].value, j);
        // The label carries the prefix and the key does not. In the first list j = 2 gives the
        // label "Speaker LF 100Hz" and the key "VELA3D-100Hz". A lookup by key therefore needs the
        // record as well, since two lists can hold the same key.
        for (int32_t j = 0; j < 9; ++j) {
            const std::string hz = std::to_string(c.hz[j]) + "Hz";
            EXPECT_EQ(list[j].label.str(), c.prefix + hz);
            EXPECT_EQ(list[j].key.str(), "VELA3D-" + hz);
        }
        EXPECT_EQ(list[9].label.str(), "Custom (reads 'custom' slider)");
        EXPECT_EQ(list[9].key.str(), c.customKey);
    }
    // Compares addresses: both size rows point at the same array, so an edit to one list changes
    // the other too.
    EXPECT_EQ(Rec(22).items, Rec(24).items);  // one shared list

    // Lists whose keys are the prefix and the label.
    const struct {
        uint32_t index;
        std::vector<int32_t> values;
    } plain[] = {{30, {0, 1, 2}}, {33, {0, 1, 2}}, {56, {1, 4}}, {43, {}}};
    for (const auto& c : plain) {
        SCOPED_TRACE(c.index);
        const auto list = items(c.index);
        if (!c.values.empty()) {
            ASSERT_EQ(list.size(), c.values.size());
        }
        for (size_t j = 0; j < list.size(); ++j) {
            EXPECT_EQ(list[j].key.str(), "VELA3D-" + list[j].label.str());
            if (!c.values.empty()) {
                EXPECT_EQ(list[j].value, c.values[j]);
            }
        }
    }
    EXPECT_EQ(items(30)[1].label.str(), "ORV3D");
    EXPECT_EQ(items(33)[1].label.str(), "Single Speaker");
    EXPECT_EQ(items(56)[0].label.str(), "Cinema");

    // ABHD input modes "front_surround_lfe": the channel mask of the layout; four named modes
    // add a flag above the mask bits to a base layout.
    const auto modes = items(43);
    ASSERT_EQ(modes.size(), 21u);
    // The digits of the label index these arrays, and the third digit adds 8. "3_2_1" gives 7 + 48
    // + 8 = 63. The largest possible sum is 7 + 112 + 8 = 127, so the flags from 256 upwards of
    // the named modes cannot collide with a mask.
    const int32_t front[4] = {0, 1, 3, 7}, surround[4] = {0, 64, 48, 112};
    for (size_t j = 0; j < 17; ++j) {
        const std::string l = modes[j].label.str();
        // Asserted and not merely expected, because the next line reads the characters at
        // positions 0, 2 and 4.
        ASSERT_EQ(l.size(), 5u);
        const int f = l[0] - '0', s = l[2] - '0', lfe = l[4] - '0';
        EXPECT_EQ(modes[j].value, front[f] + surround[s] + 8 * lfe) << l;
        if (j > 0) {
            // Strictly rising values also prove that no two layouts share a mask.
            EXPECT_LT(modes[j - 1].value, modes[j].value);
        }
    }
    const struct {
        const char* label;
        int32_t value;
    } named[] = {{"LtRt", 256 + 3},
                 {"Headphone", 512 + 3},
                 {"BSDigital", 1024 + 63},
                 {"PL2Music", 2048 + 63}};
    for (size_t j = 0; j < 4; ++j) {
        EXPECT_EQ(modes[17 + j].label.str(), named[j].label);
        EXPECT_EQ(modes[17 + j].value, named[j].value);
    }
}

// Keys and labels that the wrapping utility, the designer scan and the utility's operations
// look for by text or by number.
TEST(Vela3DParamTable, KeysLookedUpElsewhereArePresentWhereExpected) {
    // These texts are used for lookups, so renaming a key in the table breaks its user without a
    // compile error. A key that has gone missing shows up here as -1.
    const char* looked[] = {"VELA3D-Lenza Level",
                            "VELA3D-Sayla Enable",
                            "VELA3D-Sayla Level",
                            "VELA3D-RXHP Sayla Enable",
                            "VELA3D-RXHP Sayla Level",
                            "VELA3D-Space HPF Cutoff Freq",
                            "VELA3D-Tone Enable",
                            "VELA3D-Tone Input Gain",
                            "VELA3D-Tone Bass Gain",
                            "VELA3D-Tone Treble Gain",
                            "VELA3D-Voxa Enable",
                            "VELA3D-Voxa Clarity Level",
                            "VELA3D-Voxa Process Level",
                            "VELA3D-Master Volume Enable",
                            "VELA3D-Master Volume Volume Step",
                            "VELA3D-Master Volume L/R Balance",
                            "VELA3D-Master Volume Output Mute",
                            "VELA3D-LVHD Speaker Audio Size",
                            "VELA3D-LVHD Speaker Analysis Size",
                            "VELA3D-KIXHDX Lenza Enable",
                            "VELA3D-KIXHDX Lenza Level",
                            "VELA3D-Process Enable",
                            "VELA3D-Vivra Level",
                            "VELA3D-LVHD Level",
                            "VELA3D-Hard Limiter Boost Offset"};
    for (const char* k : looked) EXPECT_GE(IndexOfKey(k), 0) << k;

    // Ties the index constants to the keys, so that inserting or moving a row without renumbering
    // the constants fails here.
    const struct {
        uint32_t index;
        const char* key;
    } numbered[] = {
        {ORV_VELA3D_PROCESS_ENABLE, "VELA3D-Process Enable"},
        {ORV_VELA3D_HEADROOM_GAIN, "VELA3D-Headroom Gain"},
        {ORV_VELA3D_BYPASS_GAIN, "VELA3D-Bypass Gain"},
        {ORV_VELA3D_MAIN_TECH, "VELA3D-Main Tech"},
        {ORV_VELA3D_LINK_PEQ, "VELA3D-Link PEQ Enable"},
        {ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE, "VELA3D-LVHD Speaker Audio Size"},
        {ORV_VELA3D_LVHD_AUDIO_CUSTOM_SIZE, "VELA3D-LVHD Speaker Audio Custom Size"},
        {ORV_VELA3D_LVHD_SPEAKER_ANALYSIS_SIZE, "VELA3D-LVHD Speaker Analysis Size"},
        {ORV_VELA3D_LVHD_ANALYSIS_CUSTOM_SIZE, "VELA3D-LVHD Speaker Analysis Custom Size"},
        {ORV_VELA3D_KIXHDX_XOVER_FREQ, "VELA3D-KIXHDX Xover Freq"},
        {ORV_VELA3D_LENZA_LEVEL, "VELA3D-Lenza Level"},
        {ORV_VELA3D_SPACE_HPF_CUSTOM_FREQ, "VELA3D-Space HPF Custom Freq"},
        {ORV_VELA3D_MV3D_SURROUND_BOOST, "VELA3D-MV3D Surround Boost Enable"},
        {ORV_VELA3D_HPF_ENABLE, "VELA3D-HPF Enable"},
        {ORV_VELA3D_LAST_PARAM, "VELA3D-Hard Limiter Boost Gain"},
    };
    for (const auto& c : numbered) EXPECT_EQ(Key(c.index), c.key) << c.index;

    // The two hard-limiter boost parameters carry each other's wording.
    EXPECT_EQ(Label(85), "HL Boost Level (dB)");
    EXPECT_EQ(Label(87), "HL Boost Offset (dB)");
    // The right-PEQ scan matches labels holding both "Right" and "PEQ": none of the table's.
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        // A table label with both words would be collected with the right-hand PEQ rows and greyed
        // out when the PEQs are linked. The labels meant to match belong to the designer rows,
        // such as "Right PEQ Band 0 Enable".
        EXPECT_FALSE(Label(i).find("Right") != std::string::npos &&
                     Label(i).find("PEQ") != std::string::npos)
            << i;
    }
}

TEST(Vela3DParamTable, GroupNamesFitTheStatedBufferAndOthersAreUnknown) {
    const char* names[] = {"Main",         "Evenor HD",     "Voxa",           "KixHDX",
                           "ABHD/MV3D",    "RXHP",          "GraphicEQ/Tone", "Common (LVHD/Viv)",
                           "HPF",          "ActiveEQ Left", "ActiveEQ Right", "Master Volume",
                           "Hard Limiter", "Advanced Gain"};
    size_t longest = 0;
    for (uint32_t g = 0; g < 14; ++g) {
        // The eight spare bytes and the fill pattern reveal writes past the name. For "Main" the
        // terminator is at 4, so the bytes from 5 onwards must still hold the pattern.
        char buf[ORV_VELA3D_GROUP_NAME_SIZE + 8];
        std::memset(buf, 0x5A, sizeof buf);
        ASSERT_TRUE(ORVVela3DGetGroupName(g, buf)) << g;
        EXPECT_STREQ(buf, names[g]);
        const size_t n = std::strlen(names[g]);
        for (size_t b = n + 1; b < sizeof buf; ++b)
            ASSERT_EQ(buf[b], 0x5A) << g;  // nothing past the name
        longest = std::max(longest, n);
    }
    // The longest name, "Common (LVHD/Viv)", has 17 characters, so the constant must be exactly
    // 18. A longer name requires raising it, or callers' buffers become too small.
    EXPECT_EQ(longest + 1, size_t{ORV_VELA3D_GROUP_NAME_SIZE});
    // An unknown group returns false but still fills the buffer, so a caller can print it without
    // looking at the result. A null buffer is refused even for a valid group.
    for (uint32_t g : {14u, 15u, 1000u, 0xFFFFFFFFu}) {
        char buf[ORV_VELA3D_GROUP_NAME_SIZE];
        EXPECT_FALSE(ORVVela3DGetGroupName(g, buf)) << g;
        EXPECT_STREQ(buf, "Unknown");
    }
    EXPECT_FALSE(ORVVela3DGetGroupName(0, nullptr));
}

// The table as a utility registers it, published through the process layer.
class Vela3DTableUtility : public TestUtility {
public:
    Vela3DTableUtility() : TestUtility(ORVVela3DParamRecords(), ORV_VELA3D_PARAM_COUNT, {}) {}
};

class Vela3DTableProcess final : public ORVTech_UtilBase {
public:
    // The utility is a member and is built after the base class, so it can be handed over only
    // here in the constructor body, when it already exists.
    Vela3DTableProcess() { SetUtility(&utility); }
    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return "ORV Vela3D table"; }
    bool CopyStateFrom(IORVDSP*) override { return false; }
    Vela3DTableUtility utility;
};

// Compares the published rows with the records they come from, then sends each default back
// through the process layer. Published numbers are integers, so a float row appears multiplied by
// its scale.
TEST(Vela3DParamTable, DescriptorRowsHaveTheirTypesAndDefaultsInsideTheirRanges) {
    Vela3DTableProcess p;
    ASSERT_EQ(p.utility.GetParameterCount(), 88u);
    const ORVParamDescriptor* rows = nullptr;
    ASSERT_EQ(p.GetParameterDescriptors(&rows), 88u);
    uint32_t byType[5] = {};
    for (uint32_t i = 0; i < 88; ++i) {
        SCOPED_TRACE(i);
        const ORVParamDescriptor& r = rows[i];
        EXPECT_EQ(std::string(r.key), Key(i));
        // Asserted because the type indexes the five counters on the next line.
        ASSERT_LT(r.type, 5u);
        ++byType[r.type];
        // Applied through the utility at construction, and accepted back from a host.
        EXPECT_EQ(std::memcmp(&p.utility.values[i], &Rec(i).defaultValue, sizeof(ORVUtilValue)), 0);
        if (r.type == ORV_PARAM_ENUM) {
            EXPECT_EQ(r.enumCount, Rec(i).enumCount);
            // For an enumeration the published default serves as a position in the key list, so it
            // has to stay below the item count even where the record's default names no item.
            EXPECT_LT(r.defaultValue, static_cast<int32_t>(r.enumCount));
            EXPECT_GE(r.defaultValue, 0);
            EXPECT_STREQ(r.enumKeys[r.enumCount - 1], Rec(i).items[r.enumCount - 1].key.c_str());
            EXPECT_TRUE(p.SetParameterEnum(r.key, r.enumKeys[r.defaultValue]));
        } else {
            EXPECT_LE(r.min, r.defaultValue);
            EXPECT_LE(r.defaultValue, r.max);
            EXPECT_TRUE(p.SetParameter(r.key, r.defaultValue));
        }
    }
    EXPECT_EQ(byType[ORV_PARAM_INT], 34u);  // 32 integers and the two tone steps
    EXPECT_EQ(byType[ORV_PARAM_ENUM], 9u);
    EXPECT_EQ(byType[ORV_PARAM_PERCENT], 17u);  // step 0.01
    EXPECT_EQ(byType[ORV_PARAM_DB], 0u);        // every decibel parameter is a float
    // The five types together cover the table: 34 + 9 + 17 + 0 + 28 = 88.
    EXPECT_EQ(byType[ORV_PARAM_SCALED], 28u);   // step 0.1

    const struct {
        uint32_t index;
        int32_t min, max, def;
        uint32_t type;
        float scale;
    } cases[] = {
        {ORV_VELA3D_BYPASS_GAIN, -420, 0, 0, ORV_PARAM_SCALED, 10.0f},
        {15, 50, 300, 150, ORV_PARAM_PERCENT, 100.0f},
        {22, 0, 1, 2, ORV_PARAM_ENUM, 1.0f},
        {43, 0, 1, 0, ORV_PARAM_ENUM, 1.0f},  // no item has the value 0: the default stays 0
        {73, -12, 12, 0, ORV_PARAM_INT, 1.0f},
        {81, -10, 10, 0, ORV_PARAM_INT, 1.0f},
        {87, 0, 300, 20, ORV_PARAM_SCALED, 10.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const ORVParamDescriptor& r = rows[c.index];
        EXPECT_EQ(r.min, c.min);
        EXPECT_EQ(r.max, c.max);
        EXPECT_EQ(r.defaultValue, c.def);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.scale, c.scale);
    }
}

}  // namespace
