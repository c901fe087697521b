// CMediaBuffer: the media buffer through which samples enter and leave the resampler object.
// A fixed block of maxLength bytes with a count of valid bytes, reference counted (atomic
// increments and decrements); the last Release frees it. Create allocates; nothing else does.
#ifndef ORV_CMEDIABUFFER_H
#define ORV_CMEDIABUFFER_H

#include <atomic>
#include <cstdint>

#include "voice/capture/orv_audio_os.h"

class CMediaBuffer final : public IMediaBuffer {
public:
    // A new buffer of maxLength bytes (zero-filled, length 0) holding one reference, the
    // caller's. E_POINTER for a null out; E_OUTOFMEMORY (out set to null) when it cannot be
    // allocated.
    static HRESULT Create(uint32_t maxLength, IMediaBuffer** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // E_INVALIDARG above maxLength, length unchanged.
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) override;
    // E_POINTER when both are null; each non-null one receives the data or the length.
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) override;

private:
    explicit CMediaBuffer(uint32_t maxLength) : maxLength_(maxLength) {}
    virtual ~CMediaBuffer();

    uint32_t length_ = 0;
    uint32_t maxLength_;
    std::atomic<uint32_t> refCount_{1};
    uint8_t* data_ = nullptr;
};

#endif
