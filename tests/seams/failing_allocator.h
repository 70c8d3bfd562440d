// An allocator for the tests that makes the N-th non-throwing allocation fail, as SQLite's tests make the
// N-th malloc fail: the library allocates only without throwing, so counting those counts its own. The
// program that links it replaces the global operator new and delete.
#pragma once

#include <cstdint>

namespace failing_allocator {

// From now on, counts the non-throwing allocations and makes the nth one (1-based) fail; 0 fails none.
void FailNth(std::uint64_t nth);
// From now on, every non-throwing allocation fails, until the next FailNth.
void FailAll();
// The non-throwing allocations counted since the last FailNth.
std::uint64_t Counted();
// Whether the allocation chosen to fail was reached since the last FailNth.
bool Failed();
// Blocks allocated without throwing and not yet deleted.
std::int64_t Live();

} // namespace failing_allocator
