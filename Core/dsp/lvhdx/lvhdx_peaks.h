// Peak counter of the extended bass library (orv_lvhdx).
//
// Counts the strict local maxima of a block's magnitudes that lie above a threshold. The bass
// engine's first look-ahead stage uses the count to tell how busy its input is; the loudness
// leveller uses it for its peak statistics. Reads the block only; allocates nothing.
#ifndef LVHDX_PEAKS_H
#define LVHDX_PEAKS_H

#include <cstdint>

// Number of indices i in 1 .. n-2 with |x[i-1]| < |x[i]|, |x[i+1]| < |x[i]| and
// |x[i]| > threshold (all strict). Fewer than 3 samples, or a null block, give 0.
int32_t lvhdx_CountPeaks(const float* x, int32_t n, float threshold);

#endif
