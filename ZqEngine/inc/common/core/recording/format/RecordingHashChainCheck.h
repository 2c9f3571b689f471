#pragma once

#include <core/recording/format/StreamsStorageReader_5_1.h>

#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <string>
#include <vector>

class MultiplexedInputStreams;

// The check of a recording's hash chain where the program reads a whole recording for the user
// (the file report, hashing): which parts of a 5.1 recording with digests no longer match the
// checksums written while recording, and how to tell the user.
class RecordingHashChainCheck {
 public:
  using DamagedSlice = StreamsStorageReader_5_1::DamagedSlice;

  // The 5.1 reader behind `reader` (itself, or the reader a decompression adapter wraps) when
  // it carries digests; null for every other recording.
  static std::shared_ptr<StreamsStorageReader_5_1> ReaderWithHashChain(
      const std::shared_ptr<MultiplexedInputStreams>& reader);
  // The damaged slices of the recording, in file order; none when it has no hash chain. Throws
  // the reader's errors. The read position is kept.
  static std::vector<DamagedSlice> FindDamagedSlices(const std::shared_ptr<MultiplexedInputStreams>& reader);
  // "The recording is damaged from 0:05 to 0:07: its data there does not match the checksums
  // written while recording." The times count from the recording's start (minutes:seconds, with
  // hours when there are any).
  static std::string Describe(const DamagedSlice& slice, ZqTimestamp recordingStart);
};
