// Tests of the echo canceller's fixed filters: high-pass and band-pass responses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "oracles/aec_filters.inc"
#include "voice/aec_room.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 16000.0;
using Cd = std::complex<double>;

// Response of a two-section table {b0, b1, b2, c3, c4} x 2, gain, at f Hz.
Cd TableResponse(const float* set, double hz) {
    const Cd z1 = std::polar(1.0, -2 * kPi * hz / kRate);
    Cd h = static_cast<double>(set[10]);
    for (int s = 0; s < 2; ++s) {
        const double b0 = set[5 * s], b1 = set[5 * s + 1], b2 = set[5 * s + 2];
        const double c3 = set[5 * s + 3], c4 = set[5 * s + 4];
        h *= (b0 + b1 * z1 + b2 * z1 * z1) / (1.0 - c3 * z1 - c4 * z1 * z1);
    }
    return h;
}

double Db(double v) {
    return 20 * std::log10(v);
}

TEST(AecFilters, HighPassIsTheFourthOrderButterworthAt150Hz) {
    for (const AecHighPassPoint& p : kAecHighPassResponse) {
        const Cd h = TableResponse(aecnr_kAecHighPass, p.hz);
        const Cd ref(p.re, p.im);
        EXPECT_LT(std::abs(h - ref), 2e-4 * std::abs(ref) + 2e-6) << p.hz << " Hz";
    }
    // Each section holds one of the design's pole pairs: 1 - c3 z^-1 - c4 z^-2 has roots
    // c3/2 +- j sqrt(-c4 - c3^2/4).
    for (int s = 0; s < 2; ++s) {
        const double c3 = aecnr_kAecHighPass[5 * s + 3], c4 = aecnr_kAecHighPass[5 * s + 4];
        EXPECT_NEAR(c3 / 2, kAecHighPassPoles[s][0], 2e-6) << s;
        EXPECT_NEAR(std::sqrt(-c4 - c3 * c3 / 4), kAecHighPassPoles[s][1], 2e-5) << s;
    }
    // The numerator gain is split equally.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(aecnr_kAecHighPass[i], aecnr_kAecHighPass[5 + i]);
}

TEST(AecFilters, BandPassPasses650To850HzWithinOneDecibel) {
    double peak = 0, peakHz = 0;
    for (double hz = 500; hz <= 1000; hz += 1) {
        const double m = std::abs(TableResponse(aecnr_kAecBandPass, hz));
        if (m > peak) {
            peak = m;
            peakHz = hz;
        }
    }
    EXPECT_NEAR(peakHz, 676, 6);
    for (double hz = 650; hz <= 850; hz += 5)
        EXPECT_GT(Db(std::abs(TableResponse(aecnr_kAecBandPass, hz)) / peak), -1.01)
            << hz;  // 850 Hz: -1.00001
    // Transmission zeros near 86 Hz and 4614 Hz; far outside the band it stops.
    EXPECT_LT(Db(std::abs(TableResponse(aecnr_kAecBandPass, 86)) / peak), -60.0);
    EXPECT_LT(Db(std::abs(TableResponse(aecnr_kAecBandPass, 4614)) / peak), -60.0);
    EXPECT_LT(Db(std::abs(TableResponse(aecnr_kAecBandPass, 300)) / peak), -15.0);
    EXPECT_LT(Db(std::abs(TableResponse(aecnr_kAecBandPass, 2000)) / peak), -15.0);
}

// Amplitude and phase of the tone at hz in x[from, from + len), len a whole number of periods.
Cd ToneOf(const std::vector<float>& x, size_t from, size_t len, double hz) {
    Cd acc = 0;
    for (size_t i = from; i < from + len; ++i)
        acc += static_cast<double>(x[i]) *
               std::polar(1.0, -2 * kPi * hz * static_cast<double>(i) / kRate);
    return acc * (2.0 / static_cast<double>(len));
}

// Through the canceller (far end silent, suppression off) the near end sees the high-pass
// when it is switched on and nothing but the emphasis pair (an identity) when it is off.
TEST(AecFilters, CancellerHighPassesTheNearEndOnlyWhenSwitchedOn) {
    const size_t n = 16000 * 2;
    for (const double hz : {50.0, 100.0, 150.0, 300.0, 1000.0}) {
        std::vector<float> near(n);
        for (size_t i = 0; i < n; ++i)
            near[i] = static_cast<float>(0.5 * std::cos(2 * kPi * hz * i / kRate));
        const std::vector<float> far(n, 0.0f);
        const Cd ref = TableResponse(aecnr_kAecHighPass, hz);
        for (const bool on : {false, true}) {
            AecFixture f;
            ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
            f.aec->residualEnable = 0;
            f.aec->hpfEnable = on ? 1u : 0u;
            const std::vector<float> out = f.Run(far, near);
            const Cd g = ToneOf(out, 16000, 16000, hz) / ToneOf(near, 16000, 16000, hz);
            const Cd want = on ? ref : Cd(1.0);
            EXPECT_LT(std::abs(g - want), 1e-3 * std::abs(want) + 1e-5)
                << hz << " Hz, " << (on ? "on" : "off");
        }
    }
}

// The far end reaches the filter high-passed (when switched on) and pre-emphasised: the newest
// half of the far history carries the tone with the gain of both.
TEST(AecFilters, FarEndReachesTheFilterHighPassedAndPreEmphasised) {
    const size_t n = 16000 * 2;
    for (const double hz : {80.0, 150.0, 1000.0}) {
        std::vector<float> far(n);
        for (size_t i = 0; i < n; ++i)
            far[i] = static_cast<float>(0.5 * std::cos(2 * kPi * hz * i / kRate));
        const std::vector<float> near(n, 0.0f);
        const Cd pre = 1.0 - 0.9 * std::polar(1.0, -2 * kPi * hz / kRate);
        for (const bool on : {false, true}) {
            AecFixture f;
            ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
            f.aec->hpfEnable = on ? 1u : 0u;
            std::vector<float> seen(n), out(128);
            for (size_t pos = 0; pos + 128 <= n; pos += 128) {
                aecnr_AecProcess(f.aec, far.data() + pos, near.data() + pos, out.data());
                std::copy(f.aec->work->farHistory + 128, f.aec->work->farHistory + 256,
                          seen.begin() + pos);
            }
            const Cd g = ToneOf(seen, 16000, 16000, hz) / ToneOf(far, 16000, 16000, hz);
            const Cd want = on ? TableResponse(aecnr_kAecHighPass, hz) * pre : pre;
            EXPECT_LT(std::abs(g - want), 1e-3 * std::abs(want) + 1e-5)
                << hz << " Hz, " << (on ? "on" : "off");
        }
    }
}

}  // namespace
