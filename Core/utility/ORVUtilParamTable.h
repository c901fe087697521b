// ORVUtilParamTable: a utility's table parameters, each stored as a map of numbered
// attributes (ORV_ATTR_*) and a list of enumeration items, addressed by parameter index.
// Filled once when the utility is built; lookups never allocate.
#ifndef ORV_UTIL_PARAM_TABLE_H
#define ORV_UTIL_PARAM_TABLE_H

#include <cstdint>
#include <map>
#include <vector>

#include "utility/ORVUtilParam.h"
#include "utility/ORVUtilValue.h"

struct ORVUtilParamEntry {
    std::map<int32_t, ORVUtilValue> attributes;
    std::vector<ORVUtilEnumItem> items;
};

class ORVUtilParamTable {
public:
    // Stores the record under index, replacing the attributes and every item of an entry
    // already there. Label and key are cut to 255 characters.
    void AddParameter(int32_t index, const ORVUtilParam& record);

    // False, out untouched, when the index or the attribute is absent.
    bool GetAttribute(int32_t index, int32_t attribute, ORVUtilValue* out) const;
    // False, out untouched, when the index is absent or item is not one of its items.
    bool GetEnumItem(int32_t index, int32_t item, ORVUtilEnumItem* out) const;

    uint32_t Size() const { return static_cast<uint32_t>(entries_.size()); }

private:
    std::map<int32_t, ORVUtilParamEntry> entries_;
};

#endif
