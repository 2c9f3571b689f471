/*
 * Presents caller-supplied memory as a data block without freeing it itself: the destructor runs
 * the release callback, if there is one, which is where the memory can be given back.
 */
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <utility>

ZqWrappedDataBlock::ZqWrappedDataBlock(void* data, unsigned long size, std::function<void()> release)
    : data_(data), size_(size), release_(std::move(release)) {}

ZqWrappedDataBlock::~ZqWrappedDataBlock() {
  if (release_) {
    release_();
  }
}

std::shared_ptr<ZqWrappedDataBlock> ZqWrappedDataBlock::Create(void* data, unsigned long size,
                                                               std::function<void()> release) {
  return std::make_shared<ZqWrappedDataBlock>(data, size, std::move(release));
}
