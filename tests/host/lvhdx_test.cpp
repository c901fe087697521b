// The extended bass process "ORV Lowvo HDX" as a host sees it.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/host_fixture.h"

namespace {

constexpr uint32_t kFrames = 256;
constexpr const char kName[] = "ORV Lowvo HDX";

// One published row: key after "LVHDX-", kind (I integer, E enumeration, P percent, S scaled
// by 10), range and default as the descriptor carries them (enumerations: min 0, max 1, the
// entry count and the default entry's index).
struct Expected {
    const char* key;
    char kind;
    int32_t min, max, def;
    uint32_t enumCount;
};

const Expected kRows[] = {
    {"Process Enable", 'I', 0, 1, 0, 0},    {"Input Gain", 'S', -400, 0, -60, 0},
    {"Bypass Gain", 'S', -400, 0, 0, 0},    {"Mode", 'E', 0, 1, 1, 2},
    {"Speaker Size", 'E', 0, 1, 3, 12},     {"High Pass Order", 'I', 1, 8, 4, 0},
    {"Dynamics Level", 'P', 0, 100, 30, 0}, {"Bass Level", 'P', 0, 100, 33, 0},
    {"Custom Freq", 'I', 40, 600, 100, 0},  {"High Pass Ratio", 'P', 0, 100, 80, 0},
    {"Temporal Gain", 'P', 0, 100, 33, 0},  {"Extended Bass Level", 'P', 0, 100, 50, 0},
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

std::string Key(const char* tail) {
    return std::string("LVHDX-") + tail;
}

int32_t Read(IORVDSP* p, const std::string& key) {
    int32_t v = -123456;
    EXPECT_TRUE(p->GetParameter(key.c_str(), &v)) << key;
    return v;
}

std::string ReadEnum(IORVDSP* p, const std::string& key) {
    const char* v = nullptr;
    EXPECT_TRUE(p->GetParameterEnum(key.c_str(), &v)) << key;
    return v != nullptr ? v : "";
}

// Every readable value of a process, plain rows as integers and enumerations as entry keys.
std::vector<std::string> Values(IORVDSP* p) {
    std::vector<std::string> out;
    for (const Expected& e : kRows) {
        const std::string key = Key(e.key);
        if (e.kind == 'E')
            out.push_back(key + "=" + ReadEnum(p, key));
        else
            out.push_back(key + "=" + std::to_string(Read(p, key)));
    }
    return out;
}

// A level-varying stereo signal with bass and mids, block by block.
void FillMusic(HostBlock& b, uint32_t block, float rate = 48000.0f) {
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint32_t n = block * kFrames + i;
        const float t = static_cast<float>(n) / rate;
        const float level = 0.3f + 0.25f * std::sin(6.2831853f * 0.7f * t);
        b[0][i] =
            level * (std::sin(6.2831853f * 70.0f * t) + 0.4f * std::sin(6.2831853f * 900.0f * t));
        b[1][i] =
            level * (std::sin(6.2831853f * 110.0f * t) + 0.3f * std::sin(6.2831853f * 2300.0f * t));
    }
}

// Runs blocks of the music signal through p; the output of every block, both sides.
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

ProcessPtr Ready(uint32_t rate = 48000) {
    ProcessPtr p = CreateProcess(kName);
    EXPECT_TRUE(p);
    if (p) {
        EXPECT_TRUE(p->Initialize(2, rate));
    }
    return p;
}

TEST(Lvhdx, CreatesUnderItsExactNameWithItsFrameCountsAndVersions) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->GetName(), kName);
    EXPECT_FALSE(CreateProcess("orv lowvo hdx"));
    EXPECT_FALSE(CreateProcess("ORV Lowvo HDX "));
    EXPECT_FALSE(CreateProcess("ORV Lowvo"));
    EXPECT_EQ(p->GetInputFrames(), 256u);
    EXPECT_EQ(p->GetOutputFrames(), 0u);
    EXPECT_EQ(p->GetVersion(), 0x02000700u);
    EXPECT_EQ(p->GetLibraryVersion(), 0x02000200u);
    const ORVParamDescriptor* rows = nullptr;
    EXPECT_EQ(p->GetFixedParameterDescriptors(&rows), 0u);
    // No state blob: the adaptive state moves only between two live processes.
    uint32_t size = 7;
    EXPECT_FALSE(p->GetState(nullptr, &size));
    EXPECT_EQ(size, 7u);
}

TEST(Lvhdx, PublishesTwelveRowsWithTheirKeysTypesRangesAndEntries) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    const ORVParamDescriptor* rows = nullptr;
    ASSERT_EQ(p->GetParameterDescriptors(&rows), kRowCount);
    ASSERT_NE(rows, nullptr);
    for (size_t i = 0; i < kRowCount; ++i) {
        const ORVParamDescriptor& r = rows[i];
        const Expected& e = kRows[i];
        SCOPED_TRACE(e.key);
        ASSERT_EQ(std::string(r.key), Key(e.key));
        ExpectRow(r, {e.kind, e.min, e.max, e.def, e.enumCount});
    }
    auto entries = [&](size_t row) {
        std::vector<std::string> keys;
        for (uint32_t j = 0; j < rows[row].enumCount; ++j) keys.emplace_back(rows[row].enumKeys[j]);
        return keys;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(entries(3), (V{"LVHDX-Mono", "LVHDX-Stereo"}));
    EXPECT_EQ(entries(4), (V{"LVHDX-40Hz", "LVHDX-60Hz", "LVHDX-100Hz", "LVHDX-120Hz",
                             "LVHDX-150Hz", "LVHDX-200Hz", "LVHDX-250Hz", "LVHDX-300Hz",
                             "LVHDX-400Hz", "LVHDX-500Hz", "LVHDX-600Hz", "LVHDX-Custom"}));
}

// The process starts from the engine's own settings, not from the rows' defaults: Enable,
// Bypass Gain, High Pass Ratio and Extended Bass Level read back other values than their rows
// advertise.
TEST(Lvhdx, FreshProcessReadsBackTheEngineSettingsRatherThanTheRowDefaults) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    const std::vector<std::string> fresh = Values(p.get());
    const std::vector<std::string> want = {
        "LVHDX-Process Enable=1",         "LVHDX-Input Gain=-60",
        "LVHDX-Bypass Gain=-30",          "LVHDX-Mode=LVHDX-Stereo",
        "LVHDX-Speaker Size=LVHDX-120Hz", "LVHDX-High Pass Order=4",
        "LVHDX-Dynamics Level=30",        "LVHDX-Bass Level=33",
        "LVHDX-Custom Freq=100",          "LVHDX-High Pass Ratio=50",
        "LVHDX-Temporal Gain=33",         "LVHDX-Extended Bass Level=80",
    };
    EXPECT_EQ(fresh, want);
    // Initialising keeps every setting.
    ASSERT_TRUE(p->Initialize(2, 44100));
    EXPECT_EQ(Values(p.get()), want);
}

TEST(Lvhdx, ValuesOutsideARowAndWrongFormsAreRefusedAndChangeNothing) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    const std::vector<std::string> before = Values(p.get());
    const int32_t kIntMin = std::numeric_limits<int32_t>::min(),
                  kIntMax = std::numeric_limits<int32_t>::max();
    for (const Expected& e : kRows) {
        const std::string key = Key(e.key);
        SCOPED_TRACE(key);
        if (e.kind == 'E') {
            EXPECT_FALSE(p->SetParameter(key.c_str(), 0));
            int32_t v = 5;
            EXPECT_FALSE(p->GetParameter(key.c_str(), &v));
            EXPECT_EQ(v, 5);
            for (const char* entry :
                 {"", "LVHDX-Stereo ", "Stereo", "LVHDX-700Hz", "LVHDX-Custom Size"}) {
                EXPECT_FALSE(p->SetParameterEnum(key.c_str(), entry)) << entry;
            }
            continue;
        }
        for (int32_t v : {e.min - 1, e.max + 1, kIntMin, kIntMax})
            EXPECT_FALSE(p->SetParameter(key.c_str(), v)) << v;
        EXPECT_FALSE(p->SetParameterEnum(key.c_str(), "LVHDX-Mono"));
    }
    EXPECT_EQ(Values(p.get()), before);
}

TEST(Lvhdx, EnumeratedRowsTakeEveryEntryByKey) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    const ORVParamDescriptor* rows = nullptr;
    ASSERT_EQ(p->GetParameterDescriptors(&rows), kRowCount);
    for (size_t row : {size_t{3}, size_t{4}}) {
        for (uint32_t j = 0; j < rows[row].enumCount; ++j) {
            ASSERT_TRUE(p->SetParameterEnum(rows[row].key, rows[row].enumKeys[j]))
                << rows[row].enumKeys[j];
            EXPECT_EQ(ReadEnum(p.get(), rows[row].key), rows[row].enumKeys[j]);
        }
    }
}

// Percent rows divide by 100 on the way in and multiply on the way out in single precision:
// every step reads back as set.
TEST(Lvhdx, PercentRowsReadBackExactlyAsSet) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    for (const Expected& e : kRows) {
        if (e.kind != 'P') continue;
        const std::string key = Key(e.key);
        for (int32_t v = e.min; v <= e.max; ++v) {
            ASSERT_TRUE(p->SetParameter(key.c_str(), v)) << key << " " << v;
            ASSERT_EQ(Read(p.get(), key), v) << key;
        }
    }
}

// Decibel rows go through 10^(dB/20) and back through 20 log10, whose last bits differ between
// maths libraries: each reads back within one step of what was set.
TEST(Lvhdx, DecibelRowsReadBackWithinOneStep) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    for (const char* tail : {"Input Gain", "Bypass Gain"}) {
        const std::string key = Key(tail);
        for (int32_t v = -400; v <= 0; ++v) {
            ASSERT_TRUE(p->SetParameter(key.c_str(), v)) << key << " " << v;
            ASSERT_LE(std::abs(Read(p.get(), key) - v), 1) << key << " " << v;
        }
    }
    // Integer rows read back exactly.
    for (int32_t v = 1; v <= 8; ++v) {
        ASSERT_TRUE(p->SetParameter("LVHDX-High Pass Order", v));
        EXPECT_EQ(Read(p.get(), "LVHDX-High Pass Order"), v);
    }
    for (int32_t v : {40, 41, 99, 333, 599, 600}) {
        ASSERT_TRUE(p->SetParameter("LVHDX-Custom Freq", v));
        EXPECT_EQ(Read(p.get(), "LVHDX-Custom Freq"), v);
    }
}

TEST(Lvhdx, InitializeRefusesEveryOtherRateAndKeepsTheLastGoodOne) {
    const std::vector<float> reference = RunBlocks(Ready(44100).get(), 12);
    for (uint32_t rate : {0u, 8000u, 22050u, 44099u, 44101u, 88200u, 96000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rate);
        ProcessPtr p = Ready(44100);
        ASSERT_TRUE(p);
        const std::vector<std::string> before = Values(p.get());
        EXPECT_FALSE(p->Initialize(2, rate));
        EXPECT_EQ(Values(p.get()), before);
        // Still running at 44100 Hz, exactly as a process that was never asked.
        EXPECT_EQ(RunBlocks(p.get(), 12), reference);
    }
}

TEST(Lvhdx, StereoBlocksAreRefusedUntouchedUntilARateIsAccepted) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    // Before Initialize the process has no channels and copies its input.
    HostBlock in(2, kFrames, 0.25f), out(2, kFrames, 9.0f);
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);

    for (uint32_t rate : {0u, 96000u}) {
        EXPECT_FALSE(p->Initialize(2, rate));
        HostBlock o(2, kFrames, 9.0f);
        EXPECT_FALSE(p->Process(in.list(), o.list(), kFrames, nullptr)) << rate;
        for (int c = 0; c < 2; ++c) {
            for (float v : o[c]) ASSERT_EQ(v, 9.0f);
        }
        // In place too.
        HostBlock io(2, kFrames, 0.5f);
        EXPECT_FALSE(p->Process(io.list(), io.list(), kFrames, nullptr));
        for (int c = 0; c < 2; ++c) {
            for (float v : io[c]) ASSERT_EQ(v, 0.5f);
        }
    }
    ASSERT_TRUE(p->Initialize(2, 32000));
    HostBlock o(2, kFrames, 9.0f);
    EXPECT_TRUE(p->Process(in.list(), o.list(), kFrames, nullptr));
}

TEST(Lvhdx, BlocksOfAnotherLengthAreRefusedUntouched) {
    ProcessPtr p = Ready();
    ASSERT_TRUE(p);
    for (uint32_t frames : {1u, 64u, 255u, 257u, 512u}) {
        HostBlock in(2, frames, 0.25f), out(2, frames, 9.0f);
        EXPECT_FALSE(p->Process(in.list(), out.list(), frames, nullptr)) << frames;
        for (int c = 0; c < 2; ++c) {
            for (float v : out[c]) ASSERT_EQ(v, 9.0f);
        }
    }
}

TEST(Lvhdx, ProcessesEveryRateWithFortySamplesOfLatency) {
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        ProcessPtr p = Ready(rate);
        ASSERT_TRUE(p);
        HostBlock in(2, kFrames), out(2, kFrames, 9.0f);
        FillMusic(in, 0, static_cast<float>(rate));
        ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
        double energy = 0.0;
        for (uint32_t i = 0; i < kFrames; ++i) {
            if (i < 40) {
                ASSERT_EQ(out[0][i], 0.0f) << i;
                ASSERT_EQ(out[1][i], 0.0f) << i;
            }
            ASSERT_TRUE(std::isfinite(out[0][i]) && std::isfinite(out[1][i]));
            energy += static_cast<double>(out[0][i]) * out[0][i];
        }
        EXPECT_GT(energy, 0.0);
        // The disabled path is the same delay times the bypass gain (-6 dB here).
        ASSERT_TRUE(p->SetParameter("LVHDX-Process Enable", 0));
        ASSERT_TRUE(p->SetParameter("LVHDX-Bypass Gain", -60));
        const float g = std::pow(10.0f, -0.3f);
        HostBlock in2(2, kFrames), out2(2, kFrames);
        FillMusic(in2, 1, static_cast<float>(rate));
        ASSERT_TRUE(p->Process(in2.list(), out2.list(), kFrames, nullptr));
        for (uint32_t i = 40; i < kFrames; ++i) {
            ASSERT_FLOAT_EQ(out2[0][i], in2[0][i - 40] * g) << i;
            ASSERT_FLOAT_EQ(out2[1][i], in2[1][i - 40] * g) << i;
        }
    }
}

// The long-term analysis moves between two extended bass processes and from no other kind.
TEST(Lvhdx, AdaptiveStateCopiesBetweenTwoInstancesOnlyAndAfterInitialize) {
    // A process that has run long enough to have a history, and two fresh ones.
    ProcessPtr seasoned = Ready();
    ASSERT_TRUE(seasoned);
    RunBlocks(seasoned.get(), 200);
    ProcessPtr fresh = Ready(), copied = Ready();
    ASSERT_TRUE(copied->CopyStateFrom(seasoned.get()));
    const std::vector<float> a = RunBlocks(fresh.get(), 20, 200),
                             b = RunBlocks(copied.get(), 20, 200);
    EXPECT_NE(a, b);

    // Initialize starts the analysis again: the copied state is gone.
    ProcessPtr lost = Ready();
    ASSERT_TRUE(lost->CopyStateFrom(seasoned.get()));
    ASSERT_TRUE(lost->Initialize(2, 48000));
    EXPECT_EQ(RunBlocks(lost.get(), 20, 200), a);

    // Every other kind of process is refused both ways, and nothing changes.
    std::vector<std::string> names;
    HostLib().enumProcesses(
        [](const char* n, void* c) { static_cast<std::vector<std::string>*>(c)->push_back(n); },
        &names);
    int others = 0;
    for (const std::string& name : names) {
        if (name == kName) continue;
        ProcessPtr other = CreateProcess(name.c_str());
        if (!other) continue;
        ++others;
        other->Initialize(2, 48000);
        ProcessPtr target = Ready();
        EXPECT_FALSE(target->CopyStateFrom(other.get())) << name;
        EXPECT_FALSE(other->CopyStateFrom(target.get())) << name;
        EXPECT_EQ(RunBlocks(target.get(), 20, 200), a) << name;
    }
    EXPECT_GE(others, 4);
    ProcessPtr target = Ready();
    EXPECT_FALSE(target->CopyStateFrom(nullptr));
}

}  // namespace
