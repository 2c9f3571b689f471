#pragma once

#include <cstdint>

class ZqOutputStream;

// The lookup tables of a 4.1/4.2 bundle. The description file holds the table type (the byte 1)
// and the granularity in ns (signed 64-bit); each slice has a table file of signed 64-bit
// data-file offsets with no header, entry k holding the offset of the first block whose granule
// (50 ms from the slice start) is k or later.
class RandomAccessTable_4_1 {
 public:
  static constexpr int64_t kGranularity = 50000000;
  static constexpr uint8_t kTableType = 1;

  int64_t GetGranularity() const { return kGranularity; }
  // The byte 1 and the granularity, at the stream's write position.
  void WriteLookupTableDescription(ZqOutputStream& stream) const;

  // Appends the entries of one slice's table file as its blocks are written.
  class SliceWriter {
   public:
    SliceWriter(int64_t granularity, int64_t sliceStart) : mGranularity(granularity), mSliceStart(sliceStart) {}

    // Before the block at t (ns) is written at the data stream's write position: appends an
    // entry holding that position for every granule up to t's.
    void WriteNewTimestampEntry(ZqOutputStream& dataStream, ZqOutputStream& tableStream, int64_t t);
    int64_t GetLastEntry() const { return mLastEntry; }

   private:
    int64_t mGranularity;
    int64_t mSliceStart;
    int64_t mLastEntry = -1;
  };
};
