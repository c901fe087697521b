// ORVTechUtilityDesignerBase: ApplyDefaults and the null-safe calls into the client.
#include "utility/ORVTechUtilityDesignerBase.h"

#include "dsp/common/orv_types.h"

int32_t ORVTechUtilityDesignerBase::ApplyDefaults() {
    int32_t status = ORV_OK;
    const uint32_t n = GetParameterCount();
    for (uint32_t i = 0; i < n; ++i) {
        ORVUtilValue v;
        status = GetParameterInfo(i, ORV_ATTR_DEFAULT, &v);
        if (status == ORV_OK) status = SetParameter(i, &v);
    }
    return status;
}
