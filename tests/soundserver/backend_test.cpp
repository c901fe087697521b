// The sound-server back end's endpoint, audio client and capture client, called as the
// loopback capture calls them, on the private server of run_soundserver_tests.sh (its default
// sink: a null sink of stereo 32-bit float at 16000 Hz).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv_echoroom.h"
#include "orv_pulse_audio.h"
#include "soundserver/pulse_client.h"
#include "voice/capture/orv_audio_os.h"

namespace {

constexpr HRESULT kOutOfOrder = static_cast<HRESULT>(0x88890007u);   // AUDCLNT_E_OUT_OF_ORDER
constexpr HRESULT kInvalidSize = static_cast<HRESULT>(0x88890011u);  // AUDCLNT_E_INVALID_SIZE

template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() { reset(); }
    void reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    void** out() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
    T* operator->() const { return p; }
};

WAVEFORMATEXTENSIBLE FloatFormat(uint32_t rate, uint16_t channels) {
    WAVEFORMATEXTENSIBLE x;
    std::memset(&x, 0, sizeof x);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = channels;
    x.Format.nSamplesPerSec = rate;
    x.Format.wBitsPerSample = 32;
    x.Format.nBlockAlign = static_cast<WORD>(4 * channels);
    x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * rate;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = 32;
    x.SubFormat = orv_guid::kSubtypeIeeeFloat;
    return x;
}

// The default sink's endpoint and an audio client on it.
struct Endpoint {
    ORVPulseAudio audio;
    Ref<IMMDeviceEnumerator> enumerator;
    Ref<IMMDevice> device;
    Ref<IAudioClient> client;
    HRESULT Open() {
        HRESULT hr = audio.CreateInstance(orv_guid::kClsidMMDeviceEnumerator,
                                          orv_guid::kIidMMDeviceEnumerator, enumerator.out());
        if (FAILED(hr)) return hr;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia,
                                                 reinterpret_cast<IMMDevice**>(device.out()));
        if (FAILED(hr)) return hr;
        return device->Activate(orv_guid::kIidAudioClient, CLSCTX_ALL, nullptr, client.out());
    }
    HRESULT Init(const WAVEFORMATEX* f, DWORD flags = AUDCLNT_STREAMFLAGS_LOOPBACK,
                 AUDCLNT_SHAREMODE mode = AUDCLNT_SHAREMODE_SHARED) {
        return client->Initialize(mode, flags, 100000, 0, f, nullptr);
    }
};

TEST(PulseBackend, TheDefaultSinkIsTheEndpointWithAFloatMixOfItsRateAndChannels) {
    Endpoint e;
    ASSERT_EQ(e.Open(), S_OK);
    WAVEFORMATEX* f = nullptr;
    ASSERT_EQ(e.client->GetMixFormat(&f), S_OK);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(f->nSamplesPerSec, 16000u);
    EXPECT_EQ(f->nChannels, 2u);
    EXPECT_EQ(f->wBitsPerSample, 32u);
    EXPECT_EQ(f->nBlockAlign, 8u);
    EXPECT_EQ(f->nAvgBytesPerSec, 128000u);
    EXPECT_EQ(f->cbSize, 22u);
    const WAVEFORMATEXTENSIBLE* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    EXPECT_TRUE(x->SubFormat == orv_guid::kSubtypeIeeeFloat);
    EXPECT_EQ(x->dwChannelMask, 3u);
    CoTaskMemFree(f);
    REFERENCE_TIME def = 0, min = 0;
    EXPECT_EQ(e.client->GetDevicePeriod(&def, &min), S_OK);
    EXPECT_EQ(def, 100000);
    EXPECT_GT(min, 0);
    EXPECT_LE(min, def);
    // There is no capture endpoint here, and the resampler is the platform's own.
    Ref<IMMDevice> capture;
    EXPECT_EQ(e.enumerator->GetDefaultAudioEndpoint(eCapture, eMultimedia,
                                                    reinterpret_cast<IMMDevice**>(capture.out())),
              E_NOTFOUND);
    EXPECT_EQ(capture.p, nullptr);
    Ref<IMediaObject> dmo;
    EXPECT_EQ(e.audio.CreateInstance(orv_guid::kClsidResamplerMediaObject,
                                     orv_guid::kIidMediaObject, dmo.out()),
              S_OK);
    EXPECT_NE(dmo.p, nullptr);
}

TEST(PulseBackend, OnlyASharedLoopbackStreamOfTheMixFormatIsOpened) {
    const WAVEFORMATEXTENSIBLE good = FloatFormat(16000, 2);
    WAVEFORMATEXTENSIBLE pcm = good;
    pcm.SubFormat = orv_guid::kSubtypePcm;
    WAVEFORMATEXTENSIBLE pcm16 = pcm;
    pcm16.Format.wBitsPerSample = pcm16.Samples.wValidBitsPerSample = 16;
    pcm16.Format.nBlockAlign = 4;
    const WAVEFORMATEXTENSIBLE rate = FloatFormat(48000, 2), mono = FloatFormat(16000, 1);
    WAVEFORMATEX plain = good.Format;
    plain.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    plain.cbSize = 0;
    struct Case {
        const char* name;
        const WAVEFORMATEX* format;
        DWORD flags;
        AUDCLNT_SHAREMODE mode;
        HRESULT want;
    } cases[] = {
        {"null format", nullptr, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED, E_POINTER},
        {"exclusive", &good.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_EXCLUSIVE,
         E_INVALIDARG},
        {"not loopback", &good.Format, 0, AUDCLNT_SHAREMODE_SHARED, E_INVALIDARG},
        {"32-bit integer", &pcm.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED,
         AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"16-bit integer", &pcm16.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED,
         AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"other rate", &rate.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED,
         AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"other channels", &mono.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED,
         AUDCLNT_E_UNSUPPORTED_FORMAT},
        {"plain float", &plain, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED, S_OK},
        {"extensible float", &good.Format, AUDCLNT_STREAMFLAGS_LOOPBACK, AUDCLNT_SHAREMODE_SHARED,
         S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint e;
        ASSERT_EQ(e.Open(), S_OK);
        Ref<IAudioCaptureClient> capture;
        // Refused or not yet initialised: nothing to start or to read.
        EXPECT_EQ(e.client->GetService(orv_guid::kIidAudioCaptureClient, capture.out()),
                  AUDCLNT_E_NOT_INITIALIZED);
        EXPECT_EQ(e.client->Start(), AUDCLNT_E_NOT_INITIALIZED);
        EXPECT_EQ(e.Init(c.format, c.flags, c.mode), c.want);
        if (c.want != S_OK) {
            EXPECT_EQ(e.client->Start(), AUDCLNT_E_NOT_INITIALIZED);
            // A refusal changes nothing: the right request still opens the stream.
            EXPECT_EQ(e.Init(&good.Format), S_OK);
        }
        EXPECT_EQ(e.Init(&good.Format), AUDCLNT_E_ALREADY_INITIALIZED);
        EXPECT_EQ(e.client->GetService(orv_guid::kIidAudioClient, capture.out()), E_NOINTERFACE);
        EXPECT_EQ(e.client->GetService(orv_guid::kIidAudioCaptureClient, capture.out()), S_OK);
        EXPECT_EQ(e.client->Start(), S_OK);
        EXPECT_NE(e.client->Start(), S_OK);  // already started
        EXPECT_EQ(e.client->Stop(), S_OK);
        EXPECT_EQ(e.client->Stop(), S_FALSE);
    }
}

// What the capture client hands out, packet by packet, is what the monitor recorded: the same
// samples in the same order, nothing lost, nothing doubled, in packets of at most one period,
// with device positions that count the frames before each packet.
TEST(PulseBackend, PacketsCarryTheMonitorsSamplesInOrderInPacketsOfAtMostOnePeriod) {
    PulseClient player;
    ASSERT_TRUE(player.ready());
    const std::vector<float> far = echoroom_Source(echoroom_Kind::kWhite, 16000 * 4, 0.1, 5);
    ASSERT_TRUE(player.RecordUntil(1, far, 10.0)) << "the monitor delivered nothing";

    Endpoint e;
    ASSERT_EQ(e.Open(), S_OK);
    const WAVEFORMATEXTENSIBLE f = FloatFormat(16000, 2);
    ASSERT_EQ(e.Init(&f.Format), S_OK);
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(e.client->GetService(orv_guid::kIidAudioCaptureClient, capture.out()), S_OK);
    // Before Start nothing is captured.
    player.RecordUntil(player.recorded().size() + 800, far);
    UINT32 frames = 7;
    ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
    EXPECT_EQ(frames, 0u);
    BYTE* data = nullptr;
    DWORD flags = 9;
    ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr), AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(capture->ReleaseBuffer(0), S_OK);

    ASSERT_EQ(e.client->Start(), S_OK);
    std::vector<float> got;  // mean of the two channels, as the recorder keeps it
    UINT64 position = 0;
    int packets = 0, reads = 0;
    while (got.size() < 16000 && reads < 100000) {
        ++reads;
        player.Poll(far);
        if (FAILED(capture->GetNextPacketSize(&frames))) break;
        while (frames != 0) {
            UINT64 device = ~0ull, qpc = 0;
            ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags, &device, &qpc), S_OK);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % alignof(float), 0u);
            EXPECT_LE(frames, 160u);
            EXPECT_EQ(device, position);
            EXPECT_GT(qpc, 0u);
            EXPECT_EQ(flags, 0u);
            BYTE* again = nullptr;
            UINT32 n = 0;
            EXPECT_EQ(capture->GetBuffer(&again, &n, &flags, nullptr, nullptr), kOutOfOrder);
            EXPECT_EQ(capture->ReleaseBuffer(frames + 1), kInvalidSize);
            const float* x = reinterpret_cast<const float*>(data);
            for (UINT32 i = 0; i < frames; ++i) got.push_back(0.5f * (x[2 * i] + x[2 * i + 1]));
            ASSERT_EQ(capture->ReleaseBuffer(frames), S_OK);
            position += frames;
            ++packets;
            ASSERT_EQ(capture->GetNextPacketSize(&frames), S_OK);
        }
        player.RecordUntil(player.recorded().size() + 1, far);
    }
    ASSERT_GE(got.size(), 16000u);
    EXPECT_GE(packets, 100);
    // Locate the first 256 captured samples in the recording, then compare everything.
    const std::vector<float>& rec = player.recorded();
    size_t at = rec.size();
    for (size_t o = 0; o + 256 <= rec.size(); ++o) {
        if (std::equal(got.begin(), got.begin() + 256,
                       rec.begin() + static_cast<std::ptrdiff_t>(o))) {
            at = o;
            break;
        }
    }
    ASSERT_LT(at, rec.size()) << "the captured samples are not in the monitor's recording";
    const size_t n = std::min(got.size(), rec.size() - at);
    ASSERT_GE(n, 15000u);
    size_t differ = 0;
    for (size_t i = 0; i < n; ++i) differ += got[i] != rec[at + i];
    EXPECT_EQ(differ, 0u);
}

// No server at the address the client library is given: no endpoint.
TEST(PulseBackend, WithoutAServerThereIsNoDefaultEndpoint) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string server = saved != nullptr ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/fxcore64/native", 1);
    Endpoint e;
    EXPECT_EQ(e.Open(), E_NOTFOUND);
    EXPECT_EQ(e.device.p, nullptr);
    // Nothing to wait for between attempts: this returns at once (an hour would end the run).
    e.audio.Sleep(3600u * 1000u);
    if (saved != nullptr) {
        setenv("PULSE_SERVER", server.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    Endpoint again;
    EXPECT_EQ(again.Open(), S_OK);
}

// Lines of `pactl list short <what>` on the test's server.
int ServerCount(const char* what) {
    const std::string cmd = std::string("pactl list short ") + what;
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    return pclose(f) == 0 ? lines : -1;
}

// Everything the back end opens on the server is closed when its objects are released: after
// endpoints, clients and started streams come and go, the server has the clients and record
// streams it had before (a connection left open per Initialize would pile up on the server).
TEST(PulseBackend, ReleasedObjectsLeaveNoConnectionOrStreamOnTheServer) {
    const int clients = ServerCount("clients"), streams = ServerCount("source-outputs");
    ASSERT_GE(clients, 0);
    ASSERT_GE(streams, 0);
    for (int round = 0; round < 3; ++round) {
        Endpoint e;
        ASSERT_EQ(e.Open(), S_OK);
        if (round == 0) continue;  // an endpoint and a client only
        const WAVEFORMATEXTENSIBLE f = FloatFormat(16000, 2);
        ASSERT_EQ(e.Init(&f.Format), S_OK);
        Ref<IAudioCaptureClient> capture;
        ASSERT_EQ(e.client->GetService(orv_guid::kIidAudioCaptureClient, capture.out()), S_OK);
        ASSERT_EQ(e.client->Start(), S_OK);
        EXPECT_EQ(ServerCount("source-outputs"), streams + 1);
        UINT32 frames = 0;
        EXPECT_EQ(capture->GetNextPacketSize(&frames), S_OK);
        if (round == 2) e.client.reset();  // the capture client keeps the stream open by itself
        EXPECT_EQ(ServerCount("clients"), clients + 1);
    }
    EXPECT_EQ(ServerCount("clients"), clients);
    EXPECT_EQ(ServerCount("source-outputs"), streams);
}

// The back end a Linux build uses by default asks the server unless FXCORE64_SOUND_SERVER is
// "0" or "off".
TEST(PulseBackend, TheDefaultBackEndIsTheServerUnlessSwitchedOff) {
    for (const char* value : {"", "1", "0", "off"}) {
        SCOPED_TRACE(value);
        if (*value != 0) {
            setenv("FXCORE64_SOUND_SERVER", value, 1);
        } else {
            unsetenv("FXCORE64_SOUND_SERVER");
        }
        const bool off = std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0;
        Ref<IMMDeviceEnumerator> enumerator;
        ASSERT_EQ(CoCreateInstance(orv_guid::kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                   orv_guid::kIidMMDeviceEnumerator, enumerator.out()),
                  S_OK);
        Ref<IMMDevice> device;
        EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia,
                                                      reinterpret_cast<IMMDevice**>(device.out())),
                  off ? E_NOTFOUND : S_OK);
    }
    unsetenv("FXCORE64_SOUND_SERVER");
}

// The sinks go away under a started stream: the capture calls report the device invalidated
// (they neither wait nor crash) and a new lookup finds no endpoint on the server. The sinks are
// loaded again afterwards, whatever happened.
TEST(PulseBackend, AStreamWhoseSinkGoesAwayReportsTheDeviceInvalidated) {
    Endpoint e;
    ASSERT_EQ(e.Open(), S_OK);
    const WAVEFORMATEXTENSIBLE f = FloatFormat(16000, 2);
    ASSERT_EQ(e.Init(&f.Format), S_OK);
    Ref<IAudioCaptureClient> capture;
    ASSERT_EQ(e.client->GetService(orv_guid::kIidAudioCaptureClient, capture.out()), S_OK);
    ASSERT_EQ(e.client->Start(), S_OK);
    struct Restore {
        ~Restore() {
            std::system(
                "pactl load-module module-null-sink sink_name=fxcore_far rate=16000 channels=2 "
                "format=float32le >/dev/null");
            std::system(
                "pactl load-module module-null-sink sink_name=fxcore_far48 rate=48000 channels=2 "
                "format=float32le >/dev/null");
            std::system("pactl set-default-sink fxcore_far");
        }
    } restore;
    ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);
    HRESULT hr = S_OK;
    for (int i = 0; i < 500 && SUCCEEDED(hr); ++i) {
        UINT32 frames = 0;
        hr = capture->GetNextPacketSize(&frames);
        if (SUCCEEDED(hr) && frames != 0) {
            BYTE* data = nullptr;
            DWORD flags = 0;
            if (SUCCEEDED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                capture->ReleaseBuffer(frames);
        }
        usleep(10000);
    }
    EXPECT_EQ(hr, AUDCLNT_E_DEVICE_INVALIDATED);
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    EXPECT_EQ(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
              AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(e.client->Stop(), AUDCLNT_E_DEVICE_INVALIDATED);
    Endpoint none;
    EXPECT_EQ(none.Open(), E_NOTFOUND);
}

}  // namespace
