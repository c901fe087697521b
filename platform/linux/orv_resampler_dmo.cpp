// ORVResamplerDmo: the Linux platform's audio resampler object, a deterministic linear
// interpolator of interleaved 32-bit float frames behind the resampler object's contract.
//
// Types: audio, wave format block, 32-bit float (format tag 3, or extensible with the float
// sub-format), 1 to 8 channels, a rate above 0, the same channel count in and out. Input is
// taken one buffer at a time (a reference is held until its frames are used); output fills
// the caller's buffer and reports "incomplete" while more is pending. Output frame j is the
// input at position j * inRate / outRate, interpolated between its two neighbours in float;
// the frame before the first input is silence. Consecutive buffers join without a seam.
#include <cstring>
#include <new>

#include "orv_audio_backend.h"
#include "voice/capture/orv_audio_guids.h"

namespace {

constexpr uint32_t kMaxChannels = 8;

struct FloatFormat {
    uint32_t channels = 0;
    uint32_t rate = 0;
};

// The wave format block of a float type, or false.
bool ReadFormat(const DMO_MEDIA_TYPE* mt, FloatFormat* f) {
    if (!(mt->majortype == orv_guid::kMediaTypeAudio) ||
        !(mt->formattype == orv_guid::kFormatWaveFormatEx) || mt->pbFormat == nullptr ||
        mt->cbFormat < sizeof(WAVEFORMATEX)) {
        return false;
    }
    WAVEFORMATEX w;
    std::memcpy(&w, mt->pbFormat, sizeof w);
    bool isFloat = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22 &&
        mt->cbFormat >= sizeof(WAVEFORMATEXTENSIBLE)) {
        WAVEFORMATEXTENSIBLE x;
        std::memcpy(&x, mt->pbFormat, sizeof x);
        isFloat = x.SubFormat == orv_guid::kSubtypeIeeeFloat;
    }
    if (!isFloat || w.wBitsPerSample != 32 || w.nChannels == 0 || w.nChannels > kMaxChannels ||
        w.nSamplesPerSec == 0 || w.nBlockAlign != 4u * w.nChannels) {
        return false;
    }
    f->channels = w.nChannels;
    f->rate = w.nSamplesPerSec;
    return true;
}

class ORVResamplerDmo final : public IMediaObject {
public:
    explicit ORVResamplerDmo(ORVCallHook* hook) : hook_(hook) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (iid == orv_guid::kIidMediaObject || iid == orv_guid::kIidUnknown) {
            *out = static_cast<IMediaObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            Hook("Resampler.Destroyed");
            DropInput();
            delete this;
        }
        return left;
    }

    HRESULT SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        return SetType(stream, type, flags, "SetInputType", &in_, &out_);
    }
    HRESULT SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        return SetType(stream, type, flags, "SetOutputType", &out_, &in_);
    }
    HRESULT AllocateStreamingResources() override {
        if (HRESULT hr = Hook("AllocateStreamingResources"); FAILED(hr)) return hr;
        if (in_.rate == 0 || out_.rate == 0) return DMO_E_TYPE_NOT_SET;
        Restart();
        return S_OK;
    }
    HRESULT FreeStreamingResources() override {
        if (HRESULT hr = Hook("FreeStreamingResources"); FAILED(hr)) return hr;
        Restart();
        return S_OK;
    }
    HRESULT GetInputStatus(DWORD stream, DWORD* flags) override {
        if (HRESULT hr = Hook("GetInputStatus"); FAILED(hr)) return hr;
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (flags == nullptr) return E_POINTER;
        if (in_.rate == 0 || out_.rate == 0) return DMO_E_TYPE_NOT_SET;
        *flags = pending_ == nullptr ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
        return S_OK;
    }
    HRESULT ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD, REFERENCE_TIME,
                         REFERENCE_TIME) override {
        if (HRESULT hr = Hook("ProcessInput"); FAILED(hr)) return hr;
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (buffer == nullptr) return E_POINTER;
        if (in_.rate == 0 || out_.rate == 0) return DMO_E_TYPE_NOT_SET;
        if (pending_ != nullptr) return DMO_E_NOTACCEPTING;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->GetBufferAndLength(&data, &length))) return E_FAIL;
        const uint32_t frameBytes = 4u * in_.channels;
        if (length % frameBytes != 0) return E_INVALIDARG;
        if (length == 0) return S_FALSE;  // nothing to convert, no output will follow
        buffer->AddRef();
        pending_ = buffer;
        pendingData_ = reinterpret_cast<const float*>(data);
        pendingFrames_ = length / frameBytes;
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers,
                          DWORD* status) override {
        if (HRESULT hr = Hook("ProcessOutput"); FAILED(hr)) return hr;
        if (status != nullptr) *status = 0;
        if (count != 1) return E_INVALIDARG;
        if (buffers == nullptr) return E_POINTER;
        buffers[0].dwStatus = 0;
        if (in_.rate == 0 || out_.rate == 0) return DMO_E_TYPE_NOT_SET;
        if (pending_ == nullptr) return S_FALSE;
        IMediaBuffer* b = buffers[0].pBuffer;
        if (b == nullptr) return E_POINTER;
        BYTE* data = nullptr;
        DWORD length = 0, maxLength = 0;
        if (FAILED(b->GetBufferAndLength(&data, &length)) || FAILED(b->GetMaxLength(&maxLength)) ||
            length > maxLength) {
            return E_FAIL;
        }
        const uint32_t ch = in_.channels;
        uint32_t room = (maxLength - length) / (4u * ch);
        float* dst = reinterpret_cast<float*>(data + length);
        uint32_t written = 0;
        while (pending_ != nullptr) {
            // Output frame outPos_ reads input frames i0 and i0 + 1 (absolute indices).
            const uint64_t p = outPos_ * in_.rate;
            const uint64_t i0 = p / out_.rate;
            const uint64_t last = inBase_ + pendingFrames_ - 1;
            if (i0 + 1 > last) {
                // This buffer's frames are used: keep its last frame and let it go.
                std::memcpy(prev_, pendingData_ + static_cast<size_t>(pendingFrames_ - 1) * ch,
                            ch * sizeof(float));
                inBase_ += pendingFrames_;
                DropInput();
                break;
            }
            if (room == 0) {
                buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
                break;
            }
            const float t = static_cast<float>(static_cast<double>(p % out_.rate) / out_.rate);
            for (uint32_t c = 0; c < ch; ++c) {
                const float a =
                    i0 + 1 == inBase_ ? prev_[c] : pendingData_[(i0 - inBase_) * ch + c];
                const float z = pendingData_[(i0 + 1 - inBase_) * ch + c];
                dst[static_cast<size_t>(written) * ch + c] = a + t * (z - a);
            }
            ++written;
            --room;
            ++outPos_;
        }
        b->SetLength(length + written * 4u * ch);
        return S_OK;
    }

private:
    HRESULT Hook(const char* call) { return hook_ != nullptr ? hook_->OnCall(call) : S_OK; }

    // Flags: 1 tests the type without setting it, 2 clears the type.
    HRESULT SetType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags, const char* call,
                    FloatFormat* mine, const FloatFormat* other) {
        if (HRESULT hr = Hook(call); FAILED(hr)) return hr;
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (flags & 2u) {
            *mine = FloatFormat();
            Restart();
            return S_OK;
        }
        if (type == nullptr) return E_POINTER;
        FloatFormat f;
        if (!ReadFormat(type, &f)) return DMO_E_TYPE_NOT_ACCEPTED;
        if (flags & 1u) return S_OK;
        if (other->channels != 0 && other->channels != f.channels) {
            // A new channel count replaces the other side's type, which must be set again.
            *const_cast<FloatFormat*>(other) = FloatFormat();
        }
        *mine = f;
        Restart();
        return S_OK;
    }

    void Restart() {
        DropInput();
        std::memset(prev_, 0, sizeof prev_);
        inBase_ = 0;
        outPos_ = 0;
    }
    void DropInput() {
        if (pending_ != nullptr) pending_->Release();
        pending_ = nullptr;
        pendingData_ = nullptr;
        pendingFrames_ = 0;
    }

    ORVCallHook* hook_;
    ULONG refs_ = 1;
    FloatFormat in_, out_;
    IMediaBuffer* pending_ = nullptr;
    const float* pendingData_ = nullptr;
    uint64_t pendingFrames_ = 0;
    uint64_t inBase_ = 0;  // absolute index of the pending buffer's first frame
    uint64_t outPos_ = 0;  // output frames produced since the last restart
    float prev_[kMaxChannels] = {};
};

}  // namespace

HRESULT ORVCreateResamplerObject(REFIID iid, void** out, ORVCallHook* hook) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ORVResamplerDmo* d = new (std::nothrow) ORVResamplerDmo(hook);
    if (d == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = d->QueryInterface(iid, out);
    d->Release();
    return hr;
}
