// ORVUtilDesignerList: the designers of a utility in the order added, and the dispatch of a
// designer-space index (the parameter index minus the table's size) to one designer's local
// index. Each slot's endIndex counts the designer parameters up to and including its designer.
// The designers are owned by the utility, not by the list.
#ifndef ORV_UTIL_DESIGNER_LIST_H
#define ORV_UTIL_DESIGNER_LIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utility/IORVTechUtilityDesigner.h"

struct ORVUtilDesignerSlot {
    uint32_t endIndex;
    IORVTechUtilityDesigner* designer;
};

class ORVUtilDesignerList {
public:
    // Reads the designer's parameter count once, now.
    void Add(IORVTechUtilityDesigner* designer);

    // Number of designer parameters: the endIndex of the last slot.
    uint32_t ParameterCount() const { return slots_.empty() ? 0u : slots_.back().endIndex; }
    size_t Size() const { return slots_.size(); }
    const ORVUtilDesignerSlot& Slot(size_t i) const { return slots_[i]; }

    // d is the designer-space index. ORV_ERR_RANGE beyond every designer or beyond the target's
    // present parameter count; otherwise the designer's status.
    int32_t GetParameterInfo(uint32_t d, int32_t attribute, ORVUtilValue* out) const;
    int32_t GetEnumItem(uint32_t d, int32_t item, ORVUtilEnumItem* out) const;
    int32_t SetParameter(uint32_t d, const ORVUtilValue* value) const;
    int32_t GetParameter(uint32_t d, ORVUtilValue* out) const;

    // Each designer's own ApplyDefaults, in list order.
    void ApplyDefaults() const;

private:
    // The designer that owns d and d's local index there, or ORV_ERR_RANGE.
    int32_t Resolve(uint32_t d, IORVTechUtilityDesigner** target, uint32_t* local) const;

    std::vector<ORVUtilDesignerSlot> slots_;
};

#endif
