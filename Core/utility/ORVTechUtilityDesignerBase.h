// ORVTechUtilityDesignerBase: the part every designer shares: the client pointer, SetClient,
// ApplyDefaults, and null-safe calls into the client for the designers' own operations.
#ifndef ORV_TECH_UTILITY_DESIGNER_BASE_H
#define ORV_TECH_UTILITY_DESIGNER_BASE_H

#include <cstdint>

#include "utility/IORVTechUtilityDesigner.h"

class ORVTechUtilityDesignerBase : public IORVTechUtilityDesigner {
public:
    void SetClient(IORVTechUtilityDesignerClient* client) override { client_ = client; }

    // Sets every parameter to its default as GetParameterInfo reports it (after the client's
    // adjustment), through the virtual slots so the client hears of each change. Returns the
    // status of the last call made (ORV_OK with no parameters).
    int32_t ApplyDefaults() override;

    IORVTechUtilityDesignerClient* Client() const { return client_; }

protected:
    // The end of a successful GetParameterInfo: lets the client adjust the value.
    void AdjustInfo(uint32_t index, int32_t attribute, ORVUtilValue* inout) {
        if (client_ != nullptr) client_->AdjustParameterInfo(this, index, attribute, inout);
    }
    // The end of a successful SetParameter.
    void NotifyChanged(const ORVUtilValue* value) {
        if (client_ != nullptr) client_->OnDesignerChanged(this, value);
    }

private:
    IORVTechUtilityDesignerClient* client_ = nullptr;
};

#endif
