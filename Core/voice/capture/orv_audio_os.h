// The platform interfaces the loopback capture calls: the system's own on Windows (COM, the
// multimedia device API, the audio session API and the DMO interfaces), the Linux platform
// layer's COM-style objects elsewhere. Include this and nothing else of the platform.
#ifndef ORV_AUDIO_OS_H
#define ORV_AUDIO_OS_H

#ifdef _WIN32
#include <windows.h>
// mediaobj.h first: after audioclient.h it redefines TIMECODE_SAMPLE.
#include <mediaobj.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <mmreg.h>
// The headers define these as macros; they would rewrite ordinary names.
#undef near
#undef far
#else
#include "orv_audio_platform.h"
#endif

#include "voice/capture/orv_audio_guids.h"

#endif
