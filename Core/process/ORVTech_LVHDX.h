// ORVTech_LVHDX, the extended bass process "ORV Lowvo HDX": the utility-backed process over its
// own ORVLVHDXUtility, which runs the extended bass engine on stereo blocks of exactly 256
// frames at 32000, 44100 or 48000 Hz and publishes its twelve "LVHDX-" parameters. Everything
// but the name and the copying of adaptive state is the utility base's. The process reports
// 256 input frames and no output frame count (0).
//
// Initialize with any other rate returns false and changes nothing; until a rate has been
// accepted stereo blocks are refused with the output untouched. Initialize rebuilds the
// engine's analysis, so a host copies state after initialising. Process allocates nothing.
#ifndef ORV_TECH_LVHDX_H
#define ORV_TECH_LVHDX_H

#include <cstdint>

#include "process/ORVTech_UtilBase.h"
#include "utility/lvhdx/ORVLVHDXUtility.h"

class ORVTech_LVHDX final : public ORVTech_UtilBase {
public:
    static const char* Name();
    // A name equal to "ORV Lowvo HDX" creates the process. A process whose engine could not get
    // its memory is never handed out.
    static bool Create(const char* name, IORVDSP** out);

    ORVTech_LVHDX();
    ~ORVTech_LVHDX();

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    // Takes the 1232-byte long-term analysis state of another extended bass process; false for
    // any other kind of process (nothing changes then). Allocates nothing.
    bool CopyStateFrom(IORVDSP* other) override;

    ORVLVHDXUtility& LVHDX() { return utility_; }

private:
    ORVLVHDXUtility utility_;
};

#endif
