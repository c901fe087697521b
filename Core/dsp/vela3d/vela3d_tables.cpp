// Built-in per-rate data of the flagship chain: the 60 Hz high-pass of each rate.
#include <cstring>

#include "dsp/design/design_butterworth.h"
#include "dsp/vela3d/vela3d.h"

namespace {

constexpr int32_t kSections = (VELA3D_BUILTIN_HPF_ORDER + 1) / 2;
constexpr int32_t kFloats = common_CascadeFloats(kSections);

struct HpfSet {
    float c[kFloats];
};

// The Butterworth design lists its sections from the highest Q down; the stored set runs them
// in ascending order of Q, so the gentle sections come first, and is L1-scaled so that no
// partial cascade exceeds full scale while the final gain restores unity in the pass band.
HpfSet MakeHpf(int32_t rate) {
    HpfSet out{};
    float designed[kFloats];
    design_ButterworthHighpass(VELA3D_BUILTIN_HPF_HZ, VELA3D_BUILTIN_HPF_ORDER, rate, designed);
    for (int32_t i = 0; i < kSections; ++i) {
        std::memcpy(out.c + 5 * i, designed + 5 * (kSections - 1 - i), 5 * sizeof(float));
    }
    out.c[5 * kSections] = designed[5 * kSections];
    float scratch[design_ScaleScratchFloats(kSections)];
    design_ScaleCascadeL1(out.c, kSections, scratch);
    return out;
}

}  // namespace

const float* vela3d_BuiltInHpf(int32_t rate) {
    switch (rate) {
        case 48000: {
            static const HpfSet s = MakeHpf(48000);
            return s.c;
        }
        case 44100: {
            static const HpfSet s = MakeHpf(44100);
            return s.c;
        }
        case 32000: {
            static const HpfSet s = MakeHpf(32000);
            return s.c;
        }
        default:
            return nullptr;
    }
}
