// orv_geq's all-pass and normalisation tables, generated per rate.
#include <cmath>

#include "dsp/geq/geq.h"

namespace {

struct AllpassTable {
    float c[geq_MaxBands];
};

// c_k = round(1024 (t - 1) / (t + 1)) / 1024 with t = tan(pi f_k / fs), f_k = 31.25 * 2^k Hz:
// the first-order all-pass then turns 90 degrees at f_k. A band at or above the Nyquist
// frequency has no room and takes the coefficient of 16 kHz at 48000 Hz (about 10.67 kHz at
// 32000 Hz). Quantising to 1/1024 keeps the recursions on the same coefficients as the
// normalisation factors were fitted to.
double QuantisedAllpass(double f, double fs) {
    const double pi = 3.14159265358979323846;
    double t = std::tan(pi * f / fs);
    return std::round(1024.0 * (t - 1.0) / (t + 1.0)) / 1024.0;
}

AllpassTable MakeAllpass(double fs) {
    AllpassTable t{};
    for (int32_t k = 0; k < geq_MaxBands; ++k) {
        double f = 31.25 * std::ldexp(1.0, k);
        double c = (2.0 * f < fs) ? QuantisedAllpass(f, fs) : QuantisedAllpass(16000.0, 48000.0);
        t.c[k] = static_cast<float>(c);
    }
    return t;
}

// Fitted per rate so that, with every user gain 1.0, the response is 0 dB at the band
// centres; the signs alternate because neighbouring bands overlap in phase opposition.
const float kNorm48[geq_MaxBands] = {1.92748725f, -3.02801108f, 3.54045248f, -3.87086558f,
                                     3.85249615f, -3.7941258f,  3.59463453f, -3.11333561f,
                                     2.22401619f, -1.33274913f};
const float kNorm44[geq_MaxBands] = {2.3121717f,  -3.68650317f, 3.76933932f, -3.85946822f,
                                     3.86684799f, -3.74330163f, 3.53664494f, -3.02457714f,
                                     2.07736659f, -1.24852002f};
const float kNorm32[geq_MaxBands] = {1.9330411f,  -3.07897639f, 3.53827572f, -3.7965486f,
                                     3.79489279f, -3.7153697f,  3.4568162f,  -2.95275116f,
                                     3.14682245f, -2.32620192f};

}  // namespace

const float* geq_AllpassTable(int32_t rate) {
    static const AllpassTable t48 = MakeAllpass(48000.0);
    static const AllpassTable t44 = MakeAllpass(44100.0);
    static const AllpassTable t32 = MakeAllpass(32000.0);
    return orv_ForRate(rate, t48.c, t44.c, t32.c);
}

const float* geq_NormTable(int32_t rate) {
    return orv_ForRate(rate, kNorm48, kNorm44, kNorm32);
}
