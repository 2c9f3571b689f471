/*
 * Writes the 4.1 lookup table: a nine-byte description, then per granule of a slice the data
 * position current when that granule was reached.
 */
#include <core/recording/format/RandomAccessTable_4_1.h>

#include <zqf/io/ZqOutputStream.h>

void RandomAccessTable_4_1::WriteLookupTableDescription(ZqOutputStream& stream) const {
  const uint8_t type = kTableType;
  stream.Write(&type, 1);
  const int64_t granularity = kGranularity;
  stream.Write(&granularity, 8);
}

void RandomAccessTable_4_1::SliceWriter::WriteNewTimestampEntry(ZqOutputStream& dataStream, ZqOutputStream& tableStream,
                                                                int64_t t) {
  const int64_t granule = (t - mSliceStart) / mGranularity;
  if (mLastEntry >= granule) return;
  const int64_t position = dataStream.GetWritePosition();
  // Skipped granules share one position: from entry 2 to granule 5, three equal entries are
  // written.
  while (mLastEntry < granule) {
    tableStream.Write(&position, 8);
    ++mLastEntry;
  }
}
