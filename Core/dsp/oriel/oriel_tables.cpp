// Per-rate data of the Oriel stage: the 64-tap FIR filters, their response tables, the
// delay factors and the output high-pass sets.
//
// How the filters are made (run once per process, on the first per-rate setup):
//
//  1. Taps 0 ... 15 are the measured leading taps below, to four decimals.
//  2. Taps 16 ... 63 are a short continuation that makes four bins of the response meet their
//     reference values: T[0] = sum h[n], T[1] = sum h[n] cos(2 pi n / 128),
//     T[127] = sum h[n] sin(2 pi n / 128) and T[64] = sum h[n] (-1)^n. With r the part of
//     each reference value that taps 0 ... 15 leave unmet, the tail is the weighted least-norm
//     solution
//         h[n] = w(n) * (c0 + c1 cos(2 pi n / 128) + c2 sin(2 pi n / 128) + c3 (-1)^n),
//         w(n) = cos^2((pi / 2) (n - 15) / 49),   n = 16 ... 63,
//     with c the solution of the 4 x 4 system G c = r, G[i][j] = sum_n w(n) phi_i(n) phi_j(n)
//     over the four basis functions phi above. The raised-cosine weight lets the tail die out
//     towards tap 63 and keeps its largest tap near tap 16; the four bases are exactly the
//     ones the reference bins measure, so the rest of the response moves as little as
//     possible. Every tail tap stays far below 0.0032 in magnitude (at most about 0.001).
//     The fit runs in double precision; the taps are then rounded to float.
//  3. The response table is the unscaled 128-point spectrum of the float taps in the
//     transform's half-complex layout: T[k] = sum h[n] cos(2 pi k n / 128) (k = 0 ... 64),
//     T[128 - k] = sum h[n] sin(2 pi k n / 128) (k = 1 ... 63), summed in double, stored as
//     float.
//
// To regenerate the taps elsewhere, run steps 1 and 2 with the leading taps and reference
// values of this file.
#include <cmath>

#include "dsp/oriel/oriel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kLead = 16;
constexpr int kBases = 4;

struct RateSource {
    int32_t sampleRate;
    float rateFactor;
    double lead[kLead];        // taps 0 ... 15
    double reference[kBases];  // T[0], T[1], T[127], T[64]
    float outputFilter[common_CascadeFloats(1)];
};

// The output filters are second-order Butterworth high-passes near 180 Hz with unit pass-band
// gain, stored as one section and a final gain.
const RateSource kSources[3] = {
    {48000,
     1.5f,
     {-0.5325, 0.0309, 0.0687, -0.0555, 0.0061, -0.0349, 0.0255, -0.0032, 0.0069, -0.0091, -0.0034,
      0.0004, 0.0031, 0.0018, -0.0008, -0.0018},
     {-0.50155, -0.493888, -0.0031281, -0.356046},
     {0.409522086f, -0.819044173f, 0.409522086f, 1.96668136f, -0.967227399f, 2.40152407f}},
    {44100,
     1.378125f,
     {-0.5325, 0.0786, 0.0120, -0.0197, -0.0244, 0.0007, 0.0092, 0.0040, -0.0049, -0.0054, 0.0000,
      0.0031, 0.0016, -0.0011, -0.0017, -0.0002},
     {-0.481998, -0.478307, -0.00261745, -0.601308},
     {0.409411043f, -0.818822086f, 0.409411043f, 1.96373546f, -0.964381397f, 2.39863873f}},
    {32000,
     1.0f,
     {-0.3707, 0.0586, -0.0204, -0.0175, 0.0059, 0.0057, -0.0064, -0.0018, 0.0030, 0.0005, -0.0018,
      -0.0001, 0.0006, -0.0005, -0.0004, 0.0006},
     {-0.345869, -0.34439, -0.00210832, -0.435687},
     {0.408899307f, -0.817798615f, 0.408899307f, 1.95002759f, -0.951246142f, 2.38522887f}},
};

// cos and sin of 2 pi m / 128, the argument reduced first so every angle is exact.
double Cos128(int m) {
    return std::cos(2.0 * kPi * static_cast<double>(m % ORIEL_FFT_SIZE) / 128.0);
}
double Sin128(int m) {
    return std::sin(2.0 * kPi * static_cast<double>(m % ORIEL_FFT_SIZE) / 128.0);
}

// The four functions the reference bins measure, at tap n.
void Bases(int n, double phi[kBases]) {
    phi[0] = 1.0;
    phi[1] = Cos128(n);
    phi[2] = Sin128(n);
    phi[3] = (n % 2 == 0) ? 1.0 : -1.0;
}

double TailWeight(int n) {
    const double c = std::cos(0.5 * kPi * static_cast<double>(n - (kLead - 1)) /
                              static_cast<double>(ORIEL_TAPS + 1 - kLead));
    return c * c;
}

// Solves the 4 x 4 system a x = b in place (Gaussian elimination with partial pivoting).
void Solve4(double a[kBases][kBases], double b[kBases]) {
    for (int col = 0; col < kBases; ++col) {
        int pivot = col;
        for (int row = col + 1; row < kBases; ++row) {
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) {
                pivot = row;
            }
        }
        if (pivot != col) {
            for (int j = 0; j < kBases; ++j) {
                const double t = a[col][j];
                a[col][j] = a[pivot][j];
                a[pivot][j] = t;
            }
            const double t = b[col];
            b[col] = b[pivot];
            b[pivot] = t;
        }
        for (int row = col + 1; row < kBases; ++row) {
            const double f = a[row][col] / a[col][col];
            for (int j = col; j < kBases; ++j) {
                a[row][j] -= f * a[col][j];
            }
            b[row] -= f * b[col];
        }
    }
    for (int row = kBases - 1; row >= 0; --row) {
        double s = b[row];
        for (int j = row + 1; j < kBases; ++j) {
            s -= a[row][j] * b[j];
        }
        b[row] = s / a[row][row];
    }
}

void BuildTaps(const RateSource& src, float taps[ORIEL_TAPS]) {
    double h[ORIEL_TAPS] = {};
    for (int n = 0; n < kLead; ++n) {
        h[n] = src.lead[n];
    }

    double unmet[kBases];
    for (int i = 0; i < kBases; ++i) {
        unmet[i] = src.reference[i];
    }
    for (int n = 0; n < kLead; ++n) {
        double phi[kBases];
        Bases(n, phi);
        for (int i = 0; i < kBases; ++i) {
            unmet[i] -= h[n] * phi[i];
        }
    }

    double gram[kBases][kBases] = {};
    for (int n = kLead; n < ORIEL_TAPS; ++n) {
        double phi[kBases];
        Bases(n, phi);
        const double w = TailWeight(n);
        for (int i = 0; i < kBases; ++i) {
            for (int j = 0; j < kBases; ++j) {
                gram[i][j] += w * phi[i] * phi[j];
            }
        }
    }
    Solve4(gram, unmet);  // unmet now holds the coefficients c

    for (int n = kLead; n < ORIEL_TAPS; ++n) {
        double phi[kBases];
        Bases(n, phi);
        double s = 0.0;
        for (int i = 0; i < kBases; ++i) {
            s += unmet[i] * phi[i];
        }
        h[n] = TailWeight(n) * s;
    }
    for (int n = 0; n < ORIEL_TAPS; ++n) {
        taps[n] = static_cast<float>(h[n]);
    }
}

void BuildResponse(const float taps[ORIEL_TAPS], float T[ORIEL_FFT_SIZE]) {
    for (int k = 0; k <= ORIEL_FFT_SIZE / 2; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < ORIEL_TAPS; ++n) {
            re += static_cast<double>(taps[n]) * Cos128(k * n);
            im += static_cast<double>(taps[n]) * Sin128(k * n);
        }
        T[k] = static_cast<float>(re);
        if (k > 0 && k < ORIEL_FFT_SIZE / 2) {
            T[ORIEL_FFT_SIZE - k] = static_cast<float>(im);
        }
    }
}

struct RateTables {
    oriel_RateData data[3];
    RateTables() {
        for (int r = 0; r < 3; ++r) {
            const RateSource& src = kSources[r];
            oriel_RateData& d = data[r];
            BuildTaps(src, d.taps);
            BuildResponse(d.taps, d.response);
            d.rateFactor = src.rateFactor;
            for (int i = 0; i < common_CascadeFloats(1); ++i) {
                d.outputFilter[i] = src.outputFilter[i];
            }
        }
    }
};

}  // namespace

const oriel_RateData* oriel_GetRateData(int32_t sampleRate) {
    for (int r = 0; r < 3; ++r) {
        if (kSources[r].sampleRate == sampleRate) {
            static const RateTables tables;
            return &tables.data[r];
        }
    }
    return nullptr;
}
