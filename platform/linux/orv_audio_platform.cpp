// The Linux audio platform's functions: object creation, task memory, sleeping, the media-type
// module, and the selection of the back end.
#include "orv_audio_platform.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "orv_audio_backend.h"
#include "orv_pulse_audio.h"

namespace {

// Forwards object creation, sleeping and media-type creation to the selected back end, looked up
// on every call so that a new selection takes effect at once. Task memory is plain malloc and
// free, used for media-type records and their format blocks alike. g_liveMediaTypes rises in
// MoCreateMediaType and falls in MoDeleteMediaType, so a type has to be made and freed through
// that pair for the count to hold.
ORVAudioBackend* g_selected = nullptr;
int g_liveMediaTypes = 0;

// Without a selected back end: the sound server's default sink, or no playback device (the
// voice process then opens no stream and runs with a silent far end).
ORVAudioBackend& DefaultBackend() {
    return ORVDefaultAudioBackend();
}

}  // namespace

struct ORVModule {
    int unused;
};

namespace {
ORVModule g_msdmoModule = {0};
}  // namespace

// The pointer is stored without taking ownership, so b must stay alive while selected. A null
// result means the default was in effect, and passing that null back restores it.
ORVAudioBackend* ORVSelectAudioBackend(ORVAudioBackend* b) {
    ORVAudioBackend* previous = g_selected;
    g_selected = b;
    return previous;
}

ORVAudioBackend& ORVCurrentAudioBackend() {
    return g_selected != nullptr ? *g_selected : DefaultBackend();
}

HRESULT ORVAudioBackend::CreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    DMO_MEDIA_TYPE* mt = static_cast<DMO_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(DMO_MEDIA_TYPE)));
    if (mt == nullptr) return E_OUTOFMEMORY;
    // Zeroing leaves pUnk and pbFormat null, which lets MoDeleteMediaType handle a type that has
    // no format block.
    std::memset(mt, 0, sizeof *mt);
    if (formatBytes != 0) {
        mt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(formatBytes));
        if (mt->pbFormat == nullptr) {
            CoTaskMemFree(mt);
            return E_OUTOFMEMORY;
        }
        std::memset(mt->pbFormat, 0, formatBytes);
        mt->cbFormat = formatBytes;
    }
    *out = mt;
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid,
                         void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // CLSCTX_ALL passes because 0x17 & 0x1 is 1; CLSCTX_LOCAL_SERVER alone fails because 0x4 & 0x1
    // is 0.
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
    return ORVCurrentAudioBackend().CreateInstance(clsid, iid, out);
}

void* CoTaskMemAlloc(size_t bytes) {
    // malloc(0) may return null, which a caller would take for lack of memory, so an empty request
    // still asks for one byte.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* p) {
    std::free(p);
}

void Sleep(DWORD milliseconds) {
    ORVCurrentAudioBackend().Sleep(milliseconds);
}

HMODULE LoadLibraryExW(const wchar_t* name, void*, DWORD) {
    if (name == nullptr || std::wcscmp(name, L"msdmo.dll") != 0) return nullptr;
    return &g_msdmoModule;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    // The module handle is just the address of g_msdmoModule, compared here and not read through.
    if (module != &g_msdmoModule || name == nullptr) return nullptr;
    if (std::strcmp(name, "MoCreateMediaType") == 0)
        return reinterpret_cast<FARPROC>(&MoCreateMediaType);
    if (std::strcmp(name, "MoDeleteMediaType") == 0)
        return reinterpret_cast<FARPROC>(&MoDeleteMediaType);
    return nullptr;
}

HRESULT MoCreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes) {
    const HRESULT hr = ORVCurrentAudioBackend().CreateMediaType(out, formatBytes);
    if (SUCCEEDED(hr) && out != nullptr && *out != nullptr) ++g_liveMediaTypes;
    return hr;
}

int ORVLiveMediaTypes() {
    return g_liveMediaTypes;
}

HRESULT MoDeleteMediaType(DMO_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    --g_liveMediaTypes;
    if (type->pUnk != nullptr) type->pUnk->Release();
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    return S_OK;
}
