/*
 * Reads 4.0 recordings, one file stream holding a prefix, metadata, a table description and then
 * blocks mixed with table records. Layout parses a record at any offset; the Impl class builds the
 * cursor, the time range and seeking on it, and the public class adds locking and ways to obtain
 * the stream. The random-access table is treated as a hint that shortens scans: seeking falls back
 * to the records when an entry leads nowhere. RecoverData works apart from the open reader,
 * walking the records of a damaged file and copying what still parses.
 */
#include <core/recording/format/StreamsStorageReader_4_0.h>

#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/recording/format/RandomAccessTable_4_0.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqSlicedFileIoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace reader40 {

using Table = RandomAccessTable_4_0;

// Enough for the longest block record header: identifier, timestamp and size.
constexpr int64_t kHeaderWindow = 24;
// Stands for "no block yet" while recovering, which switches off the time check in
// RecordsResumeAt.
constexpr int64_t kNoTimestamp = std::numeric_limits<int64_t>::min();

// Copying avoids unaligned access, as fields lie at any byte offset. The value is taken in the
// byte order of the machine, and sizeof(T) bytes must be present.
template <typename T>
T Load(const uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The InvalidInput kind matters: SetReadPosition takes it as the sign to scan again from the first
// slice.
[[noreturn]] void ThrowDamaged(const std::string& what, int64_t offset) {
  throw ZqException(ZqErrorKind::InvalidInput,
                    "StreamsStorageReader_4_0: damaged file: " + what + " at offset " + std::to_string(offset));
}

[[noreturn]] void ThrowEndOfStream() {
  // The exception wants a stream to refer to, so an empty one is made for it.
  const ZqBufferIoStream empty(ZqStream::Mode::Read);
  throw ZqEndOfStreamException(empty, 0);
}

// Names the group, the stream and the time in seconds with nine decimals.
std::string IdentifierText(const BlockIdentifier& identifier) {
  const int64_t ns = identifier.sampleTimestamp.GetNanoSeconds();
  char time[48];
  // The sign is printed on its own because dividing drops it below one second: -500000000 ns has 0
  // whole seconds but must read -0.500000000.
  std::snprintf(time, sizeof time, "%s%lld.%09lld", ns < 0 ? "-" : "",
                static_cast<long long>(std::llabs(ns / 1000000000)),
                static_cast<long long>(std::llabs(ns % 1000000000)));
  return "group " + std::to_string(identifier.streamIdentifier.groupIndex) + " stream " +
         std::to_string(identifier.streamIdentifier.streamIndex) + " time " + time;
}

// One record of the file, as far as its header tells.
struct Record {
  enum class Kind { Block, Table, End, Damaged };
  // The default lets ParseAt return early for a record that is cut off.
  Kind kind = Kind::End;
  int64_t position = 0;
  int64_t next = 0;  // the offset after the record
  // Points into the metadata owned by the Layout, so a record must not outlive it. Stays null for
  // table records.
  const StreamMetaData_4_X* stream = nullptr;
  int64_t timestamp = 0;  // of a block, or the start of a table record
  // File offset of the first data byte of a block; size counts the bytes from there. Neither is
  // set for a table record.
  int64_t payload = 0;
  int64_t size = 0;
  uint8_t tableType = 0;  // 1 root slice, 2 leaf
};

// What every reading of a 4.0 file rests on: the stream, the metadata and where the records are.
struct Layout {
  std::shared_ptr<ZqInputStream> file;
  // Taken once at opening; all bounds checks use this value.
  int64_t length = 0;
  std::unique_ptr<MetaDataSection_4_X> meta;
  // The eight bytes after the metadata; -1 means that no further section follows.
  int64_t marker = -1;
  int64_t tablePosition = 0;  // the table description
  int64_t firstSlice = 0;     // the first root slice, where the records begin
  int64_t recordsStart = 0;   // after the first root slice

  // Sets the position before each read, so no caller depends on where the previous one left the
  // shared stream.
  void ReadAt(int64_t position, void* buffer, int64_t size) const {
    file->SetReadPosition(position);
    file->Read(buffer, size);
  }

  int64_t LoadAt(int64_t position) const {
    uint8_t bytes[8];
    ReadAt(position, bytes, 8);
    return Load<int64_t>(bytes);
  }

  // The record at `position`: End when it does not fit in the file (a cut), Damaged when its
  // header is no record of this file. Stream errors pass through.
  Record ParseAt(int64_t position) const {
    Record record;
    record.position = position;
    if (position < 0 || position >= length) return record;
    uint8_t header[kHeaderWindow];
    // Near the end of the file fewer bytes are left than a full header may take, and the checks
    // below use this shorter window.
    const int64_t window = std::min<int64_t>(kHeaderWindow, length - position);
    ReadAt(position, header, window);
    // Decodes a number whose leading zero bits tell its length. Returns the bytes used, -1 when
    // the window ends first, or 0 for a first byte of zero, which is no valid start. For example
    // 0x41 0x02 has one leading zero, so it takes two bytes: 0x41 & 0x3F is 1, and 1 * 256 + 2
    // gives 258.
    const auto varuint = [&header, window](int64_t at, int64_t& value) -> int {
      if (at >= window) return -1;
      const uint8_t first = header[at];
      if (first == 0) return 0;
      const int size = __builtin_clz(static_cast<unsigned>(first)) - 23;  // 1 for 1xxxxxxx ... 8 for 00000001
      if (at + size > window) return -1;
      uint64_t result = first & (0xFFu >> size);
      for (int index = 1; index < size; ++index) result = (result << 8) | header[at + index];
      value = static_cast<int64_t>(result);
      return size;
    };
    int64_t identifier = 0;
    const int used = varuint(0, identifier);
    if (used < 0) return record;
    // From here the kind is set ahead of each check to what a failure there would mean, so the
    // early returns carry the right answer.
    record.kind = Record::Kind::Damaged;
    if (used == 0) return record;
    // Identifiers 1 and 2 are the table records, whose sizes are fixed by the format.
    if (identifier == 1 || identifier == 2) {
      const int64_t size = identifier == 1 ? Table::kRootSliceSize : Table::kLeafSize;
      record.kind = Record::Kind::End;
      // Compares with the bytes left instead of adding to the position, which keeps the test free
      // of overflow.
      if (size > length - position) return record;
      record.kind = Record::Kind::Table;
      record.tableType = static_cast<uint8_t>(identifier);
      record.timestamp = Load<int64_t>(header + used);
      record.next = position + size;
      return record;
    }
    if (identifier < MetaDataSection_4_X::kFirstBlockIdentifier) return record;
    record.stream = meta->FindStreamMetaData(identifier);
    // An identifier that the metadata does not know leaves the kind at Damaged, since without the
    // stream the block's length cannot be told.
    if (record.stream == nullptr) return record;
    record.kind = Record::Kind::End;
    if (used + 8 > window) return record;
    record.timestamp = Load<int64_t>(header + used);
    int64_t at = used + 8;
    // Streams with a fixed block size store no size in the record; for others the value read below
    // replaces this one.
    int64_t size = record.stream->GetBlockSize();
    if (!record.stream->HasFixedBlockSize()) {
      const int sizeBytes = varuint(at, size);
      if (sizeBytes < 0) return record;
      if (sizeBytes == 0) {
        record.kind = Record::Kind::Damaged;
        return record;
      }
      at += sizeBytes;
    }
    // With a one-byte identifier, the eight-byte timestamp and a two-byte size, the data begins 11
    // bytes after the record.
    record.payload = position + at;
    // A block whose data runs past the end is reported as End, so a half-written last block closes
    // the recording instead of failing it.
    if (size > length - record.payload) return record;
    record.kind = Record::Kind::Block;
    record.size = size;
    record.next = record.payload + size;
    return record;
  }

  // Needs a record of kind Block, as the stream pointer is used unchecked.
  std::shared_ptr<const MultiplexedStreamBlock> ReadBlock(const Record& record) const {
    auto data = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(record.size), std::nullopt);
    if (record.size > 0) ReadAt(record.payload, data->Data(), record.size);
    auto block = std::make_shared<MultiplexedStreamBlock>();
    block->blockIdentifier = BlockIdentifier{record.stream->GetStreamIdentifier(), ZqTimestamp(record.timestamp)};
    block->data = std::move(data);
    return block;
  }
};

// Reads the prefix and the metadata section. With `strict`, an extension marker other than -1
// is refused; recovery goes on without it.
Layout OpenLayout(std::shared_ptr<ZqInputStream> stream, bool strict) {
  Layout layout;
  layout.file = std::move(stream);
  layout.length = layout.file->Length();
  // A negative length means unknown; without it no record could be checked against the end of the
  // file.
  if (layout.length < 0) {
    throw ZqException(ZqErrorKind::Unsupported, "StreamsStorageReader_4_0::Open() the stream has no known length");
  }
  // Eight bytes are enough to tell format and version, so a short file of another kind gets the
  // fitting message before the full header is required.
  if (layout.length < 8) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "StreamsStorageReader_4_0::Open() the file is too short for a recording");
  }
  uint8_t prefix[16];
  layout.ReadAt(0, prefix, 8);
  // Has to come before the signature test, which would reject the legacy format with a less
  // helpful message.
  if (Load<uint32_t>(prefix) == 32) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "StreamsStorageReader_4_0::Open() the file is a recording of the legacy format 3.2, which cannot "
                      "be read");
  }
  if (std::memcmp(prefix, "ZQLF", 4) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "StreamsStorageReader_4_0::Open() the file is no 4.0 recording");
  }
  const auto major = Load<uint16_t>(prefix + 4);
  const auto minor = Load<uint16_t>(prefix + 6);
  if (major != 4 || minor != 0) {
    throw ZqException(ZqErrorKind::Unsupported, "StreamsStorageReader_4_0::Open() Unsupported file version " +
                                                    std::to_string(major) + "." + std::to_string(minor) +
                                                    ": this reader reads 4.0");
  }
  // The smallest header: 8 bytes of prefix, 8 of metadata length and 8 of marker around an empty
  // body.
  if (layout.length < 24) {
    throw ZqException(ZqErrorKind::InvalidInput, "StreamsStorageReader_4_0::Open() the file ends inside its header");
  }
  const int64_t bodyLength = layout.LoadAt(8);
  // Leaves room for the marker after the body. Subtracting from the file length avoids overflow
  // when the stored value is huge.
  if (bodyLength < 0 || bodyLength > layout.length - 24) {
    throw ZqException(ZqErrorKind::InvalidInput, "StreamsStorageReader_4_0::Open() the metadata length " +
                                                     std::to_string(bodyLength) +
                                                     " points outside the file (it ends inside its header)");
  }
  layout.meta = std::make_unique<MetaDataSection_4_X>(0);
  layout.file->SetReadPosition(16);
  layout.meta->ReadSectionBody(*layout.file, bodyLength);
  layout.marker = layout.LoadAt(16 + bodyLength);
  if (strict && layout.marker != -1) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "StreamsStorageReader_4_0::Open() Unsupported extension marker " + std::to_string(layout.marker) +
                          " after the metadata section: only -1 (no further section) is known");
  }
  // With a body of 100 bytes the marker is at 116 and the description at 124. These offsets may
  // lie past the end of a cut file, so users compare them with the length.
  layout.tablePosition = 24 + bodyLength;
  layout.firstSlice = layout.tablePosition + Table::kDescriptionSize;
  layout.recordsStart = layout.firstSlice + Table::kRootSliceSize;
  return layout;
}

// Time arithmetic on the timestamps of a file, which may be anything: wrapping, never overflowing.
int64_t After(int64_t start, int64_t nanoseconds) {
  return static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(nanoseconds));
}

// t - start for t >= start.
uint64_t Since(int64_t start, int64_t t) { return static_cast<uint64_t>(t) - static_cast<uint64_t>(start); }

// Where a root slice lies in the file, and the time at which its period begins.
struct SliceRef {
  int64_t position;
  int64_t start;
};

}  // namespace reader40

// Holds the state of an open recording. Its methods take no lock themselves; the public class
// holds mLock around each call.
class StreamsStorageReader_4_0Impl {
 public:
  using Record = reader40::Record;

  // Recursive because StreamsStorageReader_4_0::Open holds it while OpenStream locks it again.
  std::recursive_mutex mLock;
  reader40::Layout mLayout;
  // In file order with start times that do not go back; empty when the file ends before its first
  // slice is complete.
  std::vector<reader40::SliceRef> mSlices;
  // Start time of the first root slice, which also serves as start and end of a recording without
  // blocks.
  int64_t mTableStart = 0;
  int64_t mStart = 0;
  int64_t mEnd = 0;
  // Time of the block last read or sought to. Skipping a block does not change it.
  int64_t mCurrent = 0;
  int64_t mPosition = 0;  // the next record to look at
  // The header of the next block once Next has found it. Code that moves mPosition must reset
  // this, or the old block would be handed out again.
  std::optional<Record> mPending;

  // Works after Close as well, since closing drops the stream but keeps the metadata.
  const MetaDataSection_4_X& Meta() const {
    if (!mLayout.meta) throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_0: Open() has not been called");
    return *mLayout.meta;
  }

  void Open(std::shared_ptr<ZqInputStream> stream) {
    if (mLayout.file)
      throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_0::Open() cannot be called more than once");
    reader40::Layout layout = reader40::OpenLayout(std::move(stream), true);
    const int64_t length = layout.length;
    // A file cut off before the end of the description still opens, as a recording without blocks.
    if (length >= layout.firstSlice) {
      uint8_t description[reader40::Table::kDescriptionSize];
      layout.ReadAt(layout.tablePosition, description, reader40::Table::kDescriptionSize);
      // The description is packed: one byte of type, two eight-byte spans and a four-byte entry
      // count.
      const auto leafSpan = reader40::Load<int64_t>(description + 1);
      const auto granule = reader40::Load<int64_t>(description + 9);
      const auto entries = reader40::Load<uint32_t>(description + 17);
      // Record sizes and time arithmetic use these constants throughout, so a table with other
      // values could not be read correctly.
      if (description[0] != 0 || leafSpan != reader40::Table::kLeafSpanNanoseconds ||
          granule != reader40::Table::kGranuleNanoseconds || entries != reader40::Table::kRootEntries) {
        throw ZqException(ZqErrorKind::Unsupported,
                          "StreamsStorageReader_4_0::Open() Unsupported random-access table: type " +
                              std::to_string(description[0]) + ", leaf span " + std::to_string(leafSpan) +
                              " ns, granule " + std::to_string(granule) + " ns, " + std::to_string(entries) +
                              " root entries");
      }
    }
    // Stored before the table is read because the methods below work on mLayout; the handler
    // undoes it if they throw, so that Open can be called again.
    mLayout = std::move(layout);
    try {
      ReadTable();
      FindStartAndEnd();
    } catch (...) {
      mLayout = {};
      mSlices.clear();
      throw;
    }
    // Starts on the root slice itself, which Next passes over like other table records.
    mPosition = mLayout.firstSlice;
    mPending.reset();
    mCurrent = mStart;
  }

  // The chain of root slices, as far as it lies inside the file.
  void ReadTable() {
    mSlices.clear();
    const reader40::Layout& layout = mLayout;
    if (layout.length < layout.recordsStart) return;
    const Record first = layout.ParseAt(layout.firstSlice);
    // The first slice is required, whereas trouble further along the chain merely ends it.
    if (first.kind != Record::Kind::Table || first.tableType != 1) {
      reader40::ThrowDamaged("the first root table slice is missing", layout.firstSlice);
    }
    mTableStart = first.timestamp;
    mSlices.push_back({layout.firstSlice, first.timestamp});
    // A slice is one identifier byte, eight bytes of start time and the entries; the offset of the
    // next slice follows them.
    const int64_t nextField = 9 + 8 * static_cast<int64_t>(reader40::Table::kRootEntries);
    while (true) {
      const reader40::SliceRef& last = mSlices.back();
      const int64_t next = layout.LoadAt(last.position + nextField);
      // An offset that does not lead forward ends the chain, which also rules out an endless loop.
      if (next <= last.position || next > layout.length - reader40::Table::kRootSliceSize) break;
      const Record slice = layout.ParseAt(next);
      // Stopping early loses no blocks, as scans run on through the records behind the last known
      // slice.
      if (slice.kind != Record::Kind::Table || slice.tableType != 1 || slice.timestamp < last.start) break;
      mSlices.push_back({next, slice.timestamp});
    }
  }

  // Whether a leaf table whose period begins at `start` lies at `offset`.
  bool IsLeafAt(int64_t offset, int64_t start) const {
    if (offset < mLayout.recordsStart || offset > mLayout.length - reader40::Table::kLeafSize) return false;
    // Comparing type and start time rejects entries that were left unfilled or point at something
    // else.
    const Record leaf = mLayout.ParseAt(offset);
    return leaf.kind == Record::Kind::Table && leaf.tableType == 2 && leaf.timestamp == start;
  }

  std::vector<int64_t> SliceEntries(const reader40::SliceRef& slice) const {
    std::vector<int64_t> entries(reader40::Table::kRootEntries);
    mLayout.ReadAt(slice.position + 9, entries.data(), static_cast<int64_t>(8 * entries.size()));
    return entries;
  }

  // The first block at or after `from`, table records passed over; nothing at the end.
  std::optional<Record> FirstBlockFrom(int64_t from) const {
    for (int64_t position = from;;) {
      const Record record = mLayout.ParseAt(position);
      if (record.kind == Record::Kind::Block) return record;
      if (record.kind == Record::Kind::End) return std::nullopt;
      // A damaged record cannot be stepped over because its length is unknown.
      if (record.kind == Record::Kind::Damaged) reader40::ThrowDamaged("a record of unknown type", position);
      position = record.next;
    }
  }

  // The timestamp of the last complete block at or after `from`, if any.
  std::optional<int64_t> LastTimestampFrom(int64_t from) const {
    std::optional<int64_t> last;
    for (int64_t position = from;;) {
      const Record record = mLayout.ParseAt(position);
      if (record.kind == Record::Kind::End) return last;
      if (record.kind == Record::Kind::Damaged) reader40::ThrowDamaged("a record of unknown type", position);
      if (record.kind == Record::Kind::Block) last = record.timestamp;
      position = record.next;
    }
  }

  void FindStartAndEnd() {
    const auto first = FirstBlockFrom(mLayout.firstSlice);
    if (!first) {
      mStart = mEnd = mTableStart;
      return;
    }
    mStart = first->timestamp;
    FindEnd();
    // Blocks that go back in time (no writer of ours makes them) leave the range empty, never reversed.
    mEnd = std::max(mEnd, mStart);
  }

  void FindEnd() {
    // From the last leaf that lies in the file; where its blocks were cut off, from the leaf
    // before it, and so on back to the first slice.
    for (auto slice = mSlices.rbegin(); slice != mSlices.rend(); ++slice) {
      const std::vector<int64_t> entries = SliceEntries(*slice);
      // Goes backwards through the entries, so the first leaf with a complete block behind it
      // gives the end time.
      for (int64_t leaf = reader40::Table::kRootEntries - 1; leaf >= 0; --leaf) {
        const int64_t leafStart = reader40::After(slice->start, leaf * reader40::Table::kLeafSpanNanoseconds);
        if (!IsLeafAt(entries[static_cast<size_t>(leaf)], leafStart)) {
          continue;
        }
        // Empty when no complete block follows this leaf, as when the file was cut right after it;
        // the loop then tries the leaf before.
        if (const auto last = LastTimestampFrom(entries[static_cast<size_t>(leaf)])) {
          mEnd = *last;
          return;
        }
      }
      // No leaf of this slice helped, so its own records are scanned before turning to the slice
      // before it.
      if (const auto last = LastTimestampFrom(slice->position)) {
        mEnd = *last;
        return;
      }
    }
    mEnd = LastTimestampFrom(mLayout.firstSlice).value_or(mStart);
  }

  // Finds the next block without consuming it: table records are stepped over and the header is
  // kept, so repeated calls cost nothing. The reference is good until mPending is reset.
  const Record& Next() {
    if (!mLayout.file) throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_0: Open() has not been called");
    if (mPending) return *mPending;
    while (true) {
      const Record record = mLayout.ParseAt(mPosition);
      switch (record.kind) {
        case Record::Kind::End:
          // Does not fall through, as both throwing helpers are declared noreturn.
          reader40::ThrowEndOfStream();
        case Record::Kind::Damaged:
          reader40::ThrowDamaged("a record of unknown type", mPosition);
        case Record::Kind::Table:
          mPosition = record.next;
          continue;
        case Record::Kind::Block:
          mPending = record;
          return *mPending;
      }
    }
  }

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() {
    // A copy, because resetting mPending below would end the life of what Next refers to.
    const Record record = Next();
    // The data is read before the cursor moves, so after a failed read the same block is still
    // next.
    auto block = mLayout.ReadBlock(record);
    mPosition = record.next;
    mPending.reset();
    mCurrent = record.timestamp;
    return block;
  }

  void SkipNextBlock() {
    // Uses the header alone; the data of the block is not read.
    mPosition = Next().next;
    mPending.reset();
  }

  // Where a forward scan for the first block at or after t may begin: the granule's entry, else
  // its leaf, else the last leaf before it in the slice, else the slice itself.
  int64_t TableScanStart(int64_t t) const {
    using Table = reader40::Table;
    // Since needs a time at or after the start, so earlier times scan from the first slice.
    if (mSlices.empty() || t < mTableStart) return mLayout.firstSlice;
    // Slices cover equal spans, so the index is a division: a time 2.5 root spans after the start
    // belongs to slice 2. If just two slices are known, the last one, index 1, is used.
    const uint64_t root = reader40::Since(mTableStart, t) / static_cast<uint64_t>(Table::kRootSpanNanoseconds);
    const reader40::SliceRef& slice = mSlices[static_cast<size_t>(std::min<uint64_t>(root, mSlices.size() - 1))];
    // The start time stored in the file may differ from the computed one, and the subtraction
    // below needs t at or after it.
    if (t < slice.start) return slice.position;
    const auto wanted = static_cast<int64_t>(std::min<uint64_t>(
        reader40::Since(slice.start, t) / static_cast<uint64_t>(Table::kLeafSpanNanoseconds), Table::kRootEntries - 1));
    const std::vector<int64_t> entries = SliceEntries(slice);
    // Where the wanted leaf is missing, an earlier one still lies before the target and merely
    // makes the scan longer.
    for (int64_t leaf = wanted; leaf >= 0; --leaf) {
      const int64_t offset = entries[static_cast<size_t>(leaf)];
      const int64_t leafStart = reader40::After(slice.start, leaf * Table::kLeafSpanNanoseconds);
      if (!IsLeafAt(offset, leafStart)) continue;
      // Because the index was capped, t may lie beyond the period of this leaf; the granule number
      // would then point outside its entries.
      if (leaf == wanted && t >= leafStart &&
          reader40::Since(leafStart, t) < static_cast<uint64_t>(Table::kLeafSpanNanoseconds)) {
        const auto granule =
            static_cast<int64_t>(reader40::Since(leafStart, t) / static_cast<uint64_t>(Table::kGranuleNanoseconds));
        // Entries begin after nine bytes: 2.5 granules into the leaf means entry 2, read at offset
        // + 25.
        const int64_t entry = mLayout.LoadAt(offset + 9 + 8 * granule);
        // An entry that does not point behind its leaf and inside the file is ignored in favour of
        // the leaf.
        if (entry > offset && entry < mLayout.length) return entry;
      }
      return offset;
    }
    return slice.position;
  }

  // Leaves the first block at or after t pending, so the next read returns it. Throws at the end
  // of the file if there is none.
  void ScanTo(int64_t from, int64_t t) {
    mPosition = from;
    mPending.reset();
    while (Next().timestamp < t) SkipNextBlock();
    // mPending is set here because the loop condition has just called Next.
    mCurrent = mPending->timestamp;
  }

  void SetReadPosition(int64_t t) {
    if (!mLayout.file) throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_0: Open() has not been called");
    // Both ends are included. Without blocks they are equal, and a seek to that time passes these
    // tests but ends in the end-of-stream exception.
    if (t > mEnd) throw std::range_error("StreamsStorageReader_4_0::SetReadPosition() position after file end. ");
    if (t < mStart) throw std::range_error("StreamsStorageReader_4_0::SetReadPosition() position before file start.");
    const int64_t from = TableScanStart(t);
    try {
      ScanTo(from, t);
    } catch (const ZqException& error) {
      // A table entry that points at no record boundary: the records themselves are right.
      if (from == mLayout.firstSlice || error.GetKind() != ZqErrorKind::InvalidInput) throw;
      ScanTo(mLayout.firstSlice, t);
    } catch (const ZqEndOfStreamException&) {
      // An entry may also point too far, past the last fitting block, so the end counts only after
      // a scan from the first slice.
      if (from == mLayout.firstSlice) throw;
      ScanTo(mLayout.firstSlice, t);
    }
  }
};

StreamsStorageReader_4_0::StreamsStorageReader_4_0() : mImpl(std::make_unique<StreamsStorageReader_4_0Impl>()) {}

StreamsStorageReader_4_0::~StreamsStorageReader_4_0() = default;

void StreamsStorageReader_4_0::Open(const std::string& path) {
  const std::lock_guard lock(mImpl->mLock);
  // Tested before the path is touched, so a second call does not open the file for nothing.
  if (mImpl->mLayout.file) {
    throw ZqException(ZqErrorKind::Internal, "StreamsStorageReader_4_0::Open() cannot be called more than once");
  }
  OpenStream(ZqFileIoStream::Open(path, ZqStream::Mode::Read));
}

void StreamsStorageReader_4_0_Sliced::Open(const std::string& path) {
  // Differs from the plain reader in the stream it opens; parsing is the same.
  OpenStream(ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read));
}

void StreamsStorageReader_4_0_OverHttps::Open(const std::string& path) {
  // The path goes through ReadUrlFile of the 5.1 reader and the result to its OpenUrl, so both
  // formats share this way in.
  OpenStream(StreamsStorageReader_5_1_OverHttps::OpenUrl(StreamsStorageReader_5_1_OverHttps::ReadUrlFile(path)));
}

void StreamsStorageReader_4_0::OpenStream(std::shared_ptr<ZqInputStream> stream) {
  const std::lock_guard lock(mImpl->mLock);
  if (!stream) throw std::invalid_argument("StreamsStorageReader_4_0::OpenStream: no stream");
  mImpl->Open(std::move(stream));
  ReportProgressAndCheckCancellation(1.0);
}

// Keeps the metadata and the time range, so attributes and start and end times can still be asked
// for. Closing again does nothing.
void StreamsStorageReader_4_0::Close() {
  const std::lock_guard lock(mImpl->mLock);
  if (mImpl->mLayout.file) mImpl->mLayout.file->Close();
  mImpl->mLayout.file.reset();
  mImpl->mPending.reset();
}

void StreamsStorageReader_4_0::SetCachingDisabled(bool disabled) {
  const std::lock_guard lock(mImpl->mLock);
  // Acts on the open stream alone: a call made before Open has no effect and is not remembered.
  if (mImpl->mLayout.file) mImpl->mLayout.file->SetCachingDisabled(disabled);
}

uint64_t StreamsStorageReader_4_0::GetStreamGroupCount() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetStreamGroupCount();
}

uint64_t StreamsStorageReader_4_0::GetStreamCount(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetGroupMetaData(groupIndex)->GetStreamCount();
}

ZqKeyValueList StreamsStorageReader_4_0::GetSourceAttributes() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetSourceAttributes();
}

ZqKeyValueList StreamsStorageReader_4_0::GetGroupAttributes(uint64_t groupIndex) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetGroupMetaData(groupIndex)->GetAttributes();
}

ZqKeyValueList StreamsStorageReader_4_0::GetStreamAttributes(StreamIdentifier identifier) {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->Meta().GetStreamMetaData(identifier)->GetAttributes();
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_4_0::ReadNextBlock() {
  const std::lock_guard lock(mImpl->mLock);
  return mImpl->ReadNextBlock();
}

std::shared_ptr<const MultiplexedStreamBlock> StreamsStorageReader_4_0::ReadNextBlockOfStream(
    StreamIdentifier identifier) {
  // Blocks of other streams on the way are skipped for good. For a stream with no block left, or
  // one that does not exist, this runs to the end of the file and throws there.
  const std::lock_guard lock(mImpl->mLock);
  while (!(mImpl->Next().stream->GetStreamIdentifier() == identifier)) mImpl->SkipNextBlock();
  return mImpl->ReadNextBlock();
}

BlockIdentifier StreamsStorageReader_4_0::GetIdentifierForNextBlock() {
  const std::lock_guard lock(mImpl->mLock);
  const auto& next = mImpl->Next();
  return BlockIdentifier{next.stream->GetStreamIdentifier(), ZqTimestamp(next.timestamp)};
}

void StreamsStorageReader_4_0::SkipNextBlock() {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->SkipNextBlock();
}

void StreamsStorageReader_4_0::SetReadPosition(const ZqTimestamp& timestamp) {
  const std::lock_guard lock(mImpl->mLock);
  mImpl->SetReadPosition(timestamp.GetNanoSeconds());
}

void StreamsStorageReader_4_0::SetReadPositionToBlock(const BlockIdentifier& identifier) {
  const std::lock_guard lock(mImpl->mLock);
  // Remembered so that a block that is not found leaves the reader where it was.
  const int64_t position = mImpl->mPosition;
  const int64_t current = mImpl->mCurrent;
  try {
    mImpl->SetReadPosition(identifier.sampleTimestamp.GetNanoSeconds());
    // Several streams may have a block at the same time, so the blocks of that time are gone
    // through one by one; a later time ends the search.
    while (mImpl->Next().timestamp == identifier.sampleTimestamp.GetNanoSeconds()) {
      if (mImpl->Next().stream->GetStreamIdentifier() == identifier.streamIdentifier) return;
      mImpl->SkipNextBlock();
    }
  } catch (const ZqEndOfStreamException&) {
  } catch (const std::range_error&) {
  }
  mImpl->mPosition = position;
  // A pending header belongs to the place the search reached, not to the restored position.
  mImpl->mPending.reset();
  mImpl->mCurrent = current;
  throw ZqException(ZqErrorKind::NotFound,
                    "StreamsStorageReader_4_0::SetReadPositionToBlock() Invalid block identifier " +
                        reader40::IdentifierText(identifier));
}

ZqTimestamp StreamsStorageReader_4_0::GetStartTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  return ZqTimestamp(mImpl->mStart);
}

ZqTimestamp StreamsStorageReader_4_0::GetEndTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  return ZqTimestamp(mImpl->mEnd);
}

ZqTimestamp StreamsStorageReader_4_0::GetCurrentTimestamp() {
  const std::lock_guard lock(mImpl->mLock);
  return ZqTimestamp(mImpl->mCurrent);
}

namespace reader40 {

// How far after the last good block a record found behind damage may lie.
constexpr int64_t kResumeWindowNanoseconds = 3600LL * 1000000000LL;

// Whether the record at `position` and the one after it read as records of this file, their
// times within an hour after `after` (kNoTimestamp: any; a table record may begin up to one
// root slice before it): where a scan past damage may go on. Two records in a row, so that the
// bytes of a block's payload are hardly ever taken for records.
bool RecordsResumeAt(const Layout& layout, int64_t position, int64_t after) {
  // Reads on from one record to the next without moving anything but these locals.
  int64_t at = position;
  for (int count = 0; count < 2; ++count) {
    const Record record = layout.ParseAt(at);
    // A single record is accepted when it ends exactly at the end of the file, so the last block
    // behind damage is not lost.
    if (record.kind == Record::Kind::End) return count > 0 && at == layout.length;
    if (record.kind == Record::Kind::Damaged) return false;
    if (after != kNoTimestamp) {
      // Wide, so that no timestamp of a damaged file overflows.
      const __int128 since = static_cast<__int128>(record.timestamp) - after;
      const __int128 earliest = record.kind == Record::Kind::Block ? 0 : -Table::kRootSpanNanoseconds;
      if (since < earliest || since > kResumeWindowNanoseconds) return false;
    }
    // The second record is measured against the first block, so two records that go back in time
    // do not pass.
    if (record.kind == Record::Kind::Block) after = record.timestamp;
    at = record.next;
  }
  return true;
}

std::string RecoveryText(int64_t blocks, int64_t position, int64_t length) {
  char text[160];
  // Megabytes are counted as 1000000 bytes, so 1500000 is shown as 1.5.
  std::snprintf(text, sizeof text, "Recovered %lld blocks (%.1f of %.1f MB read)", static_cast<long long>(blocks),
                static_cast<double>(position) / 1e6, static_cast<double>(length) / 1e6);
  return text;
}

}  // namespace reader40

void StreamsStorageReader_4_0::RecoverData(const std::string& path,
                                           const std::shared_ptr<MultiplexedOutputStreams>& output,
                                           const RecoveryProgress& progress, const std::atomic<bool>* cancel) {
  using reader40::Record;
  if (!output) throw std::invalid_argument("StreamsStorageReader_4_0::RecoverData: no output");
  std::error_code error;
  std::shared_ptr<ZqInputStream> stream;
  // With the error code overload a missing path gives false instead of throwing, and opening it as
  // a plain file then reports the problem.
  if (std::filesystem::is_directory(path, error)) {
    stream = ZqSlicedFileIoStream::Open(path, ZqStream::Mode::Read);
  } else {
    stream = ZqFileIoStream::Open(path, ZqStream::Mode::Read);
  }
  // A layout of its own: recovery needs no earlier Open and does not disturb a recording this
  // object has open.
  const reader40::Layout layout = reader40::OpenLayout(stream, false);
  if (layout.marker != -1) {
    ZqPrintWarning("StreamsStorageReader_4_0::RecoverData() extension marker %lld after the metadata section ignored",
                   static_cast<long long>(layout.marker));
  }
  const MetaDataSection_4_X& meta = *layout.meta;
  // The output gets the full description of groups and streams before its first block.
  output->SetSourceAttributes(meta.GetSourceAttributes());
  output->SetStreamGroupCount(meta.GetStreamGroupCount());
  for (uint64_t groupIndex = 0; groupIndex < meta.GetStreamGroupCount(); ++groupIndex) {
    const auto group = meta.GetGroupMetaData(groupIndex);
    output->SetStreamCount(groupIndex, group->GetStreamCount());
    output->SetGroupAttributes(groupIndex, group->GetAttributes());
    for (const auto& stored : group->GetStreams()) {
      output->SetStreamAttributes(stored->GetStreamIdentifier(), stored->GetAttributes());
      if (stored->HasFixedBlockSize()) {
        output->SetFixedBlockSizeForStream(stored->GetStreamIdentifier(), stored->GetBlockSize());
      }
    }
  }

  const auto report = [&progress](double fraction, const std::string& text) {
    if (progress) progress(fraction, text);
  };
  const int64_t length = layout.length;
  // About one report per percent; the minimum of 1 covers files shorter than 100 bytes. A file of
  // 5000000 bytes reports every 50000.
  const int64_t step = std::max<int64_t>(1, length / 100);
  int64_t nextReport = 0;
  int64_t blocks = 0;
  int64_t last = reader40::kNoTimestamp;
  int64_t position = layout.firstSlice;
  while (position < length) {
    // Leaves the loop instead of returning, so that the output is still closed below.
    if (cancel != nullptr && cancel->load()) break;
    if (position >= nextReport) {
      report(static_cast<double>(position) / static_cast<double>(length),
             reader40::RecoveryText(blocks, position, length));
      nextReport = position + step;
    }
    const Record record = layout.ParseAt(position);
    // Table records are not copied, as their offsets refer to this file.
    if (record.kind == Record::Kind::Table) {
      position = record.next;
      continue;
    }
    if (record.kind == Record::Kind::Block) {
      try {
        output->AppendBlock(layout.ReadBlock(record));
        ++blocks;
        // Set after the block was accepted: a refused block, perhaps with a wild timestamp, must
        // not become the reference for the time check after damage.
        last = record.timestamp;
      } catch (const ZqException& refused) {
        // A block the output cannot take (out of order, too far ahead) is left out; the output
        // itself failing ends the recovery.
        if (refused.GetKind() != ZqErrorKind::InvalidInput && refused.GetKind() != ZqErrorKind::Unsupported) throw;
        ZqPrintWarning("StreamsStorageReader_4_0::RecoverData() block at offset %lld left out: %s",
                       static_cast<long long>(position), refused.what());
      }
      // Reached for refused blocks too; their length is known, so no search is needed.
      position = record.next;
      continue;
    }
    // Damaged, or a record that runs past the end: go on where records parse again.
    int64_t resume = position + 1;
    // Tries every byte offset, as damage may have any length. Running past the end of the file
    // means that nothing more was found, which also ends the outer loop.
    while (resume < length && !reader40::RecordsResumeAt(layout, resume, last)) {
      // The outer loop tests the flag again and stops there.
      if (cancel != nullptr && cancel->load()) break;
      ++resume;
    }
    // A tail with nothing readable behind it, such as a last block cut short, is dropped without a
    // warning.
    if (resume < length) {
      ZqPrintWarning("StreamsStorageReader_4_0::RecoverData() %lld damaged bytes at offset %lld passed over",
                     static_cast<long long>(resume - position), static_cast<long long>(position));
    }
    position = resume;
  }
  const bool cancelled = cancel != nullptr && cancel->load();
  // Closed after a cancellation too, which keeps the blocks copied so far.
  output->Close();
  // The final report gives the full length as read; a cancelled run does not claim completion.
  if (!cancelled) report(1.0, reader40::RecoveryText(blocks, length, length));
}
