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
// Sum over n = 128 ... 2048 of 30 * n / 16 floats.
constexpr int pass16TableFloats() {
    int total = 0;
    for (int l = kMinPass16Log; l <= kMaxPassLog; ++l) total += 30 * ((1 << l) / 16);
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
float g_pass16Table[pass16TableFloats()];
int g_pass16Offset[kMaxPassLog + 1];
float g_splitTable[splitTableFloats()];
int g_splitOffset[13];

namespace {


struct MixedStorage {
    uint16_t inputMap[480];
    uint16_t outputMap[480];
    uint16_t gather[480];
    float sign[480];
};
MixedStorage g_mixedStorage[4];
MixedTables g_mixed[4];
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
        case 0: *c = cr; *s = sr; break;
        case 1: *c = -sr; *s = cr; break;
        case 2: *c = -cr; *s = -sr; break;
        default: *c = sr; *s = -cr; break;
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

void buildPass16Tables() {
    int off = 0;
    for (int l = kMinPass16Log; l <= kMaxPassLog; ++l) {
        const int n = 1 << l;
        const int m = n / 16;
        g_pass16Offset[l] = off;
        float* t = g_pass16Table + off;
        for (int p = 0; p < m; ++p) {
            for (int c = 1; c < 16; ++c) {
                double cs, sn;
                angle(static_cast<int64_t>(c) * p, n, &cs, &sn);
                t[(2 * c - 2) * m + p] = static_cast<float>(cs);
                t[(2 * c - 1) * m + p] = static_cast<float>(-sn);
            }
        }
        off += 30 * m;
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

uint32_t inverseMod(uint32_t a, uint32_t m) {
    for (uint32_t x = 1; x < m; ++x) {
        if ((a * x) % m == 1) return x;
    }
    return 0;
}

void buildMixed(int slot, uint32_t p, uint32_t m) {
    const uint32_t n = p * m;
    MixedStorage& st = g_mixedStorage[slot];
    for (uint32_t i = 0; i < p; ++i) {
        for (uint32_t j = 0; j < m; ++j) {
            st.inputMap[m * i + j] = static_cast<uint16_t>((m * i + p * j) % n);
        }
    }
    const uint32_t mInvP = inverseMod(m % p, p);
    const uint32_t pInvM = inverseMod(p % m, m);
    for (uint32_t a = 0; a < p; ++a) {
        for (uint32_t q = 0; q < m; ++q) {
            st.outputMap[m * a + q] = static_cast<uint16_t>((m * mInvP * a + p * pInvM * q) % n);
        }
    }
    // The row spectra B_a[q] (a = 0 ... (P-1)/2, Re then Im rows of M floats each) hold
    // X[outputMap[M*a + q]]; the other rows follow from X[N - k] = conj X[k].
    const uint32_t rows = (p - 1) / 2;
    // A 16-point real row would need an 8-point complex transform, which the passes do not
    // provide; that row is then transformed as a complex one with zero imaginary parts.
    const bool realRow0 = m >= 32;
    uint16_t reSrc[480], imSrc[480];
    float imSign[480];
    for (uint32_t a = 0; a < p; ++a) {
        for (uint32_t q = 0; q < m; ++q) {
            const uint32_t k = st.outputMap[m * a + q];
            if (a == 0 && realRow0) {
                // Row 0 is kept as a half-complex spectrum h of M floats (unscaled):
                // Re B[q] = h[q] or h[M - q], Im B[q] = -h[M - q] below M/2, h[q] above.
                reSrc[k] = static_cast<uint16_t>(q <= m / 2 ? q : m - q);
                imSrc[k] = static_cast<uint16_t>(q < m / 2 ? m - q : q);
                imSign[k] = q == 0 || q == m / 2 ? 0.0f : (q < m / 2 ? -1.0f : 1.0f);
            } else if (a <= rows) {
                reSrc[k] = static_cast<uint16_t>(2 * a * m + q);
                imSrc[k] = static_cast<uint16_t>((2 * a + 1) * m + q);
                imSign[k] = 1.0f;
            } else {
                const uint32_t a2 = p - a, q2 = (m - q) % m;
                reSrc[k] = static_cast<uint16_t>(2 * a2 * m + q2);
                imSrc[k] = static_cast<uint16_t>((2 * a2 + 1) * m + q2);
                imSign[k] = -1.0f;
            }
        }
    }
    for (uint32_t k = 0; k <= n / 2; ++k) {
        st.gather[k] = reSrc[k];
        st.sign[k] = 1.0f;
        if (k != 0 && k != n / 2) {
            st.gather[n - k] = imSrc[k];
            st.sign[n - k] = -imSign[k];
        }
    }
    g_mixed[slot] = {n, p, m, st.inputMap, st.outputMap, realRow0, st.gather, st.sign};
}

}  // namespace


const MixedTables* mixedTables(uint32_t n) {
    switch (n) {
        case 160: return &g_mixed[0];
        case 240: return &g_mixed[1];
        case 320: return &g_mixed[2];
        case 480: return &g_mixed[3];
        default: return nullptr;
    }
}

void buildTables() {
    if (g_built) return;
    buildPassTables();
    buildPass16Tables();
    buildSplitTables();
    buildMixed(0, 5, 32);
    buildMixed(1, 15, 16);
    buildMixed(2, 5, 64);
    buildMixed(3, 15, 32);
    g_built = true;
}

}  // namespace fft_detail
