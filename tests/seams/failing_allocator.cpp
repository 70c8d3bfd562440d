// The failing allocator behind the global operator new and delete: each block is tagged with how it was
// allocated, so that only the non-throwing allocations, the library's own, are counted, failed and tracked.
#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> failAt{0};
std::atomic<bool> failAll{false};
std::atomic<std::uint64_t> counted{0};
std::atomic<bool> failed{false};
std::atomic<std::int64_t> live{0};

// Each block carries a header that says how it was allocated, so that a delete knows what to count.
enum Kind : std::uint32_t { kThrowing = 0x7468726f, kNonThrowing = 0x6e6f7468 };
struct alignas(16) Header {
    Kind kind;
};

void *Allocate(std::size_t size, Kind kind) {
    auto *h = static_cast<Header *>(std::malloc(sizeof(Header) + size));
    if (!h) return nullptr;
    h->kind = kind;
    if (kind == kNonThrowing) live.fetch_add(1);
    return h + 1;
}

void *AllocateUnlessChosen(std::size_t size) {
    const std::uint64_t n = counted.fetch_add(1) + 1;
    if (n == failAt.load() || failAll.load()) {
        failed.store(true);
        return nullptr;
    }
    return Allocate(size, kNonThrowing);
}

void *AllocateOrThrow(std::size_t size) {
    if (void *p = Allocate(size, kThrowing)) return p;
    throw std::bad_alloc();
}

void Release(void *p) {
    if (!p) return;
    Header *h = static_cast<Header *>(p) - 1;
    if (h->kind == kNonThrowing) live.fetch_sub(1);
    std::free(h);
}

} // namespace

namespace failing_allocator {

void FailNth(std::uint64_t nth) {
    failAll.store(false);
    failAt.store(0);
    counted.store(0);
    failed.store(false);
    failAt.store(nth);
}

void FailAll() {
    FailNth(0);
    failAll.store(true);
}

std::uint64_t Counted() {
    return counted.load();
}

bool Failed() {
    return failed.load();
}

std::int64_t Live() {
    return live.load();
}

} // namespace failing_allocator

void *operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateUnlessChosen(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return AllocateUnlessChosen(size);
}
void operator delete(void *p) noexcept {
    Release(p);
}
void operator delete[](void *p) noexcept {
    Release(p);
}
void operator delete(void *p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    Release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    Release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    Release(p);
}
