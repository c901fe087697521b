// The flagship process "ORV Vela" as a host sees it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/host_fixture.h"

namespace {

constexpr uint32_t kFrames = 256;

// One published row: key after "VELA-", kind (I integer, E enumeration, P percent, S scaled
// by 10), range and default as the descriptor carries them (enumerations: entry count and
// default entry index).
struct Expected {
    std::string key;
    char kind;
    int32_t min, max, def;
    uint32_t enumCount;
};

std::vector<Expected> ExpectedRows() {
    std::vector<Expected> t = {
        {"Process Enable", 'I', 0, 1, 1, 0},
        {"Headroom Gain", 'S', -420, 0, -90, 0},
        {"Bypass Gain", 'S', -420, 0, 0, 0},
        {"Main Tech", 'E', 0, 1, 1, 6},
        {"KIXHDX Input Gain", 'S', -420, 0, 0, 0},
        {"ABHD Input Gain", 'S', -420, 0, 0, 0},
        {"MV3D Input Gain", 'S', -420, 0, -20, 0},
        {"RXHP Input Gain", 'S', -420, 0, 0, 0},
        {"LVHD Input Gain", 'S', -420, 0, 0, 0},
        {"Link PEQ Enable", 'I', 0, 1, 0, 0},
        {"EvnHD Enable", 'I', 0, 1, 0, 0},
        {"EvnHD LKFS", 'S', -420, 0, -140, 0},
        {"EvnHD Level Intensity", 'P', 0, 100, 25, 0},
        {"LVHD Enable", 'I', 0, 1, 1, 0},
        {"LVHD Split Analysis Enable", 'I', 0, 1, 1, 0},
        {"LVHD Level Independent Enable", 'I', 0, 1, 1, 0},
        {"LVHD Compressor Level", 'P', 0, 100, 25, 0},
        {"LVHD Mode", 'E', 0, 1, 1, 2},
        {"LVHD Level", 'P', 0, 100, 30, 0},
        {"LVHD Speaker Audio Size", 'E', 0, 1, 2, 10},
        {"LVHD Speaker Audio Custom Size", 'I', 20, 600, 20, 0},
        {"LVHD Speaker Analysis Size", 'E', 0, 1, 1, 10},
        {"LVHD Speaker Analysis Custom Size", 'I', 20, 600, 20, 0},
        {"LVHD Reference Offset", 'S', -420, 180, 0, 0},
        {"LVHD Bass Clarity Level", 'P', 0, 100, 50, 0},
        {"Vivra Enable", 'I', 0, 1, 1, 0},
        {"Vivra Level", 'P', 0, 100, 10, 0},
        {"KIXHDX Enhance Mode", 'E', 0, 1, 1, 3},
        {"KIXHDX Xover Enable", 'I', 0, 1, 1, 0},
        {"KIXHDX Xover Freq", 'I', 20, 1000, 50, 0},
        {"KIXHDX ORV3D Mode", 'E', 0, 1, 2, 3},
        {"KIXHDX ORV3D Space Level", 'P', 0, 100, 80, 0},
        {"KIXHDX ORV3D Center Level", 'P', 0, 100, 50, 0},
        {"KIXHDX Oriel Center Boost Level", 'P', 0, 100, 50, 0},
        {"KIXHDX Oriel Speaker Separation Level", 'P', 0, 100, 20, 0},
        {"KIXHDX Lenza Enable", 'I', 0, 1, 1, 0},
        {"KIXHDX Lenza Level", 'P', 0, 100, 30, 0},
        {"KIXHDX High Bit Rate Enable", 'I', 0, 1, 1, 0},
        {"KIXHDX Headphone Enable", 'I', 0, 1, 1, 0},
        {"ABHD Enable", 'I', 0, 1, 1, 0},
        // No entry has the default value 0, so the default stays 0.
        {"ABHD Input Mode", 'E', 0, 1, 0, 21},
        {"ABHD Output Gain", 'S', 0, 10, 0, 0},
        {"Ambra Level", 'P', 0, 100, 60, 0},
        {"Space HPF Enable", 'I', 0, 1, 1, 0},
        {"Space HPF Custom Freq", 'I', 20, 800, 20, 0},
        {"MV3D Surround Boost Enable", 'I', 0, 1, 0, 0},
        {"Surround Enable", 'I', 0, 1, 0, 0},
        {"Surround Level", 'P', 0, 100, 40, 0},
        {"RXHP RX Decoder Enable", 'I', 0, 1, 1, 0},
        {"RXHP RX Decoder Mode", 'E', 0, 1, 0, 2},
        {"GEQ Enable", 'I', 0, 1, 0, 0},
        {"GEQ Input Gain", 'S', -150, 0, -60, 0},
    };
    for (const char* band :
         {"31Hz", "62Hz", "125Hz", "250Hz", "500Hz", "1kHz", "2kHz", "4kHz", "8kHz", "16kHz"}) {
        t.push_back({std::string("GEQ ") + band + " Gain", 'S', -150, 150, 0, 0});
    }
    const std::vector<Expected> tail = {
        {"HPF Enable", 'I', 0, 1, 1, 0},
        {"AEQ Enable", 'I', 0, 1, 1, 0},
        {"AEQ Input Gain", 'S', -420, 0, -60, 0},
        {"AEQ Bypass Gain", 'S', -420, 0, -60, 0},
        {"Hard Limiter Enable", 'I', 0, 1, 1, 0},
        {"Hard Limiter Output Gain", 'S', -420, 120, 0, 0},
        {"Hard Limiter Boost Offset", 'S', -120, 120, 0, 0},
        {"Hard Limiter Delay Len", 'S', 0, 300, 0, 0},
        {"Hard Limiter Boost Gain", 'S', 0, 300, 20, 0},
        // The high-pass designer (its Enable is hidden; the corner is published up to 500 Hz).
        {"HPF Frequency", 'I', 20, 500, 60, 0},
        {"HPF Order", 'I', 1, 6, 2, 0},
    };
    t.insert(t.end(), tail.begin(), tail.end());
    for (const char* side : {"Left", "Right"}) {
        for (int b = 0; b < 12; ++b) {
            const std::string band =
                std::string("PEQ ") + side + " Band " + std::to_string(b) + " ";
            t.push_back({band + "Enable", 'I', 0, 1, 0, 0});
            t.push_back({band + "Frequency", 'I', 20, 20000, 200, 0});
            t.push_back({band + "Gain", 'S', -120, 120, 0, 0});
            t.push_back({band + "Q Factor", 'P', 50, 1600, 100, 0});
            t.push_back({band + "Type", 'E', 0, 1, 0, 3});
        }
    }
    const std::vector<Expected> own = {
        {"SY Max Level", 'P', 10, 100, 100, 0},    {"LVHD Max Level", 'P', 10, 100, 100, 0},
        {"Vivra Max Level", 'P', 10, 100, 100, 0}, {"SY Enable", 'I', 0, 1, 1, 0},
        {"SY Level", 'P', 0, 100, 40, 0},          {"Left Output Gain", 'S', -420, 0, 0, 0},
        {"Right Output Gain", 'S', -420, 0, 0, 0}, {"LVHD Boost Enable", 'I', 0, 1, 1, 0},
        {"LVHD Boost Split", 'P', 0, 100, 100, 0},
    };
    t.insert(t.end(), own.begin(), own.end());
    return t;
}

// Reads key from p as an integer, failing the test when it cannot.
int32_t Read(IORVDSP* p, const char* key) {
    int32_t v = -123456;
    EXPECT_TRUE(p->GetParameter(key, &v)) << key;
    return v;
}

std::string ReadEnum(IORVDSP* p, const char* key) {
    const char* v = nullptr;
    EXPECT_TRUE(p->GetParameterEnum(key, &v)) << key;
    return v != nullptr ? v : "";
}

// A stereo signal with bass, mids and highs, block by block.
void FillMusic(HostBlock& b, uint32_t block) {
    for (uint32_t i = 0; i < kFrames; ++i) {
        const float t = static_cast<float>(block * kFrames + i) / 48000.0f;
        b[0][i] =
            0.4f * std::sin(6.2831853f * 60.0f * t) + 0.2f * std::sin(6.2831853f * 1000.0f * t);
        b[1][i] =
            0.4f * std::sin(6.2831853f * 80.0f * t) + 0.2f * std::sin(6.2831853f * 3100.0f * t);
    }
}

// Runs blocks of the music signal through p; returns the output of every block, both sides.
std::vector<float> RunBlocks(IORVDSP* p, uint32_t blocks, uint32_t firstBlock = 0) {
    std::vector<float> all;
    HostBlock in(2, kFrames), out(2, kFrames);
    for (uint32_t b = 0; b < blocks; ++b) {
        FillMusic(in, firstBlock + b);
        EXPECT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
        all.insert(all.end(), out[0].begin(), out[0].end());
        all.insert(all.end(), out[1].begin(), out[1].end());
    }
    return all;
}

ProcessPtr Ready() {
    ProcessPtr p = CreateProcess("ORV Vela");
    EXPECT_TRUE(p);
    if (p) {
        EXPECT_TRUE(p->Initialize(2, 48000));
    }
    return p;
}

TEST(Vela, CreatesUnderItsExactNameWithItsFrameCountsAndVersions) {
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->GetName(), "ORV Vela");
    EXPECT_FALSE(CreateProcess("orv vela"));
    EXPECT_FALSE(CreateProcess("ORV Vela "));
    EXPECT_EQ(p->GetInputFrames(), 256u);
    EXPECT_EQ(p->GetOutputFrames(), 256u);
    EXPECT_EQ(p->GetVersion(), 0x01000000u);
    EXPECT_EQ(p->GetLibraryVersion(), 0x01010000u);
    const ORVParamDescriptor* rows = nullptr;
    EXPECT_EQ(p->GetFixedParameterDescriptors(&rows), 0u);
}

TEST(Vela, PublishesTwoHundredTwoRowsWithTheirKeysTypesAndRanges) {
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    const ORVParamDescriptor* rows = nullptr;
    const std::vector<Expected> want = ExpectedRows();
    ASSERT_EQ(want.size(), 202u);
    ASSERT_EQ(p->GetParameterDescriptors(&rows), 202u);
    uint32_t byType[5] = {};
    for (size_t i = 0; i < want.size(); ++i) {
        const ORVParamDescriptor& r = rows[i];
        const Expected& e = want[i];
        SCOPED_TRACE(e.key);
        ASSERT_EQ(std::string(r.key), "VELA-" + e.key);
        ExpectRow(r, {e.kind, e.min, e.max, e.def, e.enumCount});
        for (uint32_t j = 0; j < r.enumCount; ++j)
            EXPECT_EQ(std::strncmp(r.enumKeys[j], "VELA-", 5), 0);
        if (r.type < 5) ++byType[r.type];
    }
    EXPECT_EQ(byType[ORV_PARAM_INT], 76u);
    EXPECT_EQ(byType[ORV_PARAM_ENUM], 32u);
    EXPECT_EQ(byType[ORV_PARAM_PERCENT], 41u);
    EXPECT_EQ(byType[ORV_PARAM_DB], 0u);
    EXPECT_EQ(byType[ORV_PARAM_SCALED], 53u);
}

TEST(Vela, EntryKeysAreRewrittenIntoTheFlagshipForm) {
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = p->GetParameterDescriptors(&rows);
    auto keysOf = [&](const char* key) {
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < n; ++i) {
            if (std::strcmp(rows[i].key, key) != 0) continue;
            for (uint32_t j = 0; j < rows[i].enumCount; ++j) keys.emplace_back(rows[i].enumKeys[j]);
        }
        return keys;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(keysOf("VELA-Main Tech"),
              (V{"VELA-None", "VELA-KIXHDX", "VELA-ABHD", "VELA-MV3D", "VELA-RXHP", "VELA-LVHD"}));
    EXPECT_EQ(keysOf("VELA-LVHD Speaker Analysis Size"),
              (V{"VELA-40Hz", "VELA-60Hz", "VELA-100Hz", "VELA-120Hz", "VELA-150Hz", "VELA-200Hz",
                 "VELA-250Hz", "VELA-300Hz", "VELA-400Hz", "VELA-Custom Size"}));
    EXPECT_EQ(keysOf("VELA-RXHP RX Decoder Mode"), (V{"VELA-Cinema", "VELA-Music"}));
    EXPECT_EQ(keysOf("VELA-PEQ Right Band 11 Type"),
              (V{"VELA-Traditional", "VELA-Low Shelf", "VELA-High Shelf"}));
    const V abhd = keysOf("VELA-ABHD Input Mode");
    ASSERT_EQ(abhd.size(), 21u);
    EXPECT_EQ(abhd.front(), "VELA-1_0_0");
    EXPECT_EQ(abhd.back(), "VELA-PL2Music");

    // The hidden inner parameters and the inner key forms are not there.
    for (const char* key :
         {"VELA-Sayla Level", "VELA-Tone Enable", "VELA-Voxa Enable", "VELA-Master Volume Enable",
          "VELA-Space HPF Cutoff Freq", "VELA-Lenza Level", "VELA3D-Process Enable",
          "VELA-DSGN-HPF Frequency", "VELA-HPF Enable "}) {
        int32_t v;
        EXPECT_FALSE(p->GetParameter(key, &v)) << key;
        EXPECT_FALSE(p->SetParameter(key, 0)) << key;
    }
}

TEST(Vela, EnumeratedReadsShowTheCustomSizesOnlyAfterInitialize) {
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadEnum(p.get(), "VELA-Main Tech"), "VELA-KIXHDX");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-100Hz");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-60Hz");
    // The decoder refused the table default 0 and kept Cinema.
    EXPECT_EQ(ReadEnum(p.get(), "VELA-RXHP RX Decoder Mode"), "VELA-Cinema");

    ASSERT_TRUE(p->Initialize(2, 48000));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-Main Tech"), "VELA-KIXHDX");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-Custom Size");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-Custom Size");

    // Sizes set by a host return to custom at the next rate change.
    ASSERT_TRUE(p->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-40Hz"));
    ASSERT_TRUE(p->Initialize(2, 44100));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-Custom Size");

    // The plain forms refuse enumerated rows and the reverse.
    int32_t v;
    EXPECT_FALSE(p->GetParameter("VELA-Main Tech", &v));
    EXPECT_FALSE(p->SetParameter("VELA-Main Tech", 1));
    const char* e = nullptr;
    EXPECT_FALSE(p->GetParameterEnum("VELA-Process Enable", &e));
    EXPECT_FALSE(p->SetParameterEnum("VELA-Main Tech", "VELA-Stereo"));
    EXPECT_FALSE(p->SetParameterEnum("VELA-Main Tech", "VELA3D-LVHD"));
    ASSERT_TRUE(p->SetParameterEnum("VELA-Main Tech", "VELA-LVHD"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-Main Tech"), "VELA-LVHD");
}

TEST(Vela, AudioSizeNeverFallsBelowTheAnalysisSize) {
    // Before Initialize: audio 100 Hz (2), analysis 60 Hz (1). A size that would break the
    // order is refused and leaves both sizes as they were.
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->SetParameterEnum("VELA-LVHD Speaker Audio Size", "VELA-40Hz"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-100Hz");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-60Hz");
    EXPECT_FALSE(p->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-150Hz"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-60Hz");
    EXPECT_TRUE(p->SetParameterEnum("VELA-LVHD Speaker Audio Size", "VELA-400Hz"));
    EXPECT_TRUE(p->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-400Hz"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-400Hz");

    // After Initialize both are custom; a fixed size below custom is taken for the analysis.
    ASSERT_TRUE(p->Initialize(2, 48000));
    EXPECT_FALSE(p->SetParameterEnum("VELA-LVHD Speaker Audio Size", "VELA-40Hz"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-Custom Size");
    EXPECT_TRUE(p->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-40Hz"));
    EXPECT_TRUE(p->SetParameterEnum("VELA-LVHD Speaker Audio Size", "VELA-60Hz"));
    EXPECT_FALSE(p->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-100Hz"));
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Analysis Size"), "VELA-40Hz");
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-60Hz");

    // The custom frequencies keep their own order: analysis at most audio.
    EXPECT_TRUE(p->SetParameter("VELA-LVHD Speaker Audio Custom Size", 150));
    EXPECT_FALSE(p->SetParameter("VELA-LVHD Speaker Analysis Custom Size", 200));
    EXPECT_TRUE(p->SetParameter("VELA-LVHD Speaker Analysis Custom Size", 100));
    EXPECT_FALSE(p->SetParameter("VELA-LVHD Speaker Audio Custom Size", 90));
    EXPECT_EQ(Read(p.get(), "VELA-LVHD Speaker Audio Custom Size"), 150);
    EXPECT_EQ(Read(p.get(), "VELA-LVHD Speaker Analysis Custom Size"), 100);
}

TEST(Vela, SyLevelReachesThePublishedLenzaLevelScaledByItsMaximum) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    EXPECT_EQ(Read(p.get(), "VELA-SY Enable"), 0);  // although its row says 1
    EXPECT_EQ(Read(p.get(), "VELA-SY Level"), 0);
    ASSERT_TRUE(p->SetParameter("VELA-SY Max Level", 80));
    ASSERT_TRUE(p->SetParameter("VELA-SY Level", 50));
    EXPECT_EQ(Read(p.get(), "VELA-SY Level"), 50);
    EXPECT_EQ(Read(p.get(), "VELA-KIXHDX Lenza Level"), 40);
    ASSERT_TRUE(p->SetParameter("VELA-SY Max Level", 10));
    EXPECT_EQ(Read(p.get(), "VELA-SY Max Level"), 10);
    EXPECT_EQ(Read(p.get(), "VELA-KIXHDX Lenza Level"), 5);
    // The maximum's range is 10 .. 100 at this interface.
    EXPECT_FALSE(p->SetParameter("VELA-SY Max Level", 5));
    EXPECT_EQ(Read(p.get(), "VELA-SY Max Level"), 10);

    ASSERT_TRUE(p->SetParameter("VELA-KIXHDX Lenza Enable", 0));
    ASSERT_TRUE(p->SetParameter("VELA-SY Enable", 1));
    EXPECT_EQ(Read(p.get(), "VELA-KIXHDX Lenza Enable"), 1);
    EXPECT_EQ(Read(p.get(), "VELA-SY Enable"), 1);
}

// Two LVHD processes whose chains get the same effective level produce the same audio.
TEST(Vela, LvhdLevelIsScaledBySplitBoostAndMaximumWhileReadingBackAsSet) {
    auto lvhd = [](const std::vector<std::pair<const char*, int32_t>>& settings) {
        ProcessPtr p = Ready();
        EXPECT_TRUE(p->SetParameterEnum("VELA-Main Tech", "VELA-LVHD"));
        for (const auto& s : settings) EXPECT_TRUE(p->SetParameter(s.first, s.second)) << s.first;
        return p;
    };
    ProcessPtr split = lvhd({{"VELA-LVHD Boost Split", 25}, {"VELA-LVHD Level", 40}});
    ProcessPtr plain10 = lvhd({{"VELA-LVHD Level", 10}});
    ProcessPtr plain55 = lvhd({{"VELA-LVHD Level", 55}});
    ProcessPtr boosted = lvhd(
        {{"VELA-LVHD Boost Split", 25}, {"VELA-LVHD Level", 40}, {"VELA-LVHD Boost Enable", 1}});
    ProcessPtr halfMax = lvhd({{"VELA-LVHD Max Level", 50}, {"VELA-LVHD Level", 20}});
    EXPECT_EQ(Read(split.get(), "VELA-LVHD Level"), 40);
    EXPECT_EQ(Read(boosted.get(), "VELA-LVHD Level"), 40);
    EXPECT_EQ(Read(boosted.get(), "VELA-LVHD Boost Enable"), 1);
    EXPECT_EQ(Read(split.get(), "VELA-LVHD Boost Split"), 25);

    const std::vector<float> a = RunBlocks(split.get(), 40), b = RunBlocks(plain10.get(), 40),
                             c = RunBlocks(plain55.get(), 40), d = RunBlocks(boosted.get(), 40),
                             e = RunBlocks(halfMax.get(), 40);
    EXPECT_EQ(a, b);
    EXPECT_EQ(e, b);
    EXPECT_NE(b, c);  // the level reaches the audio at all
    double worst = 0.0;
    for (size_t i = 0; i < c.size(); ++i)
        worst = std::fmax(worst, std::fabs(static_cast<double>(c[i]) - d[i]));
    EXPECT_LT(worst, 1e-5);
}

TEST(Vela, OutputGainsApplyOnlyWhileProcessingIsOn) {
    for (int32_t enable : {1, 0}) {
        SCOPED_TRACE(enable);
        ProcessPtr plain = Ready(), gained = Ready();
        ASSERT_TRUE(plain->SetParameter("VELA-Process Enable", enable));
        ASSERT_TRUE(gained->SetParameter("VELA-Process Enable", enable));
        ASSERT_TRUE(gained->SetParameter("VELA-Left Output Gain", -60));
        ASSERT_TRUE(gained->SetParameter("VELA-Right Output Gain", -120));
        EXPECT_EQ(Read(gained.get(), "VELA-Left Output Gain"), -60);
        EXPECT_FALSE(gained->SetParameter("VELA-Left Output Gain", 1));

        const std::vector<float> a = RunBlocks(plain.get(), 8), b = RunBlocks(gained.get(), 8);
        const float gl = enable ? std::pow(10.0f, -0.3f) : 1.0f,
                    gr = enable ? std::pow(10.0f, -0.6f) : 1.0f;
        double energy = 0.0;
        for (uint32_t blk = 0; blk < 8; ++blk) {
            for (uint32_t i = 0; i < kFrames; ++i) {
                const size_t l = blk * 2 * kFrames + i, r = l + kFrames;
                ASSERT_NEAR(b[l], a[l] * gl, 1e-6f) << blk << " " << i;
                ASSERT_NEAR(b[r], a[r] * gr, 1e-6f) << blk << " " << i;
                energy += static_cast<double>(a[l]) * a[l];
            }
        }
        EXPECT_GT(energy, 1.0);
    }
}

// At its defaults the chain ends in the look-ahead limiter with make-up gain. A tone that
// steps from silence or a whisper to full scale must come out limited, without a dropout
// while the limiter's gain comes down: every stretch of the loud part stays within 3 dB of the
// level the chain settles to, and no sample leaves full scale.
TEST(Vela, QuietToFullScaleStepAtTheDefaultsHasNoDropout) {
    for (float quiet : {0.0f, 0.01f}) {
        for (double freq : {997.0, 3000.0}) {
            ProcessPtr p = Ready();
            ASSERT_TRUE(p);
            constexpr uint32_t kQuiet = 60, kLoud = 40;
            std::vector<float> out;
            HostBlock b(2, kFrames);
            for (uint32_t block = 0; block < kQuiet + kLoud; ++block) {
                const float amp = block < kQuiet ? quiet : 1.0f;
                for (uint32_t i = 0; i < kFrames; ++i) {
                    const double t = static_cast<double>(block * kFrames + i) / 48000.0;
                    b[0][i] = b[1][i] =
                        amp * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * freq * t));
                }
                ASSERT_TRUE(p->Process(b.list(), b.list(), kFrames, nullptr));
                for (uint32_t i = 0; i < kFrames; ++i) {
                    ASSERT_LE(std::fabs(b[0][i]), 1.0f) << block;
                    ASSERT_LE(std::fabs(b[1][i]), 1.0f) << block;
                }
                out.insert(out.end(), b[0].begin(), b[0].end());
            }
            // Every half period of the tone holds one of its crests: the largest sample of each
            // such stretch follows the level the tone comes out at.
            const size_t half = static_cast<size_t>(24000.0 / freq) + 1;
            std::vector<float> crest;
            for (size_t w = kQuiet * kFrames + 64; w + half <= out.size(); ++w) {
                float peak = 0.0f;
                for (size_t k = w; k < w + half; ++k) peak = std::max(peak, std::fabs(out[k]));
                crest.push_back(peak);
            }
            const float settled = crest.back();
            ASSERT_GT(settled, 0.1f);
            const float lowest = *std::min_element(crest.begin(), crest.end());
            const double dipDb = 20.0 * std::log10(std::max(lowest, 1e-9f) / settled);
            EXPECT_GT(dipDb, -3.0)
                << "from " << quiet << " at " << freq << " Hz: the loud part dips " << dipDb
                << " dB below its settled level";
        }
    }
}

TEST(Vela, DisabledProcessDelaysAnImpulseBy54SamplesAtUnity) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p->SetParameter("VELA-Process Enable", 0));
    HostBlock in(2, kFrames), out(2, kFrames, 9.0f);
    in[0][0] = 0.5f;
    in[1][3] = -0.25f;
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
    for (uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_NEAR(out[0][i], i == 54 ? 0.5f : 0.0f, 1e-6f) << i;
        EXPECT_NEAR(out[1][i], i == 57 ? -0.25f : 0.0f, 1e-6f) << i;
    }
}

// The custom speaker and space high-pass frequencies may be set before the first Initialize
// and survive every rate change: a process that set them first sounds exactly like one that
// set them after Initialize, and unlike one that never set them; after a change of rate they
// read back as set and are heard at the new rate.
TEST(Vela, CustomFrequenciesSetBeforeInitializeAreKeptAndHeardAtEveryRate) {
    struct Case {
        const char* key;
        int32_t value;
    };
    // The analysis frequency may not exceed the audio frequency, so it is set with it.
    const std::vector<std::vector<Case>> cases = {
        {{"VELA-LVHD Speaker Audio Custom Size", 150}},
        {{"VELA-LVHD Speaker Audio Custom Size", 300},
         {"VELA-LVHD Speaker Analysis Custom Size", 120}},
        {{"VELA-Space HPF Custom Freq", 400}},
    };
    auto make = [](const std::vector<Case>& set, bool before, std::vector<uint32_t> rates) {
        ProcessPtr p = CreateProcess("ORV Vela");
        EXPECT_TRUE(p);
        EXPECT_TRUE(p->SetParameterEnum("VELA-Main Tech", "VELA-LVHD"));
        if (before) {
            for (const Case& c : set) EXPECT_TRUE(p->SetParameter(c.key, c.value)) << c.key;
        }
        for (uint32_t rate : rates) EXPECT_TRUE(p->Initialize(2, rate)) << rate;
        if (!before) {
            for (const Case& c : set) EXPECT_TRUE(p->SetParameter(c.key, c.value)) << c.key;
        }
        return p;
    };
    for (const std::vector<Case>& set : cases) {
        SCOPED_TRACE(set.back().key);
        for (const std::vector<uint32_t>& rates :
             {std::vector<uint32_t>{48000}, {48000, 44100}, {32000, 48000}}) {
            ProcessPtr first = make(set, true, rates), after = make(set, false, {rates.back()}),
                       never = make({}, true, {rates.back()});
            for (const Case& c : set)
                EXPECT_EQ(Read(first.get(), c.key), c.value) << c.key << " at " << rates.back();
            const std::vector<float> heard = RunBlocks(first.get(), 16);
            EXPECT_EQ(heard, RunBlocks(after.get(), 16)) << "at " << rates.back();
            EXPECT_NE(heard, RunBlocks(never.get(), 16)) << "at " << rates.back();
        }
    }
}

// Every published value, as text: plain rows by number, enumerated rows by entry key.
std::vector<std::string> Snapshot(IORVDSP* p) {
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t count = p->GetParameterDescriptors(&rows);
    std::vector<std::string> all;
    for (uint32_t i = 0; i < count; ++i) {
        std::string line = rows[i].key;
        if (rows[i].enumCount != 0) {
            const char* e = nullptr;
            line += p->GetParameterEnum(rows[i].key, &e) && e != nullptr ? std::string(" = ") + e
                                                                         : " unreadable";
        } else {
            int32_t v = 0;
            line += p->GetParameter(rows[i].key, &v) ? " = " + std::to_string(v) : " unreadable";
        }
        all.push_back(line);
    }
    return all;
}

// A refused Initialize changes nothing: no setting (not the speaker sizes the host chose, nor
// the settings the process forces at every accepted rate) and not the sound.
TEST(Vela, RefusedInitializeChangesNoSettingAndNoSound) {
    ProcessPtr fresh = CreateProcess("ORV Vela");
    ASSERT_TRUE(fresh);
    const std::vector<std::string> untouched = Snapshot(fresh.get());
    EXPECT_FALSE(fresh->Initialize(2, 96000));
    EXPECT_EQ(Snapshot(fresh.get()), untouched);
    EXPECT_EQ(ReadEnum(fresh.get(), "VELA-LVHD Speaker Audio Size"), "VELA-100Hz");

    ProcessPtr p = Ready(), twin = Ready();
    for (IORVDSP* q : {p.get(), twin.get()}) {
        ASSERT_TRUE(q->SetParameterEnum("VELA-Main Tech", "VELA-LVHD"));
        ASSERT_TRUE(q->SetParameterEnum("VELA-LVHD Speaker Analysis Size", "VELA-60Hz"));
        ASSERT_TRUE(q->SetParameterEnum("VELA-LVHD Speaker Audio Size", "VELA-150Hz"));
    }
    const std::vector<std::string> chosen = Snapshot(p.get());
    for (uint32_t rate : {96000u, 22050u, 0u}) EXPECT_FALSE(p->Initialize(2, rate)) << rate;
    EXPECT_EQ(Snapshot(p.get()), chosen);
    EXPECT_EQ(ReadEnum(p.get(), "VELA-LVHD Speaker Audio Size"), "VELA-150Hz");
    EXPECT_EQ(RunBlocks(p.get(), 12), RunBlocks(twin.get(), 12));
}

TEST(Vela, RefusedRatesAndBlocksLeaveTheOutputAlone) {
    ProcessPtr p = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    HostBlock in(2, kFrames, 0.25f), out(2, kFrames, 9.0f);
    // A process whose first Initialize failed refuses stereo blocks.
    EXPECT_FALSE(p->Initialize(2, 96000));
    EXPECT_FALSE(p->Process(in.list(), out.list(), kFrames, nullptr));
    EXPECT_EQ(out[0][0], 9.0f);

    ASSERT_TRUE(p->Initialize(2, 32000));
    EXPECT_FALSE(p->Initialize(2, 22050));
    // The refused rate changed nothing: 32000 Hz processing goes on.
    EXPECT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
    HostBlock shortIn(2, 128, 0.25f), shortOut(2, 128, 9.0f);
    EXPECT_FALSE(p->Process(shortIn.list(), shortOut.list(), 128, nullptr));
    EXPECT_EQ(shortOut[1][5], 9.0f);
    HostBlock mono(1, kFrames, 0.25f), monoOut(2, kFrames, 9.0f);
    EXPECT_FALSE(p->Process(mono.list(), monoOut.list(), kFrames, nullptr));
    EXPECT_EQ(monoOut[0][0], 9.0f);

    // One channel: the process copies input to output.
    ASSERT_TRUE(p->Initialize(1, 48000));
    HostBlock one(1, 100, 0.125f), oneOut(1, 100, 9.0f);
    EXPECT_TRUE(p->Process(one.list(), oneOut.list(), 100, nullptr));
    EXPECT_EQ(oneOut[0][99], 0.125f);
}

TEST(Vela, AdaptiveStateCopiesOnlyBetweenFlagshipProcesses) {
    // A has levelled a loud signal for a while; B and C are fresh twins.
    ProcessPtr a = Ready(), b = Ready(), c = Ready();
    for (ProcessPtr* p : {&a, &b, &c}) ASSERT_TRUE((*p)->SetParameter("VELA-EvnHD Enable", 1));
    RunBlocks(a.get(), 200);

    ProcessPtr hl = CreateProcess("ORV Hard Limiter"), panora = CreateProcess("ORV Panora");
    ASSERT_TRUE(hl);
    ASSERT_TRUE(panora);
    EXPECT_FALSE(b->CopyStateFrom(hl.get()));
    EXPECT_FALSE(b->CopyStateFrom(panora.get()));
    EXPECT_FALSE(b->CopyStateFrom(nullptr));
    EXPECT_FALSE(hl->CopyStateFrom(b.get()));
    // Refusals changed nothing.
    EXPECT_EQ(RunBlocks(b.get(), 4), RunBlocks(c.get(), 4));

    EXPECT_TRUE(b->CopyStateFrom(a.get()));
    EXPECT_NE(RunBlocks(b.get(), 4, 4), RunBlocks(c.get(), 4, 4));
    EXPECT_TRUE(b->CopyStateFrom(b.get()));
}

}  // namespace

namespace {

// A NaN or an infinity would stay in the chain's recursions for good; such a block is
// refused and the process goes on as if it had never been sent.
TEST(Vela, BlockWithNonFiniteSamplesIsRefusedAndLeavesNoTrace) {
    ProcessPtr p = Ready(), twin = Ready();
    ASSERT_TRUE(p && twin);
    RunBlocks(p.get(), 4);
    RunBlocks(twin.get(), 4);
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        HostBlock in(2, kFrames, 0.1f), out(2, kFrames, 9.0f);
        in[1][200] = bad;
        EXPECT_FALSE(p->Process(in.list(), out.list(), kFrames, nullptr));
        EXPECT_EQ(out[0], std::vector<float>(kFrames, 9.0f));
        EXPECT_EQ(out[1], std::vector<float>(kFrames, 9.0f));
    }
    EXPECT_EQ(RunBlocks(p.get(), 8, 4), RunBlocks(twin.get(), 8, 4));
}

}  // namespace
