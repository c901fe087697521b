// ORVTech_AECNR, the process "ORV AEC/NR": a voice process for a two-microphone capture
// stream. Each block drains the loopback capture of the default playback device (the far end,
// resampled to the Initialize rate and downmixed to mono), queues the two microphones, runs
// the voice engine on 128-sample blocks (echo canceller switched by the one parameter
// "AECNR-Process Enable", off by default; then the noise-reduction frame) and writes the same
// cleaned mono signal to the first two output buffers; the host's callback then sees the
// first output buffer as side channel 7.
//
// Any host frame count and channel count: the queues are fixed rings sized at construction
// (no queue grows), the block is taken in slices of at most 128 frames, and the output trails
// the microphones by 384 samples (256 of priming, 128 of the engine's frame). The reference
// queue is primed with 128 zeros per channel of min(max(channels, 1), 2).
//
// The engine's constants are those of 16000 Hz; the rate given to Initialize is only the rate
// the far end is resampled to. Initialize allocates (the capture, which opens its stream:
// up to ten attempts 100 ms apart when there is no playback device); Process allocates only
// for captured packets. Refused (false, outputs untouched): Process before Initialize, a null
// input list, a microphone sample that is NaN or infinite, an allocation failure.
#ifndef ORV_TECH_AECNR_H
#define ORV_TECH_AECNR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "process/ORVProcessDefaults.h"
#include "voice/capture/ORVLoopbackCapture.h"
#include "voice/engine/aecnr.h"

// The engine in its one zero-filled block, set up the way the voice process runs it.
struct ORVAecNrEngine {
    static constexpr uint32_t kBlockBytes = 83104;
    ORVAecNrEngine();
    std::unique_ptr<uint8_t[]> block;
    aecnr_State* state = nullptr;
};

// A bounded first-in first-out queue of samples.
class ORVSampleQueue {
public:
    explicit ORVSampleQueue(uint32_t capacity) : data_(capacity, 0.0f) {}
    uint32_t Size() const { return size_; }
    void Clear() { head_ = size_ = 0; }
    // Appends n samples (zeros for a null x); false, nothing appended, beyond the capacity.
    bool Push(const float* x, uint32_t n);
    // Removes n samples into y (dropped for a null y); missing samples read as zeros.
    void Pop(float* y, uint32_t n);
    // Sample i from the front (i < Size()).
    float At(uint32_t i) const { return data_[(head_ + i) % data_.size()]; }

private:
    std::vector<float> data_;
    uint32_t head_ = 0, size_ = 0;
};

class ORVTech_AECNR final : public ORVProcessDefaults {
public:
    static constexpr uint32_t kBlock = 128;
    static constexpr uint32_t kPriming = 256;
    static constexpr uint32_t kLatency = 384;
    static constexpr uint32_t kSideChannel = 7;
    // Captured far end kept beyond what one block asks for, in frames.
    static constexpr uint32_t kBacklogFrames = 2048;

    static const char* Name();
    static bool Create(const char* name, IORVDSP** out);

    ORVTech_AECNR();
    ~ORVTech_AECNR();

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    uint32_t GetInputFrames() override { return kBlock; }
    uint32_t GetFixedParameterDescriptors(const ORVParamDescriptor** out) override;
    bool SetParameter(const char* key, int32_t value) override;
    bool GetParameter(const char* key, int32_t* value) override;
    bool Initialize(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                 ORVProcessCallback* cb) override;

    // For the tests inside the library.
    const ORVLoopbackCapture* Capture() const { return capture_.get(); }
    const ORVPacketQueue& Packets() const { return packetQueue_; }
    const ORVSampleQueue& ReferenceQueue() const { return referenceQueue_; }
    uint32_t MicQueued() const { return mic1Queue_.Size(); }
    uint32_t OutputQueued() const { return outputQueue_.Size(); }
    uint32_t ChannelFactor() const { return channelFactor_; }
    aecnr_State* Engine() const { return engine_ ? engine_->state : nullptr; }

private:
    void PullReference(uint32_t n);
    void TrimBacklog(uint64_t keepFrames);

    // Destroyed in the reverse order: the engine first, the capture last.
    std::unique_ptr<ORVLoopbackCapture> capture_;
    ORVSampleQueue mic1Queue_;
    ORVSampleQueue mic2Queue_;
    ORVSampleQueue referenceQueue_;
    ORVSampleQueue outputQueue_;
    ORVPacketQueue packetQueue_;
    std::unique_ptr<ORVAecNrEngine> engine_;
    uint32_t channelFactor_ = 0;  // 0 before the first Initialize
    bool firstProcess_ = true;
    float mic1_[kBlock] = {}, mic2_[kBlock] = {}, far_[kBlock] = {}, block_[kBlock] = {};
};

#endif
