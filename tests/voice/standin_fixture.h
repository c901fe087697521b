// The scriptable stand-in audio back end, selected for the life of a test, with logging on.
// Declare it before any capture or voice process so that it outlives them.
#ifndef FXCORE_TESTS_STANDIN_FIXTURE_H
#define FXCORE_TESTS_STANDIN_FIXTURE_H

#ifndef _WIN32
#include <string>
#include <vector>

#include "orv_standin_audio.h"

struct StandInScope {
    ORVStandInAudio audio;
    ORVAudioBackend* previous;
    StandInScope() : previous(nullptr) {
        audio.logging = true;
        previous = ORVSelectAudioBackend(&audio);
    }
    ~StandInScope() { ORVSelectAudioBackend(previous); }
    StandInScope(const StandInScope&) = delete;
    StandInScope& operator=(const StandInScope&) = delete;

    // The calls logged from position `from` on.
    std::vector<std::string> CallsFrom(size_t from) const {
        return std::vector<std::string>(audio.calls.begin() + static_cast<std::ptrdiff_t>(from),
                                        audio.calls.end());
    }
};
#endif

#endif
