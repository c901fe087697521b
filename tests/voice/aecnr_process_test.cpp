// The voice process on the stand-in audio back end: echo played through a room into the
// microphones while the same far end is captured from the loopback stream is cancelled; the
// queues, the latency, the far-end downmix and backlog, and every refusal.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/alloc_probe.h"
#include "voice/ORVTech_AECNR.h"
#include "voice/aec_room.h"
#include "voice/standin_fixture.h"

namespace {

constexpr uint32_t kLatency = 384;

// Host lists of two channels over the caller's sample vectors.
struct Lists {
    std::vector<float> in0, in1, out0, out1;
    ORVChannelBuffer i[2], o[2];
    explicit Lists(uint32_t frames, float outFill = 0.0f)
        : in0(frames), in1(frames), out0(frames, outFill), out1(frames, outFill) {
        i[0] = {in0.data(), 0, 0, &i[1]};
        i[1] = {in1.data(), 1, 0, nullptr};
        o[0] = {out0.data(), 0, 0, &o[1]};
        o[1] = {out1.data(), 1, 0, nullptr};
    }
};

// Runs the microphones through p in blocks of `frames`; before each block, feed(start, n)
// may queue what the device plays during it. Returns output 0 (output 1 checked equal).
std::vector<float> Drive(ORVTech_AECNR& p, const std::vector<float>& m1,
                         const std::vector<float>& m2, uint32_t frames,
                         const std::function<void(size_t, uint32_t)>& feed = {}) {
    std::vector<float> y(m1.size(), 0.0f);
    for (size_t pos = 0; pos < m1.size(); pos += frames) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames, m1.size() - pos));
        Lists l(n);
        std::copy(m1.begin() + pos, m1.begin() + pos + n, l.in0.begin());
        std::copy(m2.begin() + pos, m2.begin() + pos + n, l.in1.begin());
        if (feed) feed(pos, n);
        EXPECT_TRUE(p.Process(l.i, l.o, n, nullptr));
        EXPECT_EQ(l.out0, l.out1);
        std::copy(l.out0.begin(), l.out0.end(), y.begin() + pos);
    }
    return y;
}

// A microphone signal: sines on exact bins of the 256-point frame (which the engine passes
// whole) over white noise 20 dB down (which tells a delay from that delay plus 256).
std::vector<float> Mic(size_t n, uint32_t seed) {
    std::vector<float> x = echoroom_Source(echoroom_Kind::kWhite, n, 0.015, seed);
    const int bins[5] = {5, 16, 33, 47, 90};
    for (int k = 0; k < 5; ++k) {
        const int bin = bins[k] + static_cast<int>(seed % 3);
        for (size_t i = 0; i < n; ++i) {
            x[i] += 0.1f * static_cast<float>(std::sin(
                               2 * 3.14159265358979323846 * bin * (i % 256) / 256.0 + seed + k));
        }
    }
    return x;
}

// Error of y against the microphone mean delayed by 384, in dB below the mean, from `from`.
double DelayedMeanErrorDb(const std::vector<float>& y, const std::vector<float>& m1,
                          const std::vector<float>& m2, size_t from) {
    double err = 0, ref = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double want = 0.5 * (m1[i - kLatency] + m2[i - kLatency]);
        err += (y[i] - want) * (y[i] - want);
        ref += want * want;
    }
    return 10 * std::log10(err / ref);
}

// ERLE: the echo at the microphones (as it reaches the output, 384 samples later) against what
// is left of it.
double ErleDb(const std::vector<float>& mic, const std::vector<float>& y, size_t from, size_t to) {
    double e = 0, r = 0;
    for (size_t i = from; i < to; ++i) {
        e += static_cast<double>(mic[i - kLatency]) * mic[i - kLatency];
        r += static_cast<double>(y[i]) * y[i];
    }
    return 10 * std::log10(e / r);
}

// --- Echo cancelling through the captured far end -------------------------------------------

struct EchoCase {
    const char* name;
    echoroom_Kind kind;
    uint32_t mixRate;
    uint16_t mixChannels;
    double minErle;  // dB over the last four of eight seconds
};

// A far end plays through a 1500-tap room (200-sample bulk delay, microphone noise 30 dB below
// the echo) into both microphones, and the loopback stream captures the same far end: at
// 16000 Hz mono (copied), or at 48000 Hz stereo through the resampler. With the canceller on
// the echo is removed; with it off nothing is.
TEST(AecNrProcess, CancelsTheEchoOfTheCapturedFarEnd) {
    const EchoCase cases[] = {
        {"white, 16000 Hz mono loopback", echoroom_Kind::kWhite, 16000, 1, 18.0},
        {"speech, 16000 Hz mono loopback", echoroom_Kind::kSpeech, 16000, 1, 16.0},
        {"white, 48000 Hz stereo loopback", echoroom_Kind::kWhite, 48000, 2, 18.0},
        {"speech, 48000 Hz stereo loopback", echoroom_Kind::kSpeech, 48000, 2, 16.0},
    };
    const size_t n = 8 * 16000;
    for (const EchoCase& c : cases) {
        const Room r = MakeRoom(c.kind, n, 200, 1500, 11);
        // What the device plays at its own rate: the 16000 Hz far end, linearly upsampled.
        const uint32_t up = c.mixRate / 16000;
        std::vector<float> played;
        for (size_t j = 0; j < n; ++j) {
            const float a = r.far[j], b = j + 1 < n ? r.far[j + 1] : 0.0f;
            for (uint32_t k = 0; k < up; ++k) {
                const float v = a + (b - a) * static_cast<float>(k) / static_cast<float>(up);
                for (uint16_t ch = 0; ch < c.mixChannels; ++ch) played.push_back(v);
            }
        }
        for (int enable : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (enable ? ", canceller on" : ", canceller off"));
            StandInScope s;
            s.audio.devicePresent = true;
            s.audio.SetFloatMix(c.mixRate, c.mixChannels);
            ORVTech_AECNR p;
            ASSERT_TRUE(p.SetParameter("AECNR-Process Enable", enable));
            ASSERT_TRUE(p.Initialize(2, 16000));
            ASSERT_NE(p.Capture()->captureClient, nullptr);
            const size_t perFrame = static_cast<size_t>(up) * c.mixChannels;
            const std::vector<float> y = Drive(p, r.mic, r.mic, 128, [&](size_t pos, uint32_t len) {
                std::vector<float> chunk(
                    played.begin() + static_cast<std::ptrdiff_t>(pos * perFrame),
                    played.begin() + static_cast<std::ptrdiff_t>((pos + len) * perFrame));
                s.audio.Play(chunk, c.mixChannels, static_cast<uint32_t>(len * up));
            });
            const double erle = ErleDb(r.mic, y, 4 * 16000, n);
            std::printf("[ erle   ] %s, canceller %s: %.1f dB\n", c.name, enable ? "on" : "off",
                        erle);
            if (enable) {
                EXPECT_GT(erle, c.minErle);
            } else {
                EXPECT_LT(std::fabs(erle), 0.5);
            }
        }
    }
}

// --- Queues and latency ---------------------------------------------------------------------

TEST(AecNrProcess, LatencyIs384ForEveryFrameCountAndChannelCount) {
    StandInScope s;
    const size_t n = 12000;
    const std::vector<float> m1 = Mic(n, 3), m2 = Mic(n, 4);
    for (uint32_t channels : {0u, 1u, 2u, 8u, 0xFFFFFFFFu}) {
        for (uint32_t frames : {1u, 63u, 128u, 200u, 256u, 1000u, 4096u}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(frames) +
                         " frames");
            ORVTech_AECNR p;
            ASSERT_TRUE(p.Initialize(channels, 16000));
            const std::vector<float> y = Drive(p, m1, m2, frames);
            for (size_t i = 0; i < 256; ++i) ASSERT_EQ(y[i], 0.0f) << i;
            EXPECT_LT(DelayedMeanErrorDb(y, m1, m2, 1000), -30.0);
            EXPECT_LE(p.MicQueued(), 256u + 128u);
            EXPECT_LE(p.OutputQueued(), 256u + 128u);
        }
    }
}

TEST(AecNrProcess, PrimingUsesAChannelFactorOfOneOrTwo) {
    StandInScope s;
    struct Case {
        uint32_t channels, factor;
    };
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{0xFFFFFFFFu, 2}}) {
        ORVTech_AECNR p;
        ASSERT_TRUE(p.Initialize(c.channels, 16000));
        EXPECT_EQ(p.ChannelFactor(), c.factor);
        EXPECT_EQ(p.MicQueued(), 256u);
        EXPECT_EQ(p.ReferenceQueue().Size(), 128u * c.factor);
        // The first block of 128 runs the engine once per factor; later ones once.
        Lists l(128);
        ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
        EXPECT_EQ(p.OutputQueued(), 128u * (c.factor - 1));
        EXPECT_EQ(p.MicQueued(), 384u - 128u * c.factor);
        ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
        EXPECT_EQ(p.OutputQueued(), 128u * (c.factor - 1));
        // Initialize again: the queues start over.
        ASSERT_TRUE(p.Initialize(c.channels, 16000));
        EXPECT_EQ(p.MicQueued(), 256u);
        EXPECT_EQ(p.ReferenceQueue().Size(), 128u * c.factor);
        EXPECT_EQ(p.OutputQueued(), 0u);
    }
}

// --- The far end ----------------------------------------------------------------------------

// Queues one packet of `frames` frames of the mix's channel count, channel c holding value(c).
void QueuePacket(ORVStandInAudio& a, uint32_t frames, uint32_t channels,
                 const std::function<float(uint32_t, uint32_t)>& value, DWORD flags = 0) {
    ORVStandInAudio::Packet p;
    p.frames = frames;
    p.flags = flags;
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) p.data.push_back(value(i, c));
    }
    a.QueuePacket(p);
}

// A started process whose first block has run (the backlog before it is dropped).
struct Started {
    StandInScope s;
    ORVTech_AECNR p;
    Lists l{128};
    Started(uint32_t rate, uint16_t channels) {
        s.audio.devicePresent = true;
        s.audio.SetFloatMix(rate, channels);
        EXPECT_TRUE(p.Initialize(2, 16000));
        EXPECT_NE(p.Capture()->captureClient, nullptr);
        EXPECT_TRUE(s.audio.started);
        EXPECT_TRUE(p.Process(l.i, l.o, 128, nullptr));
    }
    // After one more block of 128 the reference queue holds that block's far end at 0 ... 127.
    std::vector<float> NextReference() {
        EXPECT_TRUE(p.Process(l.i, l.o, 128, nullptr));
        std::vector<float> r;
        for (uint32_t i = 0; i < p.ReferenceQueue().Size(); ++i)
            r.push_back(p.ReferenceQueue().At(i));
        return r;
    }
};

TEST(AecNrProcess, TheFarEndIsTheMeanOfTheFirstTwoChannelsOfEachFrame) {
    for (uint16_t ch : {1, 2, 6}) {
        SCOPED_TRACE(ch);
        Started t(16000, ch);
        QueuePacket(t.s.audio, 128, ch, [](uint32_t i, uint32_t c) {
            return c == 0 ? 0.001f * i : c == 1 ? 0.2f : 5.0f;
        });
        const std::vector<float> r = t.NextReference();
        ASSERT_EQ(r.size(), 128u);
        for (uint32_t i = 0; i < 128; ++i) {
            const float want = ch == 1 ? 0.001f * i : (0.001f * i + 0.2f) * 0.5f;
            ASSERT_EQ(r[i], want) << i;
        }
    }
}

// A 6-channel packet cut at 16384 floats ends in a partial frame: it is dropped, the packet
// is used up and the queue empties; non-finite samples become 0.
TEST(AecNrProcess, APartialTrailingFrameIsDroppedAndNonFiniteSamplesBecomeZero) {
    {
        Started t(16000, 6);
        QueuePacket(t.s.audio, 3000, 6, [](uint32_t, uint32_t) { return 0.1f; });
        ASSERT_TRUE(t.p.Process(t.l.i, t.l.o, 128, nullptr));
        ASSERT_EQ(t.p.Packets().size(), 1u);
        // 2730 whole frames and 4 floats, cut to 128 + 2048 frames, less the 128 taken.
        EXPECT_EQ(ORVLoopbackCapture::CountQueuedSamples(t.p.Packets()), 6u * 2048u + 4u);
        for (int b = 0; b < 25; ++b) ASSERT_TRUE(t.p.Process(t.l.i, t.l.o, 128, nullptr));
        EXPECT_TRUE(t.p.Packets().empty());
    }
    {
        Started t(16000, 2);
        const float nan = std::numeric_limits<float>::quiet_NaN(),
                    inf = std::numeric_limits<float>::infinity();
        QueuePacket(t.s.audio, 128, 2, [&](uint32_t i, uint32_t c) {
            if (i == 5) return c == 0 ? nan : 0.4f;
            if (i == 6) return inf;
            return 0.2f;
        });
        const std::vector<float> r = t.NextReference();
        ASSERT_EQ(r.size(), 128u);
        EXPECT_EQ(r[4], 0.2f);
        EXPECT_EQ(r[5], 0.2f);
        EXPECT_EQ(r[6], 0.0f);
    }
}

TEST(AecNrProcess, TheFarEndBacklogIsBoundedAndWhatPrecedesTheFirstBlockIsDropped) {
    StandInScope s;
    s.audio.devicePresent = true;
    s.audio.SetFloatMix(16000, 1);
    ORVTech_AECNR p;
    ASSERT_TRUE(p.Initialize(1, 16000));
    s.audio.Play(std::vector<float>(10000, 0.3f), 1, 1000);
    Lists l(128);
    ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
    EXPECT_TRUE(p.Packets().empty());
    for (uint32_t i = 0; i < p.ReferenceQueue().Size(); ++i)
        EXPECT_EQ(p.ReferenceQueue().At(i), 0.0f);
    // Later, at most the request plus 2048 frames stay queued before the block takes its own.
    s.audio.Play(std::vector<float>(10000, 0.3f), 1, 1000);
    ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
    EXPECT_EQ(ORVLoopbackCapture::CountQueuedSamples(p.Packets()), 2048u);
    // A new Initialize starts without the old stream's packets.
    ASSERT_TRUE(p.Initialize(1, 16000));
    EXPECT_TRUE(p.Packets().empty());
    for (int i = 0; i < 100; ++i) {
        s.audio.Play(std::vector<float>(1000, 0.3f), 1, 250);
        ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
        ASSERT_LE(ORVLoopbackCapture::CountQueuedSamples(p.Packets()), 2048u);
    }
}

// Without enough captured far end for a block, the block's reference is silence and the packets
// wait for the next block.
TEST(AecNrProcess, EveryBlockAddsExactlyItsFramesToTheReference) {
    Started t(16000, 1);
    QueuePacket(t.s.audio, 100, 1, [](uint32_t, uint32_t) { return 0.5f; });
    std::vector<float> r = t.NextReference();
    ASSERT_EQ(r.size(), 128u);
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(ORVLoopbackCapture::CountQueuedSamples(t.p.Packets()), 100u);
    QueuePacket(t.s.audio, 100, 1, [](uint32_t, uint32_t) { return 0.25f; });
    r = t.NextReference();
    ASSERT_EQ(r.size(), 128u);
    EXPECT_EQ(r[99], 0.5f);
    EXPECT_EQ(r[100], 0.25f);
    EXPECT_EQ(ORVLoopbackCapture::CountQueuedSamples(t.p.Packets()), 72u);
    // A packet left with one frame keeps it for the next block.
    QueuePacket(t.s.audio, 57, 1, [](uint32_t, uint32_t) { return 0.125f; });
    r = t.NextReference();
    EXPECT_EQ(r[127], 0.125f);
    ASSERT_EQ(ORVLoopbackCapture::CountQueuedSamples(t.p.Packets()), 1u);
    QueuePacket(t.s.audio, 127, 1, [](uint32_t, uint32_t) { return 0.75f; });
    r = t.NextReference();
    EXPECT_EQ(r[0], 0.125f);
    EXPECT_EQ(r[1], 0.75f);
}

TEST(AecNrProcess, CaptureFailuresLeaveTheProcessRunningOnASilentFarEnd) {
    for (const char* call : {"GetBuffer", "ProcessOutput", "GetNextPacketSize"}) {
        SCOPED_TRACE(call);
        Started t(48000, 2);
        t.s.audio.Fail(call, E_FAIL);
        QueuePacket(t.s.audio, 480, 2, [](uint32_t, uint32_t) { return 0.5f; });
        QueuePacket(t.s.audio, 480, 2, [](uint32_t, uint32_t) { return 0.5f; });
        const size_t before = t.s.audio.Count("GetBuffer");
        const std::vector<float> r = t.NextReference();
        EXPECT_TRUE(t.p.Packets().empty());
        EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return v == 0.0f; }));
        EXPECT_LE(t.s.audio.Count("GetBuffer") - before, 2u);
    }
}

// --- Refusals and list shapes ---------------------------------------------------------------

TEST(AecNrProcess, RefusedBlocksChangeNothing) {
    StandInScope s;
    s.audio.devicePresent = true;
    s.audio.SetFloatMix(16000, 1);
    ORVTech_AECNR p;
    Lists l(128, 9.0f);
    l.in0.assign(128, 0.5f);
    EXPECT_FALSE(p.Process(l.i, l.o, 128, nullptr));  // before Initialize
    EXPECT_EQ(l.out0[0], 9.0f);
    ASSERT_TRUE(p.Initialize(2, 16000));
    EXPECT_FALSE(p.Process(nullptr, l.o, 128, nullptr));
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        l.in1[77] = bad;
        s.audio.calls.clear();
        EXPECT_FALSE(p.Process(l.i, l.o, 128, nullptr));
        EXPECT_EQ(p.MicQueued(), 256u);
        EXPECT_EQ(p.ReferenceQueue().Size(), 256u);
        EXPECT_EQ(s.audio.Count("GetNextPacketSize"), 0u);
        EXPECT_TRUE(std::all_of(l.out0.begin(), l.out0.end(), [](float v) { return v == 9.0f; }));
        EXPECT_TRUE(std::all_of(l.out1.begin(), l.out1.end(), [](float v) { return v == 9.0f; }));
    }
    l.in1[77] = 0.0f;
    EXPECT_TRUE(p.Process(l.i, l.o, 128, nullptr));
}

TEST(AecNrProcess, AllocationFailuresAreRefusalsThatKeepTheProcessAsItWas) {
    StandInScope s;
    s.audio.devicePresent = true;
    s.audio.SetFloatMix(16000, 1);
    ORVTech_AECNR p;
    ASSERT_TRUE(p.Initialize(2, 16000));
    const ORVLoopbackCapture* capture = p.Capture();
    bool ok = true;
    {
        alloc_probe::FailScope failing;
        ok = p.Initialize(1, 16000);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(p.Capture(), capture);
    EXPECT_EQ(p.ChannelFactor(), 2u);
    Lists l(128, 9.0f);
    ASSERT_TRUE(p.Process(l.i, l.o, 128, nullptr));
    QueuePacket(s.audio, 128, 1, [](uint32_t, uint32_t) { return 0.5f; });
    l.out0.assign(128, 9.0f);
    const uint32_t queued = p.MicQueued();
    {
        alloc_probe::FailScope failing;
        ok = p.Process(l.i, l.o, 128, nullptr);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(l.out0[0], 9.0f);
    EXPECT_EQ(p.MicQueued(), queued);
}

// The host callback for the list-shape cases: counts calls.
void CountCall(ORVChannelBuffer*, uint32_t, void* context) {
    ++*static_cast<int*>(context);
}

TEST(AecNrProcess, ListsOfAnyShapeReadMissingDataAsZerosAndWriteOnlyWhatExists) {
    StandInScope s;
    const size_t n = 128 * 30;
    const std::vector<float> m = Mic(n, 8), zeros(n, 0.0f);
    struct Case {
        const char* name;
        bool secondInput, secondInputData, secondOutput, firstOutputData;
        bool noOutputListOnOddBlocks = false;
    };
    const Case cases[] = {
        {"one input member", false, false, true, true},
        {"second input without data", true, false, true, true},
        {"one output member", true, true, false, true},
        {"first output without data", true, true, true, false},
        {"no output list on odd blocks", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ORVTech_AECNR p;
        ASSERT_TRUE(p.Initialize(2, 16000));
        std::vector<float> y(n);
        int calls = 0;
        ORVProcessCallback cb = {CountCall, &calls};
        for (size_t pos = 0; pos < n; pos += 128) {
            Lists l(128, 9.0f);
            std::copy(m.begin() + pos, m.begin() + pos + 128, l.in0.begin());
            std::copy(m.begin() + pos, m.begin() + pos + 128, l.in1.begin());
            if (!c.secondInput) l.i[0].next = nullptr;
            if (!c.secondInputData) l.i[1].data = nullptr;
            if (!c.secondOutput) l.o[0].next = nullptr;
            if (!c.firstOutputData) l.o[0].data = nullptr;
            const bool noList = c.noOutputListOnOddBlocks && (pos / 128) % 2 == 1;
            ASSERT_TRUE(p.Process(l.i, noList ? nullptr : l.o, 128, &cb));
            if (noList) {
                // Nothing is written, and the block's output is passed over: the next block's
                // output is still the microphones 384 samples earlier.
                ++calls;
                for (size_t i = 0; i < 128; ++i)
                    y[pos + i] = pos + i < kLatency ? 0.0f : m[pos + i - kLatency];
                continue;
            }
            auto untouched = [](const std::vector<float>& v) {
                return std::all_of(v.begin(), v.end(), [](float x) { return x == 9.0f; });
            };
            EXPECT_TRUE(c.secondOutput || untouched(l.out1));
            EXPECT_TRUE(c.firstOutputData || untouched(l.out0));
            std::copy(c.firstOutputData ? l.out0.begin() : l.out1.begin(),
                      c.firstOutputData ? l.out0.end() : l.out1.end(), y.begin() + pos);
        }
        EXPECT_EQ(calls, c.firstOutputData ? 30 : 0);
        // One member feeds both microphones; a member without data is silence.
        const bool halved = c.secondInput && !c.secondInputData;
        EXPECT_LT(DelayedMeanErrorDb(y, m, halved ? zeros : m, 1000), -30.0);
    }
}

TEST(AecNrProcess, BlocksWithoutACapturedStreamAllocateNothing) {
    StandInScope s;
    ORVTech_AECNR p;
    ASSERT_TRUE(p.Initialize(2, 16000));
    Lists l(256);
    ASSERT_TRUE(p.Process(l.i, l.o, 256, nullptr));
    alloc_probe::Counter counter;
    for (int b = 0; b < 20; ++b) ASSERT_TRUE(p.Process(l.i, l.o, b % 2 ? 256 : 100, nullptr));
    EXPECT_EQ(counter.Allocations(), 0u);
}

TEST(AecNrProcess, WithoutASelectedBackEndThereIsNoPlaybackDeviceAndTheProcessRuns) {
    ORVTech_AECNR p;
    ASSERT_TRUE(p.Initialize(2, 16000));
    ASSERT_NE(p.Capture(), nullptr);
    EXPECT_EQ(p.Capture()->captureClient, nullptr);
    Lists l(128);
    EXPECT_TRUE(p.Process(l.i, l.o, 128, nullptr));
}

}  // namespace
#endif
