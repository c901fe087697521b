// The peak counter of the extended bass library: strict local maxima above a threshold.
#include "dsp/lvhdx/lvhdx_peaks.h"

#include <cmath>

int32_t lvhdx_CountPeaks(const float* x, int32_t n, float threshold) {
    if (x == nullptr || n < 3) {
        return 0;
    }
    int32_t count = 0;
    float prev = std::fabs(x[0]);
    float cur = std::fabs(x[1]);
    for (int32_t i = 1; i <= n - 2; ++i) {
        const float next = std::fabs(x[i + 1]);
        if (cur > prev && cur > next && cur > threshold) {
            ++count;
        }
        prev = cur;
        cur = next;
    }
    return count;
}
