// ORVStringPool: interning, lookup and release of the texts descriptor rows point to.
#include "process/ORVStringPool.h"

#include <cstring>
#include <memory>

const char* ORVStringPool::Intern(const char* text) {
    if (text == nullptr) text = "";
    const size_t n = std::strlen(text) + 1;
    // Room first, so a failing push cannot leak the copy.
    if (copies_.size() == copies_.capacity())
        copies_.reserve(copies_.empty() ? 64 : copies_.size() * 2);
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    copies_.push_back(copy.get());
    return copy.release();
}

const char* ORVStringPool::Find(const char* text) const {
    if (text == nullptr) return nullptr;
    for (const char* c : copies_) {
        if (std::strcmp(c, text) == 0) return c;
    }
    return nullptr;
}

void ORVStringPool::Clear() {
    for (char* c : copies_) delete[] c;
    copies_.clear();
    copies_.shrink_to_fit();
}
