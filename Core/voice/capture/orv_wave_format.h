// The one sample format the loopback path takes from a stream.
#ifndef ORV_WAVE_FORMAT_H
#define ORV_WAVE_FORMAT_H

#include "voice/capture/orv_audio_os.h"

// Packets are read as interleaved 32-bit floats of nChannels per frame: a plain float format,
// or an extensible one whose subtype is float. Anything else is not taken.
inline bool orv_IsFloat32Format(const WAVEFORMATEX* f) {
    if (f->nChannels == 0 || f->wBitsPerSample != 32 || f->nBlockAlign != 4u * f->nChannels)
        return false;
    if (f->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
    if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize < 22) return false;
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat ==
           orv_guid::kSubtypeIeeeFloat;
}

#endif
