// Tables of the extended bass engine shared by its sources (lvhdx_tables.cpp builds them when
// the library loads). The public accessors are declared in lvhdx.h.
#ifndef ORV_LVHDX_TABLES_H
#define ORV_LVHDX_TABLES_H

#include <cstdint>

#include "dsp/lvhdx/lvhdx.h"

enum : int32_t { LVHDX_RATES = 3 };

// Analysis shelf {b0, b1, c2} and rate constant of a supported rate (null / 0 otherwise).
const float* lvhdx_RateShelf(uint32_t rate);
float lvhdx_RateConstant(uint32_t rate);
// Hz of built-in speaker size 0 ... 10, 0 otherwise.
uint32_t lvhdx_SpeakerHz(uint32_t size);

#endif
