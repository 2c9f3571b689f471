#pragma once

#include <zqf/array/description/ZqProductComponent.h>

#include <cstddef>
#include <vector>

// The parts one physical array was assembled from, in the order they were added. Its binary
// form is written and read by ZqProduct; a USB array keeps it in its host context. A plain
// value type without locking.
class ZqArrayAssemblyInfo {
 public:
  // Appends a copy.
  void AddPart(const ZqProductComponent& part);
  std::size_t PartsCount() const { return mParts.size(); }
  // A copy of the part at the index; std::out_of_range at or beyond PartsCount(), nothing changed.
  ZqProductComponent PartAtIndex(std::size_t index) const;
  bool IsEmpty() const { return mParts.empty(); }

  // Equal when they hold the same number of parts and the parts are equal pairwise, in order.
  bool operator==(const ZqArrayAssemblyInfo& other) const;
  bool operator!=(const ZqArrayAssemblyInfo& other) const { return !(*this == other); }

 private:
  std::vector<ZqProductComponent> mParts;
};
