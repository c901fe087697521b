// Tests of ORVTechUtility: the table and designers in one index space, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsp/common/orv_types.h"
#include "support/test_utility.h"

namespace {

// Ten integer table parameters "T-<i>" with default i.
std::vector<ORVUtilParam> TenRecords() {
    // The vector is sized up front, so fields not assigned below keep the record's own initial
    // values.
    std::vector<ORVUtilParam> r(10);
    for (int32_t i = 0; i < 10; ++i) {
        // The temporary string dies at the end of this statement, so the key must hold its own
        // copy of the text.
        r[i].key = ("T-" + std::to_string(i)).c_str();
        r[i].max = ORVUtilValue::Int(100);
        r[i].defaultValue = ORVUtilValue::Int(i);
    }
    return r;
}

std::string KeyOf(IORVTechUtility& u, uint32_t index) {
    ORVUtilValue v;
    return u.GetParameterInfo(index, ORV_ATTR_KEY, &v) == ORV_OK ? v.GetString() : "<none>";
}

// With ten table parameters and designers of four and three, the table takes 0 to 9, the first
// designer 10 to 13 and the second 14 to 16. Index 17 is the first outside, and the info, get, set
// and enumeration calls must agree on that limit.
TEST(TechUtility, DesignersFollowTheTableInOneIndexSpace) {
    const std::vector<ORVUtilParam> records = TenRecords();
    TestUtility u(records.data(), 10, {4, 3});
    EXPECT_EQ(u.GetParameterCount(), 17u);
    EXPECT_EQ(KeyOf(u, 9), "T-9");
    EXPECT_EQ(KeyOf(u, 10), "DSGN-D0 0");
    EXPECT_EQ(KeyOf(u, 13), "DSGN-D0 3");
    EXPECT_EQ(KeyOf(u, 14), "DSGN-D1 0");
    EXPECT_EQ(KeyOf(u, 16), "DSGN-D1 2");
    ORVUtilValue v;
    EXPECT_EQ(u.GetParameterInfo(17, ORV_ATTR_KEY, &v), ORV_ERR_RANGE);
    EXPECT_EQ(u.GetParameter(17, &v), ORV_ERR_RANGE);
    EXPECT_EQ(u.SetParameter(100, &v, nullptr), ORV_ERR_RANGE);
    ORVUtilEnumItem item;
    EXPECT_EQ(u.GetEnumItem(17, 0, &item), ORV_ERR_RANGE);
    EXPECT_EQ(u.GetEnumItem(14, 0, &item), ORV_ERR_UNSUPPORTED);  // the designer's own answer

    // Starting from true proves that the call writes the flag and does not just leave it alone.
    bool changed = true;
    const ORVUtilValue seven = ORVUtilValue::Int(7);
    EXPECT_EQ(u.SetParameter(15, &seven, &changed), ORV_OK);
    EXPECT_FALSE(changed);  // a designer index never reports a change
    // Outer index 15 less the ten table entries and the first designer's four gives local index 1
    // of the second designer.
    EXPECT_EQ(u.designers[1]->values[1], 7);
    ASSERT_EQ(u.GetParameter(15, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 7);
}

// Slot sizes stay as they were when a designer shrinks, so later designers keep their indices.
// Index 11 is local 1 and still exists, 12 is local 2 and is refused, and 14 still reaches the
// second designer.
TEST(TechUtility, LocalIndexBeyondAShrunkDesignerIsOutOfRange) {
    const std::vector<ORVUtilParam> records = TenRecords();
    TestUtility u(records.data(), 10, {4, 3});
    u.designers[0]->SetCount(2);  // the slot still claims indices 10 .. 13
    ORVUtilValue v;
    EXPECT_EQ(u.GetParameterInfo(11, ORV_ATTR_KEY, &v), ORV_OK);
    EXPECT_EQ(u.GetParameterInfo(12, ORV_ATTR_KEY, &v), ORV_ERR_RANGE);
    EXPECT_EQ(KeyOf(u, 14), "DSGN-D1 0");
}

// The two errors tell different things apart: a valid index with an unknown attribute, or without
// enumeration items, is unsupported, while an index past the table is out of range.
TEST(TechUtility, UnknownTableAttributeIsUnsupportedAndNoDesignerIsRange) {
    const std::vector<ORVUtilParam> records = TenRecords();
    TestUtility u(records.data(), 10, {});
    ORVUtilValue v;
    EXPECT_EQ(u.GetParameterCount(), 10u);
    EXPECT_EQ(u.GetParameterInfo(3, 9, &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.GetParameterInfo(10, ORV_ATTR_KEY, &v), ORV_ERR_RANGE);
    ORVUtilEnumItem item;
    EXPECT_EQ(u.GetEnumItem(3, 0, &item), ORV_ERR_UNSUPPORTED);
}

// The order matters to utilities whose later settings depend on earlier ones. The table defaults
// 0, 1 and 2 come first, then the designers' parameters by slot and local index, and the utility's
// own step runs last.
TEST(TechUtility, ApplyDefaultsSetsTheTableInOrderThenEachDesignerThenTheUtility) {
    std::vector<ORVUtilParam> three = TenRecords();
    three.resize(3);
    TestUtility u(three.data(), 3, {2, 1});
    // Entries logged during construction would otherwise precede the expected ones.
    u.log.clear();
    u.ApplyDefaults();
    const std::vector<std::string> expected = {"table 0=0", "table 1=1", "table 2=2", "D0 0=10",
                                               "D0 1=20",   "D1 0=10",   "impl"};
    EXPECT_EQ(u.log, expected);
}

// An override of slot 11 takes part in ApplyDefaults.
class CountingUtility final : public ORVTechUtility {
public:
    explicit CountingUtility(const ORVUtilParam* r, uint32_t n) { SetParameterTable(r, n); }
    // Notes the index and then hands over to the base, so the recorded calls still have their
    // normal effect.
    int32_t SetParameter(uint32_t index, const ORVUtilValue* v, bool* changed) override {
        seen.push_back(index);
        return ORVTechUtility::SetParameter(index, v, changed);
    }
    std::vector<uint32_t> seen;

protected:
    // These hooks accept whatever they are given. GetParameterImpl leaves its output unwritten, so
    // this class is no use for reading values back.
    int32_t SetSampleRateImpl(uint32_t, bool*) override { return ORV_OK; }
    int32_t ProcessImpl(ORVUtilAudioBuffer*, ORVUtilAudioBuffer*) override { return ORV_OK; }
    int32_t SetParameterImpl(uint32_t, const ORVUtilValue*, bool*) override { return ORV_OK; }
    int32_t GetParameterImpl(uint32_t, ORVUtilValue*) override { return ORV_OK; }
};

// If ApplyDefaults called the base setter directly, seen would stay empty. Four of the ten records
// are registered, hence indices 0 to 3. The remaining checks pin the base class answers for a
// utility that overrides none of these queries.
TEST(TechUtility, ApplyDefaultsGoesThroughTheVirtualSetter) {
    const std::vector<ORVUtilParam> records = TenRecords();
    CountingUtility u(records.data(), 4);
    u.ApplyDefaults();
    EXPECT_EQ(u.seen, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(u.GetParameterState(2), 0);
    EXPECT_FALSE(u.Reserved());
    char name[32] = "x";
    EXPECT_FALSE(u.GetGroupName(0, name));
}

// A non-zero attribute wins over the caller's size, so 100 becomes 256. With the attribute at 0
// the caller's 100 stands and is also stored in the attribute, which means a later negotiation
// would be held to it.
TEST(TechUtility, NegotiateBlockSizeFollowsANonZeroAttribute) {
    TestUtility u;
    uint32_t size = 100;
    u.NegotiateBlockSize(&size);  // attribute 10 starts as inputFrames, 256
    EXPECT_EQ(size, 256u);

    u.SetBlockSizeAttribute(ORVUtilValue::Int(0));
    size = 100;
    u.NegotiateBlockSize(&size);
    EXPECT_EQ(size, 100u);
    ORVUtilValue v;
    ASSERT_TRUE(u.GetInfo(ORV_INFO_BLOCK_SIZE, &v));
    EXPECT_EQ(v.GetInt(), 100);
    // A null size must be tolerated; the test passes if this returns.
    u.NegotiateBlockSize(nullptr);
}

// The rate list ends at index 2, so 3 is refused. Setting a rate is a separate path with its own
// status: 96000 is unsupported, while 44100 is accepted and reported as a change.
TEST(TechUtility, RatesFormatsAndInfoComeFromTheStore) {
    TestUtility u;
    uint32_t rate = 1;
    EXPECT_TRUE(u.GetSampleRate(2, &rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_FALSE(u.GetSampleRate(-1, &rate));
    EXPECT_FALSE(u.GetSampleRate(3, &rate));
    ORVUtilFormat f{};
    EXPECT_TRUE(u.GetSampleFormat(0, &f));
    EXPECT_EQ(f, ORV_FORMAT_FLOAT32);
    EXPECT_FALSE(u.GetSampleFormat(1, &f));
    ORVUtilValue v;
    ASSERT_TRUE(u.GetInfo(ORV_INFO_NAME, &v));
    EXPECT_STREQ(v.GetString(), "ORV Test");
    EXPECT_FALSE(u.GetInfo(6, &v));
    bool changed = false;
    EXPECT_EQ(u.SetSampleRate(96000, &changed), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.SetSampleRate(44100, &changed), ORV_OK);
    EXPECT_TRUE(changed);
}

// The callback is a plain function pointer, so the utility travels as its last argument. Blocks
// join the utility's own list, which the count of 2 confirms, and callers don't free them. Without
// a utility there is no list to join and the result is null.
TEST(TechUtility, AllocCallbackPutsZeroedBlocksOnTheUtilitysList) {
    TestUtility u;
    ORVAllocFn alloc = &TestUtility::AllocCallback;
    auto* p = static_cast<uint8_t*>(alloc(64, 0, &u));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0u);
    EXPECT_EQ(p[63], 0u);
    alloc(8, 0, &u);
    EXPECT_EQ(u.InfoStore().AllocationCount(), 2u);
    EXPECT_EQ(alloc(8, 0, nullptr), nullptr);
}

}  // namespace
