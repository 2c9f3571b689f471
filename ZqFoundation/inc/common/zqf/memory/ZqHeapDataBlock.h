#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqPowerOf2.h>

#include <memory>
#include <optional>
#include <string>

// A data block that owns heap memory, optionally aligned to a power of two
// (a multiple of the pointer size). Fresh bytes are not initialised.
class ZqHeapDataBlock : public ZqDataBlock {
 public:
  ZqHeapDataBlock();
  // Throws std::invalid_argument when the alignment is not a multiple of 8 (size > 0)
  // and std::bad_alloc when the memory cannot be obtained.
  ZqHeapDataBlock(unsigned long size, std::optional<ZqPowerOf2> alignment);
  ZqHeapDataBlock(const ZqHeapDataBlock& other);
  ZqHeapDataBlock& operator=(const ZqHeapDataBlock& other);
  ~ZqHeapDataBlock() override;

  void Zero();

  void* Data() override { return data_; }
  const void* Data() const override { return data_; }
  uint64_t Size() const override { return size_; }
  const std::optional<ZqPowerOf2>& Alignment() const { return alignment_; }

  static std::shared_ptr<ZqHeapDataBlock> Create(unsigned long size,
                                                 std::optional<ZqPowerOf2> alignment = std::nullopt);
  // Throws std::invalid_argument for null data with a size above 0.
  static std::shared_ptr<ZqHeapDataBlock> CreateByCopyingData(const void* data, unsigned long size,
                                                              std::optional<ZqPowerOf2> alignment = std::nullopt);
  // A deep copy of any kind of block; throws std::invalid_argument for an empty pointer.
  static std::shared_ptr<ZqHeapDataBlock> Copy(std::shared_ptr<const ZqDataBlock> source,
                                               std::optional<ZqPowerOf2> alignment = std::nullopt);
  static std::shared_ptr<ZqHeapDataBlock> CreateFromString(const std::string& text);
  // Takes over the `size` bytes at `data`, which malloc or realloc gave: the block releases them
  // with free(). Throws std::invalid_argument for null data with a size above 0.
  static std::shared_ptr<ZqHeapDataBlock> Adopt(void* data, unsigned long size);

 private:
  static void* Allocate(uint64_t size, const std::optional<ZqPowerOf2>& alignment);

  uint64_t size_ = 0;
  std::optional<ZqPowerOf2> alignment_;
  void* data_ = nullptr;  // released with free()
};
