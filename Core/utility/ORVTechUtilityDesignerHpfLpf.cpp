// ORVTechUtilityDesignerHpfLpf: the rows, enumerations and settings of the high-/low-pass designer.
#include "utility/ORVTechUtilityDesignerHpfLpf.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/common/orv_types.h"
#include "dsp/design/design_butterworth.h"

namespace {

// Holds one filter's switch, corner and order and turns them into a coefficient block. Parameter
// calls go through Field, which maps a local index to a setting, and frequency and order are
// stored as sent. Design applies the limits to local copies, so a host reads back what it wrote.
// It works out the block size from order and format, answers a size query there, and then either
// lays float sections over an identity cascade or builds a fixed-point set with a temporary work
// area.
constexpr int32_t kToolkitLowpass = 0;
constexpr int32_t kToolkitHighpass = 1;

}  // namespace

// The settings are usable before ApplyDefaults: switched on, at the configured frequency, with
// order 2 or maxOrder where that is smaller. No client hears of them, since none can be attached
// yet.
ORVTechUtilityDesignerHpfLpf::ORVTechUtilityDesignerHpfLpf(const ORVUtilHpfLpfConfig& cfg)
    : config_(cfg), state_{1u, cfg.defaultFrequency, std::min(cfg.maxOrder, 2u)} {}

uint32_t ORVTechUtilityDesignerHpfLpf::Field(uint32_t index) const {
    const uint32_t f = index + (config_.hideEnable != 0 ? 1u : 0u);
    // Both tests are needed. With Enable hidden, index 2 maps to 3 and fails the second; index
    // 0xFFFFFFFF wraps to 0 and is caught only by the first.
    return index < kFieldCount && f < kFieldCount ? f : kFieldCount;
}

int32_t ORVTechUtilityDesignerHpfLpf::GetParameterInfo(uint32_t index, int32_t attribute,
                                                       ORVUtilValue* out) {
    if (out == nullptr) return ORV_ERR_RANGE;
    const uint32_t f = Field(index);
    if (f == kFieldCount) return ORV_ERR_UNSUPPORTED;
    const bool lowpass = config_.filterType == 1;
    static const char* const kLabels[2][kFieldCount] = {
        {"HPF Enable", "HPF Frequency", "HPF Order"}, {"LPF Enable", "LPF Frequency", "LPF Order"}};
    static const char* const kKeys[2][kFieldCount] = {
        {"DSGN-HPF Enable", "DSGN-HPF Frequency", "DSGN-HPF Order"},
        {"DSGN-LPF Enable", "DSGN-LPF Frequency", "DSGN-LPF Order"}};
    // {flags, min, max, step, default} of Enable, Frequency and Order.
    const int32_t rows[kFieldCount][5] = {
        {ORV_PARAM_SWITCH, 0, 1, 1, 1},
        {ORV_PARAM_FREQUENCY, static_cast<int32_t>(config_.minFrequency),
         static_cast<int32_t>(config_.maxFrequency), 1,
         static_cast<int32_t>(config_.defaultFrequency)},
        {0, 1, static_cast<int32_t>(config_.maxOrder), 1, 2}};
    switch (attribute) {
        case ORV_ATTR_LABEL:
            out->SetString(kLabels[lowpass ? 1 : 0][f]);
            break;
        case ORV_ATTR_KEY:
            out->SetString(kKeys[lowpass ? 1 : 0][f]);
            break;
        case ORV_ATTR_FLAGS:
            out->SetInt(rows[f][0]);
            break;
        case ORV_ATTR_GROUP:
            out->SetInt(static_cast<int32_t>(config_.group));
            break;
        case ORV_ATTR_MIN:
            out->SetInt(rows[f][1]);
            break;
        case ORV_ATTR_MAX:
            out->SetInt(rows[f][2]);
            break;
        case ORV_ATTR_STEP:
            out->SetInt(rows[f][3]);
            break;
        case ORV_ATTR_DEFAULT:
            out->SetInt(rows[f][4]);
            break;
        case ORV_ATTR_ENUM_COUNT:
            out->SetInt(0);
            break;
        default:
            return ORV_ERR_UNSUPPORTED;
    }
    // The client gets the local index, not f: with Enable hidden, Frequency reaches it as index 0.
    AdjustInfo(index, attribute, out);
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerHpfLpf::GetEnumItem(uint32_t, int32_t, ORVUtilEnumItem*) {
    return ORV_ERR_UNSUPPORTED;
}

int32_t ORVTechUtilityDesignerHpfLpf::SetParameter(uint32_t index, const ORVUtilValue* value) {
    if (value == nullptr) return ORV_ERR_RANGE;
    // No range check here. A payload of -1 is stored as 4294967295, reads back as -1, and is cut
    // to maxOrder or to the highest corner in Design.
    const uint32_t payload = static_cast<uint32_t>(value->GetInt());
    switch (Field(index)) {
        case kEnable:
            state_.enable = payload != 0 ? 1u : 0u;
            break;
        case kFrequency:
            state_.frequencyHz = payload;
            break;
        case kOrder:
            state_.order = payload;
            break;
        default:
            return ORV_ERR_UNSUPPORTED;
    }
    // After the store, so a client that reads the setting back or calls Design sees the new value.
    NotifyChanged(value);
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerHpfLpf::GetParameter(uint32_t index, ORVUtilValue* out) {
    if (out == nullptr) return ORV_ERR_RANGE;
    switch (Field(index)) {
        case kEnable:
            out->SetInt(state_.enable != 0 ? 1 : 0);
            break;
        case kFrequency:
            out->SetInt(static_cast<int32_t>(state_.frequencyHz));
            break;
        case kOrder:
            out->SetInt(static_cast<int32_t>(state_.order));
            break;
        default:
            return ORV_ERR_UNSUPPORTED;
    }
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerHpfLpf::Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                                             uint32_t* inoutSize) {
    if (inoutSize == nullptr) return ORV_ERR_RANGE;
    // An order beyond the maximum (the parameter stores whatever a host sends) is designed at
    // the maximum, so no block outgrows the size reported for maxOrder.
    const uint32_t order = std::min(state_.order, config_.maxOrder);
    const uint32_t n = config_.fixedOrder != 0 ? config_.maxOrder : order;
    // An odd order needs one more section: order 3 takes 2. The sum is made in 64 bits so that the
    // largest order cannot wrap to 0.
    const uint64_t sections = (static_cast<uint64_t>(n) + 1) / 2;

    uint64_t size;
    if (format.bitsPerSample == 32 && format.isFloat == 1 && format.valid == 1) {
        size = 20 * sections + 4;
    } else if ((format.bitsPerSample == 32 || format.bitsPerSample == 24) && format.isFloat == 0 &&
               format.valid == 1) {
        size = 24 * sections + 8;
    } else if (format.bitsPerSample == 16 && format.isFloat == 0 && format.valid == 1) {
        size = 12 * sections + 4;
    } else {
        return ORV_ERR_UNSUPPORTED;
    }
    // The toolkit counts orders in int32.
    if (size > std::numeric_limits<uint32_t>::max() ||
        n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        return ORV_ERR_RANGE;
    }
    // Answered before the rate is looked at, so the size can be asked for at any sample rate.
    if (out == nullptr) {
        *inoutSize = static_cast<uint32_t>(size);
        return ORV_OK;
    }
    if (*inoutSize < size) return ORV_ERR_RANGE;

    // At 48000 Hz the highest corner is 24000 - 240 = 23760 Hz. Below 200 Hz the integer margin is
    // 0, so a corner can reach fs / 2 and is refused by the next test.
    const uint32_t fcHz = std::min(state_.frequencyHz, sampleRate / 2 - sampleRate / 200);
    // Rates this low leave no corner below fs / 2; refused before the block is touched.
    if (sampleRate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        fcHz >= sampleRate / 2) {
        return ORV_ERR_RANGE;
    }
    const float fc = static_cast<float>(fcHz);
    const int32_t fs = static_cast<int32_t>(sampleRate);
    const bool lowpass = config_.filterType == 1;

    if (format.isFloat != 0) {
        float* block = static_cast<float*>(out);
        // Counted from the caller's size, not the computed one, so a larger buffer gets more
        // identity sections and its gain in its own last float.
        const uint32_t floats = *inoutSize / 4;
        // The zeros supply the other four coefficients of each identity section. For 84 bytes, 21
        // floats, the ones go to 0, 5, 10 and 15 and the gain to 20.
        std::memset(out, 0, *inoutSize);
        // Identity sections in every group of five that fits before the final gain.
        for (uint32_t at = 0; at + 5 <= floats - 1; at += 5) block[at] = 1.0f;
        block[floats - 1] = 1.0f;
        // The block already passes the signal unchanged at this point.
        if (state_.enable == 0) return ORV_OK;
        // The design ends with its own final gain of 1.0 after its sections; the float there
        // belongs to the next identity section (or is the block's gain) and is put back.
        const uint32_t gainAt = 5 * ((order + 1) / 2);
        const float kept = block[gainAt];
        const int32_t status =
            lowpass ? design_ButterworthLowpass(fc, static_cast<int32_t>(order), fs, block)
                    : design_ButterworthHighpass(fc, static_cast<int32_t>(order), fs, block);
        block[gainAt] = kept;
        return status;
    }

    // Sized by the section count: two sections give (20 + 385) * 4 + 8 = 1628 bytes. It has to
    // live until the design call returns.
    std::vector<uint8_t> work((10 * static_cast<size_t>(sections) + 385) * 4 + 8);
    const int32_t type = lowpass ? kToolkitLowpass : kToolkitHighpass;
    const int32_t order32 = static_cast<int32_t>(n);
    switch (format.bitsPerSample) {
        case 32:
            return design_HpfLpfFixed32(fc, order32, fs, type, out, work.data());
        case 24:
            return design_HpfLpfFixed24(fc, order32, fs, type, out, work.data());
        // Only 16 bits can arrive here, as the format test above turned other widths away.
        default:
            return design_HpfLpfFixed16(fc, order32, fs, type, out, work.data());
    }
}
