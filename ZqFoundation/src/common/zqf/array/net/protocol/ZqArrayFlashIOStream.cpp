#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

constexpr int64_t kLengthBytes = 4;

const uint8_t* BytesOf(const std::shared_ptr<ZqDataBlock>& block) {
  return static_cast<const uint8_t*>(std::as_const(*block).Data());
}

}  // namespace

std::shared_ptr<ZqIoStream> ZqArrayFlashIOStream::Open(CreateBlockFunction createBlock, ReadBlockFunction readBlock,
                                                       EraseSectorFunction eraseSector, WriteBlockFunction writeBlock,
                                                       int sector, int blocksPerSector, ZqStream::Mode mode) {
  return std::make_shared<ZqArrayFlashIOStream>(std::move(createBlock), std::move(readBlock), std::move(eraseSector),
                                                std::move(writeBlock), sector, blocksPerSector, mode);
}

ZqArrayFlashIOStream::ZqArrayFlashIOStream(CreateBlockFunction createBlock, ReadBlockFunction readBlock,
                                           EraseSectorFunction eraseSector, WriteBlockFunction writeBlock, int sector,
                                           int blocksPerSector, ZqStream::Mode mode)
    : ZqBufferIoStream(mode),
      mCreateBlock(std::move(createBlock)),
      mReadBlock(std::move(readBlock)),
      mEraseSector(std::move(eraseSector)),
      mWriteBlock(std::move(writeBlock)),
      mSector(sector),
      mBlocksPerSector(blocksPerSector),
      mMode(mode) {
  if (mode != ZqStream::Mode::Read && mode != ZqStream::Mode::ReadWrite && mode != ZqStream::Mode::ReadWriteTruncate) {
    throw std::invalid_argument("ZqArrayFlashIOStream: unsupported mode " + std::to_string(mode));
  }
  if (mode != ZqStream::Mode::ReadWriteTruncate) {
    ReadWholeFlash();
  }
}

ZqArrayFlashIOStream::~ZqArrayFlashIOStream() {
  if (mClosed) {
    return;
  }
  try {
    Close();
  } catch (const std::exception& e) {
    ZqPrintError("ZqArrayFlashIOStream: sector %d not written: %s", mSector, e.what());
  } catch (...) {
    ZqPrintError("ZqArrayFlashIOStream: sector %d not written", mSector);
  }
}

void ZqArrayFlashIOStream::Close() {
  mClosed = true;
  if (mMode == ZqStream::Mode::Read) {
    return;
  }
  std::string contents = GetContentsAsString();
  if (mHaveFlashContents && contents == mFlashContents) {
    return;
  }
  WriteWholeFlash();
  mFlashContents = std::move(contents);
  mHaveFlashContents = true;
}

void ZqArrayFlashIOStream::ReadWholeFlash() {
  std::shared_ptr<ZqDataBlock> first;
  std::string failure;
  try {
    first = mReadBlock(kReadRetries, mSector, 0);
    if (!first || first->Size() < static_cast<uint64_t>(kLengthBytes)) {
      failure = "block 0 is shorter than the content length";
    }
  } catch (const std::runtime_error& e) {
    failure = e.what();
  }
  int64_t blockSize = 0;
  uint32_t length = 0;
  if (failure.empty()) {
    blockSize = static_cast<int64_t>(first->Size());
    const uint8_t* bytes = BytesOf(first);
    length = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    const int64_t capacity = static_cast<int64_t>(mBlocksPerSector) * blockSize - kLengthBytes;
    if (static_cast<int64_t>(length) > capacity) {
      failure = "stored length " + std::to_string(length) + " exceeds the sector's capacity of " +
                std::to_string(std::max<int64_t>(capacity, 0)) + " bytes";
    }
  }
  if (!failure.empty()) {
    const std::string message =
        "ZqArrayFlashIOStream: content of sector " + std::to_string(mSector) + " not read: " + failure;
    if (mMode != ZqStream::Mode::Read) {
      throw std::runtime_error(message);
    }
    ZqPrintError("%s", message.c_str());
    return;
  }
  auto contents = ZqHeapDataBlock::Create(length);
  auto* out = static_cast<uint8_t*>(contents->Data());
  int64_t done = std::min<int64_t>(blockSize - kLengthBytes, length);
  if (done > 0) std::memcpy(out, BytesOf(first) + kLengthBytes, static_cast<size_t>(done));
  for (int block = 1; done < static_cast<int64_t>(length); ++block) {
    const auto next = mReadBlock(kReadRetries, mSector, block);
    if (!next || next->Size() == 0) {
      throw std::runtime_error("ZqArrayFlashIOStream: block " + std::to_string(block) + " of sector " +
                               std::to_string(mSector) + " is empty");
    }
    const int64_t count = std::min<int64_t>(static_cast<int64_t>(next->Size()), length - done);
    std::memcpy(out + done, BytesOf(next), static_cast<size_t>(count));
    done += count;
  }
  if (length > 0) AppendData(contents);
  mFlashContents = GetContentsAsString();
  mHaveFlashContents = true;
}

void ZqArrayFlashIOStream::WriteWholeFlash() {
  const std::string contents = GetContentsAsString();
  auto buffer = mCreateBlock();
  if (!buffer || buffer->Size() < static_cast<uint64_t>(kLengthBytes)) {
    throw std::runtime_error("ZqArrayFlashIOStream: the flash block buffer cannot hold the content length");
  }
  const int64_t blockSize = static_cast<int64_t>(buffer->Size());
  const int64_t size = static_cast<int64_t>(contents.size());
  const int64_t capacity = static_cast<int64_t>(mBlocksPerSector) * blockSize - kLengthBytes;
  if (size > capacity || size > static_cast<int64_t>(UINT32_MAX)) {
    throw std::runtime_error("ZqArrayFlashIOStream: content of " + std::to_string(size) +
                             " bytes does not fit sector " + std::to_string(mSector));
  }
  mEraseSector(kWriteRetries, mSector);
  auto* bytes = static_cast<uint8_t*>(buffer->Data());
  std::memset(bytes, 0, static_cast<size_t>(blockSize));
  const auto length = static_cast<uint32_t>(size);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  int64_t done = std::min(size, blockSize - kLengthBytes);
  if (done > 0) std::memcpy(bytes + kLengthBytes, contents.data(), static_cast<size_t>(done));
  mWriteBlock(kWriteRetries, mSector, 0, buffer);
  for (int block = 1; done < size; ++block) {
    std::memset(bytes, 0, static_cast<size_t>(blockSize));
    const int64_t count = std::min(blockSize, size - done);
    std::memcpy(bytes, contents.data() + done, static_cast<size_t>(count));
    mWriteBlock(kWriteRetries, mSector, block, buffer);
    done += count;
  }
}
