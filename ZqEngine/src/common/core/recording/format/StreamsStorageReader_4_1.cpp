/*
 * Reads a recording bundle stored as a folder: a description file gives the stream metadata, and
 * data folders hold closed slices, pairs of a block data file and a lookup table named by their
 * first and last block times. A cursor of slice index, byte offset and one parsed but unconsumed
 * record moves through the slices in time order, and reading, skipping and seeking go through it
 * under one lock. With observation on, reaching the end lists the folders again, and a block call
 * can wait without the lock until the writer closes another slice. The start of the bundle can be
 * cut off slice by slice, first in the reader's list and then on disk. A separate static recovery
 * turns slices left open by a crash into closed ones, keeping their complete records. Open has to
 * succeed before reading, seeking or asking for metadata.
 */
#include <core/recording/format/StreamsStorageReader_4_1.h>

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/RandomAccessTable_4_1.h>
#include <core/recording/format/StartTruncationOperation.h>
#include <core/recording/format/StreamsStorageWriter_4_1.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqAutoSlicedFileIoStream.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqFolderWatch.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace reader41 {

namespace fs = std::filesystem;

constexpr const char* kOpenSignature = "virtual void StreamsStorageReader_4_1::Open(const std::string &)";
// Enough for the longest block record header: identifier, timestamp and size.
constexpr int64_t kHeaderWindow = 24;
// 16 bytes before the metadata body (magic, two 16-bit versions, 64-bit body length) plus 9 after
// it (table type, 64-bit granularity).
constexpr int64_t kDescriptionFixedSize = 25;
// The longest a reader waiting for a growing bundle goes without looking at it again: it bounds
// the delay when a change was not reported (no inotify, no watch left).
constexpr std::chrono::milliseconds kGrowthPollPeriod{250};

// Copies instead of casting the pointer, because the fields lie at unaligned offsets, such as the
// granularity at byte 1 of its buffer. The value is taken in the host's byte order.
template <typename T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The exception is built from a stream. An empty one in memory serves here, since the end reported
// is that of the whole bundle and not of one file.
[[noreturn]] void ThrowEndOfStream() {
  const ZqBufferIoStream empty(ZqStream::Mode::Read);
  throw ZqEndOfStreamException(empty, 0);
}

// 16 lower-case hexadecimal digits; nothing for anything else.
std::optional<int64_t> ParseHex16(const std::string& text) {
  if (text.size() != 16) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // 16 digits of 4 bits fill the 64 bits exactly, so the shift loses nothing. Times before zero
    // come back through the sign bit: "ffffffffffffffff" gives -1.
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  return static_cast<int64_t>(value);
}

// A closed slice: the times of its first and last block in nanoseconds, both inclusive, and its
// two files. The table path is derived from the data file's name without a check that the file
// exists; TableOffset copes with a missing one.
struct SliceFile {
  int64_t start = 0;
  int64_t last = 0;
  fs::path data;
  fs::path table;
};

// The closed slices of one data folder, by their names "<start>-<last>.zqsdp".
void ListSlices(const fs::path& folder, std::vector<SliceFile>& slices) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // 16 digits, a dash, 16 digits and the 6-character extension make 39, with the extension at
    // index 33. Tables and other files drop out here without a warning; a data file name of the
    // right shape with bad digits, or with last before start, gets one below.
    if (name.size() != 39 || name[16] != '-' || name.compare(33, 6, ".zqsdp") != 0) continue;
    const auto start = ParseHex16(name.substr(0, 16));
    const auto last = ParseHex16(name.substr(17, 16));
    if (!start || !last || *last < *start) {
      ZqPrintWarning("StreamsStorageReader_4_1: ignoring slice file with a bad name: %s", entry->path().c_str());
      continue;
    }
    SliceFile slice;
    slice.start = *start;
    slice.last = *last;
    slice.data = entry->path();
    slice.table = folder / (name.substr(0, 33) + ".zqltp");
    slices.push_back(std::move(slice));
  }
}

// The closed slices of every data folder of the bundle (a "temp-" data folder left by a crash
// included), by start and last block.
std::vector<SliceFile> ListBundle(const fs::path& bundle) {
  std::vector<SliceFile> slices;
  std::error_code error;
  for (fs::directory_iterator entry(bundle, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::string stamp;
    if (name.rfind("data-", 0) == 0) {
      stamp = name.substr(5);
    } else if (name.rfind("temp-data-", 0) == 0) {
      // A data folder whose first slice was closed but not yet moved into place.
      stamp = name.substr(10);
    } else {
      continue;
    }
    std::error_code kind;
    if (!ParseHex16(stamp) || !entry->is_directory(kind)) continue;
    ListSlices(entry->path(), slices);
  }
  // The loop also ends on an error, so this tells a failed listing of the bundle folder from a
  // finished one. Without it a half-read folder would look like a shorter recording.
  if (error) {
    throw ZqException(ZqErrorKind::Io,
                      std::string(kOpenSignature) + " cannot list " + bundle.string() + ": " + error.message());
  }
  // Directory iteration has no defined order. Sequential reading, seeking and cutting all rely on
  // ascending start times. The parsed numbers are compared, not the names, because as text a
  // negative time ("ffff...") would sort after the positive ones.
  std::sort(slices.begin(), slices.end(), [](const SliceFile& a, const SliceFile& b) {
    return a.start != b.start ? a.start < b.start : a.last < b.last;
  });
  return slices;
}

// One block record of a slice's data file.
struct Record {
  // Offsets are within the slice's data file: position is the first header byte, payload the first
  // data byte, next the byte after the data. The stream pointer comes from the reader's metadata
  // and is used only while that metadata exists.
  int64_t position = 0;
  int64_t next = 0;
  const StreamMetaData_4_X* stream = nullptr;
  int64_t timestamp = 0;
  int64_t payload = 0;
  int64_t size = 0;
};

}  // namespace reader41

// The reader's whole state and the logic on it. The methods take no lock themselves: the public
// class locks mLock before it calls them, and the growth wait does so around each attempt.
class StreamsStorageReader_4_1Impl {
 public:
  using Record = reader41::Record;

  // Recursive because Refresh fires the change signal while the lock is held, and a listener
  // called on the same thread may ask the reader something, such as its new end time.
  std::recursive_mutex mLock;
  std::string mPath;
  std::unique_ptr<MetaDataSection_4_X> mMeta;
  int mMinorVersion = 0;
  // Ascending by start, and not empty once Open has succeeded: Open refuses an empty bundle, a cut
  // keeps at least one slice, and Refresh appends. The front() and back() calls after a Meta()
  // check depend on that.
  std::vector<reader41::SliceFile> mSlices;
  bool mCachingDisabled = false;
  bool mObserving = false;
  std::function<void()> mOnChanged;  // fires the data-changed signal
  // While observing: reports changes of the bundle folder and its data folders, so that the
  // folders are listed again only after a change. Shared with a thread waiting without the lock.
  std::shared_ptr<ZqFolderWatch> mWatch;
  std::set<std::string> mWatched;
  bool mListAgain = true;  // list at the next look even without a reported change
  std::chrono::milliseconds mWaitForGrowth{0};
  // Atomic because a waiting thread looks at it after waking, without the lock. It stays set until
  // SetWaitForGrowth clears it.
  std::atomic<bool> mWaitCancelled{false};

  // Equals mSlices.size() at the end of the bundle. When Refresh then appends slices, the same
  // index already names the first new one, so reading goes on without a further step.
  size_t mSliceIndex = 0;
  std::shared_ptr<ZqAutoSlicedFileIoStream> mData;  // of the slice at mSliceIndex
  // Taken when the data file is opened. Record parsing and the check of table offsets measure
  // against it, so both need OpenData first.
  int64_t mDataLength = 0;
  int64_t mPosition = 0;  // in the slice's data file
  // What GetCurrentTimestamp reports: the bundle's start after Open, the block's time after a read
  // or skip, and the time of the block found after a seek.
  int64_t mCurrent = 0;
  // The record at mPosition, parsed but not yet consumed, so that peeking and then reading parses
  // it once. Code that moves mPosition or mSliceIndex has to reset it, or the next call would
  // return the old block.
  std::optional<Record> mPending;

  const MetaDataSection_4_X& Meta() const {
    if (!mMeta) throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_1: Open() has not been called");
    return *mMeta;
  }

  // Offsets in these messages are within the slice file named. Without a current slice the bundle
  // path stands in for it.
  [[noreturn]] void ThrowDamaged(const std::string& what, int64_t offset) const {
    const std::string file = mSliceIndex < mSlices.size() ? mSlices[mSliceIndex].data.string() : mPath;
    throw ZqException(ZqErrorKind::InvalidInput, "StreamsStorageReader_4_1: damaged slice " + file + ": " + what +
                                                     " at offset " + std::to_string(offset));
  }

  // Checks the description from front to back and sets mMeta as the last step, so a failure leaves
  // the reader unopened. Recovery calls it too, without the slice listing that Open does.
  void ReadDescription(const std::filesystem::path& path) {
    const std::string signature = reader41::kOpenSignature;
    auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::Read, false);
    const int64_t length = stream->Length();
    if (length < reader41::kDescriptionFixedSize) {
      throw ZqException(ZqErrorKind::InvalidInput, signature + " the description " + path.string() + " is too short");
    }
    uint8_t prefix[16];
    stream->SetReadPosition(0);
    stream->Read(prefix, 16);
    if (std::memcmp(prefix, "ZQRD", 4) != 0) {
      throw ZqException(ZqErrorKind::InvalidInput, signature + " " + path.string() + " is no bundle description");
    }
    const auto major = reader41::Load<uint16_t>(prefix + 4);
    const auto minor = reader41::Load<uint16_t>(prefix + 6);
    if (major != 4 || (minor != 1 && minor != 2)) {
      throw ZqException(ZqErrorKind::Unsupported, signature + " Unsupported bundle version " + std::to_string(major) +
                                                      "." + std::to_string(minor) + ": this reader reads 4.1 and 4.2");
    }
    const auto bodyLength = reader41::Load<int64_t>(prefix + 8);
    // The 25 fixed bytes are taken off the length first, so a body that passes leaves room for the
    // 9 bytes after it. A 100-byte file allows a body of at most 75.
    if (bodyLength < 0 || bodyLength > length - reader41::kDescriptionFixedSize) {
      throw ZqException(ZqErrorKind::InvalidInput, signature + " the metadata length " + std::to_string(bodyLength) +
                                                       " does not fit the description " + path.string());
    }
    auto meta = std::make_unique<MetaDataSection_4_X>(minor);
    meta->ReadSectionBody(*stream, bodyLength);
    uint8_t table[9];
    // Positioned explicitly, so the trailer is found wherever reading the metadata body left the
    // stream.
    stream->SetReadPosition(16 + bodyLength);
    stream->Read(table, 9);
    const auto granularity = reader41::Load<int64_t>(table + 1);
    // The seek arithmetic divides by the compiled-in granularity, so a bundle with another one
    // would be positioned wrongly and is refused here.
    if (table[0] != RandomAccessTable_4_1::kTableType || granularity != RandomAccessTable_4_1::kGranularity) {
      throw ZqException(ZqErrorKind::Unsupported, signature + " Unsupported lookup table: type " +
                                                      std::to_string(table[0]) + ", granularity " +
                                                      std::to_string(granularity) + " ns");
    }
    stream->Close();
    mMeta = std::move(meta);
    mMinorVersion = minor;
  }

  void Open(const std::string& path) {
    namespace fs = std::filesystem;
    if (mMeta)
      throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_1::Open() cannot be called more than once");
    const fs::path bundle = path;
    ReadDescription(bundle / "meta.zqdesc");
    std::vector<reader41::SliceFile> slices;
    try {
      slices = reader41::ListBundle(bundle);
    } catch (...) {
      // ReadDescription has already set mMeta, which also marks the reader as open. Taking it back
      // lets Open be called again after a failure, for instance once the first slice is closed.
      mMeta.reset();
      throw;
    }
    if (slices.empty()) {
      mMeta.reset();
      throw InvalidInputStreamsException(std::string(reader41::kOpenSignature) +
                                         " No buckets found. This recording is probably empty.");
    }
    mPath = path;
    mSlices = std::move(slices);
    mSliceIndex = 0;
    mPosition = 0;
    mCurrent = mSlices.front().start;
  }

  // Watches the bundle folder and every data folder in it; true when a folder was added.
  bool WatchFolders() {
    namespace fs = std::filesystem;
    bool added = false;
    const auto add = [this, &added](const fs::path& folder) {
      // Add answers true for a folder watched already; only new ones count.
      const bool known = mWatched.count(folder.string()) != 0;
      if (!known && mWatch->Add(folder)) {
        mWatched.insert(folder.string());
        added = true;
      }
    };
    // The bundle folder is watched as well, since that is where new data folders appear. A folder
    // that could not be added stays out of mWatched and is tried again at the next look.
    add(mPath);
    std::error_code error;
    for (fs::directory_iterator entry(mPath, error), end; !error && entry != end; entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      if (name.rfind("data-", 0) == 0 || name.rfind("temp-data-", 0) == 0) add(entry->path());
    }
    return added;
  }

  // Whether a block operation at the end is to wait for the writer.
  bool WaitsForGrowth() const { return mObserving && mWatch && mWaitForGrowth.count() > 0 && !mWaitCancelled; }

  // Whether the writer's open slice folder is there; gone once the writer has closed the bundle.
  bool WriterAtWork() const {
    // An error while looking counts as the folder being gone. The caller then makes a last attempt
    // instead of waiting on.
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(mPath) / "temp", error);
  }

  // With observation on: takes the slices closed since the last look, in order. True when
  // there were any.
  bool Refresh() {
    if (!mObserving || !mMeta || mSlices.empty()) return false;
    if (mWatch) {
      // Watches first and the listing after, so that a change during the listing is reported.
      WatchFolders();
      const bool changed = mWatch->HasChanged();
      // Keeps polling cheap: without a reported change or a pending request the folders are not
      // listed.
      if (!changed && !mListAgain) return false;
      mListAgain = false;
    }
    std::vector<reader41::SliceFile> found;
    try {
      found = reader41::ListBundle(mPath);
    } catch (const std::exception& failure) {
      ZqPrintWarning("StreamsStorageReader_4_1: %s", failure.what());
      // A failed listing is no end of the recording. The flag makes the next look list again even
      // if no further change is reported.
      mListAgain = true;
      return false;
    }
    // A data folder made during the listing may have got slices before it was watched.
    if (mWatch && WatchFolders()) mListAgain = true;
    const int64_t known = mSlices.back().last;
    bool added = false;
    for (reader41::SliceFile& slice : found) {
      // Slices are sorted, so those already known start at or before the last known block time and
      // are passed over. Slices dropped by a cut but still on disk are kept out the same way.
      if (slice.start <= known) continue;
      mSlices.push_back(std::move(slice));
      added = true;
    }
    // Fired once for the whole batch, after the list is complete, so a listener that asks for the
    // end time sees the new slices.
    if (added && mOnChanged) mOnChanged();
    return added;
  }

  // The first slice kept by a cut at t: the first that starts at or after t; the last slice
  // when none does, so that a cut never empties the bundle.
  size_t FirstKept(int64_t t) const {
    size_t index = 0;
    while (index + 1 < mSlices.size() && mSlices[index].start < t) ++index;
    return index;
  }

  // Drops the slices before the first kept at t; a read position inside them goes to the new
  // start.
  void Restrict(int64_t t) {
    Meta();
    const size_t kept = FirstKept(t);
    if (kept == 0) return;
    mSlices.erase(mSlices.begin(), mSlices.begin() + static_cast<std::ptrdiff_t>(kept));
    // The slice being read is among those dropped: the open file and the parsed record belong to
    // it, so both go before the cursor moves to the new first slice.
    if (mSliceIndex < kept) {
      CloseData();
      mPending.reset();
      mSliceIndex = 0;
      mPosition = 0;
      mCurrent = mSlices.front().start;
    } else {
      // Same slice, new index: with 3 slices dropped, index 5 becomes 2. A cursor at the end stays
      // at the end, since the list shrinks by the same number.
      mSliceIndex -= kept;
    }
  }

  void CloseData() {
    if (mData) mData->Close();
    mData.reset();
  }

  void OpenData() {
    namespace fs = std::filesystem;
    reader41::SliceFile& slice = mSlices[mSliceIndex];
    const std::string folder = slice.data.parent_path().filename().string();
    std::error_code error;
    if (folder.rfind("temp-data-", 0) == 0 && !fs::exists(slice.data, error)) {
      // The writer has moved the new data folder into place since the slice was listed.
      const fs::path moved = slice.data.parent_path().parent_path() / folder.substr(5);
      // Dropping the 5 characters "temp-" gives the final folder name. The entry in mSlices itself
      // is changed, so the table lookup and a later cut use the new place too.
      slice.data = moved / slice.data.filename();
      slice.table = moved / slice.table.filename();
    }
    auto stream = ZqAutoSlicedFileIoStream::Open(slice.data, ZqStream::Mode::Read, false);
    if (mCachingDisabled) stream->SetCachingDisabled(true);
    mDataLength = stream->Length();
    mData = std::move(stream);
  }

  // Needs an open slice. The stream's own position carries no state between calls, since it is set
  // before each read here; the cursor is mPosition.
  void ReadAt(int64_t position, void* buffer, int64_t size) const {
    mData->SetReadPosition(position);
    mData->Read(buffer, size);
  }

  // The record at mPosition of the open slice; nothing at the slice's end (or where a record is
  // cut off by the end).
  std::optional<Record> ParseHere() const {
    const int64_t position = mPosition;
    if (position >= mDataLength) return std::nullopt;
    uint8_t header[reader41::kHeaderWindow];
    // Near the end of the file fewer than 24 bytes are left. A full window holds the longest
    // header (8 + 8 + 8), so a field that does not fit the window means that the file ends inside
    // the record.
    const int64_t window = std::min<int64_t>(reader41::kHeaderWindow, mDataLength - position);
    ReadAt(position, header, window);
    // Decodes a big-endian number whose first byte gives its length by its leading zero bits.
    // Returns the bytes used, -1 when the window ends first, or 0 for a zero first byte, which no
    // valid number has. The two failures are kept apart because the first ends the slice and the
    // second is damage.
    const auto varuint = [&header, window](int64_t at, int64_t& value) -> int {
      if (at >= window) return -1;
      const uint8_t first = header[at];
      if (first == 0) return 0;
      const int size = __builtin_clz(static_cast<unsigned>(first)) - 23;  // 1 for 1xxxxxxx ... 8 for 00000001
      if (at + size > window) return -1;
      // Clears the length marker. For the bytes 41 02 (hex) the size is 2, the mask 3F leaves 1,
      // and the result is 1 * 256 + 2 = 258. The longest form carries 56 bits, so the signed
      // result cannot turn negative.
      uint64_t result = first & (0xFFu >> size);
      for (int index = 1; index < size; ++index) result = (result << 8) | header[at + index];
      value = static_cast<int64_t>(result);
      return size;
    };
    int64_t identifier = 0;
    const int used = varuint(0, identifier);
    if (used < 0) return std::nullopt;
    if (used == 0 || identifier < MetaDataSection_4_X::kFirstBlockIdentifier) {
      ThrowDamaged("no block record", position);
    }
    Record record;
    record.position = position;
    record.stream = mMeta->FindStreamMetaData(identifier);
    // Without the stream's metadata it is unknown whether a size field follows, so the next record
    // could not be found either.
    if (record.stream == nullptr) ThrowDamaged("unknown block identifier " + std::to_string(identifier), position);
    if (used + 8 > window) return std::nullopt;
    record.timestamp = reader41::Load<int64_t>(header + used);
    int64_t at = used + 8;
    // A fixed-size stream has no size field in its records. Otherwise this value is replaced by
    // the one decoded from the header.
    int64_t size = record.stream->GetBlockSize();
    if (!record.stream->HasFixedBlockSize()) {
      const int sizeBytes = varuint(at, size);
      if (sizeBytes < 0) return std::nullopt;
      if (sizeBytes == 0) ThrowDamaged("no block size", position);
      at += sizeBytes;
    }
    record.payload = position + at;
    // Compared with the bytes left instead of adding size to the offset, so a huge decoded size
    // cannot overflow. A record that does not fit is treated as the end of the slice.
    if (size > mDataLength - record.payload) return std::nullopt;
    record.size = size;
    record.next = record.payload + size;
    return record;
  }

  // Peeks at the next record and crosses slice ends on the way, opening files as needed. Calling
  // it again without consuming returns the same record. The reference points into mPending and is
  // valid until that is reset.
  const Record& Next() {
    if (!mMeta) throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_1: Open() has not been called");
    while (!mPending) {
      // All known slices are read. When Refresh finds new ones, mSliceIndex already points at the
      // first of them; otherwise the end of stream goes up to WaitingForGrowth, which decides
      // whether to wait.
      if (mSliceIndex >= mSlices.size() && !Refresh()) reader41::ThrowEndOfStream();
      if (!mData) OpenData();
      mPending = ParseHere();
      if (mPending) break;
      // Nothing more to parse in this slice. The loop goes on with the next one from offset 0, so
      // a slice without a complete record is passed over.
      CloseData();
      ++mSliceIndex;
      mPosition = 0;
    }
    return *mPending;
  }

  void SkipNextBlock() {
    const Record record = Next();
    mPosition = record.next;
    mCurrent = record.timestamp;
    mPending.reset();
  }

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() {
    const Record record = Next();
    auto data = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(record.size), std::nullopt);
    // The payload is read before the cursor advances, so if the read throws, the same block is
    // still the next one. A block of size 0 gets an empty data block without touching the file.
    if (record.size > 0) ReadAt(record.payload, data->Data(), record.size);
    auto block = std::make_shared<MultiplexedStreamBlock>();
    block->blockIdentifier = BlockIdentifier{record.stream->GetStreamIdentifier(), ZqTimestamp(record.timestamp)};
    block->data = std::move(data);
    mPosition = record.next;
    mCurrent = record.timestamp;
    mPending.reset();
    return block;
  }

  // Where the slice's table says the first block of t's granule lies; 0 without a usable entry.
  int64_t TableOffset(const reader41::SliceFile& slice, int64_t t) const {
    if (t <= slice.start) return 0;
    // Subtracts as unsigned, because the distance between two signed times can exceed the signed
    // range. With 50 ms granules, a time 120 ms after the slice's start falls in granule 2, whose
    // entry is at byte 16 of the table.
    const auto granule = static_cast<int64_t>((static_cast<uint64_t>(t) - static_cast<uint64_t>(slice.start)) /
                                              static_cast<uint64_t>(RandomAccessTable_4_1::kGranularity));
    std::error_code error;
    if (!std::filesystem::exists(slice.table, error)) return 0;
    try {
      auto table = ZqAutoSlicedFileIoStream::Open(slice.table, ZqStream::Mode::Read, false);
      const int64_t entries = table->Length() / 8;
      if (entries <= 0) return 0;
      // Past the table's last entry the last granule's offset is still a good place to start.
      const int64_t index = std::min(granule, entries - 1);
      int64_t offset = 0;
      table->SetReadPosition(8 * index);
      table->Read(&offset, 8);
      table->Close();
      // An offset outside the data file is dropped in favour of a scan from the front. An offset
      // inside it may still miss a record boundary; SetReadPosition handles that.
      return offset >= 0 && offset <= mDataLength ? offset : 0;
    } catch (const std::exception& failure) {
      ZqPrintWarning("StreamsStorageReader_4_1: ignoring the table %s: %s", slice.table.c_str(), failure.what());
      return 0;
    }
  }

  // Walks from byte offset `from` to the first block at or after t and leaves it pending, so the
  // next read returns it. `from` has to be a record boundary. The walk may run on into later
  // slices.
  void ScanTo(size_t sliceIndex, int64_t from, int64_t t) {
    if (sliceIndex != mSliceIndex || !mData) {
      CloseData();
      mSliceIndex = sliceIndex;
      OpenData();
    }
    mPosition = from;
    mPending.reset();
    while (Next().timestamp < t) SkipNextBlock();
    // Next has just filled mPending in the loop condition, so it is set here. The reported time
    // becomes that of the block found, which can be later than t.
    mCurrent = mPending->timestamp;
  }

  // Picks the slice by its name's times, jumps within it by the table and scans the rest. The
  // range checks come before any change of state, so a time outside the bundle leaves the cursor
  // where it was.
  void SetReadPosition(int64_t t) {
    Meta();
    if (t > mSlices.back().last) {
      throw std::range_error("StreamsStorageReader_4_1::SetReadPosition() position after file end. ");
    }
    if (t < mSlices.front().start) {
      throw std::range_error("StreamsStorageReader_4_1::SetReadPosition() position before file start.");
    }
    // Ends in bounds because t is at most the last slice's last time. For slices 0-90 and 100-190,
    // a time of 95 selects the second, whose first block is the next one after it.
    size_t index = 0;
    while (mSlices[index].last < t) ++index;
    CloseData();
    mSliceIndex = index;
    // Opened before the table is consulted, since TableOffset checks its entry against this file's
    // length.
    OpenData();
    const int64_t from = TableOffset(mSlices[index], t);
    try {
      ScanTo(index, from, t);
    } catch (const ZqException& error) {
      // A table entry that points at no record boundary: the records themselves are right.
      if (from == 0 || error.GetKind() != ZqErrorKind::InvalidInput) throw;
      ScanTo(index, 0, t);
    }
  }
};

namespace reader41 {

// Runs a block operation under the reader's lock; at the end of a bundle that may grow it waits,
// without the lock, until the writer has closed another slice, the wait is cancelled or the
// reader's timeout has passed (then the end of stream passes to the caller).
template <typename Operation>
auto WaitingForGrowth(StreamsStorageReader_4_1Impl& impl, Operation operation) -> decltype(operation()) {
  using Clock = std::chrono::steady_clock;
  // Set at the first end of stream and kept over the wake-ups, so the timeout bounds the whole
  // call and not each wait. With 1000 ms and nothing new, the loop looks about every 250 ms and
  // gives up after one second.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    std::shared_ptr<ZqFolderWatch> watch;
    {
      const std::lock_guard lock(impl.mLock);
      try {
        return operation();
      } catch (const ZqEndOfStreamException&) {
        // The operation ran into the end and consumed no block it would have returned, so it can
        // simply be run again. Without observation or a timeout the exception passes straight on.
        if (!impl.WaitsForGrowth()) throw;
      }
      if (!impl.WriterAtWork()) {
        // The writer moves its last slice into place before it removes "temp": one more look
        // finds every slice.
        impl.mListAgain = true;
        // Still under the same lock. If nothing new turns up, the end of stream thrown here leaves
        // the function, as the writer will add no more.
        return operation();
      }
      // The copy keeps the watch alive during the unlocked wait, even if observation is switched
      // off meanwhile.
      watch = impl.mWatch;
      if (!deadline) deadline = Clock::now() + impl.mWaitForGrowth;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) ThrowEndOfStream();
    // The lock is free here, so other threads can use, cancel or close the reader. The lower bound
    // of 1 ms covers a remainder rounded down, the upper one a change that went unreported.
    watch->Wait(std::clamp(left, std::chrono::milliseconds(1), kGrowthPollPeriod));
    if (impl.mWaitCancelled) ThrowEndOfStream();
  }
}

}  // namespace reader41

StreamsStorageReader_4_1::StreamsStorageReader_4_1() : mImpl(std::make_unique<StreamsStorageReader_4_1Impl>()) {
  // Holds a plain pointer to the reader. The reader owns mImpl and with it this callback, so the
  // callback is gone when the reader is.
  mImpl->mOnChanged = [this] { FireDataChanged(); };
}

StreamsStorageReader_4_1::~StreamsStorageReader_4_1() = default;

void StreamsStorageReader_4_1::Open(const std::string& path) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Open(path);
  ReportProgressAndCheckCancellation(1.0);
}

void StreamsStorageReader_4_1::Close() {
  // Comes first so that a thread waiting for growth gives up instead of finding the reader closed
  // under it and waiting on.
  CancelWaiting();
  const std::lock_guard lock(mImpl->mLock);
  mImpl->CloseData();
  mImpl->mPending.reset();
  // Puts the cursor at the end of the list. Metadata and slice list stay, so the getters go on
  // answering, and a second Open is still refused.
  mImpl->mSliceIndex = mImpl->mSlices.size();
}

void StreamsStorageReader_4_1::SetCachingDisabled(bool disabled) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->mCachingDisabled = disabled;
  if (mImpl->mData) mImpl->mData->SetCachingDisabled(disabled);
}

uint64_t StreamsStorageReader_4_1::GetStreamGroupCount() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetStreamGroupCount();
}

uint64_t StreamsStorageReader_4_1::GetStreamCount(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetGroupMetaData(groupIndex)->GetStreamCount();
}

ZqKeyValueList StreamsStorageReader_4_1::GetSourceAttributes() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetSourceAttributes();
}

ZqKeyValueList StreamsStorageReader_4_1::GetGroupAttributes(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetGroupMetaData(groupIndex)->GetAttributes();
}

ZqKeyValueList StreamsStorageReader_4_1::GetStreamAttributes(StreamIdentifier identifier) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetStreamMetaData(identifier)->GetAttributes();
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_4_1::ReadNextBlock() {
  return reader41::WaitingForGrowth(*mImpl, [this] { return mImpl->ReadNextBlock(); });
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_4_1::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  // Blocks of other streams skipped before a wait stay skipped.
  return reader41::WaitingForGrowth(*mImpl, [this, identifier] {
    while (!(mImpl->Next().stream->GetStreamIdentifier() == identifier)) mImpl->SkipNextBlock();
    // Next has left the matching record pending, so this returns that very block.
    return mImpl->ReadNextBlock();
  });
}

// Peeks without consuming, but can wait for growth like a read. The identifier is built under the
// lock and returned by value, because the record it comes from may be replaced as soon as the lock
// is free.
BlockIdentifier StreamsStorageReader_4_1::GetIdentifierForNextBlock() {
  return reader41::WaitingForGrowth(*mImpl, [this] {
    const auto& next = mImpl->Next();
    return BlockIdentifier{next.stream->GetStreamIdentifier(), ZqTimestamp(next.timestamp)};
  });
}

void StreamsStorageReader_4_1::SkipNextBlock() {
  reader41::WaitingForGrowth(*mImpl, [this] { mImpl->SkipNextBlock(); });
}

void StreamsStorageReader_4_1::SetReadPosition(const ZqTimestamp& timestamp) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->SetReadPosition(timestamp.GetNanoSeconds());
}

void StreamsStorageReader_4_1::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  const std::lock_guard lock(mImpl->mLock);
  const int64_t t = identifier.sampleTimestamp.GetNanoSeconds();
  // The position before the search, put back when the block is not found. The index stays right
  // during the search because slices can be appended meanwhile but not removed.
  const size_t sliceIndex = mImpl->mSliceIndex;
  const int64_t position = mImpl->mPosition;
  const int64_t current = mImpl->mCurrent;
  try {
    mImpl->SetReadPosition(t);
    // Several streams can have a block at the same time, so the blocks at t are tried one after
    // another. On a match the block is left pending and the next read returns it.
    while (mImpl->Next().timestamp == t) {
      if (mImpl->Next().stream->GetStreamIdentifier() == identifier.streamIdentifier) return;
      mImpl->SkipNextBlock();
    }
  } catch (const ZqEndOfStreamException&) {
  } catch (const std::range_error&) {
  }
  // The file closed here may belong to another slice than the saved one. Next opens the right file
  // again when it is needed.
  mImpl->CloseData();
  mImpl->mPending.reset();
  mImpl->mSliceIndex = sliceIndex;
  mImpl->mPosition = position;
  mImpl->mCurrent = current;
  const int64_t ns = t;
  char time[48];
  // The sign is printed separately, because the whole seconds of -500000000 ns are 0 and would
  // lose it: the result is "-0.500000000".
  std::snprintf(time, sizeof time, "%s%lld.%09lld", ns < 0 ? "-" : "",
                static_cast<long long>(std::llabs(ns / 1000000000)),
                static_cast<long long>(std::llabs(ns % 1000000000)));
  throw ZqException(ZqErrorKind::NotFound,
                    "StreamsStorageReader_4_1::SetReadPositionToBlock() Invalid block identifier group " +
                        std::to_string(identifier.streamIdentifier.groupIndex) + " stream " +
                        std::to_string(identifier.streamIdentifier.streamIndex) + " time " + time);
}

ZqTimestamp StreamsStorageReader_4_1::GetStartTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Meta();
  return ZqTimestamp(mImpl->mSlices.front().start);
}

ZqTimestamp StreamsStorageReader_4_1::GetEndTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Meta();
  // Lets a growing bundle report its new end without a read. This can fire the data-changed signal
  // before the call returns.
  mImpl->Refresh();
  return ZqTimestamp(mImpl->mSlices.back().last);
}

ZqTimestamp StreamsStorageReader_4_1::GetCurrentTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  return ZqTimestamp(mImpl->mCurrent);
}

void StreamsStorageReader_4_1::SetFilesystemObservationEnabled(bool enabled) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->mObserving = enabled;
  if (enabled && !mImpl->mWatch) {
    mImpl->mWatch = std::make_shared<ZqFolderWatch>();
    // A new watch knows no folders, so the record of watched ones starts empty. Listing once
    // regardless finds slices closed before the watch existed.
    mImpl->mWatched.clear();
    mImpl->mListAgain = true;
  } else if (!enabled && mImpl->mWatch) {
    // A thread waiting without the lock keeps its own reference; it wakes and finds no watch.
    mImpl->mWatch->Wake();
    mImpl->mWatch.reset();
  }
}

void StreamsStorageReader_4_1::SetWaitForGrowth(std::chrono::milliseconds timeout) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->mWaitForGrowth = timeout;
  // Arms waiting again after CancelWaiting or Close. A timeout of 0 makes the block calls report
  // the end at once.
  mImpl->mWaitCancelled = false;
}

void StreamsStorageReader_4_1::CancelWaiting() {
  std::shared_ptr<ZqFolderWatch> watch;
  {
    const std::lock_guard lock(mImpl->mLock);
    mImpl->mWaitCancelled = true;
    watch = mImpl->mWatch;
  }
  // Wakes after the lock is released, since the woken thread may need it at once. The flag is set
  // before, so that thread sees the cancellation when it looks.
  if (watch) watch->Wake();
}

namespace reader41 {

// Removes the slices before the new start, oldest first and each data file before its table,
// so that the bundle stays valid whenever the cut stops.
class BundleStartTruncation : public StartTruncationOperation {
 public:
  BundleStartTruncation(std::weak_ptr<StreamsStorageReader_4_1> reader, ZqTimestamp newStart,
                        std::vector<SliceFile> removed)
      : mReader(std::move(reader)), mNewStart(newStart), mRemoved(std::move(removed)) {}

  ZqTimestamp GetNewStart() const override { return mNewStart; }
  std::vector<ZqSourceFile> GetRemovedSourceFiles() const override { return {}; }
  void Execute() override {
    namespace fs = std::filesystem;
    // The operation holds the reader weakly and so does not keep it alive. Execute needs it to
    // take the slices out of its list before the files go.
    const std::shared_ptr<StreamsStorageReader_4_1> reader = mReader.lock();
    if (!reader) {
      throw std::runtime_error("BundleStartTruncation::Execute() the reader of the bundle is gone");
    }
    // The reader lets go of the slices first, closing the data file if it is in one of them. In
    // the other order it could still try to open files already deleted.
    reader->ApplyStartTimeRangeRestriction(mNewStart);
    for (const SliceFile& slice : mRemoved) {
      // remove_all handles a slice stored as a single file or as a folder of parts, and does not
      // fail when the path is missing, as a table may be. A table left without its data file is
      // not listed as a slice.
      fs::remove_all(slice.data);
      fs::remove_all(slice.table);
      std::error_code error;
      const fs::path folder = slice.data.parent_path();
      // Tidies up a data folder once its last slice is gone. Failing to do so is no error, since
      // an empty data folder adds nothing to the listing.
      if (fs::is_empty(folder, error)) fs::remove(folder, error);
    }
  }

 private:
  std::weak_ptr<StreamsStorageReader_4_1> mReader;
  ZqTimestamp mNewStart;
  std::vector<SliceFile> mRemoved;
};

}  // namespace reader41

std::shared_ptr<StartTruncationOperation> StreamsStorageReader_4_1::CreateStartTruncationOperation(
    ZqTimestamp newStart) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Meta();
  // The cut falls on slice boundaries. With slices starting at 0, 100 and 200, a new start of 150
  // removes the first two, and the operation reports 200 as its start. Nothing is removed until
  // Execute runs.
  const size_t kept = mImpl->FirstKept(newStart.GetNanoSeconds());
  std::vector<reader41::SliceFile> removed(mImpl->mSlices.begin(),
                                           mImpl->mSlices.begin() + static_cast<std::ptrdiff_t>(kept));
  std::weak_ptr<StreamsStorageReader_4_1> self = weak_from_this();
  // The weak pointer is empty when no shared pointer owns the reader. Execute could then not reach
  // it, so creating the operation fails right away.
  if (self.expired()) {
    throw std::runtime_error(
        "virtual std::shared_ptr<StartTruncationOperation> "
        "StreamsStorageReader_4_1::CreateStartTruncationOperation(ZqTimestamp) the reader is not held by a shared "
        "pointer");
  }
  return std::make_shared<reader41::BundleStartTruncation>(std::move(self), ZqTimestamp(mImpl->mSlices[kept].start),
                                                           std::move(removed));
}

// Changes the reader's view and leaves the files alone; the truncation operation deletes them
// afterwards.
void StreamsStorageReader_4_1::ApplyStartTimeRangeRestriction(ZqTimestamp newStart) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Restrict(newStart.GetNanoSeconds());
}

int StreamsStorageReader_4_1::GetMinorVersion() {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->Meta();
  return mImpl->mMinorVersion;
}

size_t StreamsStorageReader_4_1::GetSliceCount() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->mSlices.size();
}

namespace reader41 {

// The most 50 ms table entries a recovered slice gets (over 58 hours): a record further on is
// taken as damage, so that a wild timestamp cannot make the table take all memory.
constexpr uint64_t kMaxRecoveredGranules = uint64_t{1} << 22;

// The complete block records at the front of an open slice's data: their offsets and times.
struct CompleteRecords {
  std::vector<int64_t> offsets;
  std::vector<int64_t> times;
  int64_t end = 0;  // after the last complete record
};

// Collects records from the front and stops at the first that is cut off, unknown, out of order or
// too far on. In contrast to ParseHere nothing throws, because a broken tail is expected after a
// crash and what lies before it is to be kept.
CompleteRecords ScanCompleteRecords(const std::vector<uint8_t>& data, const MetaDataSection_4_X& meta) {
  CompleteRecords found;
  const auto length = static_cast<int64_t>(data.size());
  // Returns the offset after the number instead of its size, and -1 for both a cut-off number and
  // a zero first byte, since either one ends the scan.
  const auto varuint = [&data, length](int64_t at, int64_t& value) -> int64_t {
    if (at >= length || data[static_cast<size_t>(at)] == 0) return -1;
    const uint8_t first = data[static_cast<size_t>(at)];
    const int size = __builtin_clz(static_cast<unsigned>(first)) - 23;
    if (at + size > length) return -1;
    uint64_t result = first & (0xFFu >> size);
    for (int index = 1; index < size; ++index) result = (result << 8) | data[static_cast<size_t>(at + index)];
    value = static_cast<int64_t>(result);
    return at + size;
  };
  int64_t at = 0;
  while (at < length) {
    int64_t identifier = 0;
    int64_t next = varuint(at, identifier);
    if (next < 0) break;
    const StreamMetaData_4_X* stream = meta.FindStreamMetaData(identifier);
    if (stream == nullptr || next + 8 > length) break;
    int64_t timestamp = 0;
    std::memcpy(&timestamp, data.data() + next, 8);
    next += 8;
    int64_t size = stream->GetBlockSize();
    if (!stream->HasFixedBlockSize()) {
      next = varuint(next, size);
      if (next < 0) break;
    }
    if (size > length - next) break;
    // Times must not go backwards: the first and last become the slice's name, and the table is
    // built in ascending granules. Equal times are allowed.
    if (!found.times.empty() && timestamp < found.times.back()) break;
    if (!found.times.empty()) {
      const uint64_t elapsed = static_cast<uint64_t>(timestamp) - static_cast<uint64_t>(found.times.front());
      if (elapsed / static_cast<uint64_t>(RandomAccessTable_4_1::kGranularity) >= kMaxRecoveredGranules) break;
    }
    found.offsets.push_back(at);
    found.times.push_back(timestamp);
    at = next + size;
    found.end = at;
  }
  return found;
}

std::vector<uint8_t> ReadWhole(const fs::path& path) {
  auto stream = ZqAutoSlicedFileIoStream::Open(path, ZqStream::Mode::Read, false);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(stream->Length(), 0)));
  if (!bytes.empty()) stream->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream->Close();
  return bytes;
}

// Writes the bytes under a temporary name and moves them to `finalPath`.
void WriteWhole(const fs::path& temporary, const fs::path& finalPath, const uint8_t* bytes, int64_t size, bool sliced) {
  // Opening truncates, so a temporary file left by an earlier attempt that broke off is
  // overwritten.
  auto stream = ZqAutoSlicedFileIoStream::Open(temporary, ZqStream::Mode::ReadWriteTruncate, 4294967295LL, sliced);
  stream->SetFinalPath(finalPath, true);
  if (size > 0) stream->Write(bytes, size);
  stream->Close();
}

}  // namespace reader41

// Closes the slices left in "temp" and returns the number of blocks recovered, 0 when there is no
// such folder. Completed slices leave "temp" one by one, so a run that stopped part way can be
// followed by another.
int64_t StreamsStorageReader_4_1::RecoverBundle(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path bundle = path;
  // Used just for its description reading; no slices are listed and no lock is taken, as the
  // object is local to this call.
  StreamsStorageReader_4_1Impl description;
  description.ReadDescription(bundle / "meta.zqdesc");
  const MetaDataSection_4_X& meta = *description.mMeta;

  // A data folder created with its first slice but not yet moved into place.
  std::map<int64_t, fs::path> folders;
  for (const auto& entry : fs::directory_iterator(bundle)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_directory()) continue;
    if (name.rfind("temp-data-", 0) == 0 && reader41::ParseHex16(name.substr(10))) {
      const fs::path target = bundle / name.substr(5);
      if (!fs::exists(target)) {
        fs::rename(entry.path(), target);
      } else {
        // Both folders exist, so the files are moved over one by one. Renaming the folder onto one
        // that is not empty would fail.
        for (const auto& file : fs::directory_iterator(entry.path())) {
          fs::rename(file.path(), target / file.path().filename());
        }
        fs::remove(entry.path());
      }
    }
  }
  for (const auto& entry : fs::directory_iterator(bundle)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.rfind("data-", 0) == 0) {
      // Keyed by the parsed signed start, so the map's last entry is the latest data folder even
      // when there are times before zero.
      if (const auto start = reader41::ParseHex16(name.substr(5))) folders[*start] = entry.path();
    }
  }

  const fs::path temp = bundle / "temp";
  if (!fs::is_directory(temp)) return 0;
  std::vector<std::pair<int64_t, fs::path>> open;
  for (const auto& entry : fs::directory_iterator(temp)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".zqsdp") != 0) continue;
    const std::string counter = name.substr(0, name.size() - 6);
    // The names in "temp" are plain decimal counters. At most 18 digits stay below the 64-bit
    // limit, so stoll cannot overflow.
    if (counter.find_first_not_of("0123456789") != std::string::npos || counter.size() > 18) continue;
    open.emplace_back(std::stoll(counter), entry.path());
  }
  // Sorts by number, so 10 comes after 9. The slices are then placed in the order they were
  // opened, which the choice of the last data folder relies on.
  std::sort(open.begin(), open.end());
  int64_t recovered = 0;
  bool everything = true;
  for (const auto& [counter, dataPath] : open) {
    try {
      const std::vector<uint8_t> data = reader41::ReadWhole(dataPath);
      const reader41::CompleteRecords records = reader41::ScanCompleteRecords(data, meta);
      if (!records.times.empty()) {
        const int64_t start = records.times.front();
        // The last data folder takes the slice unless it is full or begins later.
        fs::path folder;
        if (!folders.empty() && folders.rbegin()->first <= start) {
          const fs::path last = folders.rbegin()->second;
          const auto files = std::distance(fs::directory_iterator(last), fs::directory_iterator());
          // A slice has a data file and a table, hence the division by 2: 7 files count as 3
          // slices. A full folder leaves `folder` empty, and a new one is made below.
          if (files / 2 < StreamsStorageWriter_4_1::kSlicesPerDataFolder) folder = last;
        }
        bool newFolder = false;
        if (folder.empty()) {
          char name[32];
          std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(start));
          // Made under the "temp-" name and renamed once the slice is in it. If this stops in
          // between, the listing accepts such a folder and the next recovery moves it into place.
          folder = bundle / ("temp-data-" + std::string(name));
          fs::create_directories(folder);
          newFolder = true;
        }
        char base[40];
        std::snprintf(base, sizeof base, "%016llx-%016llx", static_cast<unsigned long long>(start),
                      static_cast<unsigned long long>(records.times.back()));
        std::vector<int64_t> table;
        for (size_t index = 0; index < records.times.size(); ++index) {
          // Entry g holds the offset of the first record in granule g or later. Records at 0, 20
          // and 130 ms give granules 0, 0 and 2, so the table is the first offset followed twice
          // by the third. Gaps are filled this way, and a seek into one lands on the next block.
          const int64_t granule = (records.times[index] - start) / RandomAccessTable_4_1::kGranularity;
          while (static_cast<int64_t>(table.size()) <= granule) table.push_back(records.offsets[index]);
        }
        // Version 4.1 bundles are written with slicing on, 4.2 ones with it off; both the data and
        // the table follow the bundle's version.
        const bool sliced = description.mMinorVersion == 1;
        const fs::path finalData = folder / (std::string(base) + ".zqsdp");
        if (fs::is_directory(dataPath)) {
          // Data kept as a folder of parts cannot be shortened by one resize, so the complete
          // records are written out anew, and the old folder goes after that has succeeded.
          reader41::WriteWhole(temp / "recovered.zqsdp", finalData, data.data(), records.end, sliced);
          fs::remove_all(dataPath);
        } else {
          // In place, so that a full disk does not stop the recovery.
          fs::resize_file(dataPath, static_cast<uintmax_t>(records.end));
          // The rename comes after the cut to the last complete record, so under its final name
          // the file has no broken tail.
          fs::rename(dataPath, finalData);
        }
        try {
          reader41::WriteWhole(temp / "recovered.zqltp", folder / (std::string(base) + ".zqltp"),
                               reinterpret_cast<const uint8_t*>(table.data()), static_cast<int64_t>(8 * table.size()),
                               sliced);
        } catch (const std::exception& failure) {
          // The slice reads without its table; positioning then scans it.
          ZqPrintWarning("StreamsStorageReader_4_1::RecoverBundle: no lookup table for %s: %s", finalData.c_str(),
                         failure.what());
        }
        if (newFolder) {
          const fs::path target = bundle / folder.filename().string().substr(5);
          // Done even when the table could not be written, since the slice can be read without it.
          // Adding the folder to the map lets the next slice go into it.
          fs::rename(folder, target);
          folders[start] = target;
        }
        recovered += static_cast<int64_t>(records.times.size());
      }
      // Has an effect for a slice without any complete record; otherwise the data has already left
      // this path. The open slice's own table goes too, as a new one was built from the records.
      fs::remove_all(dataPath);
      fs::remove_all(temp / (std::to_string(counter) + ".zqltp"));
    } catch (const std::exception& failure) {
      // One bad slice does not stop the others. It keeps "temp" in place, though, so its data is
      // still there for another try.
      everything = false;
      ZqPrintError("%s : %s", "static int64_t StreamsStorageReader_4_1::RecoverBundle(const std::string &)",
                   failure.what());
    }
  }
  if (everything) fs::remove_all(temp);
  return recovered;
}
