// ORVTechUtilityDesignerHpfLpf: one Butterworth high-pass or low-pass filter with an on/off
// switch, a corner frequency and an order, published as the parameters Enable (unless the
// configuration hides it), Frequency and Order, keyed "DSGN-HPF ..." or "DSGN-LPF ...".
//
// Design writes a float cascade or a 32-, 24- or 16-bit fixed-point set for one sample rate.
// The corner is held at or below fs / 2 - fs / 200, and the order at or below maxOrder, so a
// block never needs more than the size Design reports for maxOrder. With fixedOrder set the
// blocks are sized for maxOrder: a float block then carries the designed sections followed by
// identity sections, and a disabled filter designs a block that passes the signal unchanged.
#ifndef ORV_TECH_UTILITY_DESIGNER_HPF_LPF_H
#define ORV_TECH_UTILITY_DESIGNER_HPF_LPF_H

#include <cstdint>

#include "utility/ORVTechUtilityDesignerBase.h"

struct ORVUtilHpfLpfConfig {
    uint32_t maxOrder;    // the Order parameter's maximum
    uint8_t fixedOrder;   // non-zero: blocks are sized (and fixed-point sets designed) for maxOrder
    uint8_t hideEnable;   // non-zero: Enable is not published, local index 0 is Frequency
    uint32_t filterType;  // 1 low-pass, anything else high-pass
    uint32_t group;
    uint32_t minFrequency;      // Hz
    uint32_t maxFrequency;      // Hz
    uint32_t defaultFrequency;  // Hz, also the frequency a new designer starts with
};

struct ORVUtilHpfLpfState {
    uint8_t enable;
    uint32_t frequencyHz;
    uint32_t order;
};

class ORVTechUtilityDesignerHpfLpf : public ORVTechUtilityDesignerBase {
public:
    enum : uint32_t { kEnable, kFrequency, kOrder, kFieldCount };

    explicit ORVTechUtilityDesignerHpfLpf(const ORVUtilHpfLpfConfig& cfg);
    ~ORVTechUtilityDesignerHpfLpf() override = default;

    // Sizes for S = (N + 1) / 2 sections, N = maxOrder with fixedOrder set, else the order set
    // (at most maxOrder): float 20 * S + 4 bytes, 32- and 24-bit 24 * S + 8, 16-bit 12 * S + 4.
    // out null: *inoutSize := size, ORV_OK. inoutSize null, *inoutSize below the size, or a
    // rate that leaves no corner below fs / 2: ORV_ERR_RANGE, nothing written. Another format:
    // ORV_ERR_UNSUPPORTED. A float block fills all *inoutSize bytes (identity sections, then
    // the final gain 1.0 in its last float) before the design goes in at its start. The
    // fixed-point sets ignore the Enable switch and allocate a temporary work area.
    int32_t Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                   uint32_t* inoutSize) override;
    uint32_t GetParameterCount() override { return config_.hideEnable != 0 ? 2u : 3u; }
    // An index beyond the parameters or an attribute outside 0 ... 8: ORV_ERR_UNSUPPORTED;
    // a null out: ORV_ERR_RANGE. Neither calls the client.
    int32_t GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) override;
    int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) override;
    int32_t SetParameter(uint32_t index, const ORVUtilValue* value) override;
    int32_t GetParameter(uint32_t index, ORVUtilValue* out) override;

    const ORVUtilHpfLpfConfig& GetConfig() const { return config_; }
    const ORVUtilHpfLpfState& GetState() const { return state_; }

private:
    // The field a local index stands for, kFieldCount when there is none.
    uint32_t Field(uint32_t index) const;

    ORVUtilHpfLpfConfig config_;
    ORVUtilHpfLpfState state_;
};

#endif
