// ORVTech_KTEPlus, the process "ORV KTE+": copies its input channels to the output channels of
// the same number and, while enabled, hands the host's block callback a silent side channel
// numbered 7 whose contents then become output channel 1. One parameter, its enable switch;
// its whole state is a 4-byte blob (byte 0 the enable flag, bytes 1-3 carried unchanged).
// Takes any frame count and any rate. The side channel is kept between blocks and handed to
// the callback zero-filled every time; it is allocated only when a block is longer than any
// before it.
#ifndef ORV_TECH_KTEPLUS_H
#define ORV_TECH_KTEPLUS_H

#include <cstdint>
#include <memory>

#include "process/ORVProcessDefaults.h"

class ORVTech_KTEPlus final : public ORVProcessDefaults {
public:
    static constexpr uint32_t kStateSize = 4;
    static constexpr uint32_t kSideChannel = 7;

    static const char* Name();
    static bool Create(const char* name, IORVDSP** out);

    ORVTech_KTEPlus() = default;
    ~ORVTech_KTEPlus() = default;

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    uint32_t GetFixedParameterDescriptors(const ORVParamDescriptor** out) override;
    bool SetParameter(const char* key, int32_t value) override;
    bool GetParameter(const char* key, int32_t* value) override;
    bool SetState(const void* blob, uint32_t size) override;
    bool GetState(void* blob, uint32_t* size) override;
    bool Initialize(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                 ORVProcessCallback* cb) override;

private:
    uint8_t state_[kStateSize] = {1, 0, 0, 0};
    uint32_t channels_ = 0;
    std::unique_ptr<float[]> side_;
    uint32_t sideCapacity_ = 0;
};

#endif
