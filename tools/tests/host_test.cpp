// The host services the tools take from the system: the soak's memory watch relies on the resident
// figure following the memory the process touches.
#include <cstddef>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

TEST(Host, ResidentMemoryGrowsWithMemoryTouched) {
    const std::size_t before = host::ResidentMemoryBytes();
    ASSERT_GT(before, 0u);
    constexpr std::size_t kBlock = 64u << 20;
    std::vector<char> block(kBlock, 1); // written through, so every page is resident
    EXPECT_GE(host::ResidentMemoryBytes(), before + kBlock / 2) << static_cast<int>(block[kBlock / 2]);
}

TEST(Host, SyncToStorageReportsWhatTheSystemSays) {
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_GE(std::fputs("frames", file), 0);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_TRUE(host::SyncToStorage(file));
    std::fclose(file);
#if !defined(_WIN32)
    // A pipe has no storage to write through to.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE *pipeEnd = fdopen(ends[1], "w");
    ASSERT_NE(pipeEnd, nullptr);
    EXPECT_FALSE(host::SyncToStorage(pipeEnd));
    std::fclose(pipeEnd);
    close(ends[0]);
#endif
}

} // namespace
