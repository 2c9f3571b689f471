/*
 * Writes a recording into one stream: an 8-byte prefix, a metadata section, the root of a random
 * access table, then block records in time order with table entries among them. Opening only
 * attaches the stream. The header waits for the first AppendBlock, whose timestamp starts the
 * table, so the setters must have run by then; Close writes a header itself if no block came. A
 * block is checked before it is written, and a failed write is kept in mFailure, which stops later
 * blocks.
 */
#include <core/recording/format/StreamsStorageWriter_4_0.h>

#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/RandomAccessTable_4_0.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace writer40 {

constexpr int64_t kStreamBufferSize = 1048576;
// Four signature bytes and two 16-bit numbers: 4 + 2 + 2 = 8.
constexpr int64_t kPrefixLength = 8;

// Writes the value's bytes as they lie in memory, so T sets the width of the field. Callers name
// T, since a plain literal such as 0 would go out as an int.
template <typename T>
void Put(ZqIoStream& stream, T value) {
  stream.Write(&value, sizeof value);
}

}  // namespace writer40

StreamsStorageWriter_4_0::StreamsStorageWriter_4_0(bool sync)
    : mMetaData(std::make_unique<MetaDataSection_4_X>(0)), mTable(std::make_unique<RandomAccessTable_4_0>(0, sync)) {}

StreamsStorageWriter_4_0::~StreamsStorageWriter_4_0() {
  if (!mStream) return;
  try {
    Close();
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "virtual StreamsStorageWriter_4_0::~StreamsStorageWriter_4_0()", error.what());
  }
}

void StreamsStorageWriter_4_0::Open(const std::string& path) {
  // Checked before the file is opened, because the truncating mode would empty an existing
  // recording. mOpened stays set after Close, so one writer makes one recording.
  if (mOpened)
    throw ZqException(ZqErrorKind::Internal, "StreamsStorageWriter_4_0::Open() cannot be called more than once");
  OpenStream(ZqFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate));
}

void StreamsStorageWriter_4_0::OpenSlicedStream(const std::string& path) {
  if (mOpened)
    throw ZqException(ZqErrorKind::Internal, "StreamsStorageWriter_4_0::Open() cannot be called more than once");
  OpenStream(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::ReadWriteTruncate));
}

void StreamsStorageWriter_4_0_Sliced::Open(const std::string& path) { OpenSlicedStream(path); }

void StreamsStorageWriter_4_0::OpenStream(std::shared_ptr<ZqIoStream> stream) {
  if (mOpened)
    throw ZqException(ZqErrorKind::Internal, "StreamsStorageWriter_4_0::Open() cannot be called more than once");
  // A null stream is refused before mOpened is set, so the writer can still be opened afterwards.
  if (!stream) throw std::invalid_argument("StreamsStorageWriter_4_0::OpenStream: no stream");
  stream->SetBufferSize(writer40::kStreamBufferSize);
  mStream = std::move(stream);
  mOpened = true;
}

void StreamsStorageWriter_4_0::SetCachingDisabled(bool disabled) {
  if (mStream) mStream->SetCachingDisabled(disabled);
}

void StreamsStorageWriter_4_0::SetStreamGroupCount(uint64_t groupCount) { mMetaData->SetStreamGroupCount(groupCount); }

void StreamsStorageWriter_4_0::SetStreamCount(uint64_t groupIndex, uint64_t streamCount) {
  mMetaData->SetStreamCount(groupIndex, streamCount);
}

void StreamsStorageWriter_4_0::SetSourceAttributes(const ZqKeyValueList& attributes) {
  mMetaData->SetSourceAttributes(attributes);
}

void StreamsStorageWriter_4_0::SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) {
  mMetaData->GetGroupMetaData(groupIndex)->SetAttributes(attributes);
}

void StreamsStorageWriter_4_0::SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) {
  mMetaData->GetStreamMetaData(identifier)->SetAttributes(attributes);
}

void StreamsStorageWriter_4_0::SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) {
  // AppendBlock then accepts only blocks of exactly this size for the stream and leaves the size
  // out of their records.
  mMetaData->GetStreamMetaData(identifier)->SetBlockSize(size);
}

void StreamsStorageWriter_4_0::WriteFilePrefix() {
  mStream->SetWritePosition(0);
  mStream->Write("ZQLF", 4);
  writer40::Put<uint16_t>(*mStream, 4);
  writer40::Put<uint16_t>(*mStream, 0);
  if (mStream->GetWritePosition() != writer40::kPrefixLength) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteFilePrefix() Prefix length assertion failed.");
  }
  // While this is below zero, the later header steps refuse to run.
  mPrefixLength = writer40::kPrefixLength;
}

void StreamsStorageWriter_4_0::WriteMetaDataSection() {
  if (!mStream) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteMetaDataSection() Open() has not been called");
  }
  if (mPrefixLength < 0) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteMetaDataSection() WriteFilePrefix() has not been called");
  }
  mStream->SetWritePosition(mPrefixLength);
  // Holds the place of the section length, which is known only once the body is written.
  writer40::Put<int64_t>(*mStream, 0);
  mMetaData->WriteSectionBody(*mStream);
  // The length field itself is not counted. A body of 100 bytes ends at 8 + 8 + 100 = 116, which
  // gives 116 - 8 - 8 = 100.
  const int64_t length = mStream->GetWritePosition() - mPrefixLength - 8;
  writer40::Put<int64_t>(*mStream, -1);
  // The table follows the 8-byte -1, at 124 in that example.
  mTablePosition = mStream->GetWritePosition();
  mStream->SetWritePosition(mPrefixLength);
  writer40::Put<int64_t>(*mStream, length);
  // Filling in the length left the write position at the start of the body; writing on from there
  // would overwrite it.
  mStream->SetWritePosition(mTablePosition);
  mHeaderWritten = true;
}

void StreamsStorageWriter_4_0::WriteRandomAccessTable(int64_t tableStart) {
  if (!mStream) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteRandomAccessTable() Open() has not been called");
  }
  if (mPrefixLength < 0) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteRandomAccessTable() WriteFilePrefix() has not been called");
  }
  if (!mHeaderWritten) {
    throw ZqException(ZqErrorKind::Internal,
                      "StreamsStorageWriter_4_0::WriteRandomAccessTable() WriteMetaDataSection() has not been called");
  }
  mStream->SetWritePosition(mTablePosition);
  mTable->WriteRandomAccessRootLookuptable(*mStream, tableStart);
}

void StreamsStorageWriter_4_0::WriteHeader(int64_t tableStart) {
  // The order is fixed: the metadata goes where the prefix ends and the table where the metadata
  // ends, each position being left in a member by the step before.
  WriteFilePrefix();
  WriteMetaDataSection();
  WriteRandomAccessTable(tableStart);
}

void StreamsStorageWriter_4_0::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  if (!mStream)
    throw ZqException(ZqErrorKind::Internal, "StreamsStorageWriter_4_0::AppendBlock() Open() has not been called");
  if (!block) throw std::invalid_argument("StreamsStorageWriter_4_0::AppendBlock: no block");
  // Everything that can refuse the block is checked before a byte of it is written.
  const auto stream = mMetaData->GetStreamMetaData(block->blockIdentifier.streamIdentifier);
  // A block without data counts as empty, so a stream with a fixed size above zero refuses it.
  const int64_t size = block->data ? static_cast<int64_t>(block->data->Size()) : 0;
  if (stream->HasFixedBlockSize() && size != stream->GetBlockSize()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "StreamsStorageWriter_4_0::WriteBlock() Tried to write block with size " + std::to_string(size) +
                          " to stream with fixed blocksize of " + std::to_string(stream->GetBlockSize()));
  }
  const int64_t timestamp = block->blockIdentifier.sampleTimestamp.GetNanoSeconds();
  // Equal times are accepted: after an end of 500, a block at 500 passes and one at 499 is
  // refused.
  if (mHeaderWritten && mTable->HasEntries() && timestamp < mTable->GetEndTimestamp()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "StreamsStorageWriter_4_0::AppendBlock blocks are not ordered correctly...");
  }
  if (!mFailure.empty()) {
    throw ZqException(ZqErrorKind::Io, "StreamsStorageWriter_4_0::AppendBlock() an earlier write failed: " + mFailure);
  }
  try {
    // The first block's time becomes the start of the table.
    if (!mHeaderWritten) WriteHeader(timestamp);
    // The table may write to the stream here, so this comes before the record begins and never
    // falls inside one.
    mTable->WriteNewTimestampEntry(*mStream, timestamp);
  } catch (const ZqException& refused) {
    // The table refuses a time before it writes anything.
    if (refused.GetKind() == ZqErrorKind::InvalidInput || refused.GetKind() == ZqErrorKind::Unsupported) throw;
    mFailure = refused.what();
    throw;
  } catch (const std::exception& error) {
    mFailure = error.what();
    throw;
  }
  // The timestamp takes 8 bytes, which leaves 16 for the two variable-length numbers.
  uint8_t header[24];
  int used = ZqVariLengthUint::Encode(stream->GetStreamBlockIdentifier(), header);
  std::memcpy(header + used, &timestamp, 8);
  used += 8;
  if (!stream->HasFixedBlockSize()) used += ZqVariLengthUint::Encode(size, header + used);
  try {
    mStream->Write(header, used);
    if (size > 0) mStream->Write(block->data->Data(), size);
  } catch (const std::exception& error) {
    // What follows a half-written record could not be read: nothing more goes into the file.
    mFailure = error.what();
    throw;
  }
  // This is a file position, so it includes the header and table entries. It moves on only after a
  // complete record.
  mBytesWritten = mStream->GetWritePosition();
}

void StreamsStorageWriter_4_0::Close() {
  if (!mStream) return;
  try {
    if (!mHeaderWritten) {
      // A recording without blocks still gets a full header and one table entry, both at the
      // current time.
      const int64_t now = ZqTimestamp::Now().GetNanoSeconds();
      WriteHeader(now);
      mTable->WriteNewTimestampEntry(*mStream, now);
    }
    mStream->Close();
  } catch (const std::exception& error) {
    // The error is printed, not passed on, and mStream stays set, so Close can be called again.
    ZqPrintError("%s : %s", "virtual void StreamsStorageWriter_4_0::Close()", error.what());
    return;
  }
  mStream.reset();
}
