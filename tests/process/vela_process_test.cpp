// What the host interface cannot show of the flagship and Panora processes: the adaptive
// block each side holds, the inner utility behind the wrapper, and creation when memory runs
// out at any allocation.
#include "process/ORVTech_Vela.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/common/orv_types.h"
#include "fxcore64.h"
#include "process/ORVTech_Panora.h"
#include "support/alloc_probe.h"
#include "utility/vela/ORVVela3DUtility.h"

namespace {

constexpr uint32_t kFrames = 256;

void RunLoud(ORVTech_Vela& p, uint32_t blocks) {
    std::vector<float> l(kFrames), r(kFrames);
    ORVChannelBuffer c1 = {r.data(), 1, 0, nullptr};
    ORVChannelBuffer c0 = {l.data(), 0, 0, &c1};
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t i = 0; i < kFrames; ++i) {
            const float t = static_cast<float>(b * kFrames + i) / 48000.0f;
            l[i] = 0.9f * std::sin(6.2831853f * 200.0f * t);
            r[i] = 0.9f * std::sin(6.2831853f * 330.0f * t);
        }
        ASSERT_TRUE(p.Process(&c0, &c0, kFrames, nullptr));
    }
}

uint32_t Index(ORVTech_Vela& p, const char* key) {
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = p.GetParameterDescriptors(&rows);
    for (uint32_t i = 0; i < n; ++i) {
        if (std::strcmp(rows[i].key, key) == 0) return i;
    }
    ADD_FAILURE() << key;
    return 0;
}

TEST(VelaProcess, CopyStateHandsTheWholeAdaptiveBlockOver) {
    ORVTech_Vela a, b;
    ASSERT_TRUE(a.Initialize(2, 48000));
    ASSERT_TRUE(b.Initialize(2, 48000));
    ASSERT_TRUE(a.SetParameter("VELA-EvnHD Enable", 1));
    RunLoud(a, 100);
    ORVVela3DAdaptiveState sa{}, sb{}, fresh{};
    a.Vela2().GetAdaptiveState(&sa);
    b.Vela2().GetAdaptiveState(&fresh);
    ASSERT_NE(std::memcmp(&sa, &fresh, sizeof sa), 0);

    ASSERT_TRUE(b.CopyStateFrom(&a));
    b.Vela2().GetAdaptiveState(&sb);
    EXPECT_EQ(std::memcmp(&sa, &sb, sizeof sa), 0);
}

TEST(VelaProcess, BlocksAllocateNothingWithOrWithoutOutputGains) {
    ORVTech_Vela p;
    ASSERT_TRUE(p.Initialize(2, 44100));
    RunLoud(p, 1);
    ASSERT_TRUE(p.SetParameter("VELA-Left Output Gain", -30));
    std::vector<float> l(kFrames, 0.5f), r(kFrames, -0.5f);
    ORVChannelBuffer c1 = {r.data(), 1, 0, nullptr};
    ORVChannelBuffer c0 = {l.data(), 0, 0, &c1};
    for (int32_t enable : {1, 0}) {
        ASSERT_TRUE(p.SetParameter("VELA-Process Enable", enable));
        alloc_probe::Counter counter;
        for (int b = 0; b < 4; ++b) ASSERT_TRUE(p.Process(&c0, &c0, kFrames, nullptr));
        EXPECT_EQ(counter.Allocations(), 0u) << enable;
    }
}

TEST(VelaProcess, WrapperForwardsGroupNamesStatesAndFixedSettingsToTheFlagshipUtility) {
    ORVTech_Vela p;
    ORVVela2Utility& u = p.Vela2();
    EXPECT_EQ(u.GetParameterCount(), 202u);
    EXPECT_EQ(u.OwnBase(), 193u);
    char name[32] = {};
    EXPECT_TRUE(u.GetGroupName(7, name));
    EXPECT_STREQ(name, "Common (LVHD/Viv)");
    EXPECT_FALSE(u.GetGroupName(14, name));
    EXPECT_STREQ(name, "Unknown");

    // MV3D Surround Boost is greyed out exactly while ABHD is the main technology.
    const uint32_t boost = Index(p, "VELA-MV3D Surround Boost Enable");
    EXPECT_EQ(u.GetParameterState(boost), 0);
    ASSERT_TRUE(p.SetParameterEnum("VELA-Main Tech", "VELA-ABHD"));
    EXPECT_EQ(u.GetParameterState(boost), 2);
    EXPECT_EQ(u.GetParameterState(u.OwnBase()), 0);

    // The forced inner settings arrive with the first rate.
    IORVTechUtility& inner = u.Inner();
    ORVUtilValue v;
    ASSERT_EQ(inner.GetParameter(ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE, &v), ORV_OK);
    EXPECT_EQ(v.GetInt(), 2);
    ASSERT_TRUE(p.Initialize(2, 48000));
    struct {
        uint32_t index;
        int32_t value;
    } forced[] = {{50, 9},
                  {71, 0},
                  {13, 0},
                  {79, 0},
                  {ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE, 9},
                  {ORV_VELA3D_LVHD_SPEAKER_ANALYSIS_SIZE, 9}};
    for (const auto& f : forced) {
        ASSERT_EQ(inner.GetParameter(f.index, &v), ORV_OK);
        EXPECT_EQ(v.GetInt(), f.value) << f.index;
    }
}

TEST(VelaProcess, HiddenPublishedAndFanOutKeysFollowTheInnerTable) {
    ORVTech_Vela p;
    ORVVela2Utility& u = p.Vela2();
    EXPECT_EQ(u.SaylaEnableTargets(), (std::vector<uint32_t>{38, 45, 57}));
    EXPECT_EQ(u.SaylaLevelTargets(), (std::vector<uint32_t>{39, 46, 48, 58}));
    // The designer parameters follow the table in the inner order.
    EXPECT_EQ(u.InnerIndex(Index(p, "VELA-HPF Frequency")), ORV_VELA3D_HPF_FREQUENCY);
    EXPECT_EQ(u.InnerIndex(Index(p, "VELA-PEQ Left Band 0 Enable")), ORV_VELA3D_PEQ_LEFT_BASE);
    EXPECT_EQ(u.InnerIndex(Index(p, "VELA-PEQ Right Band 11 Type")), ORV_VELA3D_TOTAL_PARAMS - 1);
}

// Whichever allocation fails while a process is built, no process is handed out and nothing
// leaks (the sanitizer build checks the second half).
TEST(VelaProcess, CreationFailsCleanlyWhereverMemoryRunsOut) {
    for (const char* name : {"ORV Panora", "ORV Vela"}) {
        SCOPED_TRACE(name);
        // Failing ever later, until a creation gets everything it asks for. The first Panora
        // creation of the program also builds the shared table here.
        IORVDSP* p = nullptr;
        size_t n = 0;
        for (;; n += n < 40 ? 1 : 37) {
            p = reinterpret_cast<IORVDSP*>(&p);
            alloc_probe::SetFailingAfter(n);
            const bool created = ORVTechCreateProcess(name, &p);
            alloc_probe::SetFailing(false);
            if (created) break;
            ASSERT_EQ(p, nullptr) << "allocation " << n;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetParameterDescriptors(nullptr), 202u) << "first success at allocation " << n;
        ORVTechDestroyProcess(p);

        // Every one of the last allocations of a creation, as it is now.
        alloc_probe::Reset();
        ASSERT_TRUE(ORVTechCreateProcess(name, &p));
        const size_t total = alloc_probe::Count();
        ORVTechDestroyProcess(p);
        for (size_t k = 0; k < 40 && k < total; ++k) {
            p = reinterpret_cast<IORVDSP*>(&p);
            alloc_probe::SetFailingAfter(total - 1 - k);
            const bool created = ORVTechCreateProcess(name, &p);
            alloc_probe::SetFailing(false);
            EXPECT_FALSE(created) << "allocation " << total - 1 - k << " of " << total;
            EXPECT_EQ(p, nullptr);
            if (created) ORVTechDestroyProcess(p);
        }
    }
}

}  // namespace
