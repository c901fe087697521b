// The extended bass engine: interface placeholders until the engine lands.
#include "dsp/lvhdx/lvhdx.h"

int32_t lvhdx_Create(lvhdx_State**, void*, orv_AllocFn, ORVTechUtility*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_CreateWithAllocator(lvhdx_State**, orv_AllocFn, void*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_Recreate(lvhdx_State*) { return ORV_ERR_UNSUPPORTED; }
void lvhdx_SetDefaults(lvhdx_State*) {}
void lvhdx_Reset(lvhdx_State*) {}
int32_t lvhdx_SetControls(lvhdx_State*, const lvhdx_Controls*) { return ORV_ERR_UNSUPPORTED; }
void lvhdx_GetControls(const lvhdx_State*, lvhdx_Controls*) {}
int32_t lvhdx_SetBassLevel(lvhdx_State*, float) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_GetSpeakerFreq(const lvhdx_State*) { return 0; }
int32_t lvhdx_LoadSpeakerRecord(lvhdx_State*, const design_BassTuning*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_LoadCustomSpeakerRecord(lvhdx_State*) { return ORV_ERR_UNSUPPORTED; }
bool lvhdx_IsValidSpeakerRecord(const design_BassTuning*) { return false; }
void lvhdx_UpdateCoefs(lvhdx_State*) {}
void lvhdx_UpdatePeak1(lvhdx_State*) {}
void lvhdx_UpdatePeak2(lvhdx_State*) {}
void lvhdx_UpdateBassShelf(lvhdx_State*) {}
int32_t lvhdx_GetAdaptiveState(const lvhdx_State*, void*, uint32_t) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_SetAdaptiveState(lvhdx_State*, const void*, uint32_t) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_SetSampleRate48k(lvhdx_State*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_SetSampleRate44k(lvhdx_State*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_SetSampleRate32k(lvhdx_State*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_SetSampleRate(lvhdx_State*, uint32_t) { return ORV_ERR_UNSUPPORTED; }
bool lvhdx_IsReady(const lvhdx_State*) { return false; }
uint32_t lvhdx_GetVersion(int32_t) { return 0; }
uint32_t lvhdx_GetTechVersion(int32_t) { return 0; }
const design_BassTuning* const* lvhdx_GetSpeakerTable(uint32_t) { return nullptr; }
const float* lvhdx_GetComfortTable() { return nullptr; }
const float* lvhdx_GetHistoryDecay() { return nullptr; }
int32_t lvhdx_Process(lvhdx_State*, const orv_ChannelSet*, int32_t, void*) { return ORV_ERR_UNSUPPORTED; }
int32_t lvhdx_ProcessCore(lvhdx_State*, const orv_ChannelSet*, const orv_ChannelSet*, void*, int32_t) { return ORV_ERR_UNSUPPORTED; }
void lvhdx_ProcessStereo(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_ProcessMono(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_AddSilenceNoise(const orv_ChannelSet*, int32_t) {}
void lvhdx_DelayInput(lvhdx_State*, const orv_ChannelSet*, int32_t) {}
void lvhdx_SumToMono(const orv_ChannelSet*, float*, int32_t) {}
void lvhdx_RestoreStereo(const orv_ChannelSet*, const float*, int32_t) {}
void lvhdx_TrackInputLevel(lvhdx_State*, float*, int32_t) {}
void lvhdx_TrackInputLevelStereo(lvhdx_State*, float*, float*, int32_t) {}
void lvhdx_FilterCascade(float*, int32_t, const float*, float*, int32_t) {}
void lvhdx_MixMonoBass(const lvhdx_State*, float*, const orv_ChannelSet*, int32_t) {}
void lvhdx_MixStereoBass(const lvhdx_State*, const orv_ChannelSet*, const float*, const float*, int32_t) {}
void lvhdx_AnalyseMono(lvhdx_State*, float*, int32_t, float*) {}
void lvhdx_AnalyseStereo(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_TrackPeaksMono(lvhdx_State*, float*, int32_t, float*) {}
void lvhdx_TrackPeaksStereo(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_LimitPeaks(lvhdx_State*, const float*, float*, int32_t) {}
void lvhdx_ShapeDynamicsMono(lvhdx_State*, float*, int32_t, float*) {}
void lvhdx_ShapeDynamicsStereo(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_TrackBlockPeaksMono(lvhdx_State*, float*, int32_t, float*) {}
void lvhdx_TrackBlockPeaksStereo(lvhdx_State*, const orv_ChannelSet*, int32_t, float*) {}
void lvhdx_LimitDynamics(lvhdx_State*, const float*, float*, int32_t) {}
void lvhdx_ApplyGainVector(float*, const float*, int32_t) {}
