// aecnr: analysis and synthesis windows of the three frame size sets, built while the library loads.
//
// Analysis window of L points: a five-term cosine sum, symmetric about (L - 1) / 2,
//   a[t] = sum_{j=0..4} c_j cos(2 pi j (t - (L - 1) / 2) / L),
// a smooth bell from about 0.20 at the ends to about 0.958 in the centre whose spectrum has
// low side lobes, so a sine exactly on a bin leaks next to nothing into bins 0 and N / 2.
// For L = 256: c = {0.66223942, 0.3648528, -0.08074695, 0.01322724, -0.00194924}, which gives
// a[0] = 0.2015263, a[32] = 0.4210544, a[64] = 0.7450056, a[96] = 0.9143386, a[127] = 0.9576135.
// For L = 320 and 512, c2 ... c4 are kept and c0, c1 are refitted (a 2 x 2 linear solve, in
// double) so that a[0] and a[L/2 - 1] take the end and centre values
//   L = 320: a[0] = 0.2010723, a[159] = 0.9578041  (c0 = 0.66211732, c1 = 0.36516199)
//   L = 512: a[0] = 0.2003936, a[255] = 0.9580919  (c0 = 0.66193227, c1 = 0.36563103).
// Synthesis window, hop H = L / 2: s[t] = a[t] / sum_m a[(t + m H) mod L]^2 (m = 0 ... L/H - 1),
// so the products a s of overlapping frames sum to 1 at every sample (L = 256: s[0] = 0.2104413,
// s[127] = 0.9999760). Sums in double from the float analysis window, rounded once to float.
#include <cmath>
#include <cstdint>

#include "voice/engine/aecnr.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925;
constexpr double kC[5] = {0.66223942, 0.3648528, -0.08074695, 0.01322724, -0.00194924};

float g320a[320], g320s[320];
float g256a[256], g256s[256];
float g512a[512], g512s[512];

double CosTerm(int32_t j, int32_t t, int32_t L) {
    return std::cos(kTwoPi * j * (t - 0.5 * (L - 1)) / L);
}

double Window(const double* c, int32_t t, int32_t L) {
    double v = 0.0;
    for (int32_t j = 0; j < 5; ++j) v += c[j] * CosTerm(j, t, L);
    return v;
}

// c0 and c1 such that a[0] = end and a[L/2 - 1] = centre, c2 ... c4 as for 256 points.
void Refit(int32_t L, double end, double centre, double* c) {
    for (int32_t j = 0; j < 5; ++j) c[j] = kC[j];
    const int32_t t0 = 0, t1 = L / 2 - 1;
    double r0 = end, r1 = centre;
    for (int32_t j = 2; j < 5; ++j) {
        r0 -= kC[j] * CosTerm(j, t0, L);
        r1 -= kC[j] * CosTerm(j, t1, L);
    }
    // [1 u0; 1 u1] [c0; c1] = [r0; r1]
    const double u0 = CosTerm(1, t0, L), u1 = CosTerm(1, t1, L);
    c[1] = (r1 - r0) / (u1 - u0);
    c[0] = r0 - c[1] * u0;
}

void Build(const double* c, int32_t L, float* a, float* s) {
    const int32_t H = L / 2;
    for (int32_t t = 0; t < L; ++t) a[t] = static_cast<float>(Window(c, t, L));
    for (int32_t t = 0; t < L; ++t) {
        double sum = 0.0;
        for (int32_t m = 0; m < L / H; ++m) {
            const double v = a[(t + m * H) % L];
            sum += v * v;
        }
        s[t] = static_cast<float>(a[t] / sum);
    }
}

const bool kWindowsBuilt = [] {
    double c[5];
    Build(kC, 256, g256a, g256s);
    Refit(320, 0.2010723, 0.9578041, c);
    Build(c, 320, g320a, g320s);
    Refit(512, 0.2003936, 0.9580919, c);
    Build(c, 512, g512a, g512s);
    return true;
}();

}  // namespace

const fftframe_Config aecnr_FrameSet320 = {320, 320, 160, g320a, g320s};
const fftframe_Config aecnr_FrameSet256 = {256, 256, 128, g256a, g256s};
const fftframe_Config aecnr_FrameSet512 = {512, 512, 256, g512a, g512s};
