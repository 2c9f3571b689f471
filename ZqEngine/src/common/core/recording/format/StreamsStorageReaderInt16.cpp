/*
 * Reads a recording kept as a folder with a header, an index and a blocks file. Open loads the
 * header and the whole index into memory and keeps the blocks file open; after that, seeking and
 * peeking work on the index alone, and block bytes are fetched one record at a time. All reading
 * shares one cursor, mNext, an index into mRecords that equals its size at the end. A non-empty
 * mPath marks the reader as open, and the public calls check it first.
 */
#include <core/recording/format/StreamsStorageReaderInt16.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace {

// Header texts beyond this size are refused before they are read.
constexpr uintmax_t kMaxHeaderSize = 64ULL * 1024 * 1024;

// Takes the size first, so that an oversized file is refused before memory is set aside for it.
// Messages carry the bare file name because Open adds the path of the recording.
std::string ReadWholeFile(const std::filesystem::path& path, std::optional<uintmax_t> limit) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error("missing " + path.filename().string() + " (" + error.message() + ")");
  if (limit && size > *limit) throw std::runtime_error(path.filename().string() + " is too large");
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr)
    throw std::runtime_error("cannot open " + path.filename().string() + " (" + std::strerror(errno) + ")");
  std::string bytes(size, '\0');
  // An empty file gives an empty string without a read.
  const size_t read = size > 0 ? std::fread(bytes.data(), 1, size, file) : 0;
  std::fclose(file);
  // Fewer bytes than the size taken above, as when the file shrinks meanwhile, count as a failure.
  if (read != size) throw std::runtime_error("cannot read " + path.filename().string());
  return bytes;
}

// Orders by time, then group, then stream: a record at time 20 in group 0 stream 3 comes before
// time 20 in group 1 stream 0. The binary search in SetReadPositionToBlock relies on mRecords
// being in this order.
bool RecordBefore(const Int16RecordingLayout::IndexRecord& record, const BlockIdentifier& identifier) {
  return std::make_tuple(record.timestampNanoseconds, record.stream.groupIndex, record.stream.streamIndex) <
         std::make_tuple(identifier.sampleTimestamp.GetNanoSeconds(), identifier.streamIdentifier.groupIndex,
                         identifier.streamIdentifier.streamIndex);
}

BlockIdentifier IdentifierOf(const Int16RecordingLayout::IndexRecord& record) {
  return BlockIdentifier{record.stream, ZqTimestamp(record.timestampNanoseconds)};
}

}  // namespace

StreamsStorageReaderInt16::StreamsStorageReaderInt16() = default;

StreamsStorageReaderInt16::~StreamsStorageReaderInt16() { Close(); }

void StreamsStorageReaderInt16::Open(const std::string& path) {
  // An empty path cannot slip past this flag, since it fails the folder test below.
  if (!mPath.empty()) throw std::runtime_error("StreamsStorageReaderInt16::Open: already open at '" + mPath + "'");
  ReportProgressAndCheckCancellation(0.0);
  const std::filesystem::path folder(path);
  // Everything is gathered in locals and moved to the members at the end, so a failed Open leaves
  // the reader closed and free for another try.
  Int16RecordingLayout::Header header;
  std::vector<Int16RecordingLayout::IndexRecord> records;
  std::FILE* blocks = nullptr;
  try {
    if (!std::filesystem::is_directory(folder)) throw std::runtime_error("not a folder");
    header = Int16RecordingLayout::ParseHeader(
        ReadWholeFile(folder / Int16RecordingLayout::kHeaderFileName, kMaxHeaderSize));
    const std::filesystem::path blocksPath = folder / Int16RecordingLayout::kBlocksFileName;
    std::error_code error;
    // The size goes to ParseIndex together with the header, as the index is parsed against both.
    const uintmax_t blocksSize = std::filesystem::file_size(blocksPath, error);
    if (error) throw std::runtime_error("missing " + blocksPath.filename().string() + " (" + error.message() + ")");
    // The index grows with the recording, so it is read without a size limit.
    const std::string index = ReadWholeFile(folder / Int16RecordingLayout::kIndexFileName, std::nullopt);
    records = Int16RecordingLayout::ParseIndex(index, header, blocksSize);
    // A record cut short at the end is no error: the whole records before it are kept and the user
    // is warned.
    if (const size_t partial = Int16RecordingLayout::PartialRecordBytes(index); partial > 0) {
      ZqPrintWarning(
          "StreamsStorageReaderInt16::Open: the index of '%s' ends in %zu bytes of a record cut short; "
          "the recording is read up to its last whole block (%zu blocks)",
          path.c_str(), partial, records.size());
    }
    // Opened as the last step of this block, so none of the failures above has a file to close.
    blocks = std::fopen(blocksPath.c_str(), "rbe");
    if (blocks == nullptr) throw std::runtime_error("cannot open " + blocksPath.filename().string());
  } catch (const std::exception& error) {
    throw std::runtime_error("StreamsStorageReaderInt16::Open: damaged recording '" + path + "': " + error.what());
  }
  // Kept apart from the block above so that a cancellation is not reported as a damaged recording.
  // The raw file handle is still held by a local here and has to be closed by hand.
  try {
    ReportProgressAndCheckCancellation(1.0);
  } catch (...) {
    std::fclose(blocks);
    throw;
  }
  mHeader = std::move(header);
  mRecords = std::move(records);
  mBlocks = blocks;
  mNext = 0;
  mPath = path;
}

// May be called repeatedly, and on a reader that was not opened. Clearing mPath is what makes
// later calls fail in RequireOpen.
void StreamsStorageReaderInt16::Close() {
  if (mBlocks != nullptr) std::fclose(mBlocks);
  mBlocks = nullptr;
  mPath.clear();
  mRecords.clear();
  mHeader = {};
  mNext = 0;
}

void StreamsStorageReaderInt16::RequireOpen(const char* operation) const {
  if (mPath.empty()) throw std::runtime_error(std::string("StreamsStorageReaderInt16::") + operation + ": not open");
}

uint64_t StreamsStorageReaderInt16::GetStreamGroupCount() {
  RequireOpen("GetStreamGroupCount");
  return mHeader.groupAttributes.size();
}

uint64_t StreamsStorageReaderInt16::GetStreamCount(uint64_t groupIndex) {
  RequireOpen("GetStreamCount");
  if (groupIndex >= mHeader.streamAttributes.size()) {
    throw std::out_of_range("StreamsStorageReaderInt16::GetStreamCount: no group " + std::to_string(groupIndex));
  }
  return mHeader.streamAttributes[groupIndex].size();
}

ZqKeyValueList StreamsStorageReaderInt16::GetSourceAttributes() {
  RequireOpen("GetSourceAttributes");
  return mHeader.sourceAttributes;
}

ZqKeyValueList StreamsStorageReaderInt16::GetGroupAttributes(uint64_t groupIndex) {
  RequireOpen("GetGroupAttributes");
  if (groupIndex >= mHeader.groupAttributes.size()) {
    throw std::out_of_range("StreamsStorageReaderInt16::GetGroupAttributes: no group " + std::to_string(groupIndex));
  }
  return mHeader.groupAttributes[groupIndex];
}

ZqKeyValueList StreamsStorageReaderInt16::GetStreamAttributes(StreamIdentifier identifier) {
  RequireOpen("GetStreamAttributes");
  if (identifier.groupIndex >= mHeader.streamAttributes.size() ||
      identifier.streamIndex >= mHeader.streamAttributes[identifier.groupIndex].size()) {
    throw std::out_of_range("StreamsStorageReaderInt16::GetStreamAttributes: no stream (" +
                            std::to_string(identifier.groupIndex) + ", " + std::to_string(identifier.streamIndex) +
                            ")");
  }
  return mHeader.streamAttributes[identifier.groupIndex][identifier.streamIndex];
}

// Needs an index below mRecords.size(), which the callers check. It leaves mNext alone, so that
// they can move it after the read has succeeded.
std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReaderInt16::ReadRecord(size_t index) {
  const Int16RecordingLayout::IndexRecord& record = mRecords[index];
  auto data = std::make_shared<ZqHeapDataBlock>(record.size, std::nullopt);
  // An empty block needs no file access and still yields a block with its identifier.
  if (record.size > 0) {
    // Each read seeks to its own offset, so blocks can be fetched in any order.
    if (::fseeko(mBlocks, static_cast<off_t>(record.offset), SEEK_SET) != 0 ||
        std::fread(data->Data(), 1, record.size, mBlocks) != record.size) {
      // Clears the end-of-file and error flags, so that one failed read does not mark the handle
      // for later ones.
      std::clearerr(mBlocks);
      throw std::runtime_error("StreamsStorageReaderInt16: the block data of '" + mPath +
                               "' was cut short while reading");
    }
  }
  auto block = std::make_shared<MultiplexedStreamBlock>();
  block->blockIdentifier = IdentifierOf(record);
  block->data = std::move(data);
  return block;
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReaderInt16::ReadNextBlock() {
  RequireOpen("ReadNextBlock");
  if (mNext >= mRecords.size()) ThrowEndOfStream();
  auto block = ReadRecord(mNext);
  // Moved after the read: if ReadRecord throws, the same block is still next.
  ++mNext;
  return block;
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReaderInt16::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  RequireOpen("ReadNextBlockOfStream");
  if (identifier.groupIndex >= mHeader.streamAttributes.size() ||
      identifier.streamIndex >= mHeader.streamAttributes[identifier.groupIndex].size()) {
    // A stream that the header does not list gives null, while a listed stream with no block left
    // ends in the end-of-stream exception below.
    return nullptr;
  }
  // A linear search from the cursor. With mNext at 4 and the stream's next record at 9, record 9
  // is returned, mNext becomes 10, and records 4 to 8 are passed over.
  const auto found = std::find_if(mRecords.begin() + static_cast<std::ptrdiff_t>(mNext), mRecords.end(),
                                  [&identifier](const auto& record) { return record.stream == identifier; });
  // Thrown before mNext changes, so blocks of other streams can still be read.
  if (found == mRecords.end()) ThrowEndOfStream();
  const auto index = static_cast<size_t>(found - mRecords.begin());
  auto block = ReadRecord(index);
  mNext = index + 1;
  return block;
}

BlockIdentifier StreamsStorageReaderInt16::GetIdentifierForNextBlock() {
  RequireOpen("GetIdentifierForNextBlock");
  if (mNext >= mRecords.size()) ThrowEndOfStream();
  return IdentifierOf(mRecords[mNext]);
}

void StreamsStorageReaderInt16::SkipNextBlock() {
  RequireOpen("SkipNextBlock");
  if (mNext >= mRecords.size()) ThrowEndOfStream();
  ++mNext;
}

void StreamsStorageReaderInt16::SetReadPosition(const ZqTimestamp& timestamp) {
  RequireOpen("SetReadPosition");
  // Finds the first record at or after the time. With records at 10, 20, 20 and 30, time 20 gives
  // index 1, 25 gives 3, and 31 gives 4, the end, where the next read throws.
  const auto found = std::partition_point(mRecords.begin(), mRecords.end(), [&timestamp](const auto& record) {
    return record.timestampNanoseconds < timestamp.GetNanoSeconds();
  });
  mNext = static_cast<size_t>(found - mRecords.begin());
}

void StreamsStorageReaderInt16::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  RequireOpen("SetReadPositionToBlock");
  // If the block itself is absent, the cursor lands on the first record after its place in the
  // order, without an error.
  const auto found = std::partition_point(
      mRecords.begin(), mRecords.end(), [&identifier](const auto& record) { return RecordBefore(record, identifier); });
  mNext = static_cast<size_t>(found - mRecords.begin());
}

ZqTimestamp StreamsStorageReaderInt16::GetStartTimestamp() {
  RequireOpen("GetStartTimestamp");
  // A recording without blocks reports a default timestamp for both start and end.
  return mRecords.empty() ? ZqTimestamp() : ZqTimestamp(mRecords.front().timestampNanoseconds);
}

ZqTimestamp StreamsStorageReaderInt16::GetEndTimestamp() {
  RequireOpen("GetEndTimestamp");
  return mRecords.empty() ? ZqTimestamp() : ZqTimestamp(mRecords.back().timestampNanoseconds);
}

ZqTimestamp StreamsStorageReaderInt16::GetCurrentTimestamp() {
  RequireOpen("GetCurrentTimestamp");
  // The current time is that of the block to be read next; past the last block it stays at the end
  // time.
  if (mNext >= mRecords.size()) return GetEndTimestamp();
  return ZqTimestamp(mRecords[mNext].timestampNanoseconds);
}
