#pragma once

#include <atomic>
#include <memory>

namespace zqf {

// A read-only view of a flag that its producer sets once an asynchronous operation has ended
// (websocket writes: written or failed). A write that never runs leaves it false.
template <typename Value>
using Observable = std::shared_ptr<const std::atomic<Value>>;

}  // namespace zqf
