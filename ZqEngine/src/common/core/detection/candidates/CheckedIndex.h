#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace detection_internal {

// The element at the index; std::out_of_range "vector" beyond the end.
template <typename T>
auto& CheckedAt(T& list, size_t index) {
  if (index >= list.size()) throw std::out_of_range("vector");
  return list[index];
}

}  // namespace detection_internal
