// ORVResampler: the rate conversion of the loopback capture through the platform's resampler.
#include "voice/capture/ORVResampler.h"

#include <algorithm>
#include <cstring>

#include "voice/capture/CMediaBuffer.h"

namespace {

typedef HRESULT(WINAPI* MoCreateMediaTypeFn)(DMO_MEDIA_TYPE** out, DWORD formatBytes);
typedef HRESULT(WINAPI* MoDeleteMediaTypeFn)(DMO_MEDIA_TYPE* type);

// The module and its two entry points, resolved on first need and kept (shared, not locked).
HMODULE g_msdmo = nullptr;
MoCreateMediaTypeFn g_createMediaType = nullptr;
MoDeleteMediaTypeFn g_deleteMediaType = nullptr;

template <class Fn>
Fn Resolve(Fn& cached, const char* name) {
    if (cached != nullptr) return cached;
    if (g_msdmo == nullptr) {
        // From the system directory only: never a same-named file beside the host.
        g_msdmo = LoadLibraryExW(L"msdmo.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (g_msdmo == nullptr) return nullptr;
    }
    FARPROC p = GetProcAddress(g_msdmo, name);
    if (p != nullptr) cached = reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
    return cached;
}

// Largest number of output passes one packet may take (the object reports more output while
// its buffer is full); a bound so that an object that always reports more cannot hang us.
constexpr int kMaxOutputPasses = 4096;

}  // namespace

ORVResampler::~ORVResampler() {
    DropObject();
}

void ORVResampler::Destroy(ORVResampler* r) {
    if (r == nullptr) return;
    if (r->dmo != nullptr) r->dmo->FreeStreamingResources();
    r->DropObject();
    delete r;
}

void ORVResampler::DropObject() {
    if (dmo != nullptr) {
        dmo->Release();
        dmo = nullptr;
    }
}

HRESULT ORVResampler::DeleteMediaType(DMO_MEDIA_TYPE* type) {
    MoDeleteMediaTypeFn fn = Resolve(g_deleteMediaType, "MoDeleteMediaType");
    if (fn == nullptr) return E_FAIL;
    return fn(type);
}

// One media type: float samples of `channels` at `rate` in a 40-byte wave format block.
bool ORVResampler::SetType(uint32_t channels, uint32_t rate, bool input) {
    MoCreateMediaTypeFn create = Resolve(g_createMediaType, "MoCreateMediaType");
    DMO_MEDIA_TYPE* mt = nullptr;
    if (create == nullptr || FAILED(create(&mt, 40)) || mt == nullptr || mt->pbFormat == nullptr ||
        mt->cbFormat < 40) {
        if (mt != nullptr) DeleteMediaType(mt);
        return false;
    }
    mt->majortype = orv_guid::kMediaTypeAudio;
    mt->subtype = orv_guid::kMediaSubtypePcm;
    mt->bFixedSizeSamples = 1;
    mt->bTemporalCompression = 0;
    mt->lSampleSize = 4 * channels;
    mt->formattype = orv_guid::kFormatWaveFormatEx;
    mt->pUnk = nullptr;

    WAVEFORMATEXTENSIBLE f;
    std::memset(&f, 0, sizeof f);
    f.Format.wFormatTag = channels == 6 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_IEEE_FLOAT;
    f.Format.nChannels = static_cast<WORD>(channels);
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = 32;
    f.Format.nBlockAlign = static_cast<WORD>(4 * channels);
    f.Format.nAvgBytesPerSec = 4 * channels * rate;  // checked against 32 bits by the caller
    if (channels == 6) {
        f.Format.cbSize = 22;
        f.Samples.wValidBitsPerSample = 32;
        f.dwChannelMask = 0x3F;
        f.SubFormat = orv_guid::kSubtypeIeeeFloat;
    }
    std::memcpy(mt->pbFormat, &f, sizeof f);

    const HRESULT hr = input ? dmo->SetInputType(0, mt, 0) : dmo->SetOutputType(0, mt, 0);
    DeleteMediaType(mt);
    return SUCCEEDED(hr);
}

bool ORVResampler::Configure(uint32_t channels) {
    if (channels != 1 && channels != 2 && channels != 6) return false;
    // A rate of 0 has no meaning, and the byte rate of the format must fit its 32 bits.
    if (inRate == 0 || outRate == 0) return false;
    const uint64_t maxRate = std::max(inRate, outRate);
    if (4ull * channels * maxRate > 0xFFFFFFFFull) return false;

    if (dmo == nullptr) {
        void* p = nullptr;
        if (FAILED(CoCreateInstance(orv_guid::kClsidResamplerMediaObject, nullptr, CLSCTX_ALL,
                                    orv_guid::kIidMediaObject, &p)) ||
            p == nullptr) {
            return false;
        }
        dmo = static_cast<IMediaObject*>(p);
    }
    dmo->FreeStreamingResources();
    if (!SetType(channels, inRate, true) || !SetType(channels, outRate, false)) {
        DropObject();
        return false;
    }
    return SUCCEEDED(dmo->AllocateStreamingResources());
}

bool ORVResampler::Process(const float* in, uint32_t* inCount, float* out, uint32_t* outCount) {
    if (inCount == nullptr || outCount == nullptr) return false;
    if (*inCount > kMaxCount || *outCount > kMaxCount) return false;
    if ((*inCount != 0 && in == nullptr) || (*outCount != 0 && out == nullptr)) return false;

    if (inRate == outRate) {
        const uint32_t n = std::min(*inCount, *outCount);
        *inCount = n;
        *outCount = n;
        if (n != 0) std::memcpy(out, in, static_cast<size_t>(n) * sizeof(float));
        return true;
    }
    if (dmo == nullptr) return false;

    // The object's status word starts at 0: not every implementation writes it.
    DWORD status = 0;
    if (FAILED(dmo->GetInputStatus(0, &status))) return false;
    if (status & DMO_INPUT_STATUSF_ACCEPT_DATA) {
        IMediaBuffer* inBuf = nullptr;
        const uint32_t bytes = *inCount * 4u;  // at most 2^32: counts are at most 2^30
        if (FAILED(CMediaBuffer::Create(bytes, &inBuf))) return false;
        BYTE* data = nullptr;
        inBuf->SetLength(bytes);
        inBuf->GetBufferAndLength(&data, nullptr);
        if (bytes != 0) std::memcpy(data, in, bytes);
        const HRESULT hr = dmo->ProcessInput(0, inBuf, 0, 0, 0);
        inBuf->Release();
        if (hr == S_FALSE) {
            *outCount = 0;
            return true;
        }
    } else {
        *inCount = 0;
    }

    const uint32_t capacity = *outCount;
    IMediaBuffer* outBuf = nullptr;
    if (FAILED(CMediaBuffer::Create(capacity * 4u, &outBuf))) return false;
    HRESULT hr = S_OK;
    uint32_t total = 0;
    // The object fills the buffer and reports more while it has more: take passes until it
    // has none, keeping what fits in out (the rest is dropped, as with equal rates).
    for (int pass = 0; pass < kMaxOutputPasses; ++pass) {
        outBuf->SetLength(0);
        DMO_OUTPUT_DATA_BUFFER odb;
        odb.pBuffer = outBuf;
        odb.dwStatus = 0;
        odb.rtTimestamp = 0;
        odb.rtTimelength = 0;
        DWORD callStatus = 0;
        hr = dmo->ProcessOutput(0, 1, &odb, &callStatus);
        if (FAILED(hr) || hr == S_FALSE) break;
        BYTE* data = nullptr;
        DWORD bytes = 0;
        outBuf->GetBufferAndLength(&data, &bytes);
        const uint32_t got = std::min<uint32_t>(bytes, capacity * 4u) / 4u;
        const uint32_t keep = std::min(got, capacity - total);
        if (keep != 0) std::memcpy(out + total, data, static_cast<size_t>(keep) * sizeof(float));
        total += keep;
        if (!(odb.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) || got == 0) break;
    }
    outBuf->Release();
    // A pass that fails after output was taken ends the packet; the output taken counts.
    if (FAILED(hr) && total == 0) return false;
    *outCount = total;
    return true;
}
