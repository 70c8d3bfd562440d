// The host services the tools take from the system: the soak's memory watch relies on the resident
// figure following the memory the process touches.
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"

namespace {

TEST(Host, ResidentMemoryGrowsWithMemoryTouched) {
    const std::size_t before = host::ResidentMemoryBytes();
    ASSERT_GT(before, 0u);
    constexpr std::size_t kBlock = 64u << 20;
    std::vector<char> block(kBlock, 1); // written through, so every page is resident
    EXPECT_GE(host::ResidentMemoryBytes(), before + kBlock / 2) << static_cast<int>(block[kBlock / 2]);
}

} // namespace
