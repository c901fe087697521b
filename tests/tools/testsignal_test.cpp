// Tests of the built-in test signal: its content at every rate, blockwise reads, refusals.
#include "orv_testsignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Checks the built-in test signal for level, stereo content and repeatability, and checks that
// reading it in blocks gives the same samples as generating it whole. RmsDb turns a stretch of
// samples into a level in dB; its tiny added term makes pure silence read -300 dB instead of minus
// infinity.
double RmsDb(const std::vector<float>& x, size_t from, size_t count) {
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(count) + 1e-30);
}

TEST(TestSignal, IsMusicLikeAtEveryBenchmarkRate) {
    for (uint32_t rate : {32000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        std::vector<float> l, r;
        const size_t frames = static_cast<size_t>(kTestSignalLoopSeconds) * rate;
        ASSERT_TRUE(testsignal_Generate(rate, frames, &l, &r));
        float peak = 0.0f;
        bool finite = true;
        size_t differing = 0;
        for (size_t i = 0; i < frames; ++i) {
            // Gathered into one flag, so a bad signal gives one failure and not one for each
            // sample. The peak alone would not show a NaN, because fmax passes over it.
            finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
            peak = std::fmax(peak, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
            differing += l[i] != r[i];
        }
        EXPECT_TRUE(finite);
        EXPECT_NEAR(peak, kTestSignalPeak, 1e-6f);  // -6 dBFS
        EXPECT_GT(differing, frames / 2);           // a stereo image, not dual mono
        // Sound in every quarter second of both channels, at a music-like level overall.
        for (size_t at = 0; at + rate / 4 <= frames; at += rate / 4) {
            EXPECT_GT(RmsDb(l, at, rate / 4), -40.0) << at;
            EXPECT_GT(RmsDb(r, at, rate / 4), -40.0) << at;
        }
        EXPECT_GT(RmsDb(l, 0, frames), -26.0);
        EXPECT_LT(RmsDb(l, 0, frames), -12.0);
    }
}

TEST(TestSignal, BlockwiseReadsRepeatTheWholeBufferAndTheLoop) {
    const uint32_t rate = 44100;
    const size_t loop = static_cast<size_t>(kTestSignalLoopSeconds) * rate;
    std::vector<float> wholeL, wholeR, againL, againR;
    // The 5000 frames past the loop make the block reads below cross the point where the music
    // starts again.
    ASSERT_TRUE(testsignal_Generate(rate, loop + 5000, &wholeL, &wholeR));
    ASSERT_TRUE(testsignal_Generate(rate, loop + 5000, &againL, &againR));
    EXPECT_EQ(wholeL, againL);
    EXPECT_EQ(wholeR, againR);

    testsignal_State s;
    ASSERT_TRUE(testsignal_Init(&s, rate));
    std::vector<float> l(wholeL.size()), r(wholeL.size());
    // Blocks from one frame to 100000, with odd sizes among them, so that block edges fall at
    // uneven places; the last block is cut to what is left.
    const size_t sizes[] = {1, 255, 256, 4097, 100000};
    size_t at = 0;
    for (size_t k = 0; at < l.size(); ++k) {
        const size_t n = std::min(sizes[k % 5], l.size() - at);
        testsignal_Read(&s, &l[at], &r[at], n);
        at += n;
    }
    EXPECT_EQ(l, wholeL);
    EXPECT_EQ(r, wholeR);
    EXPECT_EQ(wholeL[loop + 1234], wholeL[1234]);

    float one = 0.0f;
    testsignal_Seek(&s, 2 * loop + 77);
    // Two whole loops plus 77 frames lands on frame 77. The null left pointer asks for the right
    // channel alone.
    testsignal_Read(&s, nullptr, &one, 1);
    EXPECT_EQ(one, wholeR[77]);
}

TEST(TestSignal, RefusesRatesOutsideItsRangeAndKeepsItsState) {
    testsignal_State s;
    ASSERT_TRUE(testsignal_Init(&s, 32000));
    // One step below and one above the accepted range. The state must still hold the 32000 Hz
    // signal afterwards.
    EXPECT_FALSE(testsignal_Init(&s, kTestSignalMinRate - 1));
    EXPECT_FALSE(testsignal_Init(&s, kTestSignalMaxRate + 1));
    EXPECT_EQ(s.sampleRate, 32000u);
    EXPECT_EQ(s.left.size(), static_cast<size_t>(kTestSignalLoopSeconds) * 32000);
    std::vector<float> l, r;
    EXPECT_FALSE(testsignal_Generate(0, 10, &l, &r));
}

}  // namespace
