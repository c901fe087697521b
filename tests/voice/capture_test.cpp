// The loopback capture and the resampler on the stand-in audio back end: the order of the
// platform calls, the retries, the format rules, the packet flags, and the resampler's
// contract. (The Windows build calls the system's own interfaces; these run on Linux.)
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voice/capture/ORVLoopbackCapture.h"
#include "voice/standin_fixture.h"

namespace {

using Calls = std::vector<std::string>;

// One successful attempt, in order. The enumerator is released as soon as it has given the
// endpoint, while the device is held until GetService has answered. Tests compare the whole log
// with this list, so an extra call fails them as surely as a missing one. No entry starts the
// stream, which is why the drain tests set started themselves.
const Calls kOpenCalls = {"CoCreateInstance(enumerator)",
                          "GetDefaultAudioEndpoint",
                          "Enumerator.Release",
                          "Activate",
                          "GetMixFormat",
                          "GetDevicePeriod",
                          "Initialize",
                          "GetService",
                          "Device.Release"};
// Old streaming resources are freed before the types change, and new ones are allocated only when
// both types are set. MoCreateMediaType appears twice because input and output each get a media
// type of their own, input first.
const Calls kConfigureCalls = {"CoCreateInstance(resampler)", "FreeStreamingResources",
                               "MoCreateMediaType",           "SetInputType",
                               "MoCreateMediaType",           "SetOutputType",
                               "AllocateStreamingResources"};

// The first list is taken by value, so appending leaves the shared constants unchanged for the
// other tests.
Calls Concat(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies at most the bytes that exist and leaves the rest zero, so a plain WAVEFORMATEX, shorter
// than the extensible form, can be inspected without reading past the vector.
WAVEFORMATEXTENSIBLE FormatOf(const std::vector<uint8_t>& bytes) {
    WAVEFORMATEXTENSIBLE x;
    std::memset(&x, 0, sizeof x);
    std::memcpy(&x, bytes.data(), std::min(bytes.size(), sizeof x));
    return x;
}

TEST(LoopbackCapture, OpensExtensiblePcmAsFloatInThePlatformsCallOrderAndConfiguresTheResampler) {
    StandInScope s;
    s.audio.devicePresent = true;
    // The period is in units of 100 ns, so this is 3 ms. The same number must come back as
    // initDuration below, which shows that the buffer length is taken from the device.
    s.audio.devicePeriod = 30000;
    // The mix is offered as 16-bit integer PCM, yet the stream must be initialised as 32-bit
    // float. The capture therefore has to rewrite the sample type and each size that depends on
    // it.
    s.audio.SetExtensibleMix(48000, 2, false, 16);
    {
        ORVLoopbackCapture c(16000);
        EXPECT_EQ(s.audio.calls, Concat(kOpenCalls, kConfigureCalls));
        ASSERT_NE(c.audioClient, nullptr);
        ASSERT_NE(c.captureClient, nullptr);
        EXPECT_EQ(c.mixRate, 48000u);
        EXPECT_EQ(c.mixChannels, 2u);
        EXPECT_EQ(c.resampler->inRate, 48000u);
        EXPECT_EQ(c.resampler->outRate, 16000u);
        EXPECT_EQ(c.resampler->blockHint, 2048u);
        EXPECT_NE(c.resampler->dmo, nullptr);
        EXPECT_TRUE(s.audio.sleeps.empty());
        // The stream: shared loopback, buffer of one default period, 32-bit float.
        EXPECT_EQ(s.audio.initShareMode, 0);
        EXPECT_EQ(s.audio.initFlags, 0x20000u);
        EXPECT_EQ(s.audio.initDuration, 30000);
        EXPECT_EQ(s.audio.initPeriodicity, 0);
        const WAVEFORMATEXTENSIBLE f = FormatOf(s.audio.initFormat);
        EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_TRUE(f.SubFormat == orv_guid::kSubtypeIeeeFloat);
        EXPECT_EQ(f.Format.wBitsPerSample, 32);
        EXPECT_EQ(f.Samples.wValidBitsPerSample, 32);
        // The sizes must follow the new sample width: 2 channels * 4 bytes = 8 bytes a frame, and
        // 48000 * 8 = 384000 bytes a second. Left at 16 bits they would be 4 and 192000.
        EXPECT_EQ(f.Format.nBlockAlign, 8);
        EXPECT_EQ(f.Format.nAvgBytesPerSec, 384000u);
        EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
        // Opening again replaces the held clients and releases the old ones.
        const int live = s.audio.liveObjects;
        s.audio.calls.clear();
        EXPECT_EQ(c.Open(), S_OK);
        EXPECT_EQ(s.audio.Count("CaptureClient.Release"), 1u);
        EXPECT_EQ(s.audio.Count("AudioClient.Release"), 1u);
        // Two clients were released and two new ones taken, so the number of live objects must not
        // move; a higher count would mean the first pair leaked.
        EXPECT_EQ(s.audio.liveObjects, live);
        EXPECT_NE(c.captureClient, nullptr);
        // Emptied just before the scope ends, so that the log then holds the destructor's calls
        // alone.
        s.audio.calls.clear();
    }
    // The destructor stops the stream and releases everything it held.
    EXPECT_EQ(s.audio.calls, (Calls{"Stop", "CaptureClient.Release", "AudioClient.Release",
                                    "FreeStreamingResources", "Resampler.Destroyed"}));
    EXPECT_EQ(s.audio.liveObjects, 0);
}

// The constructor itself runs the attempts, so with no endpoint it blocks for about 10 * 100 ms =
// 1 s before returning an object that holds nothing. The last failed attempt sleeps too.
TEST(LoopbackCapture, WithoutARenderEndpointTenAttemptsSleep100msEachAndNothingIsHeld) {
    StandInScope s;
    ORVLoopbackCapture c(16000);
    EXPECT_EQ(c.audioClient, nullptr);
    EXPECT_EQ(c.captureClient, nullptr);
    EXPECT_EQ(s.audio.sleeps, std::vector<DWORD>(10, 100));
    EXPECT_EQ(s.audio.Count("GetDefaultAudioEndpoint"), 10u);
    EXPECT_EQ(s.audio.Count("Activate"), 0u);
    EXPECT_EQ(s.audio.Count("CoCreateInstance(resampler)"), 0u);
    // Without a mix format there is no input rate or channel count to configure for, so the
    // resampler object is not created either.
    EXPECT_EQ(c.resampler->dmo, nullptr);
    EXPECT_EQ(s.audio.liveObjects, 0);
    s.audio.calls.clear();
    EXPECT_EQ(c.Open(), AUDCLNT_E_NOT_INITIALIZED);
    // Clearing calls does not clear sleeps: ten from the constructor and ten from this Open make
    // 20.
    EXPECT_EQ(s.audio.sleeps.size(), 20u);
    ORVPacketQueue q;
    // Draining a capture that never opened counts as success with nothing queued, so a caller need
    // not check for a stream first.
    EXPECT_TRUE(c.Drain(q));
    EXPECT_TRUE(q.empty());
}

// A step that fails on every attempt: ten attempts, each ending at that step with a sleep,
// every object of each attempt released; a step that fails three times: the fourth attempt
// opens the stream.
TEST(LoopbackCapture, EachFailingStepEndsItsAttemptAndIsRetried) {
    const char* steps[] = {"CoCreateInstance(enumerator)",
                           "GetDefaultAudioEndpoint",
                           "Activate",
                           "GetMixFormat",
                           "GetDevicePeriod",
                           "Initialize",
                           "GetService"};
    for (const char* step : steps) {
        // With -1 the step fails on every attempt; with 3 it fails three times and then works.
        for (int times : {-1, 3}) {
            SCOPED_TRACE(std::string(step) + " x" + std::to_string(times));
            StandInScope s;
            s.audio.devicePresent = true;
            s.audio.SetFloatMix(16000, 1);
            s.audio.Fail(step, E_FAIL, times);
            {
                ORVLoopbackCapture c(16000);
                const size_t attempts = times < 0 ? 10u : 4u;
                EXPECT_EQ(s.audio.Count(step), attempts);
                // Only failed attempts sleep: ten failures give 10 sleeps, while three failures
                // and a success give 4 - 1 = 3.
                EXPECT_EQ(s.audio.sleeps.size(), attempts - (times < 0 ? 0 : 1));
                EXPECT_EQ(c.captureClient != nullptr, times > 0);
                const bool isGetService = std::strcmp(step, "GetService") == 0;
                // GetService is the last step that can fail here. If it is the failing one, every
                // attempt reaches it, 10 or 4 times. If an earlier step always fails it is never
                // reached, and if that step recovers only the fourth attempt gets there.
                EXPECT_EQ(s.audio.Count("GetService"), isGetService ? attempts
                                                       : times < 0  ? 0u
                                                                    : 1u);
                if (times < 0) {
                    // Checked while the capture still exists, so the cleanup must come from the
                    // failed attempts themselves and not from the destructor.
                    EXPECT_EQ(s.audio.liveObjects, 0);
                }
            }
            EXPECT_EQ(s.audio.liveObjects, 0);
        }
    }
}

TEST(LoopbackCapture, AMixFormatThatIsNot32BitFloatIsRefusedBeforeTheStreamIsInitialised) {
    struct Case {
        const char* name;
        void (*set)(ORVStandInAudio&);
        bool opens;
    };
    const Case cases[] = {
        {"float", [](ORVStandInAudio& a) { a.SetFloatMix(44100, 2); }, true},
        {"extensible float", [](ORVStandInAudio& a) { a.SetExtensibleMix(48000, 2, true, 32); },
         true},
        {"extensible 24-bit pcm",
         [](ORVStandInAudio& a) { a.SetExtensibleMix(48000, 2, false, 24); }, true},
        {"plain 16-bit pcm",
         [](ORVStandInAudio& a) {
             // The header stays consistent, 2 channels * 2 bytes = 4 bytes a frame, so the refusal
             // can only come from the sample type and not from a malformed size.
             a.SetFloatMix(48000, 2);
             WAVEFORMATEX* f = reinterpret_cast<WAVEFORMATEX*>(a.mixFormat.data());
             f->wFormatTag = WAVE_FORMAT_PCM;
             f->wBitsPerSample = 16;
             f->nBlockAlign = 4;
         },
         false},
        {"64-bit float",
         [](ORVStandInAudio& a) {
             a.SetFloatMix(48000, 1);
             WAVEFORMATEX* f = reinterpret_cast<WAVEFORMATEX*>(a.mixFormat.data());
             f->wBitsPerSample = 64;
             f->nBlockAlign = 8;
         },
         false},
        {"no channels", [](ORVStandInAudio& a) { a.SetFloatMix(48000, 0); }, false},
        {"extensible with a short extension",
         [](ORVStandInAudio& a) {
             a.SetExtensibleMix(48000, 2, true, 32);
             // The tag announces an extension but a cbSize of 0 says none follows, so the
             // subformat must not be relied on even though its bytes are in the buffer.
             reinterpret_cast<WAVEFORMATEX*>(a.mixFormat.data())->cbSize = 0;
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StandInScope s;
        s.audio.devicePresent = true;
        k.set(s.audio);
        ORVLoopbackCapture c(16000);
        EXPECT_EQ(c.captureClient != nullptr, k.opens);
        EXPECT_EQ(s.audio.Count("Initialize"), k.opens ? 1u : 0u);
        // A refused format counts as a failed attempt like any other, so it is asked for ten
        // times, while Initialize is not reached once.
        EXPECT_EQ(s.audio.Count("GetMixFormat"), k.opens ? 1u : 10u);
    }
}

TEST(LoopbackCapture, FiveOrEightChannelMixesKeepTheStreamWithoutAResampler) {
    for (uint16_t ch : {5, 8}) {
        StandInScope s;
        s.audio.devicePresent = true;
        s.audio.SetFloatMix(48000, ch);
        ORVLoopbackCapture c(16000);
        EXPECT_NE(c.captureClient, nullptr);
        EXPECT_EQ(c.mixChannels, ch);
        EXPECT_EQ(c.resampler->dmo, nullptr);
        EXPECT_EQ(s.audio.Count("CoCreateInstance(resampler)"), 0u);
        // Packets cannot be converted: nothing is queued from them.
        s.audio.started = true;
        s.audio.Play(std::vector<float>(480u * ch, 0.5f), ch, 480);
        ORVPacketQueue q;
        EXPECT_TRUE(c.Drain(q));
        EXPECT_TRUE(q.empty());
        // The packet is still taken from the device although nothing can be made of it; otherwise
        // unread audio would pile up in the stream.
        EXPECT_EQ(s.audio.PacketsLeft(), 0u);
    }
}

// Equal rates: packets are copied. Every flag combination: silent packets become zeros (the
// stand-in hands NaN for them), a timestamp error alone drops the packet.
TEST(LoopbackCapture, DrainQueuesEveryPacketByItsFlags) {
    StandInScope s;
    s.audio.devicePresent = true;
    s.audio.SetFloatMix(16000, 2);
    ORVLoopbackCapture c(16000);
    ASSERT_NE(c.captureClient, nullptr);
    s.audio.started = true;
    for (DWORD flags = 0; flags < 8; ++flags) {
        ORVStandInAudio::Packet p;
        // Frame count, position and sample values all depend on the flags, so a packet that is
        // lost, swapped or mixed with another shows up in the checks below.
        p.frames = 10 + flags;
        p.flags = flags;
        p.qpc = 1000 + flags;
        for (uint32_t i = 0; i < 2 * p.frames; ++i)
            p.data.push_back(static_cast<float>(flags) + 0.01f * i);
        s.audio.QueuePacket(p);
    }
    ORVPacketQueue q;
    s.audio.calls.clear();
    ASSERT_TRUE(c.Drain(q));
    EXPECT_EQ(s.audio.Count("GetBuffer"), 8u);
    EXPECT_EQ(s.audio.Count("ReleaseBuffer"), 8u);
    // Eight answers announce a packet and the ninth reports that none is left, which ends the
    // drain.
    EXPECT_EQ(s.audio.Count("GetNextPacketSize"), 9u);
    ASSERT_EQ(q.size(), 7u);
    size_t k = 0;
    for (DWORD flags = 0; flags < 8; ++flags) {
        // This compares the whole value, not one bit: a timestamp error combined with another flag
        // keeps its packet. The index k therefore moves only for packets that were queued.
        if (flags == AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) continue;
        SCOPED_TRACE(flags);
        const ORVLoopbackPacket& p = q[k++];
        EXPECT_EQ(p.qpcPosition, 1000u + flags);
        EXPECT_EQ(p.consumed, 0u);
        EXPECT_EQ(p.channels, 2u);
        ASSERT_EQ(p.samples.size(), 2u * (10 + flags));
        const bool silent = flags & AUDCLNT_BUFFERFLAGS_SILENT;
        for (uint32_t i = 0; i < p.samples.size(); ++i) {
            EXPECT_EQ(p.samples[i], silent ? 0.0f : static_cast<float>(flags) + 0.01f * i) << i;
        }
    }
    // The 14-frame packet is the one missing from the sum: 94 frames * 2 channels = 188 floats.
    EXPECT_EQ(ORVLoopbackCapture::CountQueuedSamples(q), 2u * (10 + 11 + 12 + 13 + 15 + 16 + 17));
}

TEST(LoopbackCapture, AnEqualRatePacketIsCutAt16384Floats) {
    StandInScope s;
    s.audio.devicePresent = true;
    s.audio.SetFloatMix(16000, 2);
    ORVLoopbackCapture c(16000);
    s.audio.started = true;
    std::vector<float> x(2 * 10000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    // 10000 stereo frames are 20000 floats. The first 16384, or 8192 whole frames, are kept and
    // the other 3616 are lost rather than queued as a second packet.
    s.audio.Play(x, 2, 10000);
    ORVPacketQueue q;
    ASSERT_TRUE(c.Drain(q));
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].samples.size(), 16384u);
    EXPECT_EQ(q[0].samples[16383], 16383.0f);
}

// A read that keeps failing ends the drain; a failing packet count ends it too; a resampler
// call that fails queues nothing.
TEST(LoopbackCapture, FailuresWhileDrainingEndTheDrainOrDropThePacket) {
    struct Case {
        const char* call;
        uint32_t rate;
        size_t getBuffers;
        size_t queued;
    };
    // With three packets waiting, a failing GetBuffer stops at the first read and a failing packet
    // count before any. Resampler failures cost only their own packet, so all three are read. A
    // failing release allows two reads but leaves one packet queued.
    for (const Case k : {Case{"GetBuffer", 16000, 1, 0}, Case{"GetNextPacketSize", 16000, 0, 0},
                         Case{"ProcessOutput", 48000, 3, 0}, Case{"ProcessInput", 48000, 3, 0},
                         Case{"GetInputStatus", 48000, 3, 0}, Case{"ReleaseBuffer", 16000, 2, 1}}) {
        SCOPED_TRACE(k.call);
        StandInScope s;
        s.audio.devicePresent = true;
        s.audio.SetFloatMix(k.rate, 1);
        ORVLoopbackCapture c(16000);
        ASSERT_NE(c.captureClient, nullptr);
        s.audio.started = true;
        s.audio.Play(std::vector<float>(3 * 480, 0.25f), 1, 480);
        s.audio.Fail(k.call, E_FAIL);
        ORVPacketQueue q;
        s.audio.calls.clear();
        // Drain reports success in each of these cases, so a caller sees a failure only as packets
        // that never arrive.
        EXPECT_TRUE(c.Drain(q));
        EXPECT_EQ(s.audio.Count("GetBuffer"), k.getBuffers);
        EXPECT_EQ(q.size(), k.queued);
    }
}

// --- The resampler --------------------------------------------------------------------------

TEST(Resampler, ConfigureRefusesOtherChannelCountsRateZeroAndAnOverflowingByteRate) {
    StandInScope s;
    struct Case {
        uint32_t channels, in, out;
        bool ok;
    };
    // The byte rate, channels * 4 * rate, must fit in 32 bits. 6 * 4 * 178956971 = 4294967304 is
    // just over the limit of 4294967295 and is refused; 4 * 1073741823 = 4294967292 just fits.
    for (const Case k :
         {Case{1, 48000, 16000, true}, Case{2, 44100, 16000, true}, Case{6, 48000, 16000, true},
          Case{3, 48000, 16000, false}, Case{0, 48000, 16000, false}, Case{2, 0, 16000, false},
          Case{2, 48000, 0, false}, Case{6, 178956971, 16000, false},
          Case{1, 1073741823, 16000, true}}) {
        SCOPED_TRACE(std::to_string(k.channels) + " " + std::to_string(k.in) + " " +
                     std::to_string(k.out));
        ORVResampler r;
        r.inRate = k.in;
        r.outRate = k.out;
        EXPECT_EQ(r.Configure(k.channels), k.ok);
        EXPECT_EQ(r.dmo != nullptr, k.ok);
        EXPECT_EQ(ORVLiveMediaTypes(), 0);
    }
    EXPECT_EQ(s.audio.liveObjects, 0);
}

TEST(Resampler, AMediaTypeThatCannotBeMadeOrSetReleasesTheObjectButFailingResourcesKeepIt) {
    for (const char* call : {"MoCreateMediaType", "SetInputType", "SetOutputType",
                             "AllocateStreamingResources", "CoCreateInstance(resampler)"}) {
        SCOPED_TRACE(call);
        StandInScope s;
        s.audio.Fail(call, E_FAIL);
        ORVResampler r;
        r.inRate = 48000;
        r.outRate = 16000;
        EXPECT_FALSE(r.Configure(2));
        // Configure returns false here as well, so a non-null dmo alone does not prove that
        // configuring succeeded.
        const bool kept = std::strcmp(call, "AllocateStreamingResources") == 0;
        EXPECT_EQ(r.dmo != nullptr, kept);
        EXPECT_EQ(s.audio.liveObjects, kept ? 1 : 0);
        EXPECT_EQ(ORVLiveMediaTypes(), 0);
    }
}

// Output frame j is the input at j * in / out, linearly interpolated; packets join without a
// seam; the output count is honoured (the rest of the packet's output is dropped and the next
// packet is still taken).
TEST(Resampler, ConvertsPacketsContinuouslyAndHonoursTheOutputCount) {
    StandInScope s;
    const uint32_t in = 44100, out = 16000, ch = 2, packet = 441, packets = 20;
    std::vector<float> x(static_cast<size_t>(packet) * packets * ch);
    for (size_t i = 0; i < x.size() / ch; ++i) {
        x[i * ch] = static_cast<float>(std::sin(0.01 * i));
        x[i * ch + 1] = static_cast<float>(std::cos(0.003 * i));
    }
    ORVResampler r;
    r.inRate = in;
    r.outRate = out;
    ASSERT_TRUE(r.Configure(ch));
    std::vector<float> y;
    for (uint32_t p = 0; p < packets; ++p) {
        // Both counts are in floats, not frames. On entry outCount is the room in the buffer, on
        // return the amount written, so it has to be set again for each packet.
        uint32_t inCount = packet * ch, outCount = 16384;
        std::vector<float> buf(outCount);
        ASSERT_TRUE(r.Process(x.data() + static_cast<size_t>(p) * packet * ch, &inCount, buf.data(),
                              &outCount));
        EXPECT_EQ(inCount, packet * ch);
        y.insert(y.end(), buf.begin(), buf.begin() + outCount);
    }
    const size_t frames = y.size() / ch;
    // Every output frame whose two neighbours have arrived.
    EXPECT_EQ(frames, ((static_cast<uint64_t>(packet) * packets - 1) * out + in - 1) / in);
    for (size_t j = 0; j < frames; ++j) {
        // Integer arithmetic keeps the position exact over the whole run. For j = 1, 44100 / 16000
        // gives i0 = 2 and a remainder of 12100, so t = 0.75625.
        const uint64_t pos = static_cast<uint64_t>(j) * in;
        const size_t i0 = static_cast<size_t>(pos / out);
        const double t = static_cast<double>(pos % out) / out;
        for (uint32_t c = 0; c < ch; ++c) {
            const double want = x[i0 * ch + c] + t * (x[(i0 + 1) * ch + c] - x[i0 * ch + c]);
            ASSERT_NEAR(y[j * ch + c], want, 2e-6) << j;
        }
    }

    // A packet giving 160 frames into room for 50: 50 come back, the object takes the next.
    ORVResampler q;
    q.inRate = 48000;
    q.outRate = 16000;
    ASSERT_TRUE(q.Configure(1));
    std::vector<float> ramp(480);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    uint32_t inCount = 480, outCount = 50;
    std::vector<float> buf(160, -1.0f);
    ASSERT_TRUE(q.Process(ramp.data(), &inCount, buf.data(), &outCount));
    EXPECT_EQ(outCount, 50u);
    // At 48000 to 16000 each output frame steps three input frames, so frame 49 is ramp value 147.
    // The -1 after it shows that nothing was written beyond the room given.
    EXPECT_EQ(buf[49], 147.0f);
    EXPECT_EQ(buf[50], -1.0f);
    inCount = 480;
    outCount = 160;
    ASSERT_TRUE(q.Process(ramp.data(), &inCount, buf.data(), &outCount));
    EXPECT_EQ(inCount, 480u);
    EXPECT_EQ(outCount, 160u);
}

TEST(Resampler, ProcessRefusesWithoutAnObjectOrBeyond2To30FloatsAndCopiesAtEqualRates) {
    StandInScope s;
    ORVResampler r;
    r.inRate = 48000;
    r.outRate = 16000;
    float a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    uint32_t inCount = 8, outCount = 8;
    EXPECT_FALSE(r.Process(a, &inCount, b, &outCount));
    // A refusal leaves both counts as the caller set them, so they cannot be read as an amount
    // converted.
    EXPECT_EQ(inCount, 8u);
    EXPECT_EQ(outCount, 8u);
    r.inRate = r.outRate = 16000;
    // Equal rates need no object, but the size limit still applies on that path.
    inCount = (1u << 30) + 1;
    EXPECT_FALSE(r.Process(a, &inCount, b, &outCount));
    inCount = 8;
    outCount = 5;
    EXPECT_TRUE(r.Process(a, &inCount, b, &outCount));
    // The copy takes the smaller of the two counts, 5 of 8, and reports it in both, so the caller
    // can tell that three input floats were not used.
    EXPECT_EQ(inCount, 5u);
    EXPECT_EQ(outCount, 5u);
    EXPECT_EQ(b[4], 5.0f);
    EXPECT_EQ(b[5], 0.0f);
    // The object's input status is looked at.
    r.inRate = 48000;
    ASSERT_TRUE(r.Configure(1));
    s.audio.Fail("GetInputStatus", E_FAIL);
    inCount = 8;
    outCount = 8;
    EXPECT_FALSE(r.Process(a, &inCount, b, &outCount));
}

TEST(Resampler, DeleteMediaTypeFreesWhatTheMediaTypeFunctionsMade) {
    DMO_MEDIA_TYPE* mt = nullptr;
    // A non-zero format size gives the media type a separate format block, so deleting it has two
    // allocations to free.
    ASSERT_EQ(MoCreateMediaType(&mt, 40), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->cbFormat, 40u);
    EXPECT_EQ(ORVResampler::DeleteMediaType(mt), S_OK);
}

}  // namespace
#endif
