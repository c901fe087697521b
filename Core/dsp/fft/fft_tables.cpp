// Constant tables of orv_fft, computed once in double precision and rounded to float, so no
// transform evaluates a trigonometric function.
#include <cmath>

#include "dsp/fft/fft_internal.h"

namespace fft_detail {
namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Sum over n = 8 ... 2048 of 6 * n / 4 floats.
constexpr int passTableFloats() {
    int total = 0;
    for (int l = kMinPassLog; l <= kMaxPassLog; ++l) total += 6 * ((1 << l) / 4);
    return total;
}
// Sum over N = 32 ... 4096 of 2 * (N / 4 + 1) floats.
constexpr int splitTableFloats() {
    int total = 0;
    for (int l = 5; l <= 12; ++l) total += 2 * ((1 << l) / 4 + 1);
    return total;
}

}  // namespace

float g_passTable[passTableFloats()];
int g_passOffset[kMaxPassLog + 1];
float g_pass8Table[14 * ((1 << kPass8MinLog) + (1 << kPass8MaxLog)) / 8];
float g_splitTable[splitTableFloats()];
int g_splitOffset[13];

namespace {

bool g_built = false;

// cos and sin of 2 pi k / n. The angle is folded onto the first octant with exact integer
// arithmetic first, so the points of the circle's symmetries come out exactly symmetric.
void angle(int64_t k, int64_t n, double* c, double* s) {
    // Work in units of 1/(8n) of a turn so that quadrant and octant folding stay exact.
    k %= n;
    if (k < 0) k += n;
    int64_t u = 8 * k;  // 0 ... 8n - 1, one turn = 8n
    int64_t quarter = 2 * n;
    int q = static_cast<int>(u / quarter);
    int64_t r = u - q * quarter;  // 0 ... 2n - 1 inside the quadrant
    double cr, sr;
    if (r == 0) {
        cr = 1.0;
        sr = 0.0;
    } else if (2 * r == quarter) {
        cr = std::sqrt(0.5);
        sr = cr;
    } else if (2 * r < quarter) {
        double a = kTwoPi * static_cast<double>(r) / static_cast<double>(8 * n);
        cr = std::cos(a);
        sr = std::sin(a);
    } else {
        double a = kTwoPi * static_cast<double>(quarter - r) / static_cast<double>(8 * n);
        cr = std::sin(a);
        sr = std::cos(a);
    }
    switch (q) {
        case 0:
            *c = cr;
            *s = sr;
            break;
        case 1:
            *c = -sr;
            *s = cr;
            break;
        case 2:
            *c = -cr;
            *s = -sr;
            break;
        default:
            *c = sr;
            *s = -cr;
            break;
    }
}

void buildPassTables() {
    int off = 0;
    for (int l = kMinPassLog; l <= kMaxPassLog; ++l) {
        const int n = 1 << l;
        const int m = n / 4;
        g_passOffset[l] = off;
        float* t = g_passTable + off;
        for (int p = 0; p < m; ++p) {
            for (int r = 1; r <= 3; ++r) {
                double c, s;
                angle(static_cast<int64_t>(r) * p, n, &c, &s);
                t[(2 * r - 2) * m + p] = static_cast<float>(c);   // Re e^(-i a) = cos a
                t[(2 * r - 1) * m + p] = static_cast<float>(-s);  // Im e^(-i a) = -sin a
            }
        }
        off += 6 * m;
    }
}

void buildPass8Table() {
    for (int l = kPass8MinLog; l <= kPass8MaxLog; ++l) {
        const int n = 1 << l;
        const int m = n / 8;
        float* t = const_cast<float*>(pass8Twiddles(l));
        for (int p = 0; p < m; ++p) {
            for (int c = 1; c < 8; ++c) {
                double cs, sn;
                angle(static_cast<int64_t>(c) * p, n, &cs, &sn);
                t[(2 * c - 2) * m + p] = static_cast<float>(cs);
                t[(2 * c - 1) * m + p] = static_cast<float>(-sn);
            }
        }
    }
}

void buildSplitTables() {
    int off = 0;
    for (int l = 5; l <= 12; ++l) {
        const int n = 1 << l;
        const int count = n / 4 + 1;
        g_splitOffset[l] = off;
        for (int k = 0; k < count; ++k) {
            double c, s;
            angle(k, n, &c, &s);
            g_splitTable[off + k] = static_cast<float>(c);
            g_splitTable[off + count + k] = static_cast<float>(s);
        }
        off += 2 * count;
    }
}

}  // namespace

void buildTables() {
    if (g_built) return;
    buildPassTables();
    buildPass8Table();
    buildSplitTables();
    g_built = true;
}

}  // namespace fft_detail
