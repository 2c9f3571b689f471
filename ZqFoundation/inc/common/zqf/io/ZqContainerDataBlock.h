#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <utility>
#include <vector>

// A data block that owns a contiguous container, moved in at construction. Size() is in bytes
// (element count times element size).
template <typename Container>
class ZqContainerDataBlock : public ZqDataBlock {
 public:
  explicit ZqContainerDataBlock(Container&& container) : mContainer(std::move(container)) {}

  void* Data() override { return mContainer.data(); }
  const void* Data() const override { return mContainer.data(); }
  uint64_t Size() const override { return mContainer.size() * sizeof(typename Container::value_type); }

 private:
  Container mContainer;
};

extern template class ZqContainerDataBlock<std::vector<uint8_t>>;
