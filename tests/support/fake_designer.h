// A designer for tests: count integer parameters 0 .. 100 whose defaults are 10, 20, 30, ...
// It records every SetParameter in a shared event log as "<name> <local index>=<value>".
#ifndef FXCORE_TESTS_FAKE_DESIGNER_H
#define FXCORE_TESTS_FAKE_DESIGNER_H

#include <string>
#include <vector>

#include "utility/ORVTechUtilityDesignerBase.h"

class FakeDesigner final : public ORVTechUtilityDesignerBase {
public:
    FakeDesigner(std::string name, uint32_t count, std::vector<std::string>* log = nullptr);

    int32_t Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                   uint32_t* inoutSize) override;
    uint32_t GetParameterCount() override { return count_; }
    int32_t GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) override;
    int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) override;
    int32_t SetParameter(uint32_t index, const ORVUtilValue* value) override;
    int32_t GetParameter(uint32_t index, ORVUtilValue* out) override;

    // Shrinks the published count without telling the owner (as a designer reconfigured later).
    void SetCount(uint32_t count) { count_ = count; }
    std::vector<int32_t> values;
    int infoCalls = 0;

private:
    std::string name_;
    uint32_t count_;
    std::vector<std::string>* log_;
};

#endif
