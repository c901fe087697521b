// Global allocation functions of the unit-test program that count or fail allocations on request.
#include "support/alloc_probe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Counts and, on request, refuses the allocations made through the replaced global operator new.
// The four replaced operator new forms go through Allocate, which counts the call, runs the
// countdown, checks the failing flag and only then asks malloc. A null result becomes
// std::bad_alloc in the throwing forms and is passed on by the nothrow ones.
std::atomic<size_t> gCount{0};
std::atomic<bool> gFailing{false};
// Allocations left before failing starts; negative: no countdown.
std::atomic<long long> gLeft{-1};

void* Allocate(size_t size) {
    gCount.fetch_add(1, std::memory_order_relaxed);
    // After SetFailingAfter(2), two calls read 2 and 1 and succeed; the third reads 0 and sets the
    // flag, which then stays set while the countdown rests at -1.
    if (gLeft.load(std::memory_order_relaxed) >= 0 &&
        gLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        gFailing.store(true, std::memory_order_relaxed);
    }
    if (gFailing.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which callers here would take for a failed allocation.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

namespace alloc_probe {
size_t Count() {
    return gCount.load();
}
void Reset() {
    gCount.store(0);
}
void SetFailing(bool failing) {
    // Ends a running countdown, which could otherwise switch failing on again later.
    gLeft.store(-1);
    gFailing.store(failing);
}
void SetFailingAfter(size_t n) {
    gFailing.store(false);
    gLeft.store(static_cast<long long>(n));
}
}  // namespace alloc_probe

void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
