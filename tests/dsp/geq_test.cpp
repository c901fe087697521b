// Tests of orv_geq: all-pass tables and the band response at every rate.
#include "dsp/geq/geq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "support/alloc_probe.h"

namespace {
#include "oracles/geq_response.inc"

using SetRateFn = int32_t (*)(geq_State*);
// Pairs a rate with its setup function so that a test can loop over the rates.
struct Rate {
    int32_t hz;
    SetRateFn set;
};
// The order matters: the tests pick rates by index, and the rows of the expected coefficients
// follow it.
const Rate kRates[] = {
    {48000, geq_SetSampleRate48k}, {44100, geq_SetSampleRate44k}, {32000, geq_SetSampleRate32k}};

constexpr double kPi = 3.14159265358979323846;
// The largest coefficient magnitude in the tables is 1020/1024, and that to the power of 16384 is
// about 1e-28.
constexpr int32_t kImpulseLength = 16384;  // the slowest all-pass pole has died out long before

// g is bound to this object's mem, so a copy would still use the state memory of the original. The
// two extra floats in work leave room to round its start up to 8 bytes, even for a block of the
// full impulse length.
struct Geq {
    geq_State g{};
    float mem[geq_StateFloats];
    std::vector<float> work = std::vector<float>(kImpulseLength + 2);

    Geq() { geq_Init(&g, mem); }
    // Delegates first, because the rate setup works on a state that geq_Init has already prepared.
    // The default constructor alone leaves the object without a rate.
    explicit Geq(const Rate& r) : Geq() { EXPECT_EQ(r.set(&g), ORV_OK); }

    // gains must hold as many floats as userGains. Writing userGains has to be followed by the
    // update, which derives the band gains from them.
    void SetGains(const float* gains) {
        std::memcpy(g.userGains, gains, sizeof(g.userGains));
        geq_UpdateBandGains(&g);
    }
    // Filters x in place, with a shorter last block if needed: 3000 samples in blocks of 97 give
    // 30 full blocks and one of 90. A failed assertion leaves only this function, not the calling
    // test.
    void Run(std::vector<float>& x, int32_t block) {
        for (size_t at = 0; at < x.size(); at += block) {
            int32_t n = static_cast<int32_t>(std::min<size_t>(block, x.size() - at));
            ASSERT_EQ(geq_Process(&g, x.data() + at, n, work.data()), ORV_OK);
        }
    }
    // The result is the impulse response only if the band states are zero on entry, as they are
    // after a rate setup.
    std::vector<float> Impulse(int32_t block = 256) {
        std::vector<float> h(kImpulseLength, 0.0f);
        h[0] = 1.0f;
        Run(h, block);
        return h;
    }
};

// Sums directly at the exact frequency f, so a band centre need not fall on an FFT bin. w is in
// radians per sample: 12000 Hz at 48000 Hz gives pi / 2.
std::complex<double> Dtft(const std::vector<float>& h, double f, double fs) {
    std::complex<double> sum = 0.0;
    const double w = 2.0 * kPi * f / fs;
    for (size_t i = 0; i < h.size(); ++i)
        sum += static_cast<double>(h[i]) * std::polar(1.0, -w * i);
    return sum;
}

double Db(std::complex<double> h) {
    return 20.0 * std::log10(std::abs(h));
}

// Bands are one octave apart, from 31.25 Hz to 16000 Hz. At 32000 Hz, 16000 Hz would be the
// Nyquist frequency; the shared coefficient puts that centre at about 10667 Hz instead.
double Centre(int32_t rate, int32_t band) {
    // At 32000 Hz the top band takes the coefficient of 16 kHz at 48000 Hz.
    return (rate == 32000 && band == 9) ? 16000.0 * 32000.0 / 48000.0
                                        : 31.25 * std::ldexp(1.0, band);
}

TEST(GeqTables, AllpassCoefficientsFollowTheirDesignAndTheTopBandFallsBackAt32k) {
    // In units of 1/1024, rounded from (t - 1) / (t + 1) with t = tan(pi * f / fs). For 8000 Hz at
    // 48000 Hz, t is 0.577 and the value -0.268, or -274; at 32000 Hz, t is 1 and the value 0.
    // Multiples of 1/1024 are exact in float, so the test compares without a tolerance.
    const int32_t expected[3][10] = {{-1020, -1016, -1007, -991, -959, -898, -786, -591, -274, 274},
                                     {-1019, -1015, -1006, -988, -954, -888, -767, -560, -224, 379},
                                     {-1018, -1012, -999, -975, -928, -840, -684, -424, 0, 274}};
    for (int r = 0; r < 3; ++r) {
        Geq q(kRates[r]);
        EXPECT_EQ(q.g.bandCount, 10);
        // Compares pointers: the state refers to the shared table and holds no copy.
        ASSERT_EQ(q.g.allpassCoefs, geq_AllpassTable(kRates[r].hz));
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(q.g.allpassCoefs[k] * 1024.0f, static_cast<float>(expected[r][k]))
                << kRates[r].hz << " Hz band " << k;
    }
    EXPECT_EQ(geq_AllpassTable(22050), nullptr);
    EXPECT_EQ(geq_NormTable(96000), nullptr);
}

TEST(GeqResponse, MatchesTheAnalyticResponseOfTheBandStructureAtEveryRate) {
    for (const GeqOracleCase& c : kGeqOracle) {
        const Rate* rate = nullptr;
        for (const Rate& r : kRates)
            if (r.hz == c.rate) rate = &r;
        ASSERT_NE(rate, nullptr);
        Geq q(*rate);
        q.SetGains(c.gains);
        std::vector<float> h = q.Impulse();
        for (int i = 0; i < 16; ++i) {
            std::complex<double> want(c.re[i], c.im[i]);
            std::complex<double> got = Dtft(h, c.freq[i], c.rate);
            // The error bound is absolute up to magnitude 1 and relative above it: 2e-4 for a
            // response of 0.1, 1e-3 for one of 5. Comparing complex values checks the phase too.
            EXPECT_LT(std::abs(got - want), 2e-4 * std::max(1.0, std::abs(want)))
                << c.rate << " Hz at " << c.freq[i] << " Hz, gains " << c.gains[0] << " "
                << c.gains[4] << " " << c.gains[9];
        }
    }
}

TEST(GeqResponse, UnitGainsGiveZeroDecibelsAtEveryBandCentre) {
    for (const Rate& r : kRates) {
        // No gains are set here, so this also relies on the setup leaving them all at one.
        Geq q(r);
        std::vector<float> h = q.Impulse();
        for (int32_t k = 0; k < 10; ++k)
            EXPECT_NEAR(Db(Dtft(h, Centre(r.hz, k), r.hz)), 0.0, 0.15) << r.hz << " band " << k;
    }
}

TEST(GeqResponse, ExtremeBandGainMovesItsCentreAbout15dBAndLeavesTheOthersNearZero) {
    for (const Rate& r : kRates) {
        for (int32_t band = 1; band < 10; ++band) {
            // 20 * log10(5.631) is 15.0 dB and 20 * log10(0.176) is -15.1 dB.
            for (float gain : {5.631f, 0.176f}) {
                // A new object for each case, so that neither gains nor band states carry over
                // from the last one.
                Geq q(r);
                q.g.userGains[band] = gain;
                geq_UpdateBandGains(&q.g);
                std::vector<float> h = q.Impulse();
                const double want = gain > 1.0f ? 15.0 : -15.0;
                EXPECT_NEAR(Db(Dtft(h, Centre(r.hz, band), r.hz)), want, 0.6)
                    << r.hz << " band " << band;
                // The two lowest centres sit where the slowest all-passes overlap most and move
                // by up to a few dB; their exact values are held by the analytic test above.
                for (int32_t k = 2; k < 10; ++k) {
                    if (k == band) continue;
                    EXPECT_NEAR(Db(Dtft(h, Centre(r.hz, k), r.hz)), 0.0, 1.0)
                        << r.hz << " band " << band << " seen at " << k;
                }
            }
        }
    }
    // Band 0 is checked apart from the loop because it reaches only about 14.4 dB, right at the
    // edge of the 15 +- 0.6 allowed there.
    Geq q(kRates[0]);
    q.g.userGains[0] = 5.631f;
    geq_UpdateBandGains(&q.g);
    std::vector<float> h = q.Impulse();
    EXPECT_NEAR(Db(Dtft(h, 31.25, 48000)), 14.4, 0.2);
    EXPECT_NEAR(Db(Dtft(h, 62.5, 48000)), 0.0, 1.0);
}

TEST(GeqProcess, BlockSplittingAndInputGainDoNotChangeTheResult) {
    Geq whole(kRates[1]), split(kRates[1]), halved(kRates[1]);
    const float gains[10] = {0.5f, 2.0f, 1.0f, 0.3f, 4.0f, 1.0f, 0.2f, 3.0f, 1.0f, 5.6f};
    for (Geq* q : {&whole, &split, &halved}) q->SetGains(gains);
    halved.g.inputGain = 0.5f;
    std::vector<float> x(3000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(0.37 * i) * 0.5 + std::cos(0.011 * i) * 0.3);
    std::vector<float> a = x, b = x, c = x;
    whole.Run(a, 3000);
    // 97 does not divide 3000, so block borders fall at uneven places and the band states must
    // carry over each of them exactly.
    split.Run(b, 97);
    halved.Run(c, 256);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(a[i], b[i]) << i;
        ASSERT_EQ(c[i], 0.5f * a[i]) << i;  // halving is exact through a linear float network
    }
}

TEST(GeqProcess, RateSetupClearsTheBandStates) {
    Geq used(kRates[2]), fresh(kRates[2]);
    std::vector<float> noise(500);
    // A repeatable sequence from -1 to 0.99: i = 1 gives 7919 % 200 = 119, hence 0.19.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<float>((i * 7919 % 200) / 100.0 - 1.0);
    used.Run(noise, 256);
    ASSERT_EQ(geq_SetSampleRate32k(&used.g), ORV_OK);
    // Checks the memory itself; the equal impulse responses below then show that nothing else of
    // the earlier run remains.
    for (int i = 0; i < geq_StateFloats; ++i) ASSERT_EQ(used.mem[i], 0.0f);
    std::vector<float> a = used.Impulse(), b = fresh.Impulse();
    EXPECT_EQ(a, b);
}

TEST(GeqProcess, RefusesEmptyBlocksAndRecordsWithoutARateSetup) {
    Geq q;  // no per-rate setup: no bands, no tables
    std::vector<float> x(64, 0.25f);
    EXPECT_EQ(geq_Process(&q.g, x.data(), 64, q.work.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(x, std::vector<float>(64, 0.25f));
    EXPECT_EQ(q.g.bandCount, 0);

    ASSERT_EQ(geq_SetSampleRate48k(&q.g), ORV_OK);
    // A real run first makes the band states nonzero, so the snapshot can reveal a refused call
    // that clears or advances them.
    q.Run(x, 64);
    std::vector<float> mem(q.mem, q.mem + geq_StateFloats), y = x;
    EXPECT_EQ(geq_Process(&q.g, y.data(), 0, q.work.data()), ORV_ERR_RANGE);
    EXPECT_EQ(geq_Process(&q.g, y.data(), -5, q.work.data()), ORV_ERR_RANGE);
    EXPECT_EQ(geq_Process(&q.g, y.data(), 64, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(geq_Process(&q.g, nullptr, 64, q.work.data()), ORV_ERR_RANGE);
    EXPECT_EQ(geq_Process(nullptr, y.data(), 64, q.work.data()), ORV_ERR_RANGE);
    EXPECT_EQ(y, x);
    EXPECT_EQ(std::vector<float>(q.mem, q.mem + geq_StateFloats), mem);
}

TEST(GeqProcess, DisabledChannelIsLeftUntouchedWithoutBypassGain) {
    Geq q(kRates[0]);
    q.g.inputGain = 0.5f;
    std::vector<float> x(256);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) / 256.0f - 0.5f;
    q.Run(x, 256);
    std::vector<float> mem(q.mem, q.mem + geq_StateFloats), y = x;
    // The input gain is still 0.5, so unchanged samples prove that a disabled channel skips the
    // gain as well as the bands.
    q.g.enable = 0;
    EXPECT_EQ(geq_Process(&q.g, y.data(), 256, q.work.data()), ORV_OK);
    EXPECT_EQ(y, x);
    EXPECT_EQ(std::vector<float>(q.mem, q.mem + geq_StateFloats), mem);
    // No state memory, no rate setup and no workspace, yet the call succeeds: the enable flag must
    // be tested before any of these is required.
    geq_State bare;
    geq_Init(&bare, nullptr);
    bare.enable = 0;
    EXPECT_EQ(geq_Process(&bare, y.data(), 256, nullptr), ORV_OK);
}

TEST(GeqProcess, AccumulatorStaysInsideTheRoundedWorkspaceAndNothingAllocates) {
    Geq q(kRates[0]);
    const int32_t n = 100;
    std::vector<float> x(n, 0.1f), area(n + 4, -7.0f);
    // With area on an 8-byte boundary, start lies 4 bytes in and rounds up to area[2]. The
    // accumulator then covers area[2] to area[101], leaving two marked floats on each side.
    char* start = reinterpret_cast<char*>(area.data()) + 4;  // not 8-byte aligned
    uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + 7u) & ~uintptr_t{7};
    float* acc = reinterpret_cast<float*>(aligned);
    // Created right before the call and read right after it, so that allocations made by the test
    // itself are not counted.
    alloc_probe::Counter allocations;
    ASSERT_EQ(geq_Process(&q.g, x.data(), n, start), ORV_OK);
    EXPECT_EQ(allocations.Allocations(), 0u);
    for (float* p = area.data(); p < area.data() + area.size(); ++p)
        if (p < acc || p >= acc + n) {
            EXPECT_EQ(*p, -7.0f) << (p - area.data());
        }
}

TEST(GeqVersion, ReportsFiveZeroZeroZero) {
    EXPECT_EQ(geq_GetVersion(0), 5u);
    EXPECT_EQ(geq_GetVersion(1), 0u);
    EXPECT_EQ(geq_GetVersion(3), 0u);
    // An index past the four version parts also gives 0.
    EXPECT_EQ(geq_GetVersion(4), 0u);
}

}  // namespace
