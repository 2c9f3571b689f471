/*
 * Writes a recording as a bundle folder: one description file and a series of time slices, each a
 * data file with its own table file. The first AppendBlock writes the description and freezes the
 * metadata, so most setters work only between opening and that call. An OutputSlice gathers
 * records in the "temp" folder and moves its files into a data folder when a block comes too late
 * for it or the writer closes. Slices share the writer's folder, size limit and caching setting. A
 * failed write is kept in mFailure and stops later blocks.
 */
#include <core/recording/format/StreamsStorageWriter_4_1.h>

#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/RandomAccessTable_4_1.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqAutoSlicedFileIoStream.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bundle41 {

namespace fs = std::filesystem;

constexpr const char* kAppendSignature =
    "virtual void StreamsStorageWriter_4_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>)";
constexpr const char* kSliceAppendSignature =
    "void StreamsStorageWriter_4_1::OutputSlice::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>)";
constexpr const char* kOpenBundleSignature =
    "virtual void StreamsStorageWriter_4_1::OpenBundle(const std::string &, int64_t, int64_t)";
constexpr const char* kBetweenOpenAndAppend = " must be called between Open() and AppendBlock()";

// Pads to 16 digits, so names made from times of zero or more sort in time order: 255 gives
// 00000000000000ff. The cast shows a negative time as its two's complement, -1 being sixteen f
// digits. The buffer has one more place for the terminating zero.
std::string Hex16(int64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<uint64_t>(value));
  return text;
}

template <typename T>
void Put(ZqOutputStream& stream, T value) {
  stream.Write(&value, sizeof value);
}

// Gives six decimals, so -250000000 becomes -0.250000. The longest 64-bit value needs 18
// characters and fits.
std::string SecondsText(int64_t nanoseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(nanoseconds) / 1e9);
  return text;
}

}  // namespace bundle41

// The open slice: its two files in "temp" and the table entries written so far.
class StreamsStorageWriter_4_1::OutputSlice {
 public:
  // AllocateSlice raises the counter before it makes the slice, so the index, used as the name of
  // the files in "temp", differs from that of the slice before.
  explicit OutputSlice(StreamsStorageWriter_4_1& writer) : mWriter(writer), mIndex(writer.mSlicesAllocated) {}

  // The record header is built and every check made before a byte is written.
  void AppendBlock(const std::shared_ptr<const MultiplexedStreamBlock>& block, const StreamMetaData_4_X& stream) {
    const int64_t size = block->data ? static_cast<int64_t>(block->data->Size()) : 0;
    if (stream.HasFixedBlockSize() && size != stream.GetBlockSize()) {
      throw ZqException(ZqErrorKind::InvalidInput, std::string(bundle41::kSliceAppendSignature) +
                                                       " Tried to write block with size " + std::to_string(size) +
                                                       " to stream with fixed blocksize of " +
                                                       std::to_string(stream.GetBlockSize()));
    }
    const int64_t timestamp = block->blockIdentifier.sampleTimestamp.GetNanoSeconds();
    uint8_t header[24];
    int used = ZqVariLengthUint::Encode(stream.GetStreamBlockIdentifier(), header);
    std::memcpy(header + used, &timestamp, 8);
    used += 8;
    if (!stream.HasFixedBlockSize()) used += ZqVariLengthUint::Encode(size, header + used);

    // The files wait for the first block because its time and size set the slice start and the
    // buffer size. A slice that gets no block therefore has no files to move.
    if (mState == 0) OpenFiles(timestamp, size);
    // The table gets its entry before the record starts, as it is given the data file too and must
    // not write into the middle of a record.
    mSliceWriter->WriteNewTimestampEntry(*mData, *mTableFile, timestamp);
    mData->Write(header, used);
    if (size > 0) mData->Write(block->data->Data(), size);
    // Set only after the whole record is written, so the order check and the final file name rest
    // on complete records.
    mLastStream = block->blockIdentifier.streamIdentifier;
    mLastTimestamp = timestamp;
    mHasLastBlock = true;
  }

  // Moves the files into the data folder (a new data folder comes into being with its first
  // slice, through a "temp-" folder). A slice without files leaves nothing.
  void Close() {
    if (!mData) return;
    namespace fs = std::filesystem;
    const fs::path dataFolder = mWriter.mDataFolder;
    const bool newFolder = !fs::exists(dataFolder);
    fs::path folder = dataFolder;
    if (newFolder) {
      // For a data folder "data-X" this is "temp-data-X" beside it, in the bundle.
      folder = dataFolder.parent_path() / ("temp-" + dataFolder.filename().string());
      fs::create_directories(folder);
    }
    // The name holds the first and last block times. The last one is known only now, which is why
    // the files are written under a number first.
    const std::string base = (folder / (bundle41::Hex16(mStart) + "-" + bundle41::Hex16(mLastTimestamp))).string();
    const bool sync = mWriter.mSyncSliceClose;
    mData->SetFinalPath(base + ".zqsdp", sync);
    mData->Close();
    mTableFile->SetFinalPath(base + ".zqltp", sync);
    mTableFile->Close();
    // Renamed after both files are closed, so the data folder never shows up with only half of its
    // first slice.
    if (newFolder) fs::rename(folder, dataFolder);
    // With the streams gone a second Close does nothing and BytesWritten returns 0, so callers
    // must read the byte count before closing.
    mData.reset();
    mTableFile.reset();
  }

  // Counts the data file only, not the table file.
  int64_t BytesWritten() const { return mData ? mData->GetWritePosition() : 0; }
  int64_t GetSliceStartTime() const { return mStart; }
  bool HasLastBlock() const { return mHasLastBlock; }
  StreamIdentifier GetLastStream() const { return mLastStream; }
  int64_t GetLastTimestamp() const { return mLastTimestamp; }
  void UpdateCachingDisabled() {
    if (!mData) return;
    mData->SetCachingDisabled(mWriter.mCachingDisabled);
    mTableFile->SetCachingDisabled(mWriter.mCachingDisabled);
  }

 private:
  void OpenFiles(int64_t timestamp, int64_t payloadSize) {
    namespace fs = std::filesystem;
    mStart = timestamp;
    const fs::path temp = mWriter.mTemporaryFolder;
    const std::string name = std::to_string(mIndex);
    const bool sliced = mWriter.mMinorVersion == 1;
    // Both files are opened into locals first. If the second cannot be opened, the slice still
    // counts as having no files.
    auto data = ZqAutoSlicedFileIoStream::Open(temp / (name + ".zqsdp"), ZqStream::Mode::ReadWriteTruncate,
                                               mWriter.mMaxFileSize, sliced);
    auto table = ZqAutoSlicedFileIoStream::Open(temp / (name + ".zqltp"), ZqStream::Mode::ReadWriteTruncate,
                                                mWriter.mMaxFileSize, sliced);
    // Sized from the first payload for the whole slice: 1000 bytes give 5 * 1000 + 128 = 5128, and
    // an empty block gives 128.
    data->SetBufferSize(5 * payloadSize + 128);
    mData = std::move(data);
    mTableFile = std::move(table);
    mSliceWriter = std::make_unique<RandomAccessTable_4_1::SliceWriter>(RandomAccessTable_4_1::kGranularity, mStart);
    // Passes on a setting made before the files existed. It must follow the assignment of mData,
    // without which the call returns at once.
    UpdateCachingDisabled();
    mState = 1;
  }

  StreamsStorageWriter_4_1& mWriter;
  int64_t mIndex;
  // 0 until the files are open, then 1; Close does not set it back.
  int mState = 0;
  int64_t mStart = 0;
  StreamIdentifier mLastStream{static_cast<uint64_t>(-1), static_cast<uint64_t>(-1)};
  int64_t mLastTimestamp = 0;
  // Needed because zero is a possible block time and cannot stand for "no block yet".
  bool mHasLastBlock = false;
  std::shared_ptr<ZqAutoSlicedFileIoStream> mData;
  std::shared_ptr<ZqAutoSlicedFileIoStream> mTableFile;
  std::unique_ptr<RandomAccessTable_4_1::SliceWriter> mSliceWriter;
};

StreamsStorageWriter_4_1::StreamsStorageWriter_4_1()
    : mMetaData(std::make_unique<MetaDataSection_4_X>(2)), mTable(std::make_unique<RandomAccessTable_4_1>()) {}

StreamsStorageWriter_4_1::~StreamsStorageWriter_4_1() {
  if (!IsOpen()) return;
  try {
    Close();
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "virtual StreamsStorageWriter_4_1::~StreamsStorageWriter_4_1()", error.what());
  }
}

void StreamsStorageWriter_4_1::Open(const std::string& path) { Open(path, 2); }

void StreamsStorageWriter_4_1::Open(const std::string& path, int minorVersion) {
  if (minorVersion != 1 && minorVersion != 2) {
    throw ZqException(
        ZqErrorKind::Unsupported,
        "virtual void StreamsStorageWriter_4_1::Open(const std::string &, int) unsupported minor version: " +
            std::to_string(minorVersion));
  }
  mMinorVersion = minorVersion;
  OpenBundle(path, kDefaultSliceDuration, kDefaultMaxFileSize);
}

void StreamsStorageWriter_4_1::OpenBundle(const std::string& path, int64_t sliceDuration, int64_t maxFileSize) {
  namespace fs = std::filesystem;
  const std::string signature = bundle41::kOpenBundleSignature;
  // Tested before the general check so that a closed writer gets its own message.
  if (mState == State::Closed) {
    throw ZqException(ZqErrorKind::Internal, signature + " the writer cannot be reopened. Create a new instance.");
  }
  if (mState != State::New) throw ZqException(ZqErrorKind::Internal, signature + " cannot be called more than once.");
  mBundlePath = path;
  std::error_code error;
  // The link itself is looked at, not its target, so a link that leads nowhere also counts as an
  // existing bundle.
  if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error) {
    throw ZqException(ZqErrorKind::InvalidInput, signature + " Bundle already exists.");
  }
  mTemporaryFolder = (fs::path(path) / "temp").string();
  // Creates the bundle folder as well, being its parent.
  fs::create_directories(mTemporaryFolder);
  if (maxFileSize <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, signature + " max file size must be larger than zero.");
  }
  if (sliceDuration <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, signature + " slice duration must be larger than zero.");
  }
  mMaxFileSize = maxFileSize;
  mSliceDuration = sliceDuration;
  // Set last, so that a failed opening leaves the state at New.
  mState = State::Open;
}

void StreamsStorageWriter_4_1::SetCachingDisabled(bool disabled) {
  // Remembered as well as applied, because each later slice reads it when it opens its files.
  mCachingDisabled = disabled;
  if (mCurrentSlice) mCurrentSlice->UpdateCachingDisabled();
}

void StreamsStorageWriter_4_1::CheckMetadataState(const char* signature) const {
  // The description is written once, with the first block; a change after that would not reach the
  // file.
  if (mState != State::Open) {
    throw ZqException(ZqErrorKind::Internal, std::string(signature) + bundle41::kBetweenOpenAndAppend);
  }
}

void StreamsStorageWriter_4_1::SetStreamGroupCount(uint64_t groupCount) { mMetaData->SetStreamGroupCount(groupCount); }

void StreamsStorageWriter_4_1::SetStreamCount(uint64_t groupIndex, uint64_t streamCount) {
  CheckMetadataState("virtual void StreamsStorageWriter_4_1::SetStreamCount(size_t, size_t)");
  mMetaData->SetStreamCount(groupIndex, streamCount);
}

void StreamsStorageWriter_4_1::SetSourceAttributes(const ZqKeyValueList& attributes) {
  CheckMetadataState("virtual void StreamsStorageWriter_4_1::SetSourceAttributes(const ZqKeyValueList &)");
  mMetaData->SetSourceAttributes(attributes);
}

void StreamsStorageWriter_4_1::SetGroupAttributes(uint64_t groupIndex, const ZqKeyValueList& attributes) {
  CheckMetadataState("virtual void StreamsStorageWriter_4_1::SetGroupAttributes(size_t, const ZqKeyValueList &)");
  mMetaData->GetGroupMetaData(groupIndex)->SetAttributes(attributes);
}

void StreamsStorageWriter_4_1::SetStreamAttributes(StreamIdentifier identifier, const ZqKeyValueList& attributes) {
  CheckMetadataState(
      "virtual void StreamsStorageWriter_4_1::SetStreamAttributes(StreamIdentifier, const ZqKeyValueList &)");
  mMetaData->GetStreamMetaData(identifier)->SetAttributes(attributes);
}

void StreamsStorageWriter_4_1::SetFixedBlockSizeForStream(StreamIdentifier identifier, long long size) {
  CheckMetadataState("virtual void StreamsStorageWriter_4_1::SetFixedBlockSizeForStream(StreamIdentifier, int64_t)");
  mMetaData->GetStreamMetaData(identifier)->SetBlockSize(size);
}

void StreamsStorageWriter_4_1::WriteDescription() {
  namespace fs = std::filesystem;
  const fs::path bundle = mBundlePath;
  // Written as "meta.tmp", with "meta.zqdesc" given as the final name.
  auto stream = ZqSlicedFileIoStream::Open(bundle / "meta.tmp", bundle / "meta.zqdesc",
                                           ZqStream::Mode::ReadWriteTruncate, mMaxFileSize, true);
  stream->Write("ZQRD", 4);
  bundle41::Put<uint16_t>(*stream, 4);
  bundle41::Put<uint16_t>(*stream, static_cast<uint16_t>(mMinorVersion));
  const int64_t placeholder = stream->GetWritePosition();
  bundle41::Put<int64_t>(*stream, 0);
  mMetaData->WriteSectionBody(*stream);
  const int64_t end = stream->GetWritePosition();
  stream->SetWritePosition(placeholder);
  // Neither the length field nor the table description is counted. A body of 200 bytes ends at 8 +
  // 8 + 200 = 216, and 216 - 8 - 8 = 200.
  bundle41::Put<int64_t>(*stream, end - placeholder - 8);
  // Without this the table description would overwrite the body.
  stream->SetWritePosition(end);
  mTable->WriteLookupTableDescription(*stream);
  stream->Close();
}

void StreamsStorageWriter_4_1::AllocateSlice(int64_t timestamp) {
  ++mSlicesAllocated;
  // The count runs one ahead of the slices, since a new folder starts at 1 and the first slice
  // makes it 2. If the limit were 3, three slices would bring it to 4, and the fourth would open a
  // new folder named after its own start time.
  if (mSlicesInDataFolder == -1 || mSlicesInDataFolder >= kSlicesPerDataFolder + 1) {
    mSlicesInDataFolder = 1;
    mDataFolder = (std::filesystem::path(mBundlePath) / ("data-" + bundle41::Hex16(timestamp))).string();
  }
  ++mSlicesInDataFolder;
  mCurrentSlice = std::make_shared<OutputSlice>(*this);
}

void StreamsStorageWriter_4_1::AppendBlock(std::shared_ptr<const MultiplexedStreamBlock> block) {
  if (mState == State::New || mState == State::Closed) {
    throw ZqException(ZqErrorKind::Internal,
                      std::string(bundle41::kAppendSignature) + " can only be called on an open storage writer.");
  }
  if (!block) throw std::invalid_argument(std::string(bundle41::kAppendSignature) + " no block");
  // Everything that can refuse the block is checked before a byte of it is written.
  const auto stream = mMetaData->GetStreamMetaData(block->blockIdentifier.streamIdentifier);
  // The slice makes the same check, but there a refusal would come after the description or a
  // slice change and would be kept as a write failure.
  const int64_t size = block->data ? static_cast<int64_t>(block->data->Size()) : 0;
  if (stream->HasFixedBlockSize() && size != stream->GetBlockSize()) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(bundle41::kSliceAppendSignature) +
                                                     " Tried to write block with size " + std::to_string(size) +
                                                     " to stream with fixed blocksize of " +
                                                     std::to_string(stream->GetBlockSize()));
  }
  const int64_t timestamp = block->blockIdentifier.sampleTimestamp.GetNanoSeconds();
  // Equal times are allowed. The slice must have a block, or its last time means nothing.
  if (mCurrentSlice && mCurrentSlice->HasLastBlock() && timestamp < mCurrentSlice->GetLastTimestamp()) {
    const StreamIdentifier last = mCurrentSlice->GetLastStream();
    const StreamIdentifier next = block->blockIdentifier.streamIdentifier;
    throw ZqException(
        ZqErrorKind::InvalidInput,
        std::string(bundle41::kAppendSignature) +
            " the blocks must be ordered in ascending order, sorted on ZqTimestamp. Diff " +
            bundle41::SecondsText(timestamp - mCurrentSlice->GetLastTimestamp()) + " sec, groupAttrs " +
            ZqValue(mMetaData->GetGroupMetaData(next.groupIndex)->GetAttributes()).ToJson(false) +
            " Old stream identifier: " + std::to_string(last.groupIndex) + "." + std::to_string(last.streamIndex) +
            " New stream identifier: " + std::to_string(next.groupIndex) + "." + std::to_string(next.streamIndex));
  }
  // Comes after the checks on the block, so a bad block is reported as such even when writing has
  // already failed.
  if (!mFailure.empty()) {
    throw ZqException(ZqErrorKind::Io,
                      std::string(bundle41::kAppendSignature) + " an earlier write failed: " + mFailure);
  }
  try {
    if (mState == State::Open) {
      // The state moves on only when the description and the slice are in place.
      WriteDescription();
      AllocateSlice(timestamp);
      mState = State::Writing;
    } else if (timestamp - mCurrentSlice->GetSliceStartTime() > mSliceDuration) {
      // Reached only when the block lies more than the duration after the slice start: with a
      // start of 100 and a duration of 10, a block at 110 stays and one at 111 opens a new slice.
      const int64_t closedBytes = mCurrentSlice->BytesWritten();
      // Must come before AllocateSlice, which may change mDataFolder; the old slice reads that
      // member to find where its files go.
      mCurrentSlice->Close();
      mState = State::WritingAfterSliceChange;
      AllocateSlice(timestamp);
      // Cleared before the closed count grows, so that the two never count the same slice twice.
      mOpenSliceBytes = 0;
      mClosedSliceBytes += closedBytes;
    }
    mCurrentSlice->AppendBlock(block, *stream);
  } catch (const std::exception& error) {
    // What follows a half-written record could not be read: nothing more goes into the slice.
    mFailure = error.what();
    throw;
  }
  mOpenSliceBytes = mCurrentSlice->BytesWritten();
}

void StreamsStorageWriter_4_1::Close() {
  namespace fs = std::filesystem;
  if (!IsOpen()) return;
  if (mCurrentSlice) {
    // Moving the pointer out empties the member, so a Close after a failed one does not touch this
    // slice again.
    const std::shared_ptr<OutputSlice> slice = std::move(mCurrentSlice);
    const int64_t bytes = slice->BytesWritten();
    try {
      slice->Close();
    } catch (...) {
      // The open slice's records stay in "temp" for RecoverBundle.
      mKeepTemporaryFolder = true;
      throw;
    }
    mOpenSliceBytes = 0;
    mClosedSliceBytes += bytes;
  }
  // Reached by the next Close after a failed one, for example from the destructor: it ends the
  // writer without deleting the records in "temp".
  if (mKeepTemporaryFolder) {
    mState = State::Closed;
    return;
  }
  fs::remove_all(mTemporaryFolder);
  std::error_code error;
  // If no block was appended, there is no description or data folder and the bundle is empty once
  // "temp" is gone, so it is removed too. Errors in this step are ignored.
  if (fs::is_directory(mBundlePath, error) && fs::is_empty(mBundlePath, error)) fs::remove(mBundlePath, error);
  mState = State::Closed;
}
