#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <functional>
#include <memory>

// A data block over memory that somebody else allocated. The release function
// (may be empty) runs exactly once, when the block is destroyed.
class ZqWrappedDataBlock : public ZqDataBlock {
 public:
  ZqWrappedDataBlock(void* data, unsigned long size, std::function<void()> release);
  ~ZqWrappedDataBlock() override;
  ZqWrappedDataBlock(const ZqWrappedDataBlock&) = delete;
  ZqWrappedDataBlock& operator=(const ZqWrappedDataBlock&) = delete;

  void* Data() override { return data_; }
  const void* Data() const override { return data_; }
  uint64_t Size() const override { return size_; }

  static std::shared_ptr<ZqWrappedDataBlock> Create(void* data, unsigned long size, std::function<void()> release);

 private:
  void* data_;
  uint64_t size_;
  std::function<void()> release_;
};
