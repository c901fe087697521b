// ORVUtilParamTable: adding, reading and enumerating a utility's table parameters.
#include "utility/ORVUtilParamTable.h"

// Turns a parameter record into numbered attributes plus a list of enumeration items, which the
// two getters then read back by index. Text, group, flags and item count are wrapped as tagged
// values, while the range, step and default keep the type the record gave them.
void ORVUtilParamTable::AddParameter(int32_t index, const ORVUtilParam& record) {
    ORVUtilParamEntry& e = entries_[index];
    e.attributes[ORV_ATTR_LABEL] = ORVUtilValue::String(record.label.c_str());
    e.attributes[ORV_ATTR_KEY] = ORVUtilValue::String(record.key.c_str());
    e.attributes[ORV_ATTR_GROUP] = ORVUtilValue::Int(static_cast<int32_t>(record.group));
    e.attributes[ORV_ATTR_MIN] = record.min;
    e.attributes[ORV_ATTR_MAX] = record.max;
    e.attributes[ORV_ATTR_STEP] = record.step;
    e.attributes[ORV_ATTR_DEFAULT] = record.defaultValue;
    e.attributes[ORV_ATTR_FLAGS] = ORVUtilValue::Int(static_cast<int32_t>(record.flags));
    e.attributes[ORV_ATTR_ENUM_COUNT] = ORVUtilValue::Int(static_cast<int32_t>(record.enumCount));
    // Without this, replacing an enumerated parameter by one with no items would leave the old
    // items readable.
    e.items.clear();
    if (record.items != nullptr) {
        // The items are copied, so the record's array need not outlive this call.
        e.items.assign(record.items, record.items + record.enumCount);
    }
}

bool ORVUtilParamTable::GetAttribute(int32_t index, int32_t attribute, ORVUtilValue* out) const {
    auto e = entries_.find(index);
    if (e == entries_.end() || out == nullptr) return false;
    auto a = e->second.attributes.find(attribute);
    if (a == e->second.attributes.end()) return false;
    *out = a->second;
    return true;
}

bool ORVUtilParamTable::GetEnumItem(int32_t index, int32_t item, ORVUtilEnumItem* out) const {
    auto e = entries_.find(index);
    if (e == entries_.end() || out == nullptr) return false;
    // With three items, 0 to 2 are accepted. The position counts entries and is separate from the
    // value an entry stands for.
    if (item < 0 || static_cast<size_t>(item) >= e->second.items.size()) return false;
    *out = e->second.items[static_cast<size_t>(item)];
    return true;
}
