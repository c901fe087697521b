// The audio platform of the Linux build: COM-style objects for the default render endpoint,
// its loopback stream and the audio resampler, with the functions the loopback capture calls
// (object creation, task memory, module lookup for the media-type functions, sleeping).
//
// The capture code is one source for both builds: on Windows it calls the system's own
// interfaces; here every interface below carries just the methods the capture uses, with the
// same names, arguments and result codes, and the objects come from the selected back end
// (orv_audio_backend.h). Reference counting, QueryInterface and the out-pointer rules follow
// the COM conventions. Nothing here is locked; one thread at a time.
#ifndef ORV_AUDIO_PLATFORM_H
#define ORV_AUDIO_PLATFORM_H

#include <cstddef>
#include <cstdint>

#define WINAPI
#define STDMETHODCALLTYPE

// Fixes the integer widths, result codes and record layouts that the capture and the back ends
// must agree on, then declares the interfaces between them. Control runs from CoCreateInstance to
// a device enumerator, its default endpoint, the audio client activated on that endpoint, and the
// capture client obtained from the audio client. The resampler is created through the same
// function and takes its formats as media types and its samples as media buffers. Each step hands
// back a counted reference that the receiver must release.
typedef int32_t HRESULT;
// Fixed at 32 bits because unsigned long has 64 bits on 64-bit Linux, which would break the record
// sizes asserted below.
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t WINBOOL;
typedef int64_t REFERENCE_TIME;  // 100 ns units

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, which the 40-byte extensible
// format relies on.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
// A pointer, unlike REFIID and REFCLSID, so an argument of this type can be null.
typedef const GUID* LPCGUID;

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) return false;
    }
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}

// The top bit marks failure: S_FALSE is 1 and counts as success, while 0x80004005 turns negative
// as an int32_t and counts as failure. Comparing with S_OK instead would reject the other success
// codes.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = static_cast<HRESULT>(0x88890001u);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x88890008u);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = static_cast<HRESULT>(0x88890004u);
// A success code, since its top bit is clear: SUCCEEDED is true although there is no packet, so a
// reader of GetBuffer must test for this value by name.
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = static_cast<HRESULT>(0x08890001u);
constexpr HRESULT DMO_E_INVALIDSTREAMINDEX = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DMO_E_INVALIDTYPE = static_cast<HRESULT>(0x80040202u);
constexpr HRESULT DMO_E_TYPE_NOT_SET = static_cast<HRESULT>(0x80040203u);
constexpr HRESULT DMO_E_NOTACCEPTING = static_cast<HRESULT>(0x80040204u);
constexpr HRESULT DMO_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x80040207u);

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
// The union of the four contexts above: 0x1 + 0x2 + 0x4 + 0x10 = 0x17.
constexpr DWORD CLSCTX_ALL = 0x17;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };
enum AUDCLNT_SHAREMODE { AUDCLNT_SHAREMODE_SHARED = 0, AUDCLNT_SHAREMODE_EXCLUSIVE = 1 };
constexpr DWORD AUDCLNT_STREAMFLAGS_LOOPBACK = 0x20000;
// The buffer flags are separate bits and can arrive together, so test each with & and not with ==.
constexpr DWORD AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
// The packet stands for silence whatever its bytes hold; its frames still count as elapsed time.
constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr DWORD AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

constexpr DWORD DMO_INPUT_STATUSF_ACCEPT_DATA = 0x1;
// Set in a buffer's dwStatus when more output is waiting, so ProcessOutput has to be called again
// to drain it.
constexpr DWORD DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE = 0x1000000;

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
// With this tag the actual sample format is given by SubFormat in the longer record, so wFormatTag
// alone does not tell PCM from float.
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The wave format records, packed as the platform lays them out (18 and 40 bytes).
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    // Derived from the other fields: 48000 Hz stereo 32-bit float has nBlockAlign = 2 * 32 / 8 = 8
    // and 48000 * 8 = 384000 bytes per second.
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes that follow this 18-byte record: 40 - 18 = 22 for a full WAVEFORMATEXTENSIBLE. Check
    // it before casting to the longer record.
    WORD cbSize;
};
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
// Without the packing the 4-byte alignment of DWORD would pad the records to 20 and 44 bytes, and
// a format block copied by size would no longer match.
static_assert(sizeof(WAVEFORMATEX) == 18, "18-byte wave format");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "40-byte extensible wave format");

struct PROPVARIANT;  // activation parameters; the capture passes none

class IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    // Protected and not virtual, here and in the interfaces below, so that delete through an
    // interface pointer does not compile; an object's life ends through Release.
    ~IUnknown() = default;
};

class IMMDevice : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD clsContext, PROPVARIANT* params,
                                               void** out) = 0;

protected:
    ~IMMDevice() = default;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                              IMMDevice** out) = 0;

protected:
    ~IMMDeviceEnumerator() = default;
};

// Initialize has to succeed before Start or GetService can work; GetMixFormat can come earlier and
// supplies a format to initialize with. The format it returns is task memory that the caller frees
// with CoTaskMemFree.
class IAudioClient : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags,
                                                 REFERENCE_TIME bufferDuration,
                                                 REFERENCE_TIME periodicity,
                                                 const WAVEFORMATEX* format, LPCGUID session) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod,
                                                      REFERENCE_TIME* minimumPeriod) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** out) = 0;

protected:
    ~IAudioClient() = default;
};

// Packets are read in pairs of calls: the data pointer from GetBuffer is valid until
// ReleaseBuffer, which must come before the next GetBuffer. Frame counts are per channel, so the
// byte count is frames * nBlockAlign.
class IAudioCaptureClient : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, UINT32* frames, DWORD* flags,
                                                UINT64* devicePosition, UINT64* qpcPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* frames) = 0;

protected:
    ~IAudioCaptureClient() = default;
};

// Lengths are in bytes; the current length says how much of the buffer holds data and may not
// exceed the maximum.
class IMediaBuffer : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetLength(DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* maxLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** data, DWORD* length) = 0;

protected:
    ~IMediaBuffer() = default;
};

// Owns its format block and its reference in pUnk; MoDeleteMediaType gives up both along with the
// record. cbFormat must state the size of the block at pbFormat.
struct DMO_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    WINBOOL bFixedSizeSamples;
    WINBOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// The caller supplies pBuffer and keeps its own reference; ProcessOutput fills in the status and
// times.
struct DMO_OUTPUT_DATA_BUFFER {
    IMediaBuffer* pBuffer;
    DWORD dwStatus;
    REFERENCE_TIME rtTimestamp;
    REFERENCE_TIME rtTimelength;
};

// Both stream types have to be set before data is passed. Input can be refused with
// DMO_E_NOTACCEPTING while earlier data is pending, so a caller checks GetInputStatus or drains
// ProcessOutput first.
class IMediaObject : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type,
                                                   DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type,
                                                    DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocateStreamingResources() = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeStreamingResources() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags,
                                                   REFERENCE_TIME timestamp,
                                                   REFERENCE_TIME timelength) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD bufferCount,
                                                    DMO_OUTPUT_DATA_BUFFER* buffers,
                                                    DWORD* status) = 0;

protected:
    ~IMediaObject() = default;
};

// Object creation, task memory and sleeping, through the selected back end.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID iid, void** out);
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);
void Sleep(DWORD milliseconds);

// Module lookup for the media-type functions: "msdmo.dll" is the one module there is, and its
// entry points "MoCreateMediaType" and "MoDeleteMediaType" the only ones it has.
struct ORVModule;
typedef ORVModule* HMODULE;
// A placeholder signature: cast the result to the function's real type before calling it.
typedef void (*FARPROC)();
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;
HMODULE LoadLibraryExW(const wchar_t* name, void* reserved, DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char* name);

HRESULT MoCreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes);
HRESULT MoDeleteMediaType(DMO_MEDIA_TYPE* type);

#endif
