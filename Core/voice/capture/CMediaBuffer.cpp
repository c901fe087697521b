// CMediaBuffer, the reference-counted media buffer handed to the resampler object.
#include "voice/capture/CMediaBuffer.h"

#include <new>

HRESULT CMediaBuffer::Create(uint32_t maxLength, IMediaBuffer** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    CMediaBuffer* b = new (std::nothrow) CMediaBuffer(maxLength);
    if (b == nullptr) return E_OUTOFMEMORY;
    // A maxLength of 0 still gets one byte, so data_ is never null in a finished buffer, while
    // maxLength_ stays 0 and SetLength then accepts only 0.
    b->data_ = new (std::nothrow) uint8_t[maxLength == 0 ? 1 : maxLength]();
    if (b->data_ == nullptr) {
        // The count drops from 1 to 0 here, so the destructor runs with data_ null, which delete[]
        // ignores.
        b->Release();
        return E_OUTOFMEMORY;
    }
    // The caller's reference replaces the creation reference.
    b->AddRef();
    *out = b;
    b->Release();
    return S_OK;
}

CMediaBuffer::~CMediaBuffer() {
    delete[] data_;
}

HRESULT CMediaBuffer::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == orv_guid::kIidMediaBuffer || iid == orv_guid::kIidUnknown) {
        *out = static_cast<IMediaBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaBuffer::AddRef() {
    return refCount_.fetch_add(1) + 1;
}

ULONG CMediaBuffer::Release() {
    const uint32_t left = refCount_.fetch_sub(1) - 1;
    // The decision uses the value fetch_sub returned, so just one caller sees 0; after the delete
    // only the local may be read, not a member.
    if (left == 0) delete this;
    return left;
}

HRESULT CMediaBuffer::SetLength(DWORD length) {
    if (length > maxLength_) return E_INVALIDARG;
    length_ = length;
    return S_OK;
}

HRESULT CMediaBuffer::GetMaxLength(DWORD* maxLength) {
    if (maxLength == nullptr) return E_POINTER;
    *maxLength = maxLength_;
    return S_OK;
}

HRESULT CMediaBuffer::GetBufferAndLength(BYTE** data, DWORD* length) {
    if (data == nullptr && length == nullptr) return E_POINTER;
    // The pointer is lent without a reference being added, so it is valid only until the last
    // Release.
    if (data != nullptr) *data = data_;
    if (length != nullptr) *length = length_;
    return S_OK;
}
