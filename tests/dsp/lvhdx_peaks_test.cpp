// Tests of the extended-bass peak counter.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/lvhdx/lvhdx_peaks.h"

namespace {

// One input block and the count it must give. The text in `what` is printed on failure, so the
// failing row can be told from the others.
struct PeakCase {
    const char* what;
    std::vector<float> x;
    float threshold;
    int32_t expected;
};

// A sample counts when its magnitude exceeds both neighbours and the threshold. The alternating
// block has magnitudes 0, 0.5, 0, 0.5 and so on, so its four inner peaks above 0.25 give 4.
TEST(LvhdxCountPeaks, CountsStrictLocalMaximaOfMagnitudeAboveThreshold) {
    const PeakCase cases[] = {
        {"peak above threshold", {0.0f, 0.2f, 0.0f}, 0.125f, 1},
        {"peak below threshold", {0.0f, 0.1f, 0.0f}, 0.125f, 0},
        {"peak equal to threshold", {0.0f, 0.125f, 0.0f}, 0.125f, 0},
        {"plateau is not a strict maximum", {0.2f, 0.2f, 0.0f}, 0.125f, 0},
        {"negative peak counts by magnitude", {0.0f, -0.5f, 0.0f}, 0.125f, 1},
        {"sign change is not a peak when magnitudes rise", {-0.3f, 0.2f, -0.4f}, 0.0f, 0},
        {"two samples", {0.0f, 0.9f}, 0.0f, 0},
        {"edges are never counted", {0.9f, 0.1f, 0.2f, 0.1f, 0.9f}, 0.0f, 1},
        {"alternating block", {0, 0.5f, 0, -0.5f, 0, 0.5f, 0, -0.5f, 0}, 0.25f, 4},
    };
    for (const PeakCase& c : cases) {
        EXPECT_EQ(lvhdx_CountPeaks(c.x.data(), static_cast<int32_t>(c.x.size()), c.threshold),
                  c.expected)
            << c.what;
    }
}

TEST(LvhdxCountPeaks, EmptyShortOrNullBlocksGiveZeroAndInputIsUnchanged) {
    const float x[3] = {0.0f, 0.7f, 0.0f};
    EXPECT_EQ(lvhdx_CountPeaks(x, 0, 0.0f), 0);
    EXPECT_EQ(lvhdx_CountPeaks(x, -5, 0.0f), 0);
    // Two samples leave none with a neighbour on both sides, so the loud 0.7 is not counted.
    EXPECT_EQ(lvhdx_CountPeaks(x, 2, 0.0f), 0);
    EXPECT_EQ(lvhdx_CountPeaks(nullptr, 100, 0.0f), 0);
    // The same data at length 3 gives 1, which shows that the zeros above come from the length.
    EXPECT_EQ(lvhdx_CountPeaks(x, 3, 0.0f), 1);
    EXPECT_EQ(x[1], 0.7f);
}

}  // namespace
