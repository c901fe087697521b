// ORVTech_AECNR: the voice process: loopback far end, microphone queues, the voice engine.
#include "voice/ORVTech_AECNR.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "dsp/common/orv_fpmode.h"
#include "process/ORVChannelList.h"

namespace {
constexpr const char kName[] = "ORV AEC/NR";
constexpr const char kEnableKey[] = "AECNR-Process Enable";

const ORVParamDescriptor kEnableRow = {kEnableKey, 0, 1, 0, 0, 0, 0, nullptr, ORV_PARAM_INT, 0.0f};

// The null test comes first because strstr on a null key is undefined.
bool IsEnableKey(const char* key) {
    return key != nullptr && std::strstr(key, kEnableKey) != nullptr;
}

// Every queue holds far less than this: priming, one slice and one engine block at most.
constexpr uint32_t kQueueCapacity = 1024;

// Captured far-end samples go through here, so a NaN or infinity from the loopback becomes
// silence, where the same value from a microphone makes Process refuse the block.
float Clean(float x) {
    return std::isfinite(x) ? x : 0.0f;
}
}  // namespace

bool ORVSampleQueue::Push(const float* x, uint32_t n) {
    const uint32_t cap = static_cast<uint32_t>(data_.size());
    // All or nothing: size_ never exceeds cap, so the unsigned subtraction cannot wrap, and a
    // refused push leaves the queue as it was.
    if (n > cap - size_) return false;
    // Writing starts behind the newest sample and wraps: with head_ 960, size_ 128 and cap 1024,
    // the first sample lands at 1088 % 1024 = 64.
    for (uint32_t i = 0; i < n; ++i) data_[(head_ + size_ + i) % cap] = x != nullptr ? x[i] : 0.0f;
    size_ += n;
    return true;
}

void ORVSampleQueue::Pop(float* y, uint32_t n) {
    const uint32_t cap = static_cast<uint32_t>(data_.size());
    const uint32_t have = std::min(n, size_);
    for (uint32_t i = 0; i < have; ++i) {
        if (y != nullptr) y[i] = data_[(head_ + i) % cap];
    }
    if (y != nullptr) std::fill(y + have, y + n, 0.0f);
    // The head moves by what was really removed, not by n, so zeros handed out on a shortage do
    // not shift later samples.
    head_ = (head_ + have) % cap;
    size_ -= have;
}

ORVAecNrEngine::ORVAecNrEngine() {
    const aecnr_Config cfg = {2048, 128};
    const int32_t need = aecnr_GetMemSize(&cfg);
    // A size query that yields zero or less falls back to kBlockBytes; a larger need wins over it.
    const size_t bytes = std::max<size_t>(kBlockBytes, need > 0 ? static_cast<size_t>(need) : 0);
    block.reset(new uint8_t[bytes]());
    aecnr_Create(&state, block.get(), nullptr, nullptr, &cfg);
    // With no state, Engine() stays null: the parameter calls then fail and Process delivers
    // silence.
    if (state == nullptr) return;
    state->hop = 128;
    state->frameConfig = &aecnr_FrameSet256;
    aecnr_SetupBands(state);
    // The defaults call builds the FFT plan inside the block, resets the filter and marks the
    // canceller ready. It returns an error when the memory was laid out for another block or
    // partition count, and aecnr_Init is then skipped.
    if (aecnr_AecSetDefaults(state->aec) == ORV_OK) aecnr_Init(state);
}

const char* ORVTech_AECNR::Name() {
    return kName;
}

bool ORVTech_AECNR::Create(const char* name, IORVDSP** out) {
    *out = nullptr;
    if (name == nullptr || std::strcmp(name, kName) != 0) return false;
    *out = new ORVTech_AECNR();
    return *out != nullptr;
}

ORVTech_AECNR::ORVTech_AECNR()
    : mic1Queue_(kQueueCapacity),
      mic2Queue_(kQueueCapacity),
      referenceQueue_(kQueueCapacity),
      outputQueue_(kQueueCapacity),
      engine_(new ORVAecNrEngine()) {}

ORVTech_AECNR::~ORVTech_AECNR() = default;

uint32_t ORVTech_AECNR::GetFixedParameterDescriptors(const ORVParamDescriptor** out) {
    // The row has static storage, so the caller must not free it; a null out just asks for the
    // count.
    if (out != nullptr) *out = &kEnableRow;
    return 1;
}

// Any key containing the enable key addresses the switch (hosts may decorate keys).
bool ORVTech_AECNR::SetParameter(const char* key, int32_t value) {
    if (!IsEnableKey(key) || Engine() == nullptr) return false;
    // The switch lives in the engine, which the constructor builds and Initialize leaves alone, so
    // it can be set before Initialize and survives a second one.
    Engine()->aecEnable = value != 0 ? 1u : 0u;
    return true;
}

bool ORVTech_AECNR::GetParameter(const char* key, int32_t* value) {
    if (!IsEnableKey(key) || value == nullptr || Engine() == nullptr) return false;
    *value = Engine()->aecEnable != 0 ? 1 : 0;
    return true;
}

bool ORVTech_AECNR::Initialize(uint32_t channels, uint32_t sampleRate) {
    // The new capture opens its stream before the old one is stopped and released.
    std::unique_ptr<ORVLoopbackCapture> capture;
    // A failure returns before any member changes, so an earlier capture and its queued audio stay
    // usable.
    try {
        capture.reset(new ORVLoopbackCapture(sampleRate));
    } catch (...) {
        return false;
    }
    capture_ = std::move(capture);
    // One or two channels of priming: any count beyond 2 aligns as 2, none as 1.
    channelFactor_ = std::min<uint32_t>(std::max<uint32_t>(channels, 1u), 2u);
    mic1Queue_.Clear();
    mic2Queue_.Clear();
    referenceQueue_.Clear();
    outputQueue_.Clear();
    // The microphones always get 256 zeros, while the reference gets 128 or 256. With a factor of
    // 1 the far end therefore reaches the engine 128 samples earlier relative to the microphones
    // than with 2.
    mic1Queue_.Push(nullptr, kPriming);
    mic2Queue_.Push(nullptr, kPriming);
    referenceQueue_.Push(nullptr, kBlock * channelFactor_);
    // Packets of an earlier stream have its rate and channel count.
    packetQueue_.clear();
    firstProcess_ = true;
    if (capture_->audioClient != nullptr) capture_->audioClient->Start();
    return true;
}

void ORVTech_AECNR::TrimBacklog(uint64_t keepFrames) {
    uint64_t frames = 0;
    for (const ORVLoopbackPacket& p : packetQueue_)
        frames += (p.samples.size() - p.consumed) / p.channels;
    // Oldest frames go first. With packets of 1000 and 3000 frames and 2176 to keep, drop is 1824:
    // the first packet is removed and the second skips 824 frames.
    uint64_t drop = frames > keepFrames ? frames - keepFrames : 0;
    while (drop > 0 && !packetQueue_.empty()) {
        ORVLoopbackPacket& p = packetQueue_.front();
        const uint64_t have = (p.samples.size() - p.consumed) / p.channels;
        if (have <= drop) {
            drop -= have;
            packetQueue_.pop_front();
        } else {
            // consumed counts interleaved samples, not frames, hence the factor.
            p.consumed += drop * p.channels;
            drop = 0;
        }
    }
}

// Appends exactly n reference samples: captured far end (mean of its first two channels) when
// at least n frames are queued, else silence with the packets kept for later.
void ORVTech_AECNR::PullReference(uint32_t n) {
    uint64_t frames = 0;
    for (const ORVLoopbackPacket& p : packetQueue_)
        frames += (p.samples.size() - p.consumed) / p.channels;
    // Holds one slice, so n must not exceed kBlock; Process guarantees this by its slicing.
    float mono[kBlock];
    if (frames >= n) {
        uint32_t filled = 0;
        while (filled < n && !packetQueue_.empty()) {
            ORVLoopbackPacket& p = packetQueue_.front();
            const uint32_t ch = p.channels;
            const uint64_t have = (p.samples.size() - p.consumed) / ch;
            // A slice may span packets: for n = 128 and 50 frames left in the front packet, k is
            // 50 and then up to 78 from the next.
            const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n - filled, have));
            const float* x = p.samples.data() + p.consumed;
            for (uint32_t i = 0; i < k; ++i) {
                const float a = Clean(x[static_cast<size_t>(i) * ch]);
                mono[filled + i] =
                    ch == 1 ? a : (a + Clean(x[static_cast<size_t>(i) * ch + 1])) * 0.5f;
            }
            p.consumed += static_cast<uint64_t>(k) * ch;
            filled += k;
            // A trailing partial frame can never be used.
            if (p.samples.size() - p.consumed < ch) packetQueue_.pop_front();
        }
        referenceQueue_.Push(mono, filled);
        // After a full pull n is 0 and the final push adds nothing; otherwise it is untouched and
        // the push adds n zeros.
        n -= filled;
    }
    referenceQueue_.Push(nullptr, n);
}

bool ORVTech_AECNR::Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                            ORVProcessCallback* cb) {
    if (capture_ == nullptr || in == nullptr) return false;

    // The first two members by position; a single member feeds both microphones.
    ORVChannelBuffer* inputs[2] = {nullptr, nullptr};
    ORVChannelBuffer* outputs[2] = {nullptr, nullptr};
    int count = 0;
    ORVWalkChannels(in, [&](ORVChannelBuffer* m) {
        if (count < 2) inputs[count] = m;
        ++count;
    });
    if (inputs[1] == nullptr) inputs[1] = inputs[0];
    count = 0;
    ORVWalkChannels(out, [&](ORVChannelBuffer* m) {
        if (count < 2) outputs[count] = m;
        ++count;
    });
    const float* m1 = inputs[0]->data;
    const float* m2 = inputs[1]->data;
    // Tested before anything is drained or queued, so a refused block leaves the queues and their
    // alignment unchanged.
    if ((m1 != nullptr && !ORVSamplesFinite(m1, frames)) ||
        (m2 != nullptr && !ORVSamplesFinite(m2, frames))) {
        return false;
    }
    float* o1 = outputs[0] != nullptr ? outputs[0]->data : nullptr;
    float* o2 = outputs[1] != nullptr ? outputs[1]->data : nullptr;

    try {
        if (!capture_->Drain(packetQueue_)) return false;
    } catch (...) {
        return false;
    }
    if (firstProcess_) {
        // What the stream captured before the first block would stay as extra echo delay.
        packetQueue_.clear();
        firstProcess_ = false;
    }
    // Trimming bounds the far-end delay that builds up when capture outruns the host: for 480
    // frames at most 2528 stay queued.
    TrimBacklog(static_cast<uint64_t>(frames) + kBacklogFrames);

    aecnr_State* engine = Engine();
    // The engine's arithmetic only: the capture calls above and the host callback below run
    // in the host's own floating-point mode.
    {
        const orv_DenormalScope fpmode;
        for (uint32_t pos = 0; pos < frames; pos += kBlock) {
            const uint32_t n = std::min(kBlock, frames - pos);
            // Both microphones are copied before the outputs at the same position are written, so
            // a host may process in place.
            mic1Queue_.Push(m1 != nullptr ? m1 + pos : nullptr, n);
            mic2Queue_.Push(m2 != nullptr ? m2 + pos : nullptr, n);
            PullReference(n);
            // With a factor of 2 the loop aims for two slices of output and so keeps a reserve: on
            // a first slice of 128 it runs the engine twice, and 128 samples remain after the pop.
            // With 1 it runs once and none remain.
            while (outputQueue_.Size() < n * channelFactor_ && mic1Queue_.Size() >= kBlock &&
                   referenceQueue_.Size() >= kBlock) {
                mic1Queue_.Pop(mic1_, kBlock);
                mic2Queue_.Pop(mic2_, kBlock);
                referenceQueue_.Pop(far_, kBlock);
                if (engine != nullptr) {
                    aecnr_Process(engine, mic1_, mic2_, block_, far_);
                } else {
                    std::fill(block_, block_ + kBlock, 0.0f);
                }
                outputQueue_.Push(block_, kBlock);
            }
            if (o1 != nullptr) {
                outputQueue_.Pop(o1 + pos, n);
                // Copied rather than popped again, since a second pop would take the next samples;
                // equal pointers are skipped because memcpy must not overlap.
                if (o2 != nullptr && o2 != o1) std::memcpy(o2 + pos, o1 + pos, n * sizeof(float));
            } else if (o2 != nullptr) {
                outputQueue_.Pop(o2 + pos, n);
            } else {
                // Output nobody wants is still removed, or the queue would stay full enough to
                // stop the engine loop while the microphone queues fill up.
                outputQueue_.Pop(nullptr, n);
            }
        }
    }

    if (cb != nullptr && cb->fn != nullptr && o1 != nullptr) {
        // The record is on the stack and valid only during the call; its data is the first output
        // buffer itself, not a copy.
        ORVChannelBuffer side = {o1, kSideChannel, 0, nullptr};
        cb->fn(&side, frames, cb->context);
    }
    return true;
}
