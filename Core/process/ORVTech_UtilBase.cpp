// ORVTech_UtilBase: the host-interface rows, value conversion and calls over one tuning utility.
#include "process/ORVTech_UtilBase.h"

#include <cstring>

#include "dsp/common/orv_fpmode.h"
#include "dsp/common/orv_types.h"
#include "process/ORVChannelList.h"
#include "utility/ORVTechInfo.h"
#include "utility/ORVUtilConvert.h"

namespace {

// The step as a number, whatever its tag (an integer step divides like a float one).
float NumberOf(const ORVUtilValue& v) {
    return v.AsFloat();
}

// Both types hold the host integer as value times row.scale, so SetParameter divides by the scale
// and GetParameter multiplies by it. Decibel and plain integer rows pass through unscaled.
bool IsScaledType(uint32_t type) {
    return type == ORV_PARAM_PERCENT || type == ORV_PARAM_SCALED;
}

}  // namespace

// The pool has to exist before the derived constructor calls SetUtility, which clears it and fills
// it at once.
ORVTech_UtilBase::ORVTech_UtilBase() : pool_(new ORVStringPool()) {}

ORVTech_UtilBase::~ORVTech_UtilBase() = default;

void ORVTech_UtilBase::SetUtility(IORVTechUtility* utility) {
    // The rows always describe the attached utility.
    utility_ = utility;
    // Emptying the rows is what makes the call below rebuild them, because GetParameterDescriptors
    // builds only when descriptors_ is empty.
    descriptors_.clear();
    pool_->Clear();
    GetParameterDescriptors(nullptr);
}

// Works in two passes: the first makes one row per utility index and interns the texts, the second
// sets the enumKeys pointers. No index is skipped, so a row's position is also its utility index;
// SetParameter and the other accessors pass the result of FindDescriptor straight to the utility
// on that basis.
uint32_t ORVTech_UtilBase::BuildParameterDescriptors(IORVTechUtility* utility,
                                                     std::vector<ORVParamDescriptor>& rows,
                                                     ORVStringPool& pool) {
    rows.clear();
    pool.Clear();
    if (utility == nullptr) return 0;

    const uint32_t n = utility->GetParameterCount();
    rows.reserve(n);
    // Where each row's run of entry keys starts in the pool; the pointers are set once the
    // pool has stopped growing.
    std::vector<size_t> enumStart(n, 0);

    for (uint32_t i = 0; i < n; ++i) {
        // Whatever the utility does not answer keeps these starting values. A float parameter with
        // a step of 1 or more also keeps the integer type and the scale of 1.
        ORVParamDescriptor row = {nullptr, 0, 1, 0, 0, 0, 0, nullptr, ORV_PARAM_INT, 1.0f};

        ORVUtilValue key;
        utility->GetParameterInfo(i, ORV_ATTR_KEY, &key);
        // A key that is not a string still gets a text, so the row keeps its place and
        // FindDescriptor has something to compare.
        row.key = pool.Intern(key.IsString() ? key.GetString() : "");

        ORVUtilValue step, def;
        utility->GetParameterInfo(i, ORV_ATTR_STEP, &step);
        utility->GetParameterInfo(i, ORV_ATTR_DEFAULT, &def);
        const float stepValue = NumberOf(step);

        if (def.IsFloat()) {
            // The host counts in steps: a default of 1.5 with step 0.25 becomes 6, and the scale
            // below becomes 4, so 6 / 4 gives 1.5 back.
            row.defaultValue = ORVTruncToInt32(def.GetFloat() / stepValue);
            if (stepValue < 1.0f) {
                // Only a step equal to 0.01f is tagged as a percentage, where 0.5 is published as
                // 50; other steps below 1 get the general scaled type.
                if (stepValue == 0.01f) {
                    row.type = ORV_PARAM_PERCENT;
                    row.scale = 100.0f;
                } else {
                    row.type = ORV_PARAM_SCALED;
                    row.scale = 1.0f / stepValue;
                }
            }
        } else if (def.IsInt()) {
            // Integer values are published as they are, without dividing by the step.
            row.defaultValue = def.GetInt();
            ORVUtilValue flags;
            if (utility->GetParameterInfo(i, ORV_ATTR_FLAGS, &flags) == ORV_OK &&
                (flags.GetInt() & ORV_PARAM_DECIBEL) != 0) {
                // This changes only the tag the host sees; conversion stays that of a plain
                // integer.
                row.type = ORV_PARAM_DB;
            }
        }

        ORVUtilValue count;
        if (utility->GetParameterInfo(i, ORV_ATTR_ENUM_COUNT, &count) == ORV_OK &&
            count.GetInt() != 0) {
            // A nonzero entry count overrides the type chosen above. Such a row is set and read by
            // entry key only, and its min and max are not queried.
            row.type = ORV_PARAM_ENUM;
            enumStart[i] = pool.Size();
            uint32_t walked = 0;
            bool found = false;
            ORVUtilEnumItem item;
            for (int32_t j = 0; utility->GetEnumItem(i, j, &item) == ORV_OK; ++j) {
                pool.Intern(item.key.c_str());
                ++walked;
                // The default changes here from an entry's value to its index. The found flag
                // stops a second match against the replaced number: with values 2, 0, 1 and
                // default 2, entry 0 matches and the default becomes 0, which entry 1 would
                // otherwise match. If no entry matches, the raw value stays.
                if (!found && item.value == row.defaultValue) {
                    row.defaultValue = j;
                    found = true;
                }
            }
            // A host reads enumCount keys from the run: never more than there are.
            const uint32_t declared = static_cast<uint32_t>(count.GetInt());
            row.enumCount = declared < walked ? declared : walked;
        } else {
            // The bounds use the same units as the default: 0.0 to 1.0 with step 0.25 becomes 0 to
            // 4. Each bound is converted by its own tag, not by the default's.
            ORVUtilValue v;
            if (utility->GetParameterInfo(i, ORV_ATTR_MIN, &v) == ORV_OK) {
                if (v.IsFloat())
                    row.min = ORVTruncToInt32(v.GetFloat() / stepValue);
                else if (v.IsInt())
                    row.min = v.GetInt();
            }
            if (utility->GetParameterInfo(i, ORV_ATTR_MAX, &v) == ORV_OK) {
                if (v.IsFloat())
                    row.max = ORVTruncToInt32(v.GetFloat() / stepValue);
                else if (v.IsInt())
                    row.max = v.GetInt();
            }
        }
        rows.push_back(row);
    }

    for (uint32_t i = 0; i < n; ++i) {
        if (rows[i].enumCount != 0) rows[i].enumKeys = pool.At(enumStart[i]);
    }
    return n;
}

uint32_t ORVTech_UtilBase::GetParameterDescriptors(const ORVParamDescriptor** out) {
    // SetUtility has normally built the rows already, so later calls return the same array and
    // pointers a host holds stay valid. With no rows, *out is left unwritten.
    if (descriptors_.empty()) BuildParameterDescriptors(utility_, descriptors_, *pool_);
    if (out != nullptr && !descriptors_.empty()) *out = descriptors_.data();
    return static_cast<uint32_t>(descriptors_.size());
}

// The match is exact, including case, and the first of two equal keys wins.
int32_t ORVTech_UtilBase::FindDescriptor(const char* key) const {
    if (key == nullptr) return -1;
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (std::strcmp(descriptors_[i].key, key) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

bool ORVTech_UtilBase::SetParameter(const char* key, int32_t value) {
    const int32_t i = FindDescriptor(key);
    if (i < 0 || utility_ == nullptr) return false;
    const ORVParamDescriptor& row = descriptors_[static_cast<size_t>(i)];
    if (row.type == ORV_PARAM_ENUM) return false;
    // The range is in host units, so it is checked before scaling.
    if (value < row.min || value > row.max) return false;

    ORVUtilValue v;
    // The current value is read first for its tag: the new number is stored as float or integer to
    // match what the utility holds.
    if (utility_->GetParameter(static_cast<uint32_t>(i), &v) != ORV_OK) return false;
    if (IsScaledType(row.type)) {
        const float scaled = static_cast<float>(value) / row.scale;
        if (v.IsFloat())
            v.SetFloat(scaled);
        else if (v.IsInt())
            v.SetInt(ORVTruncToInt32(scaled));
    } else {
        if (v.IsFloat())
            v.SetFloat(static_cast<float>(value));
        else if (v.IsInt())
            v.SetInt(value);
    }
    // A string parameter is handed back its own value.
    bool changed = false;
    return utility_->SetParameter(static_cast<uint32_t>(i), &v, &changed) == ORV_OK;
}

// Reverses SetParameter: 0.75 with scale 4 reads back as 3. A refused call leaves *value
// untouched.
bool ORVTech_UtilBase::GetParameter(const char* key, int32_t* value) {
    const int32_t i = FindDescriptor(key);
    if (i < 0 || value == nullptr || utility_ == nullptr) return false;
    const ORVParamDescriptor& row = descriptors_[static_cast<size_t>(i)];
    if (row.type == ORV_PARAM_ENUM) return false;

    ORVUtilValue v;
    if (utility_->GetParameter(static_cast<uint32_t>(i), &v) != ORV_OK) return false;
    if (IsScaledType(row.type)) {
        // Rounded, not truncated: the value was stored as value / scale in float, and the
        // product comes back a hair below the integer the host set as often as above it.
        if (v.IsFloat())
            *value = ORVRoundToInt32(v.GetFloat() * row.scale);
        else if (v.IsInt())
            *value = ORVRoundToInt32(static_cast<float>(v.GetInt()) * row.scale);
    } else {
        if (v.IsFloat())
            *value = ORVRoundToInt32(v.GetFloat());
        else if (v.IsInt())
            *value = v.GetInt();
    }
    return true;
}

bool ORVTech_UtilBase::SetParameterEnum(const char* key, const char* enumKey) {
    const int32_t i = FindDescriptor(key);
    if (i < 0 || enumKey == nullptr || utility_ == nullptr) return false;
    if (descriptors_[static_cast<size_t>(i)].type != ORV_PARAM_ENUM) return false;

    ORVUtilEnumItem item;
    for (int32_t j = 0; utility_->GetEnumItem(static_cast<uint32_t>(i), j, &item) == ORV_OK; ++j) {
        if (std::strcmp(item.key.c_str(), enumKey) != 0) continue;
        // The utility takes the entry's value, not its index j.
        const ORVUtilValue v = ORVUtilValue::Int(item.value);
        bool changed = false;
        // A refusal does not end the search; a later entry with the same key is still tried.
        if (utility_->SetParameter(static_cast<uint32_t>(i), &v, &changed) == ORV_OK) return true;
    }
    return false;
}

bool ORVTech_UtilBase::GetParameterEnum(const char* key, const char** enumKey) {
    const int32_t i = FindDescriptor(key);
    if (i < 0 || enumKey == nullptr || utility_ == nullptr) return false;
    if (descriptors_[static_cast<size_t>(i)].type != ORV_PARAM_ENUM) return false;

    ORVUtilValue v;
    if (utility_->GetParameter(static_cast<uint32_t>(i), &v) != ORV_OK) return false;
    ORVUtilEnumItem item;
    for (int32_t j = 0; utility_->GetEnumItem(static_cast<uint32_t>(i), j, &item) == ORV_OK; ++j) {
        // Compares values, not indexes; the first entry holding the current value supplies the
        // key.
        if (item.value != v.GetInt()) continue;
        // The pooled copy lives as long as the process; the item's own text does not.
        const char* pooled = pool_->Find(item.key.c_str());
        if (pooled == nullptr) return false;
        *enumKey = pooled;
        return true;
    }
    return false;
}

uint32_t ORVTech_UtilBase::PackedInfoVersion(int32_t attribute) {
    ORVUtilValue v;
    if (utility_ == nullptr || !utility_->GetInfo(attribute, &v) || !v.IsString()) return 0;
    return ORVPackVersionText(v.GetString());
}

uint32_t ORVTech_UtilBase::InfoInteger(int32_t attribute) {
    ORVUtilValue v;
    if (utility_ == nullptr || !utility_->GetInfo(attribute, &v)) return 0;
    return static_cast<uint32_t>(v.GetInt());
}

uint32_t ORVTech_UtilBase::GetVersion() {
    return PackedInfoVersion(ORV_INFO_VERSION);
}

uint32_t ORVTech_UtilBase::GetLibraryVersion() {
    return PackedInfoVersion(ORV_INFO_LIBRARY_VERSION);
}

uint32_t ORVTech_UtilBase::GetInputFrames() {
    return InfoInteger(ORV_INFO_INPUT_FRAMES);
}

uint32_t ORVTech_UtilBase::GetOutputFrames() {
    return InfoInteger(ORV_INFO_OUTPUT_FRAMES);
}

bool ORVTech_UtilBase::Initialize(uint32_t channels, uint32_t sampleRate) {
    // Stored before the rate is tried, since Process chooses its path by this count.
    channels_ = channels;
    if (utility_ == nullptr) return false;
    bool changed = false;
    return utility_->SetSampleRate(sampleRate, &changed) == ORV_OK;
}

bool ORVTech_UtilBase::Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                               ORVProcessCallback*) {
    // The count starts at 0, so blocks also pass through before Initialize. This path needs no
    // utility.
    if (channels_ < 2) {
        ORVPassThrough(in, out, frames);
        return true;
    }
    if (utility_ == nullptr) return false;

    // Channels are found by number, and only 0 and 1 reach the utility, however many the stream
    // has.
    float* inData[2] = {ORVFindChannel(in, 0), ORVFindChannel(in, 1)};
    float* outData[2] = {ORVFindChannel(out, 0), ORVFindChannel(out, 1)};
    // A stereo utility cannot run on a block that lacks a side.
    if (inData[0] == nullptr || inData[1] == nullptr || outData[0] == nullptr ||
        outData[1] == nullptr) {
        return false;
    }
    // A NaN or an infinity would stay in the utility's filters for good: such a block is
    // refused like any other the process cannot take.
    if (!ORVSamplesFinite(inData[0], frames) || !ORVSamplesFinite(inData[1], frames)) return false;
    ORVUtilAudioBuffer input = {2, frames, ORV_FORMAT_FLOAT32, inData};
    ORVUtilAudioBuffer output = {2, frames, ORV_FORMAT_FLOAT32, outData};
    // Must be a named local: it then lasts until the return and covers the utility's Process,
    // while an unnamed temporary would end with its own statement.
    const orv_DenormalScope fpmode;
    return utility_->Process(&input, &output) == ORV_OK;
}
