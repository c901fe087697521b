// A designer client for tests: counts the changes it hears of and lets a test rewrite the
// values GetParameterInfo hands out.
#ifndef FXCORE_TESTS_RECORDING_CLIENT_H
#define FXCORE_TESTS_RECORDING_CLIENT_H

#include <functional>
#include <vector>

#include "utility/IORVTechUtilityDesigner.h"

class RecordingClient final : public IORVTechUtilityDesignerClient {
public:
    void AdjustParameterInfo(IORVTechUtilityDesigner* designer, uint32_t index, int32_t attribute,
                             ORVUtilValue* inout) override {
        ++adjustCalls;
        if (adjust) adjust(designer, index, attribute, inout);
    }
    int32_t OnDesignerChanged(IORVTechUtilityDesigner* designer,
                              const ORVUtilValue* value) override {
        changes.push_back(*value);
        from = designer;
        return -1;  // designers ignore it
    }

    std::function<void(IORVTechUtilityDesigner*, uint32_t, int32_t, ORVUtilValue*)> adjust;
    int adjustCalls = 0;
    std::vector<ORVUtilValue> changes;
    IORVTechUtilityDesigner* from = nullptr;
};

#endif
