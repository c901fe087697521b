// Tests of the high-/low-pass designer: template rows, refusals and defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/common/orv_types.h"
#include "dsp/design_response.h"
#include "utility/ORVTechUtilityDesignerHpfLpf.h"
#include "utility/recording_client.h"

namespace {

using design_test::ButterworthPower;
using design_test::CascadeResponse;
using design_test::DequantizeSet;

// Drives the high-/low-pass designer from its parameters to the coefficients it writes. Helpers
// build a config, set values through the published indices, ask Design for a byte count with a
// null buffer, then design into a buffer prefilled with a marker so stray or missing writes show
// up. Filters are mostly judged by their power response against a Butterworth reference, while
// layout, padding and refusals are compared exactly. The tests share only constants and helpers,
// and each builds its own designers, so their order does not matter.
constexpr ORVUtilFormat kFixed32 = {32, 0, 1, {0, 0}};
constexpr ORVUtilFormat kFixed24 = {24, 0, 1, {0, 0}};
constexpr ORVUtilFormat kFixed16 = {16, 0, 1, {0, 0}};

// The flagship's high-pass designer.
constexpr ORVUtilHpfLpfConfig kFlagshipHpf = {6, 1, 1, 0, 8, 20, 20000, 60};

// The fixed values around the arguments are maximum order 6, group 3, a frequency range of 20 to
// 20000 Hz and a default of 100 Hz; the row test below expects these same numbers back.
ORVUtilHpfLpfConfig Config(uint32_t filterType, uint8_t fixedOrder, uint8_t hideEnable) {
    return {6, fixedOrder, hideEnable, filterType, 3, 20, 20000, 100};
}

// Enable, Frequency and Order through the published indices.
void Configure(ORVTechUtilityDesignerHpfLpf& d, int32_t enable, int32_t hz, int32_t order) {
    // Hiding Enable shifts the other rows down by one, so Frequency is index 0 instead of 1. With
    // Enable hidden, the enable argument is ignored.
    const uint32_t first = d.GetConfig().hideEnable != 0 ? 0u : 1u;
    ORVUtilValue v;
    if (first == 1) {
        ASSERT_EQ(d.SetParameter(0, &v.SetInt(enable)), ORV_OK);
    }
    // A failed ASSERT in a helper returns from the helper only, so the calling test carries on
    // with a half-configured designer.
    ASSERT_EQ(d.SetParameter(first, &v.SetInt(hz)), ORV_OK);
    ASSERT_EQ(d.SetParameter(first + 1, &v.SetInt(order)), ORV_OK);
}

uint32_t SizeOf(ORVTechUtilityDesignerHpfLpf& d, ORVUtilFormat format) {
    uint32_t size = 0;
    // A null buffer makes Design report the bytes it needs through size, without designing
    // anything.
    EXPECT_EQ(d.Design(format, 48000, nullptr, &size), ORV_OK);
    return size;
}

std::vector<float> DesignFloat(ORVTechUtilityDesignerHpfLpf& d, uint32_t fs) {
    uint32_t size = 0;
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, fs, nullptr, &size), ORV_OK);
    // The size is in bytes, hence the division by 4. The -7 fill is a marker: a coefficient that
    // Design skipped would keep it and spoil the response or the exact comparison.
    std::vector<float> c(size / 4, -7.0f);
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, fs, c.data(), &size), ORV_OK);
    return c;
}

double Power(const std::vector<float>& c, double hz, double fs) {
    // Integer division leaves the trailing gain out of the section count: 16 floats give 3
    // sections, 11 give 2 and 6 give 1. The norm of the complex response is its squared magnitude,
    // so a Butterworth corner reads 0.5.
    return std::norm(CascadeResponse(c.data(), static_cast<int32_t>(c.size() / 5), hz, fs));
}

TEST(DesignerHpfLpf, PublishesTheTemplateRowsOfEachFilterType) {
    struct Row {
        const char* label;
        const char* key;
        int32_t flags, min, max, step, def;
    };
    const Row hpf[3] = {{"HPF Enable", "DSGN-HPF Enable", 1, 0, 1, 1, 1},
                        {"HPF Frequency", "DSGN-HPF Frequency", 2, 20, 20000, 1, 100},
                        {"HPF Order", "DSGN-HPF Order", 0, 1, 6, 1, 2}};
    const Row lpf[3] = {{"LPF Enable", "DSGN-LPF Enable", 1, 0, 1, 1, 1},
                        {"LPF Frequency", "DSGN-LPF Frequency", 2, 20, 20000, 1, 100},
                        {"LPF Order", "DSGN-LPF Order", 0, 1, 6, 1, 2}};
    for (uint32_t type : {0u, 1u}) {
        ORVTechUtilityDesignerHpfLpf d(Config(type, 0, 0));
        ASSERT_EQ(d.GetParameterCount(), 3u);
        const Row* rows = type == 1 ? lpf : hpf;
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(rows[i].key);
            ORVUtilValue v;
            ASSERT_EQ(d.GetParameterInfo(i, ORV_ATTR_LABEL, &v), ORV_OK);
            EXPECT_TRUE(v.IsString());
            EXPECT_STREQ(v.GetString(), rows[i].label);
            ASSERT_EQ(d.GetParameterInfo(i, ORV_ATTR_KEY, &v), ORV_OK);
            EXPECT_TRUE(v.IsString());
            EXPECT_STREQ(v.GetString(), rows[i].key);
            // Listed in attribute order from flags to enum count, because the loop indexes it by
            // distance from ORV_ATTR_FLAGS. The second entry is the group from Config, and the
            // last is 0 because none of these rows has enum items.
            const int32_t ints[7] = {rows[i].flags, 3, rows[i].min, rows[i].max, rows[i].step,
                                     rows[i].def,   0};
            for (int32_t a = ORV_ATTR_FLAGS; a <= ORV_ATTR_ENUM_COUNT; ++a) {
                ASSERT_EQ(d.GetParameterInfo(i, a, &v), ORV_OK);
                EXPECT_TRUE(v.IsInt()) << "attribute " << a;
                EXPECT_EQ(v.GetInt(), ints[a - ORV_ATTR_FLAGS]) << "attribute " << a;
            }
        }
    }

    // With Enable hidden, two rows remain and Frequency moves to index 0. The values read back
    // here are the initial ones: 60 Hz from the config and order 2.
    ORVTechUtilityDesignerHpfLpf hidden(kFlagshipHpf);
    ASSERT_EQ(hidden.GetParameterCount(), 2u);
    ORVUtilValue v;
    hidden.GetParameterInfo(0, ORV_ATTR_KEY, &v);
    EXPECT_STREQ(v.GetString(), "DSGN-HPF Frequency");
    hidden.GetParameterInfo(1, ORV_ATTR_KEY, &v);
    EXPECT_STREQ(v.GetString(), "DSGN-HPF Order");
    ASSERT_EQ(hidden.GetParameter(0, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 60);
    ASSERT_EQ(hidden.GetParameter(1, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 2);
}

TEST(DesignerHpfLpf, RefusesUnknownAttributesFieldsItemsAndNullPointers) {
    ORVTechUtilityDesignerHpfLpf d(kFlagshipHpf);
    RecordingClient client;
    d.SetClient(&client);
    // The 77 is a marker: refused lookups must leave the caller's value alone. The client's adjust
    // hook must not run for them either, which the zero call count checks.
    ORVUtilValue v = ORVUtilValue::Int(77);
    EXPECT_EQ(d.GetParameterInfo(0, 9, &v), ORV_ERR_UNSUPPORTED);
    // With Enable hidden only indices 0 and 1 exist, so 2 is already past the end. This designer
    // answers that with UNSUPPORTED, whereas null pointers give RANGE.
    EXPECT_EQ(d.GetParameterInfo(2, ORV_ATTR_LABEL, &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetParameterInfo(0, ORV_ATTR_LABEL, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(v.GetInt(), 77);
    EXPECT_EQ(client.adjustCalls, 0);
    EXPECT_EQ(d.SetParameter(2, &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.SetParameter(0, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(d.GetParameter(2, &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetParameter(0, nullptr), ORV_ERR_RANGE);
    EXPECT_TRUE(client.changes.empty());
    ORVUtilEnumItem e;
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(d.GetEnumItem(i, 0, &e), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, 48000, nullptr, nullptr), ORV_ERR_RANGE);
}

TEST(DesignerHpfLpf, DefaultsComeThroughTheClientOneChangePerParameter) {
    ORVTechUtilityDesignerHpfLpf d(Config(0, 1, 0));
    EXPECT_EQ(d.GetState().enable, 1u);
    EXPECT_EQ(d.GetState().frequencyHz, 100u);
    EXPECT_EQ(d.GetState().order, 2u);
    // The initial order is 2 unless the maximum is lower: with a maximum order of 1 it starts at
    // 1.
    EXPECT_EQ(ORVTechUtilityDesignerHpfLpf({1, 0, 0, 0, 0, 20, 500, 60}).GetState().order, 1u);

    // Moves the three fields away from their defaults before the client is attached, so the client
    // records only the changes made by ApplyDefaults.
    Configure(d, 0, 400, 5);
    RecordingClient client;
    client.adjust = [](IORVTechUtilityDesigner*, uint32_t index, int32_t attribute,
                       ORVUtilValue* v) {
        // Index 1 is Frequency here because Enable is shown. ApplyDefaults has to read defaults
        // through this hook, so 250 replaces the config's 100.
        if (index == 1 && attribute == ORV_ATTR_DEFAULT) v->SetInt(250);
        if (index == 1 && attribute == ORV_ATTR_MAX) v->SetInt(500);
    };
    d.SetClient(&client);
    ORVUtilValue v;
    d.GetParameterInfo(1, ORV_ATTR_MAX, &v);
    EXPECT_EQ(v.GetInt(), 500);
    EXPECT_EQ(d.ApplyDefaults(), ORV_OK);
    ASSERT_EQ(client.changes.size(), 3u);
    EXPECT_EQ(client.changes[1].GetInt(), 250);
    EXPECT_EQ(client.from, &d);
    EXPECT_EQ(d.GetState().enable, 1u);
    EXPECT_EQ(d.GetState().frequencyHz, 250u);
    EXPECT_EQ(d.GetState().order, 2u);
}

TEST(DesignerHpfLpf, BlockSizesForEveryFormat) {
    struct Case {
        uint8_t fixedOrder;
        int32_t order;
        ORVUtilFormat format;
        uint32_t size;
    };
    // Sizes are in bytes for n sections, where an order needs half its value rounded up. Float
    // takes 4 * (5n + 1), 32 and 24 bits take 4 * (6n + 2), and 16 bits takes 2 * (6n + 2). A
    // fixed order uses n = 3 whatever the order set, giving 64, 80, 80 and 40. Otherwise order 3
    // gives n = 2 and 44 float bytes, and order 0 leaves only the gain, 4 bytes.
    const Case cases[] = {
        {1, 1, ORV_FORMAT_FLOAT32, 64}, {1, 2, ORV_FORMAT_FLOAT32, 64},
        {1, 6, ORV_FORMAT_FLOAT32, 64}, {1, 2, kFixed32, 80},
        {1, 2, kFixed24, 80},           {1, 2, kFixed16, 40},
        {0, 3, ORV_FORMAT_FLOAT32, 44}, {0, 4, kFixed24, 56},
        {0, 4, kFixed32, 56},           {0, 4, kFixed16, 28},
        {0, 1, ORV_FORMAT_FLOAT32, 24}, {0, 0, ORV_FORMAT_FLOAT32, 4},
    };
    for (const Case& k : cases) {
        ORVTechUtilityDesignerHpfLpf d(Config(0, k.fixedOrder, 0));
        Configure(d, 1, 100, k.order);
        EXPECT_EQ(SizeOf(d, k.format), k.size) << "fixed " << int(k.fixedOrder) << " order "
                                               << k.order << " bits " << k.format.bitsPerSample;
    }
    ORVTechUtilityDesignerHpfLpf d(Config(0, 1, 0));
    uint32_t size = 0;
    for (ORVUtilFormat f : {ORVUtilFormat{16, 1, 1, {0, 0}}, ORVUtilFormat{24, 1, 1, {0, 0}},
                            ORVUtilFormat{32, 1, 0, {0, 0}}, ORVUtilFormat{8, 0, 1, {0, 0}}}) {
        // The format is checked during the size query too, so a caller learns of an unsupported
        // one before allocating.
        EXPECT_EQ(d.Design(f, 48000, nullptr, &size), ORV_ERR_UNSUPPORTED);
    }
}

TEST(DesignerHpfLpf, TooSmallBuffersAreRefusedUntouched) {
    ORVTechUtilityDesignerHpfLpf d(Config(0, 1, 0));
    for (ORVUtilFormat f : {ORV_FORMAT_FLOAT32, kFixed32, kFixed24, kFixed16}) {
        const uint32_t need = SizeOf(d, f);
        // The vector is longer than the size passed in, so a faulty write would land in the marker
        // bytes and be seen instead of corrupting memory.
        std::vector<uint8_t> buf(need + 8, 0xAB);
        uint32_t size = need - 1;
        EXPECT_EQ(d.Design(f, 48000, buf.data(), &size), ORV_ERR_RANGE);
        EXPECT_EQ(buf, std::vector<uint8_t>(need + 8, 0xAB));
    }
}

TEST(DesignerHpfLpf, FixedOrderFloatBlockIsDesignedThenIdentitySectionsThenUnitGain) {
    ORVTechUtilityDesignerHpfLpf d(Config(0, 1, 0));
    Configure(d, 1, 100, 2);
    std::vector<float> c = DesignFloat(d, 48000);
    ASSERT_EQ(c.size(), 16u);
    // One second-order section plus its gain takes six floats. Only the first five are compared,
    // since the designer's block carries its gain at the very end.
    std::vector<float> one(6);
    ASSERT_EQ(design_ButterworthHighpass(100.0f, 2, 48000, one.data()), ORV_OK);
    EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 5),
              std::vector<float>(one.begin(), one.begin() + 5));
    // Order 2 fills one of the three sections. The other two are 1, 0, 0, 0, 0, which pass the
    // signal unchanged, and the last 1 is the gain.
    EXPECT_EQ(std::vector<float>(c.begin() + 5, c.end()),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // Disabling keeps the block at 16 floats but turns its first section into an identity as well,
    // so the layout does not depend on the switch.
    Configure(d, 0, 100, 2);
    EXPECT_EQ(DesignFloat(d, 48000),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));

    // A caller's vector larger than the size becomes a longer cascade of the same response.
    ORVTechUtilityDesignerHpfLpf free(Config(1, 0, 0));
    Configure(free, 1, 1000, 2);
    std::vector<float> big(16, -7.0f);
    // Order 2 without a fixed order needs only 24 bytes. Offering 64 makes room for (16 - 1) / 5 =
    // 3 sections, so the two extra ones must be filled with identities and the gain must move to
    // the end.
    uint32_t size = 64;
    ASSERT_EQ(free.Design(ORV_FORMAT_FLOAT32, 48000, big.data(), &size), ORV_OK);
    EXPECT_EQ(std::vector<float>(big.begin() + 5, big.end()),
              (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(DesignerHpfLpf, OddOrderPutsTheFirstOrderSectionFirst) {
    ORVTechUtilityDesignerHpfLpf d(Config(1, 0, 0));
    Configure(d, 1, 1000, 3);
    const std::vector<float> c = DesignFloat(d, 48000);
    ASSERT_EQ(c.size(), 11u);
    // Order 3 splits into a first-order and a second-order section. Entries 2 and 4 hold the
    // second-order terms, which are zero in the first-order one; entry 7 is the same place as 2 in
    // the next section.
    EXPECT_EQ(c[2], 0.0f);
    EXPECT_EQ(c[4], 0.0f);
    EXPECT_NE(c[7], 0.0f);
    EXPECT_EQ(c[10], 1.0f);
}

TEST(DesignerHpfLpf, DesignedFiltersPassAndStopAtDcAndNyquist) {
    for (uint32_t type : {0u, 1u}) {
        const bool lowpass = type == 1;
        for (int32_t order = 1; order <= 6; ++order) {
            for (uint32_t fs : {32000u, 44100u, 48000u}) {
                SCOPED_TRACE(testing::Message()
                             << (lowpass ? "LPF" : "HPF") << " order " << order << " at " << fs);
                ORVTechUtilityDesignerHpfLpf d(Config(type, 1, 0));
                Configure(d, 1, 1000, order);
                const std::vector<float> c = DesignFloat(d, fs);
                const double dc = Power(c, 0.0, fs), nyq = Power(c, fs / 2.0, fs);
                // The stop side is exact: the numerators sum to zero there in single precision.
                EXPECT_NEAR(lowpass ? nyq : dc, 0.0, 1e-12);
                EXPECT_NEAR(lowpass ? dc : nyq, 1.0, 1e-4);
                // A Butterworth filter has half power at its corner for any order, so one expected
                // value serves the whole loop.
                EXPECT_NEAR(Power(c, 1000.0, fs), 0.5, 1e-4);
                // Two octaves below and above the corner, so the slope on the stop side is checked
                // for each order and not just the end points.
                for (double hz : {250.0, 4000.0}) {
                    EXPECT_NEAR(Power(c, hz, fs), ButterworthPower(!lowpass, order, 1000.0, hz, fs),
                                1e-4);
                }
            }
        }
    }
}

TEST(DesignerHpfLpf, CornerIsHeldBelowHalfTheRate) {
    struct Case {
        uint32_t fs;
        double corner;
    };
    // The expected corners are 0.495 of the rate, rounded to whole hertz: 48000 gives 23760, and
    // 44100 gives 21829.5, which becomes 21830.
    for (const Case& k : {Case{48000, 23760}, Case{44100, 21830}, Case{32000, 15840}}) {
        ORVTechUtilityDesignerHpfLpf d(Config(0, 0, 0));
        // 30000 Hz is above the published maximum of 20000, yet SetParameter accepts it. The limit
        // comes from the rate at design time, which is why a corner of 23760 can result.
        Configure(d, 1, 30000, 2);
        const std::vector<float> c = DesignFloat(d, k.fs);
        for (double hz : {k.corner, k.corner / 2}) {
            EXPECT_NEAR(Power(c, hz, k.fs), ButterworthPower(true, 2, k.corner, hz, k.fs), 1e-4)
                << k.fs;
        }
    }
    ORVTechUtilityDesignerHpfLpf d(Config(0, 0, 0));
    // Rates too low to leave room for a corner are refused, as is 0x80000000, which does not fit a
    // signed 32-bit integer. The buffer must keep its marker.
    for (uint32_t fs : {0u, 1u, 3u, 0x80000000u}) {
        std::vector<float> c(16, -7.0f);
        uint32_t size = 64;
        EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, fs, c.data(), &size), ORV_ERR_RANGE) << fs;
        EXPECT_EQ(c, std::vector<float>(16, -7.0f));
    }
}

TEST(DesignerHpfLpf, OrderBeyondTheMaximumNeverWritesPastTheBlock) {
    for (uint8_t fixedOrder : {uint8_t{1}, uint8_t{0}}) {
        SCOPED_TRACE(int(fixedOrder));
        ORVTechUtilityDesignerHpfLpf d(Config(0, fixedOrder, 0));
        Configure(d, 1, 200, 50);
        EXPECT_EQ(d.GetState().order, 50u);  // stored as sent
        // The stored 50 is cut to the maximum of 6 when sizing and designing, so both configs need
        // three sections. Without that cut, order 50 would ask for 25.
        EXPECT_EQ(SizeOf(d, ORV_FORMAT_FLOAT32), 64u);
        // Four extra floats act as a guard zone behind the block. They are checked first, then cut
        // off so that Power sees exactly 16 floats.
        std::vector<float> c(16 + 4, -7.0f);
        uint32_t size = 64;
        ASSERT_EQ(d.Design(ORV_FORMAT_FLOAT32, 48000, c.data(), &size), ORV_OK);
        for (size_t i = 16; i < c.size(); ++i) EXPECT_EQ(c[i], -7.0f);
        c.resize(16);
        for (double hz : {100.0, 200.0, 400.0}) {
            EXPECT_NEAR(Power(c, hz, 48000), ButterworthPower(true, 6, 200.0, hz, 48000), 1e-4);
        }
        std::vector<uint8_t> set(40 + 8, 0xAB);
        size = 40;
        ASSERT_EQ(d.Design(kFixed16, 48000, set.data(), &size), ORV_OK);
        for (size_t i = 40; i < set.size(); ++i) EXPECT_EQ(set[i], 0xAB);
    }
}

TEST(DesignerHpfLpf, FixedPointSetsAreTheMaxOrderFilterWhateverTheSwitch) {
    struct Case {
        ORVUtilFormat format;
        int32_t bits;
        double tol;
    };
    // The tolerances apply to power and widen as the words get shorter, since coarser coefficients
    // shift the response more.
    for (const Case& k :
         {Case{kFixed32, 32, 1e-4}, Case{kFixed24, 24, 3e-3}, Case{kFixed16, 16, 5e-3}}) {
        ORVTechUtilityDesignerHpfLpf d(Config(0, 1, 0));
        Configure(d, 0, 300, 2);  // disabled, order 2: the set is still the 6th-order high-pass
        std::vector<uint8_t> set(SizeOf(d, k.format));
        uint32_t size = static_cast<uint32_t>(set.size());
        ASSERT_EQ(d.Design(k.format, 48000, set.data(), &size), ORV_OK);
        // Turning the integers back into float sections lets the same Power check judge
        // fixed-point and float output.
        const std::vector<float> c = DequantizeSet(set.data(), k.bits, 3);
        for (double hz : {150.0, 300.0, 600.0, 5000.0}) {
            EXPECT_NEAR(Power(c, hz, 48000), ButterworthPower(true, 6, 300.0, hz, 48000), k.tol)
                << k.bits << " bits at " << hz;
        }
    }
}

}  // namespace
