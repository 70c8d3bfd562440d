// The refusals a test asks for, shared by both implementations of the platform layer.
#include "refusals.h"

#include <atomic>

namespace platform {
namespace {

struct Refusal {
    std::atomic<std::uint32_t> failAt{0};
    std::atomic<std::uint32_t> counted{0};
};

Refusal refusals[static_cast<int>(Service::Count)];

Refusal &Of(Service service) {
    return refusals[static_cast<int>(service)];
}

} // namespace

void FailNthCall(Service service, std::uint32_t nth) {
    Refusal &r = Of(service);
    r.failAt.store(0);
    r.counted.store(0);
    r.failAt.store(nth);
}

std::uint32_t CallsCounted(Service service) {
    return Of(service).counted.load();
}

bool Refused(Service service) {
    Refusal &r = Of(service);
    if (r.failAt.load(std::memory_order_relaxed) == 0) return false;
    return r.counted.fetch_add(1) + 1 == r.failAt.load();
}

} // namespace platform
