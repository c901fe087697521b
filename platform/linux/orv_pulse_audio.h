// ORVPulseAudio: the audio back end of a Linux machine with a PulseAudio-compatible sound
// server. The default render endpoint is the server's default sink; its loopback stream
// records the sink's monitor source as 32-bit float at the sink's rate and channel count.
//
// The client library is loaded at run time (orv_pulse_api.h). Without it, or without a server
// that answers, or without a default sink, there is no default render endpoint
// (GetDefaultAudioEndpoint: E_NOTFOUND) and the voice process runs with a silent far end. The
// library runs no thread of its own: the server connection's main loop is iterated on the
// caller's thread, without waiting, inside the capture client's calls, which hand out what
// the server has delivered so far in packets of at most one buffer duration (the default
// period, 10 ms). Opening waits for the server, bounded (about 2 s per step). The resampler
// is the platform's own object. Sleep sleeps for real when a server answered the last
// endpoint lookup, and returns at once otherwise (no server: nothing to wait for).
//
// A record that falls behind loses what the server could not hold (a quarter second); the
// next packet carries AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, as does the packet after a
// hole in the recording (handed out as zeros). A server that goes away makes the capture
// calls return AUDCLNT_E_DEVICE_INVALIDATED. Not locked; one thread at a time.
#ifndef ORV_PULSE_AUDIO_H
#define ORV_PULSE_AUDIO_H

#include "orv_audio_backend.h"

class ORVPulseAudio final : public ORVAudioBackend {
public:
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) override;
    void Sleep(DWORD milliseconds) override;

    // The endpoint lookup: the server's default sink, or E_NOTFOUND.
    HRESULT DefaultEndpoint(IMMDevice** out);

private:
    bool serverAnswered_ = false;
};

// The back end the Linux build uses when none is selected: the sound server, which without a
// server behaves as a machine without a playback device; with FXCORE64_SOUND_SERVER set to
// "0" or "off", always a machine without a playback device (the sound server is not asked).
ORVAudioBackend& ORVDefaultAudioBackend();

#endif
