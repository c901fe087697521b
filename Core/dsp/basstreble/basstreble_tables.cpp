// orv_basstreble's shelf tables, designed per rate and rounded to six decimals.
#include <cmath>

#include "dsp/basstreble/basstreble.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBassHz = 300.0;
constexpr double kTrebleHz = 3000.0;
constexpr double kShelfSlope = 0.5;

struct ShelfTable {
    float c[5 * basstreble_Entries];
};

// The stored tables keep six decimals; the rounding is part of the filter the tone control
// has always had, so it is repeated here rather than storing the exact design.
float SixDecimals(double v) {
    return static_cast<float>(std::round(v * 1e6) / 1e6);
}

// Audio EQ Cookbook shelving sections, normalised by a0 and stored {b0, b1, b2, -a1, -a2}.
ShelfTable MakeShelves(bool high, double f0, double fs) {
    ShelfTable t{};
    const double w0 = 2.0 * kPi * f0 / fs;
    const double cw = std::cos(w0);
    for (int32_t e = 0; e < basstreble_Entries; ++e) {
        const double db = static_cast<double>(e - basstreble_MaxStep);
        const double A = std::pow(10.0, db / 40.0);
        const double alpha =
            std::sin(w0) / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / kShelfSlope - 1.0) + 2.0);
        const double k = 2.0 * std::sqrt(A) * alpha;
        double b0, b1, b2, a0, a1, a2;
        if (!high) {
            b0 = A * ((A + 1.0) - (A - 1.0) * cw + k);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
            b2 = A * ((A + 1.0) - (A - 1.0) * cw - k);
            a0 = (A + 1.0) + (A - 1.0) * cw + k;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
            a2 = (A + 1.0) + (A - 1.0) * cw - k;
        } else {
            b0 = A * ((A + 1.0) + (A - 1.0) * cw + k);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
            b2 = A * ((A + 1.0) + (A - 1.0) * cw - k);
            a0 = (A + 1.0) - (A - 1.0) * cw + k;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
            a2 = (A + 1.0) - (A - 1.0) * cw - k;
        }
        float* c = t.c + 5 * e;
        c[0] = SixDecimals(b0 / a0);
        c[1] = SixDecimals(b1 / a0);
        c[2] = SixDecimals(b2 / a0);
        c[3] = SixDecimals(-a1 / a0);
        c[4] = SixDecimals(-a2 / a0);
    }
    return t;
}

}  // namespace

const float* basstreble_BassTable(int32_t rate) {
    static const ShelfTable t48 = MakeShelves(false, kBassHz, 48000.0);
    static const ShelfTable t44 = MakeShelves(false, kBassHz, 44100.0);
    static const ShelfTable t32 = MakeShelves(false, kBassHz, 32000.0);
    return orv_ForRate(rate, t48.c, t44.c, t32.c);
}

const float* basstreble_TrebleTable(int32_t rate) {
    static const ShelfTable t48 = MakeShelves(true, kTrebleHz, 48000.0);
    static const ShelfTable t44 = MakeShelves(true, kTrebleHz, 44100.0);
    static const ShelfTable t32 = MakeShelves(true, kTrebleHz, 32000.0);
    return orv_ForRate(rate, t48.c, t44.c, t32.c);
}
