// The echo canceller: layout, defaults, reset and the per-block adaptive filter.
#include "voice/aec/aecnr_aec.h"

#include <cstring>

int32_t aecnr_AecGetMemSize(const aecnr_Config*) { return 0; }
int32_t aecnr_AecCreate(aecnr_AecState** out, void*, orv_AllocFn, void*, const aecnr_Config*) {
    if (out != nullptr) *out = nullptr;
    return ORV_ERR_ALLOC;
}
void aecnr_AecSetInitialFields(aecnr_AecState*) {}
int32_t aecnr_AecSetDefaults(aecnr_AecState*) { return ORV_ERR_NO_PLAN; }
void aecnr_AecReset(aecnr_AecState*) {}
int32_t aecnr_AecProcess(aecnr_AecState*, const float*, const float*, float* out) {
    if (out != nullptr) std::memset(out, 0, AECNR_AEC_BLOCK * sizeof(float));
    return ORV_ERR_UNSUPPORTED;
}
void aecnr_AecEstimateEcho(aecnr_AecState*) {}
void aecnr_AecUpdatePowers(aecnr_AecState*) {}
void aecnr_AecComputeStepSize(aecnr_AecState*) {}
void aecnr_AecAdaptWeights(aecnr_AecState*) {}
void aecnr_AecSetStepProfile(aecnr_AecState*) {}
void aecnr_AecCentreStepProfile(aecnr_AecState*) {}
void aecnr_AecEstimateDelay(aecnr_AecState*, const float*, const float*) {}
void aecnr_AecUpdateDelayEstimate(aecnr_AecState*, float, float) {}
void aecnr_AecSuppressResidual(aecnr_AecState*, float*) {}
void aecnr_AecComputeSuppressionGains(aecnr_AecState*) {}
void aecnr_AecAddComfortNoise(aecnr_AecState*, float*) {}
