#pragma once

// The element blocks of large value lists, kept for the next large list.

#include <zqf/value/ZqValue.h>

#include <chrono>
#include <cstddef>
#include <vector>

// The blocks of large value lists (kMinBytes of elements and more) are kept for a while after
// their lists are gone, for the next large list: a server that reads one large document after
// another then fills the same pages, rather than having the system map and clear fresh ones for
// every document (the allocator maps a block afresh from its threshold on: 32 MiB at most, far
// less in a process that sets it low, as zq-api-host does). At most
// kMaxBlocks blocks of kMaxBytes in all are kept, the smallest going first to make room. Once no
// block has been kept or taken for the keep time (kKeepTime), every kept block is freed and the
// allocator gives its free pages back to the system (malloc_trim), so that an idle process does
// not hold the memory of its last large documents. Any thread; kept blocks hold no elements.
namespace ZqValueListBlocks {

constexpr std::size_t kMinBytes = std::size_t{2} << 20;
constexpr std::size_t kMinElements = kMinBytes / sizeof(ZqValue);
constexpr std::size_t kMaxBlocks = 2;
constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
constexpr std::chrono::milliseconds kKeepTime{20000};

// Makes room in `values` for `count` elements in all: in the smallest kept block that holds
// them when `count` is kMinElements or more (the elements move there), otherwise as reserve()
// does. Throws what reserve() throws.
void Reserve(std::vector<ZqValue>& values, std::size_t count);

// Destroys the elements of `values` and frees its block, or keeps it when it holds kMinElements
// or more.
void Release(std::vector<ZqValue>& values) noexcept;

// The blocks kept now.
std::size_t KeptBlocks();

// For tests: the keep time is `keepTime` for the life of the object.
class ScopedKeepTime {
 public:
  explicit ScopedKeepTime(std::chrono::milliseconds keepTime);
  ~ScopedKeepTime();
  ScopedKeepTime(const ScopedKeepTime&) = delete;
  ScopedKeepTime& operator=(const ScopedKeepTime&) = delete;

 private:
  std::chrono::milliseconds mPrevious;
};

}  // namespace ZqValueListBlocks
