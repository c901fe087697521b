// ORVUtilInfoStore: what a utility tells about its technology (info attributes ORV_INFO_*,
// sample rates, sample formats) and the owner of every memory block its DSP components get.
//
// Allocate hands out zero-filled blocks that live until the store is destroyed; they are never
// freed one by one. It never throws: when memory runs out it returns null and the component
// that asked reports ORV_ERR_ALLOC.
#ifndef ORV_UTIL_INFO_STORE_H
#define ORV_UTIL_INFO_STORE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "utility/ORVTechInfo.h"
#include "utility/ORVUtilFormat.h"
#include "utility/ORVUtilValue.h"

class ORVUtilInfoStore {
public:
    ORVUtilInfoStore() = default;
    ~ORVUtilInfoStore();
    ORVUtilInfoStore(const ORVUtilInfoStore&) = delete;
    ORVUtilInfoStore& operator=(const ORVUtilInfoStore&) = delete;

    // Names and versions (cut to 255 characters), the six counts, and the block size
    // attribute set to inputFrames.
    void SetInfo(const ORVTechInfo& info);
    // False, out untouched, when the attribute was never set.
    bool GetAttribute(int32_t attribute, ORVUtilValue* out) const;
    void SetBlockSizeAttribute(const ORVUtilValue& value);

    void AddSampleRate(uint32_t rate) { sampleRates_.push_back(rate); }
    void AddFormat(ORVUtilFormat format) { formats_.push_back(format); }
    // False, out untouched, when i is not an index of the list.
    bool GetSampleRate(int32_t i, uint32_t* out) const;
    bool GetFormat(int32_t i, ORVUtilFormat* out) const;

    // size zero-filled bytes, or null. The result is kept on the allocation list either way.
    void* Allocate(uint32_t size);
    size_t AllocationCount() const { return allocations_.size(); }

private:
    std::map<int32_t, ORVUtilValue> attributes_;
    std::vector<uint32_t> sampleRates_;
    std::vector<ORVUtilFormat> formats_;
    std::vector<void*> allocations_;
};

#endif
