/*
 * Writes a two-level time index into a recording: chained root slices hold the file offsets of
 * leaves, and leaves hold the offsets of blocks. Records are first written with empty entries and
 * patched in place as data arrives, while mSlices and mLeaf remember the offsets and values needed
 * for that. The root table must be written first, and WriteNewTimestampEntry must be called just
 * before its block is written, because it stores the current write position as the block's offset.
 */
#include <core/recording/format/RandomAccessTable_4_0.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoStream.h>
#include <zqf/log/ZqLog.h>

#include <cstring>
#include <string>

namespace table40 {

constexpr const char* kEntryOperation = "RandomAccessTable_4_0::WriteNewTimestampEntry";

template <typename T>
void Put(ZqIoStream& stream, T value) {
  stream.Write(&value, sizeof value);
}

}  // namespace table40

RandomAccessTable_4_0::RandomAccessTable_4_0(int minorVersion, bool sync) : mMinorVersion(minorVersion), mSync(sync) {
  (void)mMinorVersion;
}

// Stores the spans and the entry count ahead of the first slice. The time t starts that slice and
// is the earliest timestamp accepted later.
void RandomAccessTable_4_0::WriteRandomAccessRootLookuptable(ZqIoStream& stream, int64_t t) {
  table40::Put<uint8_t>(stream, 0);
  table40::Put<int64_t>(stream, kLeafSpanNanoseconds);
  table40::Put<int64_t>(stream, kGranuleNanoseconds);
  table40::Put<uint32_t>(stream, kRootEntries);
  WriteRootSlice(stream, t);
  mRootWritten = true;
}

void RandomAccessTable_4_0::WriteRootSlice(ZqIoStream& stream, int64_t t) {
  // Built whole and written at once: a slice is never left half written by this writer.
  uint8_t bytes[kRootSliceSize];
  bytes[0] = kRootSliceRecord;
  // Layout: one record byte, the start time, kRootEntries offsets from byte 9, then the offset of
  // the next slice, with -1 for none. For a slice written at 1000, the entries start at 1009.
  std::memcpy(bytes + 1, &t, 8);
  std::memset(bytes + 9, 0, 8 * kRootEntries);
  const int64_t none = -1;
  std::memcpy(bytes + 9 + 8 * kRootEntries, &none, 8);
  RootSlice slice;
  slice.start = t;
  const int64_t at = stream.GetWritePosition();
  slice.entriesOffset = at + 9;
  slice.nextSliceFieldOffset = at + 9 + 8 * kRootEntries;
  stream.Write(bytes, kRootSliceSize);
  mSlices.push_back(slice);
}

// Overwrites count 8-byte values, then restores the write position so that appending continues at
// the old place.
void RandomAccessTable_4_0::PatchAt(ZqIoStream& stream, int64_t offset, const int64_t* values, int64_t count) {
  const int64_t back = stream.GetWritePosition();
  stream.SetWritePosition(offset);
  stream.Write(values, 8 * count);
  stream.SetWritePosition(back);
}

void RandomAccessTable_4_0::WriteLeaf(ZqIoStream& stream, RootSlice& slice, int64_t leafIndex) {
  const int64_t at = stream.GetWritePosition();
  // The root entry takes the position where the leaf is about to be written, so nothing may be
  // written between reading it and writing the leaf.
  PatchAt(stream, slice.entriesOffset + 8 * leafIndex, &at, 1);
  uint8_t bytes[kLeafSize];
  bytes[0] = kLeafRecord;
  const int64_t start = slice.start + leafIndex * kLeafSpanNanoseconds;
  std::memcpy(bytes + 1, &start, 8);
  std::memset(bytes + 9, 0, 8 * kLeafEntries);
  stream.Write(bytes, kLeafSize);
  mLeaf.start = start;
  mLeaf.entriesOffset = at + 9;
  // A copy of the entries in memory, so that later calls can test and fill them without reading
  // the stream.
  mLeaf.entries.assign(kLeafEntries, 0);
  mLeafSlice = static_cast<int64_t>(mSlices.size()) - 1;
  // The 1st, 4th, 7th ... leaf of a slice.
  const bool syncNow = mSync && (slice.newLeaves++ % 3) == 0;
  // Skipped leaves count as well: after index 5 the count is 6, even if 3 and 4 were never
  // written.
  slice.leafCount = leafIndex + 1;
  if (syncNow) {
    const std::string id = stream.GetId();
    ZqPrintMessage("%s Sync started on %s (fsync)", table40::kEntryOperation, id.c_str());
    stream.Sync();
    ZqPrintMessage("%s Sync done on %s (fsync)", table40::kEntryOperation, id.c_str());
  }
}

void RandomAccessTable_4_0::WriteNewTimestampEntry(ZqIoStream& stream, int64_t t) {
  if (!mRootWritten) {
    throw ZqException(ZqErrorKind::Internal,
                      "RandomAccessTable_4_0::WriteNewTimestampEntry called before WriteRandomAccessRootLookuptable");
  }
  const int64_t first = mSlices.front().start;
  if (t < first) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "RandomAccessTable_4_0::WriteNewTimestampEntry timestamp is before first timestamp entry");
  }
  // Unsigned, so that timestamps far apart do not overflow.
  const uint64_t sinceFirst = static_cast<uint64_t>(t) - static_cast<uint64_t>(first);
  const uint64_t rootIndex = sinceFirst / static_cast<uint64_t>(kRootSpanNanoseconds);
  // With two slices present, index 1 uses the second, index 2 appends a third, and index 3 is
  // refused because a whole slice would be missing from the chain.
  if (rootIndex == mSlices.size()) {
    const int64_t at = stream.GetWritePosition();
    // Replaces the -1 in the last slice with the position at which the new slice is written next.
    PatchAt(stream, mSlices.back().nextSliceFieldOffset, &at, 1);
    WriteRootSlice(stream, t);
  } else if (rootIndex > mSlices.size()) {
    throw ZqException(ZqErrorKind::Unsupported,
                      "RandomAccessTable_4_0::WriteNewTimestampEntry timestamp jump larger that a complete root table "
                      "slice. This is not supported");
  }
  const auto sliceIndex = static_cast<int64_t>(rootIndex);
  RootSlice& slice = mSlices[static_cast<size_t>(sliceIndex)];
  mEndTimestamp = t;
  mHasEntries = true;
  if (t < slice.start) return;  // cannot happen for timestamps that never go back
  const int64_t leafIndex = (t - slice.start) / kLeafSpanNanoseconds;
  const int64_t created = slice.leafCount;
  // Only the newest leaf is held in memory, so earlier ones cannot be filled any more. With six
  // leaves counted, index 4 is refused, 5 continues the open leaf, and 8 writes a new one and
  // reports two skipped.
  if (leafIndex < created - 1 || (leafIndex == created - 1 && sliceIndex != mLeafSlice)) {
    ZqPrintError(
        "RandomAccessRootTableSlice_4_X::WriteNewTimestampEntry timestamp before lastPopulated entry. Timestamps must "
        "be strictly increasing");
    return;
  }
  if (leafIndex >= created) {
    if (leafIndex > created) {
      ZqPrintWarning("%s Table hole: %d leaf entries skipped.", table40::kEntryOperation,
                     static_cast<int>(leafIndex - created));
    }
    WriteLeaf(stream, slice, leafIndex);
  }
  const int64_t granule = (t - mLeaf.start) / kGranuleNanoseconds;
  // The first block of a granule keeps the entry. Zero can mean unset because the root table comes
  // earlier in the stream, so no block starts at offset 0.
  if (mLeaf.entries[static_cast<size_t>(granule)] != 0) return;
  // Entry g and the unset entries before it down to entry 1 point at the block written next.
  int64_t low = granule;
  while (low > 1 && mLeaf.entries[static_cast<size_t>(low - 1)] == 0) --low;
  const int64_t at = stream.GetWritePosition();
  for (int64_t index = low; index <= granule; ++index) mLeaf.entries[static_cast<size_t>(index)] = at;
  // One patch covers the whole run. If entries 1 and 2 are set and the granule is 5, low stops at
  // 3 and three values are written. Entry 0 is filled only by a block in granule 0.
  PatchAt(stream, mLeaf.entriesOffset + 8 * low, mLeaf.entries.data() + low, granule - low + 1);
}
