#pragma once

#include <zqf/memory/ZqDataBlock.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// An open file that the blocks lying in it share: the descriptor is closed with the last of
// them. Only read through.
class ZqSharedFileDescriptor {
 public:
  // Takes over `descriptor` (at least 0).
  explicit ZqSharedFileDescriptor(int descriptor);
  ~ZqSharedFileDescriptor();
  ZqSharedFileDescriptor(const ZqSharedFileDescriptor&) = delete;
  ZqSharedFileDescriptor& operator=(const ZqSharedFileDescriptor&) = delete;

  int Get() const { return mDescriptor; }

 private:
  const int mDescriptor;
};

// `size` bytes that lie at `offset` of a file, left there until they are asked for: a sender that
// moves a file's bytes itself (sendfile) takes the descriptor and the offset and never reads
// them; Data() reads them the first time it is called on any thread and keeps them. Data()
// throws std::runtime_error when the bytes cannot be read (a read error, a file that became
// shorter), and reads again at its next call.
class ZqFileRegionDataBlock final : public ZqDataBlock {
 public:
  // Throws std::invalid_argument without a file.
  ZqFileRegionDataBlock(std::shared_ptr<const ZqSharedFileDescriptor> file, uint64_t offset, uint64_t size);
  ~ZqFileRegionDataBlock() override;

  void* Data() override;
  const void* Data() const override;
  uint64_t Size() const override { return mSize; }

  const std::shared_ptr<const ZqSharedFileDescriptor>& File() const { return mFile; }
  uint64_t Offset() const { return mOffset; }
  // Whether Data() has read the bytes.
  bool IsRead() const;

 private:
  void Read() const;

  const std::shared_ptr<const ZqSharedFileDescriptor> mFile;
  const uint64_t mOffset;
  const uint64_t mSize;
  mutable std::once_flag mReadOnce;
  mutable std::unique_ptr<uint8_t[]> mBytes;
  mutable std::atomic<bool> mRead{false};
};
