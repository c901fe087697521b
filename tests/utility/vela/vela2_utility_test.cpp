// The wrapping logic of the flagship utility, over a stand-in inner utility that has the
// flagship's 88 table parameters and records every value it is given (no designers, no chain:
// it halves 256-frame stereo blocks).
#include "utility/vela/ORVVela2Utility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dsp/common/orv_types.h"
#include "support/test_utility.h"
#include "utility/vela/ORVVela3DParamTable.h"
#include "utility/vela/ORVVela3DUtility.h"

namespace {

// The flagship's table in a test utility; gets and parameter states can be made to fail or
// to report something recognisable.
class StandInUtility final : public TestUtility {
public:
    // Uses the real table records, so key translation, hiding and index mapping are tested against
    // the true parameter order. The empty list means no designers follow the table.
    StandInUtility() : TestUtility(ORVVela3DParamRecords(), ORV_VELA3D_PARAM_COUNT, {}) {}
    // Zero lets gets through; any other value is returned as their status, with the output left
    // unwritten.
    int32_t refuseGets = 0;

protected:
    int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) override {
        if (refuseGets != 0) return refuseGets;
        return TestUtility::GetParameterImpl(index, out);
    }
    // Encodes the inner index in the result, so a test can tell which parameter the wrapper asked
    // about.
    int32_t GetParameterStateImpl(uint32_t index) override {
        return static_cast<int32_t>(index) + 1000;
    }
};

// Keeps the adaptive state as a plain copy, separate from the utility, so a test can inspect what
// the wrapper passed down.
class StandInInner final : public ORVVela2Inner {
public:
    IORVTechUtility& Utility() override { return utility; }
    void GetAdaptiveState(ORVVela3DAdaptiveState* out) override { *out = state; }
    void SetAdaptiveState(const ORVVela3DAdaptiveState* in) override { state = *in; }

    StandInUtility utility;
    ORVVela3DAdaptiveState state{};
};

// Inner indices of the flagship table this file refers to.
enum : uint32_t {
    // These are raw positions in the inner table and count the hidden parameters too. They index
    // the stub's values directly and must not be passed to the wrapper, whose outer indices are
    // smaller once hidden entries are left out.
    kProcessEnable = 0,
    kVoxaEnable = 13,
    kLvhdLevel = 21,
    kAudioSize = 22,
    kAnalysisSize = 24,
    kVivraLevel = 29,
    kKixLenzaEnable = 38,
    kKixLenzaLevel = 39,
    kSaylaEnable = 45,
    kSaylaLevel = 46,
    kLenzaLevel = 48,
    kSpaceHpfCutoff = 50,
    kRxhpSaylaEnable = 57,
    kRxhpSaylaLevel = 58,
    kToneEnable = 71,
    kVolumeEnable = 79
};

// Own parameters, counted from OwnBase().
enum : uint32_t {
    // The order must match the wrapper's own table, since SetOwn adds these numbers to OwnBase().
    // The key list in the mirror test checks the same order.
    kSyMax,
    kLvhdMax,
    kVivraMax,
    kSyEnable,
    kSyLevel,
    kLeftGain,
    kRightGain,
    kBoostEnable,
    kBoostSplit
};

// Each test gets a new wrapper and stub, so no value set in one test is seen by another. Tests act
// through the wrapper and then look at the stub to see what arrived.
class Vela2Wrapper : public ::testing::Test {
protected:
    Vela2Wrapper() {
        auto inner = std::make_unique<StandInInner>();
        // The raw pointer has to be taken before the move, which leaves inner null. The wrapper
        // owns the stub from then on, so stub is valid only while u lives.
        stub = inner.get();
        u = std::make_unique<ORVVela2Utility>(std::move(inner));
    }

    // Outer index of the parameter whose outer key is key.
    uint32_t Outer(const char* key) {
        // Searching by translated key spares the tests from hard-coding outer indices, which shift
        // whenever the hidden set changes.
        for (uint32_t i = 0; i < u->GetParameterCount(); ++i) {
            ORVUtilValue v;
            if (u->GetParameterInfo(i, ORV_ATTR_KEY, &v) == ORV_OK &&
                std::strcmp(v.GetString(), key) == 0)
                return i;
        }
        // ADD_FAILURE does not stop the test, so the caller goes on with index 0 after the failure
        // is recorded.
        ADD_FAILURE() << "no outer key " << key;
        return 0;
    }
    // Returns the status alone; the change flag is dropped because these tests don't judge it.
    int32_t Set(uint32_t index, const ORVUtilValue& v) {
        bool changed = true;
        return u->SetParameter(index, &v, &changed);
    }
    int32_t SetOwn(uint32_t own, const ORVUtilValue& v) { return Set(u->OwnBase() + own, v); }
    // Meant for reads that should succeed. A failed read is recorded as a test failure, but v is
    // still returned, so tests of refused reads call GetParameter themselves.
    ORVUtilValue Get(uint32_t index) {
        ORVUtilValue v;
        EXPECT_EQ(u->GetParameter(index, &v), ORV_OK);
        return v;
    }
    // Reads the stub directly and so shows the value after the wrapper's scaling, where Get shows
    // what the user set. The reference follows later changes.
    const ORVUtilValue& InnerValue(uint32_t innerIndex) { return stub->utility.values[innerIndex]; }

    StandInInner* stub = nullptr;
    std::unique_ptr<ORVVela2Utility> u;
};

// In the first case "VELA3D-" becomes "VELA-", "DSGN-" is dropped and "Left Peq " turns into "PEQ
// Left ", giving "VELA-PEQ Left Band 0 Gain". An enumeration key differs in that its "DSGN-"
// becomes "VELA-". A form that occurs twice is rewritten once, so the second copy stays.
TEST(Vela2TranslateKey, RewritesTheFirstOccurrenceOfEachInnerForm) {
    struct Case {
        const char* in;
        bool isEnumKey;
        const char* out;
        bool changed;
    };
    const Case cases[] = {
        {"VELA3D-Left DSGN-Peq Band 0 Gain", false, "VELA-PEQ Left Band 0 Gain", true},
        {"VELA3D-Right DSGN-Peq Band 11 Type", false, "VELA-PEQ Right Band 11 Type", true},
        {"VELA3D-DSGN-HPF Frequency", false, "VELA-HPF Frequency", true},
        {"DSGN-Low Shelf", true, "VELA-Low Shelf", true},
        {"DSGN-Low Shelf", false, "Low Shelf", true},
        {"VELA3D-Custom Freq", true, "VELA-Custom Freq", true},
        {"VELA3D-VELA3D-Twice", false, "VELA-VELA3D-Twice", true},
        {"DSGN-DSGN-Twice", false, "DSGN-Twice", true},
        {"Left Peq Left Peq ", false, "PEQ Left Left Peq ", true},
        {"HL-Input Gain", false, "HL-Input Gain", false},
        {"", false, "", false},
    };
    for (const Case& c : cases) {
        // The flag starts at the opposite of the expected value, so the function must write it
        // even when nothing was rewritten.
        bool changed = !c.changed;
        EXPECT_EQ(ORVVela2Utility::TranslateKey(c.in, c.isEnumKey, &changed), c.out) << c.in;
        EXPECT_EQ(changed, c.changed) << c.in;
    }
}

// With the initial split and maximum the user value passes through unchanged at 0.4. A split of
// 0.25 scales it to 0.4 * 0.25 = 0.1, and switching the boost on raises it to 0.55.
TEST(Vela2ScaledLevel, SplitAndBoostScaleTheUserValueIntoTheMaximum) {
    ORVScaledLevel l;
    l.SetUserValue(ORVUtilValue::Float(0.4f));
    EXPECT_FLOAT_EQ(l.effective.GetFloat(), 0.4f);
    l.split = 0.25f;
    // split and boost are plain fields, so effective stays stale until Recompute runs.
    // SetUserValue updates it by itself.
    l.Recompute();
    EXPECT_FLOAT_EQ(l.effective.GetFloat(), 0.1f);
    l.boost = 1;
    l.Recompute();
    EXPECT_FLOAT_EQ(l.effective.GetFloat(), 0.55f);
    EXPECT_TRUE(l.effective.IsFloat());

    // The maximum is held within 0.1 to 1.0. NaN must land on the lower bound, the quieter choice;
    // since comparisons with NaN are false, a reordered clamp could let it through.
    l.SetMaximum(ORVUtilValue::Float(0.05f));
    EXPECT_FLOAT_EQ(l.maximum, 0.1f);
    l.SetMaximum(ORVUtilValue::Float(1.5f));
    EXPECT_FLOAT_EQ(l.maximum, 1.0f);
    l.SetMaximum(ORVUtilValue::Float(std::nanf("")));
    EXPECT_FLOAT_EQ(l.maximum, 0.1f);
}

// OwnBase() is the number of mirrored parameters and also the index of the first own one. The loop
// walks the inner table with i and advances k for unhidden entries, so k is the outer index that
// should map back to i.
TEST_F(Vela2Wrapper, TableMirrorsTheUnhiddenInnerParametersThenItsOwnNine) {
    ASSERT_EQ(u->OwnBase(), ORV_VELA3D_PARAM_COUNT - ORVVela2Utility::kHiddenCount);
    ASSERT_EQ(u->GetParameterCount(), u->OwnBase() + ORVVela2Utility::kOwnCount);

    // Outer indices follow the inner order with the hidden ones left out.
    const char* const* hidden = ORVVela2Utility::HiddenKeys();
    uint32_t k = 0;
    for (uint32_t i = 0; i < ORV_VELA3D_PARAM_COUNT; ++i) {
        const std::string innerKey = ORVVela3DParamRecords()[i].key.str();
        bool isHidden = false;
        for (uint32_t h = 0; h < ORVVela2Utility::kHiddenCount; ++h)
            isHidden |= innerKey == hidden[h];
        if (isHidden) continue;
        ASSERT_EQ(u->InnerIndex(k), i);
        ORVUtilValue key, label;
        ASSERT_EQ(u->GetParameterInfo(k, ORV_ATTR_KEY, &key), ORV_OK);
        ASSERT_EQ(u->GetParameterInfo(k, ORV_ATTR_LABEL, &label), ORV_OK);
        // "VELA3D-" is seven characters long, so substr(7) leaves the rest of the key to follow
        // the outer prefix. Labels are not translated.
        EXPECT_EQ(std::string(key.GetString()), "VELA-" + innerKey.substr(7));
        EXPECT_STREQ(label.GetString(), ORVVela3DParamRecords()[i].label.c_str());
        ++k;
    }
    // Catches a hidden key that matches no inner parameter: nothing would be skipped for it and k
    // would end above OwnBase().
    EXPECT_EQ(k, u->OwnBase());

    const char* ownKeys[] = {
        "VELA-SY Max Level",      "VELA-LVHD Max Level",    "VELA-Vivra Max Level",
        "VELA-SY Enable",         "VELA-SY Level",          "VELA-Left Output Gain",
        "VELA-Right Output Gain", "VELA-LVHD Boost Enable", "VELA-LVHD Boost Split"};
    for (uint32_t o = 0; o < ORVVela2Utility::kOwnCount; ++o) {
        ORVUtilValue key;
        ASSERT_EQ(u->GetParameterInfo(u->OwnBase() + o, ORV_ATTR_KEY, &key), ORV_OK);
        EXPECT_STREQ(key.GetString(), ownKeys[o]);
    }
    ORVUtilValue v;
    // The index just past the own parameters is the first one out of range.
    EXPECT_EQ(u->GetParameterInfo(u->GetParameterCount(), ORV_ATTR_KEY, &v), ORV_ERR_RANGE);
}

// An item's key is translated while its label and value pass through unchanged. The boost offset
// is a mirrored parameter whose range the wrapper replaces with its own: -12 to 12 in steps of
// 0.1, default 0.
TEST_F(Vela2Wrapper, EnumerationItemKeysAreTranslatedAndBoostOffsetIsNarrowed) {
    const uint32_t mainTech = Outer("VELA-Main Tech");
    ORVUtilEnumItem item;
    ASSERT_EQ(u->GetEnumItem(mainTech, 5, &item), ORV_OK);
    EXPECT_STREQ(item.key.c_str(), "VELA-LVHD");
    EXPECT_STREQ(item.label.c_str(), "LVHD");
    EXPECT_EQ(item.value, 5);
    // Any failure status will do here; the point is that the item list ends at 5.
    EXPECT_NE(u->GetEnumItem(mainTech, 6, &item), ORV_OK);

    const uint32_t offset = Outer("VELA-Hard Limiter Boost Offset");
    ORVUtilValue min, max, step, def;
    ASSERT_EQ(u->GetParameterInfo(offset, ORV_ATTR_MIN, &min), ORV_OK);
    ASSERT_EQ(u->GetParameterInfo(offset, ORV_ATTR_MAX, &max), ORV_OK);
    ASSERT_EQ(u->GetParameterInfo(offset, ORV_ATTR_STEP, &step), ORV_OK);
    ASSERT_EQ(u->GetParameterInfo(offset, ORV_ATTR_DEFAULT, &def), ORV_OK);
    EXPECT_TRUE(min.IsFloat());
    EXPECT_EQ(min.GetFloat(), -12.0f);
    EXPECT_EQ(max.GetFloat(), 12.0f);
    EXPECT_EQ(step.GetFloat(), 0.1f);
    EXPECT_EQ(def.GetFloat(), 0.0f);
}

// The targets are inner indices in ascending order: 38, 45 and 57 for enabling, and 39, 46, 48 and
// 58 for levels. kLenzaLevel takes the shared level but has no partner in the enable list, so the
// lists cannot be paired up by position.
TEST_F(Vela2Wrapper, SaylaTargetsAreCollectedInInnerOrder) {
    EXPECT_EQ(u->SaylaEnableTargets(),
              (std::vector<uint32_t>{kKixLenzaEnable, kSaylaEnable, kRxhpSaylaEnable}));
    EXPECT_EQ(u->SaylaLevelTargets(),
              (std::vector<uint32_t>{kKixLenzaLevel, kSaylaLevel, kLenzaLevel, kRxhpSaylaLevel}));
}

TEST_F(Vela2Wrapper, FixedSettingsReturnAtEveryAcceptedRateChangeAndARefusedOneForcesNothing) {
    // Construction applies nothing of its own: the inner defaults stand.
    EXPECT_EQ(InnerValue(kAudioSize).GetInt(), 2);
    EXPECT_EQ(InnerValue(kSpaceHpfCutoff).GetInt(), 2);

    // The refused rate sits between two accepted ones, so the test shows both that it forces
    // nothing and that the next accepted change forces the settings again.
    for (uint32_t rate : {48000u, 96000u, 44100u}) {
        for (uint32_t i : {kToneEnable, kVoxaEnable, kVolumeEnable})
            stub->utility.values[i].SetInt(1);
        // The values are moved away from the forced ones before each change; otherwise a missing
        // write would go unnoticed. They are written straight into the stub, past the wrapper.
        for (uint32_t i : {kAudioSize, kAnalysisSize, kSpaceHpfCutoff})
            stub->utility.values[i].SetInt(3);
        stub->utility.log.clear();
        bool changed = false;
        const bool accepted = rate != 96000u;
        EXPECT_EQ(u->SetSampleRate(rate, &changed), accepted ? ORV_OK : ORV_ERR_UNSUPPORTED);
        // The comparison covers order as well as content: the cutoff comes first, then the three
        // switches go off, and the two sizes are set last.
        const std::vector<std::string> forced = {"table 50=9", "table 71=0", "table 13=0",
                                                 "table 79=0", "table 22=9", "table 24=9"};
        EXPECT_EQ(stub->utility.log, accepted ? forced : std::vector<std::string>{}) << rate;
        EXPECT_EQ(InnerValue(kAudioSize).GetInt(), accepted ? 9 : 3) << rate;
        EXPECT_EQ(InnerValue(kToneEnable).GetInt(), accepted ? 0 : 1) << rate;
    }
}

// The level sent down is user value times maximum, 0.5 * 0.8 = 0.4, and it must reach the four
// targets alike. Reading back gives the user's 0.5, since returning the scaled value would shrink
// it again on a save and reload.
TEST_F(Vela2Wrapper, SyLevelFansOutScaledByItsMaximum) {
    ASSERT_EQ(SetOwn(kSyMax, ORVUtilValue::Float(0.8f)), ORV_OK);
    ASSERT_EQ(SetOwn(kSyLevel, ORVUtilValue::Float(0.5f)), ORV_OK);
    for (uint32_t i : {kLenzaLevel, kSaylaLevel, kRxhpSaylaLevel, kKixLenzaLevel}) {
        EXPECT_FLOAT_EQ(InnerValue(i).GetFloat(), 0.4f) << i;
    }
    EXPECT_FLOAT_EQ(Get(u->OwnBase() + kSyLevel).GetFloat(), 0.5f);

    // 0.05 is raised to the lower bound of 0.1, and the change alone resends the level: 0.5 * 0.1
    // = 0.05 arrives without a new level set.
    ASSERT_EQ(SetOwn(kSyMax, ORVUtilValue::Float(0.05f)), ORV_OK);
    EXPECT_FLOAT_EQ(Get(u->OwnBase() + kSyMax).GetFloat(), 0.1f);
    EXPECT_FLOAT_EQ(InnerValue(kSaylaLevel).GetFloat(), 0.05f);
}

TEST_F(Vela2Wrapper, SyEnableDrivesEveryEnableTargetAndReadsBackWhatWasSet) {
    // A new instance reads 0 although the record's default is 1.
    EXPECT_EQ(Get(u->OwnBase() + kSyEnable).GetInt(), 0);
    ASSERT_EQ(SetOwn(kSyEnable, ORVUtilValue::Int(0)), ORV_OK);
    for (uint32_t i : {kSaylaEnable, kRxhpSaylaEnable, kKixLenzaEnable})
        EXPECT_EQ(InnerValue(i).GetInt(), 0) << i;
    // Any non-zero input counts as on, so 7 is passed down and read back as 1.
    ASSERT_EQ(SetOwn(kSyEnable, ORVUtilValue::Int(7)), ORV_OK);
    for (uint32_t i : {kSaylaEnable, kRxhpSaylaEnable, kKixLenzaEnable})
        EXPECT_EQ(InnerValue(i).GetInt(), 1) << i;
    ORVUtilValue v = Get(u->OwnBase() + kSyEnable);
    EXPECT_TRUE(v.IsInt());
    EXPECT_EQ(v.GetInt(), 1);
}

// The user value, split, maximum and boost are kept apart, and a change to one recomputes the
// level sent down. With 0.4 and a split of 0.25 the inner level is 0.1, and enabling the boost
// sends 0.55 at once. The user's 0.4 reads back throughout.
TEST_F(Vela2Wrapper, LvhdLevelIsSplitAndBoostedWhileReadingBackTheUserValue) {
    const uint32_t level = Outer("VELA-LVHD Level");
    ASSERT_EQ(SetOwn(kBoostSplit, ORVUtilValue::Float(0.25f)), ORV_OK);
    ASSERT_EQ(SetOwn(kLvhdMax, ORVUtilValue::Float(1.0f)), ORV_OK);
    ASSERT_EQ(Set(level, ORVUtilValue::Float(0.4f)), ORV_OK);
    EXPECT_FLOAT_EQ(InnerValue(kLvhdLevel).GetFloat(), 0.1f);
    EXPECT_FLOAT_EQ(Get(level).GetFloat(), 0.4f);

    ASSERT_EQ(SetOwn(kBoostEnable, ORVUtilValue::Int(1)), ORV_OK);
    EXPECT_FLOAT_EQ(InnerValue(kLvhdLevel).GetFloat(), 0.55f);
    EXPECT_FLOAT_EQ(Get(level).GetFloat(), 0.4f);
    EXPECT_EQ(Get(u->OwnBase() + kBoostEnable).GetInt(), 1);

    // The split is kept within 0 .. 1.
    ASSERT_EQ(SetOwn(kBoostSplit, ORVUtilValue::Float(3.0f)), ORV_OK);
    EXPECT_FLOAT_EQ(Get(u->OwnBase() + kBoostSplit).GetFloat(), 1.0f);
    // With the split limited to 1 the boost adds nothing, although it is still on, so the user's
    // 0.4 goes down unchanged.
    EXPECT_FLOAT_EQ(InnerValue(kLvhdLevel).GetFloat(), 0.4f);
}

// The wrapper reads back its own stored user value and not the inner one, which is why the level
// is 0 at first.
TEST_F(Vela2Wrapper, VivraLevelIsScaledByItsMaximum) {
    const uint32_t level = Outer("VELA-Vivra Level");
    // Before the first set the level reads 0, whatever the inner default.
    EXPECT_FLOAT_EQ(Get(level).GetFloat(), 0.0f);
    // Setting the maximum sends the level too, and with no user value yet that is 0 * 0.5 = 0. A
    // host that sets the maximum first therefore silences the inner level until it sets the level
    // itself. After that, 0.6 * 0.5 = 0.3 goes down.
    ASSERT_EQ(SetOwn(kVivraMax, ORVUtilValue::Float(0.5f)), ORV_OK);
    EXPECT_FLOAT_EQ(InnerValue(kVivraLevel).GetFloat(), 0.0f);
    ASSERT_EQ(Set(level, ORVUtilValue::Float(0.6f)), ORV_OK);
    EXPECT_FLOAT_EQ(InnerValue(kVivraLevel).GetFloat(), 0.3f);
    EXPECT_FLOAT_EQ(Get(level).GetFloat(), 0.6f);
    EXPECT_FLOAT_EQ(Get(u->OwnBase() + kVivraMax).GetFloat(), 0.5f);
}

// A mirrored parameter passes on the inner status, so a caller learns of a refusal. The own
// parameters are stored in the wrapper, and their result does not depend on the inner utility.
TEST_F(Vela2Wrapper, MirroredSetsAndGetsReportTheInnerStatus) {
    const uint32_t headroom = Outer("VELA-Headroom Gain");
    stub->utility.refuseSets = ORV_ERR_RANGE;
    EXPECT_EQ(Set(headroom, ORVUtilValue::Float(-3.0f)), ORV_ERR_RANGE);
    // Own sets report success whatever the inner utility says.
    EXPECT_EQ(SetOwn(kSyLevel, ORVUtilValue::Float(0.3f)), ORV_OK);
    stub->utility.refuseSets = 0;

    stub->utility.refuseGets = ORV_ERR_UNSUPPORTED;
    ORVUtilValue v;
    EXPECT_EQ(u->GetParameter(headroom, &v), ORV_ERR_UNSUPPORTED);
    // The value would come from the wrapper's stored user level, yet the inner get still decides
    // the status, so a failing inner read fails this one too.
    EXPECT_EQ(u->GetParameter(Outer("VELA-LVHD Level"), &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u->GetParameter(u->OwnBase() + kSyLevel, &v), ORV_OK);
}

// The value setters leave the rest of the payload alone, so the wrapper has to clear it before
// filling it in. The three indices cover a mirrored parameter, an own integer and an own float.
TEST_F(Vela2Wrapper, ValuesHandedBackAreFullyDefined) {
    for (uint32_t index :
         {Outer("VELA-Headroom Gain"), u->OwnBase() + kSyEnable, u->OwnBase() + kLeftGain}) {
        ORVUtilValue v;
        v.type = 0xABABABABu;
        // Filling the value with 0xAB makes any byte the wrapper fails to write visible.
        std::memset(v.payload, 0xAB, sizeof v.payload);
        ASSERT_EQ(u->GetParameter(index, &v), ORV_OK);
        // The number takes the first four bytes, so the check for zeros starts at byte 4.
        for (uint32_t b = 4; b < ORVUtilValue::kPayloadSize; ++b)
            ASSERT_EQ(v.payload[b], 0) << index << " byte " << b;
    }
}

// Input and output are the same buffer, so each processed block overwrites its input. The stub
// halves the samples first and the wrapper then applies its gains to the result, which is why the
// expected values start from 0.4 and -0.3.
TEST_F(Vela2Wrapper, OutputGainsApplyOnlyWhileTheChainIsEnabled) {
    std::vector<float> l(256, 0.8f), r(256, -0.6f);
    float* data[2] = {l.data(), r.data()};
    ORVUtilAudioBuffer buf = {2, 256, ORV_FORMAT_FLOAT32, data};

    // No rate yet: the block is refused and left as it was.
    EXPECT_EQ(u->Process(&buf, &buf), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(l[0], 0.8f);
    EXPECT_EQ(stub->utility.processed, 0);

    bool changed = false;
    ASSERT_EQ(u->SetSampleRate(48000, &changed), ORV_OK);
    ASSERT_EQ(SetOwn(kLeftGain, ORVUtilValue::Float(-6.0f)), ORV_OK);
    ASSERT_EQ(SetOwn(kRightGain, ORVUtilValue::Float(-12.0f)), ORV_OK);
    EXPECT_NEAR(Get(u->OwnBase() + kLeftGain).GetFloat(), -6.0f, 1e-5f);
    // -6 dB is a factor of about 0.501 and -12 dB about 0.251. The parameter is read and set in
    // decibels, while LeftGain() returns the linear factor.
    const float gl = std::pow(10.0f, -6.0f / 20.0f), gr = std::pow(10.0f, -12.0f / 20.0f);
    EXPECT_FLOAT_EQ(u->LeftGain(), gl);

    ASSERT_EQ(u->Process(&buf, &buf), ORV_OK);
    EXPECT_FLOAT_EQ(l[0], 0.4f * gl);
    EXPECT_FLOAT_EQ(r[255], -0.3f * gr);

    // The switch is flipped in the stub behind the wrapper's back, so the wrapper must ask the
    // inner utility at each block and not rely on a value it saw earlier.
    stub->utility.values[kProcessEnable].SetInt(0);
    // The previous call processed the buffer in place, so the left channel is refilled before it
    // is checked again.
    std::fill(l.begin(), l.end(), 0.8f);
    ASSERT_EQ(u->Process(&buf, &buf), ORV_OK);
    // Halving a float is exact, so this can demand equality: any gain applied would show.
    EXPECT_EQ(l[0], 0.4f);

    // A block the inner utility refuses gets no gain either.
    stub->utility.values[kProcessEnable].SetInt(1);
    std::fill(l.begin(), l.end(), 0.8f);
    // The stub takes 256-frame blocks, so 128 frames are refused and the samples must stay at 0.8.
    buf.frames = 128;
    EXPECT_NE(u->Process(&buf, &buf), ORV_OK);
    EXPECT_EQ(l[0], 0.8f);
}

// A mirrored index is mapped to its inner one before the state is asked for; the stub's answer
// less 1000 is that index. The first and last mirrored parameters are checked, and the first own
// one answers 0 without the offset.
TEST_F(Vela2Wrapper, ForwardsStatesGroupNamesInfoAndAdaptiveBlocks) {
    EXPECT_EQ(u->GetParameterState(0), static_cast<int32_t>(u->InnerIndex(0)) + 1000);
    EXPECT_EQ(u->GetParameterState(u->OwnBase() - 1),
              static_cast<int32_t>(u->InnerIndex(u->OwnBase() - 1)) + 1000);
    EXPECT_EQ(u->GetParameterState(u->OwnBase()), 0);

    ORVUtilValue v;
    // Name, short name and version describe the wrapper itself, so a host sees the outer identity
    // and not the stub's.
    ASSERT_TRUE(u->GetInfo(ORV_INFO_NAME, &v));
    EXPECT_STREQ(v.GetString(), "ORV Vela");
    ASSERT_TRUE(u->GetInfo(ORV_INFO_SHORT_NAME, &v));
    EXPECT_STREQ(v.GetString(), "Vela");
    ASSERT_TRUE(u->GetInfo(ORV_INFO_VERSION, &v));
    EXPECT_STREQ(v.GetString(), "1.1.0.0");
    ASSERT_TRUE(u->GetInfo(ORV_INFO_OUTPUT_FRAMES, &v));
    EXPECT_EQ(v.GetInt(), 256);
    uint32_t rate = 0;
    ASSERT_TRUE(u->GetSampleRate(2, &rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_FALSE(u->GetSampleRate(3, &rate));
    ORVUtilFormat f{};
    ASSERT_TRUE(u->GetSampleFormat(0, &f));
    EXPECT_EQ(f, ORV_FORMAT_FLOAT32);

    const ORVVela3DAdaptiveState a = {1.5f, 2.5f, 3.5f, -0.25f};
    u->SetAdaptiveState(&a);
    ORVVela3DAdaptiveState b{};
    u->GetAdaptiveState(&b);
    // Comparing bytes shows that the block went down and came back unaltered, with no field
    // converted or dropped.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Looks inside the stub to prove that the state really reached it and was not just held by the
    // wrapper.
    EXPECT_EQ(stub->state.limiterHeldSample, -0.25f);
}

}  // namespace
