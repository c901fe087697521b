// ORVTech_HL, the process "ORV Hard Limiter": parameters, state and processing over the limiter.
#include "process/ORVTech_HL.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/common/orv_fpmode.h"
#include "process/ORVChannelList.h"
#include "utility/ORVUtilConvert.h"

namespace {

constexpr const char kName[] = "ORV Hard Limiter";
constexpr const char kEnableKey[] = "HL-Process Enable";
constexpr const char kInputKey[] = "HL-Input Gain";
constexpr const char kOutputKey[] = "HL-Output Gain";
constexpr const char kBypassKey[] = "HL-Bypass Gain";
constexpr const char kBoostKey[] = "HL-Boost Gain";
constexpr const char kLevelKey[] = "HL-Limiter Level";

// The level row's default is 0 although a new process starts at 100 % (a level of 1.0).
const ORVParamDescriptor kRows[6] = {
    {kEnableKey, 0, 1, 1, 0, 0, 0, nullptr, ORV_PARAM_INT, 0.0f},
    {kInputKey, -30, 0, 0, 0, 0, 0, nullptr, ORV_PARAM_DB, 0.0f},
    {kOutputKey, -30, 0, 0, 0, 0, 0, nullptr, ORV_PARAM_DB, 0.0f},
    {kBypassKey, -30, 0, 0, 0, 0, 0, nullptr, ORV_PARAM_DB, 0.0f},
    {kBoostKey, 0, 30, 0, 0, 0, 0, nullptr, ORV_PARAM_DB, 0.0f},
    {kLevelKey, 0, 100, 0, 0, 0, 0, nullptr, ORV_PARAM_INT, 0.0f},
};

int32_t LinearToDbTruncated(float gain) {
    return ORVTruncToInt32(20.0f * std::log10(gain));
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

bool Is(const char* key, const char* name) {
    return std::strcmp(key, name) == 0;
}

// How far DbToLinearExact searches, in float steps each way, for a gain whose read-back
// truncates to the requested decibels. One or two steps are enough for every whole decibel
// the rows allow.
constexpr int kMaxNudgeSteps = 64;

}  // namespace

ORVLimiterHolder::ORVLimiterHolder()
    : block(new uint8_t[kBlockBytes]()), workspace(new float[kWorkspaceFloats]()) {
    static_assert(hardlimiter_BlockBytes() <= kBlockBytes, "limiter record fits its block");
    static_assert(hardlimiter_WorkspaceFloats(HARDLIMITER_LOOKAHEAD, 256) <=
                      static_cast<int32_t>(kWorkspaceFloats),
                  "workspace holds one 256-frame block");
    // With a caller block creation cannot fail.
    hardlimiter_Create(&limiter, block.get(), nullptr, nullptr);
}

const char* ORVTech_HL::Name() {
    return kName;
}

bool ORVTech_HL::Create(const char* name, IORVDSP** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (name == nullptr || !EqualsIgnoringAsciiCase(name, kName)) return false;
    *out = new ORVTech_HL();
    return *out != nullptr;
}

ORVTech_HL::ORVTech_HL()
    : holder_(new ORVLimiterHolder()),
      monoSilence_(new float[kFrames]()),
      monoDiscard_(new float[kFrames]()) {}

// The plain conversion can land a hair on the wrong side of a whole decibel (-3.9999998 reads
// back as -3). The nearest float that reads back right is taken instead, so the applied gain
// stays within a few float steps of the requested one.
float ORVTech_HL::DbToLinearExact(int32_t dB) {
    const float g = std::pow(10.0f, static_cast<float>(dB) * 0.05f);
    if (LinearToDbTruncated(g) == dB) return g;
    float up = g, down = g;
    for (int i = 0; i < kMaxNudgeSteps; ++i) {
        up = std::nextafter(up, std::numeric_limits<float>::infinity());
        if (LinearToDbTruncated(up) == dB) return up;
        down = std::nextafter(down, 0.0f);
        if (LinearToDbTruncated(down) == dB) return down;
    }
    return g;
}

uint32_t ORVTech_HL::GetFixedParameterDescriptors(const ORVParamDescriptor** out) {
    if (out == nullptr) return 0;
    *out = kRows;
    return 6;
}

// A value the limiter refuses leaves the setting as it was and is reported as false.
bool ORVTech_HL::SetParameter(const char* key, int32_t value) {
    if (key == nullptr) return false;
    hardlimiter_State* lim = holder_->limiter;
    if (Is(key, kEnableKey)) {
        lim->head.enable = static_cast<uint32_t>(value);
        return true;
    }
    if (Is(key, kInputKey)) return hardlimiter_SetInputGain(lim, DbToLinearExact(value)) == ORV_OK;
    if (Is(key, kOutputKey))
        return hardlimiter_SetOutputGain(lim, DbToLinearExact(value)) == ORV_OK;
    if (Is(key, kBypassKey))
        return hardlimiter_SetBypassGain(lim, DbToLinearExact(value)) == ORV_OK;
    if (Is(key, kBoostKey)) return hardlimiter_SetBoostGain(lim, DbToLinearExact(value)) == ORV_OK;
    if (Is(key, kLevelKey)) {
        return hardlimiter_SetLimitLevel(lim, static_cast<float>(value) * 0.01f) == ORV_OK;
    }
    return false;
}

bool ORVTech_HL::GetParameter(const char* key, int32_t* value) {
    if (key == nullptr || value == nullptr) return false;
    const hardlimiter_State* lim = holder_->limiter;
    if (Is(key, kEnableKey)) {
        *value = static_cast<int32_t>(lim->head.enable);
    } else if (Is(key, kInputKey)) {
        *value = LinearToDbTruncated(hardlimiter_GetInputGain(lim));
    } else if (Is(key, kOutputKey)) {
        *value = LinearToDbTruncated(hardlimiter_GetOutputGain(lim));
    } else if (Is(key, kBypassKey)) {
        *value = LinearToDbTruncated(hardlimiter_GetBypassGain(lim));
    } else if (Is(key, kBoostKey)) {
        *value = LinearToDbTruncated(hardlimiter_GetBoostGain(lim));
    } else if (Is(key, kLevelKey)) {
        *value = ORVTruncToInt32(hardlimiter_GetLimitLevel(lim) * 100.0f + 0.5f);
    } else {
        return false;
    }
    return true;
}

bool ORVTech_HL::CopyStateFrom(IORVDSP* other) {
    ORVTech_HL* src = dynamic_cast<ORVTech_HL*>(other);
    if (src == nullptr) return false;
    float boostTarget = 1.0f, held = 1.0f;
    hardlimiter_GetState(src->holder_->limiter, &boostTarget, &held);
    hardlimiter_SetState(holder_->limiter, boostTarget, held);
    return true;
}

bool ORVTech_HL::Initialize(uint32_t channels, uint32_t) {
    channels_ = channels;
    return true;
}

// The limiter always works on both channels of a full block, so a block of another length or
// lists without the channels it needs are refused before anything is written.
bool ORVTech_HL::Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                         ORVProcessCallback*) {
    if (frames != kFrames) return false;
    orv_ChannelSet src = {ORVFindChannel(in, 0), nullptr};
    orv_ChannelSet dst = {ORVFindChannel(out, 0), nullptr};
    if (channels_ == 1) {
        src.R = monoSilence_.get();
        dst.R = monoDiscard_.get();
    } else {
        src.R = ORVFindChannel(in, 1);
        dst.R = ORVFindChannel(out, 1);
    }
    if (src.L == nullptr || src.R == nullptr || dst.L == nullptr || dst.R == nullptr) return false;
    if (!ORVSamplesFinite(src.L, kFrames) || !ORVSamplesFinite(src.R, kFrames)) return false;
    // The limiter applies its input gain to the buffers it reads. The host's input buffers
    // are the host's, so a block with separate output buffers is copied there first and
    // limited in place.
    if (src.L != dst.L) {
        std::memmove(dst.L, src.L, kFrames * sizeof(float));
        src.L = dst.L;
    }
    if (channels_ != 1 && src.R != dst.R) {
        std::memmove(dst.R, src.R, kFrames * sizeof(float));
        src.R = dst.R;
    }
    const orv_DenormalScope fpmode;
    return hardlimiter_Process(holder_->limiter, &src, &dst, static_cast<int32_t>(kFrames),
                               holder_->workspace.get()) == ORV_OK;
}
