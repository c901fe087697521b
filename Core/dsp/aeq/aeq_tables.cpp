// orv_aeq's built-in coefficient set: a unit IIR section and no FIR.
#include "dsp/aeq/aeq.h"

namespace {

// One unit section {1, 0, 0, 0, 0} and final gain 1.0. Its marker is positive, so installing
// it never writes to it.
float gUnitIir[common_CascadeFloats(1)] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace

void aeq_GetBuiltInCoefSet(aeq_CoefSet* set) {
    if (set == nullptr) return;
    set->iirOrder = 2;
    set->firLength = 0;
    set->iirCoefs = gUnitIir;
    set->firCoefs = nullptr;
}
