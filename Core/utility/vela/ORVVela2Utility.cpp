// ORVVela2Utility: the flagship process's narrower parameter set over the full flagship utility.
#include "utility/vela/ORVVela2Utility.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/vela3d/vela3d.h"
#include "utility/ORVTechInfo.h"
#include "utility/vela/ORVVela3DUtility.h"

namespace {

// Left out of the published table but still set from inside: the Sayla keys through the SY
// controls, and several others through kFixed. The list must hold exactly kHiddenCount strings,
// because a missing one would leave a null pointer that InList passes to strcmp.
const char* const kHidden[ORVVela2Utility::kHiddenCount] = {
    "VELA3D-Lenza Level",
    "VELA3D-Sayla Enable",
    "VELA3D-Sayla Level",
    "VELA3D-RXHP Sayla Enable",
    "VELA3D-RXHP Sayla Level",
    "VELA3D-Space HPF Cutoff Freq",
    "VELA3D-Tone Enable",
    "VELA3D-Tone Input Gain",
    "VELA3D-Tone Bass Gain",
    "VELA3D-Tone Treble Gain",
    "VELA3D-Voxa Enable",
    "VELA3D-Voxa Clarity Level",
    "VELA3D-Voxa Process Level",
    "VELA3D-Master Volume Enable",
    "VELA3D-Master Volume Volume Step",
    "VELA3D-Master Volume L/R Balance",
    "VELA3D-Master Volume Output Mute",
};

// The one control "VELA-SY Enable" / "VELA-SY Level" drives all of these. The two KIXHDX
// Lenza parameters stay published beside it.
const char* const kSaylaEnableKeys[] = {"VELA3D-Sayla Enable", "VELA3D-RXHP Sayla Enable",
                                        "VELA3D-KIXHDX Lenza Enable"};
// One entry longer than the enable list: "VELA3D-Lenza Level" follows the SY level but has no
// enable key of its own here.
const char* const kSaylaLevelKeys[] = {"VELA3D-Lenza Level", "VELA3D-Sayla Level",
                                       "VELA3D-RXHP Sayla Level", "VELA3D-KIXHDX Lenza Level"};
// Upper limits for the target lists in CollectSaylaTargets, 3 and 4 with the keys above.
constexpr size_t kSaylaEnableMax = sizeof kSaylaEnableKeys / sizeof kSaylaEnableKeys[0];
constexpr size_t kSaylaLevelMax = sizeof kSaylaLevelKeys / sizeof kSaylaLevelKeys[0];

// These are compared with the inner utility's own keys, before translation, so they carry the
// "VELA3D-" prefix and not the published "VELA-" one.
constexpr char kProcessEnableKey[] = "VELA3D-Process Enable";
constexpr char kLvhdLevelKey[] = "VELA3D-LVHD Level";
constexpr char kVivraLevelKey[] = "VELA3D-Vivra Level";
constexpr char kBoostOffsetKey[] = "VELA3D-Hard Limiter Boost Offset";
// The inner range is -42 .. 30 dB; the flagship process offers only +-12 dB.
constexpr float kBoostOffsetMin = -12.0f;
constexpr float kBoostOffsetMax = 12.0f;

// Custom speaker sizes and the custom space high-pass cut-off are what the flagship process
// runs with; its hosts reach those frequencies only through the custom-value parameters.
const struct {
    // Looked up among all inner parameters, hidden ones included.
    const char* innerKey;
    // Sent when enumKey is null or no item with that key is found.
    uint32_t value;
    // Names the wanted item by key, so the setting still finds it if the inner utility reorders
    // its list.
    const char* enumKey;
} kFixed[ORVVela2Utility::kFixedCount] = {
    {"VELA3D-Space HPF Cutoff Freq", 0, "VELA3D-Custom Freq"},
    {"VELA3D-Tone Enable", 0, nullptr},
    {"VELA3D-Voxa Enable", 0, nullptr},
    {"VELA3D-Master Volume Enable", 0, nullptr},
    {"VELA3D-LVHD Speaker Audio Size", 0, "VELA3D-Custom Size"},
    {"VELA3D-LVHD Speaker Analysis Size", 0, "VELA3D-Custom Size"},
};

// Offsets from ownBase_, in the order in which OwnRecords pushes its records. With 40 mirrored
// parameters kSyEnable, offset 3, would be parameter 43. A new entry must go to the same place in
// both.
enum OwnParam : uint32_t {
    kSyMaxLevel,
    kLvhdMaxLevel,
    kVivraMaxLevel,
    kSyEnable,
    kSyLevel,
    kLeftOutputGain,
    kRightOutputGain,
    kLvhdBoostEnable,
    kLvhdBoostSplit
};

// Takes key before label, the reverse of ORVMakeUtilParam, and swaps the two in the call.
ORVUtilParam OwnRecord(const char* key, const char* label, ORVUtilValue min, ORVUtilValue max,
                       ORVUtilValue step, ORVUtilValue def, uint32_t flags) {
    return ORVMakeUtilParam(label, key, min, max, step, def, flags);
}

// Built once per library lifetime. The defaults only describe: a new utility starts from its
// field values, not from these.
const std::vector<ORVUtilParam>& OwnRecords() {
    static const std::vector<ORVUtilParam> records = [] {
        using V = ORVUtilValue;
        // The number of pushes must equal kOwnCount, the bound that setter and getter test
        // against. Their order must be that of OwnParam.
        std::vector<ORVUtilParam> r;
        r.reserve(ORVVela2Utility::kOwnCount);
        r.push_back(OwnRecord("VELA-SY Max Level", "SY Level Max (%)", V::Float(0.1f),
                              V::Float(1.0f), V::Float(0.01f), V::Float(1.0f), 0));
        r.push_back(OwnRecord("VELA-LVHD Max Level", "LVHD Level Max (%)", V::Float(0.1f),
                              V::Float(1.0f), V::Float(0.01f), V::Float(1.0f), 0));
        r.push_back(OwnRecord("VELA-Vivra Max Level", "Viv Level Max (%)", V::Float(0.1f),
                              V::Float(1.0f), V::Float(0.01f), V::Float(1.0f), 0));
        r.push_back(OwnRecord("VELA-SY Enable", "SY Enable", V::Int(0), V::Int(1), V::Int(1),
                              V::Int(1), ORV_PARAM_SWITCH));
        r.push_back(OwnRecord("VELA-SY Level", "SY Level", V::Float(0.0f), V::Float(1.0f),
                              V::Float(0.01f), V::Float(0.4f), 0));
        r.push_back(OwnRecord("VELA-Left Output Gain", "Left Output Gain (dB)", V::Float(-42.0f),
                              V::Float(0.0f), V::Float(0.1f), V::Float(0.0f), ORV_PARAM_DECIBEL));
        r.push_back(OwnRecord("VELA-Right Output Gain", "Right Output Gain (dB)", V::Float(-42.0f),
                              V::Float(0.0f), V::Float(0.1f), V::Float(0.0f), ORV_PARAM_DECIBEL));
        r.push_back(OwnRecord("VELA-LVHD Boost Enable", "LVHD Boost Enable", V::Int(0), V::Int(1),
                              V::Int(1), V::Int(1), ORV_PARAM_SWITCH));
        r.push_back(OwnRecord("VELA-LVHD Boost Split", "LVHD Boost Split", V::Float(0.0f),
                              V::Float(1.0f), V::Float(0.01f), V::Float(1.0f), 0));
        return r;
    }();
    return records;
}

// Compares whole keys, so "VELA3D-Sayla Level" does not match "VELA3D-RXHP Sayla Level".
bool InList(const char* key, const char* const* list, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (std::strcmp(key, list[i]) == 0) return true;
    }
    return false;
}

// Replaces the first occurrence of what in s.
bool ReplaceFirst(std::string& s, const char* what, const char* with) {
    const size_t at = s.find(what);
    if (at == std::string::npos) return false;
    s.replace(at, std::strlen(what), with);
    return true;
}

// Writes a float into the payload and leaves the tag as it is.
void SetFloatPayload(ORVUtilValue& v, float f) {
    std::memcpy(v.payload, &f, sizeof f);
}

float Clamp(float x, float lo, float hi) {
    return x > hi ? hi : (x < lo ? lo : x);
}

// The flagship utility as the inner utility of the flagship process.
class ORVVela3DInner final : public ORVVela2Inner {
public:
    IORVTechUtility& Utility() override { return utility_; }
    // Passes the pointer on untested. ORVVela2Utility stops a null pointer before it gets here.
    void GetAdaptiveState(ORVVela3DAdaptiveState* out) override { utility_.GetAdaptiveState(out); }
    void SetAdaptiveState(const ORVVela3DAdaptiveState* in) override {
        utility_.SetAdaptiveState(in);
    }
    bool Ready() override { return utility_.Chain() != nullptr; }
    // The chain's own switch: the parameter would rebuild the whole controls record.
    bool ProcessEnabled(uint32_t) override {
        // The null test comes first, so a utility without a chain counts as disabled, and
        // ProcessImpl then leaves the output gains off.
        return utility_.Chain() != nullptr && utility_.Chain()->enable != 0;
    }

private:
    ORVVela3DUtility utility_;
};

}  // namespace

// Derives effective from user, maximum, split and boost, and must run after any of them changes.
// The split divides the range at maximum * split: boost on maps the user level to the upper part,
// boost off to the lower. With maximum 0.8, split 0.5 and level 0.5 the floor is 0.4, so boost on
// gives 0.4 * 0.5 + 0.4 = 0.6 and boost off gives 0.4 * 0.5 = 0.2.
void ORVScaledLevel::Recompute() {
    const float x = user.GetFloat();
    float e;
    // At split 1 the floor would equal the maximum, and boost on would give the maximum for every
    // level. That case therefore ignores boost and only scales: maximum 0.8 and level 0.5 give
    // 0.4.
    if (split < 1.0f) {
        const float floor = maximum * split;
        e = boost != 0 ? (maximum - floor) * x + floor : floor * x;
    } else {
        e = maximum * x;
    }
    effective.SetFloat(e);
}

// user keeps the value as the host sent it, because GetParameterImpl hands it back. Only effective
// carries the scaling.
void ORVScaledLevel::SetUserValue(const ORVUtilValue& value) {
    user = value;
    Recompute();
}

// Limits the maximum to 0.1 to 1.0, so 1.5 becomes 1.0 and 0.05 becomes 0.1. The user level is
// left alone: at split 1 a level of 0.5 runs as 0.2 under a maximum of 0.4 and returns to 0.5 once
// the maximum is 1 again. Nothing is sent to the inner utility here; the caller does that.
void ORVScaledLevel::SetMaximum(const ORVUtilValue& value) {
    float m = value.GetFloat();
    if (m > 1.0f) m = 1.0f;
    // A NaN fails both tests and would otherwise stay.
    if (!(m >= 0.1f)) m = 0.1f;
    maximum = m;
    Recompute();
}

// ---------------------------------------------------------------------------------------------

ORVVela2Utility::ORVVela2Utility()
    : ORVVela2Utility(std::unique_ptr<ORVVela2Inner>(new ORVVela3DInner())) {}

// Reads info, block size and parameter list from the inner utility, so inner must not be null. The
// list is read only here, and a parameter added to the inner utility later would not appear. The
// fixed settings are merely noted with unresolved indices; they are looked up and applied at the
// first accepted rate.
ORVVela2Utility::ORVVela2Utility(std::unique_ptr<ORVVela2Inner> inner) : inner_(std::move(inner)) {
    for (uint32_t i = 0; i < kFixedCount; ++i) {
        fixed_[i] = {kFixed[i].innerKey, kUnresolved, kFixed[i].value, kFixed[i].enumKey,
                     kUnresolved};
    }
    InitInfo();
    ORVUtilValue blockSize;
    if (Inner().GetInfo(ORV_INFO_BLOCK_SIZE, &blockSize)) SetBlockSizeAttribute(blockSize);
    BuildParameterTable();
}

ORVVela2Utility::~ORVVela2Utility() = default;

const char* const* ORVVela2Utility::HiddenKeys() {
    return kHidden;
}

// Each replacement works on the result of the one before and touches only the first match. A
// parameter key "VELA3D-DSGN-Left Peq 1" becomes "VELA-DSGN-Left Peq 1", then "VELA-Left Peq 1",
// then "VELA-PEQ Left 1". In an enumeration key "DSGN-" turns into "VELA-" instead of vanishing.
std::string ORVVela2Utility::TranslateKey(const std::string& key, bool isEnumKey, bool* changed) {
    std::string s = key;
    bool any = ReplaceFirst(s, "VELA3D-", "VELA-");
    // The call stands to the left of || so that it runs even when an earlier replacement
    // succeeded. With the operands swapped, any == true would skip it.
    any = ReplaceFirst(s, "DSGN-", isEnumKey ? "VELA-" : "") || any;
    any = ReplaceFirst(s, "Left Peq ", "PEQ Left ") || any;
    any = ReplaceFirst(s, "Right Peq ", "PEQ Right ") || any;
    if (changed != nullptr) *changed = any;
    return s;
}

void ORVVela2Utility::InitInfo() {
    IORVTechUtility& in = Inner();
    // An attribute that is absent or of another type gives an empty string here and 0 in the next
    // helper, so InitInfo needs no error path.
    auto text = [&in](int32_t attribute) {
        ORVUtilValue v;
        return in.GetInfo(attribute, &v) && v.IsString() ? std::string(v.GetString())
                                                         : std::string();
    };
    auto number = [&in](int32_t attribute) {
        ORVUtilValue v;
        return in.GetInfo(attribute, &v) && v.IsInt() ? static_cast<uint32_t>(v.GetInt()) : 0u;
    };
    ORVTechInfo info;
    info.name = "ORV Vela";
    info.shortName = "Vela";
    info.version = text(ORV_INFO_VERSION).c_str();
    info.libraryVersion = text(ORV_INFO_LIBRARY_VERSION).c_str();
    info.inputChannels = number(ORV_INFO_INPUT_CHANNELS);
    info.outputChannels = number(ORV_INFO_OUTPUT_CHANNELS);
    info.aux7 = number(ORV_INFO_AUX7);
    info.inputFrames = number(ORV_INFO_INPUT_FRAMES);
    info.aux9 = number(ORV_INFO_AUX9);
    // Every block leaves the chain with as many frames as it came in with; an inner utility
    // that names no output size gets the input size.
    info.outputFrames = number(ORV_INFO_OUTPUT_FRAMES);
    if (info.outputFrames == 0) info.outputFrames = info.inputFrames;
    SetInfo(info);

    uint32_t rate = 0;
    // Copying both lists makes this utility offer the same rates and formats as the inner one, in
    // the same order.
    for (int32_t i = 0; in.GetSampleRate(i, &rate); ++i) AddSampleRate(rate);
    ORVUtilFormat format{};
    for (int32_t i = 0; in.GetSampleFormat(i, &format); ++i) AddFormat(format);
}

// Stores inner indices, since some of these parameters are hidden and have no outer index. If the
// inner utility lacks one of the keys, the list is simply shorter.
void ORVVela2Utility::CollectSaylaTargets(uint32_t innerIndex, const char* key) {
    if (InList(key, kSaylaEnableKeys, kSaylaEnableMax) &&
        saylaEnableTargets_.size() < kSaylaEnableMax) {
        saylaEnableTargets_.push_back(innerIndex);
    }
    if (InList(key, kSaylaLevelKeys, kSaylaLevelMax) &&
        saylaLevelTargets_.size() < kSaylaLevelMax) {
        saylaLevelTargets_.push_back(innerIndex);
    }
}

// Works in two passes: the first picks the parameters to publish, the second builds their records.
// indexMap_ leads from outer to inner index. If inner parameter 1 of three is hidden, indexMap_ is
// {0, 2}, ownBase_ becomes 2 and the first own parameter gets index 2.
void ORVVela2Utility::BuildParameterTable() {
    IORVTechUtility& in = Inner();
    const uint32_t n = in.GetParameterCount();

    std::vector<std::string> innerKeys;
    for (uint32_t i = 0; i < n; ++i) {
        ORVUtilValue key;
        // A parameter without a text key is skipped and gets no outer index, which is why later
        // code must go through indexMap_ instead of using an index directly.
        if (in.GetParameterInfo(i, ORV_ATTR_KEY, &key) != ORV_OK || !key.IsString()) continue;
        // Has to come before the hidden test, because most of the Sayla targets are hidden and
        // would otherwise never be collected.
        CollectSaylaTargets(i, key.GetString());
        if (InList(key.GetString(), kHidden, kHiddenCount)) continue;
        indexMap_.push_back(i);
        innerKeys.emplace_back(key.GetString());
    }

    const size_t mirrored = indexMap_.size();
    // The records point into these lists, so they are sized once and never grow.
    itemLists_.assign(mirrored, {});
    records_.reserve(mirrored + kOwnCount);
    for (size_t k = 0; k < mirrored; ++k) {
        const uint32_t ii = indexMap_[k];
        const std::string& innerKey = innerKeys[k];
        ORVUtilParam r;
        ORVUtilValue v;
        if (in.GetParameterInfo(ii, ORV_ATTR_LABEL, &v) == ORV_OK && v.IsString())
            r.label = v.GetString();
        r.key = TranslateKey(innerKey, false).c_str();
        if (in.GetParameterInfo(ii, ORV_ATTR_FLAGS, &v) == ORV_OK)
            r.flags = static_cast<uint32_t>(v.GetInt());
        if (in.GetParameterInfo(ii, ORV_ATTR_GROUP, &v) == ORV_OK)
            r.group = static_cast<uint32_t>(v.GetInt());
        in.GetParameterInfo(ii, ORV_ATTR_MIN, &r.min);
        in.GetParameterInfo(ii, ORV_ATTR_MAX, &r.max);
        in.GetParameterInfo(ii, ORV_ATTR_STEP, &r.step);
        in.GetParameterInfo(ii, ORV_ATTR_DEFAULT, &r.defaultValue);
        // Changes the limits of the published record only. Step and default stay as the inner
        // utility gave them.
        if (innerKey == kBoostOffsetKey) {
            SetFloatPayload(r.min, kBoostOffsetMin);
            SetFloatPayload(r.max, kBoostOffsetMax);
        }
        if (in.GetParameterInfo(ii, ORV_ATTR_ENUM_COUNT, &v) == ORV_OK && v.GetInt() > 0) {
            const int32_t count = v.GetInt();
            std::vector<ORVUtilEnumItem>& items = itemLists_[k];
            ORVUtilEnumItem item;
            for (int32_t j = 0; j < count && in.GetEnumItem(ii, j, &item) == ORV_OK; ++j) {
                // Only the published copy is translated. ResolveFixedSettings asks the inner
                // utility again and so compares untranslated item keys.
                item.key = TranslateKey(item.key.str(), true).c_str();
                items.push_back(item);
            }
            // The record never names more items than it points to.
            r.enumCount = static_cast<uint32_t>(items.size());
            r.items = items.empty() ? nullptr : items.data();
        }
        if (processEnableInner_ == kUnresolved && innerKey == kProcessEnableKey)
            processEnableInner_ = ii;
        // Both indices are kept. The outer one lets setter and getter recognise this level, and
        // the inner one is where a new maximum sends the rescaled level. The first matching key
        // wins.
        if (vivraLevelInner_ == kUnresolved && innerKey == kVivraLevelKey) {
            vivraLevelInner_ = ii;
            vivraLevelOuter_ = static_cast<uint32_t>(k);
        }
        if (lvhdLevelInner_ == kUnresolved && innerKey == kLvhdLevelKey) {
            lvhdLevelInner_ = ii;
            lvhdLevelOuter_ = static_cast<uint32_t>(k);
        }
        records_.push_back(r);
    }

    // Splits the index range: below it are mirrored parameters, from it on the own ones.
    ownBase_ = static_cast<uint32_t>(mirrored);
    const std::vector<ORVUtilParam>& own = OwnRecords();
    records_.insert(records_.end(), own.begin(), own.end());
    // The table is handed over as a pointer into records_, so the vector must not grow or be
    // reassigned after this.
    SetParameterTable(records_.data(), static_cast<uint32_t>(records_.size()));
}

// Turns the keys of the fixed settings into inner indices, once. A key that is not found stays
// kUnresolved, and ApplyDefaults passes over it.
void ORVVela2Utility::ResolveFixedSettings() {
    IORVTechUtility& in = Inner();
    const uint32_t n = in.GetParameterCount();
    for (FixedSetting& f : fixed_) {
        for (uint32_t i = 0; i < n && f.innerIndex == kUnresolved; ++i) {
            ORVUtilValue key;
            if (in.GetParameterInfo(i, ORV_ATTR_KEY, &key) == ORV_OK && key.IsString() &&
                std::strcmp(key.GetString(), f.innerKey) == 0) {
                f.innerIndex = i;
            }
        }
        // Without an item key the plain value is used, so there is no list to search.
        if (f.innerIndex == kUnresolved || f.enumKey == nullptr) continue;
        ORVUtilValue count;
        if (in.GetParameterInfo(f.innerIndex, ORV_ATTR_ENUM_COUNT, &count) != ORV_OK) continue;
        ORVUtilEnumItem item;
        for (int32_t j = 0; j < count.GetInt(); ++j) {
            if (in.GetEnumItem(f.innerIndex, j, &item) == ORV_OK && item.key == f.enumKey) {
                // Keeps the item's position in the list, not the value stored in the item; the
                // position is what ApplyDefaults sends.
                f.enumIndex = static_cast<uint32_t>(j);
                break;
            }
        }
    }
    fixedResolved_ = true;
}

void ORVVela2Utility::ApplyDefaults() {
    if (!fixedResolved_) ResolveFixedSettings();
    for (const FixedSetting& f : fixed_) {
        if (f.innerIndex == kUnresolved) continue;
        // "VELA3D-Tone Enable" has no item key and is sent 0. If "VELA3D-Custom Size" stands at
        // position 11 of a speaker size list, 11 is sent for that setting; if it is not in the
        // list, the 0 from the table is.
        const uint32_t value = f.enumIndex != kUnresolved ? f.enumIndex : f.value;
        SetInner(f.innerIndex, ORVUtilValue::Int(static_cast<int32_t>(value)));
    }
}

// Takes an inner index, so it reaches hidden parameters as well. An unresolved index is refused
// here, which spares callers the test. The inner utility's changed flag is dropped and does not
// reach the host.
int32_t ORVVela2Utility::SetInner(uint32_t innerIndex, const ORVUtilValue& value) {
    if (innerIndex == kUnresolved) return ORV_ERR_UNSUPPORTED;
    bool changed = false;
    return Inner().SetParameter(innerIndex, &value, &changed);
}

// The state is remembered in saylaEnable_, from which it is read back; the targets are not asked.
// With no targets found, only the field changes.
void ORVVela2Utility::SetSaylaEnable(bool on) {
    saylaEnable_ = on ? 1 : 0;
    for (uint32_t i : saylaEnableTargets_) SetInner(i, ORVUtilValue::Int(on ? 1 : 0));
}

// Expects the level already scaled by saylaLevel_. The KIXHDX Lenza level is also published by
// itself, so a host can set it apart from the others until the next call here overwrites it.
void ORVVela2Utility::SetSaylaLevel(float level) {
    for (uint32_t i : saylaLevelTargets_) SetInner(i, ORVUtilValue::Float(level));
}

int32_t ORVVela2Utility::SetSampleRateImpl(uint32_t sampleRate, bool* changed) {
    IORVTechUtility& in = Inner();
    const int32_t status = in.SetSampleRate(sampleRate, changed);
    ORVUtilValue blockSize;
    // Read again after every attempt, whatever its status, so that the published block size
    // follows the inner one.
    if (in.GetInfo(ORV_INFO_BLOCK_SIZE, &blockSize)) SetBlockSizeAttribute(blockSize);
    // After every accepted rate the forced values return, whatever the host set before. A
    // refused rate changes nothing, so sizes and cut-offs the host chose stay as they are.
    if (status == ORV_OK) {
        ApplyDefaults();
        // A later refused rate does not clear this, so blocks still go to the inner utility after
        // it.
        rateAccepted_ = true;
    }
    return status;
}

int32_t ORVVela2Utility::ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) {
    // Before the first accepted rate the fixed settings have not been applied, so no block may
    // reach the inner utility.
    if (!rateAccepted_) return ORV_ERR_UNSUPPORTED;
    IORVTechUtility& inner = Inner();
    const int32_t status = inner.Process(in, out);
    if (status != ORV_OK || out == nullptr || out->frames < 1) return status;

    // The output gains belong to the processed path; a disabled chain's bypass output is
    // handed on as the chain made it.
    if (processEnableInner_ == kUnresolved || !inner_->ProcessEnabled(processEnableInner_))
        return status;
    // An output with a single channel is handed on unscaled.
    if (out->channels >= 2 && out->data != nullptr) {
        const uint32_t maxCount = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
        // The scaling call takes a signed count. A frame count above 2147483647 is cut to that
        // value, as it would turn negative in the conversion.
        const int32_t n = static_cast<int32_t>(out->frames < maxCount ? out->frames : maxCount);
        // 0 dB converts to exactly 1, so a channel at that setting needs no pass over its samples.
        if (out->data[0] != nullptr && leftGain_ != 1.0f)
            common_ScaleFloats(out->data[0], n, leftGain_);
        if (out->data[1] != nullptr && rightGain_ != 1.0f)
            common_ScaleFloats(out->data[1], n, rightGain_);
    }
    return status;
}

// Mirrored parameters go to the inner utility, whose status and changed flag are returned. The own
// ones act through fields and SetInner; they return ORV_OK whatever the inner utility answered and
// leave *changed false.
int32_t ORVVela2Utility::SetParameterImpl(uint32_t index, const ORVUtilValue* value,
                                          bool* changed) {
    if (changed != nullptr) *changed = false;
    if (value == nullptr || index >= ownBase_ + kOwnCount) return ORV_ERR_UNSUPPORTED;

    if (index < ownBase_) {
        const ORVUtilValue* pass = value;
        // The two scaled levels record the host's value and pass on the effective one. With
        // maximum 0.8 and split 1, a level of 0.5 reaches the inner utility as 0.4.
        if (index == vivraLevelOuter_) {
            vivraLevel_.SetUserValue(*value);
            pass = &vivraLevel_.effective;
        } else if (index == lvhdLevelOuter_) {
            lvhdLevel_.SetUserValue(*value);
            pass = &lvhdLevel_.effective;
        }
        return Inner().SetParameter(indexMap_[index], pass, changed);
    }

    switch (index - ownBase_) {
        case kSyMaxLevel:
            // A new maximum changes the effective level though the host's level is the same, so
            // the result is sent at once. Otherwise the inner utility would run with the old level
            // until the next level change.
            saylaLevel_.SetMaximum(*value);
            SetSaylaLevel(saylaLevel_.effective.GetFloat());
            break;
        case kLvhdMaxLevel:
            lvhdLevel_.SetMaximum(*value);
            SetInner(lvhdLevelInner_, lvhdLevel_.effective);
            break;
        case kVivraMaxLevel:
            vivraLevel_.SetMaximum(*value);
            SetInner(vivraLevelInner_, vivraLevel_.effective);
            break;
        case kSyEnable:
            SetSaylaEnable(value->GetInt() != 0);
            break;
        case kSyLevel:
            saylaLevel_.SetUserValue(*value);
            SetSaylaLevel(saylaLevel_.effective.GetFloat());
            break;
        case kLeftOutputGain:
            // Kept here as a linear factor, about 0.501 for -6 dB, and applied by ProcessImpl
            // after the inner utility has run.
            leftGain_ = std::pow(10.0f, value->GetFloat() / 20.0f);
            break;
        case kRightOutputGain:
            rightGain_ = std::pow(10.0f, value->GetFloat() / 20.0f);
            break;
        case kLvhdBoostEnable:
            // boost and split are written directly, without a setter that recomputes, so Recompute
            // must run before the effective level is sent.
            lvhdLevel_.boost = value->GetInt() != 0 ? 1 : 0;
            lvhdLevel_.Recompute();
            SetInner(lvhdLevelInner_, lvhdLevel_.effective);
            break;
        case kLvhdBoostSplit:
            lvhdLevel_.split = Clamp(value->GetFloat(), 0.0f, 1.0f);
            lvhdLevel_.Recompute();
            SetInner(lvhdLevelInner_, lvhdLevel_.effective);
            break;
        default:
            break;
    }
    return ORV_OK;
}

// Own parameters are read from this object's fields. Mirrored ones are read from the inner
// utility, apart from the two scaled levels.
int32_t ORVVela2Utility::GetParameterImpl(uint32_t index, ORVUtilValue* out) {
    if (out == nullptr || index >= ownBase_ + kOwnCount) return ORV_ERR_UNSUPPORTED;
    // Every byte handed back is defined, whatever fills it below.
    *out = ORVUtilValue();

    if (index < ownBase_) {
        // The inner utility is asked even for the scaled levels, so a refusal from it still
        // reaches the host.
        const int32_t status = Inner().GetParameter(indexMap_[index], out);
        if (status != ORV_OK) return status;
        // The two scaled levels read back what the host set, not what the chain runs with.
        if (index == vivraLevelOuter_)
            *out = vivraLevel_.user;
        else if (index == lvhdLevelOuter_)
            *out = lvhdLevel_.user;
        return ORV_OK;
    }

    switch (index - ownBase_) {
        case kSyMaxLevel:
            out->SetFloat(saylaLevel_.maximum);
            break;
        case kLvhdMaxLevel:
            out->SetFloat(lvhdLevel_.maximum);
            break;
        case kVivraMaxLevel:
            out->SetFloat(vivraLevel_.maximum);
            break;
        case kSyEnable:
            out->SetInt(saylaEnable_ != 0 ? 1 : 0);
            break;
        case kSyLevel:
            *out = saylaLevel_.user;
            break;
        case kLeftOutputGain:
            // Converted back from the linear factor, so the result can differ from the value sent
            // by a rounding error.
            out->SetFloat(20.0f * std::log10(leftGain_));
            break;
        case kRightOutputGain:
            out->SetFloat(20.0f * std::log10(rightGain_));
            break;
        case kLvhdBoostEnable:
            out->SetInt(lvhdLevel_.boost != 0 ? 1 : 0);
            break;
        case kLvhdBoostSplit:
            out->SetFloat(lvhdLevel_.split);
            break;
        default:
            break;
    }
    return ORV_OK;
}

// Mirrored parameters report the inner utility's state for their inner index; own ones always
// report 0.
int32_t ORVVela2Utility::GetParameterStateImpl(uint32_t index) {
    if (index < ownBase_) return Inner().GetParameterState(indexMap_[index]);
    return 0;
}

// Group numbers were copied unchanged from the inner records, so the inner utility can name them
// without a mapping.
bool ORVVela2Utility::GetGroupNameImpl(uint32_t group, char* out) {
    return Inner().GetGroupName(group, out);
}

// With a null pointer nothing is called and nothing is reported, as there is no status to return.
void ORVVela2Utility::GetAdaptiveState(ORVVela3DAdaptiveState* out) {
    if (out != nullptr) inner_->GetAdaptiveState(out);
}

void ORVVela2Utility::SetAdaptiveState(const ORVVela3DAdaptiveState* in) {
    if (in != nullptr) inner_->SetAdaptiveState(in);
}
