// The test designer: its integer parameters and the event log of its settings.
#include "support/fake_designer.h"

#include "dsp/common/orv_types.h"

// Stands in for a designer with plain integer parameters, described by index and attribute. Values
// start at -1, below the published minimum of 0, so a parameter that was not set yet can be told
// apart. SetParameter stores, logs and then notifies; GetParameter reads the stored value back.
// Both check the index against the values made here, so SetCount does not change which indexes
// they accept.
FakeDesigner::FakeDesigner(std::string name, uint32_t count, std::vector<std::string>* log)
    : values(count, -1), name_(std::move(name)), count_(count), log_(log) {}

int32_t FakeDesigner::Design(ORVUtilFormat, uint32_t, void*, uint32_t* inoutSize) {
    // Succeeds with an empty design: a size of 0 and nothing written to the output.
    if (inoutSize != nullptr) *inoutSize = 0;
    return ORV_OK;
}

int32_t FakeDesigner::GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) {
    ++infoCalls;
    const std::string key = "DSGN-" + name_ + " " + std::to_string(index);
    switch (attribute) {
        case ORV_ATTR_LABEL:
            out->SetString((name_ + " " + std::to_string(index)).c_str());
            break;
        case ORV_ATTR_KEY:
            out->SetString(key.c_str());
            break;
        case ORV_ATTR_FLAGS:
            out->SetInt(0);
            break;
        case ORV_ATTR_GROUP:
            out->SetInt(0);
            break;
        case ORV_ATTR_MIN:
            out->SetInt(0);
            break;
        case ORV_ATTR_MAX:
            out->SetInt(100);
            break;
        case ORV_ATTR_STEP:
            out->SetInt(1);
            break;
        case ORV_ATTR_DEFAULT:
            // Index 0 gives 10 and index 9 gives 100, the last default within the published
            // maximum.
            out->SetInt(static_cast<int32_t>(10 * (index + 1)));
            break;
        case ORV_ATTR_ENUM_COUNT:
            out->SetInt(0);
            break;
        default:
            return ORV_ERR_UNSUPPORTED;
    }
    // Reached only for the attributes handled above, once the plain answer is in place.
    AdjustInfo(index, attribute, out);
    return ORV_OK;
}

int32_t FakeDesigner::GetEnumItem(uint32_t, int32_t, ORVUtilEnumItem*) {
    return ORV_ERR_UNSUPPORTED;
}

int32_t FakeDesigner::SetParameter(uint32_t index, const ORVUtilValue* value) {
    if (index >= values.size()) return ORV_ERR_RANGE;
    values[index] = value->GetInt();
    if (log_ != nullptr)
        log_->push_back(name_ + " " + std::to_string(index) + "=" + std::to_string(values[index]));
    // Comes after the store and the log entry, so whatever reacts to it already finds the new
    // value.
    NotifyChanged(value);
    return ORV_OK;
}

int32_t FakeDesigner::GetParameter(uint32_t index, ORVUtilValue* out) {
    if (index >= values.size()) return ORV_ERR_RANGE;
    out->SetInt(values[index]);
    return ORV_OK;
}
