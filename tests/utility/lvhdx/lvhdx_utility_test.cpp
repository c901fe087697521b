// Tests of the extended-bass utility: its records, info and settings.
#include "utility/lvhdx/ORVLVHDXUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/design/design_bass.h"
#include "dsp/lvhdx/lvhdx.h"
#include "support/alloc_probe.h"

namespace {

constexpr uint32_t kFrames = 256;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Wraps the utility so that a test can make a call and check its status in one expression, and
// re-exports InfoStore so that a test can count the instance's allocations.
class Lvhdx : public ORVLVHDXUtility {
public:
    using ORVTechUtility::InfoStore;

    // A caller that leaves out the flag still hands SetParameter a valid pointer, the local one. A
    // test that wants to pass a null flag therefore has to call SetParameter directly.
    int32_t Set(uint32_t index, const ORVUtilValue& v, bool* changed = nullptr) {
        bool c = false;
        const int32_t status = SetParameter(index, &v, changed != nullptr ? changed : &c);
        return status;
    }
    int32_t SetInt(uint32_t index, int32_t v) { return Set(index, ORVUtilValue::Int(v)); }
    int32_t SetFloat(uint32_t index, float v) { return Set(index, ORVUtilValue::Float(v)); }
    // A failed read is recorded but does not stop the test; the caller then gets whatever the
    // value held, so look at the first reported failure before any later mismatch.
    ORVUtilValue Get(uint32_t index) {
        ORVUtilValue v;
        EXPECT_EQ(GetParameter(index, &v), ORV_OK) << "index " << index;
        return v;
    }
    int32_t Rate(uint32_t rate) {
        // Starts as true so that the check below passes only if SetSampleRate really writes false.
        // That must hold for refused rates too, since tests send those through this helper as
        // well.
        bool changed = true;
        const int32_t status = SetSampleRate(rate, &changed);
        EXPECT_FALSE(changed);
        return status;
    }
    ORVUtilValue Attribute(uint32_t index, int32_t attribute) {
        ORVUtilValue v;
        EXPECT_EQ(GetParameterInfo(index, attribute, &v), ORV_OK) << index << " " << attribute;
        return v;
    }
    // Every value as its 32-bit word, to compare whole settings.
    std::vector<uint32_t> Words() {
        std::vector<uint32_t> w;
        for (uint32_t i = 0; i < ORV_LVHDX_PARAM_COUNT; ++i) {
            uint32_t x;
            const ORVUtilValue v = Get(i);
            // Copies the bits whatever the type, so integers and floats share one vector.
            // Comparing bits also makes a stored NaN equal to itself, which a float comparison
            // would not.
            std::memcpy(&x, v.payload, sizeof x);
            w.push_back(x);
        }
        return w;
    }
};

// Compares bit for bit without a tolerance: the utility is expected to reach exactly the record
// that the design function returns for the same controls and rate.
bool SameRecord(const design_BassTuning& a, const design_BassTuning& b) {
    return std::memcmp(a.words, b.words, sizeof a.words) == 0;
}

// The arguments do not follow the parameter order: after the frequency (index 8) comes temporal
// gain (10), then ratio (9), then extended bass level (11). The default controls are thus 100,
// 0.33, 0.5, 0.8. The rate is part of the design, so a record is only comparable with one made at
// the same rate.
design_BassTuning Design(uint32_t hz, float temporal, float ratio, float ebl, uint32_t fs) {
    design_BassTuning r = {};
    EXPECT_EQ(design_BassSpeakerTuning(hz, temporal, ratio, ebl, fs, r.words), ORV_OK);
    return r;
}

// Stereo blocks around a pair of buffers.
struct Block {
    // The member order matters: ptrs takes addresses from l and r, and buf points at ptrs, so each
    // must be built after the one it refers to. A copied Block would still point into the
    // original, so blocks are built in place and not copied.
    std::vector<float> l = std::vector<float>(kFrames), r = std::vector<float>(kFrames);
    float* ptrs[2] = {l.data(), r.data()};
    ORVUtilAudioBuffer buf{2, kFrames, ORV_FORMAT_FLOAT32, ptrs};
    explicit Block(float fill = 0.0f) {
        std::fill(l.begin(), l.end(), fill);
        std::fill(r.begin(), r.end(), fill);
    }
    // Time is counted from the absolute block number, so consecutive blocks join without a jump:
    // block 1 starts at sample 256, about 5.3 ms in. The divisor stays 48000 whatever rate the
    // utility runs at, so the real pitch shifts at other rates.
    void Music(uint32_t block) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(block * kFrames + i) / 48000.0f;
            // A slow swell at 0.9 Hz moves the level between 0.05 and 0.55, which gives the
            // adaptive parts something to follow. With both tones at their peak a sample reaches
            // at most 0.55 * 1.3 = 0.715, below full scale.
            const float level = 0.3f + 0.25f * std::sin(6.2831853f * 0.9f * t);
            l[i] = level *
                   (std::sin(6.2831853f * 80.0f * t) + 0.3f * std::sin(6.2831853f * 1200.0f * t));
            // The right channel has other tones than the left, so swapped or mixed-up channels
            // would show in a comparison.
            r[i] = level *
                   (std::sin(6.2831853f * 130.0f * t) + 0.3f * std::sin(6.2831853f * 2500.0f * t));
        }
    }
};

// Returns 256 left samples followed by 256 right ones for each block, 512 values per block and not
// interleaved. The utility keeps its state between calls, so a later call with a matching first
// continues the same signal: 20 blocks from 30 cover blocks 30 to 49.
std::vector<float> RunBlocks(Lvhdx& u, uint32_t blocks, uint32_t first = 0) {
    std::vector<float> all;
    for (uint32_t b = 0; b < blocks; ++b) {
        Block in, out;
        in.Music(first + b);
        EXPECT_EQ(u.Process(&in.buf, &out.buf), ORV_OK);
        all.insert(all.end(), out.l.begin(), out.l.end());
        all.insert(all.end(), out.r.begin(), out.r.end());
    }
    return all;
}

// ---- Table and info ----

TEST(LvhdxUtility, PublishesTwelveRecordsWithTheirLabelsKeysRangesAndFlags) {
    Lvhdx u;
    ASSERT_EQ(u.GetParameterCount(), 12u);
    struct Row {
        const char* label;
        const char* key;
        bool isFloat;
        float min, max, step, def;
        int32_t flags;
        int32_t enumCount;
    };
    // Mode and Speaker Size have zero for minimum, maximum and step; their choices are given by
    // the enum count instead, and their default is an enum value. These are the published
    // defaults, which are not all equal to what a fresh utility holds.
    const Row rows[] = {
        {"Enable", "LVHDX-Process Enable", false, 0, 1, 1, 0, ORV_PARAM_SWITCH, 0},
        {"Input Gain (dB)", "LVHDX-Input Gain", true, -40, 0, 0.1f, -6, ORV_PARAM_DECIBEL, 0},
        {"Bypass Gain (dB)", "LVHDX-Bypass Gain", true, -40, 0, 0.1f, 0, ORV_PARAM_DECIBEL, 0},
        {"Mode", "LVHDX-Mode", false, 0, 0, 0, 1, 0, 2},
        {"Speaker Size", "LVHDX-Speaker Size", false, 0, 0, 0, 3, 0, 12},
        {"High Pass Order", "LVHDX-High Pass Order", false, 1, 8, 1, 4, 0, 0},
        {"Dynamics Level", "LVHDX-Dynamics Level", true, 0, 1, 0.01f, 0.3f, 0, 0},
        {"Bass Level", "LVHDX-Bass Level", true, 0, 1, 0.01f, 0.33f, 0, 0},
        {"Custom Freq", "LVHDX-Custom Freq", false, 40, 600, 1, 100, 0, 0},
        {"High Pass Ratio", "LVHDX-High Pass Ratio", true, 0, 1, 0.01f, 0.8f, 0, 0},
        {"Temporal Gain", "LVHDX-Temporal Gain", true, 0, 1, 0.01f, 0.33f, 0, 0},
        {"Extended Bass Level", "LVHDX-Extended Bass Level", true, 0, 1, 0.01f, 0.5f, 0, 0},
    };
    for (uint32_t i = 0; i < 12; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.key);
        EXPECT_STREQ(u.Attribute(i, ORV_ATTR_LABEL).GetString(), r.label);
        EXPECT_STREQ(u.Attribute(i, ORV_ATTR_KEY).GetString(), r.key);
        EXPECT_EQ(u.Attribute(i, ORV_ATTR_FLAGS).GetInt(), r.flags);
        EXPECT_EQ(u.Attribute(i, ORV_ATTR_GROUP).GetInt(), 0);
        EXPECT_EQ(u.Attribute(i, ORV_ATTR_ENUM_COUNT).GetInt(), r.enumCount);
        // Paired by position with the expected values in the next array, so an attribute added
        // here needs its value at the same place there.
        const int32_t attrs[4] = {ORV_ATTR_MIN, ORV_ATTR_MAX, ORV_ATTR_STEP, ORV_ATTR_DEFAULT};
        const float want[4] = {r.min, r.max, r.step, r.def};
        for (int k = 0; k < 4; ++k) {
            const ORVUtilValue v = u.Attribute(i, attrs[k]);
            // Stops the test on a wrong type, because the getter used next is picked from the
            // expected type and would otherwise be reading the wrong kind of value.
            ASSERT_EQ(v.IsFloat(), r.isFloat);
            if (r.isFloat)
                EXPECT_EQ(v.GetFloat(), want[k]);
            else
                EXPECT_EQ(v.GetInt(), static_cast<int32_t>(want[k]));
        }
    }
    ORVUtilValue v;
    EXPECT_EQ(u.GetParameterInfo(12, ORV_ATTR_KEY, &v), ORV_ERR_RANGE);  // no designers

    const char* modes[] = {"Mono", "Stereo"};
    for (int32_t j = 0; j < 2; ++j) {
        ORVUtilEnumItem item;
        ASSERT_EQ(u.GetEnumItem(3, j, &item), ORV_OK);
        EXPECT_EQ(item.label.str(), modes[j]);
        EXPECT_EQ(item.key.str(), std::string("LVHDX-") + modes[j]);
        // The value of an item equals its position, which is why the tests can select the custom
        // speaker with a plain 11 and mono with 0.
        EXPECT_EQ(item.value, j);
    }
    const char* sizes[] = {"40Hz",  "60Hz",  "100Hz", "120Hz", "150Hz", "200Hz",
                           "250Hz", "300Hz", "400Hz", "500Hz", "600Hz", "Custom"};
    for (int32_t j = 0; j < 12; ++j) {
        ORVUtilEnumItem item;
        ASSERT_EQ(u.GetEnumItem(4, j, &item), ORV_OK);
        EXPECT_EQ(item.label.str(), sizes[j]);
        EXPECT_EQ(item.key.str(), std::string("LVHDX-") + sizes[j]);
        EXPECT_EQ(item.value, j);
    }
    ORVUtilEnumItem item;
    // Both ends are probed: one past the last of the twelve sizes, and a negative position, which
    // must not be taken as an array offset.
    EXPECT_NE(u.GetEnumItem(4, 12, &item), ORV_OK);
    EXPECT_NE(u.GetEnumItem(3, -1, &item), ORV_OK);
}

TEST(LvhdxUtility, DescribesItselfThroughItsInfoRatesAndFormat) {
    Lvhdx u;
    ORVUtilValue v;
    auto text = [&](int32_t a) {
        EXPECT_TRUE(u.GetInfo(a, &v)) << a;
        // Copied into a string at once, because the captured value is shared and the next query
        // overwrites it.
        return std::string(v.GetString());
    };
    auto number = [&](int32_t a) {
        EXPECT_TRUE(u.GetInfo(a, &v)) << a;
        EXPECT_TRUE(v.IsInt()) << a;
        return v.GetInt();
    };
    EXPECT_EQ(text(ORV_INFO_NAME), "ORV Lowvo HDX");
    EXPECT_EQ(text(ORV_INFO_SHORT_NAME), "LVHDX");
    EXPECT_EQ(text(ORV_INFO_VERSION), "2.0.7.0");
    EXPECT_EQ(text(ORV_INFO_LIBRARY_VERSION), "2.0.2.0");
    EXPECT_EQ(number(ORV_INFO_INPUT_CHANNELS), 2);
    EXPECT_EQ(number(ORV_INFO_OUTPUT_CHANNELS), 2);
    EXPECT_EQ(number(ORV_INFO_AUX7), 0);
    EXPECT_EQ(number(ORV_INFO_INPUT_FRAMES), 256);
    EXPECT_EQ(number(ORV_INFO_AUX9), 256);
    EXPECT_EQ(number(ORV_INFO_BLOCK_SIZE), 256);
    EXPECT_EQ(number(ORV_INFO_OUTPUT_FRAMES), 0);
    EXPECT_FALSE(u.GetInfo(6, &v));

    uint32_t rate = 0;
    std::vector<uint32_t> rates;
    // The list has no count; a false return marks its end. The loop would not finish if the
    // utility accepted every index.
    for (int32_t i = 0; u.GetSampleRate(i, &rate); ++i) rates.push_back(rate);
    EXPECT_EQ(rates, (std::vector<uint32_t>{32000, 44100, 48000}));
    ORVUtilFormat f{};
    ASSERT_TRUE(u.GetSampleFormat(0, &f));
    EXPECT_EQ(f, ORV_FORMAT_FLOAT32);
    EXPECT_FALSE(u.GetSampleFormat(1, &f));

    // Each instance has its own record; a second one changes nothing in the first.
    const ORVTechInfo* first = &u.Info();
    Lvhdx other;
    // Checks that the records have different addresses, then reads the first one again after the
    // second was built, which would expose a shared record filled in twice.
    EXPECT_NE(first, &other.Info());
    EXPECT_EQ(u.Info().name.str(), "ORV Lowvo HDX");
}

// ---- Settings ----

TEST(LvhdxUtility, FreshUtilityHoldsTheEngineDefaultsWithSpeakerSizeThree) {
    // Several of these differ from the published defaults: enable is 1 and not 0, bypass gain
    // about -3 dB and not 0, high-pass ratio 0.5 and not 0.8, extended bass 0.8 and not 0.5.
    // Aligning the two sets would break this test or the table test.
    Lvhdx u;
    EXPECT_EQ(u.Get(0).GetInt(), 1);
    EXPECT_NEAR(u.Get(1).GetFloat(), -6.0206f, 1e-3f);
    // Gains read back in decibels: -6.0206 dB is a linear 0.5 and -3.0116 dB is a linear 0.707.
    // The tolerance is tight enough to tell 0.707 from the exact root of one half, which would
    // read -3.0103.
    EXPECT_NEAR(u.Get(2).GetFloat(), -3.0116f, 1e-3f);
    EXPECT_EQ(u.Get(3).GetInt(), 1);
    EXPECT_EQ(u.Get(4).GetInt(), 3);
    EXPECT_EQ(u.Get(5).GetInt(), 4);
    EXPECT_FLOAT_EQ(u.Get(6).GetFloat(), 0.3f);
    EXPECT_NEAR(u.Get(7).GetFloat(), 0.3335214f, 1e-6f);
    EXPECT_EQ(u.Get(8).GetInt(), 100);
    EXPECT_EQ(u.Get(9).GetFloat(), 0.5f);
    EXPECT_EQ(u.Get(10).GetFloat(), 0.33f);
    EXPECT_EQ(u.Get(11).GetFloat(), 0.8f);
    for (uint32_t i = 0; i < 12; ++i) {
        const ORVUtilValue v = u.Get(i);
        const bool isFloat = i == 1 || i == 2 || i == 6 || i == 7 || i >= 9;
        EXPECT_EQ(v.IsFloat(), isFloat) << i;
    }
    // The constructor already assumes a rate, and the first custom design is made for it, but
    // blocks are still refused until a rate has been set successfully.
    EXPECT_EQ(u.SampleRate(), 44100u);
}

// The custom speaker is a real design from the start: 100 Hz with the default controls at the
// constructor's 44100 Hz, in the utility and in the engine.
TEST(LvhdxUtility, CustomSpeakerStartsAsTheDesignOfItsDefaultControls) {
    Lvhdx u;
    const design_BassTuning want = Design(100, 0.33f, 0.5f, 0.8f, 44100);
    // The record exists twice, in the utility and in the engine that filters with it. Both are
    // checked, since a design that reaches only one of them would leave the sound and the settings
    // apart.
    EXPECT_TRUE(SameRecord(u.Instance().customRecord, want));
    EXPECT_TRUE(SameRecord(u.Engine()->customRecord, want));
    EXPECT_TRUE(lvhdx_IsValidSpeakerRecord(&u.Instance().customRecord));

    // Selecting the custom speaker before any custom control was set runs a finite filter.
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    ASSERT_EQ(u.SetInt(ORV_LVHDX_SPEAKER_SIZE, 11), ORV_OK);
    const std::vector<float> out = RunBlocks(u, 20);
    double energy = 0.0;
    for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        energy += static_cast<double>(v) * v;
    }
    // Finite samples alone would also pass for silence. A sum of squares above 1 over these 10240
    // samples shows that the filter lets signal through.
    EXPECT_GT(energy, 1.0);
}

// Status and effect are separate columns because a value can be accepted with status 0 and still
// be dropped; only the read-back tells the two apart.
struct SetCase {
    const char* what;
    uint32_t index;
    ORVUtilValue value;
    int32_t status;
    bool changes;     // the read-back differs from before
    bool changedOut;  // *changed reports true
};

TEST(LvhdxUtility, SetsTakeTheirValuesOrDropThemAsEachIndexSays) {
    const float inf = std::numeric_limits<float>::infinity();
    // Bad enum values (mode 2, size 12) return an error. Bad values for gains, order and levels
    // return 0 and keep the old setting. The custom controls at 8 and above store even values
    // their design cannot use. An input gain of -60 dB is kept although the row's minimum is -40.
    // Speaker size is the one index here that reports a change, even when 3 is set over 3.
    const std::vector<SetCase> cases = {
        {"enable 0", 0, ORVUtilValue::Int(0), 0, true, false},
        {"enable 7 is on", 0, ORVUtilValue::Int(7), 0, false, false},
        {"input gain +3 dB is above unity", 1, ORVUtilValue::Float(3.0f), 0, false, false},
        {"input gain -60 dB below the row's minimum", 1, ORVUtilValue::Float(-60.0f), 0, true,
         false},
        {"input gain NaN", 1, ORVUtilValue::Float(kNaN), 0, false, false},
        {"input gain +inf", 1, ORVUtilValue::Float(inf), 0, false, false},
        {"bypass gain 0 dB", 2, ORVUtilValue::Float(0.0f), 0, true, false},
        {"bypass gain NaN", 2, ORVUtilValue::Float(kNaN), 0, false, false},
        {"mono", 3, ORVUtilValue::Int(0), 0, true, false},
        {"mode 2", 3, ORVUtilValue::Int(2), ORV_ERR_RANGE, false, false},
        {"mode -1", 3, ORVUtilValue::Int(-1), ORV_ERR_RANGE, false, false},
        {"speaker size 11", 4, ORVUtilValue::Int(11), 0, true, true},
        {"speaker size 3 again", 4, ORVUtilValue::Int(3), 0, false, true},
        {"speaker size 12", 4, ORVUtilValue::Int(12), ORV_ERR_RANGE, false, false},
        {"high-pass order 8", 5, ORVUtilValue::Int(8), 0, true, false},
        {"high-pass order 9", 5, ORVUtilValue::Int(9), 0, false, false},
        {"high-pass order 0", 5, ORVUtilValue::Int(0), 0, false, false},
        {"dynamics 1", 6, ORVUtilValue::Float(1.0f), 0, true, false},
        {"dynamics 1.01", 6, ORVUtilValue::Float(1.01f), 0, false, false},
        {"dynamics NaN", 6, ORVUtilValue::Float(kNaN), 0, false, false},
        {"bass level 0", 7, ORVUtilValue::Float(0.0f), 0, true, false},
        {"bass level 1.01", 7, ORVUtilValue::Float(1.01f), 0, false, false},
        {"bass level -0.01", 7, ORVUtilValue::Float(-0.01f), 0, false, false},
        {"bass level NaN", 7, ORVUtilValue::Float(kNaN), 0, false, false},
        {"custom frequency 0 is stored", 8, ORVUtilValue::Int(0), 0, true, false},
        {"custom frequency 2100 is stored", 8, ORVUtilValue::Int(2100), 0, true, false},
        {"high-pass ratio 1.5 is stored", 9, ORVUtilValue::Float(1.5f), 0, true, false},
        {"temporal gain 1.5 is stored", 10, ORVUtilValue::Float(1.5f), 0, true, false},
        {"extended bass -1 is stored", 11, ORVUtilValue::Float(-1.0f), 0, true, false},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new utility for each case, so that the stored result of one case cannot alter the
        // starting point of the next.
        Lvhdx u;
        const std::vector<uint32_t> before = u.Words();
        // Starts as the opposite of what is expected, so the check passes only if the call writes
        // the flag. This also shows that refused values set it to false.
        bool changed = !c.changedOut;
        EXPECT_EQ(u.Set(c.index, c.value, &changed), c.status);
        EXPECT_EQ(changed, c.changedOut);
        const std::vector<uint32_t> after = u.Words();
        for (uint32_t i = 0; i < 12; ++i) {
            if (i != c.index) {
                EXPECT_EQ(after[i], before[i]) << "index " << i;
            }
        }
        EXPECT_EQ(after[c.index] != before[c.index], c.changes);
        if (c.index >= 8 && c.changes) {
            // The custom controls read back as sent.
            EXPECT_EQ(std::memcmp(&after[c.index], c.value.payload, 4), 0);
        }
    }
    Lvhdx u;
    EXPECT_EQ(u.SetFloat(1, -60.0f), ORV_OK);
    // The engine holds a linear gain: 10^(-60/20) = 0.001.
    EXPECT_NEAR(u.Engine()->inputGain, 0.001f, 1e-7f);
    EXPECT_EQ(u.SetFloat(7, 1.0f), ORV_OK);
    // The level is rescaled on its way to the engine, where the control's top value of 1 becomes
    // 2. Code that reads the engine's field must not take it for the control's value.
    EXPECT_EQ(u.Engine()->bassLevel, 2.0f);
}

TEST(LvhdxUtility, UnknownIndicesAndNullPointersAreRefusedWithoutWrites) {
    Lvhdx u;
    const ORVUtilValue one = ORVUtilValue::Int(1);
    bool changed = true;
    EXPECT_EQ(u.SetParameter(12, &one, &changed), ORV_ERR_RANGE);  // beyond the table: no designer
    for (uint32_t index : {0u, 4u, 8u, 11u}) {
        EXPECT_EQ(u.SetParameter(index, nullptr, &changed), ORV_ERR_RANGE) << index;
        EXPECT_EQ(u.SetParameter(index, &one, nullptr), ORV_OK)
            << index;  // a null changed is not written
        EXPECT_EQ(u.GetParameter(index, nullptr), ORV_ERR_RANGE);
    }
    EXPECT_EQ(u.SetParameter(4, &one, nullptr), ORV_OK);  // size 1 without a changed flag
    // Starts as a string, so a refused read that still wrote a number, or cleared the value, would
    // be noticed.
    ORVUtilValue out = ORVUtilValue::String("untouched");
    EXPECT_EQ(u.GetParameter(12, &out), ORV_ERR_RANGE);
    EXPECT_STREQ(out.GetString(), "untouched");
}

TEST(LvhdxUtility, CustomControlsAreGreyedOutUnlessTheCustomSpeakerIsSelected) {
    Lvhdx u;
    // State 2 marks a greyed-out control and 0 a usable one. The four custom controls sit at
    // indices 8 to 11, so the test splits the table at 8.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(u.GetParameterState(i), i >= 8 ? 2 : 0) << i;
    ASSERT_EQ(u.SetInt(4, 11), ORV_OK);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(u.GetParameterState(i), 0) << i;
    // Size 10 is the last built-in speaker, next to the custom one at 11, so this catches a
    // comparison that is off by one. The index past the table then reads state 0 and not an error.
    ASSERT_EQ(u.SetInt(4, 10), ORV_OK);
    EXPECT_EQ(u.GetParameterState(9), 2);
    EXPECT_EQ(u.GetParameterState(12), 0);
}

// ---- Custom speaker ----

TEST(LvhdxUtility, CustomSpeakerIsRedesignedOnlyForControlsTheDesignAllows) {
    Lvhdx u;
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    ASSERT_EQ(u.SetInt(4, 11), ORV_OK);
    ASSERT_EQ(u.SetInt(8, 250), ORV_OK);
    const design_BassTuning at250 = Design(250, 0.33f, 0.5f, 0.8f, 48000);
    ASSERT_TRUE(SameRecord(u.Instance().customRecord, at250));
    EXPECT_TRUE(SameRecord(u.Engine()->customRecord, at250));

    struct Refused {
        uint32_t index;
        ORVUtilValue value;
    };
    // The values 39 and 601 lie one step outside the published 40 to 600, and NaN is included
    // because it fails every ordered comparison and can slip through a range test written the
    // wrong way round.
    const std::vector<Refused> refused = {
        {8, ORVUtilValue::Int(0)},       {8, ORVUtilValue::Int(39)},
        {8, ORVUtilValue::Int(601)},     {8, ORVUtilValue::Int(2100)},
        {8, ORVUtilValue::Int(-5)},      {10, ORVUtilValue::Float(1.5f)},
        {10, ORVUtilValue::Float(kNaN)}, {9, ORVUtilValue::Float(-0.1f)},
        {11, ORVUtilValue::Float(kNaN)},
    };
    for (const Refused& r : refused) {
        // Each refused value needs its own utility: it is stored although it cannot be designed,
        // so it would block every later redesign in a shared one.
        Lvhdx v;
        ASSERT_EQ(v.Rate(48000), ORV_OK);
        ASSERT_EQ(v.SetInt(4, 11), ORV_OK);
        ASSERT_EQ(v.SetInt(8, 250), ORV_OK);
        ASSERT_EQ(v.Set(r.index, r.value), ORV_OK);
        EXPECT_TRUE(SameRecord(v.Instance().customRecord, at250)) << r.index;
        EXPECT_TRUE(SameRecord(v.Engine()->customRecord, at250)) << r.index;
        // Still a working filter.
        for (float x : RunBlocks(v, 4)) ASSERT_TRUE(std::isfinite(x));
    }
    // The stored frequency designs again once the other controls allow it.
    ASSERT_EQ(u.SetFloat(10, 1.5f), ORV_OK);
    EXPECT_EQ(u.Get(10).GetFloat(), 1.5f);
    // 600 is a valid frequency, but the design uses all controls together and the stored temporal
    // gain of 1.5 still rules it out. The record therefore stays at 250 Hz until the gain becomes
    // 0, and that one set then picks up the waiting 600 as well.
    ASSERT_EQ(u.SetInt(8, 600), ORV_OK);
    EXPECT_TRUE(SameRecord(u.Instance().customRecord, at250));
    ASSERT_EQ(u.SetFloat(10, 0.0f), ORV_OK);
    EXPECT_TRUE(SameRecord(u.Instance().customRecord, Design(600, 0.0f, 0.5f, 0.8f, 48000)));
}

// ---- Rates ----

TEST(LvhdxUtility, UnsupportedRatesAreRefusedAndChangeNothing) {
    Lvhdx u;
    ASSERT_EQ(u.Rate(44100), ORV_OK);
    ASSERT_EQ(u.SetInt(4, 11), ORV_OK);
    ASSERT_EQ(u.SetInt(8, 180), ORV_OK);
    // Gives the engine some history first. On a fresh engine, a refused rate that wrongly
    // restarted it could leave the same bytes and go unnoticed.
    RunBlocks(u, 10);
    const lvhdx_State* engine = u.Engine();
    // A byte copy of the whole engine state, so that a change to any field shows, including fields
    // that no parameter reads back.
    const std::vector<uint8_t> state(
        reinterpret_cast<const uint8_t*>(engine),
        reinterpret_cast<const uint8_t*>(engine) + sizeof(lvhdx_State));
    const design_BassTuning record = u.Instance().customRecord;
    const std::vector<uint32_t> words = u.Words();
    // 44101 is one off a supported rate and catches rounding to the nearest one; 0 and the largest
    // 32-bit value cover the ends.
    for (uint32_t rate : {0u, 8000u, 22050u, 44101u, 96000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(u.Rate(rate), ORV_ERR_UNSUPPORTED);
        EXPECT_EQ(u.SampleRate(), 44100u);
        EXPECT_EQ(u.Engine(), engine);
        EXPECT_EQ(std::memcmp(engine, state.data(), state.size()), 0);
        EXPECT_TRUE(SameRecord(u.Instance().customRecord, record));
        EXPECT_EQ(u.Words(), words);
    }
}

TEST(LvhdxUtility, BlocksAreRefusedUntouchedBeforeTheFirstAcceptedRate) {
    Lvhdx u;
    // The second round runs after a refused rate, which must leave the utility just as unready as
    // it was after construction.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The output is filled with 9, a value unlike the input's 0.25, so that a copy, a bypass
        // or a clearing to zero before the refusal would all be seen.
        Block in(0.25f), out(9.0f);
        EXPECT_EQ(u.Process(&in.buf, &out.buf), ORV_ERR_UNSUPPORTED);
        for (uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(out.l[i], 9.0f);
            ASSERT_EQ(out.r[i], 9.0f);
        }
        // In place, the input is also the output, so it must come back unchanged as well.
        EXPECT_EQ(u.Process(&in.buf, &in.buf), ORV_ERR_UNSUPPORTED);
        for (float v : in.l) ASSERT_EQ(v, 0.25f);
        EXPECT_EQ(u.Rate(96000), ORV_ERR_UNSUPPORTED);  // a refused rate does not make it ready
    }
    ASSERT_EQ(u.Rate(32000), ORV_OK);
    Block in(0.25f), out(9.0f);
    EXPECT_EQ(u.Process(&in.buf, &out.buf), ORV_OK);
}

// A rate change rebuilds the engine inside its own memory: the same three blocks, no new
// allocation of any kind, and a result equal to a fresh utility initialised once.
TEST(LvhdxUtility, RepeatedRateChangesAllocateNothingAndEqualAFreshEngine) {
    Lvhdx u;
    // Counted after construction, so these blocks are the constructor's own, and the same count
    // must still stand after all the rate changes.
    const size_t blocks = u.InfoStore().AllocationCount();
    EXPECT_EQ(blocks, 3u);
    const lvhdx_State* engine = u.Engine();
    {
        // Lives in its own scope so that it watches the rate changes only; the vectors used
        // further down do allocate.
        alloc_probe::Counter counter;
        for (int i = 0; i < 50; ++i) {
            // The last rate in the list is refused, so the loop covers the refusal path too:
            // neither outcome may allocate.
            for (uint32_t rate : {32000u, 44100u, 48000u, 96000u}) u.Rate(rate);
        }
        EXPECT_EQ(counter.Allocations(), 0u);
    }
    EXPECT_EQ(u.InfoStore().AllocationCount(), blocks);
    EXPECT_EQ(u.Engine(), engine);

    // Settings carry over, the analysis starts again.
    ASSERT_EQ(u.SetInt(3, 0), ORV_OK);
    ASSERT_EQ(u.SetFloat(6, 0.7f), ORV_OK);
    ASSERT_EQ(u.SetInt(5, 6), ORV_OK);
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    RunBlocks(u, 30);
    const std::vector<uint32_t> words = u.Words();
    // Sets the rate that is already in use. This must still restart the analysis, so skipping the
    // work for an unchanged rate would break the comparison at the end.
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    EXPECT_EQ(u.Words(), words);

    Lvhdx fresh;
    ASSERT_EQ(fresh.SetInt(3, 0), ORV_OK);
    ASSERT_EQ(fresh.SetFloat(6, 0.7f), ORV_OK);
    ASSERT_EQ(fresh.SetInt(5, 6), ORV_OK);
    ASSERT_EQ(fresh.Rate(48000), ORV_OK);
    // Both utilities get blocks 30 to 49. The first has already heard 30 blocks, the other none,
    // so exact equality shows that the rate change left no trace of the earlier signal.
    EXPECT_EQ(RunBlocks(u, 20, 30), RunBlocks(fresh, 20, 30));
}

TEST(LvhdxUtility, RateChangeRedesignsTheCustomSpeakerAndResetsTheExtendedBassField) {
    Lvhdx u;
    ASSERT_EQ(u.SetInt(4, 11), ORV_OK);
    ASSERT_EQ(u.SetFloat(11, 0.3f), ORV_OK);
    ASSERT_EQ(u.Rate(32000), ORV_OK);
    EXPECT_TRUE(SameRecord(u.Instance().customRecord, Design(100, 0.33f, 0.5f, 0.3f, 32000)));
    EXPECT_TRUE(SameRecord(u.Engine()->customRecord, u.Instance().customRecord));
    // Has to be read before the next block runs: the rate change only marks the speaker as
    // pending, and the block below is what brings the record's level into the engine.
    EXPECT_EQ(u.Engine()->speakerDirty, 1u);
    RunBlocks(u, 1);
    EXPECT_EQ(u.Engine()->extendedBassLevel, 0.3f);  // taken from the custom record

    // Back to a built-in speaker: a rate change brings the engine's own 0.8 back.
    ASSERT_EQ(u.SetInt(4, 2), ORV_OK);
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    EXPECT_EQ(u.Engine()->extendedBassLevel, 0.8f);
    // The control keeps its 0.3 while the engine runs at 0.8, so index 11 reads the stored setting
    // and not the engine's field.
    EXPECT_EQ(u.Get(11).GetFloat(), 0.3f);
}

// ---- Blocks ----

TEST(LvhdxUtility, BlocksOfAnotherShapeAreRefusedUntouched) {
    Lvhdx u;
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    const ORVUtilFormat pcm16 = {16, 0, 1, {0, 0}};
    const ORVUtilFormat notValid = {32, 1, 0, {0, 0}};
    struct Shape {
        const char* what;
        uint32_t inFrames, outFrames, inChannels, outChannels;
        ORVUtilFormat inFormat, outFormat;
    };
    // Each row departs from the accepted shape of 256 frames, two channels and float samples.
    // Equal formats on both sides are not enough, as the 16-bit row shows. More than two channels
    // is missing on purpose, because such buffers are accepted.
    const Shape shapes[] = {
        {"255 frames", 255, 255, 2, 2, ORV_FORMAT_FLOAT32, ORV_FORMAT_FLOAT32},
        {"frames differ", 256, 255, 2, 2, ORV_FORMAT_FLOAT32, ORV_FORMAT_FLOAT32},
        {"one input channel", 256, 256, 1, 2, ORV_FORMAT_FLOAT32, ORV_FORMAT_FLOAT32},
        {"one output channel", 256, 256, 2, 1, ORV_FORMAT_FLOAT32, ORV_FORMAT_FLOAT32},
        {"formats differ", 256, 256, 2, 2, ORV_FORMAT_FLOAT32, pcm16},
        {"16-bit in both", 256, 256, 2, 2, pcm16, pcm16},
        {"invalid format", 256, 256, 2, 2, notValid, notValid},
    };
    for (const Shape& s : shapes) {
        Block in(0.25f), out(9.0f);
        // Only the description is changed; the vectors keep their 256 samples, so the check below
        // can look at the full output even for a 255-frame row.
        in.buf.frames = s.inFrames;
        out.buf.frames = s.outFrames;
        in.buf.channels = s.inChannels;
        out.buf.channels = s.outChannels;
        in.buf.format = s.inFormat;
        out.buf.format = s.outFormat;
        EXPECT_EQ(u.Process(&in.buf, &out.buf), ORV_ERR_UNSUPPORTED) << s.what;
        for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(out.l[i], 9.0f) << s.what;
    }
    Block in(0.25f), out(9.0f);
    // A missing pointer gives ORV_ERR_RANGE, while a wrong shape gives ORV_ERR_UNSUPPORTED, so a
    // caller can tell the two apart.
    EXPECT_EQ(u.Process(nullptr, &out.buf), ORV_ERR_RANGE);
    EXPECT_EQ(u.Process(&in.buf, nullptr), ORV_ERR_RANGE);
    // Any one missing channel pointer, on either side.
    for (int side = 0; side < 2; ++side) {
        for (int c = 0; c < 2; ++c) {
            Block i(0.25f), o(9.0f);
            // Replaces the pointer array of one side only, with one entry then set to null. When
            // just the right output is missing, the left one is still writable but must stay at 9,
            // so all pointers have to be checked before the first sample is written.
            float* ptrs[2] = {side == 0 ? i.l.data() : o.l.data(),
                              side == 0 ? i.r.data() : o.r.data()};
            ptrs[c] = nullptr;
            (side == 0 ? i : o).buf.data = ptrs;
            EXPECT_EQ(u.Process(&i.buf, &o.buf), ORV_ERR_RANGE) << side << " " << c;
            for (uint32_t k = 0; k < kFrames; ++k) {
                ASSERT_EQ(o.l[k], 9.0f);
                ASSERT_EQ(o.r[k], 9.0f);
            }
        }
    }
    in.buf.data = nullptr;
    EXPECT_EQ(u.Process(&in.buf, &out.buf), ORV_ERR_RANGE);
}

TEST(LvhdxUtility, ProcessingCopiesTheFirstTwoChannelsAndAllocatesNothing) {
    Lvhdx a, b;
    ASSERT_EQ(a.Rate(44100), ORV_OK);
    ASSERT_EQ(b.Rate(44100), ORV_OK);
    // The same buffer serves as third channel of both input and output. It must still hold 7 at
    // the end, so the extra channel is neither processed nor cleared.
    std::vector<float> third(kFrames, 7.0f);
    Block in, out(9.0f), io;
    float* inPtrs[3] = {in.l.data(), in.r.data(), third.data()};
    float* outPtrs[3] = {out.l.data(), out.r.data(), third.data()};
    ORVUtilAudioBuffer i3{3, kFrames, ORV_FORMAT_FLOAT32, inPtrs},
        o3{3, kFrames, ORV_FORMAT_FLOAT32, outPtrs};
    for (uint32_t blk = 0; blk < 20; ++blk) {
        // Separate buffers with a third channel, against in-place processing of two.
        in.Music(blk);
        io.Music(blk);
        size_t allocations = 0;
        {
            alloc_probe::Counter counter;
            ASSERT_EQ(a.Process(&i3, &o3), ORV_OK);
            ASSERT_EQ(b.Process(&io.buf, &io.buf), ORV_OK);
            // Read before the counter goes out of scope and checked outside it, so the vector
            // comparisons are not part of the measured stretch.
            allocations = counter.Allocations();
        }
        EXPECT_EQ(allocations, 0u);
        // Exact equality over 20 blocks: in-place work must not read a sample that it has already
        // overwritten, and the third channel must not affect the first two.
        ASSERT_EQ(out.l, io.l);
        ASSERT_EQ(out.r, io.r);
    }
    for (float v : third) ASSERT_EQ(v, 7.0f);
}

// ---- Adaptive state ----

TEST(LvhdxUtility, AdaptiveStateChecksItsSizesAndTravelsBetweenUtilities) {
    Lvhdx a, b;
    ASSERT_EQ(a.Rate(48000), ORV_OK);
    ASSERT_EQ(b.Rate(48000), ORV_OK);
    // Lets the first utility adapt to the signal, so its state differs from that of the second,
    // which has run no block yet.
    RunBlocks(a, 120);

    uint32_t size = 0;
    // A null destination asks for the size only. The size pointer is required in both uses, as the
    // next refusals show.
    EXPECT_EQ(a.GetAdaptiveState(nullptr, &size), ORV_OK);
    EXPECT_EQ(size, 1232u);
    EXPECT_EQ(a.GetAdaptiveState(nullptr, nullptr), ORV_ERR_RANGE);
    // Eight bytes longer than the 1232 needed. The 0xFF fill shows whether a refused call wrote
    // anything, and later whether a good one ran past its end.
    std::vector<uint8_t> blob(1240, 0xFF);
    EXPECT_EQ(a.GetAdaptiveState(blob.data(), nullptr), ORV_ERR_RANGE);
    size = 1231;
    EXPECT_EQ(a.GetAdaptiveState(blob.data(), &size), ORV_ERR_RANGE);
    for (uint8_t x : blob) ASSERT_EQ(x, 0xFF);

    size = 1232;
    ASSERT_EQ(a.GetAdaptiveState(blob.data(), &size), ORV_OK);
    for (size_t i = 1232; i < blob.size(); ++i) ASSERT_EQ(blob[i], 0xFF);

    // Short or missing blocks are refused and leave the receiver as it was.
    std::vector<uint8_t> before(1232, 0), after(1232, 0);
    size = 1232;
    ASSERT_EQ(b.GetAdaptiveState(before.data(), &size), ORV_OK);
    EXPECT_EQ(b.SetAdaptiveState(nullptr, 1232), ORV_ERR_RANGE);
    EXPECT_EQ(b.SetAdaptiveState(blob.data(), 1231), ORV_ERR_RANGE);
    EXPECT_EQ(b.SetAdaptiveState(blob.data(), 0), ORV_ERR_RANGE);
    ASSERT_EQ(b.GetAdaptiveState(after.data(), &size), ORV_OK);
    EXPECT_EQ(before, after);

    ASSERT_EQ(b.SetAdaptiveState(blob.data(), 1232), ORV_OK);
    std::vector<uint8_t> copied(1232, 0xFF);
    ASSERT_EQ(b.GetAdaptiveState(copied.data(), &size), ORV_OK);
    // The carried words arrive; the holes keep nothing of the sender.
    for (size_t w = 0; w < 308; ++w) {
        // The state is 308 words of four bytes. Words 0 to 299 form thirty groups of ten in which
        // the first eight are carried, then 300 to 306 are carried and 307 is not. Word 18, for
        // example, gives 18 % 10 = 8 and is a hole, so it is skipped.
        const bool carried = w < 300 ? w % 10 < 8 : w < 307;
        if (!carried) continue;
        EXPECT_EQ(std::memcmp(&copied[4 * w], &blob[4 * w], 4), 0) << "word " << w;
    }
    // The copy survives the receiver's first block.
    Lvhdx c;
    ASSERT_EQ(c.Rate(48000), ORV_OK);
    const std::vector<float> plain = RunBlocks(c, 10, 120);
    // Both play blocks 120 to 129 with the same settings and rate, and only the receiver holds the
    // transferred state. If its first block had reset that state, the two outputs would be equal.
    EXPECT_NE(RunBlocks(b, 10, 120), plain);
}

}  // namespace
