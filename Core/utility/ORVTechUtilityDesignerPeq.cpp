// ORVTechUtilityDesignerPeq: the band rows, type items and settings of the parametric-EQ designer.
#include "utility/ORVTechUtilityDesignerPeq.h"

#include <cstdio>
#include <limits>

#include "dsp/common/orv_types.h"
#include "dsp/design/design_peq.h"
#include "utility/ORVUtilConvert.h"

namespace {

// Publishes the settings of a row of EQ bands as parameters and turns them into one coefficient
// block. Each index splits into a band and a field by division and remainder; the field picks a
// template row for descriptions or a member of the band for values. Setters keep values as sent
// and then tell the client. Design picks the block kind and size from the format, answers a size
// query, and passes corrected copies of the bands to the matching design function. The stored
// bands stay as set, so each design starts again from the host's values, whatever the rate.
struct FieldTemplate {
    const char* label;  // %d: the band number, from 0
    const char* key;
    uint32_t flags;
    ORVUtilValue min, max, step, defaultValue;
    uint32_t enumCount;
};

// The rows must stand in the order of the field constants, because the remainder of a parameter
// index selects them. The ranges only describe the parameter; SetParameter does not enforce them.
const FieldTemplate* Templates() {
    static const FieldTemplate t[ORVTechUtilityDesignerPeq::kFieldsPerBand] = {
        {"PEQ Band %d Enable", "DSGN-Peq Band %d Enable", ORV_PARAM_SWITCH, ORVUtilValue::Int(0),
         ORVUtilValue::Int(1), ORVUtilValue::Int(1), ORVUtilValue::Int(0), 0},
        {"PEQ Band %d Frequency", "DSGN-Peq Band %d Frequency", ORV_PARAM_FREQUENCY,
         ORVUtilValue::Int(20), ORVUtilValue::Int(20000), ORVUtilValue::Int(1),
         ORVUtilValue::Int(200), 0},
        {"PEQ Band %d Gain", "DSGN-Peq Band %d Gain", ORV_PARAM_DECIBEL,
         ORVUtilValue::Float(-12.0f), ORVUtilValue::Float(12.0f), ORVUtilValue::Float(0.1f),
         ORVUtilValue::Float(0.0f), 0},
        {"PEQ Band %d Q Factor", "DSGN-Peq Band %d Q Factor", 0, ORVUtilValue::Float(0.25f),
         ORVUtilValue::Float(16.0f), ORVUtilValue::Float(0.01f), ORVUtilValue::Float(1.0f), 0},
        {"PEQ Band %d Type", "DSGN-Peq Band %d Type", 0, ORVUtilValue::Int(0), ORVUtilValue::Int(0),
         ORVUtilValue::Int(0), ORVUtilValue::Int(0), 3},
    };
    return t;
}

// Must equal the enumCount of the Type row above, which tells callers how many items they may ask
// GetEnumItem for.
constexpr uint32_t kTypeItemCount = 3;

const ORVUtilEnumItem* TypeItems() {
    // The third label is published as "High Self" while its key reads "High Shelf"; tools
    // match either text exactly, so neither is corrected.
    static const ORVUtilEnumItem items[kTypeItemCount] = {
        {"Traditional", "DSGN-Traditional", 0},
        {"Low Shelf", "DSGN-Low Shelf", 1},
        {"High Self", "DSGN-High Shelf", 2},
    };
    return items;
}

// The band as Design uses it at rate fs. Below 4 Hz no frequency fits under fs / 2, and the
// band set's own check refuses the band.
design_PeqBand SanitisedBand(const ORVUtilPeqBand& in, uint32_t fs) {
    design_PeqBand b;
    b.type = static_cast<int32_t>(in.type);
    b.freq = in.frequencyHz;
    b.Q = in.q;
    b.gainDb = in.gainDb;
    b.invert = static_cast<int32_t>(in.invert);

    // The signed 64-bit step makes a rate of 0 or 1 give -1 instead of wrapping to a huge limit.
    // At 48000 Hz the limit is 23999.
    const float fMax = static_cast<float>(static_cast<int64_t>(fs / 2u) - 1);
    if (b.freq > fMax) {
        b.freq = fMax;
        // A band whose frequency does not fit the rate gets 0 dB, so its boost or cut is not moved
        // to a frequency the host never chose.
        b.gainDb = 0.0f;
    }
    // At or below 0 Hz the sections put their poles on or outside the unit circle.
    if (!(b.freq >= 1.0f)) b.freq = 1.0f;
    // NaN compares false with both gain limits below and would pass them, so it is replaced first.
    if (b.gainDb != b.gainDb) b.gainDb = 0.0f;
    if (b.gainDb > DESIGNER_PEQ_MAX_GAIN_DB) b.gainDb = DESIGNER_PEQ_MAX_GAIN_DB;
    if (b.gainDb < -DESIGNER_PEQ_MAX_GAIN_DB) b.gainDb = -DESIGNER_PEQ_MAX_GAIN_DB;

    // Keeps w / (3 Q) of the peaking section at or below pi / 4. Written so a NaN Q takes the
    // floor too.
    const float qFloor = (b.freq * 4.0f) / ((static_cast<float>(fs) * 3.0f) * 0.5f) + 0.02f;
    if (!(b.Q >= qFloor)) b.Q = qFloor;

    // A disabled band stays in the set as an off band at 0 dB, so switching bands does not change
    // the block's size or the place of the others.
    if (in.enable == 0) {
        b.type = ORVTechUtilityDesignerPeq::kOffType;
        b.gainDb = 0.0f;
    } else if (b.type == static_cast<int32_t>(ORVTechUtilityDesignerPeq::kOffType)) {
        b.gainDb = 0.0f;
    }
    return b;
}

}  // namespace

// Bands start off at 1000 Hz, while the Frequency row publishes 200 Hz as its default. A new
// designer therefore reports 1000 until ApplyDefaults or a host sets something else.
ORVTechUtilityDesignerPeq::ORVTechUtilityDesignerPeq(const ORVUtilPeqConfig& cfg)
    : config_(cfg), bands_(cfg.bandCount, ORVUtilPeqBand{kOffType, 1000.0f, 1.0f, 0.0f, 0u, 0u}) {}

uint32_t ORVTechUtilityDesignerPeq::GetParameterCount() {
    return kFieldsPerBand * GetBandCount();
}

int32_t ORVTechUtilityDesignerPeq::GetParameterInfo(uint32_t index, int32_t attribute,
                                                    ORVUtilValue* out) {
    // With five fields to a band, index 7 is band 1, field 2: the Gain of the second band.
    const uint32_t b = index / kFieldsPerBand;
    const uint32_t f = index % kFieldsPerBand;
    if (b >= GetBandCount() || out == nullptr) return ORV_ERR_RANGE;
    const FieldTemplate& t = Templates()[f];
    char text[ORVUtilValue::kPayloadSize];
    switch (attribute) {
        case ORV_ATTR_LABEL:
            // Band numbers in the text count from 0, like the index. A text longer than the buffer
            // is cut, not overrun.
            std::snprintf(text, sizeof text, t.label, static_cast<int>(b));
            out->SetString(text);
            break;
        case ORV_ATTR_KEY:
            std::snprintf(text, sizeof text, t.key, static_cast<int>(b));
            out->SetString(text);
            break;
        case ORV_ATTR_FLAGS:
            out->SetInt(static_cast<int32_t>(t.flags));
            break;
        case ORV_ATTR_GROUP:
            // With perBandGroups set and a base group of 10, band 3 reports group 13; otherwise
            // every band reports 10.
            out->SetInt(
                static_cast<int32_t>(config_.group + (config_.perBandGroups != 0 ? b : 0u)));
            break;
        case ORV_ATTR_MIN:
            *out = t.min;
            break;
        case ORV_ATTR_MAX:
            *out = t.max;
            break;
        case ORV_ATTR_STEP:
            *out = t.step;
            break;
        case ORV_ATTR_DEFAULT:
            *out = t.defaultValue;
            break;
        case ORV_ATTR_ENUM_COUNT:
            out->SetInt(static_cast<int32_t>(t.enumCount));
            break;
        default:
            return ORV_ERR_UNSUPPORTED;
    }
    AdjustInfo(index, attribute, out);
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerPeq::GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) {
    // A band beyond the last is a range error, while a field without items, or an item outside 0
    // to 2, is reported as unsupported.
    if (index / kFieldsPerBand >= GetBandCount() || out == nullptr) return ORV_ERR_RANGE;
    if (index % kFieldsPerBand != kType || item < 0 ||
        item >= static_cast<int32_t>(kTypeItemCount)) {
        return ORV_ERR_UNSUPPORTED;
    }
    *out = TypeItems()[item];
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerPeq::SetParameter(uint32_t index, const ORVUtilValue* value) {
    const uint32_t b = index / kFieldsPerBand;
    if (b >= GetBandCount() || value == nullptr) return ORV_ERR_RANGE;
    ORVUtilPeqBand& band = bands_[b];
    switch (index % kFieldsPerBand) {
        case kEnable:
            band.enable = value->GetInt() != 0 ? 1u : 0u;
            break;
        case kFrequency:
            band.frequencyHz = static_cast<float>(value->GetInt());
            break;
        case kGain:
            band.gainDb = value->GetFloat();
            break;
        case kQ:
            band.q = value->GetFloat();
            break;
        // Type is the one field left, as the remainder cannot exceed the last field.
        default:
            band.type = static_cast<uint32_t>(value->GetInt());
            break;
    }
    NotifyChanged(value);
    return ORV_OK;
}

int32_t ORVTechUtilityDesignerPeq::GetParameter(uint32_t index, ORVUtilValue* out) {
    const uint32_t b = index / kFieldsPerBand;
    if (b >= GetBandCount() || out == nullptr) return ORV_ERR_RANGE;
    const ORVUtilPeqBand& band = bands_[b];
    switch (index % kFieldsPerBand) {
        case kEnable:
            out->SetInt(band.enable != 0 ? 1 : 0);
            break;
        case kFrequency:
            // Adding a half before truncating rounds to the nearest whole hertz: 999.6 is reported
            // as 1000.
            out->SetInt(ORVTruncToInt32(band.frequencyHz + 0.5f));
            break;
        case kGain:
            out->SetFloat(band.gainDb);
            break;
        case kQ:
            out->SetFloat(band.q);
            break;
        default:
            out->SetInt(static_cast<int32_t>(band.type));
            break;
    }
    return ORV_OK;
}

// Replaces the whole band list and leaves the configuration and the client pointer alone. The
// client is not told, so an owner that redesigns on notifications has to start that itself.
void ORVTechUtilityDesignerPeq::CopyBandsFrom(const ORVTechUtilityDesignerPeq& other) {
    bands_ = other.bands_;
}

int32_t ORVTechUtilityDesignerPeq::Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                                          uint32_t* inoutSize) {
    const uint32_t n = GetBandCount();
    if (n == 0) return ORV_ERR_NO_BANDS;
    if (inoutSize == nullptr) return ORV_ERR_RANGE;

    // Remembers the format decision, so the size checked here and the design function called below
    // cannot disagree.
    enum { kFloat, kFixed32, kFixed24, kFixed16 } kind;
    uint64_t size;
    if (format.bitsPerSample == 32 && format.isFloat == 1 && format.valid == 1) {
        kind = kFloat;
        // Ten bands need 204 bytes as float, 248 in either 32- or 24-bit form and 124 in 16-bit
        // form. The 64-bit product lets an oversized count be refused instead of wrapping to a
        // small size.
        size = 20ull * n + 4;
    } else if (format.bitsPerSample == 32 && format.isFloat == 0 && format.valid == 1) {
        kind = kFixed32;
        size = 24ull * n + 8;
    } else if (format.bitsPerSample == 24 && format.isFloat == 0 && format.valid == 1) {
        kind = kFixed24;
        size = 24ull * n + 8;
    } else if (format.bitsPerSample == 16 && format.isFloat == 0 && format.valid == 1) {
        kind = kFixed16;
        size = 12ull * n + 4;
    } else {
        return ORV_ERR_UNSUPPORTED;
    }
    if (size > std::numeric_limits<uint32_t>::max()) return ORV_ERR_RANGE;
    if (out == nullptr) {
        *inoutSize = static_cast<uint32_t>(size);
        return ORV_OK;
    }
    if (*inoutSize < size) return ORV_ERR_RANGE;
    // The band set carries the rate as int32. A size query has already returned by now, so it
    // succeeds at any rate.
    if (sampleRate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return ORV_ERR_RANGE;

    // The set below only points into this vector, which therefore has to outlive the design call.
    std::vector<design_PeqBand> bands(n);
    for (uint32_t i = 0; i < n; ++i) bands[i] = SanitisedBand(bands_[i], sampleRate);
    const design_PeqBandSet set{static_cast<int32_t>(n), bands.data(),
                                static_cast<int32_t>(sampleRate)};

    // The float design needs no work area, so it returns before one is allocated.
    if (kind == kFloat) return design_PeqFloat(&set, static_cast<float*>(out));

    // design_FixedWorkBytes(n), counted in size_t: n may exceed what int32 arithmetic holds.
    std::vector<uint8_t> work((10 * static_cast<size_t>(n) + 385) * 4 + 8);
    switch (kind) {
        case kFixed32:
            return design_PeqFixed32(&set, out, work.data());
        case kFixed24:
            return design_PeqFixed24(&set, out, work.data());
        default:
            return design_PeqFixed16(&set, out, work.data());
    }
}
