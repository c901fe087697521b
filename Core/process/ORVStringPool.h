// ORVStringPool: owned heap copies of texts that descriptor rows point to. Copies are kept in
// the order interned, so a run of consecutive copies can serve as a host's array of keys
// (At); the pool is not changed while rows point into it.
#ifndef ORV_STRING_POOL_H
#define ORV_STRING_POOL_H

#include <cstddef>
#include <vector>

class ORVStringPool {
public:
    ORVStringPool() = default;
    ~ORVStringPool() { Clear(); }
    ORVStringPool(const ORVStringPool&) = delete;
    ORVStringPool& operator=(const ORVStringPool&) = delete;

    // Appends a new copy of text (null copies as empty), even when an equal copy exists.
    const char* Intern(const char* text);
    // The first copy equal to text, or null.
    const char* Find(const char* text) const;
    // Frees every copy.
    void Clear();

    size_t Size() const { return copies_.size(); }
    // The array of copies from position i on.
    const char* const* At(size_t i) const { return copies_.data() + i; }

private:
    std::vector<char*> copies_;
};

#endif
