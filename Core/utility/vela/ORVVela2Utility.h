// ORVVela2Utility: the flagship process's utility. It owns the full flagship utility
// (ORVVela3DUtility) and publishes it in a narrower form:
//  - 17 inner parameters are hidden, 6 are forced to fixed values at every rate change;
//  - every other inner key is rewritten from its "VELA3D-"/"DSGN-" form into the "VELA-" form
//    (labels stay as they are) and one range is narrowed (Hard Limiter Boost Offset, +-12 dB);
//  - the LVHD and Vivra levels pass through a scaling stage (a maximum, and for LVHD a boost
//    split), and nine own parameters follow the mirrored ones: one control that drives the
//    Sayla enables and levels of several chain stages at once, three maxima, the LVHD boost
//    switch and split, and left and right output gains applied after the chain while the chain
//    is enabled.
// Processing, rate setup, group names, parameter states and adaptive state go to the inner
// utility. The table is built once per instance in the constructor (202 parameters over the
// real inner utility: 193 mirrored, then the 9 own ones). Processing allocates nothing of its
// own; blocks are refused until a sample rate has been accepted.
#ifndef ORV_VELA2_UTILITY_H
#define ORV_VELA2_UTILITY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dsp/common/orv_types.h"
#include "utility/ORVTechUtility.h"

// The 16-byte adaptive block of the flagship chain (defined with the inner utility).
struct ORVVela3DAdaptiveState;

// A level the host sets as 0..1 and the chain receives scaled (single precision):
//   split < 1, boost set:   effective = (maximum - maximum * split) * user + maximum * split
//   split < 1, boost clear: effective = maximum * split * user
//   split >= 1:             effective = maximum * user
struct ORVScaledLevel {
    ORVUtilValue user = ORVUtilValue::Float(0.0f);
    ORVUtilValue effective = ORVUtilValue::Float(0.0f);
    float maximum = 1.0f;
    float split = 1.0f;
    uint8_t boost = 0;

    void Recompute();
    void SetUserValue(const ORVUtilValue& value);
    // The maximum is kept within 0.1 .. 1.0.
    void SetMaximum(const ORVUtilValue& value);
};

// The wrapper's view of its inner utility: the utility interface and the chain's adaptive
// block. The flagship process uses ORVVela3DUtility; tests may wrap a stand-in.
class ORVVela2Inner {
public:
    virtual ~ORVVela2Inner() = default;
    virtual IORVTechUtility& Utility() = 0;
    virtual void GetAdaptiveState(ORVVela3DAdaptiveState* out) = 0;
    virtual void SetAdaptiveState(const ORVVela3DAdaptiveState* in) = 0;
    // False when the inner utility could not get the memory it needs to run.
    virtual bool Ready() { return true; }
    // Whether the inner chain processes (true) or passes its bypass output (false), read
    // once per block; `index` is the inner "Process Enable" parameter. This default reads the
    // parameter; an inner utility with the value in a field reads the field.
    virtual bool ProcessEnabled(uint32_t index) {
        ORVUtilValue v;
        return Utility().GetParameter(index, &v) == ORV_OK && v.GetInt() != 0;
    }
};

class ORVVela2Utility : public ORVTechUtility {
public:
    static constexpr uint32_t kOwnCount = 9;
    static constexpr uint32_t kHiddenCount = 17;
    static constexpr uint32_t kFixedCount = 6;
    static constexpr uint32_t kUnresolved = 0xFFFFFFFFu;

    // Over a new ORVVela3DUtility.
    ORVVela2Utility();
    // Over any inner utility with the flagship's inner keys.
    explicit ORVVela2Utility(std::unique_ptr<ORVVela2Inner> inner);
    ~ORVVela2Utility() override;

    // Applies the six fixed inner settings; the table defaults are not applied.
    void ApplyDefaults() override;

    virtual void GetAdaptiveState(ORVVela3DAdaptiveState* out);       // 25
    virtual void SetAdaptiveState(const ORVVela3DAdaptiveState* in);  // 26

    // False when the inner utility could not get the memory it needs; such a utility is not
    // handed to a host.
    bool Ready() const { return inner_->Ready(); }

    // The key as the host sees it: the first "VELA3D-" becomes "VELA-", then the first "DSGN-"
    // becomes "VELA-" in an enumeration-item key and is removed from a parameter key, then the
    // first "Left Peq " and "Right Peq " become "PEQ Left " and "PEQ Right ". *changed (may be
    // null) tells whether anything was replaced.
    static std::string TranslateKey(const std::string& key, bool isEnumKey,
                                    bool* changed = nullptr);

    // The inner key lists the wrapper acts on, in their fixed orders.
    static const char* const* HiddenKeys();  // kHiddenCount keys

    uint32_t OwnBase() const { return ownBase_; }
    // The inner index mirrored by outer index k (k < OwnBase()).
    uint32_t InnerIndex(uint32_t k) const { return indexMap_[k]; }
    float LeftGain() const { return leftGain_; }
    float RightGain() const { return rightGain_; }
    const std::vector<uint32_t>& SaylaEnableTargets() const { return saylaEnableTargets_; }
    const std::vector<uint32_t>& SaylaLevelTargets() const { return saylaLevelTargets_; }
    IORVTechUtility& Inner() { return inner_->Utility(); }

protected:
    int32_t SetSampleRateImpl(uint32_t sampleRate, bool* changed) override;
    int32_t ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) override;
    int32_t SetParameterImpl(uint32_t index, const ORVUtilValue* value, bool* changed) override;
    int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) override;
    int32_t GetParameterStateImpl(uint32_t index) override;
    bool GetGroupNameImpl(uint32_t group, char* out) override;

private:
    // One forced inner setting; the indices are found on first use.
    struct FixedSetting {
        const char* innerKey;
        uint32_t innerIndex;
        uint32_t value;
        const char* enumKey;  // null: value is the setting
        uint32_t enumIndex;
    };

    void InitInfo();
    void BuildParameterTable();
    void CollectSaylaTargets(uint32_t innerIndex, const char* key);
    void ResolveFixedSettings();
    void SetSaylaEnable(bool on);
    void SetSaylaLevel(float level);
    int32_t SetInner(uint32_t innerIndex, const ORVUtilValue& value);

    // Declared first so that it is destroyed after every other field.
    std::unique_ptr<ORVVela2Inner> inner_;
    std::vector<uint32_t> indexMap_;
    std::vector<ORVUtilParam> records_;
    std::vector<std::vector<ORVUtilEnumItem>> itemLists_;
    uint32_t ownBase_ = kUnresolved;
    uint8_t saylaEnable_ = 0;
    std::vector<uint32_t> saylaEnableTargets_;
    std::vector<uint32_t> saylaLevelTargets_;
    ORVScaledLevel lvhdLevel_;
    ORVScaledLevel vivraLevel_;
    ORVScaledLevel saylaLevel_;
    float leftGain_ = 1.0f;
    float rightGain_ = 1.0f;
    uint32_t processEnableInner_ = kUnresolved;
    uint32_t lvhdLevelInner_ = kUnresolved;
    uint32_t vivraLevelInner_ = kUnresolved;
    uint32_t lvhdLevelOuter_ = kUnresolved;
    uint32_t vivraLevelOuter_ = kUnresolved;
    FixedSetting fixed_[kFixedCount];
    bool fixedResolved_ = false;
    // Set once the inner utility has accepted a rate: before that the chain has no per-rate
    // setup and must not run.
    bool rateAccepted_ = false;
};

#endif
