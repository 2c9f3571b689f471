/*
 * Serves a byte range of an open file as a data block whose bytes are read on the first Data()
 * call, not at construction. Several blocks can share one descriptor, which closes when its last
 * shared owner goes; pread takes its own offset, so their reads do not disturb each other.
 */
#include <zqf/memory/ZqFileRegionDataBlock.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

ZqSharedFileDescriptor::ZqSharedFileDescriptor(int descriptor) : mDescriptor(descriptor) {
  if (descriptor < 0) throw std::invalid_argument("ZqSharedFileDescriptor: no descriptor");
}

ZqSharedFileDescriptor::~ZqSharedFileDescriptor() { ::close(mDescriptor); }

ZqFileRegionDataBlock::ZqFileRegionDataBlock(std::shared_ptr<const ZqSharedFileDescriptor> file, uint64_t offset,
                                             uint64_t size)
    : mFile(std::move(file)), mOffset(offset), mSize(size) {
  if (!mFile) throw std::invalid_argument("ZqFileRegionDataBlock: no file");
}

ZqFileRegionDataBlock::~ZqFileRegionDataBlock() = default;

void ZqFileRegionDataBlock::Read() const {
  // One byte is allocated for an empty range, so Data() still gives a non-null pointer.
  auto bytes = std::make_unique<uint8_t[]>(mSize > 0 ? mSize : 1);
  uint64_t done = 0;
  while (done < mSize) {
    const ssize_t got = ::pread(mFile->Get(), bytes.get() + done, mSize - done, static_cast<off_t>(mOffset + done));
    if (got > 0) {
      done += static_cast<uint64_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    const std::string why = got == 0 ? "the file ends before them" : std::generic_category().message(errno);
    throw std::runtime_error("ZqFileRegionDataBlock: cannot read " + std::to_string(mSize) + " bytes at " +
                             std::to_string(mOffset) + ": " + why);
  }
  // Published only once complete: a failed read throws out of call_once, which leaves the flag
  // unset, so the next Data() call tries again.
  mBytes = std::move(bytes);
  mRead.store(true, std::memory_order_release);
}

const void* ZqFileRegionDataBlock::Data() const {
  std::call_once(mReadOnce, [this] { Read(); });
  return mBytes.get();
}

void* ZqFileRegionDataBlock::Data() {
  std::call_once(mReadOnce, [this] { Read(); });
  return mBytes.get();
}

bool ZqFileRegionDataBlock::IsRead() const { return mRead.load(std::memory_order_acquire); }
