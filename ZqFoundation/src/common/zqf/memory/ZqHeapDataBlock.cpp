/*
 * Owns a block of C heap memory, optionally aligned, and makes deep copies of other memory.
 * Allocate supplies the memory for sized and copied blocks, while Adopt takes over a caller's
 * pointer; either way the destructor and assignment release it with std::free. Allocate answers a
 * size of zero with a null pointer, so the copying and zeroing code checks before it touches
 * data_.
 */
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

void* ZqHeapDataBlock::Allocate(uint64_t size, const std::optional<ZqPowerOf2>& alignment) {
  if (size == 0) {
    return nullptr;
  }
  void* data = nullptr;
  if (alignment) {
    const uint64_t align = alignment->Value();
    // With 8-byte pointers an alignment of 4 is refused here, while 8, 16 or 64 pass.
    if (align % sizeof(void*) != 0) {
      throw std::invalid_argument("ZqHeapDataBlock: Byte alignment (" + std::to_string(align) +
                                  ") needs to be a multiple of sizeof(void*) (" + std::to_string(sizeof(void*)) + ")");
    }
    // aligned_alloc wants a size that is a multiple of the alignment.
    const uint64_t rounded = (size + align - 1) / align * align;
    // Size 100 with alignment 64 gives 163 / 64 * 64 = 128. Near the top of uint64_t the sum wraps
    // to a small number, which shows as a result below size.
    if (rounded < size) {
      throw std::bad_alloc();
    }
    data = std::aligned_alloc(align, rounded);
  } else {
    data = std::malloc(size);
  }
  if (data == nullptr) {
    throw std::bad_alloc();
  }
  return data;
}

ZqHeapDataBlock::ZqHeapDataBlock() = default;

ZqHeapDataBlock::ZqHeapDataBlock(unsigned long size, std::optional<ZqPowerOf2> alignment)
    : size_(size), alignment_(alignment), data_(Allocate(size, alignment)) {}

ZqHeapDataBlock::ZqHeapDataBlock(const ZqHeapDataBlock& other)
    : ZqDataBlock(other),
      size_(other.size_),
      alignment_(other.alignment_),
      data_(Allocate(other.size_, other.alignment_)) {
  if (size_ > 0) {
    std::memcpy(data_, other.data_, size_);
  }
}

ZqHeapDataBlock& ZqHeapDataBlock::operator=(const ZqHeapDataBlock& other) {
  if (this == &other) {
    return *this;
  }
  // Allocating before freeing keeps this block intact if Allocate throws.
  void* fresh = Allocate(other.size_, other.alignment_);
  if (other.size_ > 0) {
    std::memcpy(fresh, other.data_, other.size_);
  }
  std::free(data_);
  data_ = fresh;
  size_ = other.size_;
  alignment_ = other.alignment_;
  return *this;
}

ZqHeapDataBlock::~ZqHeapDataBlock() { std::free(data_); }

void ZqHeapDataBlock::Zero() {
  if (data_ != nullptr) {
    std::memset(data_, 0, size_);
  }
}

std::shared_ptr<ZqHeapDataBlock> ZqHeapDataBlock::Create(unsigned long size, std::optional<ZqPowerOf2> alignment) {
  return std::make_shared<ZqHeapDataBlock>(size, alignment);
}

std::shared_ptr<ZqHeapDataBlock> ZqHeapDataBlock::CreateByCopyingData(const void* data, unsigned long size,
                                                                      std::optional<ZqPowerOf2> alignment) {
  // Checked before the pointer, so null data with size zero gives an empty block; the alignment is
  // dropped in that case.
  if (size == 0) {
    return std::make_shared<ZqHeapDataBlock>();
  }
  if (data == nullptr) {
    throw std::invalid_argument("ZqHeapDataBlock::CreateByCopyingData: Got nullptr");
  }
  auto block = Create(size, alignment);
  std::memcpy(block->Data(), data, size);
  return block;
}

std::shared_ptr<ZqHeapDataBlock> ZqHeapDataBlock::Copy(std::shared_ptr<const ZqDataBlock> source,
                                                       std::optional<ZqPowerOf2> alignment) {
  if (!source) {
    throw std::invalid_argument("ZqHeapDataBlock::Copy: Got nullptr");
  }
  return CreateByCopyingData(source->Data(), source->Size(), alignment);
}

std::shared_ptr<ZqHeapDataBlock> ZqHeapDataBlock::CreateFromString(const std::string& text) {
  return CreateByCopyingData(text.data(), text.size(), std::nullopt);
}

// The pointer must come from malloc or a compatible allocator, since the destructor frees it.
// Ownership passes only on return: if this throws, the caller still has to free data.
std::shared_ptr<ZqHeapDataBlock> ZqHeapDataBlock::Adopt(void* data, unsigned long size) {
  if (data == nullptr && size != 0) throw std::invalid_argument("ZqHeapDataBlock::Adopt: Got nullptr");
  auto block = std::make_shared<ZqHeapDataBlock>();
  block->data_ = data;
  block->size_ = size;
  return block;
}
