// ORVStandInAudio: a scriptable audio back end with a virtual default render endpoint, for
// tests and for machines without a sound server.
//
// The endpoint can be absent (the default), report any mix format and device period, and fail
// any call: Fail("GetBuffer", hr, times, skip) makes the call return hr `times` times (-1:
// always) after `skip` successful ones. Its loopback stream hands out the packets a test
// queues (what "the device plays"), each with any flags, once the client is started; a packet
// flagged silent hands out NaNs, which a reader must not use. The resampler class is the
// platform's own, its calls logged and failable through the same names; the media-type
// functions fail under the name "MoCreateMediaType". Sleep is recorded, never slept.
//
// Every call is appended to the call log while logging is on: "CoCreateInstance(enumerator)",
// "CoCreateInstance(resampler)", "GetDefaultAudioEndpoint", "Enumerator.Release", "Activate",
// "Device.Release", "GetMixFormat", "GetDevicePeriod", "Initialize", "GetService", "Start",
// "Stop", "AudioClient.Release", "GetNextPacketSize", "GetBuffer", "ReleaseBuffer",
// "CaptureClient.Release", "Sleep(ms)", "MoCreateMediaType", "SetInputType", "SetOutputType",
// "AllocateStreamingResources", "FreeStreamingResources", "GetInputStatus", "ProcessInput",
// "ProcessOutput", "Resampler.Destroyed". Not locked; the test's thread only.
#ifndef ORV_STANDIN_AUDIO_H
#define ORV_STANDIN_AUDIO_H

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "orv_audio_backend.h"

class ORVStandInAudio final : public ORVAudioBackend, public ORVCallHook {
public:
    struct Packet {
        uint32_t frames = 0;
        DWORD flags = 0;
        uint64_t qpc = 0;
        std::vector<float> data;  // frames * channels floats (ignored for a silent packet)
    };

    ORVStandInAudio();
    ~ORVStandInAudio() override = default;

    // --- Script ---
    bool devicePresent = false;
    std::vector<uint8_t> mixFormat;        // the bytes GetMixFormat hands out
    REFERENCE_TIME devicePeriod = 100000;  // 10 ms
    bool logging = false;

    // A 32-bit float mix (tag 3), or extensible integer PCM / extensible float.
    void SetFloatMix(uint32_t rate, uint16_t channels);
    void SetExtensibleMix(uint32_t rate, uint16_t channels, bool isFloat, uint16_t bits);
    void Fail(const std::string& call, HRESULT hr, int times = -1, int skip = 0);
    void ClearFailures() { failures_.clear(); }
    void QueuePacket(Packet p) { packets_.push_back(std::move(p)); }
    // Queues interleaved audio of the mix's channel count in packets of framesPerPacket.
    void Play(const std::vector<float>& interleaved, uint32_t channels, uint32_t framesPerPacket,
              DWORD flags = 0);
    size_t PacketsLeft() const { return packets_.size(); }

    // --- What happened ---
    std::vector<std::string> calls;
    std::vector<DWORD> sleeps;  // the last 1000 sleeps
    uint64_t sleepCount = 0;
    std::vector<uint8_t> initFormat;  // the format the stream was initialised with
    DWORD initFlags = 0;
    REFERENCE_TIME initDuration = -1, initPeriodicity = -1;
    int initShareMode = -1;
    bool started = false;
    int liveObjects = 0;  // endpoint objects and resamplers not yet released
    size_t Count(const std::string& call) const;

    // --- Back end ---
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) override;
    void Sleep(DWORD milliseconds) override;
    HRESULT CreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes) override;
    HRESULT OnCall(const char* call) override;

    // Used by the endpoint objects.
    HRESULT NextPacketSize(UINT32* frames);
    HRESULT TakePacket(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device, UINT64* qpc);
    HRESULT ReleasePacket(UINT32 frames);
    uint32_t MixChannels() const;

private:
    struct Failure {
        HRESULT hr;
        int times;
        int skip;
    };
    std::map<std::string, Failure> failures_;
    std::deque<Packet> packets_;
    std::vector<float> handedOut_;
    bool holding_ = false;
};

#endif
