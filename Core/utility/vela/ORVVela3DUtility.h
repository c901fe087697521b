// ORVVela3DUtility: the complete parameter model of the flagship chain orv_vela3d.
//
// It publishes 210 parameters: the 88 table parameters (ORVVela3DParamTable.h), then the
// high-pass designer's Frequency and Order (88, 89; its Enable is hidden), then 60 parameters
// of the left and 60 of the right 12-band PEQ designer (90 + 5b + f and 150 + 5b + f, fields
// Enable, Frequency, Gain, Q Factor, Type). It owns one chain and the coefficient vectors the
// chain's high-pass, active-EQ and KIXHDX crossover filters read: every per-rate setup points
// the chain at them and every redesign rewrites them in place, so a filter change takes
// effect at the next block. The utility is also the client of its three designers: it renames
// and re-ranges their parameters and designs fresh coefficients after every change.
//
// Contract:
//  - Rates 32000, 44100 and 48000 Hz; any other rate is refused (ORV_ERR_UNSUPPORTED) and
//    changes nothing. Until the first accepted rate the chain has no per-rate tables and
//    processing is refused by the chain.
//  - Blocks of exactly 256 frames and at least two channels, processed from the first two
//    input channels into the first two output channels (they may be the same buffers).
//  - Table sets convert decibels to linear gains, read the chain's controls record, change one
//    field and write the record back; a value the chain refuses returns the chain's status and
//    leaves the chain as it was.
//  - Nothing allocates after construction: the workspace and every coefficient vector are
//    sized by the constructor and never resized (the chain holds pointers into them).
//  - The constructor throws std::bad_alloc when the chain cannot be created.
//  - Not thread-safe: one instance is driven from one thread at a time.
#ifndef ORV_VELA3D_UTILITY_H
#define ORV_VELA3D_UTILITY_H

#include <cstdint>
#include <memory>
#include <vector>

#include "utility/IORVTechUtilityDesigner.h"
#include "utility/ORVTechInfo.h"
#include "utility/ORVTechUtility.h"
#include "utility/ORVTechUtilityDesignerHpfLpf.h"
#include "utility/ORVTechUtilityDesignerPeq.h"
#include "utility/vela/ORVVela3DParamTable.h"

struct vela3d_State;

// The adaptive state copied between two live instances: four little-endian floats, no header.
struct ORVVela3DAdaptiveState {
    float levellerTargetGain;
    float levellerGainCeiling;
    float limiterBoostTarget;
    float limiterHeldSample;  // first sample of the limiter's left delay line
};
static_assert(sizeof(ORVVela3DAdaptiveState) == 16, "the adaptive block is 16 bytes");

// Global indices of the designer parameters.
enum : uint32_t {
    ORV_VELA3D_HPF_FREQUENCY = 88,
    ORV_VELA3D_HPF_ORDER = 89,
    ORV_VELA3D_PEQ_LEFT_BASE = 90,
    ORV_VELA3D_PEQ_RIGHT_BASE = 150,
    ORV_VELA3D_TOTAL_PARAMS = 210
};

// The chain and the coefficient storage it reads. Every vector is zero-filled and sized once.
struct ORVVela3DEngine {
    enum : size_t {
        kKixCoefFloats = 11,  // order 4: two sections and the final gain
        kPeqCoefFloats = 61,  // 12 sections and the final gain
        kHpfCoefFloats = 16,  // order 6: three sections and the final gain
        kWorkspaceBytes = 23560
    };

    ORVVela3DEngine() { AllocateBuffers(); }
    ~ORVVela3DEngine() { ReleaseBuffers(); }
    ORVVela3DEngine(const ORVVela3DEngine&) = delete;
    ORVVela3DEngine& operator=(const ORVVela3DEngine&) = delete;

    void AllocateBuffers();
    void ReleaseBuffers();

    vela3d_State* chain = nullptr;  // its memory belongs to the utility's allocation list
    std::vector<float> kixHighpassCoefs;
    std::vector<float> kixLowpassCoefs;
    std::vector<float> peqLeftCoefs;
    std::vector<float> peqRightCoefs;
    std::vector<uint32_t> rightPeqIndices;  // global indices of the right PEQ's parameters
    std::vector<float> hpfCoefs;
    std::vector<uint8_t> workspace;  // handed to vela3d_Process
};

class ORVVela3DUtility : public ORVTechUtility, public IORVTechUtilityDesignerClient {
public:
    enum : uint32_t { kBlockFrames = 256 };

    ORVVela3DUtility();
    ~ORVVela3DUtility() override;
    ORVVela3DUtility(const ORVVela3DUtility&) = delete;
    ORVVela3DUtility& operator=(const ORVVela3DUtility&) = delete;

    // Designer client.
    void AdjustParameterInfo(IORVTechUtilityDesigner* designer, uint32_t index, int32_t attribute,
                             ORVUtilValue* inout) override;
    // Designs the changed designer's cascade into its vector at the current rate; returns the
    // status of the last design made (ORV_OK when none was made).
    int32_t OnDesignerChanged(IORVTechUtilityDesigner* designer,
                              const ORVUtilValue* value) override;

    // Null pointers do nothing.
    virtual void GetAdaptiveState(ORVVela3DAdaptiveState* out);
    virtual void SetAdaptiveState(const ORVVela3DAdaptiveState* in);

    // The right PEQ takes the left one's bands and is designed from them.
    void SyncLinkedPeq();
    int32_t Redesign(IORVTechUtilityDesigner* designer, const ORVUtilValue* value);

    // For the wrapping utility and tests.
    const ORVTechInfo& Info() const { return info_; }
    uint32_t SampleRate() const { return sampleRate_; }
    int32_t SelectedMainTech() const { return selectedMainTech_; }
    bool LinkPeq() const { return linkPeq_; }
    const ORVVela3DEngine& Engine() const { return *engine_; }
    vela3d_State* Chain() { return engine_->chain; }
    const float* LvhdCustomSpeaker() const { return lvhdCustomSpeaker_; }
    const float* SpaceHpfCustomCoefs() const { return spaceHpfCustomCoefs_; }
    const ORVTechUtilityDesignerPeq& PeqLeftDesigner() const { return *peqLeftDesigner_; }
    const ORVTechUtilityDesignerPeq& PeqRightDesigner() const { return *peqRightDesigner_; }
    const ORVTechUtilityDesignerHpfLpf& HpfDesigner() const { return *hpfDesigner_; }

protected:
    int32_t SetSampleRateImpl(uint32_t sampleRate, bool* changed) override;
    int32_t ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) override;
    int32_t SetParameterImpl(uint32_t index, const ORVUtilValue* value, bool* changed) override;
    int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) override;
    int32_t GetParameterStateImpl(uint32_t index) override;
    bool GetGroupNameImpl(uint32_t group, char* out) override;

private:
    void InitInfo();
    void BuildParameterTable();
    void CollectRightPeqIndices();

    // Asks the designer for its float block size and designs into v when it fits.
    int32_t DesignInto(IORVTechUtilityDesigner* designer, std::vector<float>& v);
    // Special steps of the table sets.
    int32_t SetCrossover(int32_t hz);
    int32_t SetSpaceHpfCustom(int32_t hz);
    void DesignCustomSpeaker();

    std::unique_ptr<ORVTechUtilityDesignerPeq> peqLeftDesigner_;
    std::unique_ptr<ORVTechUtilityDesignerPeq> peqRightDesigner_;
    std::unique_ptr<ORVTechUtilityDesignerHpfLpf> hpfDesigner_;
    ORVTechInfo info_;
    std::unique_ptr<ORVVela3DEngine> engine_;
    int32_t selectedMainTech_ = 0x7FFFFFFF;
    uint32_t sampleRate_ = 48000;
    int32_t crossoverHz_ = 50;
    int32_t lvhdAudioCustomHz_ = 20;
    int32_t lvhdAnalysisCustomHz_ = 20;
    int32_t spaceHpfCustomHz_ = 20;
    float lvhdCustomSpeaker_[22] = {};
    float spaceHpfCustomCoefs_[6] = {};
    bool linkPeq_ = false;
    // Payload words of the parameters whose controls words reach nothing in the chain, kept
    // so that they read back as last set.
    uint32_t inertWords_[ORV_VELA3D_PARAM_COUNT] = {};
};

#endif
