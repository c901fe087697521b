// The KTE+ process: pass-through, the enable switch, its state blob and the side channel.
#include "process/ORVTech_KTEPlus.h"

#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "process/ORVChannelList.h"

namespace {
constexpr const char kName[] = "ORV KTE+";
constexpr const char kEnableKey[] = "KTEP-Process Enable";

// The row's default is 0 although a new process starts enabled: hosts that apply descriptor
// defaults switch it off until they enable it.
const ORVParamDescriptor kEnableRow = {kEnableKey, 0, 1, 0, 0, 0, 0, nullptr, ORV_PARAM_INT, 0.0f};

bool IsEnableKey(const char* key) {
    return key != nullptr && std::strstr(key, kEnableKey) != nullptr;
}
}  // namespace

const char* ORVTech_KTEPlus::Name() {
    return kName;
}

bool ORVTech_KTEPlus::Create(const char* name, IORVDSP** out) {
    *out = nullptr;
    if (name == nullptr || std::strcmp(name, kName) != 0) return false;
    *out = new ORVTech_KTEPlus();
    return *out != nullptr;
}

uint32_t ORVTech_KTEPlus::GetFixedParameterDescriptors(const ORVParamDescriptor** out) {
    if (out != nullptr) *out = &kEnableRow;
    return 1;
}

// Any key containing the enable key addresses the switch (hosts may decorate keys).
bool ORVTech_KTEPlus::SetParameter(const char* key, int32_t value) {
    if (!IsEnableKey(key)) return false;
    state_[0] = value != 0 ? 1 : 0;
    return true;
}

bool ORVTech_KTEPlus::GetParameter(const char* key, int32_t* value) {
    if (!IsEnableKey(key) || value == nullptr) return false;
    *value = state_[0] != 0 ? 1 : 0;
    return true;
}

bool ORVTech_KTEPlus::SetState(const void* blob, uint32_t size) {
    if (blob == nullptr || size < kStateSize) return false;
    std::memcpy(state_, blob, kStateSize);
    return true;
}

bool ORVTech_KTEPlus::GetState(void* blob, uint32_t* size) {
    if (size == nullptr) return false;
    if (blob == nullptr) {
        *size = kStateSize;
        return true;
    }
    if (*size < kStateSize) return false;
    std::memcpy(blob, state_, kStateSize);
    return true;
}

bool ORVTech_KTEPlus::Initialize(uint32_t channels, uint32_t) {
    channels_ = channels;
    return true;
}

bool ORVTech_KTEPlus::Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                              ORVProcessCallback* cb) {
    ORVPassThrough(in, out, frames);
    if (state_[0] == 0 || cb == nullptr || cb->fn == nullptr) return true;

    // The side channel grows only for a block longer than any before; a block too large to
    // allocate is refused after the pass-through instead of throwing into the host. Each block
    // sees it silent, as a fresh buffer would be, whatever the callback left in it last time.
    if (frames > sideCapacity_) {
        std::unique_ptr<float[]> grown(new (std::nothrow) float[frames]);
        if (!grown) return false;
        side_ = std::move(grown);
        sideCapacity_ = frames;
    }
    if (frames > 0) std::memset(side_.get(), 0, static_cast<size_t>(frames) * sizeof(float));
    float* side = frames > 0 ? side_.get() : nullptr;
    ORVChannelBuffer member = {side, kSideChannel, 0, nullptr};
    cb->fn(&member, frames, cb->context);

    float* right = ORVFindChannel(out, 1);
    if (right != nullptr && side != nullptr) {
        std::memcpy(right, side, static_cast<size_t>(frames) * sizeof(float));
    }
    return true;
}
