// ORVUtilDesignerList: adding designers and dispatching designer-space indices to them.
#include "utility/ORVUtilDesignerList.h"

#include "dsp/common/orv_types.h"

// Maps one flat run of parameter indices onto several designers, each of which numbers its own
// parameters from 0. Adding a designer appends a slot whose end index is the running total, so the
// order of adding fixes the numbering. The four accessors share one lookup and then forward the
// call with the local index.
void ORVUtilDesignerList::Add(IORVTechUtilityDesigner* designer) {
    if (designer == nullptr) return;
    slots_.push_back({ParameterCount() + designer->GetParameterCount(), designer});
}

int32_t ORVUtilDesignerList::Resolve(uint32_t d, IORVTechUtilityDesigner** target,
                                     uint32_t* local) const {
    uint32_t base = 0;
    for (const ORVUtilDesignerSlot& s : slots_) {
        // With designers of 10 and 5 parameters the end indices are 10 and 15. Index 12 passes the
        // first slot, making base 10, and stops at the second with local index 2.
        if (s.endIndex <= d) {
            base = s.endIndex;
            continue;
        }
        *local = d - base;
        // The end index was fixed when the designer was added, so a designer that has since shrunk
        // must be asked again.
        if (*local >= s.designer->GetParameterCount()) return ORV_ERR_RANGE;
        *target = s.designer;
        return ORV_OK;
    }
    return ORV_ERR_RANGE;
}

int32_t ORVUtilDesignerList::GetParameterInfo(uint32_t d, int32_t attribute,
                                              ORVUtilValue* out) const {
    IORVTechUtilityDesigner* t = nullptr;
    uint32_t local = 0;
    const int32_t s = Resolve(d, &t, &local);
    return s != ORV_OK ? s : t->GetParameterInfo(local, attribute, out);
}

int32_t ORVUtilDesignerList::GetEnumItem(uint32_t d, int32_t item, ORVUtilEnumItem* out) const {
    IORVTechUtilityDesigner* t = nullptr;
    uint32_t local = 0;
    const int32_t s = Resolve(d, &t, &local);
    return s != ORV_OK ? s : t->GetEnumItem(local, item, out);
}

int32_t ORVUtilDesignerList::SetParameter(uint32_t d, const ORVUtilValue* value) const {
    IORVTechUtilityDesigner* t = nullptr;
    uint32_t local = 0;
    const int32_t s = Resolve(d, &t, &local);
    return s != ORV_OK ? s : t->SetParameter(local, value);
}

int32_t ORVUtilDesignerList::GetParameter(uint32_t d, ORVUtilValue* out) const {
    IORVTechUtilityDesigner* t = nullptr;
    uint32_t local = 0;
    const int32_t s = Resolve(d, &t, &local);
    return s != ORV_OK ? s : t->GetParameter(local, out);
}

void ORVUtilDesignerList::ApplyDefaults() const {
    for (const ORVUtilDesignerSlot& s : slots_) s.designer->ApplyDefaults();
}
