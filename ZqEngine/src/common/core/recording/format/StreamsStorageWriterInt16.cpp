/*
 * Writes a recording into a new folder as three files: block payloads, an index with one record
 * per block, and a header with the attributes. After Open, the Set methods change only mHeader in
 * memory. The first AppendBlock stores that header and freezes the layout, and Close stores it
 * once more. A non-empty mPath marks the writer as open, while mBlocksSize, mBlockCount and mLast
 * describe the blocks written in full, which is what a failed append is cut back to.
 */
#include <core/recording/format/StreamsStorageWriterInt16.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace {

std::string Describe(const std::string& path, const std::string& what) {
  return "StreamsStorageWriterInt16: " + what + " '" + path + "'";
}

std::FILE* OpenForWriting(const std::filesystem::path& path) {
  // The "e" in the mode sets close-on-exec, so child programs do not inherit the file.
  std::FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) {
    throw std::runtime_error(Describe(path.string(), std::string("cannot create (") + std::strerror(errno) + ")"));
  }
  return file;
}

// Flushes on every call, so a write error shows up here and not at some later call, and the bytes
// no longer sit in the stdio buffer if the process dies. A size of 0 skips fwrite but still
// flushes.
void WriteAll(std::FILE* file, const void* data, size_t size, const std::string& path) {
  if ((size > 0 && std::fwrite(data, 1, size, file) != size) || std::fflush(file) != 0) {
    throw std::runtime_error(Describe(path, std::string("cannot write (") + std::strerror(errno) + ")"));
  }
}

}  // namespace

StreamsStorageWriterInt16::StreamsStorageWriterInt16() = default;

StreamsStorageWriterInt16::~StreamsStorageWriterInt16() {
  // An exception leaving a destructor would end the program, so a failure is only logged. Callers
  // who need to know about it must call Close themselves.
  try {
    Close();
  } catch (const std::exception& error) {
    ZqPrintError("StreamsStorageWriterInt16: closing failed: %s", error.what());
  }
}

void StreamsStorageWriterInt16::Open(const std::string& path) {
  if (!mPath.empty()) throw std::runtime_error(Describe(mPath, "already open at"));
  const std::filesystem::path folder(path);
  std::error_code error;
  // create_directory makes one level only, so the parent folder must exist. An existing path
  // leaves error empty, which selects the second message below.
  if (std::filesystem::exists(folder, error) || !std::filesystem::create_directory(folder, error) || error) {
    throw std::runtime_error(Describe(
        path, error ? "cannot create the folder (" + error.message() + ")" : std::string("the path exists already")));
  }
  try {
    mBlocks = OpenForWriting(folder / Int16RecordingLayout::kBlocksFileName);
    mIndex = OpenForWriting(folder / Int16RecordingLayout::kIndexFileName);
    const std::string head = Int16RecordingLayout::FormatIndexHead();
    WriteAll(mIndex, head.data(), head.size(), path);
    // WriteHeader builds its file names from mPath, so this must be set before the call. The catch
    // block clears it again, which leaves the writer closed after a failed Open.
    mPath = path;
    WriteHeader();
  } catch (...) {
    CloseFiles();
    mPath.clear();
    throw;
  }
  mBlocksSize = 0;
  mBlockCount = 0;
  mLast.reset();
}

// Does nothing on a writer that is not open, so a second call, or the destructor after an explicit
// Close, is harmless. The writer ends up closed even when the header cannot be stored.
void StreamsStorageWriterInt16::Close() {
  if (mPath.empty()) return;
  try {
    // Needed for a recording without blocks: attributes set since Open have not reached the disk
    // yet.
    WriteHeader();
  } catch (...) {
    CloseFiles();
    mPath.clear();
    throw;
  }
  CloseFiles();
  mPath.clear();
}

void StreamsStorageWriterInt16::CloseFiles() {
  if (mBlocks != nullptr) std::fclose(mBlocks);
  if (mIndex != nullptr) std::fclose(mIndex);
  // The null pointers prevent a second fclose and, while mPath is still set, tell AppendBlock that
  // an earlier write failed.
  mBlocks = nullptr;
  mIndex = nullptr;
}

void StreamsStorageWriterInt16::RequireOpen(const char* operation) const {
  if (mPath.empty()) throw std::runtime_error(std::string("StreamsStorageWriterInt16::") + operation + ": not open");
}

void StreamsStorageWriterInt16::RequireNoBlocks(const char* operation) const {
  RequireOpen(operation);
  if (mLast) {
    throw std::runtime_error(std::string("StreamsStorageWriterInt16::") + operation +
                             ": the layout of a recording cannot change once blocks are written");
  }
}

void StreamsStorageWriterInt16::WriteHeader() {
  const std::filesystem::path folder(mPath);
  // The text goes to a temporary file that is then renamed over the header, so a failed write
  // leaves the previous header intact.
  const std::filesystem::path temporary = folder / (std::string(Int16RecordingLayout::kHeaderFileName) + ".new");
  const std::string text = Int16RecordingLayout::FormatHeader(mHeader);
  std::FILE* file = OpenForWriting(temporary);
  try {
    WriteAll(file, text.data(), text.size(), temporary.string());
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // fclose releases the file even when it reports an error, so it must not be closed again here.
  if (std::fclose(file) != 0) throw std::runtime_error(Describe(temporary.string(), "cannot close"));
  std::error_code error;
  std::filesystem::rename(temporary, folder / Int16RecordingLayout::kHeaderFileName, error);
  if (error) throw std::runtime_error(Describe(mPath, "cannot store the header (" + error.message() + ") in"));
}

void StreamsStorageWriterInt16::SetStreamGroupCount(uint64_t groupCount) {
  RequireNoBlocks("SetStreamGroupCount");
  // Both lists are resized together, so an index valid in one is valid in the other. Going from 2
  // to 3 groups keeps the first two and adds one without streams.
  mHeader.groupAttributes.resize(groupCount);
  mHeader.streamAttributes.resize(groupCount);
}

void StreamsStorageWriterInt16::SetStreamCount(uint64_t groupIndex, uint64_t streamCount) {
  RequireNoBlocks("SetStreamCount");
  if (groupIndex >= mHeader.streamAttributes.size()) {
    throw std::out_of_range("StreamsStorageWriterInt16::SetStreamCount: no group " + std::to_string(groupIndex));
  }
  mHeader.streamAttributes[groupIndex].resize(streamCount);
}

void StreamsStorageWriterInt16::SetSourceAttributes(const ZqKeyValueList& attributes) {
  RequireNoBlocks("SetSourceAttributes");
  mHeader.sourceAttributes = attributes;
}

void StreamsStorageWriterInt16::SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) {
  RequireNoBlocks("SetGroupAttributes");
  if (groupIndex >= mHeader.groupAttributes.size()) {
    throw std::out_of_range("StreamsStorageWriterInt16::SetGroupAttributes: no group " + std::to_string(groupIndex));
  }
  mHeader.groupAttributes[groupIndex] = attributes;
}

void StreamsStorageWriterInt16::SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) {
  RequireNoBlocks("SetStreamAttributes");
  // The group is checked first because the second test uses it as an index.
  if (identifier.groupIndex >= mHeader.streamAttributes.size() ||
      identifier.streamIndex >= mHeader.streamAttributes[identifier.groupIndex].size()) {
    throw std::out_of_range("StreamsStorageWriterInt16::SetStreamAttributes: no stream (" +
                            std::to_string(identifier.groupIndex) + ", " + std::to_string(identifier.streamIndex) +
                            ")");
  }
  mHeader.streamAttributes[identifier.groupIndex][identifier.streamIndex] = attributes;
}

void StreamsStorageWriterInt16::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  RequireOpen("AppendBlock");
  if (!block) throw std::invalid_argument("StreamsStorageWriterInt16::AppendBlock: no block");
  const StreamIdentifier& stream = block->blockIdentifier.streamIdentifier;
  if (stream.groupIndex >= mHeader.streamAttributes.size() ||
      stream.streamIndex >= mHeader.streamAttributes[stream.groupIndex].size()) {
    throw std::out_of_range("StreamsStorageWriterInt16::AppendBlock: no stream (" + std::to_string(stream.groupIndex) +
                            ", " + std::to_string(stream.streamIndex) + ")");
  }
  Int16RecordingLayout::IndexRecord record;
  record.stream = stream;
  record.timestampNanoseconds = block->blockIdentifier.sampleTimestamp.GetNanoSeconds();
  // Offsets are running sums of the payload sizes: blocks of 100, 0 and 50 bytes get offsets 0,
  // 100 and 100. A block without data still gets an index record.
  record.offset = mBlocksSize;
  record.size = block->data ? block->data->Size() : 0;
  // Checked before anything is written, so a block out of order changes neither files nor
  // counters, and a later one can still be appended.
  if (mLast && !Int16RecordingLayout::IsBefore(*mLast, record)) throw std::runtime_error(kOrderError);
  if (mBlocks == nullptr) throw std::runtime_error(Describe(mPath, "an earlier write failed in"));

  // The layout is fixed from the first block on; storing it now keeps a recording that is never
  // closed readable.
  if (!mLast) WriteHeader();
  try {
    // The payload goes before its index record, so the index does not name bytes that were not yet
    // written.
    if (record.size > 0) WriteAll(mBlocks, block->data->Data(), record.size, mPath);
    const std::string bytes = Int16RecordingLayout::FormatIndexRecord(record);
    WriteAll(mIndex, bytes.data(), bytes.size(), mPath);
  } catch (...) {
    // A partly written block would shift every later payload: nothing more is appended.
    CloseFiles();
    CutBackToLastBlock();
    throw;
  }
  // Advanced only after both writes succeed, since CutBackToLastBlock takes these values as the
  // last good state.
  mBlocksSize += record.size;
  ++mBlockCount;
  mLast = record;
}

void StreamsStorageWriterInt16::CutBackToLastBlock() const {
  // The files are closed first: a close flushes what stdio still holds, which would land after
  // the cut. A full disk lets files shrink.
  const std::filesystem::path folder(mPath);
  // If the third of the blocks sized 100, 0 and 50 fails, the index is cut to its head plus 2
  // records and the payload file to 100 bytes.
  const std::pair<std::filesystem::path, uint64_t> cuts[] = {
      {folder / Int16RecordingLayout::kIndexFileName,
       Int16RecordingLayout::kIndexHeadSize + mBlockCount * Int16RecordingLayout::kIndexRecordSize},
      {folder / Int16RecordingLayout::kBlocksFileName, mBlocksSize},
  };
  for (const auto& [path, size] : cuts) {
    std::error_code error;
    // Only a longer file is cut, because resize_file would pad a shorter one with zeros. On
    // failure file_size returns the largest value, hence the extra test of error.
    if (std::filesystem::file_size(path, error) > size && !error) std::filesystem::resize_file(path, size, error);
    // Logged and not thrown, so that the other file is still handled and the caller can rethrow
    // the original write error.
    if (error) {
      ZqPrintError("StreamsStorageWriterInt16: cannot cut '%s' back to its last whole block: %s", path.c_str(),
                   error.message().c_str());
    }
  }
}
