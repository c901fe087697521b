// Tests of the add-back filter blocks: Lenza and Vivra sets, creation and processing.
#include "dsp/featurefilter/featurefilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "oracles/featurefilter_response.inc"
#include "support/recording_allocator.h"

namespace {

namespace oracle = featurefilter_oracle;
constexpr double kPi = 3.14159265358979323846;

// Ties one sample rate to its exact float coefficients and to the double-precision reference data
// the measured filters are held against.
struct RateCase {
    int32_t rate;
    common_FirstOrderCoefs lenza;  // as published
    common_BiquadCoefs vivra;      // as published
    // Read by index as b0, b1 and c2, in that order.
    const double* lenzaDesign;     // independent design, double precision
    // The four response arrays run parallel to oracle::kHz, so entry k of each belongs to the
    // frequency kHz[k] and each needs oracle::kFreqs entries.
    const double* lenzaRe;
    const double* lenzaIm;
    const double* vivraRe;
    const double* vivraIm;
};

const RateCase kRates[3] = {
    {48000,
     {1.90504766f, -1.90504766f, 0.909571111f},
     {0.816104472f, -1.63220894f, 0.816104472f, 1.62367117f, -0.640746832f},
     oracle::kLenzaDesign48000,
     oracle::kLenzaAddBackRe48000,
     oracle::kLenzaAddBackIm48000,
     oracle::kVivraAddBackRe48000,
     oracle::kVivraAddBackIm48000},
    {44100,
     {1.89744771f, -1.89744771f, 0.901953161f},
     {0.802387357f, -1.60477471f, 0.802387357f, 1.59531248f, -0.615221083f},
     oracle::kLenzaDesign44100,
     oracle::kLenzaAddBackRe44100,
     oracle::kLenzaAddBackIm44100,
     oracle::kVivraAddBackRe44100,
     oracle::kVivraAddBackIm44100},
    {32000,
     {1.86281645f, -1.86281645f, 0.867239654f},
     {0.740911424f, -1.48182285f, 0.740911424f, 1.47347248f, -0.50851512f},
     oracle::kLenzaDesign32000,
     oracle::kLenzaAddBackRe32000,
     oracle::kLenzaAddBackIm32000,
     oracle::kVivraAddBackRe32000,
     oracle::kVivraAddBackIm32000},
};

// Value-initialisation leaves the coefficient pointer null and the state zero, so a block from
// here is refused by the processing calls until a set has been installed.
orv_FeatureFilter MakeBlock(uint32_t enable, float level) {
    orv_FeatureFilter f{};
    f.enable = enable;
    f.level = level;
    return f;
}

// The block's response at f Hz, from its impulse response run through the block in pieces
// of uneven length (so the state is carried across calls).
template <typename AddBack>
std::complex<double> MeasuredResponse(orv_FeatureFilter* f, AddBack addBack, double hz,
                                      int32_t rate) {
    // The response is cut off after this many samples, so the filter's tail must have died away by
    // then for the sum to stand for the whole response.
    constexpr int32_t kLength = 4096;
    std::vector<float> x(kLength, 0.0f), scratch(kLength);
    x[0] = 1.0f;
    for (int32_t at = 0; at < kLength;) {
        // 4096 is 42 pieces of 97 and a last one of 22. As 97 is 4 * 24 + 1, the pieces also end
        // inside a group of four samples.
        const int32_t len = std::min<int32_t>(97, kLength - at);
        // The block works in place, turning the impulse in x into the impulse response. The state
        // is not cleared here, so callers must zero it first. EXPECT is used because ASSERT cannot
        // return from a function that yields a value.
        EXPECT_EQ(addBack(f, x.data() + at, scratch.data(), len), ORV_OK);
        at += len;
    }
    // One bin of a Fourier sum at an arbitrary frequency. An untouched impulse would give exactly
    // 1 at every frequency, which is the dry part of the add-back response.
    std::complex<double> sum = 0.0;
    for (int32_t k = 0; k < kLength; ++k)
        sum += static_cast<double>(x[k]) * std::polar(1.0, -2.0 * kPi * hz * k / rate);
    return sum;
}

TEST(FeatureFilterSets, LenzaSetsAreTheBilinearDesignAndEqualThePublishedValues) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        const common_FirstOrderCoefs* c = featurefilter_LenzaSet(r.rate);
        ASSERT_NE(c, nullptr);
        // Exact comparison is meant here: the table must hold these very floats. The design values
        // below are doubles, so they get a tolerance of a few float steps, tighter for c2 because
        // floats below 1 are spaced more finely.
        EXPECT_EQ(c->b0, r.lenza.b0);
        EXPECT_EQ(c->b1, r.lenza.b1);
        EXPECT_EQ(c->c2, r.lenza.c2);
        EXPECT_NEAR(c->b0, r.lenzaDesign[0], 1e-6);
        EXPECT_NEAR(c->b1, r.lenzaDesign[1], 1e-6);
        EXPECT_NEAR(c->c2, r.lenzaDesign[2], 1e-7);
    }
}

TEST(FeatureFilterSets, VivraSetsEqualThePublishedValuesAndPassTheTopOfTheBand) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        const common_BiquadCoefs* c = featurefilter_VivraSet(r.rate);
        ASSERT_NE(c, nullptr);
        // Compares the bit patterns of the whole set, which is stricter than comparing values
        // field by field.
        EXPECT_EQ(std::memcmp(c, &r.vivra, sizeof(r.vivra)), 0);
        // A high-pass: numerator b0, -2 b0, b0, and about unity gain at the Nyquist frequency.
        EXPECT_EQ(c->b1, -2.0f * c->b0);
        EXPECT_EQ(c->b2, c->b0);
        // At Nyquist z is -1, so the numerator b0 - b1 + b2 becomes 4 b0 and the denominator 1 +
        // c3 - c4. At 48000 that is 3.264418 / 3.264418; at 32000 it is 2.963646 / 2.981988, about
        // 0.994, which is why the tolerance is as wide as 0.01.
        EXPECT_NEAR(4.0 * c->b0 / (1.0 + c->c3 - c->c4), 1.0, 0.01);
    }
}

TEST(FeatureFilterSets, UnsupportedRatesHaveNoSets) {
    // The rate must match exactly: neither twice a supported rate nor a supported rate with its
    // sign changed finds a set.
    for (int32_t rate : {0, 16000, 22050, 96000, -48000}) {
        EXPECT_EQ(featurefilter_LenzaSet(rate), nullptr);
        EXPECT_EQ(featurefilter_VivraSet(rate), nullptr);
    }
}

TEST(FeatureFilterAddBack, FirstOrderBlockAddsLevelTimesTheLenzaHighPass) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        orv_FeatureFilter f = MakeBlock(1, static_cast<float>(oracle::kLenzaLevel));
        featurefilter_SetFirstOrder(&f, featurefilter_LenzaSet(r.rate));
        for (int k = 0; k < oracle::kFreqs; ++k) {
            // Each measurement leaves its own state behind, and the impulse response is only right
            // from rest. The first-order filter keeps one word of state.
            f.state[0] = 0.0f;
            const std::complex<double> h =
                MeasuredResponse(&f, featurefilter_AddBackFirstOrder, oracle::kHz[k], r.rate);
            // The reference curves describe dry signal plus filtered signal, so the measured value
            // is compared directly with no dry part taken off.
            EXPECT_NEAR(h.real(), r.lenzaRe[k], 2e-5) << oracle::kHz[k] << " Hz";
            EXPECT_NEAR(h.imag(), r.lenzaIm[k], 2e-5) << oracle::kHz[k] << " Hz";
        }
    }
}

TEST(FeatureFilterAddBack, BiquadBlockAddsFourTimesLevelTimesTheVivraHighPass) {
    for (const RateCase& r : kRates) {
        SCOPED_TRACE(r.rate);
        orv_FeatureFilter f = MakeBlock(1, static_cast<float>(oracle::kVivraLevel));
        featurefilter_SetBiquad(&f, featurefilter_VivraSet(r.rate));
        for (int k = 0; k < oracle::kFreqs; ++k) {
            // The biquad carries two words from call to call, so both have to be cleared between
            // frequencies.
            f.state[0] = f.state[1] = 0.0f;
            const std::complex<double> h =
                MeasuredResponse(&f, featurefilter_AddBackBiquad, oracle::kHz[k], r.rate);
            // No gain is applied in the test, so the factor of four on the level has to be
            // contained in the reference curve already.
            EXPECT_NEAR(h.real(), r.vivraRe[k], 5e-5) << oracle::kHz[k] << " Hz";
            EXPECT_NEAR(h.imag(), r.vivraIm[k], 5e-5) << oracle::kHz[k] << " Hz";
        }
    }
}

TEST(FeatureFilterAddBack, RenderLeavesTheScaledFilterOutputWhateverTheEnable) {
    const common_FirstOrderCoefs* c = featurefilter_LenzaSet(44100);
    // Enable is 0 on purpose: rendering must still filter and scale.
    orv_FeatureFilter f = MakeBlock(0, 0.25f);
    featurefilter_SetFirstOrder(&f, c);
    float x[5] = {1.0f, -0.5f, 0.25f, 0.0f, 0.75f};
    float want[5];
    std::memcpy(want, x, sizeof(x));
    float s = 0.0f;
    // The expected samples come from the plain filter kernel run in place on a copy, with its own
    // state word starting at zero like the block's.
    common_FirstOrderDF2T(want, 5, c, &s);
    // The level is applied after filtering, so s stays unscaled. Scaling the input instead would
    // leave a quarter of s in the block and the state check below would catch it.
    for (float& v : want) v *= 0.25f;
    EXPECT_EQ(featurefilter_RenderFirstOrder(&f, x, 5), ORV_OK);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], want[i]) << i;
    EXPECT_EQ(f.state[0], s);
}

TEST(FeatureFilterAddBack, DisabledBlockAddsNothingAndResumesFromItsState) {
    const common_BiquadCoefs* c = featurefilter_VivraSet(48000);
    orv_FeatureFilter f = MakeBlock(1, 0.5f);
    // The reference block receives the same signal but not the call made while disabled, so any
    // trace of that call shows up as a difference at the end.
    orv_FeatureFilter ref = MakeBlock(1, 0.5f);
    featurefilter_SetBiquad(&f, c);
    featurefilter_SetBiquad(&ref, c);
    std::vector<float> a(64), b(64), scratch(64);
    for (int i = 0; i < 64; ++i) a[i] = std::sin(0.3f * static_cast<float>(i));
    b = a;
    ASSERT_EQ(featurefilter_AddBackBiquad(&f, a.data(), scratch.data(), 64), ORV_OK);
    ASSERT_EQ(featurefilter_AddBackBiquad(&ref, b.data(), scratch.data(), 64), ORV_OK);
    // A zero state here would make the later checks empty, since keeping the state and clearing it
    // would look the same.
    ASSERT_NE(f.state[0], 0.0f);

    f.enable = 0;
    // A copy of the whole block, so the byte comparison covers enable, level and coefficient
    // pointer as well as the state.
    const orv_FeatureFilter before = f;
    std::vector<float> quiet(64, 0.3f);
    ASSERT_EQ(featurefilter_AddBackBiquad(&f, quiet.data(), scratch.data(), 64), ORV_OK);
    for (float v : quiet) EXPECT_EQ(v, 0.3f);
    EXPECT_EQ(std::memcmp(&before, &f, sizeof(f)), 0);

    f.enable = 1;
    for (int i = 0; i < 64; ++i) a[i] = b[i] = std::cos(0.1f * static_cast<float>(i));
    ASSERT_EQ(featurefilter_AddBackBiquad(&f, a.data(), scratch.data(), 64), ORV_OK);
    ASSERT_EQ(featurefilter_AddBackBiquad(&ref, b.data(), scratch.data(), 64), ORV_OK);
    // Exact equality holds only if the disabled call neither cleared the state nor advanced it.
    EXPECT_EQ(a, b);
}

TEST(FeatureFilterAddBack, SideBySideRendersEqualTheRendersOneAfterAnother) {
    // Mixed kinds, one block without coefficients (left out: buffer and state unchanged), and
    // lengths that end inside a group of four samples.
    for (int32_t n : {1, 3, 4, 66, 67}) {
        orv_FeatureFilter side[4] = {MakeBlock(1, 0.3f), MakeBlock(1, 0.1f), MakeBlock(1, 0.7f),
                                     MakeBlock(1, 0.2f)};
        featurefilter_SetFirstOrder(&side[0], featurefilter_LenzaSet(48000));
        featurefilter_SetBiquad(&side[1], featurefilter_VivraSet(44100));
        featurefilter_SetBiquad(&side[3], featurefilter_VivraSet(32000));
        // Starting states are set after the installs, because installing a set clears the words
        // its filter uses.
        side[0].state[0] = 0.02f;
        side[3].state[1] = -0.01f;
        // This block has no coefficients; the odd value shows whether its state is touched.
        side[2].state[0] = 0.5f;
        orv_FeatureFilter alone[4];
        std::memcpy(alone, side, sizeof(side));
        std::vector<float> x[4], want[4];
        for (int k = 0; k < 4; ++k) {
            x[k].resize(static_cast<size_t>(n));
            // The shift of 9 samples per block gives each buffer different data, so mixed-up
            // buffers would be noticed.
            for (int32_t i = 0; i < n; ++i)
                x[k][i] = std::sin(0.37f * static_cast<float>(i + 9 * k));
            want[k] = x[k];
        }
        // Block 2 is not rendered on its own, so want[2] stays equal to the input and alone[2]
        // keeps its starting state.
        ASSERT_EQ(featurefilter_RenderFirstOrder(&alone[0], want[0].data(), n), ORV_OK);
        ASSERT_EQ(featurefilter_RenderBiquad(&alone[1], want[1].data(), n), ORV_OK);
        ASSERT_EQ(featurefilter_RenderBiquad(&alone[3], want[3].data(), n), ORV_OK);
        orv_FeatureFilter* f[4] = {&side[0], &side[1], &side[2], &side[3]};
        // Says per block which kind of filter to run. Entry 2 names a kind too, yet the missing
        // coefficients still leave that block out.
        const bool firstOrder[4] = {true, false, true, false};
        float* bufs[4] = {x[0].data(), x[1].data(), x[2].data(), x[3].data()};
        featurefilter_RenderSideBySide(f, firstOrder, bufs, 4, n);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(std::memcmp(x[k].data(), want[k].data(), sizeof(float) * n), 0)
                << k << " " << n;
            EXPECT_EQ(std::memcmp(side[k].state, alone[k].state, sizeof(side[k].state)), 0)
                << k << " " << n;
        }
    }
}

TEST(FeatureFilterAddBack, RefusesWithoutCoefficientsOrBuffersAndChangesNothing) {
    orv_FeatureFilter f = MakeBlock(1, 0.5f);
    f.state[0] = 0.125f;
    float x[4] = {1, 2, 3, 4};
    float scratch[4] = {};
    // All pointers and lengths are valid in these four calls, so the missing coefficient set is
    // the sole reason for the refusal.
    EXPECT_EQ(featurefilter_AddBackFirstOrder(&f, x, scratch, 4), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(featurefilter_AddBackBiquad(&f, x, scratch, 4), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(featurefilter_RenderFirstOrder(&f, x, 4), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(featurefilter_RenderBiquad(&f, x, 4), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[3], 4.0f);
    EXPECT_EQ(f.state[0], 0.125f);

    // From here the block has a set, so the range errors below come from the null arguments alone.
    featurefilter_SetFirstOrder(&f, featurefilter_LenzaSet(48000));
    EXPECT_EQ(featurefilter_AddBackFirstOrder(nullptr, x, scratch, 4), ORV_ERR_RANGE);
    EXPECT_EQ(featurefilter_AddBackFirstOrder(&f, nullptr, scratch, 4), ORV_ERR_RANGE);
    EXPECT_EQ(featurefilter_AddBackFirstOrder(&f, x, nullptr, 4), ORV_ERR_RANGE);
    EXPECT_EQ(featurefilter_RenderBiquad(&f, nullptr, 4), ORV_ERR_RANGE);
    // A zero or negative length counts as success with nothing to do, not as an error.
    EXPECT_EQ(featurefilter_AddBackFirstOrder(&f, x, scratch, 0), ORV_OK);
    EXPECT_EQ(featurefilter_AddBackFirstOrder(&f, x, scratch, -3), ORV_OK);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(f.state[0], 0.0f);  // cleared by the install, untouched since
}

TEST(FeatureFilterSetup, InstallingASetClearsOnlyTheWordsOfItsKind) {
    orv_FeatureFilter f = MakeBlock(1, 0.4f);
    // A non-zero mark in every word shows which ones an install clears.
    for (float& w : f.state) w = 7.0f;
    featurefilter_SetFirstOrder(&f, featurefilter_LenzaSet(32000));
    // The block points at the set's first coefficient instead of holding a copy, and repeated
    // lookups of one rate have to return the same address.
    EXPECT_EQ(f.coefs, &featurefilter_LenzaSet(32000)->b0);
    EXPECT_EQ(f.state[0], 0.0f);
    EXPECT_EQ(f.state[1], 7.0f);
    for (float& w : f.state) w = 7.0f;
    featurefilter_SetBiquad(&f, featurefilter_VivraSet(32000));
    EXPECT_EQ(f.coefs, &featurefilter_VivraSet(32000)->b0);
    EXPECT_EQ(f.state[0], 0.0f);
    EXPECT_EQ(f.state[1], 0.0f);
    EXPECT_EQ(f.state[2], 7.0f);
}

// Blocks start 3 bytes off the 8-byte grid.
struct Recorder : RecordingAllocator {
    // With memory that was already aligned, the alignment check would pass even if creation did no
    // rounding up.
    Recorder() { offset = 3; }
};

TEST(FeatureFilterCreate, OneRequestGivesAnAlignedEnabledBlockAtLevelPointFour) {
    Recorder r;
    orv_FeatureFilter* f = nullptr;
    ASSERT_EQ(featurefilter_Create(&f, nullptr, Recorder::Fn, &r), ORV_OK);
    // Comparing the whole list checks both the size and that there was exactly one request.
    EXPECT_EQ(r.sizes, std::vector<uint32_t>{featurefilter_kAllocBytes});
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 8, 0u);
    EXPECT_EQ(f->enable, 1u);
    EXPECT_EQ(f->level, 0.4f);
    // A new block has no filter yet; one of the set calls must follow before it can process.
    EXPECT_EQ(f->coefs, nullptr);
    for (float w : f->state) EXPECT_EQ(w, 0.0f);
}

TEST(FeatureFilterCreate, CallerBlockAndRefusals) {
    // Starting at block + 1, rounding up lands on block + 8, which leaves exactly kBlockBytes for
    // the block itself.
    alignas(8) unsigned char block[featurefilter_kBlockBytes + 8];
    std::memset(block, 0xEE, sizeof(block));
    orv_FeatureFilter* f = nullptr;
    ASSERT_EQ(featurefilter_Create(&f, block + 1, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(f), block + 8);
    EXPECT_EQ(f->level, 0.4f);

    Recorder r;
    r.failAt = 0;
    // A non-null start value makes the null check below prove that a failed creation clears the
    // output pointer.
    f = reinterpret_cast<orv_FeatureFilter*>(block);
    EXPECT_EQ(featurefilter_Create(&f, nullptr, Recorder::Fn, &r), ORV_ERR_ALLOC);
    EXPECT_EQ(f, nullptr);
    f = reinterpret_cast<orv_FeatureFilter*>(block);
    EXPECT_EQ(featurefilter_Create(&f, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(featurefilter_Create(nullptr, block, nullptr, nullptr), ORV_ERR_RANGE);
}

}  // namespace
