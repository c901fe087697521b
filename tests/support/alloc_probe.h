// Replaces the global allocation functions of the unit-test program so a test can count the
// allocations a call makes, or make them fail, and prove what the library does about either.
#ifndef FXCORE_TESTS_ALLOC_PROBE_H
#define FXCORE_TESTS_ALLOC_PROBE_H

#include <cstddef>

namespace alloc_probe {

// Allocations through operator new since the last Reset() on any thread.
size_t Count();
void Reset();

// While set, every operator new fails (throws std::bad_alloc, or returns null for nothrow).
void SetFailing(bool failing);
// The next n allocations succeed, every later one fails until SetFailing(false).
void SetFailingAfter(size_t n);

// Counts operator new calls in a scope.
class Counter {
public:
    Counter() : start_(Count()) {}
    size_t Allocations() const { return Count() - start_; }

private:
    size_t start_;
};

// Makes every allocation fail in a scope.
class FailScope {
public:
    FailScope() { SetFailing(true); }
    ~FailScope() { SetFailing(false); }
    FailScope(const FailScope&) = delete;
    FailScope& operator=(const FailScope&) = delete;
};

}  // namespace alloc_probe

#endif
