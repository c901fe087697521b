// Construction, designers and designer client, rate setup, processing and adaptive state of the
// flagship utility. The table parameters' mapping onto the chain is in
// ORVVela3DUtility_params.cpp.
#include "utility/vela/ORVVela3DUtility.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>

#include "dsp/common/orv_types.h"
#include "dsp/design/design_butterworth.h"
#include "dsp/kixhdx/kixhdx.h"
#include "dsp/vela3d/vela3d.h"

namespace {

constexpr ORVUtilHpfLpfConfig kHpfConfig = {6, 1, 1, 0, 8, 20, 20000, 60};
constexpr ORVUtilPeqConfig kPeqLeftConfig = {12, 9, 0};
constexpr ORVUtilPeqConfig kPeqRightConfig = {12, 10, 0};
constexpr vela3d_Config kChainConfig = {6, 24, 256};

constexpr int32_t kHpfOrder = 6;
constexpr int32_t kAeqOrder = 24;
constexpr uint32_t kKixEqOrder = 6;
// The host sees the high-pass corner between 20 and 500 Hz; the designer itself allows 20 kHz.
constexpr int32_t kPublishedHpfMaxHz = 500;
constexpr float kPeqMinQ = 0.5f;

}  // namespace

void ORVVela3DEngine::AllocateBuffers() {
    kixHighpassCoefs.assign(kKixCoefFloats, 0.0f);
    kixLowpassCoefs.assign(kKixCoefFloats, 0.0f);
    peqLeftCoefs.assign(kPeqCoefFloats, 0.0f);
    peqRightCoefs.assign(kPeqCoefFloats, 0.0f);
    hpfCoefs.assign(kHpfCoefFloats, 0.0f);
    // Sized here rather than on the first block, so processing never allocates.
    const size_t bytes =
        std::max<size_t>(kWorkspaceBytes, vela3d_WorkspaceBytes(ORVVela3DUtility::kBlockFrames));
    workspace.assign(bytes, 0);
}

void ORVVela3DEngine::ReleaseBuffers() {
    std::vector<float>().swap(kixHighpassCoefs);
    std::vector<float>().swap(kixLowpassCoefs);
    std::vector<float>().swap(peqLeftCoefs);
    std::vector<float>().swap(peqRightCoefs);
    std::vector<uint32_t>().swap(rightPeqIndices);
    std::vector<float>().swap(hpfCoefs);
    std::vector<uint8_t>().swap(workspace);
}

ORVVela3DUtility::ORVVela3DUtility() {
    // Parameter 43's controls word reaches nothing; it reads back as the mix configuration the
    // ABHD core runs with, and only item values are accepted, so it always names an item.
    inertWords_[43] = 259;

    InitInfo();
    SetBlockSizeAttribute(ORVUtilValue::Int(kBlockFrames));
    BuildParameterTable();

    hpfDesigner_.reset(new ORVTechUtilityDesignerHpfLpf(kHpfConfig));
    hpfDesigner_->SetClient(this);
    AddDesigner(hpfDesigner_.get());

    peqLeftDesigner_.reset(new ORVTechUtilityDesignerPeq(kPeqLeftConfig));
    peqRightDesigner_.reset(new ORVTechUtilityDesignerPeq(kPeqRightConfig));
    peqLeftDesigner_->SetClient(this);
    AddDesigner(peqLeftDesigner_.get());
    peqRightDesigner_->SetClient(this);
    AddDesigner(peqRightDesigner_.get());

    engine_.reset(new ORVVela3DEngine());
    // The chain can fail only when an allocation fails; a utility without its chain must not
    // exist, so that failure is the allocation failure of the constructor. The blocks already
    // obtained go with the allocation list when the base part unwinds.
    if (vela3d_Create(&engine_->chain, nullptr, nullptr, this, &kChainConfig) != ORV_OK ||
        engine_->chain == nullptr) {
        throw std::bad_alloc();
    }

    CollectRightPeqIndices();
    ApplyDefaults();
}

ORVVela3DUtility::~ORVVela3DUtility() {
    engine_.reset();
    peqLeftDesigner_.reset();
    peqRightDesigner_.reset();
    hpfDesigner_.reset();
}

void ORVVela3DUtility::InitInfo() {
    const uint32_t version[4] = {1, 0, 0, 0};
    uint32_t libraryVersion[4];
    for (int32_t i = 0; i < 4; ++i) libraryVersion[i] = vela3d_GetVersion(i);
    info_.name = "ORV Vela 3D";
    info_.shortName = "Vela3D";
    info_.version = ORVVersionText(version).c_str();
    info_.libraryVersion = ORVVersionText(libraryVersion).c_str();
    info_.inputChannels = 2;
    info_.outputChannels = 2;
    info_.aux7 = 0;
    info_.inputFrames = kBlockFrames;
    info_.aux9 = kBlockFrames;
    info_.outputFrames = kBlockFrames;  // every block leaves with as many frames as it came
    SetInfo(info_);
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
}

void ORVVela3DUtility::BuildParameterTable() {
    SetParameterTable(ORVVela3DParamRecords(), ORV_VELA3D_PARAM_COUNT);
}

void ORVVela3DUtility::CollectRightPeqIndices() {
    for (uint32_t i = 0; i < GetParameterCount(); ++i) {
        ORVUtilValue label;
        if (GetParameterInfo(i, ORV_ATTR_LABEL, &label) != ORV_OK) continue;
        const std::string text = label.GetString();
        if (text.find("Right") != std::string::npos && text.find("PEQ") != std::string::npos) {
            engine_->rightPeqIndices.push_back(i);
        }
    }
}

bool ORVVela3DUtility::GetGroupNameImpl(uint32_t group, char* out) {
    return ORVVela3DGetGroupName(group, out);
}

void ORVVela3DUtility::AdjustParameterInfo(IORVTechUtilityDesigner* designer, uint32_t index,
                                           int32_t attribute, ORVUtilValue* inout) {
    if (designer == nullptr || inout == nullptr) return;
    const bool isPeq = dynamic_cast<ORVTechUtilityDesignerPeq*>(designer) != nullptr;
    if (isPeq &&
        index % ORVTechUtilityDesignerPeq::kFieldsPerBand == ORVTechUtilityDesignerPeq::kQ &&
        attribute == ORV_ATTR_MIN) {
        const float q = kPeqMinQ;
        std::memcpy(inout->payload, &q, sizeof q);  // the tag stays as the designer set it
        return;
    }
    const char* side = designer == peqLeftDesigner_.get()    ? "Left "
                       : designer == peqRightDesigner_.get() ? "Right "
                                                             : "";
    if (attribute == ORV_ATTR_LABEL) {
        if (*side == '\0') return;
        const std::string text = std::string(side) + inout->GetString();
        inout->SetString(text.c_str());
        return;
    }
    if (attribute == ORV_ATTR_KEY) {
        const std::string text = std::string("VELA3D-") + side + inout->GetString();
        inout->SetString(text.c_str());
        return;
    }
    if (attribute == ORV_ATTR_MAX && designer == hpfDesigner_.get()) {
        const uint32_t field = index + (hpfDesigner_->GetConfig().hideEnable != 0 ? 1u : 0u);
        if (field == ORVTechUtilityDesignerHpfLpf::kFrequency) inout->SetInt(kPublishedHpfMaxHz);
    }
}

int32_t ORVVela3DUtility::DesignInto(IORVTechUtilityDesigner* designer, std::vector<float>& v) {
    uint32_t size = 0;
    int32_t status = designer->Design(ORV_FORMAT_FLOAT32, sampleRate_, nullptr, &size);
    if (status != ORV_OK || size == 0) return status;
    // The designer gets the vector's real capacity: a block that would not fit is refused by
    // the designer, never written past the vector's end.
    uint32_t capacity = static_cast<uint32_t>(v.size() * sizeof(float));
    if (size > capacity) return ORV_ERR_RANGE;
    return designer->Design(ORV_FORMAT_FLOAT32, sampleRate_, v.data(), &capacity);
}

int32_t ORVVela3DUtility::OnDesignerChanged(IORVTechUtilityDesigner* designer,
                                            const ORVUtilValue* value) {
    const int32_t status = Redesign(designer, value);
    // The chain's cascades skip the unit sections the new design left at their ends.
    if (engine_ != nullptr && engine_->chain != nullptr) vela3d_CoefsChanged(engine_->chain);
    return status;
}

int32_t ORVVela3DUtility::Redesign(IORVTechUtilityDesigner* designer, const ORVUtilValue*) {
    if (engine_ == nullptr || designer == nullptr) return ORV_OK;
    if (designer == peqLeftDesigner_.get()) {
        const int32_t status = DesignInto(designer, engine_->peqLeftCoefs);
        if (linkPeq_) {
            // Copied in place: the chain holds a pointer into the right vector.
            std::copy(engine_->peqLeftCoefs.begin(), engine_->peqLeftCoefs.end(),
                      engine_->peqRightCoefs.begin());
            if (peqRightDesigner_ != nullptr &&
                peqRightDesigner_->GetBandCount() == peqLeftDesigner_->GetBandCount()) {
                peqRightDesigner_->CopyBandsFrom(*peqLeftDesigner_);
            }
        }
        return status;
    }
    if (designer == peqRightDesigner_.get()) {
        if (linkPeq_) return ORV_OK;
        return DesignInto(designer, engine_->peqRightCoefs);
    }
    if (designer == hpfDesigner_.get()) return DesignInto(designer, engine_->hpfCoefs);
    return ORV_OK;
}

void ORVVela3DUtility::SyncLinkedPeq() {
    if (peqLeftDesigner_ == nullptr || peqRightDesigner_ == nullptr) return;
    if (peqRightDesigner_->GetBandCount() == peqLeftDesigner_->GetBandCount()) {
        peqRightDesigner_->CopyBandsFrom(*peqLeftDesigner_);
    }
    DesignInto(peqRightDesigner_.get(), engine_->peqRightCoefs);
    if (engine_->chain != nullptr) vela3d_CoefsChanged(engine_->chain);
}

int32_t ORVVela3DUtility::SetSampleRateImpl(uint32_t sampleRate, bool* changed) {
    if (changed != nullptr) *changed = false;
    int32_t (*setup)(vela3d_State*, const vela3d_RateConfig*) = nullptr;
    switch (sampleRate) {
        case 32000:
            setup = vela3d_SetSampleRate32k;
            break;
        case 44100:
            setup = vela3d_SetSampleRate44k;
            break;
        case 48000:
            setup = vela3d_SetSampleRate48k;
            break;
        default:
            return ORV_ERR_UNSUPPORTED;  // the last good rate and its designs stay
    }

    ORVVela3DEngine& e = *engine_;
    vela3d_RateConfig config = {};
    config.customHpf = 1;
    config.hpfOrder = kHpfOrder;
    config.hpfCoefs = e.hpfCoefs.data();
    config.customAeq = 1;
    config.aeqLeft = {kAeqOrder, 0, e.peqLeftCoefs.data(), nullptr};
    config.aeqRight = {kAeqOrder, 0, e.peqRightCoefs.data(), nullptr};
    config.customKixhdx = 1;
    config.kixhdx.lowpass = e.kixLowpassCoefs.data();
    config.kixhdx.highpass = e.kixHighpassCoefs.data();
    config.kixhdx.eqOrder = kKixEqOrder;
    // One EQ cascade at every rate: the 48000 Hz design, whose corner therefore moves with the
    // rate (200 Hz at 48000, 183.75 Hz at 44100, 133.3 Hz at 32000).
    config.kixhdx.eq = kixhdx_BuiltInConfig(48000)->eq;

    const int32_t status = setup(e.chain, &config);
    if (status == ORV_ERR_UNSUPPORTED) return status;  // refused before anything changed

    sampleRate_ = sampleRate;
    // Every design the chain reads is remade for the new rate from the values the parameters
    // hold (the custom speaker and space high-pass frequencies included, which a host may have
    // set before the first rate), so coefficients, rate and read-back always agree.
    OnDesignerChanged(hpfDesigner_.get(), nullptr);
    OnDesignerChanged(peqLeftDesigner_.get(), nullptr);
    OnDesignerChanged(peqRightDesigner_.get(), nullptr);
    SetCrossover(crossoverHz_);
    DesignCustomSpeaker();
    SetSpaceHpfCustom(spaceHpfCustomHz_);
    SetBlockSizeAttribute(ORVUtilValue::Int(kBlockFrames));
    return status;
}

int32_t ORVVela3DUtility::ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) {
    if (in == nullptr || out == nullptr) return ORV_ERR_RANGE;
    if (in->frames != kBlockFrames || out->frames != kBlockFrames || in->channels < 2 ||
        out->channels < 2) {
        return ORV_ERR_UNSUPPORTED;
    }
    if (in->data == nullptr || out->data == nullptr || in->data[0] == nullptr ||
        in->data[1] == nullptr || out->data[0] == nullptr || out->data[1] == nullptr) {
        return ORV_ERR_RANGE;
    }
    const orv_ChannelSet src = {in->data[0], in->data[1]};
    const orv_ChannelSet dst = {out->data[0], out->data[1]};
    return vela3d_Process(engine_->chain, &src, &dst, static_cast<int32_t>(kBlockFrames),
                          engine_->workspace.data());
}

int32_t ORVVela3DUtility::GetParameterStateImpl(uint32_t index) {
    enum : int32_t { kNormal = 0, kGreyed = 2 };
    if (index == ORV_VELA3D_MV3D_SURROUND_BOOST && selectedMainTech_ == VELA3D_TECH_ABHD)
        return kGreyed;
    if (index == ORV_VELA3D_LENZA_LEVEL && selectedMainTech_ != VELA3D_TECH_LVHD) return kGreyed;
    if (linkPeq_) {
        const std::vector<uint32_t>& right = engine_->rightPeqIndices;
        if (std::find(right.begin(), right.end(), index) != right.end()) return kGreyed;
    }
    return kNormal;
}

void ORVVela3DUtility::GetAdaptiveState(ORVVela3DAdaptiveState* out) {
    if (out == nullptr) return;
    *out = ORVVela3DAdaptiveState{};
    vela3d_State* c = engine_->chain;
    evnhd_GetAdaptiveState(c->leveller, &out->levellerTargetGain, &out->levellerGainCeiling);
    hardlimiter_GetState(c->limiter, &out->limiterBoostTarget, &out->limiterHeldSample);
}

void ORVVela3DUtility::SetAdaptiveState(const ORVVela3DAdaptiveState* in) {
    if (in == nullptr) return;
    vela3d_State* c = engine_->chain;
    evnhd_SetAdaptiveState(c->leveller, in->levellerTargetGain, in->levellerGainCeiling);
    hardlimiter_SetState(c->limiter, in->limiterBoostTarget, in->limiterHeldSample);
}
