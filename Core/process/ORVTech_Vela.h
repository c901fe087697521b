// ORVTech_Vela, the flagship process "ORV Vela": the utility-backed process over its own
// ORVVela2Utility, which runs the flagship chain on stereo blocks of exactly 256 frames at
// 32000, 44100 or 48000 Hz and publishes its 202 "VELA-" parameters. Everything but the name
// and the copying of adaptive state is the utility base's.
//
// A process whose sample rate was never accepted copies input to output while it has fewer
// than two channels and refuses stereo blocks. Process allocates nothing.
#ifndef ORV_TECH_VELA_H
#define ORV_TECH_VELA_H

#include <cstdint>

#include "process/ORVTech_UtilBase.h"
#include "utility/vela/ORVVela2Utility.h"

class ORVTech_Vela final : public ORVTech_UtilBase {
public:
    static const char* Name();
    // A name equal to "ORV Vela" creates the process. A process whose chain could not get its
    // memory is destroyed again and nothing is handed out.
    static bool Create(const char* name, IORVDSP** out);

    ORVTech_Vela();
    ~ORVTech_Vela();

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    // Takes the loudness and limiter gains of another flagship process; false for any other
    // kind of process (nothing changes then).
    bool CopyStateFrom(IORVDSP* other) override;

    ORVVela2Utility& Vela2() { return utility_; }

private:
    ORVVela2Utility utility_;
};

#endif
