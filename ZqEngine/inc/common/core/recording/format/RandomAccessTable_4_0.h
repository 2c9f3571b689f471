#pragma once

#include <cstdint>
#include <vector>

class ZqIoStream;

// The random-access table of a 4.0 recording, which maps time to file offsets. It is written
// into the records of the file as they are written:
//
//   description   byte 0 (table type), leaf span and granule in ns (signed 64-bit each), 360 as
//                 32-bit unsigned: 21 bytes, right after the metadata section
//   root slice    varuint 1 (0x81), slice start in ns, 360 leaf offsets (0: none), offset of the
//                 next root slice (-1: none): 2897 bytes; one per 90 minutes
//   leaf          varuint 2 (0x82), leaf start in ns, 60 block offsets (0: none), one per 0.25 s
//                 granule: 489 bytes; one per 15 s
//
// All integers little-endian. A granule entry holds the offset of the first block record at or
// after the start of its granule. Entries are patched in place (seek, write, seek back), so the
// file is otherwise written front to back.
class RandomAccessTable_4_0 {
 public:
  static constexpr int64_t kLeafSpanNanoseconds = 15000000000LL;
  static constexpr int64_t kGranuleNanoseconds = 250000000LL;
  static constexpr uint32_t kRootEntries = 360;
  static constexpr uint32_t kLeafEntries = 60;
  static constexpr int64_t kRootSpanNanoseconds = kLeafSpanNanoseconds * kRootEntries;
  static constexpr int64_t kDescriptionSize = 21;
  static constexpr int64_t kRootSliceSize = 1 + 8 + 8 * kRootEntries + 8;
  static constexpr int64_t kLeafSize = 1 + 8 + 8 * kLeafEntries;
  static constexpr uint8_t kRootSliceRecord = 0x81;
  static constexpr uint8_t kLeafRecord = 0x82;

  // With `sync`, every third new leaf of a slice (the 1st, 4th, 7th ...) is followed by Sync()
  // of the stream.
  RandomAccessTable_4_0(int minorVersion, bool sync);

  // Writes the description and the first root slice, starting at t (ns), at the write position.
  void WriteRandomAccessRootLookuptable(ZqIoStream& stream, int64_t t);
  // Enters t (ns) before the block written next at the stream's write position. Fails for t
  // before the first slice and for a jump past the next 90-minute root slice; an entry earlier
  // than the current leaf is logged and left out. Stream errors pass through.
  void WriteNewTimestampEntry(ZqIoStream& stream, int64_t t);
  // The last timestamp entered.
  int64_t GetEndTimestamp() const { return mEndTimestamp; }
  bool HasEntries() const { return mHasEntries; }

 private:
  struct RootSlice {
    int64_t start = 0;
    int64_t entriesOffset = 0;
    int64_t nextSliceFieldOffset = 0;
    int64_t leafCount = 0;  // the index of the last leaf + 1
    int64_t newLeaves = 0;  // leaves written into the slice
  };
  struct Leaf {
    int64_t start = 0;
    int64_t entriesOffset = 0;
    std::vector<int64_t> entries;
  };

  void WriteRootSlice(ZqIoStream& stream, int64_t t);
  void WriteLeaf(ZqIoStream& stream, RootSlice& slice, int64_t leafIndex);
  static void PatchAt(ZqIoStream& stream, int64_t offset, const int64_t* values, int64_t count);

  int mMinorVersion;
  bool mSync;
  bool mRootWritten = false;
  bool mHasEntries = false;
  int64_t mEndTimestamp = 0;
  std::vector<RootSlice> mSlices;
  Leaf mLeaf;  // the current leaf of the last slice
  int64_t mLeafSlice = -1;
};
