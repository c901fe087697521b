// ORVLoopbackCapture: what the default playback device is playing, as the voice process's
// echo reference.
//
// The constructor opens a shared-mode loopback stream on the default render endpoint of the
// multimedia role (up to 10 attempts, 100 ms apart), with the mix format's integer PCM
// rewritten as 32-bit float; a mix format that is still not 32-bit float is refused. It then
// configures the resampler from the mix rate to the target rate. Drain takes every pending
// capture packet, resamples it (silent packets as zeros) and queues it, interleaved with the
// mix's channel count, stamped with its performance-counter position. Without a stream (no
// playback device, or every attempt failed) Drain queues nothing.
//
// Runs on the caller's thread, which must already be in a COM apartment: nothing here
// initialises COM. The constructor and Drain allocate (the packets, the resampler's media
// buffers, the shared silence buffer); the held COM objects are released by the destructor.
#ifndef ORV_LOOPBACK_CAPTURE_H
#define ORV_LOOPBACK_CAPTURE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "voice/capture/ORVResampler.h"
#include "voice/capture/orv_audio_os.h"

// One captured block of far-end audio at the target rate.
struct ORVLoopbackPacket {
    uint64_t qpcPosition = 0;    // performance-counter position the capture client reported
    std::vector<float> samples;  // interleaved, `channels` floats per frame
    uint64_t consumed = 0;       // floats already taken by the voice process
    uint32_t channels = 1;       // the mix's channel count when it was captured
};

using ORVPacketQueue = std::deque<ORVLoopbackPacket>;

class ORVLoopbackCapture {
public:
    static constexpr uint32_t kOutputFloats = 16384;  // resampled floats one packet may give
    static constexpr int kOpenAttempts = 10;
    static constexpr uint32_t kRetrySleepMs = 100;
    // Packets one Drain takes at most: a stream that never runs dry cannot hold the caller.
    static constexpr int kMaxPacketsPerDrain = 256;

    explicit ORVLoopbackCapture(uint32_t targetRate);
    ~ORVLoopbackCapture();
    ORVLoopbackCapture(const ORVLoopbackCapture&) = delete;
    ORVLoopbackCapture& operator=(const ORVLoopbackCapture&) = delete;

    static void Destroy(ORVLoopbackCapture* c) { delete c; }

    // The default render endpoint of the multimedia role, or null in *out.
    static void GetDefaultRenderDevice(IMMDevice** out);

    // Opens the loopback stream; the last attempt's result.
    HRESULT Open();

    // Queues every pending packet at the back of queue. False when a packet could not be
    // queued for want of memory (the packets before it stay queued).
    bool Drain(ORVPacketQueue& queue);

    // Floats queued and not yet taken, over all packets.
    static uint64_t CountQueuedSamples(const ORVPacketQueue& queue);

    ORVResampler* resampler = nullptr;             // owned
    IAudioClient* audioClient = nullptr;           // owned reference; null without a stream
    IAudioCaptureClient* captureClient = nullptr;  // owned reference; null without a stream
    uint32_t targetRate = 0;
    uint32_t mixRate = 0;
    uint32_t mixChannels = 0;

private:
    std::vector<float> output_;   // kOutputFloats, one packet's resampled floats
    std::vector<float> silence_;  // zeros standing in for a packet flagged silent; only grows
};

#endif
