// Tests of ORVTech_UtilBase: rows, value conversion and refusals over a test utility.
#include "process/ORVTech_UtilBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/common/orv_types.h"
#include "support/test_utility.h"

namespace {

// A process over the test utility, built the way the real utility-backed processes are.
template <class UtilityType>
class UtilProcess final : public ORVTech_UtilBase {
public:
    // The constructor body runs after the member is built, so the base receives a pointer to a
    // complete utility.
    UtilProcess() { SetUtility(&utility); }
    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return "ORV Test"; }
    bool CopyStateFrom(IORVDSP*) override { return false; }

    // The key must name an existing row, because the result of FindDescriptor goes in as an index
    // unchecked. The reference points into the table the process hands out, so it stays good only
    // while the process lives.
    const ORVParamDescriptor& Row(const char* key) {
        const ORVParamDescriptor* rows = nullptr;
        GetParameterDescriptors(&rows);
        return rows[FindDescriptor(key)];
    }

    // Held by value and public, so tests can read the stored tagged values, count processed blocks
    // and force refusals without going through the process.
    UtilityType utility;
};
using TestProcess = UtilProcess<TestUtility>;

// Channels numbered as given, linked in order; samples of channel c start as c + 1.
struct Block {
    // Owns the audio; each entry of members points into the vector of the same position, so
    // neither vector may be resized after construction, and a copied Block would still point into
    // the original.
    std::vector<std::vector<float>> samples;
    std::vector<ORVChannelBuffer> members;
    // Both vectors get their final size before any address is taken, which keeps the data and next
    // pointers valid. With channels {0, 7} and scale -1, the two members hold -1 and -8
    // throughout.
    Block(std::vector<uint32_t> channels, uint32_t frames, float scale = 1.0f)
        : samples(channels.size()), members(channels.size()) {
        for (size_t i = 0; i < channels.size(); ++i) {
            samples[i].assign(frames, scale * static_cast<float>(channels[i] + 1));
            // The channel number is stored as given and may differ from the position in the list;
            // the last member ends the list with a null next.
            members[i] = {samples[i].data(), channels[i], 0,
                          i + 1 < channels.size() ? &members[i + 1] : nullptr};
        }
    }
    // Needs at least one channel, since it takes the address of the first member.
    ORVChannelBuffer* list() { return &members[0]; }
};

// One expected descriptor row. The integers are in the row's own units, the utility's value times
// scale: a level of -42.0 at scale 10 appears as -420.
struct RowCase {
    const char* key;
    int32_t min, max, def;
    uint32_t type;
    float scale;
};

TEST(UtilBase, RowsDescribeEveryUtilityIndexWithItsIntegerRange) {
    TestProcess p;
    const ORVParamDescriptor* rows = nullptr;
    // A null pointer asks for the row count alone.
    ASSERT_EQ(p.GetParameterDescriptors(nullptr), 8u);  // six table rows, two designer rows
    ASSERT_EQ(p.GetParameterDescriptors(&rows), 8u);
    // Table rows come first in utility index order, then the designer rows. TEST-Mode is the odd
    // one: its default 2 is the position of its entry, TEST-Mode High, while min and max read 0
    // and 1 and enumCount gives the number of entries.
    const RowCase cases[] = {
        {"TEST-Level", -420, 0, -90, ORV_PARAM_SCALED,
         10.0f},  // float step 0.1 (decibel flag or not)
        {"TEST-Mix", 0, 100, 25, ORV_PARAM_PERCENT, 100.0f},
        {"TEST-Tilt", -12, 12, 0, ORV_PARAM_INT, 1.0f},
        {"TEST-Boost", -6, 6, 0, ORV_PARAM_DB, 1.0f},
        {"TEST-Mode", 0, 1, 2, ORV_PARAM_ENUM, 1.0f},
        {"TEST-Enable", 0, 1, 1, ORV_PARAM_INT, 1.0f},
        {"DSGN-Fake 0", 0, 100, 10, ORV_PARAM_INT, 1.0f},
        {"DSGN-Fake 1", 0, 100, 20, ORV_PARAM_INT, 1.0f},
    };
    for (size_t i = 0; i < 8; ++i) {
        const ORVParamDescriptor& r = rows[i];
        SCOPED_TRACE(cases[i].key);
        EXPECT_STREQ(r.key, cases[i].key);
        EXPECT_EQ(r.min, cases[i].min);
        EXPECT_EQ(r.max, cases[i].max);
        EXPECT_EQ(r.defaultValue, cases[i].def);
        EXPECT_EQ(r.type, cases[i].type);
        EXPECT_EQ(r.scale, cases[i].scale);
        EXPECT_EQ(r.reserved, 0u);
        // Row 4, TEST-Mode, is the only enumeration; the other rows must carry neither a count nor
        // a key array.
        EXPECT_EQ(r.enumCount, i == 4 ? 3u : 0u);
        EXPECT_EQ(r.enumKeys == nullptr, i != 4);
    }
    ASSERT_NE(rows[4].enumKeys, nullptr);
    EXPECT_STREQ(rows[4].enumKeys[0], "TEST-Mode Low");
    EXPECT_STREQ(rows[4].enumKeys[2], "TEST-Mode High");
    const ORVParamDescriptor* again = nullptr;
    p.GetParameterDescriptors(&again);
    EXPECT_EQ(again, rows);  // built once
    EXPECT_EQ(p.GetFixedParameterDescriptors(&again), 0u);
}

TEST(UtilBase, SetAndGetConvertBetweenIntegersAndTaggedValues) {
    TestProcess p;
    // Setting divides by the row's scale and reading multiplies by it again: -95 at scale 10 is
    // stored as -9.5, and 50 percent as 0.5. These floats are exact in binary, so the test can
    // compare them without a tolerance.
    const struct {
        const char* key;
        int32_t set;
        uint32_t index;
        float stored;
    } floats[] = {
        {"TEST-Level", -95, TestUtility::kLevel, -9.5f},
        {"TEST-Mix", 50, TestUtility::kMix, 0.5f},
        {"TEST-Tilt", 3, TestUtility::kTilt, 3.0f},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(p.SetParameter(c.key, c.set));
        EXPECT_TRUE(p.utility.values[c.index].IsFloat());
        EXPECT_EQ(p.utility.values[c.index].GetFloat(), c.stored);
        int32_t back = 0;
        ASSERT_TRUE(p.GetParameter(c.key, &back));
        EXPECT_EQ(back, c.set);
    }
    // A parameter the utility holds as an integer must be stored with the integer tag, not as a
    // float that happens to be whole.
    ASSERT_TRUE(p.SetParameter("TEST-Boost", -6));
    EXPECT_TRUE(p.utility.values[TestUtility::kBoost].IsInt());
    EXPECT_EQ(p.utility.values[TestUtility::kBoost].GetInt(), -6);
    ASSERT_TRUE(p.SetParameter("DSGN-Fake 1", 55));
    // DSGN-Fake 1 is row 7; after the six table rows it lands in slot 1 of the first designer.
    EXPECT_EQ(p.utility.designers[0]->values[1], 55);
    int32_t back = 0;
    ASSERT_TRUE(p.GetParameter("DSGN-Fake 1", &back));
    EXPECT_EQ(back, 55);
}

TEST(UtilBase, ValuesOutsideTheRowsRangeAreRefusedAndChangeNothing) {
    TestProcess p;
    // Most values lie one step beyond a bound, on either side. INT32_MIN checks that the range
    // test also holds at the far end of the integer type.
    const struct {
        const char* key;
        int32_t value;
    } cases[] = {
        {"TEST-Level", -421}, {"TEST-Level", 1},  {"TEST-Mix", 101},    {"TEST-Mix", -1},
        {"TEST-Boost", 7},    {"TEST-Enable", 2}, {"DSGN-Fake 0", 101}, {"TEST-Tilt", INT32_MIN},
    };
    for (const auto& c : cases) {
        int32_t before = 0, after = 0;
        ASSERT_TRUE(p.GetParameter(c.key, &before));
        EXPECT_FALSE(p.SetParameter(c.key, c.value)) << c.key << " " << c.value;
        ASSERT_TRUE(p.GetParameter(c.key, &after));
        EXPECT_EQ(after, before) << c.key;
    }
    // Both ends of the range are themselves accepted.
    EXPECT_TRUE(p.SetParameter("TEST-Level", -420));
    EXPECT_TRUE(p.SetParameter("TEST-Level", 0));
}

TEST(UtilBase, UnknownKeysWrongKindsUtilityRefusalsAndNullPointersGiveFalse) {
    TestProcess p;
    // Known starting values show that a failed read leaves the caller's variable alone.
    int32_t v = 1234;
    const char* text = "unchanged";
    EXPECT_FALSE(p.SetParameter("TEST-Nothing", 0));
    EXPECT_FALSE(p.SetParameter("TEST-Level ", 0));  // whole-string match only
    EXPECT_FALSE(p.SetParameter(nullptr, 0));
    EXPECT_FALSE(p.GetParameter(nullptr, &v));
    EXPECT_FALSE(p.GetParameter("TEST-Level", nullptr));
    EXPECT_FALSE(p.SetParameter("TEST-Mode", 0));  // enumerations go by entry key
    EXPECT_FALSE(p.GetParameter("TEST-Mode", &v));
    EXPECT_FALSE(p.SetParameterEnum("TEST-Boost", "TEST-Mode Low"));
    EXPECT_FALSE(p.GetParameterEnum("TEST-Boost", &text));
    EXPECT_FALSE(p.SetParameterEnum("TEST-Mode", nullptr));
    EXPECT_FALSE(p.SetParameterEnum(nullptr, "TEST-Mode Low"));
    EXPECT_FALSE(p.GetParameterEnum("TEST-Mode", nullptr));
    EXPECT_FALSE(p.GetParameterEnum(nullptr, &text));
    EXPECT_EQ(v, 1234);
    EXPECT_STREQ(text, "unchanged");

    // Both values below are valid for their rows, so the refusal can come only from the utility;
    // its error must reach the caller as false, with the defaults 0 and 30 still stored.
    p.utility.refuseSets = ORV_ERR_RANGE;
    EXPECT_FALSE(p.SetParameter("TEST-Boost", 1));
    EXPECT_FALSE(p.SetParameterEnum("TEST-Mode", "TEST-Mode Mid"));
    EXPECT_EQ(p.utility.values[TestUtility::kBoost].GetInt(), 0);
    EXPECT_EQ(p.utility.values[TestUtility::kMode].GetInt(), 30);
}

TEST(UtilBase, EnumerationsAreSetAndReadByEntryKey) {
    TestProcess p;
    const char* key = nullptr;
    ASSERT_TRUE(p.GetParameterEnum("TEST-Mode", &key));
    EXPECT_STREQ(key, "TEST-Mode High");
    ASSERT_TRUE(p.SetParameterEnum("TEST-Mode", "TEST-Mode Low"));
    // The utility stores the entry's own value, 10 for Low and 30 for High, and not its position
    // in the list.
    EXPECT_EQ(p.utility.values[TestUtility::kMode].GetInt(), 10);
    ASSERT_TRUE(p.GetParameterEnum("TEST-Mode", &key));
    EXPECT_EQ(key,
              p.Row("TEST-Mode").enumKeys[0]);  // the pooled copy, valid as long as the process
    EXPECT_FALSE(p.SetParameterEnum("TEST-Mode", "TEST-Mode Top"));
    EXPECT_FALSE(p.SetParameterEnum("TEST-Mode", "Low"));  // a label is not a key

    // Written straight into the utility, because the process accepts only known entry keys. No
    // entry has the value 99, so the read must fail rather than return some nearby key.
    const ORVUtilValue odd = ORVUtilValue::Int(99);
    bool changed = false;
    ASSERT_EQ(p.utility.SetParameter(TestUtility::kMode, &odd, &changed), ORV_OK);
    key = "unchanged";
    EXPECT_FALSE(p.GetParameterEnum("TEST-Mode", &key));
    EXPECT_STREQ(key, "unchanged");
}

TEST(UtilBase, ReadBackRoundsAndSaturatesInfiniteNanAndHugeValues) {
    TestProcess p;
    const float inf = std::numeric_limits<float>::infinity();
    // Reading scales first, then rounds and clamps. The logarithm of zero gives minus infinity,
    // which saturates to INT32_MIN; 1e10 exceeds the integer range and gives INT32_MAX; NaN has no
    // order to clamp by and reads as 0.
    const struct {
        uint32_t index;
        const char* key;
        float stored;
        int32_t read;
    } cases[] = {
        {TestUtility::kLevel, "TEST-Level", 20.0f * std::log10(0.0f), INT32_MIN},
        {TestUtility::kLevel, "TEST-Level", std::nanf(""), 0},
        {TestUtility::kMix, "TEST-Mix", inf, INT32_MAX},
        {TestUtility::kTilt, "TEST-Tilt", 1e10f, INT32_MAX},
        // Finite values round to the nearest integer, halves away from zero.
        {TestUtility::kTilt, "TEST-Tilt", -2.9f, -3},
        {TestUtility::kTilt, "TEST-Tilt", -2.4f, -2},
        {TestUtility::kTilt, "TEST-Tilt", 2.5f, 3},
    };
    for (const auto& c : cases) {
        // The infinite, NaN and fractional values cannot be set through the process, which takes
        // only integers within the row's range, so they go directly to the utility.
        const ORVUtilValue v = ORVUtilValue::Float(c.stored);
        bool changed = false;
        ASSERT_EQ(p.utility.SetParameter(c.index, &v, &changed), ORV_OK);
        // 7 is none of the expected results, so a read that succeeds without writing is caught.
        int32_t read = 7;
        ASSERT_TRUE(p.GetParameter(c.key, &read));
        EXPECT_EQ(read, c.read) << c.key << " " << c.stored;
    }
}

// Declares more entries than it has and a zero step; the rows stay inside what exists.
class OddUtility : public TestUtility {
public:
    // The base class answers first and only two successful answers are replaced, so the entry
    // names and the remaining attributes stay those of the test utility.
    int32_t GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) override {
        const int32_t s = TestUtility::GetParameterInfo(index, attribute, out);
        if (s == ORV_OK && index == kMode && attribute == ORV_ATTR_ENUM_COUNT) out->SetInt(5);
        if (s == ORV_OK && index == kLevel && attribute == ORV_ATTR_STEP) out->SetFloat(0.0f);
        return s;
    }
};

TEST(UtilBase, RowsNeverPromiseMoreEntriesThanTheUtilityHasAndSurviveAZeroStep) {
    UtilProcess<OddUtility> p;
    const ORVParamDescriptor& mode = p.Row("TEST-Mode");
    EXPECT_EQ(mode.enumCount, 3u);
    EXPECT_STREQ(mode.enumKeys[2], "TEST-Mode High");
    const ORVParamDescriptor& level = p.Row("TEST-Level");
    EXPECT_EQ(level.type, ORV_PARAM_SCALED);
    EXPECT_EQ(level.min, INT32_MIN);  // -42 / 0
    EXPECT_EQ(level.max, 0);          // 0 / 0 is NaN
    // The default of -9 divided by the zero step is also minus infinity and saturates like the
    // minimum.
    EXPECT_EQ(level.defaultValue, INT32_MIN);
}

TEST(UtilBase, VersionsAndFrameCountsComeFromTheUtilitysInfo) {
    TestProcess p;
    EXPECT_EQ(p.GetVersion(), 0x01010000u);
    EXPECT_EQ(p.GetLibraryVersion(), 0x02030405u);
    EXPECT_EQ(p.GetInputFrames(), 256u);
    EXPECT_EQ(p.GetOutputFrames(), 256u);
    uint32_t size = 0;
    EXPECT_FALSE(p.GetState(nullptr, &size));
    EXPECT_FALSE(p.SetState(&size, 4));
}

TEST(UtilBase, PassesThroughBeforeInitializeAndProcessesAfter) {
    TestProcess p;
    // The output starts at -1 and -2, so samples equal to the input prove that a copy took place.
    Block in({0, 1}, 256), out({0, 1}, 256, -1.0f);
    EXPECT_TRUE(p.Process(in.list(), out.list(), 256, nullptr));
    EXPECT_EQ(out.samples[0], in.samples[0]);
    EXPECT_EQ(out.samples[1], in.samples[1]);
    EXPECT_EQ(p.utility.processed, 0);

    ASSERT_TRUE(p.Initialize(2, 48000));
    EXPECT_EQ(p.utility.sampleRate, 48000u);
    EXPECT_TRUE(p.Process(in.list(), out.list(), 256, nullptr));
    EXPECT_EQ(p.utility.processed, 1);
    // The test utility halves each sample: channel 0 goes from 1 to 0.5 and channel 1 from 2 to 1.
    EXPECT_EQ(out.samples[0], std::vector<float>(256, 0.5f));
    EXPECT_EQ(out.samples[1], std::vector<float>(256, 1.0f));

    EXPECT_TRUE(p.Process(in.list(), in.list(), 256, nullptr));  // in place
    // The input still held 2 before this call, so 1 shows that it was halved exactly once, in
    // place.
    EXPECT_EQ(in.samples[1], std::vector<float>(256, 1.0f));
}

TEST(UtilBase, InitializeReportsARefusedRateButKeepsTheChannelCount) {
    TestProcess p;
    EXPECT_FALSE(p.Initialize(2, 96000));
    Block in({0, 1}, 256), out({0, 1}, 256, -1.0f);
    EXPECT_TRUE(p.Process(in.list(), out.list(), 256, nullptr));
    EXPECT_EQ(p.utility.processed, 1);  // stereo: the utility ran, not the pass-through
    // With one channel the block still succeeds, but it bypasses the utility, so the counter stays
    // at 1.
    ASSERT_TRUE(p.Initialize(1, 44100));
    EXPECT_TRUE(p.Process(in.list(), out.list(), 256, nullptr));
    EXPECT_EQ(p.utility.processed, 1);
}

TEST(UtilBase, BlocksTheUtilityRefusesOrThatLackASideAreRefusedUntouched) {
    TestProcess p;
    ASSERT_TRUE(p.Initialize(2, 48000));
    struct Case {
        const char* what;
        std::vector<uint32_t> in, out;
        uint32_t frames;
    };
    // Channels are found by number, not by position: {0, 7} has two members and still lacks
    // channel 1. The short block has both channels and fails on its length alone.
    const Case cases[] = {
        {"short block", {0, 1}, {0, 1}, 128},   {"input lacks 0", {1, 2}, {0, 1}, 256},
        {"input lacks 1", {0, 7}, {0, 1}, 256}, {"output lacks 1", {0, 1}, {0}, 256},
        {"output lacks 0", {0, 1}, {1}, 256},
    };
    for (const Case& c : cases) {
        Block in(c.in, c.frames), out(c.out, c.frames, -1.0f);
        // A full copy of the output, so that even a partial write before the refusal would show.
        const std::vector<std::vector<float>> before = out.samples;
        EXPECT_FALSE(p.Process(in.list(), out.list(), c.frames, nullptr)) << c.what;
        EXPECT_EQ(out.samples, before) << c.what;
    }
    EXPECT_FALSE(p.Process(nullptr, nullptr, 256, nullptr));
    EXPECT_EQ(p.utility.processed, 0);
}

TEST(UtilBase, DestroyThroughSlotZeroFreesProcessAndUtility) {
    // Allocated with new because Destroy(1) releases the object itself; p must not be used after
    // that call. No assertion covers the release, so a leak or double free shows only under a
    // memory checker.
    IORVDSP* p = new TestProcess();
    EXPECT_STREQ(p->GetName(), "ORV Test");
    EXPECT_FALSE(p->CopyStateFrom(p));
    p->Destroy(1);
}

}  // namespace
