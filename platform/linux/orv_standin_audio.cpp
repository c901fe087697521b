// ORVStandInAudio: the scriptable back end: a virtual playback endpoint and its loopback stream.
#include "orv_standin_audio.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "voice/capture/orv_audio_guids.h"

namespace {

// The reference counting every endpoint object shares; the last release logs and deletes.
template <class Base>
class StandInObject : public Base {
public:
    StandInObject(ORVStandInAudio* owner, const char* name, const GUID& iid)
        : owner_(owner), name_(name), iid_(iid) {
        ++owner_->liveObjects;
    }
    virtual ~StandInObject() { --owner_->liveObjects; }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == iid_ || iid == orv_guid::kIidUnknown) {
            *out = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            owner_->OnCall((std::string(name_) + ".Release").c_str());
            delete this;
        }
        return left;
    }

protected:
    ORVStandInAudio* owner_;

private:
    const char* name_;
    GUID iid_;
    ULONG refs_ = 1;
};

class CaptureClient final : public StandInObject<IAudioCaptureClient> {
public:
    explicit CaptureClient(ORVStandInAudio* o)
        : StandInObject(o, "CaptureClient", orv_guid::kIidAudioCaptureClient) {}
    HRESULT GetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device,
                      UINT64* qpc) override {
        if (HRESULT hr = owner_->OnCall("GetBuffer"); FAILED(hr)) return hr;
        return owner_->TakePacket(data, frames, flags, device, qpc);
    }
    HRESULT ReleaseBuffer(UINT32 frames) override {
        if (HRESULT hr = owner_->OnCall("ReleaseBuffer"); FAILED(hr)) return hr;
        return owner_->ReleasePacket(frames);
    }
    HRESULT GetNextPacketSize(UINT32* frames) override {
        if (HRESULT hr = owner_->OnCall("GetNextPacketSize"); FAILED(hr)) return hr;
        return owner_->NextPacketSize(frames);
    }
};

class AudioClient final : public StandInObject<IAudioClient> {
public:
    explicit AudioClient(ORVStandInAudio* o)
        : StandInObject(o, "AudioClient", orv_guid::kIidAudioClient) {}
    HRESULT Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME duration,
                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override {
        if (HRESULT hr = owner_->OnCall("Initialize"); FAILED(hr)) return hr;
        if (format == nullptr) return E_POINTER;
        if (initialized_) return AUDCLNT_E_ALREADY_INITIALIZED;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(format);
        owner_->initFormat.assign(b, b + sizeof(WAVEFORMATEX) + format->cbSize);
        owner_->initShareMode = mode;
        owner_->initFlags = streamFlags;
        owner_->initDuration = duration;
        owner_->initPeriodicity = periodicity;
        initialized_ = true;
        return S_OK;
    }
    HRESULT GetMixFormat(WAVEFORMATEX** format) override {
        if (HRESULT hr = owner_->OnCall("GetMixFormat"); FAILED(hr)) return hr;
        if (format == nullptr) return E_POINTER;
        const size_t n = std::max(owner_->mixFormat.size(), sizeof(WAVEFORMATEXTENSIBLE));
        void* p = CoTaskMemAlloc(n);
        if (p == nullptr) return E_OUTOFMEMORY;
        std::memset(p, 0, n);
        std::memcpy(p, owner_->mixFormat.data(), owner_->mixFormat.size());
        *format = static_cast<WAVEFORMATEX*>(p);
        return S_OK;
    }
    HRESULT GetDevicePeriod(REFERENCE_TIME* def, REFERENCE_TIME* min) override {
        if (HRESULT hr = owner_->OnCall("GetDevicePeriod"); FAILED(hr)) return hr;
        if (def == nullptr && min == nullptr) return E_POINTER;
        if (def != nullptr) *def = owner_->devicePeriod;
        if (min != nullptr) *min = owner_->devicePeriod / 3;
        return S_OK;
    }
    HRESULT Start() override {
        if (HRESULT hr = owner_->OnCall("Start"); FAILED(hr)) return hr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        owner_->started = true;
        return S_OK;
    }
    HRESULT Stop() override {
        if (HRESULT hr = owner_->OnCall("Stop"); FAILED(hr)) return hr;
        owner_->started = false;
        return S_OK;
    }
    HRESULT GetService(REFIID iid, void** out) override {
        if (HRESULT hr = owner_->OnCall("GetService"); FAILED(hr)) return hr;
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!initialized_) return AUDCLNT_E_NOT_INITIALIZED;
        if (!(iid == orv_guid::kIidAudioCaptureClient)) return E_NOINTERFACE;
        CaptureClient* c = new (std::nothrow) CaptureClient(owner_);
        if (c == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IAudioCaptureClient*>(c);
        return S_OK;
    }

private:
    bool initialized_ = false;
};

class Device final : public StandInObject<IMMDevice> {
public:
    // The endpoint interface has no identifier of its own here: a device is only handed out.
    explicit Device(ORVStandInAudio* o)
        : StandInObject(o, "Device", GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        if (HRESULT hr = owner_->OnCall("Activate"); FAILED(hr)) return hr;
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (!(iid == orv_guid::kIidAudioClient)) return E_NOINTERFACE;
        AudioClient* c = new (std::nothrow) AudioClient(owner_);
        if (c == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IAudioClient*>(c);
        return S_OK;
    }
};

class Enumerator final : public StandInObject<IMMDeviceEnumerator> {
public:
    explicit Enumerator(ORVStandInAudio* o)
        : StandInObject(o, "Enumerator", orv_guid::kIidMMDeviceEnumerator) {}
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** out) override {
        if (HRESULT hr = owner_->OnCall("GetDefaultAudioEndpoint"); FAILED(hr)) return hr;
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (flow != eRender || role != eMultimedia || !owner_->devicePresent) return E_NOTFOUND;
        Device* d = new (std::nothrow) Device(owner_);
        if (d == nullptr) return E_OUTOFMEMORY;
        *out = d;
        return S_OK;
    }
};

}  // namespace

ORVStandInAudio::ORVStandInAudio() {
    SetFloatMix(48000, 2);
}

void ORVStandInAudio::SetFloatMix(uint32_t rate, uint16_t channels) {
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(4 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    mixFormat.assign(reinterpret_cast<uint8_t*>(&f), reinterpret_cast<uint8_t*>(&f) + sizeof f);
}

void ORVStandInAudio::SetExtensibleMix(uint32_t rate, uint16_t channels, bool isFloat,
                                       uint16_t bits) {
    WAVEFORMATEXTENSIBLE x;
    std::memset(&x, 0, sizeof x);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = channels;
    x.Format.nSamplesPerSec = rate;
    x.Format.wBitsPerSample = bits;
    x.Format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * rate;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = channels == 2 ? 3u : (1u << channels) - 1u;
    x.SubFormat = isFloat ? orv_guid::kSubtypeIeeeFloat : orv_guid::kSubtypePcm;
    mixFormat.assign(reinterpret_cast<uint8_t*>(&x), reinterpret_cast<uint8_t*>(&x) + sizeof x);
}

void ORVStandInAudio::Fail(const std::string& call, HRESULT hr, int times, int skip) {
    failures_[call] = Failure{hr, times, skip};
}

void ORVStandInAudio::Play(const std::vector<float>& interleaved, uint32_t channels,
                           uint32_t framesPerPacket, DWORD flags) {
    const size_t frames = interleaved.size() / channels;
    for (size_t f = 0; f < frames; f += framesPerPacket) {
        Packet p;
        p.frames = static_cast<uint32_t>(std::min<size_t>(framesPerPacket, frames - f));
        p.flags = flags;
        p.qpc = f;
        p.data.assign(interleaved.begin() + static_cast<std::ptrdiff_t>(f * channels),
                      interleaved.begin() + static_cast<std::ptrdiff_t>((f + p.frames) * channels));
        packets_.push_back(std::move(p));
    }
}

size_t ORVStandInAudio::Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
}

HRESULT ORVStandInAudio::OnCall(const char* call) {
    if (logging) calls.push_back(call);
    if (std::strcmp(call, "Resampler.Destroyed") == 0) --liveObjects;
    auto it = failures_.find(call);
    if (it == failures_.end()) return S_OK;
    Failure& f = it->second;
    if (f.skip > 0) {
        --f.skip;
        return S_OK;
    }
    if (f.times == 0) return S_OK;
    if (f.times > 0) --f.times;
    return f.hr;
}

HRESULT ORVStandInAudio::CreateInstance(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == orv_guid::kClsidMMDeviceEnumerator) {
        if (HRESULT hr = OnCall("CoCreateInstance(enumerator)"); FAILED(hr)) return hr;
        if (!(iid == orv_guid::kIidMMDeviceEnumerator)) return E_NOINTERFACE;
        Enumerator* e = new (std::nothrow) Enumerator(this);
        if (e == nullptr) return E_OUTOFMEMORY;
        *out = static_cast<IMMDeviceEnumerator*>(e);
        return S_OK;
    }
    if (clsid == orv_guid::kClsidResamplerMediaObject) {
        if (HRESULT hr = OnCall("CoCreateInstance(resampler)"); FAILED(hr)) return hr;
        const HRESULT hr = ORVCreateResamplerObject(iid, out, this);
        if (SUCCEEDED(hr)) ++liveObjects;
        return hr;
    }
    return REGDB_E_CLASSNOTREG;
}

void ORVStandInAudio::Sleep(DWORD milliseconds) {
    if (logging) calls.push_back("Sleep(" + std::to_string(milliseconds) + ")");
    ++sleepCount;
    if (sleeps.size() >= 1000) sleeps.erase(sleeps.begin());
    sleeps.push_back(milliseconds);
}

HRESULT ORVStandInAudio::CreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes) {
    if (HRESULT hr = OnCall("MoCreateMediaType"); FAILED(hr)) {
        if (out != nullptr) *out = nullptr;
        return hr;
    }
    return ORVAudioBackend::CreateMediaType(out, formatBytes);
}

uint32_t ORVStandInAudio::MixChannels() const {
    WAVEFORMATEX f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(&f, mixFormat.data(), std::min(mixFormat.size(), sizeof f));
    return f.nChannels;
}

HRESULT ORVStandInAudio::NextPacketSize(UINT32* frames) {
    if (frames == nullptr) return E_POINTER;
    *frames = started && !packets_.empty() ? packets_.front().frames : 0;
    return S_OK;
}

HRESULT ORVStandInAudio::TakePacket(BYTE** data, UINT32* frames, DWORD* flags, UINT64* device,
                                    UINT64* qpc) {
    if (data == nullptr || frames == nullptr || flags == nullptr) return E_POINTER;
    if (holding_) return E_FAIL;  // the previous packet was not released
    if (!started || packets_.empty()) {
        *data = nullptr;
        *frames = 0;
        *flags = 0;
        return AUDCLNT_S_BUFFER_EMPTY;
    }
    const Packet& p = packets_.front();
    const size_t n = static_cast<size_t>(p.frames) * MixChannels();
    if (p.flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        handedOut_.assign(n, std::numeric_limits<float>::quiet_NaN());
    } else {
        handedOut_.assign(n, 0.0f);
        std::memcpy(handedOut_.data(), p.data.data(), std::min(n, p.data.size()) * sizeof(float));
    }
    *data = reinterpret_cast<BYTE*>(handedOut_.data());
    *frames = p.frames;
    *flags = p.flags;
    if (device != nullptr) *device = p.qpc;
    if (qpc != nullptr) *qpc = p.qpc;
    holding_ = true;
    return S_OK;
}

HRESULT ORVStandInAudio::ReleasePacket(UINT32 frames) {
    if (!holding_) return frames == 0 ? S_OK : E_INVALIDARG;
    if (packets_.empty() || frames != packets_.front().frames) return E_INVALIDARG;
    packets_.pop_front();
    holding_ = false;
    return S_OK;
}
