// The bass enhancer: its per-rate tables against the printed 48000 Hz values, an independent
// design (tests/oracles/lvhd_tables.py) and the filters' defining properties; the closed forms
// the core reduces to (all-pass remainder, compressor ceiling 0), mono/stereo equivalences,
// the size selectors, the refusal before a per-rate setup and the compressor's stability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "dsp/lvhd/lvhd.h"
#include "oracles/lvhd_tables.inc"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRates[3] = {48000, 44100, 32000};

using Setup = int32_t (*)(lvhd_State*);
// Rates other than 48000 and 44100 fall through to the 32000 Hz setup, so callers must pass one of
// the three values in kRates.
Setup SetupFor(int rate) {
    return rate == 48000   ? lvhd_SetSampleRate48k
           : rate == 44100 ? lvhd_SetSampleRate44k
                           : lvhd_SetSampleRate32k;
}

// An instance in its own block, optionally set up for a rate.
struct Lvhd {
    // The state lives inside this vector, with 8 spare bytes so that lvhd_Create can round the
    // start up to an 8-byte boundary. Because s points into the block, a copied instance would
    // still refer to the original's memory; the tests therefore use instances in place.
    std::vector<unsigned char> block = std::vector<unsigned char>(lvhd_kBlockBytes + 8);
    lvhd_State* s = nullptr;
    // Rate 0 skips the per-rate setup and leaves the state as lvhd_Create made it, apart from
    // splitAnalysis, without coefficient tables. The checks are EXPECT rather than ASSERT because
    // a fatal gtest assertion cannot be used in a constructor.
    explicit Lvhd(int rate = 0) {
        EXPECT_EQ(lvhd_Create(&s, block.data(), nullptr, nullptr), ORV_OK);
        // Pinned here so that tests run the single-resonator path unless they switch split
        // analysis on themselves.
        s->splitAnalysis = 0;
        if (rate) {
            EXPECT_EQ(SetupFor(rate)(s), ORV_OK);
        }
    }
};

// Repeatable noise from a 32-bit linear congruential step that relies on unsigned wrap-around, so
// the same seed gives the same signal on every run. The top 24 bits divided by 2^23 lie in [0, 2),
// and subtracting 1 gives [-amp, amp) after scaling. A seed of 0x80000000 after the step, for
// example, yields 8388608 / 8388608 - 1 = 0.
std::vector<float> Noise(int n, uint32_t seed, float amp = 0.5f) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = amp * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Runs lvhd_Process over whole signals in blocks of varying length.
void RunBlocks(lvhd_State* s, std::vector<float>& L, std::vector<float>& R,
               std::vector<float>* bassL = nullptr) {
    // The lengths repeat every 641 samples and include a single-sample block, so filter and
    // compressor state must carry over block boundaries at irregular places. The last block is cut
    // to what remains: a 1500-sample signal ends with 1500 - 2 * 641 = 218 samples.
    const int sizes[] = {256, 1, 97, 256, 31};
    // Sized for the longest block at six floats per sample, plus spare floats for alignment.
    // Raising an entry of sizes above 256 requires raising this too.
    std::vector<float> ws(6 * 256 + 8);
    int pos = 0, k = 0;
    const int total = static_cast<int>(L.size());
    while (pos < total) {
        const int n = std::min(sizes[k++ % 5], total - pos);
        orv_ChannelSet io{L.data() + pos, R.data() + pos};
        // A failure here leaves this helper but not the calling test, which then goes on to
        // compare a partly processed signal.
        ASSERT_EQ(lvhd_Process(s, &io, n, ws.data()), ORV_OK);
        if (bassL) std::memcpy(bassL->data() + pos, ws.data(), sizeof(float) * n);  // 8-aligned
        pos += n;
    }
}

// ---- Tables ------------------------------------------------------------------------------

// The printed 48000 Hz table: low-pass a, b; resonator 1 g, p, q; resonator 2 g, p, q;
// all-pass b0, b1.
constexpr double kPrinted48[9][10] = {
    {0.00261116377, 0.994777679, -0.000945662614, 1.99745619, -0.997484088, -0.00686273957,
     1.99310303, -0.99318707, 0.985317469, -1.98510027},
    {0.00391164981, 0.992176712, -0.00141746399, 1.99616611, -0.996228755, -0.0102769118,
     1.98960888, -0.989797831, 0.977993727, -1.97750401},
    {0.00650251843, 0.986994982, -0.00235930714, 1.99354887, -0.993722677, -0.0170704518,
     1.98253095, -0.983053863, 0.963637233, -1.96229005},
    {0.00781115843, 0.984377682, -0.00282197073, 1.99222291, -0.992473662, -0.0204916131,
     1.97894692, -0.979694843, 0.956476986, -1.95453966},
    {0.00972234085, 0.980555296, -0.00353261153, 1.99020958, -0.99059999, -0.0254993103, 1.97351563,
     -0.974687099, 0.945900381, -1.94288993},
    {0.0129215643, 0.974156857, -0.00470119808, 1.98679566, -0.987488687, -0.0338595025, 1.96431577,
     -0.966389477, 0.928498983, -1.92318976},
    {0.0161004551, 0.967799067, -0.00586484792, 1.98330796, -0.984389067, -0.0421523638, 1.95493376,
     -0.958159864, 0.911548495, -1.90334523},
    {0.019259274, 0.961481452, -0.0117893834, 1.97504091, -0.976715684, -0.0340431854, 1.96070433,
     -0.964295983, 0.901486695, -1.89125144},
    {0.025517717, 0.948964596, -0.0180672668, 1.96646154, -0.969439626, -0.0373946503, 1.95455277,
     -0.95996511, 0.881712854, -1.86678219},
};

// Flattens one speaker size into the column order of kPrinted48. Just two of the six all-pass
// words are taken, since the other four follow from them and are checked separately. Widening
// float to double is exact, so casting back later recovers the stored word.
void Row(const lvhd_RateTable* t, int k, double out[10]) {
    const float* v[] = {&t->lowpass[k][0],       &t->lowpass[k][1], &t->res1[k][0],
                        &t->res1[k][1],          &t->res1[k][2],    &t->res2[k][0],
                        &t->res2[k][1],          &t->res2[k][2],    &t->clarityAllpass[k][0],
                        &t->clarityAllpass[k][1]};
    for (int i = 0; i < 10; ++i) out[i] = *v[i];
}

// Tolerances per column: relative for the gains (a, g), absolute for poles and the all-pass.
void ExpectRowNear(const double got[10], const double want[10], double gainRel, double poleAbs,
                   double allpassAbs, const char* what, int k) {
    // The gains are small and span a wide range (column 0 runs from about 0.0026 to 0.0255), so a
    // single absolute tolerance would be too loose at one end or too tight at the other. The
    // magnitude of the expected value is needed because the resonator gains are negative:
    // -0.000945662614 with a relative 2e-4 allows about 1.9e-7.
    const int rel[] = {0, 2, 5};
    const int abs_[] = {1, 3, 4, 6, 7};
    for (int i : rel)
        EXPECT_NEAR(got[i], want[i], gainRel * std::fabs(want[i]))
            << what << " size " << k << " col " << i;
    // These columns lie near 1 or 2 in magnitude, where a tiny change moves a pole noticeably, so
    // an absolute bound is the meaningful one.
    for (int i : abs_)
        EXPECT_NEAR(got[i], want[i], poleAbs) << what << " size " << k << " col " << i;
    for (int i = 8; i < 10; ++i)
        EXPECT_NEAR(got[i], want[i], allpassAbs) << what << " size " << k << " col " << i;
}

TEST(LvhdTables, The48kTableHoldsThePrintedWordsExactly) {
    const lvhd_RateTable* t = lvhd_GetRateTable(48000);
    ASSERT_NE(t, nullptr);
    for (int k = 0; k < 9; ++k) {
        double got[10];
        Row(t, k, got);
        for (int i = 0; i < 10; ++i) {
            // Both sides are rounded to float before comparing. Nine significant decimal digits
            // identify a single-precision value uniquely, so plain equality is right here and a
            // tolerance would hide a changed word.
            EXPECT_EQ(static_cast<float>(got[i]), static_cast<float>(kPrinted48[k][i]))
                << "size " << k << " col " << i;
        }
        // The feedback words are the negated feed-forward words in reverse order, which is what
        // makes the second-order section all-pass. Changing c[0] or c[1] without c[4] or c[3]
        // would break the flat magnitude.
        const float* c = t->clarityAllpass[k];
        EXPECT_EQ(c[2], 1.0f);
        EXPECT_EQ(c[3], -c[1]);
        EXPECT_EQ(c[4], -c[0]);
        EXPECT_EQ(c[5], 1.0f);
    }
}

TEST(LvhdTables, EveryRateMatchesTheIndependentDesign) {
    for (int r = 0; r < 3; ++r) {
        // The oracle's own rate list is used instead of kRates because kTables is indexed in that
        // order; r must select the rate and its table together.
        const lvhd_RateTable* t = lvhd_GetRateTable(lvhd_oracle::kRates[r]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rate, lvhd_oracle::kRates[r]);
        // 44100 and 32000 Hz are designed from the tunings; the 48000 Hz words agree with the
        // tunings' design only to the tunings' rounding (4-5 digits: about 1e-4 in the
        // resonator gains, 1e-6 in the poles).
        const bool stored = lvhd_oracle::kRates[r] == 48000;
        for (int k = 0; k < 9; ++k) {
            double got[10];
            Row(t, k, got);
            if (stored) {
                ExpectRowNear(got, lvhd_oracle::kTables[r][k], 2e-4, 2e-6, 1e-7, "oracle", k);
            } else {
                ExpectRowNear(got, lvhd_oracle::kTables[r][k], 1e-5, 2e-7, 2e-7, "oracle", k);
            }
        }
    }
}

// Evaluates a transfer function at w radians per sample by summing b[i] and a[i] against e^(-jwi).
// Both arrays need order + 1 entries, and a is the true denominator starting with 1. The tables
// hold feedback words with the opposite sign, so callers negate them first, as in {1, -b} for the
// low-pass.
std::complex<double> Eval(const double* b, const double* a, int order, double w) {
    std::complex<double> num = 0, den = 0;
    for (int i = 0; i <= order; ++i) {
        num += b[i] * std::polar(1.0, -w * i);
        den += a[i] * std::polar(1.0, -w * i);
    }
    return num / den;
}

TEST(LvhdTables, EachDesignHasItsDefiningResponseAtEveryRate) {
    // The speaker tunings: low-pass corner, resonator centres and gains, all-pass centre.
    const double lowHz[9] = {40, 60, 100, 120.28, 150, 200, 250, 300, 400};
    const double f1[9] = {40.36, 60.53, 100.88, 121.2, 151.31, 201.75, 252.19, 314.5, 420.19};
    const double g1[9] = {-2.479, -2.479, -2.479, -2.5, -2.48, -2.481, -2.483, 0.109, 1.455};
    const double f2[9] = {70.17, 105.27, 175.44, 210, 263.17, 350.89, 438.61, 462.07, 567.9};
    const double g2[9] = {6.084, 6.084, 6.084, 6.1, 6.084, 6.085, 6.085, 5.607, 5.428};
    const double ap[9] = {113, 170, 283, 340, 425, 567, 708, 793, 963};
    for (int rate : kRates) {
        const lvhd_RateTable* t = lvhd_GetRateTable(rate);
        for (int k = 0; k < 9; ++k) {
            // The low-pass is a(1 + z^-1) / (1 - b z^-1), so its gain at DC is 2a / (1 - b). For
            // size 0 at 48000 Hz that is 0.0052223 / 0.0052223 = 1. The corner check uses
            // std::norm, the squared magnitude, which is one half at the -3 dB point.
            const double a = t->lowpass[k][0], b = t->lowpass[k][1];
            const double lb[2] = {a, a}, la[2] = {1, -b};
            EXPECT_NEAR(std::abs(Eval(lb, la, 1, 0.0)), 1.0, 1e-5) << rate << " " << k;
            EXPECT_NEAR(std::norm(Eval(lb, la, 1, 2 * kPi * lowHz[k] / rate)), 0.5, 1e-4);
            const float* res[2] = {t->res1[k], t->res2[k]};
            const double fr[2] = {f1[k], f2[k]}, gr[2] = {g1[k], g2[k]};
            for (int j = 0; j < 2; ++j) {
                // The numerator g(1 - z^-2) has zeros at DC and at half the sample rate, giving a
                // band-pass shape. The tuning gains are in decibels: -2.479 dB becomes 10^(-2.479
                // / 20), about 0.752.
                const double rb[3] = {res[j][0], 0, -res[j][0]};
                const double ra[3] = {1, -res[j][1], -res[j][2]};
                const double mag = std::abs(Eval(rb, ra, 2, 2 * kPi * fr[j] / rate));
                EXPECT_NEAR(mag, std::pow(10.0, gr[j] / 20), 2e-3 * mag)
                    << rate << " " << k << " " << j;
                // The magnitude above cannot reveal a flipped sign, so the polarity is checked on
                // its own.
                EXPECT_LT(res[j][0], 0.0f);
            }
            const float* c = t->clarityAllpass[k];
            EXPECT_EQ(c[2], 1.0f);
            EXPECT_EQ(c[3], -c[1]);
            EXPECT_EQ(c[4], -c[0]);
            EXPECT_EQ(c[5], 1.0f);
            const double pb[3] = {c[0], c[1], c[2]}, pa[3] = {1, -c[3], -c[4]};
            // Unit gain is probed well below, at and well above the centre, since an all-pass must
            // be flat everywhere.
            for (double f : {20.0, ap[k], 5000.0}) {
                EXPECT_NEAR(std::abs(Eval(pb, pa, 2, 2 * kPi * f / rate)), 1.0, 1e-6);
            }
            // Flat magnitude would hold for a wrongly placed centre as well. A second-order
            // all-pass turns the phase by half a cycle at its centre, so a real part of -1 there
            // pins the frequency.
            EXPECT_NEAR(Eval(pb, pa, 2, 2 * kPi * ap[k] / rate).real(), -1.0, 1e-5);
        }
    }
}

TEST(LvhdTables, EnvelopeCoefficientsAndHoldFollowTheRate) {
    struct Case {
        int rate;
        float attack, release;
        int32_t hold;
    };
    // The expected coefficients fit exp(-1 / (tau * rate)) with tau of 0.2 ms for the attack and
    // 60 ms for the release: at 48000 Hz, exp(-1 / 9.6) is 0.901075. The hold is a sample count
    // for 50 ms, so 0.05 * 44100 gives 2205.
    const Case cases[] = {{48000, 0.90107512f, 0.99965286f, 2400},
                          {44100, 0.89281249f, 0.99962217f, 2205},
                          {32000, 0.85534531f, 0.99947929f, 1600}};
    for (const Case& c : cases) {
        Lvhd l(c.rate);
        EXPECT_NEAR(l.s->attack, c.attack, 1e-7) << c.rate;
        EXPECT_NEAR(l.s->release, c.release, 1e-7) << c.rate;
        EXPECT_EQ(l.s->inner->tracker.hold, c.hold);
    }
    EXPECT_EQ(lvhd_GetRateTable(96000), nullptr);
}

// ---- Creation, defaults, selectors, per-rate setup ----------------------------------------

struct Alloc {
    // Each buffer stays owned here until the Alloc goes away. Growing the outer vector moves the
    // inner ones without moving their storage, so the first pointer handed out stays valid after
    // the second allocation.
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<uint32_t> sizes;
    // Zero-based index of the call that fails; -1 matches no call.
    int failAt = -1;
    static void* Fn(uint32_t size, uint32_t, void* ctx) {
        Alloc* a = static_cast<Alloc*>(ctx);
        // The size is recorded before the failure test, so a refused request still counts as a
        // call.
        a->sizes.push_back(size);
        if (static_cast<int>(a->sizes.size()) - 1 == a->failAt) return nullptr;
        // The 0xAB fill exposes memory that lvhd_Create does not clear, and the 8 extra bytes keep
        // the requested size inside the buffer after the 4-byte shift below.
        a->blocks.emplace_back(size + 8, 0xAB);
        return a->blocks.back().data() + 4;  // deliberately not 8-aligned
    }
};

TEST(LvhdCreate, AllocatesTwoAlignedZeroedRecordsAndAppliesDefaults) {
    Alloc a;
    // A junk non-null handle shows that lvhd_Create writes the output itself and does not rely on
    // the caller having cleared it.
    lvhd_State* s = reinterpret_cast<lvhd_State*>(1);
    ASSERT_EQ(lvhd_Create(&s, nullptr, Alloc::Fn, &a), ORV_OK);
    ASSERT_EQ(a.sizes, (std::vector<uint32_t>{520, 164}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->inner) % 8, 0u);
    EXPECT_EQ(s->enable, 1u);
    EXPECT_EQ(s->levelIndependent, 1u);
    EXPECT_EQ(s->inputGain, 0.5f);
    EXPECT_EQ(s->outputGain, 1.0f);
    EXPECT_EQ(s->bypassGain, 0.707f);
    EXPECT_EQ(s->level, 0.6f);
    EXPECT_EQ(s->compressorLevel, 0.25f);
    EXPECT_EQ(s->referenceGain, 1.0f);
    // The ceiling is 32 times the compressor level, here 32 * 0.25. The clarity mix below likewise
    // agrees with 0.1 + 0.4 * (1 - 0.5)^2 = 0.2, so changing one of these defaults means changing
    // its partner.
    EXPECT_EQ(s->gainCeiling, 8.0f);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->clarityLevel, 0.5f);
    EXPECT_EQ(s->clarityMix, 0.2f);
    // Peak and reciprocal start out as a matching pair: 1 / 31.6 is 0.03164557.
    EXPECT_EQ(s->inner->tracker.peak, 0.03164557f);
    EXPECT_EQ(s->inner->tracker.floor, 1e-8f);
    EXPECT_EQ(s->inner->tracker.recip, 31.6f);
    EXPECT_EQ(s->inner->gain, 0.0f);
    EXPECT_EQ(s->inner->ch[1].envelope, 0.0f);
    EXPECT_EQ(s->audioLowpass, nullptr);  // no table before a per-rate setup
}

TEST(LvhdCreate, AFailedAllocationStillMakesBothCallsAndLeavesTheHandleNull) {
    for (int fail : {0, 1}) {
        Alloc a;
        a.failAt = fail;
        lvhd_State* s = reinterpret_cast<lvhd_State*>(1);
        EXPECT_EQ(lvhd_Create(&s, nullptr, Alloc::Fn, &a), ORV_ERR_ALLOC);
        EXPECT_EQ(s, nullptr);
        // Two recorded sizes even when the first request fails mean that the failure is judged
        // after both calls, not between them.
        EXPECT_EQ(a.sizes.size(), 2u);
    }
}

TEST(LvhdCreate, ACallerBlockHoldsTheInnerRecord512BytesAfterTheRoundedStart) {
    std::vector<unsigned char> block(lvhd_kBlockBytes + 8, 0xCD);
    lvhd_State* s = nullptr;
    // Starting one byte in forces the rounding to act. It can consume up to 7 bytes, which the 8
    // spare ones cover.
    ASSERT_EQ(lvhd_Create(&s, block.data() + 1, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(s->inner),
              reinterpret_cast<unsigned char*>(s) + 512);
}

TEST(LvhdSetup, ProcessingBeforeAPerRateSetupIsRefusedAndTouchesNothing) {
    Lvhd l;
    std::vector<float> L = Noise(64, 1), R = Noise(64, 2), L0 = L, R0 = R;
    std::vector<float> ws(6 * 64 + 8, 7.0f);
    orv_ChannelSet io{L.data(), R.data()};
    EXPECT_EQ(lvhd_Process(l.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(lvhd_ProcessCore(l.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    // Bypass is no way round the refusal: a disabled instance without a setup must also return the
    // error and leave the audio unscaled.
    l.s->enable = 0;
    EXPECT_EQ(lvhd_Process(l.s, &io, 64, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(R, R0);
    EXPECT_EQ(ws[0], 7.0f);
    // The instance is still without a setup at this point, so getting the range error shows that
    // null arguments are tested before the missing tables.
    EXPECT_EQ(lvhd_Process(l.s, nullptr, 64, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(lvhd_Process(nullptr, &io, 64, ws.data()), ORV_ERR_RANGE);
}

TEST(LvhdSetup, SizesChosenBeforeTheSetupAreResolvedByIt) {
    Lvhd l;
    // A host's defaults: select, then record the indices once both calls succeeded.
    ASSERT_EQ(lvhd_SetSpeakerSize(l.s, 4), ORV_OK);
    ASSERT_EQ(lvhd_SetAnalysisSize(l.s, 3), ORV_OK);
    // The per-rate setup looks the sizes up in these two fields, so they have to be written before
    // it runs. Different values for audio and analysis would reveal the two being swapped.
    l.s->audioSize = 4;
    l.s->analysisSize = 3;
    for (int rate : kRates) {
        ASSERT_EQ(SetupFor(rate)(l.s), ORV_OK);
        const lvhd_RateTable* t = lvhd_GetRateTable(rate);
        EXPECT_EQ(l.s->audioLowpass, t->lowpass[4]);
        EXPECT_EQ(l.s->audioRes1, t->res1[4]);
        EXPECT_EQ(l.s->audioRes2, t->res2[4]);
        EXPECT_EQ(l.s->clarityAllpass, t->clarityAllpass[4]);
        EXPECT_EQ(l.s->analysisRes1, t->res1[3]);
        EXPECT_EQ(l.s->analysisRes2, t->res2[3]);
    }
}

TEST(LvhdSetup, ASetupReportsAFailingSizeSelectionAndARateChangeKeepsTheState) {
    Lvhd l(48000);
    std::vector<float> L = Noise(512, 3), R = Noise(512, 4);
    RunBlocks(l.s, L, R);
    // A copy by value, so that the comparison is with the state as it was before the second setup.
    const lvhd_Inner before = *l.s->inner;
    EXPECT_EQ(lvhd_SetSampleRate32k(l.s), ORV_OK);
    EXPECT_EQ(std::memcmp(&before.ch, &l.s->inner->ch, sizeof(before.ch)), 0);
    EXPECT_EQ(before.gain, l.s->inner->gain);
    EXPECT_EQ(before.tracker.peak, l.s->inner->tracker.peak);
    // The hold is the tracker field expected to change, because it counts samples: 50 ms shrinks
    // from 2400 to 1600.
    EXPECT_EQ(l.s->inner->tracker.hold, 1600);

    l.s->analysisSize = 12;  // written directly, out of range
    EXPECT_EQ(lvhd_SetSampleRate44k(l.s), ORV_ERR_RANGE);
    // Put back in range first, so that the next error can come from the audio size alone.
    l.s->analysisSize = 0;
    l.s->audioSize = 10;
    EXPECT_EQ(lvhd_SetSampleRate44k(l.s), ORV_ERR_RANGE);
}

TEST(LvhdSizes, IndexNineSelectsTheCustomBlockAndTenIsRefused) {
    Lvhd l(48000);
    ASSERT_EQ(lvhd_SetSpeakerSize(l.s, 9), ORV_OK);
    ASSERT_EQ(lvhd_SetAnalysisSize(l.s, 9), ORV_OK);
    // Sizes 0 to 8 point into the shared rate table, while 9 points at coefficients stored in the
    // instance itself.
    EXPECT_EQ(l.s->audioLowpass, l.s->custom.audioLowpass);
    EXPECT_EQ(l.s->audioRes1, l.s->custom.audioRes1);
    EXPECT_EQ(l.s->audioRes2, l.s->custom.audioRes2);
    EXPECT_EQ(l.s->clarityAllpass, l.s->custom.clarityAllpass);
    EXPECT_EQ(l.s->analysisRes1, l.s->custom.analysisRes1);
    EXPECT_EQ(l.s->analysisRes2, l.s->custom.analysisRes2);
    // A refused index must leave the earlier selection in force, which the pointer checks below
    // confirm. 0xFFFFFFFF is what a -1 turns into when passed as an unsigned index.
    EXPECT_EQ(lvhd_SetSpeakerSize(l.s, 10), ORV_ERR_RANGE);
    EXPECT_EQ(lvhd_SetAnalysisSize(l.s, 0xFFFFFFFFu), ORV_ERR_RANGE);
    EXPECT_EQ(l.s->audioRes1, l.s->custom.audioRes1);
    EXPECT_EQ(l.s->analysisRes1, l.s->custom.analysisRes1);
    EXPECT_EQ(lvhd_GetVersion(0), 1u);
    EXPECT_EQ(lvhd_GetVersion(1), 4u);
    EXPECT_EQ(lvhd_GetVersion(4), 0u);
}

// ---- Closed forms ------------------------------------------------------------------------

// Double-precision one-pole pair a(1 + z^-1)/(1 - b z^-1): first stage and both stages.
void OnePoles(const std::vector<double>& x, double a, double b, std::vector<double>& u,
              std::vector<double>& w) {
    u.assign(x.size(), 0);
    w.assign(x.size(), 0);
    double xp = 0, up = 0, wp = 0;
    // The second stage needs the first stage's current and previous outputs, so the history is
    // shifted only after both are computed. History starts at zero, matching a freshly created
    // instance.
    for (size_t i = 0; i < x.size(); ++i) {
        u[i] = a * (x[i] + xp) + b * up;
        w[i] = a * (u[i] + up) + b * wp;
        xp = x[i];
        up = u[i];
        wp = w[i];
    }
}

TEST(LvhdCore, WithLevelZeroEachChannelIsItsFirstOrderAllPass) {
    for (int rate : kRates) {
        for (uint32_t mode : {0u, 1u}) {
            Lvhd l(rate);
            // Level 0 removes the bass, leaving the input minus the first low-pass stage of the
            // doubled input. With 2a = 1 - b that is 1 - (1 - b)(1 + z^-1) / (1 - b z^-1) = (b -
            // z^-1) / (1 - b z^-1), a first-order all-pass.
            l.s->level = 0.0f;
            l.s->mode = mode;
            l.s->inputGain = 0.5f;
            l.s->outputGain = 2.0f;
            ASSERT_EQ(lvhd_SetSpeakerSize(l.s, 2), ORV_OK);
            std::vector<float> L = Noise(1500, 5), R = Noise(1500, 6);
            const std::vector<float> L0 = L, R0 = R;
            RunBlocks(l.s, L, R);
            const double a = l.s->audioLowpass[0], b = l.s->audioLowpass[1];
            std::vector<double> xl(L0.begin(), L0.end()), xr(R0.begin(), R0.end()), u, w, ur, wr;
            for (auto& v : xl) v *= 0.5;
            for (auto& v : xr) v *= 0.5;
            if (mode == 1) {
                std::vector<double> l2 = xl, r2 = xr;
                for (auto& v : l2) v *= 2;
                for (auto& v : r2) v *= 2;
                OnePoles(l2, a, b, u, w);
                OnePoles(r2, a, b, ur, wr);
            } else {
                // Mono mode filters the plain sum of the channels and subtracts the one result
                // from both. For equal channels the sum is the doubled input that stereo mode
                // filters.
                std::vector<double> sum(xl.size());
                for (size_t i = 0; i < sum.size(); ++i) sum[i] = xl[i] + xr[i];
                OnePoles(sum, a, b, u, w);
                ur = u;
            }
            for (size_t i = 0; i < L.size(); ++i) {
                // The factor 2 is the output gain. The input gain of 0.5 is already contained in
                // xl and therefore in u.
                ASSERT_NEAR(L[i], 2.0 * (xl[i] - u[i]), 2e-5)
                    << rate << " mode " << mode << " i " << i;
                ASSERT_NEAR(R[i], 2.0 * (xr[i] - ur[i]), 2e-5)
                    << rate << " mode " << mode << " i " << i;
            }
        }
    }
}

TEST(LvhdCore, WithCompressorLevelZeroTheAddedBassIsHalfTheLowPassTimesLevel) {
    for (int rate : kRates) {
        for (uint32_t li : {0u, 1u}) {
            Lvhd l(rate);
            l.s->compressorLevel = 0.0f;
            // The ceiling is a separate field derived from the compressor level, so both are set.
            // A ceiling of 0 clamps the gain to 0 in either compressor, which leaves no resonator
            // term in the expected output.
            l.s->gainCeiling = 0.0f;
            l.s->levelIndependent = li;
            l.s->inputGain = 1.0f;
            l.s->level = 0.4f;
            ASSERT_EQ(lvhd_SetSpeakerSize(l.s, 5), ORV_OK);
            std::vector<float> L = Noise(1200, 7), R = Noise(1200, 8);
            const std::vector<float> L0 = L, R0 = R;
            RunBlocks(l.s, L, R);
            EXPECT_EQ(l.s->inner->gain, 0.0f);
            const double a = l.s->audioLowpass[0], b = l.s->audioLowpass[1];
            std::vector<double> xl(L0.begin(), L0.end()), xr(R0.begin(), R0.end()), u, w, ur, wr;
            for (auto& v : xl) v *= 2;
            for (auto& v : xr) v *= 2;
            OnePoles(xl, a, b, u, w);
            OnePoles(xr, a, b, ur, wr);
            for (size_t i = 0; i < L.size(); ++i) {
                // The subtracted term is the first low-pass stage and the added bass comes from
                // the second, here 0.4 * 0.5 = 0.2 times w.
                ASSERT_NEAR(L[i], L0[i] - u[i] + 0.4 * 0.5 * w[i], 2e-5) << rate << " i " << i;
                ASSERT_NEAR(R[i], R0[i] - ur[i] + 0.4 * 0.5 * wr[i], 2e-5) << rate << " i " << i;
            }
        }
    }
}

TEST(LvhdCore, EqualChannelsGiveTheSameOutputInMonoAndStereoMode) {
    for (int rate : kRates) {
        Lvhd mono(rate), stereo(rate);
        mono.s->mode = 0;
        for (Lvhd* l : {&mono, &stereo}) {
            l->s->splitAnalysis = 1;
            lvhd_SetSpeakerSize(l->s, 3);
            lvhd_SetAnalysisSize(l->s, 1);
        }
        std::vector<float> x = Noise(2000, 9, 0.8f);
        // With equal channels the mono sum x + x and the stereo doubling 2x are the same float, so
        // the two modes can be compared bit for bit.
        std::vector<float> mL = x, mR = x, sL = x, sR = x;
        RunBlocks(mono.s, mL, mR);
        RunBlocks(stereo.s, sL, sR);
        EXPECT_EQ(mL, sL) << rate;
        EXPECT_EQ(mR, sR) << rate;
        EXPECT_EQ(mL, mR);
        // Guards against both modes agreeing merely because neither altered the signal.
        EXPECT_NE(mL, x);
    }
}

TEST(LvhdCore, OppositeChannelsPassTheMonoModeUntouchedButNotTheStereoMode) {
    Lvhd mono(44100), stereo(44100);
    mono.s->mode = 0;
    // Unity input gain, with the default output gain of 1, lets the mono result be compared
    // exactly: the channels sum to zero, so nothing is subtracted or added.
    mono.s->inputGain = stereo.s->inputGain = 1.0f;
    std::vector<float> x = Noise(1000, 10), nx = x;
    for (auto& v : nx) v = -v;
    std::vector<float> mL = x, mR = nx, sL = x, sR = nx;
    RunBlocks(mono.s, mL, mR);
    RunBlocks(stereo.s, sL, sR);
    EXPECT_EQ(mL, x);
    EXPECT_EQ(mR, nx);
    EXPECT_NE(sL, x);
    // Negating the input must negate the output exactly, so the gain may depend on the bass's size
    // but not on its sign.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(sR[i], -sL[i]);
}

TEST(LvhdCore, SplitAnalysisWithEqualSizesMatchesTheSingleResonatorPath) {
    for (uint32_t mode : {0u, 1u}) {
        Lvhd split(32000), plain(32000);
        split.s->splitAnalysis = 1;
        for (Lvhd* l : {&split, &plain}) {
            l->s->mode = mode;
            lvhd_SetSpeakerSize(l->s, 6);
            lvhd_SetAnalysisSize(l->s, 6);
        }
        std::vector<float> L = Noise(1500, 11), R = Noise(1500, 12), L2 = L, R2 = R;
        RunBlocks(split.s, L, R);
        RunBlocks(plain.s, L2, R2);
        EXPECT_EQ(L, L2) << mode;
        EXPECT_EQ(R, R2) << mode;
    }
}

TEST(LvhdCore, TheSeparateBassFlagLeavesTheBassInTheWorkspace) {
    Lvhd add(48000), sep(48000);
    sep.s->separateBass = 1;
    std::vector<float> L = Noise(256, 13), R = Noise(256, 14), L2 = L, R2 = R;
    std::vector<float> ws(6 * 256 + 8), ws2(6 * 256 + 8);
    orv_ChannelSet io{L.data(), R.data()}, io2{L2.data(), R2.data()};
    ASSERT_EQ(lvhd_Process(add.s, &io, 256, ws.data()), ORV_OK);
    ASSERT_EQ(lvhd_Process(sep.s, &io2, 256, ws2.data()), ORV_OK);
    for (int i = 0; i < 256; ++i) {
        // The left bass fills the first n floats of the workspace and the right bass the next n, n
        // being the block length. The small tolerance covers the sum being rounded at a different
        // point here.
        ASSERT_NEAR(L2[i] + ws2[i], L[i], 1e-6);
        ASSERT_NEAR(R2[i] + ws2[256 + i], R[i], 1e-6);
    }
}

TEST(LvhdCore, ClarityOffLeavesTheAllPassStateAlone) {
    Lvhd l(48000);
    l.s->clarityLevel = 0.0f;
    std::vector<float> L = Noise(700, 15), R = Noise(700, 16);
    RunBlocks(l.s, L, R);
    EXPECT_EQ(l.s->inner->ch[0].clarity[0], 0.0f);
    EXPECT_EQ(l.s->inner->ch[1].clarity[1], 0.0f);
    l.s->clarityLevel = 0.5f;
    // The second run takes the first run's output as input, which is fine because all that matters
    // is that the all-pass state starts to move.
    RunBlocks(l.s, L, R);
    EXPECT_NE(l.s->inner->ch[0].clarity[0], 0.0f);
}

TEST(LvhdProcess, DisabledAppliesOnlyTheBypassGainAndZeroesTheBassRegions) {
    Lvhd l(48000);
    l.s->enable = 0;
    std::vector<float> L = Noise(100, 17), R = Noise(100, 18), L0 = L, R0 = R;
    std::vector<float> ws(6 * 100 + 8, 3.0f);
    orv_ChannelSet io{L.data(), R.data()};
    ASSERT_EQ(lvhd_Process(l.s, &io, 100, ws.data()), ORV_OK);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(L[i], L0[i] * 0.707f);
        EXPECT_EQ(R[i], R0[i] * 0.707f);
    }
    // Two regions of 100 samples are cleared, and the untouched 3.0 right after them shows that
    // clearing stops there.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ws[i], 0.0f);
    EXPECT_EQ(ws[200], 3.0f);
}

TEST(LvhdProcess, ProcessingAllocatesNothing) {
    Lvhd l(44100);
    std::vector<float> L = Noise(256, 19), R = Noise(256, 20), ws(6 * 256 + 8);
    orv_ChannelSet io{L.data(), R.data()};
    // Created after the vectors, so that their own allocations stay out of the count.
    alloc_probe::Counter c;
    ASSERT_EQ(lvhd_Process(l.s, &io, 256, ws.data()), ORV_OK);
    ASSERT_EQ(lvhd_ProcessCore(l.s, &io, 256, ws.data()), ORV_OK);
    EXPECT_EQ(c.Allocations(), 0u);
}

// ---- Compressors -------------------------------------------------------------------------

// The gain sequence settles: within [0, ceiling] throughout and still at the end.
void ExpectSettles(const std::vector<float>& g, float ceiling, double want) {
    // Written as a positive range test so that a NaN fails as well, since its comparisons are
    // false. The loop below needs at least 100 entries, because n - 100 is unsigned and would
    // wrap.
    for (float v : g) ASSERT_TRUE(v >= 0.0f && v <= ceiling) << v;
    const size_t n = g.size();
    for (size_t i = n - 100; i < n; ++i) ASSERT_NEAR(g[i], want, 1e-4 * want + 1e-7) << i;
}

TEST(LvhdCompressor, TheStandardGainSettlesFromTheCeilingWithTheChainsReferenceGain) {
    // The chain's reference gain min(8, 1/0.355) with a bass envelope of 0.5, reached after a
    // quiet spell has let the gain rise to its ceiling: the plain update would alternate
    // between 8 and -12.3.
    const float ref = 2.8169f;
    float gain = 8.0f;
    std::vector<float> x(4000, 0.5f);
    // The compressor works in place: x goes in as the envelope and comes back as the gain for each
    // sample, while gain carries the last value on.
    lvhd_Compress(x.data(), static_cast<int32_t>(x.size()), &gain, 8.0f, ref);
    // The gain balances where gain^3 * drive^2 = 0.71, with drive as reference gain times
    // envelope. Here the drive is 2.8169 * 0.5 = 1.408, which gives about 0.71.
    ExpectSettles(x, 8.0f, std::cbrt(0.71 / (ref * ref * 0.25)));
    // Extreme drives settle too.
    for (float env : {4.0f, 30.0f, 1000.0f}) {
        float g = 8.0f;
        std::vector<float> y(20000, env);
        lvhd_Compress(y.data(), static_cast<int32_t>(y.size()), &g, 8.0f, 8.0f);
        // The drive is capped at 256. The envelopes give 32, 240 and, instead of 8000, the cap,
        // where the balance is about 0.022.
        const double drive = std::min(8.0 * env, 256.0);
        ExpectSettles(y, 8.0f, std::cbrt(0.71 / (drive * drive)));
    }
}

TEST(LvhdCompressor, TheLevelIndependentGainNeverTurnsNegative) {
    // A full-scale envelope after the gain reached its ceiling: the plain update lands at -2.2.
    lvhd_Tracker t{0.03164557f, 1e-8f, 31.6f, 0.0f, 0.0f, 0, 2400, 0};
    float gain = 8.0f;
    std::vector<float> x(6000, 1.0f);
    lvhd_CompressLevelIndependent(x.data(), static_cast<int32_t>(x.size()), &t, &gain, 8.0f);
    // A full-scale envelope settles as a drive of 1, at about 0.892.
    ExpectSettles(x, 8.0f, std::cbrt(0.71));
}

// A loud bass onset after a quiet spell meets a gain that has risen towards its ceiling. The
// gain must come down to the point where it balances and stay there, not run past it (through
// zero, dropping the enhanced bass out while it climbs back).
TEST(LvhdCompressor, ALoudOnsetAfterAQuietSpellBringsTheGainDownWithoutRunningPastItsBalance) {
    struct Case {
        const char* name;
        bool levelIndependent;
        // The reference gain is passed to the standard compressor alone; the level-independent
        // cases ignore it.
        float loud, quiet, ceiling, ref;
    };
    const Case cases[] = {
        {"level independent, full scale", true, 1.0f, 0.01f, 8.0f, 1.0f},
        {"level independent, ceiling 32", true, 0.5f, 0.005f, 32.0f, 1.0f},
        {"standard, chain reference gain", false, 0.5f, 0.001f, 8.0f, 2.8169f},
        {"standard, small undershoot", false, 0.3f, 0.001f, 8.0f, 2.8169f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvhd_Tracker t{0.03164557f, 1e-8f, 31.6f, 0.0f, 0.0f, 0, 2400, 0};
        float gain = 0.0f;
        // Tracker and gain are captured by reference, so the loud, quiet and loud stretches act as
        // one continuous signal. The returned vector holds the gain sequence of that stretch.
        auto run = [&](float level, size_t n) {
            std::vector<float> x(n, level);
            if (c.levelIndependent) {
                lvhd_CompressLevelIndependent(x.data(), static_cast<int32_t>(n), &t, &gain,
                                              c.ceiling);
            } else {
                lvhd_Compress(x.data(), static_cast<int32_t>(n), &gain, c.ceiling, c.ref);
            }
            return x;
        };
        run(c.loud, 48000);   // loud: the tracker learns the peak
        // For the standard case at 0.001, the balance would be near 44.7, far above the ceiling of
        // 8, so the gain keeps climbing during the pause.
        run(c.quiet, 16000);  // a pause: the gain rises
        const float before = gain;
        const std::vector<float> onset = run(c.loud, 12000);
        const float settled = onset.back();
        // Without a real drop to make, the checks below would pass without testing anything.
        ASSERT_GT(before, 2.0f * settled) << "the pause let the gain rise";
        const float lowest = *std::min_element(onset.begin(), onset.end());
        EXPECT_GE(lowest, settled * (1.0f - 1e-4f))
            << "the gain ran down to " << lowest << " on its way to " << settled;
        // The second output sample must already sit at the balance, so a downward step has to land
        // there instead of approaching it gradually.
        EXPECT_NEAR(onset[1], settled, 1e-3f * settled)
            << "a downward step stops at the balance at once";
    }
}

TEST(LvhdCompressor, TheLevelIndependentGainDoesNotDependOnTheLevelBelowAThirdOfFullScale) {
    float settled[2];
    // Both levels exceed the tracker's starting peak of about 0.032, so each run has to learn a
    // new peak before its gain can settle.
    const float levels[2] = {0.05f, 0.2f};
    for (int k = 0; k < 2; ++k) {
        lvhd_Tracker t{0.03164557f, 1e-8f, 31.6f, 0.0f, 0.0f, 0, 2400, 0};
        float gain = 0.0f;
        std::vector<float> x(8000, levels[k]);
        lvhd_CompressLevelIndependent(x.data(), static_cast<int32_t>(x.size()), &t, &gain, 8.0f);
        settled[k] = gain;
    }
    EXPECT_NEAR(settled[0], settled[1], 1e-4);
    // A drive of 1/3 puts the balance at the cube root of 0.71 / (1/9) = 6.39, about 1.856.
    // Comparing the runs with each other is not enough, since both could settle at the same wrong
    // value.
    EXPECT_NEAR(settled[0], std::cbrt(0.71 * 9.0), 1e-3);  // drive 1/3 once R = 1/P
}

}  // namespace
