// Tests of the generic parameter model: values, strings, parameter tables and info store.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "utility/ORVTechInfo.h"
#include "utility/ORVUtilConvert.h"
#include "utility/ORVUtilFormat.h"
#include "utility/ORVUtilInfoStore.h"
#include "utility/ORVUtilParamTable.h"

namespace {

// The string goes in first so that its bytes are still in the payload when the integer overwrites
// the front. SetInt writes the first four bytes, which leaves the fifth character, 'e', at
// payload[4]. Code that needs a fully cleared value therefore can't rely on a setter to wipe old
// text.
TEST(UtilValue, SettersTagTheFirstWordAndReturnTheValueItself) {
    ORVUtilValue v;
    v.SetString("abcdefgh");
    ORVUtilValue& r = v.SetInt(-7);
    EXPECT_EQ(&r, &v);
    EXPECT_EQ(v.type, ORV_VALUE_INT);
    EXPECT_EQ(v.GetInt(), -7);
    EXPECT_EQ(v.payload[4], 'e');  // the rest of the payload is left as it was
    EXPECT_EQ(&v.SetFloat(2.5f), &v);
    EXPECT_EQ(v.type, ORV_VALUE_FLOAT);
    EXPECT_EQ(v.GetFloat(), 2.5f);
    // AsFloat converts by type tag: an integer 3 becomes 3.0, and text gives 0 and is not parsed.
    EXPECT_EQ(ORVUtilValue::Int(3).AsFloat(), 3.0f);
    EXPECT_EQ(ORVUtilValue::String("x").AsFloat(), 0.0f);
}

// A 300-character text keeps its first 255 characters and stays terminated, since GetString is
// read back as a C string. A null pointer is accepted and stored as empty text.
TEST(UtilValue, StringIsCutTo255Characters) {
    const std::string longText(300, 'k');
    ORVUtilValue v = ORVUtilValue::String(longText.c_str());
    EXPECT_EQ(std::string(v.GetString()), longText.substr(0, 255));
    EXPECT_STREQ(ORVUtilValue::String(nullptr).GetString(), "");
}

TEST(UtilString, BuiltFromNullOrTextAndComparedByText) {
    EXPECT_STREQ(ORVUtilString(nullptr).c_str(), "");
    EXPECT_EQ(ORVUtilString("a"), ORVUtilString(std::string("a").c_str()));
    EXPECT_NE(ORVUtilString("a"), ORVUtilString("b"));
}

// Copying the leading eight bytes into one integer checks the fields' values, widths and order in
// a single comparison. memcpy is used because reading the format through a uint64_t pointer would
// break the aliasing rules.
TEST(UtilFormat, FloatFormatIsTheKnownWord) {
    uint64_t word = 0;
    std::memcpy(&word, &ORV_FORMAT_FLOAT32, sizeof word);
    EXPECT_EQ(word, 0x10100000020ull);
}

// A plain cast of a float outside the int32_t range, or of NaN, is undefined in C++, so these
// edges must be handled before converting. 2147483520 is the largest float below 2^31 and passes
// unchanged, while 2^31 itself saturates. -2^31 fits exactly. NaN becomes 0, and the decibel value
// of silence, 20 * log10(0), is minus infinity and ends at INT32_MIN.
TEST(UtilConvert, TruncatesTowardZeroAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int32_t out;
    } cases[] = {
        {-9.99f, -9},
        {9.99f, 9},
        {-0.5f, 0},
        {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MAX},
        {inf, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-1e20f, INT32_MIN},
        {-inf, INT32_MIN},
        {std::nanf(""), 0},
        {20.0f * std::log10(0.0f), INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(ORVTruncToInt32(c.in), c.out) << c.in;
}

// Builds the record shared by the table tests. The items pointer is stored as given, so n must not
// exceed the length of that array; null with 0 makes a parameter without items.
ORVUtilParam ModeRecord(const ORVUtilEnumItem* items, uint32_t n, const char* key = "P-Mode") {
    ORVUtilParam r;
    r.label = "Mode";
    r.key = key;
    r.group = 3;
    r.flags = ORV_PARAM_SWITCH;
    r.min = ORVUtilValue::Int(0);
    r.max = ORVUtilValue::Int(2);
    r.step = ORVUtilValue::Int(1);
    // The default is a float while the bounds are integers, so a table that forced one type on the
    // whole record would fail the type checks.
    r.defaultValue = ORVUtilValue::Float(0.5f);
    r.enumCount = n;
    r.items = items;
    return r;
}

// The record goes in at index 4 of an empty table and Size is still 1: the table counts stored
// parameters and not the highest index.
TEST(ParamTable, StoresEveryAttributeOfTheRecord) {
    const ORVUtilEnumItem items[] = {{"A", "K-A", 1}, {"B", "K-B", 2}};
    ORVUtilParamTable t;
    t.AddParameter(4, ModeRecord(items, 2));
    EXPECT_EQ(t.Size(), 1u);
    ORVUtilValue v;
    ASSERT_TRUE(t.GetAttribute(4, ORV_ATTR_KEY, &v));
    EXPECT_TRUE(v.IsString());
    EXPECT_STREQ(v.GetString(), "P-Mode");
    ASSERT_TRUE(t.GetAttribute(4, ORV_ATTR_LABEL, &v));
    EXPECT_STREQ(v.GetString(), "Mode");
    const struct {
        int32_t attr;
        int32_t value;
    } ints[] = {{ORV_ATTR_FLAGS, 1}, {ORV_ATTR_GROUP, 3}, {ORV_ATTR_MIN, 0},
                {ORV_ATTR_MAX, 2},   {ORV_ATTR_STEP, 1},  {ORV_ATTR_ENUM_COUNT, 2}};
    // The type is checked as well as the number, because the numeric attributes must come back
    // tagged as integers.
    for (const auto& c : ints) {
        ASSERT_TRUE(t.GetAttribute(4, c.attr, &v)) << c.attr;
        EXPECT_TRUE(v.IsInt()) << c.attr;
        EXPECT_EQ(v.GetInt(), c.value) << c.attr;
    }
    ASSERT_TRUE(t.GetAttribute(4, ORV_ATTR_DEFAULT, &v));
    EXPECT_TRUE(v.IsFloat());
    EXPECT_EQ(v.GetFloat(), 0.5f);
}

// Three refusals are covered: an index that was not added, an attribute number the table does not
// hold, and a null output pointer. The 99 placed in v beforehand shows that a failed lookup writes
// nothing.
TEST(ParamTable, AbsentIndexOrAttributeLeavesOutUntouched) {
    ORVUtilParamTable t;
    t.AddParameter(0, ModeRecord(nullptr, 0));
    ORVUtilValue v = ORVUtilValue::Int(99);
    EXPECT_FALSE(t.GetAttribute(1, ORV_ATTR_KEY, &v));
    EXPECT_FALSE(t.GetAttribute(0, 9, &v));
    EXPECT_FALSE(t.GetAttribute(0, ORV_ATTR_KEY, nullptr));
    EXPECT_EQ(v.GetInt(), 99);
}

// The key passes through the same 255-character limit as any string value, so two keys that differ
// only beyond that point would read back the same.
TEST(ParamTable, LongKeyIsStoredWithItsFirst255Characters) {
    const std::string key(300, 'q');
    ORVUtilParamTable t;
    t.AddParameter(0, ModeRecord(nullptr, 0, key.c_str()));
    ORVUtilValue v;
    ASSERT_TRUE(t.GetAttribute(0, ORV_ATTR_KEY, &v));
    EXPECT_EQ(std::string(v.GetString()), key.substr(0, 255));
}

// The second record is shorter than the first on purpose. Index 0 goes from three items to two, so
// item 1 must now be "K-Y" and item 2 must be refused; a merge of old and new items would still
// return "K-C".
TEST(ParamTable, ReAddingAnIndexReplacesItsAttributesAndItems) {
    const ORVUtilEnumItem three[] = {{"A", "K-A", 1}, {"B", "K-B", 2}, {"C", "K-C", 3}};
    const ORVUtilEnumItem two[] = {{"X", "K-X", 7}, {"Y", "K-Y", 8}};
    ORVUtilParamTable t;
    t.AddParameter(0, ModeRecord(three, 3));
    t.AddParameter(0, ModeRecord(two, 2, "P-New"));
    EXPECT_EQ(t.Size(), 1u);
    ORVUtilValue v;
    ASSERT_TRUE(t.GetAttribute(0, ORV_ATTR_KEY, &v));
    EXPECT_STREQ(v.GetString(), "P-New");
    ASSERT_TRUE(t.GetAttribute(0, ORV_ATTR_ENUM_COUNT, &v));
    EXPECT_EQ(v.GetInt(), 2);
    ORVUtilEnumItem item;
    ASSERT_TRUE(t.GetEnumItem(0, 1, &item));
    EXPECT_STREQ(item.key.c_str(), "K-Y");
    EXPECT_EQ(item.value, 8);
    EXPECT_FALSE(t.GetEnumItem(0, 2, &item));
}

// The valid item range is 0 to count - 1, so -1 and 2 are refused for two items, as is an absent
// parameter. The output item keeps its "keep" text until a lookup succeeds.
TEST(ParamTable, EnumItemOutsideTheItemsIsRefused) {
    const ORVUtilEnumItem items[] = {{"A", "K-A", 1}, {"B", "K-B", 2}};
    ORVUtilParamTable t;
    t.AddParameter(0, ModeRecord(items, 2));
    ORVUtilEnumItem item{"keep", "keep", 5};
    EXPECT_FALSE(t.GetEnumItem(0, -1, &item));
    EXPECT_FALSE(t.GetEnumItem(0, 2, &item));
    EXPECT_FALSE(t.GetEnumItem(1, 0, &item));
    EXPECT_STREQ(item.key.c_str(), "keep");
    ASSERT_TRUE(t.GetEnumItem(0, 0, &item));
    EXPECT_STREQ(item.label.c_str(), "A");
}

// The numeric fields all differ, so an attribute wired to the wrong field shows up as a wrong
// number.
ORVTechInfo SampleInfo() {
    ORVTechInfo info;
    info.name = "Name";
    info.shortName = "N";
    info.version = "1.2.3.4";
    info.libraryVersion = "5.6.7.8";
    info.inputChannels = 2;
    info.outputChannels = 3;
    info.aux7 = 4;
    info.inputFrames = 256;
    info.aux9 = 5;
    info.outputFrames = 128;
    return info;
}

// SetInfo also seeds the block size attribute from inputFrames, which is why it answers 256 here
// without being set. Afterwards the two are separate: setting the block size to 512 leaves the
// input frames at 256.
TEST(InfoStore, AnswersTheInfoAttributesButNeverSix) {
    ORVUtilInfoStore s;
    s.SetInfo(SampleInfo());
    ORVUtilValue v;
    ASSERT_TRUE(s.GetAttribute(ORV_INFO_VERSION, &v));
    EXPECT_STREQ(v.GetString(), "1.2.3.4");
    ASSERT_TRUE(s.GetAttribute(ORV_INFO_SHORT_NAME, &v));
    EXPECT_STREQ(v.GetString(), "N");
    const struct {
        int32_t attr;
        int32_t value;
    } ints[] = {{ORV_INFO_INPUT_CHANNELS, 2}, {ORV_INFO_OUTPUT_CHANNELS, 3},
                {ORV_INFO_AUX7, 4},           {ORV_INFO_INPUT_FRAMES, 256},
                {ORV_INFO_AUX9, 5},           {ORV_INFO_BLOCK_SIZE, 256},
                {ORV_INFO_OUTPUT_FRAMES, 128}};
    for (const auto& c : ints) {
        ASSERT_TRUE(s.GetAttribute(c.attr, &v)) << c.attr;
        EXPECT_EQ(v.GetInt(), c.value) << c.attr;
    }
    EXPECT_FALSE(s.GetAttribute(6, &v));
    s.SetBlockSizeAttribute(ORVUtilValue::Int(512));
    ASSERT_TRUE(s.GetAttribute(ORV_INFO_BLOCK_SIZE, &v));
    EXPECT_EQ(v.GetInt(), 512);
    ASSERT_TRUE(s.GetAttribute(ORV_INFO_INPUT_FRAMES, &v));
    EXPECT_EQ(v.GetInt(), 256);
}

// Duplicates are kept: adding 48000 twice fills indices 0 and 1, and index 2 is the first one
// refused. A refused lookup leaves the caller's variable at 7.
TEST(InfoStore, ListsRatesAndFormatsInOrderAddedAndRefusesOtherIndices) {
    ORVUtilInfoStore s;
    s.AddSampleRate(48000);
    s.AddSampleRate(48000);
    s.AddFormat(ORV_FORMAT_FLOAT32);
    uint32_t rate = 7;
    EXPECT_TRUE(s.GetSampleRate(1, &rate));
    EXPECT_EQ(rate, 48000u);
    rate = 7;
    EXPECT_FALSE(s.GetSampleRate(-1, &rate));
    EXPECT_FALSE(s.GetSampleRate(2, &rate));
    EXPECT_EQ(rate, 7u);
    ORVUtilFormat f{};
    EXPECT_TRUE(s.GetFormat(0, &f));
    EXPECT_EQ(f, ORV_FORMAT_FLOAT32);
    EXPECT_FALSE(s.GetFormat(1, &f));
}

// The store frees its blocks when it dies; the sanitizer build reports any it leaks.
TEST(InfoStore, AllocatesZeroFilledBlocksKeptUntilTheStoreDies) {
    // The store is held by pointer so that the test picks the moment it dies.
    auto s = std::make_unique<ORVUtilInfoStore>();
    for (uint32_t size : {16u, 1000u, 3u}) {
        auto* p = static_cast<unsigned char*>(s->Allocate(size));
        ASSERT_NE(p, nullptr);
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0u);
        // Writing the full size lets the sanitizer catch a block that is too short, and leaves
        // non-zero bytes that a later block must not show.
        std::memset(p, 0xAB, size);
    }
    EXPECT_EQ(s->AllocationCount(), 3u);
    s.reset();
}

}  // namespace
