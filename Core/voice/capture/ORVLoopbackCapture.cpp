// ORVLoopbackCapture: the loopback stream of the default playback device, resampled and queued.
#include "voice/capture/ORVLoopbackCapture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "voice/capture/orv_wave_format.h"

namespace {

// Taking the pointer by reference lets it be nulled after Release, so a second call does nothing.
// Open's cleanup depends on that: it runs over pointers that were never set or whose reference
// went to the members.
template <class T>
void ReleaseAndClear(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

// The mix format rewritten from integer PCM to 32-bit float when it is extensible PCM.
void MakeFloat(WAVEFORMATEX* f) {
    if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return;
    WAVEFORMATEXTENSIBLE* x = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(f);
    if (!(x->SubFormat == orv_guid::kSubtypePcm)) return;
    x->SubFormat = orv_guid::kSubtypeIeeeFloat;
    x->Samples.wValidBitsPerSample = 32;
    f->wBitsPerSample = 32;
    // The frame size and byte rate must follow the new sample width: 16-bit stereo at 48000 Hz
    // goes from 4 to 8 bytes per frame and from 192000 to 384000 bytes per second.
    // orv_IsFloat32Format checks the frame size afterwards.
    f->nBlockAlign = static_cast<WORD>(32 * f->nChannels / 8);
    f->nAvgBytesPerSec = f->nBlockAlign * f->nSamplesPerSec;
}

}  // namespace

void ORVLoopbackCapture::GetDefaultRenderDevice(IMMDevice** out) {
    *out = nullptr;
    void* p = nullptr;
    CoCreateInstance(orv_guid::kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL,
                     orv_guid::kIidMMDeviceEnumerator, &p);
    IMMDeviceEnumerator* enumerator = static_cast<IMMDeviceEnumerator*>(p);
    // p starts null, so a null enumerator stands for a failed creation, and *out then stays null
    // for the caller to test.
    if (enumerator == nullptr) return;
    enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, out);
    enumerator->Release();
}

HRESULT ORVLoopbackCapture::Open() {
    // Starting from a failure code enters the loop, and makes an attempt that finds no device
    // count as failed, so it is retried.
    HRESULT hr = AUDCLNT_E_NOT_INITIALIZED;
    for (int attempt = 0; attempt < kOpenAttempts && FAILED(hr); ++attempt) {
        IMMDevice* device = nullptr;
        IAudioClient* client = nullptr;
        IAudioCaptureClient* capture = nullptr;
        WAVEFORMATEX* format = nullptr;
        GetDefaultRenderDevice(&device);
        if (device != nullptr) {
            void* p = nullptr;
            hr = device->Activate(orv_guid::kIidAudioClient, CLSCTX_ALL, nullptr, &p);
            client = static_cast<IAudioClient*>(p);
            // Each later step runs only while hr is a success, so the first failure skips the rest
            // and falls through to the shared cleanup. A success code with a null pointer is
            // turned into a failure for the same reason.
            if (SUCCEEDED(hr) && client == nullptr) hr = E_POINTER;
            if (SUCCEEDED(hr)) {
                hr = client->GetMixFormat(&format);
                if (SUCCEEDED(hr) && format == nullptr) hr = E_POINTER;
            }
            if (SUCCEEDED(hr)) {
                MakeFloat(format);
                if (!orv_IsFloat32Format(format)) hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
            }
            REFERENCE_TIME period = 0;
            if (SUCCEEDED(hr)) hr = client->GetDevicePeriod(&period, nullptr);
            if (SUCCEEDED(hr)) {
                hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                        period, 0, format, nullptr);
            }
            if (SUCCEEDED(hr)) {
                p = nullptr;
                hr = client->GetService(orv_guid::kIidAudioCaptureClient, &p);
                capture = static_cast<IAudioCaptureClient*>(p);
                if (SUCCEEDED(hr) && capture == nullptr) hr = E_POINTER;
            }
            if (SUCCEEDED(hr)) {
                // The members change only after the whole chain has succeeded, so a failed attempt
                // leaves them as they were. The format is read here because it is freed below.
                mixRate = format->nSamplesPerSec;
                mixChannels = format->nChannels;
                ReleaseAndClear(captureClient);
                ReleaseAndClear(audioClient);
                audioClient = client;
                captureClient = capture;
                // The references now belong to the members; nulling the locals keeps the cleanup
                // below from releasing them.
                client = nullptr;
                capture = nullptr;
            }
        }
        if (format != nullptr) CoTaskMemFree(format);
        ReleaseAndClear(capture);
        ReleaseAndClear(client);
        ReleaseAndClear(device);
        // The wait also follows the last failed attempt, so ten failures hold the caller for about
        // a second.
        if (FAILED(hr)) Sleep(kRetrySleepMs);
    }
    return hr;
}

ORVLoopbackCapture::ORVLoopbackCapture(uint32_t rate) : output_(kOutputFloats, 0.0f) {
    std::unique_ptr<ORVResampler> r(new ORVResampler());
    resampler = r.release();
    targetRate = rate;
    if (FAILED(Open())) return;
    // A new resampler has rates and blockHint of 0, so here a successful Open is always followed
    // by Configure.
    const bool changed = resampler->inRate != mixRate || resampler->outRate != targetRate;
    resampler->inRate = mixRate;
    resampler->outRate = targetRate;
    if (changed || resampler->blockHint != ORVResampler::kBlockHint) {
        resampler->blockHint = ORVResampler::kBlockHint;
        resampler->Configure(
            mixChannels);  // without it, Drain queues nothing unless the rates match
    }
}

ORVLoopbackCapture::~ORVLoopbackCapture() {
    if (audioClient != nullptr) audioClient->Stop();
    ReleaseAndClear(captureClient);
    ReleaseAndClear(audioClient);
    ORVResampler::Destroy(resampler);
    resampler = nullptr;
}

uint64_t ORVLoopbackCapture::CountQueuedSamples(const ORVPacketQueue& queue) {
    uint64_t n = 0;
    // The min keeps the unsigned subtraction from wrapping: a packet of 960 floats with consumed
    // at 1000 adds 0.
    for (const ORVLoopbackPacket& p : queue)
        n += p.samples.size() - std::min<uint64_t>(p.consumed, p.samples.size());
    return n;
}

bool ORVLoopbackCapture::Drain(ORVPacketQueue& queue) {
    // True means that no packet was lost for want of memory, not that anything was queued.
    if (captureClient == nullptr) return true;
    bool stored = true;
    UINT32 frames = 0;
    if (FAILED(captureClient->GetNextPacketSize(&frames))) return true;
    for (int packets = 0; frames != 0 && packets < kMaxPacketsPerDrain; ++packets) {
        BYTE* data = nullptr;
        UINT32 got = 0;
        DWORD flags = 0;
        UINT64 qpc = 0;
        // A read that fails would fail again on the same packet: the drain ends here.
        if (FAILED(captureClient->GetBuffer(&data, &got, &flags, nullptr, &qpc))) break;
        // Widening before the multiplication keeps the product from wrapping; 480 stereo frames
        // give 960 floats. The kMaxCount test then makes the later cast to 32 bits exact.
        const uint64_t count = static_cast<uint64_t>(mixChannels) * got;
        const float* src = reinterpret_cast<const float*>(data);
        bool usable = count <= ORVResampler::kMaxCount;
        if (usable && (flags & AUDCLNT_BUFFERFLAGS_SILENT)) {
            try {
                // Each capture keeps its own zeros: instances may drain on different threads.
                if (silence_.size() < count) silence_.resize(static_cast<size_t>(count), 0.0f);
                src = silence_.data();
            } catch (const std::bad_alloc&) {
                usable = false;
                stored = false;
            }
        }
        if (src == nullptr && count != 0) usable = false;
        // Only packets flagged silent, discontinuous or with no flag carry audio; one flagged
        // only with a timestamp error is dropped.
        const bool audio =
            flags == 0 ||
            (flags & (AUDCLNT_BUFFERFLAGS_SILENT | AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY));
        if (usable && audio) {
            std::fill(output_.begin(), output_.end(), 0.0f);
            uint32_t inCount = static_cast<uint32_t>(count);
            // Process overwrites both counts, so the capacity has to be set again for each packet.
            uint32_t outCount = kOutputFloats;
            // A failed conversion queues nothing: its output is not this packet's audio.
            if (resampler->Process(src, &inCount, output_.data(), &outCount) && outCount != 0) {
                try {
                    ORVLoopbackPacket packet;
                    packet.qpcPosition = qpc;
                    packet.samples.assign(output_.begin(), output_.begin() + outCount);
                    packet.channels = mixChannels;
                    queue.push_back(std::move(packet));
                } catch (const std::bad_alloc&) {
                    stored = false;
                }
            }
        }
        // Dropped packets and failed allocations come through here too, which is why bad_alloc is
        // caught inside the loop: a buffer must be released before the next one is taken. Passing
        // the full frame count consumes the packet.
        captureClient->ReleaseBuffer(got);
        if (FAILED(captureClient->GetNextPacketSize(&frames))) break;
    }
    return stored;
}
