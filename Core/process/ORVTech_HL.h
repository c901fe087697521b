// ORVTech_HL, the process "ORV Hard Limiter": the stereo look-ahead limiter on its own.
//
// Six fixed "HL-" parameters (decibel gains and a percent level, converted to the limiter's
// linear settings), blocks of exactly 256 frames at any rate, 14 samples of latency. A stream
// initialised for one channel runs the limiter with a silent second channel owned by the
// instance. The adaptive state (boost target and one held sample) can be taken over from
// another hard-limiter process. Nothing allocates after construction.
#ifndef ORV_TECH_HL_H
#define ORV_TECH_HL_H

#include <cstdint>
#include <memory>

#include "dsp/hardlimiter/hardlimiter.h"
#include "process/ORVProcessDefaults.h"

// The limiter instance with the memory it lives in and the workspace of every block.
struct ORVLimiterHolder {
    static constexpr uint32_t kBlockBytes = 640;
    static constexpr uint32_t kWorkspaceFloats = 3272;

    ORVLimiterHolder();

    hardlimiter_State* limiter = nullptr;
    std::unique_ptr<uint8_t[]> block;
    std::unique_ptr<float[]> workspace;
};

class ORVTech_HL final : public ORVProcessDefaults {
public:
    static constexpr uint32_t kFrames = 256;
    static constexpr uint32_t kVersion = 0x01020300;  // 1.2.3.0

    static const char* Name();
    // Matches the name without regard to the case of ASCII letters.
    static bool Create(const char* name, IORVDSP** out);
    // Linear gain for whole decibels, chosen so that the truncating read-back returns dB.
    static float DbToLinearExact(int32_t dB);

    ORVTech_HL();
    ~ORVTech_HL() = default;

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    uint32_t GetVersion() override { return kVersion; }
    uint32_t GetLibraryVersion() override { return GetVersion(); }
    uint32_t GetInputFrames() override { return kFrames; }
    uint32_t GetOutputFrames() override { return kFrames; }
    uint32_t GetFixedParameterDescriptors(const ORVParamDescriptor** out) override;
    bool SetParameter(const char* key, int32_t value) override;
    bool GetParameter(const char* key, int32_t* value) override;
    bool CopyStateFrom(IORVDSP* other) override;
    bool Initialize(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                 ORVProcessCallback* cb) override;

    hardlimiter_State* Limiter() { return holder_->limiter; }

private:
    std::unique_ptr<ORVLimiterHolder> holder_;
    uint32_t channels_ = 2;
    // Mono streams: the limiter's right input (always silent) and its right output (discarded).
    std::unique_ptr<float[]> monoSilence_;
    std::unique_ptr<float[]> monoDiscard_;
};

#endif
