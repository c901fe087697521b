// Tests of the parametric-EQ designer: band rows, type items and defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dsp/common/orv_types.h"
#include "dsp/design_response.h"
#include "utility/ORVTechUtilityDesignerPeq.h"
#include "utility/recording_client.h"

namespace {

using design_test::CascadeResponse;
using design_test::DequantizeSet;

// Drives the parametric-EQ designer through its flat parameter list and checks the float and
// fixed-point cascades it produces. Five consecutive indices belong to each band, so helpers turn
// a band and field into an index, set a whole band, then run Design once for the size and once for
// the data. Exact section checks call the toolkit's own biquad design as reference, while
// fixed-point sets are compared with the float cascade by response. A recording client shows which
// calls consult or notify the host side.
constexpr ORVUtilFormat kFixed32 = {32, 0, 1, {0, 0}};
constexpr ORVUtilFormat kFixed24 = {24, 0, 1, {0, 0}};
constexpr ORVUtilFormat kFixed16 = {16, 0, 1, {0, 0}};

// Fields run Enable, Frequency, Gain, Q, Type within a band. Band 3 Type is therefore 5 * 3 + 4 =
// 19.
uint32_t Index(uint32_t band, uint32_t field) {
    return 5 * band + field;
}

// The value is taken by copy so that callers can pass a temporary and SetParameter still gets an
// address.
void Set(ORVTechUtilityDesignerPeq& d, uint32_t band, uint32_t field, ORVUtilValue v) {
    ASSERT_EQ(d.SetParameter(Index(band, field), &v), ORV_OK);
}

// Enables band b as the given type with frequency, gain and Q.
void SetBand(ORVTechUtilityDesignerPeq& d, uint32_t b, int32_t type, int32_t hz, float gainDb,
             float q) {
    Set(d, b, ORVTechUtilityDesignerPeq::kEnable, ORVUtilValue::Int(1));
    Set(d, b, ORVTechUtilityDesignerPeq::kType, ORVUtilValue::Int(type));
    Set(d, b, ORVTechUtilityDesignerPeq::kFrequency, ORVUtilValue::Int(hz));
    Set(d, b, ORVTechUtilityDesignerPeq::kGain, ORVUtilValue::Float(gainDb));
    Set(d, b, ORVTechUtilityDesignerPeq::kQ, ORVUtilValue::Float(q));
}

std::vector<float> DesignFloat(ORVTechUtilityDesignerPeq& d, uint32_t fs,
                               int32_t* status = nullptr) {
    uint32_t size = 0;
    // The size query is expected to succeed at any rate, even one the real design call then
    // refuses.
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, fs, nullptr, &size), ORV_OK);
    std::vector<float> c(size / 4, -7.0f);
    const int32_t s = d.Design(ORV_FORMAT_FLOAT32, fs, c.data(), &size);
    // Callers that expect a refusal pass status and check it themselves; the returned vector then
    // still holds the -7 marker where nothing was written. Without status, any failure is reported
    // here.
    if (status != nullptr)
        *status = s;
    else
        EXPECT_EQ(s, ORV_OK);
    return c;
}

// The section the toolkit designs for one band, as an independent reference for what Design
// hands it.
std::vector<float> Section(int32_t type, float hz, float q, float gainDb, int32_t fs) {
    // The toolkit's band takes Q before gain, while SetBand takes gain before Q. Swapping them
    // compiles silently, as both are floats.
    design_PeqBand b{type, hz, q, gainDb, 0};
    std::vector<float> s(5);
    EXPECT_EQ(design_Biquad(&b, fs, s.data()), ORV_OK);
    return s;
}

TEST(DesignerPeq, PublishesFiveTemplateRowsPerBandNumberedFromZero) {
    // Four bands with base group 9 and one group shared by the bands. Four times five rows gives
    // the 20 parameters.
    ORVTechUtilityDesignerPeq d({4, 9, 0});
    ASSERT_EQ(d.GetParameterCount(), 20u);
    struct Row {
        const char* label;
        const char* key;
        int32_t flags;
        bool isFloat;
        float min, max, step, def;
        int32_t enumCount;
    };
    // One float table covers integer and float rows, since AsFloat converts either kind. The Type
    // row has zero for its range and default and describes its choices through the enum count of
    // 3.
    const Row rows[5] = {
        {"PEQ Band 3 Enable", "DSGN-Peq Band 3 Enable", 1, false, 0, 1, 1, 0, 0},
        {"PEQ Band 3 Frequency", "DSGN-Peq Band 3 Frequency", 2, false, 20, 20000, 1, 200, 0},
        {"PEQ Band 3 Gain", "DSGN-Peq Band 3 Gain", 4, true, -12.0f, 12.0f, 0.1f, 0.0f, 0},
        {"PEQ Band 3 Q Factor", "DSGN-Peq Band 3 Q Factor", 0, true, 0.25f, 16.0f, 0.01f, 1.0f, 0},
        {"PEQ Band 3 Type", "DSGN-Peq Band 3 Type", 0, false, 0, 0, 0, 0, 3},
    };
    for (uint32_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(rows[f].key);
        const uint32_t i = Index(3, f);
        ORVUtilValue v;
        ASSERT_EQ(d.GetParameterInfo(i, ORV_ATTR_LABEL, &v), ORV_OK);
        EXPECT_TRUE(v.IsString());
        EXPECT_STREQ(v.GetString(), rows[f].label);
        ASSERT_EQ(d.GetParameterInfo(i, ORV_ATTR_KEY, &v), ORV_OK);
        EXPECT_TRUE(v.IsString());
        EXPECT_STREQ(v.GetString(), rows[f].key);
        // These three attributes are integers even on the float rows Gain and Q; only minimum,
        // maximum, step and default follow the field's own type.
        for (int32_t a : {ORV_ATTR_FLAGS, ORV_ATTR_GROUP, ORV_ATTR_ENUM_COUNT}) {
            ASSERT_EQ(d.GetParameterInfo(i, a, &v), ORV_OK);
            EXPECT_TRUE(v.IsInt());
        }
        d.GetParameterInfo(i, ORV_ATTR_FLAGS, &v);
        EXPECT_EQ(v.GetInt(), rows[f].flags);
        d.GetParameterInfo(i, ORV_ATTR_GROUP, &v);
        EXPECT_EQ(v.GetInt(), 9);
        d.GetParameterInfo(i, ORV_ATTR_ENUM_COUNT, &v);
        EXPECT_EQ(v.GetInt(), rows[f].enumCount);
        const float expected[4] = {rows[f].min, rows[f].max, rows[f].step, rows[f].def};
        for (int32_t a = ORV_ATTR_MIN; a <= ORV_ATTR_DEFAULT; ++a) {
            ASSERT_EQ(d.GetParameterInfo(i, a, &v), ORV_OK);
            EXPECT_EQ(v.IsFloat(), rows[f].isFloat) << "attribute " << a;
            EXPECT_EQ(v.AsFloat(), expected[a - ORV_ATTR_MIN]) << "attribute " << a;
        }
    }
    // Index 1 is the Frequency row of the first band, so the number in the key starts at 0 and
    // matches the band index.
    ORVUtilValue key;
    d.GetParameterInfo(1, ORV_ATTR_KEY, &key);
    EXPECT_STREQ(key.GetString(), "DSGN-Peq Band 0 Frequency");

    // With the last config field set, each band gets its own group counted up from the base: band
    // 3 lands in 9 + 3 = 12.
    ORVTechUtilityDesignerPeq perBand({4, 9, 1});
    ORVUtilValue g;
    ASSERT_EQ(perBand.GetParameterInfo(Index(3, 2), ORV_ATTR_GROUP, &g), ORV_OK);
    EXPECT_EQ(g.GetInt(), 12);
}

TEST(DesignerPeq, TypeItemsAndRefusedLookups) {
    ORVTechUtilityDesignerPeq d({2, 0, 0});
    const char* labels[3] = {"Traditional", "Low Shelf", "High Self"};
    const char* keys[3] = {"DSGN-Traditional", "DSGN-Low Shelf", "DSGN-High Shelf"};
    for (int32_t item = 0; item < 3; ++item) {
        ORVUtilEnumItem e;
        ASSERT_EQ(d.GetEnumItem(Index(1, 4), item, &e), ORV_OK);
        EXPECT_STREQ(e.label.c_str(), labels[item]);
        EXPECT_STREQ(e.key.c_str(), keys[item]);
        // The item's value equals its position, so a host can store the chosen item directly as
        // the band type.
        EXPECT_EQ(e.value, item);
    }
    ORVUtilEnumItem e;
    // The kind of refusal depends on what is wrong: a bad item number or a field without items
    // gives UNSUPPORTED, while a band past the end or a null pointer gives RANGE.
    EXPECT_EQ(d.GetEnumItem(Index(1, 4), 3, &e), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetEnumItem(Index(1, 4), -1, &e), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetEnumItem(Index(1, 1), 0, &e), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetEnumItem(Index(2, 4), 0, &e), ORV_ERR_RANGE);
    EXPECT_EQ(d.GetEnumItem(Index(1, 4), 0, nullptr), ORV_ERR_RANGE);

    RecordingClient client;
    d.SetClient(&client);
    ORVUtilValue v = ORVUtilValue::Int(77);
    EXPECT_EQ(d.GetParameterInfo(0, 9, &v), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.GetParameterInfo(0, -1, &v), ORV_ERR_UNSUPPORTED);
    // Two bands publish indices 0 to 9, so 10 is the first one past the end. This designer reports
    // it as RANGE, unlike the high-/low-pass designer, which says UNSUPPORTED.
    EXPECT_EQ(d.GetParameterInfo(10, ORV_ATTR_LABEL, &v), ORV_ERR_RANGE);
    EXPECT_EQ(d.GetParameterInfo(0, ORV_ATTR_LABEL, nullptr), ORV_ERR_RANGE);
    // Refused lookups leave the caller's value as it was and never reach the client's adjust hook.
    EXPECT_EQ(v.GetInt(), 77);
    EXPECT_EQ(client.adjustCalls, 0);
    EXPECT_EQ(d.SetParameter(10, &v), ORV_ERR_RANGE);
    EXPECT_EQ(d.SetParameter(0, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(d.GetParameter(10, &v), ORV_ERR_RANGE);
    EXPECT_EQ(d.GetParameter(0, nullptr), ORV_ERR_RANGE);
    EXPECT_TRUE(client.changes.empty());
}

TEST(DesignerPeq, NewBandsReadBackOffAndDefaultsComeThroughTheClient) {
    ORVTechUtilityDesignerPeq d({2, 0, 0});
    // A new band's values are not the published defaults: it starts at 1000 Hz and type 9, while
    // the rows say 200 Hz and type 0. Only ApplyDefaults brings the two together.
    const ORVUtilValue fresh[5] = {ORVUtilValue::Int(0), ORVUtilValue::Int(1000),
                                   ORVUtilValue::Float(0.0f), ORVUtilValue::Float(1.0f),
                                   ORVUtilValue::Int(9)};
    for (uint32_t f = 0; f < 5; ++f) {
        ORVUtilValue v;
        ASSERT_EQ(d.GetParameter(Index(1, f), &v), ORV_OK);
        EXPECT_EQ(v.type, fresh[f].type) << f;
        // GetInt is used on the float fields as well, so this compares bit patterns and not
        // rounded numbers.
        EXPECT_EQ(v.GetInt(), fresh[f].GetInt()) << f;  // the same 32 bits
    }

    RecordingClient client;
    client.adjust = [](IORVTechUtilityDesigner*, uint32_t index, int32_t attribute,
                       ORVUtilValue* v) {
        // The remainder 3 picks the Q row of each band, whereas the next condition targets the
        // Frequency of band 1 alone. The checks below confirm that untouched rows, such as the
        // Gain minimum, keep the template value.
        if (attribute == ORV_ATTR_MIN && index % 5 == 3) v->SetFloat(0.5f);
        if (attribute == ORV_ATTR_DEFAULT && index == Index(1, 1)) v->SetInt(4000);
        if (attribute == ORV_ATTR_LABEL) {
            // The prefixed text is a local that ends with the callback, yet the label is read
            // after GetParameterInfo returns. The value must therefore not depend on this string
            // staying alive.
            const std::string text = std::string("Left ") + v->GetString();
            v->SetString(text.c_str());
        }
    };
    d.SetClient(&client);
    ORVUtilValue v;
    d.GetParameterInfo(Index(0, 3), ORV_ATTR_MIN, &v);
    EXPECT_EQ(v.GetFloat(), 0.5f);
    d.GetParameterInfo(Index(0, 2), ORV_ATTR_MIN, &v);
    EXPECT_EQ(v.GetFloat(), -12.0f);
    d.GetParameterInfo(Index(1, 0), ORV_ATTR_LABEL, &v);
    EXPECT_STREQ(v.GetString(), "Left PEQ Band 1 Enable");

    EXPECT_EQ(d.ApplyDefaults(), ORV_OK);
    EXPECT_EQ(client.changes.size(), 10u);  // one per parameter
    EXPECT_EQ(client.from, &d);
    // Band 0 gets the template default of 200 Hz, while band 1 gets the client's 4000, so the hook
    // is applied per index. Type moves from its initial 9 to 0.
    d.GetParameter(Index(0, 1), &v);
    EXPECT_EQ(v.GetInt(), 200);
    d.GetParameter(Index(1, 1), &v);
    EXPECT_EQ(v.GetInt(), 4000);
    d.GetParameter(Index(1, 4), &v);
    EXPECT_EQ(v.GetInt(), 0);
    d.GetParameter(Index(1, 0), &v);
    EXPECT_EQ(v.GetInt(), 0);
}

TEST(DesignerPeq, SetParameterStoresThePayloadAsTheFieldsType) {
    ORVTechUtilityDesignerPeq d({1, 0, 0});
    RecordingClient client;
    d.SetClient(&client);
    Set(d, 0, ORVTechUtilityDesignerPeq::kFrequency, ORVUtilValue::Int(1234));
    Set(d, 0, ORVTechUtilityDesignerPeq::kGain, ORVUtilValue::Float(-3.5f));
    Set(d, 0, ORVTechUtilityDesignerPeq::kEnable, ORVUtilValue::Int(5));
    // Frequency is stored as a float but travels as an integer in both directions, so 1234 is held
    // as 1234.0f and read back as an integer value.
    EXPECT_EQ(d.GetBands()[0].frequencyHz, 1234.0f);
    ORVUtilValue v;
    d.GetParameter(Index(0, 1), &v);
    EXPECT_TRUE(v.IsInt());
    EXPECT_EQ(v.GetInt(), 1234);
    d.GetParameter(Index(0, 2), &v);
    EXPECT_TRUE(v.IsFloat());
    EXPECT_EQ(v.GetFloat(), -3.5f);
    d.GetParameter(Index(0, 0), &v);
    // Any nonzero Enable counts as on: the 5 sent above reads back as 1.
    EXPECT_EQ(v.GetInt(), 1);
    ASSERT_EQ(client.changes.size(), 3u);
    EXPECT_EQ(client.changes[1].GetFloat(), -3.5f);
}

TEST(DesignerPeq, SizesOfEveryFormatAndRefusals) {
    ORVTechUtilityDesignerPeq d({3, 0, 0});
    struct Case {
        ORVUtilFormat format;
        uint32_t size;
    };
    // Three bands take 3 * 5 + 1 = 16 floats, or 64 bytes. The fixed-point sets take 3 * 6 + 2 =
    // 20 words, which is 80 bytes for both 32 and 24 bits and 40 for 16 bits.
    for (const Case& c : {Case{ORV_FORMAT_FLOAT32, 64}, Case{kFixed32, 80}, Case{kFixed24, 80},
                          Case{kFixed16, 40}}) {
        uint32_t size = 0;
        EXPECT_EQ(d.Design(c.format, 48000, nullptr, &size), ORV_OK);
        EXPECT_EQ(size, c.size) << c.format.bitsPerSample;
        std::vector<uint8_t> buf(c.size + 4, 0xAB);
        // One byte short must be refused before anything is written; the exact size must then
        // succeed and leave the guard bytes behind the set alone.
        size = c.size - 1;
        EXPECT_EQ(d.Design(c.format, 48000, buf.data(), &size), ORV_ERR_RANGE);
        EXPECT_EQ(buf, std::vector<uint8_t>(c.size + 4, 0xAB)) << "nothing written";
        size = c.size;
        EXPECT_EQ(d.Design(c.format, 48000, buf.data(), &size), ORV_OK);
        EXPECT_EQ(buf[c.size], 0xAB) << "nothing past the set";
    }
    uint32_t size = 0;
    EXPECT_EQ(d.Design({16, 1, 1, {0, 0}}, 48000, nullptr, &size), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.Design({32, 1, 0, {0, 0}}, 48000, nullptr, &size), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(d.Design(ORV_FORMAT_FLOAT32, 48000, nullptr, nullptr), ORV_ERR_RANGE);

    ORVTechUtilityDesignerPeq none({0, 0, 0});
    EXPECT_EQ(none.GetParameterCount(), 0u);
    EXPECT_EQ(none.ApplyDefaults(), ORV_OK);
    // With no bands there is nothing to size, so Design returns its own error and leaves size
    // alone; 99 is the marker for that.
    size = 99;
    EXPECT_EQ(none.Design(ORV_FORMAT_FLOAT32, 48000, nullptr, &size), ORV_ERR_NO_BANDS);
    EXPECT_EQ(size, 99u);
    float out[6];
    EXPECT_EQ(none.Design(ORV_FORMAT_FLOAT32, 48000, out, &size), ORV_ERR_NO_BANDS);
}

TEST(DesignerPeq, DesignLimitsFrequencyAndRaisesQToItsFloor) {
    ORVTechUtilityDesignerPeq d({4, 0, 0});
    SetBand(d, 0, 0, 30000, 6.0f, 1.0f);  // above fs / 2: moved to 23999 Hz and 0 dB
    SetBand(d, 1, 0, 12000, 6.0f, 0.5f);  // q below 12000 * 4 / 72000 + 0.02
    SetBand(d, 2, 1, 1000, -4.0f, 2.0f);  // q above its floor: as set
    // band 3 stays disabled
    const std::vector<float> c = DesignFloat(d, 48000);
    ASSERT_EQ(c.size(), 21u);

    // The Q floor grows with the limited frequency, not the one set: 23999 * 4 / 72000 + 0.02 is
    // about 1.353, so the Q of 1.0 is raised. The section is compared bit for bit, so this has to
    // round exactly as the designer's own float arithmetic does.
    const float floorTop = 23999.0f * 4.0f / 72000.0f + 0.02f;
    EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 5),
              Section(0, 23999.0f, floorTop, 0.0f, 48000));
    // A peak at 0 dB has equal numerator and denominator, so the moved band must be flat over the
    // spectrum instead of boosting near half the rate.
    for (double hz : {100.0, 10000.0, 23000.0}) {
        EXPECT_NEAR(std::abs(design_test::SectionResponse(c.data(), hz, 48000.0)), 1.0, 1e-5);
    }
    const float floor12k = 12000.0f * 4.0f / 72000.0f + 0.02f;
    EXPECT_NEAR(floor12k, 0.6867f, 1e-4f);
    EXPECT_EQ(std::vector<float>(c.begin() + 5, c.begin() + 10),
              Section(0, 12000.0f, floor12k, 6.0f, 48000));
    // Guards the check above: if Q made no difference to the section, an unraised 0.5 would pass
    // unnoticed.
    EXPECT_NE(std::vector<float>(c.begin() + 5, c.begin() + 10),
              Section(0, 12000.0f, 0.5f, 6.0f, 48000));
    // The floor at 1000 Hz is 1000 * 4 / 72000 + 0.02, about 0.076, so the Q of 2 goes through
    // unchanged.
    EXPECT_EQ(std::vector<float>(c.begin() + 10, c.begin() + 15),
              Section(1, 1000.0f, 2.0f, -4.0f, 48000));
    EXPECT_EQ(std::vector<float>(c.begin() + 15, c.begin() + 20),
              (std::vector<float>{1, 0, 0, 0, 0}));
    EXPECT_EQ(c[20], 1.0f);

    // The designer's own bands keep what was set.
    ORVUtilValue v;
    // Limits apply to the values handed to the toolkit and not to the stored bands. Changing the
    // rate later therefore starts again from what was set.
    d.GetParameter(Index(0, 1), &v);
    EXPECT_EQ(v.GetInt(), 30000);
    d.GetParameter(Index(1, 3), &v);
    EXPECT_EQ(v.GetFloat(), 0.5f);
}

TEST(DesignerPeq, HostileBandValuesStillDesignFiniteCoefficients) {
    struct Case {
        const char* what;
        int32_t type;
        int32_t hz;
        float gainDb;
        float q;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Each row aims at a different trap. The most negative integer has no positive counterpart, so
    // negating it overflows; comparisons with NaN are false, so a plain minimum or maximum can let
    // it through. Types 3, 4, 5 and 7 lie outside the three published items.
    const Case cases[] = {
        {"zero frequency", 3, 0, 0.0f, 1.0f},
        {"negative frequency", 0, -30000, 6.0f, 0.3f},
        {"most negative frequency", 4, std::numeric_limits<int32_t>::min(), -3.0f, 1.0f},
        {"huge gain", 0, 1000, 1e30f, 1.0f},
        {"infinite cut", 4, 1000, -inf, 1.0f},
        {"NaN gain", 1, 1000, nan, 1.0f},
        {"NaN q", 5, 1000, 3.0f, nan},
        {"negative q", 7, 1000, 0.0f, -4.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ORVTechUtilityDesignerPeq d({1, 0, 0});
        SetBand(d, 0, k.type, k.hz, k.gainDb, k.q);
        for (uint32_t fs : {48000u, 32000u}) {
            const std::vector<float> c = DesignFloat(d, fs);
            for (float x : c) EXPECT_TRUE(std::isfinite(x));
        }
        int32_t words[14];
        uint32_t size = sizeof words;
        // The same band also goes through the fixed-point path, because converting a NaN or an
        // out-of-range float to an integer is undefined in C++.
        ASSERT_EQ(d.Design(kFixed32, 48000, words, &size), ORV_OK);
        EXPECT_GT(std::abs(words[6 + 1]), 0) << "a finite final gain";
    }
}

TEST(DesignerPeq, RatesWithoutRoomBelowHalfAreRefused) {
    ORVTechUtilityDesignerPeq d({1, 0, 0});
    SetBand(d, 0, 0, 1000, 3.0f, 1.0f);
    // No usable band frequency fits below half of 0 or 3 Hz, and 0x80000000 exceeds a signed
    // 32-bit rate. Status is passed so the refusal is checked here and not reported by the helper.
    for (uint32_t fs : {0u, 3u, 0x80000000u}) {
        int32_t status = ORV_OK;
        const std::vector<float> c = DesignFloat(d, fs, &status);
        EXPECT_EQ(status, ORV_ERR_RANGE) << fs;
        for (float x : c) EXPECT_EQ(x, -7.0f);
    }
}

TEST(DesignerPeq, FixedPointSetsStandForTheFloatCascade) {
    ORVTechUtilityDesignerPeq d({3, 0, 0});
    // One band of each published type, with both boosts and a cut, so the integer conversion meets
    // coefficients of different sizes.
    SetBand(d, 0, 1, 1000, 6.0f, 0.7f);
    SetBand(d, 1, 0, 3000, -5.0f, 2.0f);
    SetBand(d, 2, 2, 8000, 4.0f, 0.7f);
    const std::vector<float> ref = DesignFloat(d, 44100);
    struct Case {
        ORVUtilFormat format;
        int32_t bits;
        double tolDb;
    };
    // Tolerances are in decibels. The 16-bit set gets 0.3 because its coarser steps move the
    // response visibly, while the wider ones must stay within 0.01.
    for (const Case& k :
         {Case{kFixed32, 32, 0.01}, Case{kFixed24, 24, 0.01}, Case{kFixed16, 16, 0.3}}) {
        // 80 bytes is what the two wider formats need for three bands; the 16-bit set needs 40, so
        // it fits as well.
        std::vector<uint8_t> set(80);
        uint32_t size = static_cast<uint32_t>(set.size());
        ASSERT_EQ(d.Design(k.format, 44100, set.data(), &size), ORV_OK);
        const std::vector<float> c = DequantizeSet(set.data(), k.bits, 3);
        for (double hz : {300.0, 1000.0, 3000.0, 8000.0, 15000.0}) {
            const double want =
                20 * std::log10(std::abs(CascadeResponse(ref.data(), 3, hz, 44100)));
            const double got = 20 * std::log10(std::abs(CascadeResponse(c.data(), 3, hz, 44100)));
            EXPECT_NEAR(got, want, k.tolDb) << k.bits << " bits at " << hz << " Hz";
        }
    }
}

TEST(DesignerPeq, CopyBandsFromTakesEveryBandWithoutTellingTheClient) {
    ORVTechUtilityDesignerPeq left({2, 9, 0}), right({2, 10, 0});
    SetBand(left, 1, 2, 5000, 3.0f, 0.8f);
    RecordingClient client;
    right.SetClient(&client);
    // Only the band values move across: the target keeps its own base group, 10 here against 9 in
    // the source. No change is reported to its client, so a host showing these parameters has to
    // refresh them itself.
    right.CopyBandsFrom(left);
    EXPECT_TRUE(client.changes.empty());
    ASSERT_EQ(right.GetBandCount(), 2u);
    const ORVUtilPeqBand& b = right.GetBands()[1];
    EXPECT_EQ(b.enable, 1u);
    EXPECT_EQ(b.type, 2u);
    EXPECT_EQ(b.frequencyHz, 5000.0f);
    EXPECT_EQ(b.gainDb, 3.0f);
    EXPECT_EQ(b.q, 0.8f);
    // Equal coefficients show that the copied bands feed Design directly, with no further call
    // needed on the target.
    EXPECT_EQ(DesignFloat(right, 48000), DesignFloat(left, 48000));
    ORVUtilValue g;
    right.GetParameterInfo(0, ORV_ATTR_GROUP, &g);
    EXPECT_EQ(g.GetInt(), 10);
}

}  // namespace
