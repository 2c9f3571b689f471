#pragma once

#include <chrono>
#include <cstdint>

// The return of the allocator's free memory to the system after large work. The tree of a large
// message or document leaves its pages free in the heap of the thread that built it, where they
// stay resident until that thread reuses them; glibc's malloc_trim hands them back. Any thread.
namespace ZqMemoryReturn {

// How long no large work may end before the free memory goes back: work that follows other work
// at once reuses its pages instead of having the system map and clear them afresh.
constexpr std::chrono::milliseconds kQuietTime{1000};

// Large work has ended: once no other has ended for kQuietTime, the allocator's free pages go back
// to the system, on a thread of this unit's own.
void AfterLargeWork();

// Gives them back now, on the calling thread.
void Now();

// How often they have gone back so far.
uint64_t Count();

}  // namespace ZqMemoryReturn
