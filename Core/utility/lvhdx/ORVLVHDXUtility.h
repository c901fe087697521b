// ORVLVHDXUtility: the tuning utility of the extended bass process "ORV Lowvo HDX". It
// publishes twelve "LVHDX-" parameters and drives one extended bass engine (orv_lvhdx).
//
// Parameters (index: key, value type, what a set does):
//   0 Process Enable (int, switch)      engine enable := payload != 0
//   1 Input Gain (float dB)             engine input gain := 10^(dB/20) when it lies in 0 .. 1
//   2 Bypass Gain (float dB)            the same for the bypass gain
//   3 Mode (enumeration Mono 0, Stereo 1)            above 1: ORV_ERR_RANGE
//   4 Speaker Size (enumeration 40Hz 0 .. 600Hz 10, Custom 11)   above 11: ORV_ERR_RANGE
//   5 High Pass Order (int 1 .. 8)      other values are dropped
//   6 Dynamics Level (float 0 .. 1)     other values are dropped
//   7 Bass Level (float 0 .. 1)         the engine's own check
//   8 Custom Freq (int Hz)              stored as sent; the custom speaker is designed only
//                                       for 40 .. 600 Hz
//   9 .. 11 High Pass Ratio, Temporal Gain, Extended Bass Level (float)
//                                       stored as sent; designed only for 0 .. 1
// Apart from modes and speaker sizes, out-of-range values are dropped with ORV_OK; every range
// check refuses NaN. The constructor does not apply the table defaults: a fresh utility reads
// back the engine's own defaults with speaker size 3 (120 Hz).
//
// Contract:
//  - Rates 32000, 44100 and 48000 Hz. An accepted rate rebuilds the engine in its own memory
//    (settings and the custom speaker carry over, the long-term analysis starts again); any
//    other rate returns ORV_ERR_UNSUPPORTED and changes nothing. Until the first accepted rate
//    every block is refused (ORV_ERR_UNSUPPORTED, output untouched).
//  - Blocks of exactly 256 frames, two or more channels, 32-bit float in and out; the first two
//    input channels are copied to the first two output channels and processed there in place.
//    The output is 40 samples late on every path.
//  - The custom speaker record is always a valid design: the constructor designs it from
//    100 Hz and the default controls, and a design the controls or the frequency do not allow
//    leaves the last valid one in place.
//  - Adaptive state: the engine's 1232-byte block (ORV_LVHDX_ADAPTIVE_STATE_BYTES).
//  - Memory: the engine's three blocks are obtained once, in the constructor, and the workspace
//    is sized there too; nothing allocates afterwards. The constructor throws std::bad_alloc
//    when the engine cannot get its memory.
//  - Not thread-safe: one instance is driven from one thread at a time.
#ifndef ORV_LVHDX_UTILITY_H
#define ORV_LVHDX_UTILITY_H

#include <cstdint>
#include <vector>

#include "dsp/design/design_bass.h"
#include "utility/ORVTechInfo.h"
#include "utility/ORVTechUtility.h"

struct lvhdx_State;

enum : uint32_t {
    ORV_LVHDX_PARAM_COUNT = 12,
    ORV_LVHDX_ADAPTIVE_STATE_BYTES = 1232,
    ORV_LVHDX_CUSTOM_SPEAKER_SIZE = 11
};

enum ORVLVHDXParamIndex : uint32_t {
    ORV_LVHDX_PROCESS_ENABLE = 0,
    ORV_LVHDX_INPUT_GAIN = 1,
    ORV_LVHDX_BYPASS_GAIN = 2,
    ORV_LVHDX_MODE = 3,
    ORV_LVHDX_SPEAKER_SIZE = 4,
    ORV_LVHDX_HIGH_PASS_ORDER = 5,
    ORV_LVHDX_DYNAMICS_LEVEL = 6,
    ORV_LVHDX_BASS_LEVEL = 7,
    ORV_LVHDX_CUSTOM_FREQ = 8,
    ORV_LVHDX_HIGH_PASS_RATIO = 9,
    ORV_LVHDX_TEMPORAL_GAIN = 10,
    ORV_LVHDX_EXTENDED_BASS_LEVEL = 11
};

// What the utility keeps beside the engine: the custom speaker's design controls and the
// record designed from them, and the engine's scratch memory.
struct ORVLVHDXInstance {
    lvhdx_State* engine = nullptr;  // its memory belongs to the utility's allocation list
    int32_t customFreq = 100;
    float highPassRatio = 0.5f;
    float temporalGain = 0.33f;
    float extendedBassLevel = 0.8f;
    design_BassTuning customRecord = {};
    std::vector<float> workspace;
};

class ORVLVHDXUtility : public ORVTechUtility {
public:
    enum : uint32_t { kBlockFrames = 256 };
    // Frequencies the custom speaker is designed for.
    static constexpr int32_t kCustomMinHz = 40;
    static constexpr int32_t kCustomMaxHz = 600;

    ORVLVHDXUtility();
    ~ORVLVHDXUtility() override;
    ORVLVHDXUtility(const ORVLVHDXUtility&) = delete;
    ORVLVHDXUtility& operator=(const ORVLVHDXUtility&) = delete;

    // Null size: ORV_ERR_RANGE. Null block: *size := 1232. Otherwise *size must be at least
    // 1232 (else ORV_ERR_RANGE, nothing written) and the engine's state is written.
    virtual int32_t GetAdaptiveState(void* block, uint32_t* size);  // 25
    // A null block or fewer than 1232 bytes: ORV_ERR_RANGE, nothing changes.
    virtual int32_t SetAdaptiveState(const void* block, uint32_t size);  // 26

    // Designs the custom speaker from the four custom controls at the current rate. Controls
    // or a frequency the design does not allow, or a design that is not a usable filter, keep
    // the last valid record.
    void UpdateCustomSpeaker();

    // For the process and tests.
    bool Ready() const { return instance_.engine != nullptr; }
    uint32_t SampleRate() const { return sampleRate_; }
    const ORVTechInfo& Info() const { return info_; }
    const ORVLVHDXInstance& Instance() const { return instance_; }
    lvhdx_State* Engine() { return instance_.engine; }

protected:
    int32_t SetSampleRateImpl(uint32_t sampleRate, bool* changed) override;
    int32_t ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) override;
    int32_t SetParameterImpl(uint32_t index, const ORVUtilValue* value, bool* changed) override;
    int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) override;
    int32_t GetParameterStateImpl(uint32_t index) override;

private:
    void InitInfo();
    void BuildParameterTable();
    bool FormatListed(const ORVUtilFormat& format);

    ORVTechInfo info_;
    uint32_t sampleRate_ = 44100;
    ORVLVHDXInstance instance_;
};

#endif
