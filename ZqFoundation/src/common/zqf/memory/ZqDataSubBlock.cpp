/*
 * Presents a byte range of another data block as a block of its own, keeping the parent alive
 * through a shared pointer. GetSubBlockOf checks the range before it constructs anything, and the
 * const variant goes through the same checks.
 */
#include <zqf/memory/ZqDataSubBlock.h>

#include <stdexcept>
#include <utility>

namespace {
constexpr const char* kSignature =
    "static std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock>, "
    "std::size_t, std::size_t)";
}

// Checks nothing itself; the range is tested in GetSubBlockOf.
ZqDataSubBlock::ZqDataSubBlock(std::shared_ptr<ZqDataBlock> parent, unsigned long offset, unsigned long size)
    : parent_(std::move(parent)), offset_(offset), size_(size) {}

// The address is worked out on each call, so offsets of nested sub-blocks add up.
void* ZqDataSubBlock::Data() { return static_cast<uint8_t*>(parent_->Data()) + offset_; }

const void* ZqDataSubBlock::Data() const {
  // as_const selects the parent's const Data().
  return static_cast<const uint8_t*>(std::as_const(*parent_).Data()) + offset_;
}

std::shared_ptr<ZqDataSubBlock> ZqDataSubBlock::GetSubBlockOf(std::shared_ptr<ZqDataBlock> parent, std::size_t offset,
                                                              std::size_t size) {
  if (size == 0) {
    throw std::out_of_range(std::string(kSignature) + " negative or zero size");
  }
  if (!parent) {
    throw std::invalid_argument(std::string(kSignature) + " parent block is null");
  }
  // With 16 parent bytes, offset 8 and size 2^64 - 4, the plain sum would wrap to 4 and pass.
  const uint64_t parentSize = parent->Size();
  // offset + size > parentSize, without wrap-around
  if (offset > parentSize || size > parentSize - offset) {
    throw std::out_of_range(std::string(kSignature) + " given sub-block range is outside source block");
  }
  return std::make_shared<ZqDataSubBlock>(std::move(parent), offset, size);
}

std::shared_ptr<const ZqDataSubBlock> ZqDataSubBlock::GetConstSubBlockOf(std::shared_ptr<const ZqDataBlock> parent,
                                                                         std::size_t offset, std::size_t size) {
  // The cast is needed to share the checks; the return type makes the result const again.
  return GetSubBlockOf(std::const_pointer_cast<ZqDataBlock>(std::move(parent)), offset, size);
}
