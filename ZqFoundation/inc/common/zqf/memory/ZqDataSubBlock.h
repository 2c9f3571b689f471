#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <cstddef>
#include <memory>

// A window onto a range of another block. Shares the parent's bytes (no copy)
// and keeps the parent alive.
class ZqDataSubBlock : public ZqDataBlock {
 public:
  ZqDataSubBlock(std::shared_ptr<ZqDataBlock> parent, unsigned long offset, unsigned long size);

  void* Data() override;
  const void* Data() const override;
  uint64_t Size() const override { return size_; }

  // Throws std::out_of_range for a size of 0 or a range beyond the parent's end,
  // std::invalid_argument for an empty parent.
  static std::shared_ptr<ZqDataSubBlock> GetSubBlockOf(std::shared_ptr<ZqDataBlock> parent, std::size_t offset,
                                                       std::size_t size);
  static std::shared_ptr<const ZqDataSubBlock> GetConstSubBlockOf(std::shared_ptr<const ZqDataBlock> parent,
                                                                  std::size_t offset, std::size_t size);

 private:
  std::shared_ptr<ZqDataBlock> parent_;
  uint64_t offset_;
  uint64_t size_;
};
