// Tests of the FFT framing: windowed analysis, overlap-add synthesis and its delay.
#include "dsp/fft/fftframe.h"
#include "support/reference_dft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Dividing by L and not L - 1 makes the window periodic: w[0] is 0 and w[L/2] is 1. Used for both
// analysis and synthesis, the product is w squared, a Hann window, and copies of it shifted by L/2
// add up to exactly 1; shifted by L/4 they add up to 2.
std::vector<float> SqrtHann(int32_t L) {
    std::vector<float> w(static_cast<size_t>(L));
    for (int32_t t = 0; t < L; ++t) {
        w[t] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2 * kPi * t / L)));
    }
    return w;
}

std::vector<float> Noise(size_t n, uint32_t seed) {
    return UniformNoise(n, seed);
}

std::vector<double> NaiveSpectrum(const std::vector<double>& x) {
    return NaiveHalfComplex(x);
}

// A frame object in a block of exactly the size it asks for, started off an 8-byte boundary,
// with guard bytes behind it.
struct Frame {
    // f points into block, so a copied Frame would still refer to the original's storage; pass it
    // by reference, as RoundTrip does.
    Frame(int32_t L, int32_t N, uint32_t flags) : create{L, N, flags} {
        const int32_t size = fftframe_GetMemSize(&create);
        // Vector storage is normally aligned to 8 bytes or more, so starting one byte in is the
        // worst case: rounding up to the next 8-byte boundary costs 7 bytes, all the slack that
        // the size includes.
        block.assign(static_cast<size_t>(size) + 1 + kGuard, 0xA5);
        // EXPECT and not ASSERT, because a fatal assertion returns a value-less result and cannot
        // be used in a constructor.
        EXPECT_EQ(fftframe_Create(&f, block.data() + 1, nullptr, nullptr, &create), ORV_OK);
        guardStart = static_cast<size_t>(size) + 1;
    }
    // Looks only at the bytes from guardStart on, the first one past the size the object asked
    // for. A changed byte means that some call wrote beyond its own block.
    bool GuardIntact() const {
        return std::all_of(block.begin() + static_cast<ptrdiff_t>(guardStart), block.end(),
                           [](uint8_t b) { return b == 0xA5; });
    }
    static constexpr size_t kGuard = 64;
    fftframe_CreateConfig create;
    std::vector<uint8_t> block;
    size_t guardStart = 0;
    fftframe_State* f = nullptr;
};

// Analysis then synthesis of every hop, with an unchanged spectrum.
std::vector<float> RoundTrip(Frame& fr, const std::vector<float>& x, int32_t N, int32_t H) {
    std::vector<float> y(x.size()), spectrum(static_cast<size_t>(N));
    // Only whole hops are processed; a shorter remainder of x is skipped and its part of y stays
    // zero.
    for (size_t pos = 0; pos + H <= x.size(); pos += H) {
        EXPECT_EQ(fftframe_Analyze(fr.f, x.data() + pos, spectrum.data()), ORV_OK);
        EXPECT_EQ(fftframe_Synthesize(fr.f, spectrum.data(), y.data() + pos), ORV_OK);
    }
    return y;
}

TEST(FftFrame, SqrtHannHalfOverlapReproducesTheInputOneHopLate) {
    struct Case {
        int32_t L, H;
        float gain;
    };
    // gain is the sum of the overlapping squared windows. At L/H = 2 two Hann halves add up to 1;
    // at 512/128 four frames cover each sample and add up to 2. The 160 case adds a size that is
    // not a power of two.
    for (const Case c : {Case{256, 128, 1.0f}, Case{512, 128, 2.0f}, Case{160, 80, 1.0f}}) {
        Frame fr(c.L, c.L, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
        const std::vector<float> w = SqrtHann(c.L);
        const fftframe_Config cfg{c.L, c.L, c.H, w.data(), w.data()};
        ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK) << c.L;
        const std::vector<float> x = Noise(static_cast<size_t>(c.L) * 8, 7);
        const std::vector<float> y = RoundTrip(fr, x, c.L, c.H);
        // The delay is 128, 384 and 80 samples for the three cases, which equals one hop only at
        // half overlap.
        const size_t delay = static_cast<size_t>(c.L - c.H);
        // Until a whole window has passed, the frames still overlap the zeros before the start.
        for (size_t i = c.L; i < x.size(); ++i) {
            ASSERT_NEAR(y[i], c.gain * x[i - delay], 2e-5f) << c.L << " sample " << i;
        }
        // These outputs belong to the zeros before the first input sample. They are compared with
        // a tolerance because a forward and inverse transform leaves rounding residue where the
        // frame was zero.
        for (size_t i = 0; i < delay; ++i) ASSERT_NEAR(y[i], 0.0f, 1e-6f) << i;
        EXPECT_TRUE(fr.GuardIntact());
    }
}

TEST(FftFrame, LongWindowIsFoldedModuloTheFftSize) {
    Frame fr(512, 256, FFTFRAME_ANALYSIS);
    const std::vector<float> w = SqrtHann(512);
    // The window is twice the FFT size, so samples i and i + 256 land in the same FFT input slot.
    // The synthesis window may be null because the object was created for analysis only.
    const fftframe_Config cfg{512, 256, 128, w.data(), nullptr};
    ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK);
    const std::vector<float> x = Noise(128 * 7, 3);
    std::vector<float> spectrum(256);
    // Hops 0 to 2 still see zeros before the start, and hop 3 is the first with a full window of 4
    // * 128 samples. Going on to hop 6 feeds 896 samples, more than the 512 the window spans, so
    // old samples must drop out correctly.
    for (int hop = 0; hop < 7; ++hop) {
        ASSERT_EQ(fftframe_Analyze(fr.f, x.data() + 128 * hop, spectrum.data()), ORV_OK);
        // The last 512 samples, zeros before the start, windowed and folded.
        std::vector<double> folded(256, 0.0);
        const int end = 128 * (hop + 1);
        for (int i = 0; i < 512; ++i) {
            // Maps window position i to input time. In hop 0 end is 128, so t runs from -384 to
            // 127 and the first real sample meets w[384], which folds into slot 128.
            const int t = end - 512 + i;
            folded[i % 256] += static_cast<double>(w[i]) * (t >= 0 ? x[t] : 0.0f);
        }
        const std::vector<double> want = NaiveSpectrum(folded);
        for (int k = 0; k < 256; ++k) ASSERT_NEAR(spectrum[k], want[k], 2e-6) << hop << " " << k;
    }
}

TEST(FftFrame, FirstAnalysisSeesZerosThenTheFirstHop) {
    Frame fr(256, 256, FFTFRAME_ANALYSIS);
    const std::vector<float> ones(256, 1.0f);
    // A window of ones leaves the samples unscaled, so the spectrum shows only where they are
    // placed in the frame.
    const fftframe_Config cfg{256, 256, 64, ones.data(), nullptr};
    ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK);
    const std::vector<float> hop = Noise(64, 5);
    std::vector<float> spectrum(256);
    ASSERT_EQ(fftframe_Analyze(fr.f, hop.data(), spectrum.data()), ORV_OK);
    std::vector<double> block(256, 0.0);
    // The newest hop sits at the end of the frame: 256 - 64 = 192 zeros, then the 64 samples.
    for (int i = 0; i < 64; ++i) block[192 + i] = hop[i];
    const std::vector<double> want = NaiveSpectrum(block);
    for (int k = 0; k < 256; ++k) ASSERT_NEAR(spectrum[k], want[k], 1e-6) << k;
}

TEST(FftFrame, SynthesisLeavesTheSpectrumUnchanged) {
    Frame fr(256, 256, FFTFRAME_SYNTHESIS);
    const std::vector<float> w = SqrtHann(256);
    const fftframe_Config cfg{256, 256, 128, nullptr, w.data()};
    ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK);
    const std::vector<float> spectrum = Noise(256, 9);
    // Synthesis gets a writable copy, and the result is compared bit for bit, so an inverse
    // transform that worked in place on the caller's buffer would show up here.
    std::vector<float> copy = spectrum, hop(128);
    ASSERT_EQ(fftframe_Synthesize(fr.f, copy.data(), hop.data()), ORV_OK);
    EXPECT_EQ(copy, spectrum);
}

TEST(FftFrame, InitRefusesSizesItCannotServe) {
    Frame fr(256, 256, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    const std::vector<float> w(1024, 1.0f);
    struct Case {
        int32_t L, N, H;
        int32_t status;
    };
    // Each row is meant to break one rule while the window pointers stay valid. For example
    // 384/128/64 has a window of three FFT lengths and a hop that divides the FFT, so only the
    // capacity of 256 is exceeded.
    const Case cases[] = {
        {16, 16, 8, ORV_ERR_RANGE},      // below the smallest FFT
        {256, 256, 512, ORV_ERR_RANGE},  // hop longer than the FFT
        {128, 256, 64, ORV_ERR_RANGE},   // window shorter than the FFT
        {256, 256, 0, ORV_ERR_RANGE},    // no hop
        {256, 256, -128, ORV_ERR_RANGE},
        {256, 256, 100, ORV_ERR_RANGE},  // hop does not divide the FFT
        {384, 128, 64, ORV_ERR_RANGE},   // more than the object was created for
        {512, 512, 256, ORV_ERR_RANGE},
        {8192, 8192, 4096, ORV_ERR_RANGE},
    };
    for (const Case& c : cases) {
        const fftframe_Config cfg{c.L, c.N, c.H, w.data(), w.data()};
        EXPECT_EQ(fftframe_Init(fr.f, &cfg), c.status) << c.L << " " << c.N << " " << c.H;
    }
    // 300/300/150 meets every size rule and fits the object, so the refusal comes from the missing
    // FFT plan and carries its own status.
    Frame big(300, 300, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    const fftframe_Config noPlan{300, 300, 150, w.data(), w.data()};
    EXPECT_EQ(fftframe_Init(big.f, &noPlan), ORV_ERR_NO_PLAN);
    Frame longWindow(512, 256, FFTFRAME_ANALYSIS);
    // 384 fits the created 512 and exceeds the FFT size, but 384 % 256 is 128, so the window
    // cannot be folded in whole FFT lengths.
    const fftframe_Config notMultiple{384, 256, 128, w.data(), nullptr};
    EXPECT_EQ(fftframe_Init(longWindow.f, &notMultiple), ORV_ERR_RANGE);
    // fr was created for both directions, so each needs its window; a missing analysis window is
    // refused even with valid sizes.
    const fftframe_Config noWindow{256, 256, 128, nullptr, w.data()};
    EXPECT_EQ(fftframe_Init(fr.f, &noWindow), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_Init(fr.f, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_Init(nullptr, &noWindow), ORV_ERR_RANGE);
    // Smaller sizes than at create are fine.
    const fftframe_Config smaller{128, 128, 64, w.data(), w.data()};
    EXPECT_EQ(fftframe_Init(fr.f, &smaller), ORV_OK);
    EXPECT_TRUE(fr.GuardIntact());
}

TEST(FftFrame, FailedInitKeepsTheHandleMemoryForALaterInit) {
    Frame fr(320, 320, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    const std::vector<float> w = SqrtHann(320);
    const fftframe_Config noPlan{320, 320, 160, w.data(), w.data()};  // 320 is not registered
    EXPECT_EQ(fftframe_Init(fr.f, &noPlan), ORV_ERR_NO_PLAN);
    EXPECT_NE(fr.f->handle, nullptr);
    std::vector<float> spectrum(320), hop(160, 1.0f);
    // With no successful init yet, a call in a created direction is refused as unsupported.
    EXPECT_EQ(fftframe_Analyze(fr.f, hop.data(), spectrum.data()), ORV_ERR_UNSUPPORTED);
    const std::vector<float> w256 = SqrtHann(256);
    const fftframe_Config ok{256, 256, 128, w256.data(), w256.data()};
    // The same object, made for 320, now serves 256, which shows that the failed attempt did not
    // use up or lose the handle memory.
    ASSERT_EQ(fftframe_Init(fr.f, &ok), ORV_OK);
    const std::vector<float> x = Noise(256 * 6, 1);
    const std::vector<float> y = RoundTrip(fr, x, 256, 128);
    for (size_t i = 256; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i - 128], 2e-5f) << i;
    // A failed init after a good one leaves the object running as it was.
    EXPECT_EQ(fftframe_Init(fr.f, &noPlan), ORV_ERR_NO_PLAN);
    EXPECT_EQ(fr.f->N, 256);
    std::vector<float> more = Noise(128, 2), out(128), s(256);
    EXPECT_EQ(fftframe_Analyze(fr.f, more.data(), s.data()), ORV_OK);
    EXPECT_EQ(fftframe_Synthesize(fr.f, s.data(), out.data()), ORV_OK);
    // The rings must survive the failed init: with a delay of 128, the hop after x returns the
    // last 128 samples of x, half of whose overlap was stored before that init.
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(out[i], x[x.size() - 128 + i], 2e-5f);
    EXPECT_TRUE(fr.GuardIntact());
}

TEST(FftFrame, ReinitClearsTheRings) {
    Frame fr(256, 256, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    const std::vector<float> w = SqrtHann(256);
    const fftframe_Config cfg{256, 256, 128, w.data(), w.data()};
    ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK);
    const std::vector<float> x = Noise(128 * 3, 4);
    // Three hops of noise fill the analysis ring and leave an overlap tail in the synthesis ring;
    // the output itself is not needed.
    RoundTrip(fr, x, 256, 128);
    ASSERT_EQ(fftframe_Init(fr.f, &cfg), ORV_OK);
    const std::vector<float> silence(128, 0.0f);
    std::vector<float> spectrum(256), out(128);
    ASSERT_EQ(fftframe_Analyze(fr.f, silence.data(), spectrum.data()), ORV_OK);
    // Exact zeros are expected, since any leftover sample in the analysis ring would reach the
    // spectrum. The synthesis of this zero spectrum then exposes leftovers in the other ring.
    EXPECT_EQ(spectrum, std::vector<float>(256, 0.0f));
    ASSERT_EQ(fftframe_Synthesize(fr.f, spectrum.data(), out.data()), ORV_OK);
    EXPECT_EQ(out, std::vector<float>(128, 0.0f));
}

TEST(FftFrame, DirectionsNotCreatedAndCallsBeforeInitAreRefused) {
    const std::vector<float> w = SqrtHann(256);
    const fftframe_Config cfg{256, 256, 128, w.data(), w.data()};
    // The value 3 marks both buffers, so the comparisons below prove that no refused call wrote to
    // its output.
    std::vector<float> spectrum(256, 3.0f), hop(128, 3.0f);
    Frame analysisOnly(256, 256, FFTFRAME_ANALYSIS);
    Frame synthesisOnly(256, 256, FFTFRAME_SYNTHESIS);
    EXPECT_EQ(fftframe_Analyze(analysisOnly.f, hop.data(), spectrum.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(fftframe_Synthesize(synthesisOnly.f, spectrum.data(), hop.data()),
              ORV_ERR_UNSUPPORTED);
    // A window for a direction that was not created is accepted, so one config can serve both
    // objects.
    ASSERT_EQ(fftframe_Init(analysisOnly.f, &cfg), ORV_OK);
    ASSERT_EQ(fftframe_Init(synthesisOnly.f, &cfg), ORV_OK);
    EXPECT_EQ(fftframe_Synthesize(analysisOnly.f, spectrum.data(), hop.data()),
              ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(fftframe_Analyze(synthesisOnly.f, hop.data(), spectrum.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(spectrum, std::vector<float>(256, 3.0f));
    EXPECT_EQ(hop, std::vector<float>(128, 3.0f));
    // Null buffers are tested after init and in the created direction, so the status can come only
    // from the pointer.
    EXPECT_EQ(fftframe_Analyze(analysisOnly.f, nullptr, spectrum.data()), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_Synthesize(synthesisOnly.f, spectrum.data(), nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_Analyze(nullptr, hop.data(), spectrum.data()), ORV_ERR_RANGE);
    EXPECT_TRUE(analysisOnly.GuardIntact());
    EXPECT_TRUE(synthesisOnly.GuardIntact());
}

TEST(FftFrame, CreateNeedsABlock) {
    const fftframe_CreateConfig cfg{256, 256, 3};
    // Starts from a non-null pointer so that the check for nullptr proves that a failed create
    // overwrites it.
    fftframe_State* f = reinterpret_cast<fftframe_State*>(&f);
    EXPECT_EQ(fftframe_Create(&f, nullptr, nullptr, nullptr, &cfg), ORV_ERR_ALLOC);
    EXPECT_EQ(f, nullptr);
    std::vector<uint8_t> block(fftframe_GetMemSize(&cfg));
    EXPECT_EQ(fftframe_Create(nullptr, block.data(), nullptr, nullptr, &cfg), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_Create(&f, block.data(), nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(fftframe_GetMemSize(nullptr), 0);
    // State, rings, two rings of 256 and the work buffer of 256, the handle, 7 bytes of slack.
    EXPECT_EQ(fftframe_GetMemSize(&cfg), 48 + 48 + 3 * 1024 + FFT_HANDLE_MEM_SIZE + 7);
}

}  // namespace
