// design: the filter-design toolkit.
//
// Turns filter settings into coefficient blocks at design time, never per block of audio:
//   design_butterworth.h  Butterworth low- and high-pass cascades, L1-norm section scaling,
//                         quantisation into 16-, 24- and 32-bit fixed-point coefficient sets;
//   design_peq.h          one second-order section per parametric band, band-set cascades and
//                         their fixed-point sets;
//   design_bass.h         the bass enhancers' speaker-tuning designs.
// Every function is re-entrant, keeps no state, allocates nothing and writes only the caller's
// memory (fixed-point designs take a caller work area). Rates are not limited to the three
// the components run at; a rate that leaves no band below half of it is refused.
// Coefficients follow the cascade convention of orv_common.h (feedback terms stored negated).
// The toolkit has no version getter.
#ifndef DESIGN_H
#define DESIGN_H

#include "dsp/design/design_bass.h"
#include "dsp/design/design_butterworth.h"
#include "dsp/design/design_peq.h"

#endif
