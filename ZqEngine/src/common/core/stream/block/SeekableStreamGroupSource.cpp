#include <core/stream/block/SeekableStreamGroupSource.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr ZqTimeInterval kWindow(1'000'000'000LL);

std::invalid_argument NoBlocks(const std::string& streamType) {
  return std::invalid_argument("Found no data blocks in streams of type '" + streamType + "'");
}

}  // namespace

double SeekableStreamGroupSource::GetPositionInSecondsFromStart() const {
  return static_cast<double>((GetCurrentPosition() - GetStartPosition()).GetNanoSeconds()) * 1e-9;
}

double SeekableStreamGroupSource::GetTotalLenghtInSeconds() const {
  return static_cast<double>((GetEndPosition() - GetStartPosition()).GetNanoSeconds()) * 1e-9;
}

namespace {

std::set<StreamIdentifier> IdentifiersOfType(const StreamGroupSource& source, const std::string& streamType) {
  auto identifiers = source.GetIdentifiersForStreamsOfType(streamType);
  if (identifiers.empty()) {
    throw std::invalid_argument("No stream with the given type (" + streamType + ") was found");
  }
  return identifiers;
}

}  // namespace

ZqTimestamp SeekableStreamGroupSource::GetStartOfStream(std::string streamType) {
  const auto identifiers = IdentifiersOfType(*this, streamType);
  ZqTimestamp windowStart = GetStartPosition();
  ZqTimestamp windowEnd = std::min(windowStart + kWindow, GetEndPosition());
  while (windowStart < GetEndPosition()) {
    StreamDataBlockPtr first;
    NewSelection(identifiers, windowStart, windowEnd)->ProcessBlocks([&first](StreamDataBlockPtr block) {
      if (!first) {
        first = std::move(block);
      }
    });
    windowStart = windowEnd;
    windowEnd = std::min(windowEnd + kWindow, GetEndPosition());
    if (first) {
      return first->GetSampleTimestamp();
    }
  }
  throw NoBlocks(streamType);
}

ZqTimestamp SeekableStreamGroupSource::GetEndOfStream(std::string streamType) {
  const auto identifiers = IdentifiersOfType(*this, streamType);
  const ZqTimeInterval window = std::min(GetEndPosition() - GetStartPosition(), kWindow);
  // The first window is half a window only: the last block lies close to the end.
  ZqTimestamp windowEnd = GetEndPosition();
  ZqTimestamp windowStart = std::max(windowEnd - ZqTimeInterval(window.GetNanoSeconds() / 2), GetStartPosition());
  while (true) {
    StreamDataBlockPtr last;
    NewSelection(identifiers, windowStart, windowEnd)->ProcessBlocks([&last](StreamDataBlockPtr block) {
      last = std::move(block);
    });
    if (last) {
      if (streamType == ArrayDataBlock::kStreamType) {
        // A block of an array audio stream that is no ArrayDataBlock or carries no configuration
        // has no known duration: its start is the best answer there is.
        const auto arrayBlock = std::dynamic_pointer_cast<ArrayDataBlock>(last);
        if (arrayBlock && arrayBlock->GetArrayConfiguration()) {
          const auto& configuration = *arrayBlock->GetArrayConfiguration();
          ZqTimeInterval duration = configuration.GetAudioSamplePeriod();
          duration *= static_cast<long long>(configuration.GetSamplesPerChannel());
          return last->GetSampleTimestamp() + duration;
        }
      }
      return last->GetSampleTimestamp();
    }
    if (windowStart <= GetStartPosition()) {
      throw NoBlocks(streamType);
    }
    windowEnd = windowStart;
    windowStart = std::max(windowStart - window, GetStartPosition());
  }
}
