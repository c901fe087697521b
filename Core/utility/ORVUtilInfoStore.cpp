// ORVUtilInfoStore: info attributes, rates, formats and the memory blocks of a utility.
#include "utility/ORVUtilInfoStore.h"

#include <cstdlib>
#include <new>

// Keeps a utility's descriptive data in a map of tagged values and two lists, and owns the raw
// memory handed to its components. Blocks are obtained with calloc and released together here, so
// a pointer from Allocate must not be used after the store is gone. Freeing runs no destructors,
// and null entries left by failed requests are harmless to free.
ORVUtilInfoStore::~ORVUtilInfoStore() {
    for (void* p : allocations_) std::free(p);
}

void ORVUtilInfoStore::SetInfo(const ORVTechInfo& info) {
    attributes_[ORV_INFO_NAME] = ORVUtilValue::String(info.name.c_str());
    attributes_[ORV_INFO_SHORT_NAME] = ORVUtilValue::String(info.shortName.c_str());
    attributes_[ORV_INFO_VERSION] = ORVUtilValue::String(info.version.c_str());
    attributes_[ORV_INFO_LIBRARY_VERSION] = ORVUtilValue::String(info.libraryVersion.c_str());
    attributes_[ORV_INFO_INPUT_CHANNELS] =
        ORVUtilValue::Int(static_cast<int32_t>(info.inputChannels));
    attributes_[ORV_INFO_OUTPUT_CHANNELS] =
        ORVUtilValue::Int(static_cast<int32_t>(info.outputChannels));
    attributes_[ORV_INFO_AUX7] = ORVUtilValue::Int(static_cast<int32_t>(info.aux7));
    attributes_[ORV_INFO_INPUT_FRAMES] = ORVUtilValue::Int(static_cast<int32_t>(info.inputFrames));
    attributes_[ORV_INFO_AUX9] = ORVUtilValue::Int(static_cast<int32_t>(info.aux9));
    attributes_[ORV_INFO_OUTPUT_FRAMES] =
        ORVUtilValue::Int(static_cast<int32_t>(info.outputFrames));
    // The block size starts equal to the input frames. SetBlockSizeAttribute can replace it later,
    // and another SetInfo call resets it.
    attributes_[ORV_INFO_BLOCK_SIZE] = ORVUtilValue::Int(static_cast<int32_t>(info.inputFrames));
}

bool ORVUtilInfoStore::GetAttribute(int32_t attribute, ORVUtilValue* out) const {
    // A lookup with find never inserts an entry, so asking for an unset attribute leaves the map
    // unchanged.
    auto a = attributes_.find(attribute);
    if (a == attributes_.end() || out == nullptr) return false;
    *out = a->second;
    return true;
}

void ORVUtilInfoStore::SetBlockSizeAttribute(const ORVUtilValue& value) {
    attributes_[ORV_INFO_BLOCK_SIZE] = value;
}

bool ORVUtilInfoStore::GetSampleRate(int32_t i, uint32_t* out) const {
    if (i < 0 || static_cast<size_t>(i) >= sampleRates_.size() || out == nullptr) return false;
    *out = sampleRates_[static_cast<size_t>(i)];
    return true;
}

bool ORVUtilInfoStore::GetFormat(int32_t i, ORVUtilFormat* out) const {
    if (i < 0 || static_cast<size_t>(i) >= formats_.size() || out == nullptr) return false;
    *out = formats_[static_cast<size_t>(i)];
    return true;
}

void* ORVUtilInfoStore::Allocate(uint32_t size) {
    // The list slot is secured first, so a block is never obtained without a place to keep it
    // and the push below cannot throw.
    if (allocations_.size() == allocations_.capacity()) {
        try {
            // Capacity grows 16, 32, 64 and so on, which keeps reallocations of the list rare.
            allocations_.reserve(allocations_.empty() ? 16 : allocations_.capacity() * 2);
        } catch (...) {
            // A failed reserve leaves the list as it was, so blocks handed out earlier are still
            // owned and freed.
            return nullptr;
        }
    }
    void* p = std::calloc(size, 1);
    // A null from calloc is recorded too, so AllocationCount includes such failed requests.
    allocations_.push_back(p);
    return p;
}
