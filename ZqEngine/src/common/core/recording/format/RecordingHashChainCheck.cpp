/*
 * Finds the time ranges of a recording whose data fails its hash chain, and words them for the
 * user. The work is done by a 5.1 reader, which is first dug out from under a decompression
 * adapter if there is one.
 */
#include <core/recording/format/RecordingHashChainCheck.h>

#include <core/recording/format/InputStreamsDecompressionAdapter.h>
#include <core/recording/format/MultiplexedInputStreams.h>

#include <cstdint>
#include <cstdio>

namespace {

// "m:ss", or "h:mm:ss" from an hour on; whole seconds, rounded down.
std::string ClockText(double seconds) {
  // Negative and NaN input both fail the comparison and become 0. 125.9 gives 2:05 and 3725 gives
  // 1:02:05.
  const auto total = static_cast<long long>(seconds > 0 ? seconds : 0);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

}  // namespace

std::shared_ptr<StreamsStorageReader_5_1> RecordingHashChainCheck::ReaderWithHashChain(
    const std::shared_ptr<MultiplexedInputStreams>& reader) {
  std::shared_ptr<MultiplexedInputStreams> inner = reader;
  if (const auto adapter = std::dynamic_pointer_cast<InputStreamsDecompressionAdapter>(reader)) {
    inner = adapter->GetWrappedReader();
  }
  auto recording = std::dynamic_pointer_cast<StreamsStorageReader_5_1>(inner);
  // Null stands for a null reader, another format, or hashing switched off.
  return recording && recording->HashingEnabled() ? recording : nullptr;
}

std::vector<RecordingHashChainCheck::DamagedSlice> RecordingHashChainCheck::FindDamagedSlices(
    const std::shared_ptr<MultiplexedInputStreams>& reader) {
  const auto recording = ReaderWithHashChain(reader);
  // An empty list therefore also means that there was no hash chain to check.
  return recording ? recording->FindDamagedSlices() : std::vector<DamagedSlice>();
}

std::string RecordingHashChainCheck::Describe(const DamagedSlice& slice, ZqTimestamp recordingStart) {
  return "The recording is damaged from " + ClockText((slice.start - recordingStart).GetSeconds()) + " to " +
         ClockText((slice.end - recordingStart).GetSeconds()) +
         ": its data there does not match the checksums written while recording.";
}
