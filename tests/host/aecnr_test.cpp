// "ORV AEC/NR" as a host sees it: its table answers, its one parameter, and the cleaned
// output of its two microphones. Here no playback device is captured (Linux without a
// selected audio back end, Windows under wine), so the far end is silent: the process must
// still initialise and run. Under Windows every Initialize opens the loopback stream with its
// retries (about a second without a device), so the tests initialise only a few times.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_fixture.h"

namespace {

constexpr const char* kName = "ORV AEC/NR";
constexpr const char* kKey = "AECNR-Process Enable";
constexpr uint32_t kLatency = 384;
constexpr double kPi = 3.14159265358979323846;

void Collect(const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

TEST(AecNr, IsTheThirdProcessAndIsCreatedByItsExactNameOnly) {
    std::vector<std::string> names;
    HostLib().enumProcesses(Collect, &names);
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[2], kName);
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->GetName(), kName);
    for (const char* nearMiss : {"orv aec/nr", "ORV AEC/NR ", "ORV AEC", "AEC/NR"}) {
        EXPECT_FALSE(CreateProcess(nearMiss)) << nearMiss;
    }
}

TEST(AecNr, TableAnswersOneSharedFixedRowAndNoState) {
    ProcessPtr p = CreateProcess(kName), q = CreateProcess(kName);
    ASSERT_TRUE(p && q);
    EXPECT_EQ(p->GetVersion(), 0u);
    EXPECT_EQ(p->GetLibraryVersion(), 0u);
    EXPECT_EQ(p->GetInputFrames(), 128u);
    EXPECT_EQ(p->GetOutputFrames(), 0u);
    const ORVParamDescriptor* rows = nullptr;
    EXPECT_EQ(p->GetParameterDescriptors(&rows), 0u);
    const ORVParamDescriptor *a = nullptr, *b = nullptr;
    ASSERT_EQ(p->GetFixedParameterDescriptors(&a), 1u);
    ASSERT_EQ(q->GetFixedParameterDescriptors(&b), 1u);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a->key, kKey);
    EXPECT_EQ(a->min, 0);
    EXPECT_EQ(a->max, 1);
    EXPECT_EQ(a->defaultValue, 0);
    EXPECT_EQ(a->reserved, 0u);
    EXPECT_EQ(a->enumCount, 0u);
    EXPECT_EQ(a->enumKeys, nullptr);
    EXPECT_EQ(a->type, static_cast<uint32_t>(ORV_PARAM_INT));
    EXPECT_EQ(a->scale, 0.0f);

    uint8_t blob[8] = {};
    uint32_t size = sizeof blob;
    EXPECT_FALSE(p->GetState(blob, &size));
    EXPECT_FALSE(p->SetState(blob, 4));
    EXPECT_FALSE(p->CopyStateFrom(q.get()));
    EXPECT_FALSE(p->SetParameterEnum(kKey, "1"));
}

TEST(AecNr, TheEnableSwitchReadsBackAsZeroOrOneUnderAnyKeyContainingItsKey) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    int32_t v = -1;
    ASSERT_TRUE(p->GetParameter(kKey, &v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(p->SetParameter(kKey, 7));
    ASSERT_TRUE(p->GetParameter(kKey, &v));
    EXPECT_EQ(v, 1);
    const std::string decorated = std::string("<") + kKey + ">";
    EXPECT_TRUE(p->SetParameter(decorated.c_str(), 0));
    EXPECT_TRUE(p->GetParameter(decorated.c_str(), &v));
    EXPECT_EQ(v, 0);
    const std::string part = std::string(kKey).substr(0, std::strlen(kKey) - 1);
    EXPECT_FALSE(p->SetParameter(part.c_str(), 1));
    v = 5;
    EXPECT_FALSE(p->GetParameter(part.c_str(), &v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(p->SetParameter(nullptr, 1));
    EXPECT_FALSE(p->GetParameter(nullptr, &v));
    EXPECT_FALSE(p->GetParameter(kKey, nullptr));
    ASSERT_TRUE(p->GetParameter(kKey, &v));
    EXPECT_EQ(v, 0);
}

TEST(AecNr, ProcessBeforeInitializeIsRefusedAndLeavesTheOutputAlone) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    HostBlock in(2, 128, 0.25f), out(2, 128, 9.0f);
    EXPECT_FALSE(p->Process(in.list(), out.list(), 128, nullptr));
    EXPECT_EQ(out[0][0], 9.0f);
    EXPECT_EQ(out[1][127], 9.0f);
}

// What the callback saw, and the values it wrote into its side channel.
struct SideLog {
    int calls = 0;
    float* data = nullptr;
    uint32_t channel = 0;
    ORVChannelBuffer* next = reinterpret_cast<ORVChannelBuffer*>(1);
};

void Overwrite(ORVChannelBuffer* list, uint32_t frames, void* context) {
    SideLog* log = static_cast<SideLog*>(context);
    ++log->calls;
    log->data = list->data;
    log->channel = list->channel;
    log->next = list->next;
    for (uint32_t i = 0; i < frames; ++i) list->data[i] = -0.5f;
}

// Two microphones of independent noise through the process with the canceller off, for one
// and two channels: the output is their mean delayed by 384 samples (bins 0 and 128 cleared,
// samples 256 ... 383 carry a little onset leakage), both outputs carry it, and a callback sees
// output 0 as channel 7 and its writes stay there.
TEST(AecNr, OutputIsTheMicrophoneMeanDelayedBy384WithOrWithoutALoopbackStream) {
    ProcessPtr p = CreateProcess(kName);
    ASSERT_TRUE(p);
    const uint32_t n = 128, blocks = 48, total = n * blocks;
    std::vector<float> m1(total), m2(total);
    uint32_t s = 12345u;
    auto noise = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) /
               static_cast<float>(1 << 23);
    };
    for (uint32_t i = 0; i < total; ++i) {
        // Bin-16 and bin-40 sines (exactly periodic in 256 samples) plus noise.
        m1[i] = 0.3f * static_cast<float>(std::sin(2 * kPi * 16 * i / 256.0)) + 0.1f * noise();
        m2[i] = 0.2f * static_cast<float>(std::sin(2 * kPi * 40 * i / 256.0)) + 0.1f * noise();
    }
    for (uint32_t channels : {2u, 1u}) {
        SCOPED_TRACE(channels);
        ASSERT_TRUE(p->Initialize(channels, 16000));
        std::vector<float> y(total), y1(total);
        SideLog log;
        ORVProcessCallback cb = {Overwrite, &log};
        for (uint32_t b = 0; b < blocks; ++b) {
            HostBlock in(2, n), out(2, n);
            std::copy(m1.begin() + b * n, m1.begin() + (b + 1) * n, in[0].begin());
            std::copy(m2.begin() + b * n, m2.begin() + (b + 1) * n, in[1].begin());
            const bool withCallback = b == blocks - 1;
            ASSERT_TRUE(p->Process(in.list(), out.list(), n, withCallback ? &cb : nullptr));
            std::copy(out[1].begin(), out[1].end(), y1.begin() + b * n);
            if (withCallback) {
                EXPECT_EQ(log.calls, 1);
                EXPECT_EQ(log.data, out[0].data());
                EXPECT_EQ(log.channel, 7u);
                EXPECT_EQ(log.next, nullptr);
                EXPECT_TRUE(
                    std::all_of(out[0].begin(), out[0].end(), [](float v) { return v == -0.5f; }));
                std::copy(out[1].begin(), out[1].end(),
                          y.begin() + b * n);  // output 0 was overwritten
            } else {
                ASSERT_EQ(out[0], out[1]) << "block " << b;
                std::copy(out[0].begin(), out[0].end(), y.begin() + b * n);
            }
        }
        // Latency by correlation against the microphone mean.
        uint32_t best = 0;
        double bestCorr = -1;
        for (uint32_t lag = 0; lag <= 1000; ++lag) {
            double c = 0;
            for (uint32_t i = 1200; i < total; ++i) c += y[i] * 0.5 * (m1[i - lag] + m2[i - lag]);
            if (c > bestCorr) {
                bestCorr = c;
                best = lag;
            }
        }
        EXPECT_EQ(best, kLatency);
        // Only bins 0 and 128 are missing: the rest matches to well under a percent.
        double err = 0, ref = 0;
        for (uint32_t i = kLatency; i < total; ++i) {
            const double want = 0.5 * (m1[i - kLatency] + m2[i - kLatency]);
            err += (y[i] - want) * (y[i] - want);
            ref += want * want;
        }
        EXPECT_LT(10 * std::log10(err / ref), -25.0);
        // A fresh process starts from priming zeros (a second Initialize keeps the engine's
        // frame, so its first samples are the tail of the earlier stream).
        if (channels == 2) {
            for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(y[i], 0.0f) << i;
        }
        EXPECT_EQ(y, y1);
    }
}

}  // namespace
