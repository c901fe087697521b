// ORVTechUtilityDesignerPeq: the parametric-EQ designer.
//
// Holds bandCount bands of {enable, frequency, gain, Q, type} and publishes them as five
// parameters per band (local index 5 * b + f; f = 0 Enable, 1 Frequency, 2 Gain, 3 Q Factor,
// 4 Type), keyed "DSGN-Peq Band <b> ..." with b counted from 0. Design turns the bands into a
// float cascade (one section per band, then the final gain) or an L1-scaled 32-, 24- or 16-bit
// fixed-point set for one sample rate.
//
// SetParameter stores what it is given without range checks (the published ranges are for the
// host); Design works on a sanitised copy of the bands: frequencies are kept inside
// 1 .. fs / 2 - 1 Hz (a band pushed down from above loses its gain), gains inside
// +-DESIGNER_PEQ_MAX_GAIN_DB (NaN as 0 dB), and Q is raised to a floor that grows with the
// frequency so that the tangent warp of the peaking section stays finite. The designer's own
// bands keep what was set.
#ifndef ORV_TECH_UTILITY_DESIGNER_PEQ_H
#define ORV_TECH_UTILITY_DESIGNER_PEQ_H

#include <cstdint>
#include <vector>

#include "utility/ORVTechUtilityDesignerBase.h"

struct ORVUtilPeqConfig {
    uint32_t bandCount;
    uint32_t group;
    uint32_t perBandGroups;  // non-zero: band b is published in group + b
};

struct ORVUtilPeqBand {
    uint32_t type;  // 0 peaking ("Traditional"), 1 low shelf, 2 high shelf, 9 off; others as stored
    float frequencyHz;
    float q;
    float gainDb;
    uint32_t invert;  // no parameter sets it
    uint8_t enable;
};

// Gains beyond this many dB are designed at it: far outside any published range, and small
// enough that every section type keeps finite single-precision coefficients.
inline constexpr float DESIGNER_PEQ_MAX_GAIN_DB = 120.0f;

class ORVTechUtilityDesignerPeq : public ORVTechUtilityDesignerBase {
public:
    enum : uint32_t { kFieldsPerBand = 5 };
    enum : uint32_t { kEnable, kFrequency, kGain, kQ, kType };
    enum : uint32_t { kOffType = 9 };

    explicit ORVTechUtilityDesignerPeq(const ORVUtilPeqConfig& cfg);
    ~ORVTechUtilityDesignerPeq() override = default;

    // Sizes: float 20 * n + 4 bytes, 32- and 24-bit 24 * n + 8, 16-bit 12 * n + 4, for n bands.
    // No bands: ORV_ERR_NO_BANDS. out null: *inoutSize := size, ORV_OK. *inoutSize below the
    // size, inoutSize null or a rate above INT32_MAX: ORV_ERR_RANGE, nothing written. Another
    // format: ORV_ERR_UNSUPPORTED. A band still at or above fs / 2 after sanitising (rates
    // below 4 Hz) gives ORV_ERR_RANGE. The fixed-point sets allocate a temporary work area.
    int32_t Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                   uint32_t* inoutSize) override;
    uint32_t GetParameterCount() override;
    // An index beyond the bands or a null out: ORV_ERR_RANGE; an attribute outside 0 ... 8:
    // ORV_ERR_UNSUPPORTED. Neither calls the client.
    int32_t GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) override;
    int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) override;
    int32_t SetParameter(uint32_t index, const ORVUtilValue* value) override;
    int32_t GetParameter(uint32_t index, ORVUtilValue* out) override;

    // Every band of other (and its band count) replaces this designer's bands; the client is
    // not told.
    void CopyBandsFrom(const ORVTechUtilityDesignerPeq& other);

    const ORVUtilPeqConfig& GetConfig() const { return config_; }
    uint32_t GetBandCount() const { return static_cast<uint32_t>(bands_.size()); }
    const std::vector<ORVUtilPeqBand>& GetBands() const { return bands_; }

private:
    ORVUtilPeqConfig config_;
    std::vector<ORVUtilPeqBand> bands_;
};

#endif
