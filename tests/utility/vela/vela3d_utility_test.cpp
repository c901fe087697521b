// Tests of the flagship utility: its parameters, controls and the chain it drives.
#include "utility/vela/ORVVela3DUtility.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dsp/design/design_bass.h"
#include "dsp/design/design_butterworth.h"
#include "dsp/fft/fft.h"
#include "dsp/kixhdx/kixhdx.h"
#include "dsp/vela3d/vela3d.h"
#include "dsp/design_response.h"

namespace {

using design_test::ButterworthPower;
using design_test::CascadeResponse;

// Reaches the protected rate and process hooks the way the wrapping utility's calls do.
class Vela3D : public ORVVela3DUtility {
public:
    // Drops the changed flag and returns only the status, which is what the tests compare.
    int32_t Set(uint32_t index, const ORVUtilValue& v) {
        bool changed = false;
        return SetParameter(index, &v, &changed);
    }
    // The status check does not stop the test, but it names the index, so a failed read is
    // reported next to the wrong value it leads to.
    ORVUtilValue Get(uint32_t index) {
        ORVUtilValue v;
        EXPECT_EQ(GetParameter(index, &v), ORV_OK) << "index " << index;
        return v;
    }
    int32_t Rate(uint32_t rate) {
        bool changed = true;
        return SetSampleRate(rate, &changed);
    }
    // Copies the text into a std::string, so the result does not depend on the local value it was
    // read from.
    std::string Info(uint32_t index, int32_t attribute) {
        ORVUtilValue v;
        EXPECT_EQ(GetParameterInfo(index, attribute, &v), ORV_OK);
        return v.GetString();
    }
    vela3d_Controls Controls() {
        vela3d_Controls c;
        // Clearing the structure first gives padding and unwritten fields a fixed content. The
        // tests compare whole structures with memcmp and would otherwise see differences that mean
        // nothing.
        std::memset(&c, 0, sizeof c);
        vela3d_GetControls(Chain(), &c);
        return c;
    }
    // Views the controls as an array of 32-bit words, so that one table of cases can address
    // integer and float fields by number. The structure must fit into the 84 words, and w must
    // stay below 84.
    uint32_t Word(size_t w) {
        const vela3d_Controls c = Controls();
        uint32_t words[84];
        std::memcpy(words, &c, sizeof c);
        return words[w];
    }
};

// Reinterprets the bits and does not convert the number: the word 0x3F800000 becomes 1.0f.
float WordFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// Decibels to linear gain: 0 gives 1, -20 gives 0.1 and 6 gives about 1.995. The controls hold
// gains in this linear form, while the parameters are set and read in decibels.
float Db(float db) {
    return std::pow(10.0f, db / 20.0f);
}

// The cascade holds five coefficients per section and one final gain, so three sections take 16
// floats. The vector must be at least that long for the number of sections passed in.
double Magnitude(const std::vector<float>& cascade, int32_t sections, double hz, double fs) {
    return std::abs(CascadeResponse(cascade.data(), sections, hz, fs));
}

// Stereo blocks of the utility's size around a pair of buffers.
struct Block {
    std::vector<float> l = std::vector<float>(256), r = std::vector<float>(256);
    // The pointers refer to this object's own vectors, so the members must keep this order and the
    // vectors must not be resized. A copied Block would still point at the buffers of the one it
    // came from.
    float* ptrs[2] = {l.data(), r.data()};
    ORVUtilAudioBuffer buf{2, 256, ORV_FORMAT_FLOAT32, ptrs};
    // Overwrites the samples in place, which keeps the channel pointers valid. The generator is
    // taken by reference, so successive calls give different blocks while a fixed seed keeps the
    // run repeatable.
    void Noise(std::mt19937& g, float amp) {
        std::uniform_real_distribution<float> d(-amp, amp);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = d(g);
            r[i] = d(g);
        }
    }
};

TEST(Vela3DUtility, PublishesTableAndDesignerParametersWithItsDefaultsApplied) {
    Vela3D u;
    // The 88 table rows are followed by 2 for the high-pass designer and 60 for each PEQ side. The
    // left side therefore starts at 90 and the right at 150, and the last index is 209.
    EXPECT_EQ(u.GetParameterCount(), 210u);
    std::vector<uint32_t> right;
    for (uint32_t i = 150; i < 210; ++i) right.push_back(i);
    EXPECT_EQ(u.Engine().rightPeqIndices, right);

    // Gains pass through their linear form inside the chain, so they come back with a small
    // rounding error and are compared with a tolerance.
    EXPECT_NEAR(u.Get(1).GetFloat(), -9.0f, 1e-4f);  // headroom
    EXPECT_NEAR(u.Get(2).GetFloat(), 0.0f, 1e-6f);   // bypass gain
    EXPECT_EQ(u.Get(3).GetInt(), 1);                 // KIXHDX
    EXPECT_EQ(u.SelectedMainTech(), 1);
    EXPECT_NEAR(WordFloat(u.Word(74)), Db(-2.0f), 1e-6f);  // MV3D input gain
    EXPECT_EQ(u.Get(32).GetInt(), 50);
    EXPECT_EQ(u.Get(51).GetInt(), 20);
    EXPECT_EQ(u.Get(56).GetInt(), 1);    // the default 0 is refused by the chain: "Cinema"
    EXPECT_EQ(u.Get(43).GetInt(), 259);  // the default 0 names no item: "LtRt" stays
    EXPECT_FLOAT_EQ(u.Get(87).GetFloat(), 2.0f);
    EXPECT_EQ(u.Get(88).GetInt(), 60);
    EXPECT_EQ(u.Get(89).GetInt(), 2);
    EXPECT_EQ(u.Get(91).GetInt(), 200);  // left PEQ band 0 frequency

    EXPECT_EQ(u.Info(89, ORV_ATTR_KEY), "VELA3D-DSGN-HPF Order");
    EXPECT_EQ(u.Info(89, ORV_ATTR_LABEL), "HPF Order");
    EXPECT_EQ(u.Info(90, ORV_ATTR_KEY), "VELA3D-Left DSGN-Peq Band 0 Enable");
    EXPECT_EQ(u.Info(150, ORV_ATTR_LABEL), "Right PEQ Band 0 Enable");
    ORVUtilValue v;
    ASSERT_EQ(u.GetParameterInfo(88, ORV_ATTR_MAX, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 500);
    ASSERT_EQ(u.GetParameterInfo(89, ORV_ATTR_MAX, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 6);
    // Each PEQ band takes five rows and its Q is the fourth. 93 is 90 + 3, the first band on the
    // left, and 148 is 90 + 11 * 5 + 3, the twelfth; 153 and 208 are the same two on the right.
    for (uint32_t i : {93u, 148u, 153u, 208u}) {
        ASSERT_EQ(u.GetParameterInfo(i, ORV_ATTR_MIN, &v), ORV_OK);
        EXPECT_EQ(v.GetFloat(), 0.5f) << i;
    }

    ASSERT_TRUE(u.GetInfo(ORV_INFO_NAME, &v));
    EXPECT_STREQ(v.GetString(), "ORV Vela 3D");
    ASSERT_TRUE(u.GetInfo(ORV_INFO_LIBRARY_VERSION, &v));
    EXPECT_STREQ(v.GetString(), "1.1.0.0");
    ASSERT_TRUE(u.GetInfo(ORV_INFO_OUTPUT_FRAMES, &v));
    EXPECT_EQ(v.GetInt(), 256);
    uint32_t rate = 0;
    ASSERT_TRUE(u.GetSampleRate(0, &rate));
    EXPECT_EQ(rate, 32000u);
    char name[ORV_VELA3D_GROUP_NAME_SIZE];
    EXPECT_TRUE(u.GetGroupName(9, name));
    EXPECT_STREQ(name, "ActiveEQ Left");

    // The 128-point plan the frame stages need is registered once when the library loads.
    int found = 0;
    // Registry slots may be empty, so the null test has to come first. Each match adds one, and a
    // total of exactly 1 also rules out a second registration.
    for (fft_Plan* p : fft_PlanRegistry) found += p != nullptr && p->n == 128 && p->kind == 1;
    EXPECT_EQ(found, 1);
}

// One value per table row that the chain accepts and that differs from the default, and the
// controls word it must change to.
struct RowCase {
    uint32_t index;
    ORVUtilValue value;
    // Position in the controls, counted in 32-bit words. It does not follow the row order: row 4
    // lands in word 72.
    size_t word;
    float expect;  // the word, as a float for float words, else as an integer
    bool floatWord;
};

// Each case sets one row and then checks three things: its word changed, the word holds the
// expected form of the value, and the parameter reads back in the units it was set in.
TEST(Vela3DUtility, EveryTableRowReachesItsControlsWordAndReadsBack) {
    using V = ORVUtilValue;
    // Decibel rows expect the linear gain, so -20 in row 11 becomes 0.1, while level rows such as
    // 12 pass through unchanged. Rows 73 and 74 take floats but store whole steps cut towards
    // zero: -3.7 becomes -3 and 5.2 becomes 5.
    const std::vector<RowCase> cases = {
        {0, V::Int(0), 0, 0, false},
        {1, V::Float(-6), 1, Db(-6), true},
        {2, V::Float(-3), 2, Db(-3), true},
        {3, V::Int(3), 3, 3, false},
        {4, V::Float(-1), 72, Db(-1), true},
        {5, V::Float(-2), 73, Db(-2), true},
        {6, V::Float(-4), 74, Db(-4), true},
        {7, V::Float(-5), 75, Db(-5), true},
        {8, V::Float(-7), 76, Db(-7), true},
        {10, V::Int(1), 4, 1, false},
        {11, V::Float(-20), 5, 0.1f, true},
        {12, V::Float(0.5f), 6, 0.5f, true},
        {13, V::Int(1), 7, 1, false},
        {14, V::Float(0.3f), 8, 0.3f, true},
        {15, V::Float(2.0f), 9, 2.0f, true},
        {16, V::Int(0), 26, 0, false},
        {17, V::Int(0), 30, 0, false},
        {18, V::Int(0), 31, 0, false},
        {19, V::Float(0.5f), 33, 0.5f, true},
        {20, V::Int(0), 32, 0, false},
        {21, V::Float(0.6f), 27, 0.6f, true},
        {22, V::Int(3), 28, 3, false},
        {24, V::Int(2), 29, 2, false},
        {26, V::Float(6), 80, Db(6), true},
        {27, V::Float(0.7f), 34, 0.7f, true},
        {28, V::Int(0), 35, 0, false},
        {29, V::Float(0.5f), 36, 0.5f, true},
        {30, V::Int(2), 60, 2, false},
        {31, V::Int(0), 61, 0, false},
        {33, V::Int(1), 62, 1, false},
        {34, V::Float(0.4f), 63, 0.4f, true},
        {35, V::Float(0.3f), 64, 0.3f, true},
        {36, V::Float(0.75f), 65, 0.75f, true},
        {37, V::Float(0.6f), 66, 0.6f, true},
        {38, V::Int(0), 67, 0, false},
        {39, V::Float(0.7f), 68, 0.7f, true},
        {45, V::Int(0), 13, 0, false},
        {46, V::Float(0.8f), 14, 0.8f, true},
        {47, V::Float(0.2f), 15, 0.2f, true},
        {48, V::Float(0.5f), 16, 0.5f, true},
        {49, V::Int(0), 17, 0, false},
        {50, V::Int(5), 18, 5, false},
        {52, V::Int(1), 19, 1, false},
        {55, V::Int(0), 22, 0, false},
        {56, V::Int(4), 23, 4, false},
        {57, V::Int(0), 24, 0, false},
        {58, V::Float(0.6f), 25, 0.6f, true},
        {59, V::Int(1), 37, 1, false},
        {60, V::Float(-3), 77, Db(-3), true},
        {61, V::Float(3), 38, Db(3), true},
        {62, V::Float(-3), 39, Db(-3), true},
        {63, V::Float(4), 40, Db(4), true},
        {64, V::Float(5), 41, Db(5), true},
        {65, V::Float(6), 42, Db(6), true},
        {66, V::Float(-6), 43, Db(-6), true},
        {67, V::Float(7), 44, Db(7), true},
        {68, V::Float(-7), 45, Db(-7), true},
        {69, V::Float(8), 46, Db(8), true},
        {70, V::Float(15), 47, Db(15), true},
        {71, V::Int(1), 57, 1, false},
        {72, V::Float(-2), 78, Db(-2), true},
        {73, V::Float(-3.7f), 58, -3, false},
        {74, V::Float(5.2f), 59, 5, false},
        {75, V::Int(0), 48, 0, false},
        {76, V::Int(0), 49, 0, false},
        {77, V::Float(-3), 79, Db(-3), true},
        {78, V::Float(-12), 50, Db(-12), true},
        {79, V::Int(1), 51, 1, false},
        {80, V::Int(60), 52, 60, false},
        {81, V::Int(-4), 53, -4, false},
        {82, V::Int(1), 54, 1, false},
        {83, V::Int(0), 55, 0, false},
        {84, V::Float(-6), 56, Db(-6), true},
        {85, V::Float(3), 81, Db(3), true},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        // A fresh utility for each case keeps the rows independent. The two speaker sizes limit
        // each other, so a value left over from an earlier case could get a later one refused.
        Vela3D u;
        // Read before the set, so the comparison below proves that the call moved this word and
        // that the expected value was not simply the default.
        const uint32_t before = u.Word(c.word);
        ASSERT_EQ(u.Set(c.index, c.value), ORV_OK);
        const uint32_t after = u.Word(c.word);
        EXPECT_NE(after, before);
        if (c.floatWord) {
            // The tolerance grows with the value, because a float's rounding error does; the small
            // constant keeps it from vanishing near zero.
            EXPECT_NEAR(WordFloat(after), c.expect, 1e-6f * std::fabs(c.expect) + 1e-7f);
        } else {
            // The word is unsigned, so it is cast back to a signed number first; -3 is stored as
            // 0xFFFFFFFD.
            EXPECT_EQ(static_cast<int32_t>(after), static_cast<int32_t>(c.expect));
        }
        const ORVUtilValue back = u.Get(c.index);
        // The value read back must carry the tag it was set with, even for the two rows that the
        // controls hold as integers.
        EXPECT_EQ(back.type, c.value.type);
        if (c.index == 73 || c.index == 74) {
            EXPECT_EQ(back.GetFloat(), c.expect);  // whole steps
        } else if (c.value.IsFloat()) {
            EXPECT_NEAR(back.GetFloat(), c.value.GetFloat(), 1e-4f);
        } else {
            EXPECT_EQ(back.GetInt(), c.value.GetInt());
        }
    }
}

// The utility keeps these rows itself: a set succeeds and reads back, but the controls must stay
// the same byte for byte.
TEST(Vela3DUtility, RowsTheChainAppliesNowhereReadBackAsLastSet) {
    Vela3D u;
    const vela3d_Controls before = u.Controls();
    EXPECT_EQ(u.Set(40, ORVUtilValue::Int(0)), ORV_OK);
    EXPECT_EQ(u.Set(44, ORVUtilValue::Float(0.7f)), ORV_OK);
    EXPECT_EQ(u.Set(54, ORVUtilValue::Float(0.9f)), ORV_OK);
    EXPECT_EQ(u.Set(86, ORVUtilValue::Float(12.5f)), ORV_OK);
    // 63 is the value of an item, whereas 64 is a possible mask that no item has. The refused set
    // must leave 63 in place, as the later read shows.
    EXPECT_EQ(u.Set(43, ORVUtilValue::Int(63)), ORV_OK);
    EXPECT_EQ(u.Set(43, ORVUtilValue::Int(64)), ORV_ERR_UNSUPPORTED);  // no item has 64
    EXPECT_EQ(u.Get(40).GetInt(), 0);
    // A neighbouring row that was not set must keep its own value.
    EXPECT_EQ(u.Get(41).GetInt(), 1);
    // Exact comparison is possible because the value is stored as given and takes no trip through
    // a linear gain.
    EXPECT_EQ(u.Get(44).GetFloat(), 0.7f);
    EXPECT_EQ(u.Get(54).GetFloat(), 0.9f);
    EXPECT_EQ(u.Get(86).GetFloat(), 12.5f);
    EXPECT_EQ(u.Get(43).GetInt(), 63);
    const vela3d_Controls after = u.Controls();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

// Pairs each refusal with a read that shows the old value. The status tells two cases apart:
// ORV_ERR_RANGE when the chain rejects a number or the index does not exist, and
// ORV_ERR_UNSUPPORTED when a choice does not exist or would break the size order.
TEST(Vela3DUtility, RefusedSetsReportTheStatusAndChangeNothing) {
    Vela3D u;
    EXPECT_EQ(u.Set(2, ORVUtilValue::Float(1.0f)), ORV_ERR_RANGE);  // above unity
    EXPECT_NEAR(u.Get(2).GetFloat(), 0.0f, 1e-6f);
    EXPECT_EQ(u.Set(56, ORVUtilValue::Int(2)), ORV_ERR_RANGE);
    EXPECT_EQ(u.Get(56).GetInt(), 1);
    EXPECT_EQ(u.Set(61, ORVUtilValue::Float(16.0f)), ORV_ERR_RANGE);
    EXPECT_NEAR(u.Get(61).GetFloat(), 0.0f, 1e-5f);
    EXPECT_EQ(u.Set(3, ORVUtilValue::Int(6)), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Set(3, ORVUtilValue::Int(-1)), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Get(3).GetInt(), 1);
    EXPECT_EQ(u.SelectedMainTech(), 1);
    ORVUtilValue v;
    // 210 is the first index past the end. The changed pointer may be null here.
    EXPECT_EQ(u.SetParameter(210, &v, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(u.GetParameter(210, &v), ORV_ERR_RANGE);

    // Size order: the audio size never falls below the analysis size unless custom. A size
    // that would break it is refused and leaves both sizes and the chain as they were.
    vela3d_Controls sizesBefore{}, sizesAfter{};
    vela3d_GetControls(u.Engine().chain, &sizesBefore);
    // The sizes start at item 2 (100 Hz) for audio and item 1 (60 Hz) for analysis. Item 0 would
    // put audio at 40 Hz, below the analysis size; likewise the attempt below to set analysis to
    // 120 Hz would exceed the audio size.
    EXPECT_EQ(u.Set(22, ORVUtilValue::Int(0)), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Get(22).GetInt(), 2);
    EXPECT_EQ(u.Set(24, ORVUtilValue::Int(3)), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Get(24).GetInt(), 1);
    vela3d_GetControls(u.Engine().chain, &sizesAfter);
    EXPECT_EQ(std::memcmp(&sizesBefore, &sizesAfter, sizeof sizesBefore), 0);
    EXPECT_EQ(u.Set(22, ORVUtilValue::Int(2)), ORV_OK);
    // Item 9 is the custom entry and is exempt from the order, so it is accepted although its
    // number is higher than that of the audio item.
    EXPECT_EQ(u.Set(24, ORVUtilValue::Int(9)), ORV_OK);
    // Custom frequencies keep analysis <= audio and at least 20 Hz.
    EXPECT_EQ(u.Set(23, ORVUtilValue::Int(10)), ORV_ERR_UNSUPPORTED);
    // A frequency below 20 Hz is accepted and raised to 20, as the read shows. The audio custom
    // size is still at its default of 20, which is why 100 Hz for analysis is then refused until
    // audio has moved up.
    EXPECT_EQ(u.Set(25, ORVUtilValue::Int(10)), ORV_OK);
    EXPECT_EQ(u.Get(25).GetInt(), 20);
    EXPECT_EQ(u.Set(25, ORVUtilValue::Int(100)), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Set(23, ORVUtilValue::Int(150)), ORV_OK);
    float expect[DESIGN_BASS_PAIR_FLOATS] = {};
    // No rate has been set in this test, so the filters are designed for 48000 Hz. The bytes must
    // match exactly, because both sides come from the same design call with the same inputs.
    design_BassPair(150.0f, 20.0f, 48000, expect);
    EXPECT_EQ(std::memcmp(u.LvhdCustomSpeaker(), expect, sizeof expect), 0);
    // A crossover the design refuses keeps the old one.
    const std::vector<float> low = u.Engine().kixLowpassCoefs;
    EXPECT_NE(u.Set(32, ORVUtilValue::Int(0)), ORV_OK);
    EXPECT_EQ(u.Get(32).GetInt(), 50);
    EXPECT_EQ(u.Engine().kixLowpassCoefs, low);
}

// Changes designer parameters and measures the response of the stored coefficients, first for the
// high-pass, then for one PEQ band, then again after a rate change and with the two PEQ sides
// linked.
TEST(Vela3DUtility, DesignersRedesignTheCascadesTheChainReads) {
    Vela3D u;
    const ORVVela3DEngine& e = u.Engine();
    // The chain keeps this raw address, so redesigns must write into the same memory. The test
    // holds on to it to notice a reallocation.
    const float* hpf = e.hpfCoefs.data();
    // Default: second-order high-pass at 60 Hz in a block of three sections.
    for (double hz : {20.0, 60.0, 200.0, 2000.0}) {
        // The reference function gives power, so its root is the magnitude to compare with.
        EXPECT_NEAR(Magnitude(e.hpfCoefs, 3, hz, 48000),
                    std::sqrt(ButterworthPower(true, 2, 60, hz, 48000)), 1e-4);
    }
    ASSERT_EQ(u.Set(ORV_VELA3D_HPF_FREQUENCY, ORVUtilValue::Int(150)), ORV_OK);
    // A fifth order needs two second-order sections and one of first order, so it still fits into
    // the block of three.
    ASSERT_EQ(u.Set(ORV_VELA3D_HPF_ORDER, ORVUtilValue::Int(5)), ORV_OK);
    for (double hz : {50.0, 150.0, 400.0}) {
        EXPECT_NEAR(Magnitude(e.hpfCoefs, 3, hz, 48000),
                    std::sqrt(ButterworthPower(true, 5, 150, hz, 48000)), 1e-4);
    }

    // Left band 0: enabled peaking band at 1 kHz, +6 dB, Q 1.
    const uint32_t b = ORV_VELA3D_PEQ_LEFT_BASE;
    // Within a band the offsets are enable, frequency, gain and Q. Each call must succeed on its
    // own, since the cascade is redesigned from whatever the band holds at that moment.
    ASSERT_EQ(u.Set(b + 0, ORVUtilValue::Int(1)), ORV_OK);
    ASSERT_EQ(u.Set(b + 1, ORVUtilValue::Int(1000)), ORV_OK);
    ASSERT_EQ(u.Set(b + 2, ORVUtilValue::Float(6.0f)), ORV_OK);
    ASSERT_EQ(u.Set(b + 3, ORVUtilValue::Float(1.0f)), ORV_OK);
    // At its centre a peaking band has its full gain, 6 dB or about 1.995; far below, at 20 Hz, it
    // is nearly 1. The right cascade must stay flat because the sides are not linked yet.
    EXPECT_NEAR(Magnitude(e.peqLeftCoefs, 12, 1000, 48000), std::pow(10.0, 6.0 / 20.0), 1e-3);
    EXPECT_NEAR(Magnitude(e.peqLeftCoefs, 12, 20, 48000), 1.0, 1e-2);
    EXPECT_NEAR(Magnitude(e.peqRightCoefs, 12, 1000, 48000), 1.0, 1e-6);

    // A rate change redesigns both in place for the new rate.
    ASSERT_EQ(u.Rate(32000), ORV_OK);
    EXPECT_EQ(e.hpfCoefs.data(), hpf);
    EXPECT_NEAR(Magnitude(e.hpfCoefs, 3, 150, 32000),
                std::sqrt(ButterworthPower(true, 5, 150, 150, 32000)), 1e-4);
    EXPECT_NEAR(Magnitude(e.peqLeftCoefs, 12, 1000, 32000), std::pow(10.0, 6.0 / 20.0), 1e-3);
    // Both channels read the same coefficients at the address saved at the start, so one redesign
    // reaches both.
    EXPECT_EQ(u.Chain()->hpfL->coefs, hpf);
    EXPECT_EQ(u.Chain()->hpfR->coefs, hpf);

    // Linking copies the left bands and cascade to the right; right bands then grey out.
    EXPECT_EQ(u.GetParameterState(150), 0);
    ASSERT_EQ(u.Set(ORV_VELA3D_LINK_PEQ, ORVUtilValue::Int(1)), ORV_OK);
    EXPECT_EQ(e.peqRightCoefs, e.peqLeftCoefs);
    // Linking copies the parameter values as well as the coefficients, so a later read or redesign
    // of the right side agrees with what is heard.
    EXPECT_EQ(u.Get(ORV_VELA3D_PEQ_RIGHT_BASE + 1).GetInt(), 1000);
    // While linked, an edit on the left must reach the right cascade too, in the same call.
    ASSERT_EQ(u.Set(b + 2, ORVUtilValue::Float(-4.0f)), ORV_OK);
    EXPECT_EQ(e.peqRightCoefs, e.peqLeftCoefs);
    EXPECT_NEAR(Magnitude(e.peqRightCoefs, 12, 1000, 32000), std::pow(10.0, -4.0 / 20.0), 1e-3);
    for (uint32_t i = 150; i < 210; ++i) EXPECT_EQ(u.GetParameterState(i), 2) << i;
    // Unlinking leaves the copied bands on the right. Only the gain is then set, so a peak of 3 dB
    // at 1 kHz proves that the frequency, the Q and the enable state were kept.
    ASSERT_EQ(u.Set(ORV_VELA3D_LINK_PEQ, ORVUtilValue::Int(0)), ORV_OK);
    ASSERT_EQ(u.Set(ORV_VELA3D_PEQ_RIGHT_BASE + 2, ORVUtilValue::Float(3.0f)), ORV_OK);
    EXPECT_NEAR(Magnitude(e.peqRightCoefs, 12, 1000, 32000), std::pow(10.0, 3.0 / 20.0), 1e-3);
    EXPECT_EQ(u.GetParameterState(150), 0);
}

// Runs the designer alone first, where writes outside the block can be seen, and then checks that
// the utility produces the same bytes in its own vector.
TEST(Vela3DUtility, AnOrderAboveTheMaximumIsDesignedAtTheMaximumInsideTheVector) {
    // The designer as the utility configures it, written into a block with guard words.
    ORVUtilHpfLpfConfig cfg = {6, 1, 1, 0, 8, 20, 20000, 60};
    ORVTechUtilityDesignerHpfLpf d(cfg);
    ORVUtilValue order = ORVUtilValue::Int(50);
    // Parameter 1 of the designer is the order; the utility publishes it at 88 + 1 = 89.
    ASSERT_EQ(d.SetParameter(1, &order), ORV_OK);
    // Sixteen floats for the design with four guard values on each side, so the design occupies
    // positions 4 to 19. The size passed to the designer is in bytes, here 64.
    std::vector<float> guarded(16 + 8, 123.0f);
    uint32_t size = 16 * sizeof(float);
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, 48000, guarded.data() + 4, &size), ORV_OK);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(guarded[i], 123.0f);
        EXPECT_EQ(guarded[20 + i], 123.0f);
    }

    Vela3D u;
    const float* before = u.Engine().hpfCoefs.data();
    ASSERT_EQ(u.Set(ORV_VELA3D_HPF_ORDER, ORVUtilValue::Int(50)), ORV_OK);
    // The parameter keeps the number it was given; only the design is limited to the sixth order.
    EXPECT_EQ(u.Get(ORV_VELA3D_HPF_ORDER).GetInt(), 50);
    // Three sections of five coefficients and the final gain make 16. An order of 50 would need 25
    // sections, or 126 floats, far more than the vector holds.
    EXPECT_EQ(u.Engine().hpfCoefs.size(), 16u);
    EXPECT_EQ(u.Engine().hpfCoefs.data(), before);
    EXPECT_EQ(std::memcmp(u.Engine().hpfCoefs.data(), guarded.data() + 4, 16 * sizeof(float)), 0);
    for (double hz : {30.0, 60.0, 120.0}) {
        // Single-precision poles this close to z = 1 keep the sixth order within 1e-3.
        EXPECT_NEAR(Magnitude(u.Engine().hpfCoefs, 3, hz, 48000),
                    std::sqrt(ButterworthPower(true, 6, 60, hz, 48000)), 1e-3);
    }
}

// First refuses two rates and checks that parameters, coefficients and later designs stay with
// 44100 Hz. Then it accepts 32000 Hz and checks that each custom filter was designed again from
// its kept frequency.
TEST(Vela3DUtility, RefusedRatesKeepTheLastGoodRateAndItsDesigns) {
    Vela3D u;
    ASSERT_EQ(u.Rate(44100), ORV_OK);
    ASSERT_EQ(u.Set(23, ORVUtilValue::Int(120)), ORV_OK);
    ASSERT_EQ(u.Set(51, ORVUtilValue::Int(300)), ORV_OK);
    // Copied, because the engine's own vector would change along with a wrong redesign and the
    // comparison would then prove nothing.
    const std::vector<float> hpf = u.Engine().hpfCoefs;
    EXPECT_EQ(u.Rate(96000), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.Rate(0), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(u.SampleRate(), 44100u);
    EXPECT_EQ(u.Get(23).GetInt(), 120);
    EXPECT_EQ(u.Get(51).GetInt(), 300);
    EXPECT_EQ(u.Engine().hpfCoefs, hpf);
    // A redesign after the refusals shows which rate the designers really use: the response
    // matches only if that is still 44100 Hz.
    ASSERT_EQ(u.Set(ORV_VELA3D_HPF_FREQUENCY, ORVUtilValue::Int(100)), ORV_OK);
    EXPECT_NEAR(Magnitude(u.Engine().hpfCoefs, 3, 100, 44100),
                std::sqrt(ButterworthPower(true, 2, 100, 100, 44100)), 1e-4);

    // An accepted rate keeps the custom frequencies and redesigns their filters for it.
    ASSERT_EQ(u.Set(25, ORVUtilValue::Int(70)), ORV_OK);
    ASSERT_EQ(u.Rate(32000), ORV_OK);
    EXPECT_EQ(u.Get(23).GetInt(), 120);
    EXPECT_EQ(u.Get(25).GetInt(), 70);
    EXPECT_EQ(u.Get(51).GetInt(), 300);
    float speaker[DESIGN_BASS_PAIR_FLOATS] = {};
    design_BassPair(120.0f, 70.0f, 32000, speaker);
    EXPECT_EQ(std::memcmp(u.LvhdCustomSpeaker(), speaker, sizeof speaker), 0);
    // The custom speaker filters are held by each of these three states separately, so a rate
    // change has to update all of them and not just the utility's own set.
    for (lvhd_State* l :
         {u.Chain()->mv3d->abhd->lvhd, u.Chain()->kixhdx->lvhd, u.Chain()->rxhp->lvhd}) {
        EXPECT_EQ(std::memcmp(&l->custom, speaker, sizeof speaker), 0);
    }
    // One second-order section and the final gain take 6 floats; the fourth-order low-pass below
    // has two sections and takes 11.
    float space[6];
    ASSERT_EQ(design_ButterworthHighpass(300.0f, 2, 32000, space), ORV_OK);
    EXPECT_EQ(std::memcmp(u.SpaceHpfCustomCoefs(), space, sizeof space), 0);
    EXPECT_EQ(std::memcmp(u.Chain()->mv3d->abhd->spaceHpf->custom, space, sizeof space), 0);
    float low[11];
    // The low-pass corner lies one seventh below the crossover frequency: 50 - 50 / 7 is about
    // 42.86 Hz. The crossover row was not touched in this test, so it still has its default of 50.
    ASSERT_EQ(design_ButterworthLowpass(50.0f - 50.0f / 7.0f, 4, 32000, low), ORV_OK);
    EXPECT_EQ(std::memcmp(u.Engine().kixLowpassCoefs.data(), low, sizeof low), 0);
}

TEST(Vela3DUtility, KixhdxEqIsThe48kHzCascadeAtEveryRate) {
    // The published cascade: a sixth-order Butterworth high-pass at 200 Hz for 48000 Hz. The
    // shared built-in record splits the gain between sections and final gain slightly
    // differently, so the two are compared by their responses.
    const float published[16] = {0.43655983f,  -0.87311965f, 0.43655983f, 1.9500087f,
                                 -0.95067716f, 0.8176825f,   -1.635365f,  0.8176825f,
                                 1.96298f,     -0.96365297f, 0.7155234f,  -1.4310468f,
                                 0.7155234f,   1.9858602f,   -0.986541f,  3.7220492f};
    const float* eq = kixhdx_BuiltInConfig(48000)->eq;
    // In each group of five the last two numbers are the feedback coefficients, which set the
    // poles. Only these are compared directly, since the gain may be split differently among the
    // others.
    for (int s = 0; s < 3; ++s) {
        EXPECT_NEAR(eq[5 * s + 3], published[5 * s + 3],
                    1e-6f);  // the poles, to the last bit or so
        EXPECT_NEAR(eq[5 * s + 4], published[5 * s + 4], 1e-6f);
    }
    for (double hz : {50.0, 200.0, 1000.0, 10000.0}) {
        const double mine = std::abs(CascadeResponse(eq, 3, hz, 48000));
        // At 50 Hz, two octaves below the corner, a sixth-order high-pass passes only about
        // 0.00024. A relative tolerance is needed to say something there, and the small constant
        // absorbs rounding.
        EXPECT_NEAR(mine, std::abs(CascadeResponse(published, 3, hz, 48000)), 1e-5 * mine + 1e-7)
            << hz;
        EXPECT_NEAR(mine, std::sqrt(ButterworthPower(true, 6, 200, hz, 48000)), 1e-3) << hz;
    }
    Vela3D u;
    ASSERT_EQ(u.Rate(44100), ORV_OK);
    // Pointer comparison at 44100 Hz: the chain must use the very record built for 48000 Hz. The
    // crossover filters, by contrast, read the engine's vectors, so those must stay in place for
    // as long as the chain uses them.
    EXPECT_EQ(u.Chain()->kixhdx->eqL->coefs, eq);
    EXPECT_EQ(u.Chain()->kixhdx->lowpassL->coefs, u.Engine().kixLowpassCoefs.data());
    EXPECT_EQ(u.Chain()->kixhdx->highpassR->coefs, u.Engine().kixHighpassCoefs.data());
}

// State 0 is a usable row and 2 a greyed-out one. Technology 1 uses row 52 but not 48, technology
// 2 neither and technology 5 both; the headroom in row 1 stays usable.
TEST(Vela3DUtility, GreysOutRowsThatTheMainTechnologyDoesNotUse) {
    Vela3D u;
    EXPECT_EQ(u.GetParameterState(52), 0);
    EXPECT_EQ(u.GetParameterState(48), 2);
    ASSERT_EQ(u.Set(3, ORVUtilValue::Int(2)), ORV_OK);
    EXPECT_EQ(u.GetParameterState(52), 2);
    EXPECT_EQ(u.GetParameterState(48), 2);
    ASSERT_EQ(u.Set(3, ORVUtilValue::Int(5)), ORV_OK);
    EXPECT_EQ(u.GetParameterState(52), 0);
    EXPECT_EQ(u.GetParameterState(48), 0);
    EXPECT_EQ(u.GetParameterState(1), 0);
}

TEST(Vela3DUtility, AdaptiveStateCopiesExactlyBetweenTwoUtilities) {
    Vela3D a, b;
    ASSERT_EQ(a.Rate(48000), ORV_OK);
    ASSERT_EQ(b.Rate(48000), ORV_OK);
    // Only the first utility gets the leveller, so its adaptive values move away from their start
    // while the second keeps fresh ones to compare with.
    ASSERT_EQ(a.Set(10, ORVUtilValue::Int(1)), ORV_OK);  // leveller on
    std::mt19937 g(7);
    Block blk;
    for (int i = 0; i < 20; ++i) {
        blk.Noise(g, 0.8f);
        // Input and output are the same buffer, so this also runs the chain in place.
        ASSERT_EQ(a.Process(&blk.buf, &blk.buf), ORV_OK);
    }
    ORVVela3DAdaptiveState sa{}, sb{}, fresh{};
    a.GetAdaptiveState(&sa);
    b.GetAdaptiveState(&fresh);
    // Makes sure that the two states really differ before the copy; otherwise the equality further
    // down would hold without any copying.
    EXPECT_NE(std::memcmp(&sa, &fresh, sizeof sa), 0);
    b.SetAdaptiveState(&sa);
    b.GetAdaptiveState(&sb);
    EXPECT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
    // Both calls must tolerate a null pointer. There is no result to check, so reaching the end of
    // the test is the proof.
    b.GetAdaptiveState(nullptr);
    b.SetAdaptiveState(nullptr);
}

TEST(Vela3DUtility, ProcessesStereoBlocksAtEveryRateAndTechnology) {
    for (uint32_t rate : {48000u, 44100u, 32000u}) {
        for (int32_t tech = 0; tech <= 5; ++tech) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, technology " + std::to_string(tech));
            Vela3D u;
            ASSERT_EQ(u.Rate(rate), ORV_OK);
            ASSERT_EQ(u.Set(3, ORVUtilValue::Int(tech)), ORV_OK);
            // The seed depends on rate and technology, so each combination has its own noise and a
            // failure can be repeated.
            std::mt19937 g(static_cast<unsigned>(rate + tech));
            Block in, out;
            double energy = 0.0;
            for (int i = 0; i < 8; ++i) {
                in.Noise(g, 0.5f);
                ASSERT_EQ(u.Process(&in.buf, &out.buf), ORV_OK);
                for (size_t k = 0; k < 256; ++k) {
                    // The finite check comes first and stops the test, so one bad sample gives one
                    // message and not thousands.
                    ASSERT_TRUE(std::isfinite(out.l[k]) && std::isfinite(out.r[k]));
                    ASSERT_LE(std::fabs(out.l[k]), 1.0f);
                    ASSERT_LE(std::fabs(out.r[k]), 1.0f);
                    energy += double(out.l[k]) * out.l[k] + double(out.r[k]) * out.r[k];
                }
            }
            // Silence would satisfy the finite and full-scale checks, so some energy is required.
            // The input has 4096 samples with a mean square of 0.25 / 3, about 341 in total, which
            // leaves ample room for the headroom gain.
            EXPECT_GT(energy, 1.0);
        }
    }
}

TEST(Vela3DUtility, RefusesBlocksOfAnotherShapeAndLeavesTheOutput) {
    Vela3D u;
    ASSERT_EQ(u.Rate(48000), ORV_OK);
    Block in, out;
    std::mt19937 g(3);
    in.Noise(g, 0.5f);
    // 7.0 lies outside the range of -1 to 1 that the output is held to in the test above, so a
    // sample written by the chain cannot be mistaken for the fill.
    std::fill(out.l.begin(), out.l.end(), 7.0f);
    std::fill(out.r.begin(), out.r.end(), 7.0f);
    auto untouched = [&] {
        for (size_t k = 0; k < 256; ++k) {
            if (out.l[k] != 7.0f || out.r[k] != 7.0f) return false;
        }
        return true;
    };
    // These copies share the channel pointers and change only the stated shape, so the fill check
    // still watches the real buffers. A block must have exactly 256 frames; fewer are refused just
    // like more.
    ORVUtilAudioBuffer shortIn = in.buf, shortOut = out.buf;
    shortIn.frames = shortOut.frames = 128;
    EXPECT_EQ(u.Process(&shortIn, &shortOut), ORV_ERR_UNSUPPORTED);
    ORVUtilAudioBuffer longIn = in.buf, longOut = out.buf;
    longIn.frames = longOut.frames = 512;
    EXPECT_EQ(u.Process(&longIn, &longOut), ORV_ERR_UNSUPPORTED);
    ORVUtilAudioBuffer mono = out.buf;
    mono.channels = 1;
    EXPECT_EQ(u.Process(&in.buf, &mono), ORV_ERR_UNSUPPORTED);
    // A missing channel pointer or a missing buffer gives ORV_ERR_RANGE, whereas a wrong frame or
    // channel count gives ORV_ERR_UNSUPPORTED.
    float* missing[2] = {out.l.data(), nullptr};
    ORVUtilAudioBuffer holed = out.buf;
    holed.data = missing;
    EXPECT_EQ(u.Process(&in.buf, &holed), ORV_ERR_RANGE);
    EXPECT_EQ(u.Process(nullptr, &out.buf), ORV_ERR_RANGE);
    EXPECT_TRUE(untouched());

    // Before any rate the chain has no tables and refuses too.
    Vela3D fresh;
    // The buffers are the valid ones from above, so the refusal can come only from the rate that
    // was never set. SetSampleRate has to succeed before the first Process call.
    EXPECT_NE(fresh.Process(&in.buf, &out.buf), ORV_OK);
    EXPECT_TRUE(untouched());
}

}  // namespace
