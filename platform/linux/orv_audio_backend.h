// The back ends of the Linux audio platform. A back end supplies the objects the platform's
// object creation hands out (the device enumerator and the resampler), the media types, and
// the sleep between attempts to open a stream. One back end is selected at a time; a new
// back end is one more implementation of this class in a file of its own.
#ifndef ORV_AUDIO_BACKEND_H
#define ORV_AUDIO_BACKEND_H

#include "orv_audio_platform.h"

class ORVAudioBackend {
public:
    virtual ~ORVAudioBackend() = default;
    // CoCreateInstance for clsid and iid, outer object and context already checked; *out is
    // null on entry. The resampler class should come from ORVCreateResamplerObject.
    virtual HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) = 0;
    virtual void Sleep(DWORD milliseconds) = 0;
    // MoCreateMediaType; the default allocates the record and a zero-filled format block.
    virtual HRESULT CreateMediaType(DMO_MEDIA_TYPE** out, DWORD formatBytes);
};

// Selects b for everything that follows and returns the one selected before; null selects the
// default (orv_pulse_audio.h: the sound server, or a machine with no playback device).
ORVAudioBackend* ORVSelectAudioBackend(ORVAudioBackend* b);
ORVAudioBackend& ORVCurrentAudioBackend();

// Checks made on every call of the resampler object: the hook may log the call and returns
// S_OK to let it run or a failure code for the call to return.
class ORVCallHook {
public:
    virtual HRESULT OnCall(const char* call) = 0;

protected:
    ~ORVCallHook() = default;
};

// Media types made by MoCreateMediaType and not yet freed by MoDeleteMediaType.
int ORVLiveMediaTypes();

// A new resampler object with one reference (ORVResamplerDmo), answering iid.
HRESULT ORVCreateResamplerObject(REFIID iid, void** out, ORVCallHook* hook);

#endif
