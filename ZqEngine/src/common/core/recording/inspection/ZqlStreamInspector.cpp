/*
 * Checks the blocks of a single stream and counts what it finds. Create picks the inspector from
 * the stream's type attribute; Inspect then does the counting and time order check common to all
 * streams before passing the block to InspectContent for the checks of that type. Findings go
 * through Report, which keeps the issue count that Summary prints. Blocks must arrive in file
 * order, because timing and offset checks carry state from one block to the next, and Finish has
 * to follow the last block.
 */
#include <core/recording/inspection/ZqlStreamInspector.h>

#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/BlockDecoder.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace inspection {

constexpr int64_t kSecondNs = 1000000000;
// A channel whose mean over a second lies further from 0 than this (of 32768) has a DC offset.
constexpr double kDcOffsetLimit = 0.02 * 32768.0;

std::string Text(const ZqKeyValueList& attributes, const char* key) {
  // A missing attribute and one that is not a string both give an empty text, so callers need only
  // one test.
  if (!attributes.HasKey(key)) return {};
  const ZqValue& value = attributes.Get(key);
  return value.GetValueType() == ZqValue::ZqValueType::String ? value.GetString() : std::string();
}

std::string Milliseconds(int64_t nanoseconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(nanoseconds) / 1e6);
  return text;
}

// Array audio: blocks follow each other by their own length, and no channel carries a DC offset.
class ArrayAudioInspector : public ZqlStreamInspector {
 public:
  // The configuration must not be null. The later initialisers read mConfiguration, not the
  // moved-from parameter, which works because mConfiguration is declared before mChannels and
  // mSampleRate. A negative channel count is clamped to 0 before it sizes the vectors.
  ArrayAudioInspector(std::string name, std::shared_ptr<const ArrayConfiguration> configuration,
                      std::shared_ptr<ArrayAudioBlockDecoder> decoder)
      : ZqlStreamInspector(std::move(name)),
        mConfiguration(std::move(configuration)),
        mDecoder(std::move(decoder)),
        mChannels(mConfiguration->GetNumberOfChannels()),
        mSampleRate(mConfiguration->GetArraySampleRate()),
        mWindowSums(static_cast<size_t>(std::max(mChannels, 0)), 0.0),
        mOffsetReported(static_cast<size_t>(std::max(mChannels, 0)), false) {}

  std::string Summary() const override {
    std::string text = ZqlStreamInspector::Summary() + ", " + std::to_string(mChannels) + " channels at " +
                       std::to_string(static_cast<int64_t>(mSampleRate)) + " Hz";
    if (mDecodeFailures > 0) text += ", " + std::to_string(mDecodeFailures) + " blocks not decodable";
    // The channel stays -1 while no window has had a mean other than 0, and the offset is then
    // left out.
    if (mLargestOffsetChannel >= 0) {
      char offset[96];
      std::snprintf(offset, sizeof offset, ", largest DC offset %.1f on channel %d", mLargestOffset,
                    mLargestOffsetChannel);
      text += offset;
    }
    return text;
  }

 protected:
  void InspectContent(const MultiplexedStreamBlock& block, const IssueFunction& issue) override {
    std::shared_ptr<const ZqDataBlock> samples;
    try {
      samples = mDecoder->DecodeToPcmSignedInt16(block.blockIdentifier.sampleTimestamp, block.data, StreamEvent{});
    } catch (const std::exception&) {
      samples.reset();
    }
    // The samples must form whole frames of two bytes per channel. The channel test comes before
    // the modulo and so prevents a division by zero. A block rejected here leaves the timing state
    // alone, so the next good block is measured against the one before it and the hole can show up
    // as missing audio.
    if (!samples || mChannels <= 0 || samples->Size() % (2 * static_cast<size_t>(mChannels)) != 0) {
      ++mDecodeFailures;
      return;
    }
    const auto frames = static_cast<int64_t>(samples->Size() / (2 * static_cast<size_t>(mChannels)));
    // The length comes from the decoded samples: 1024 bytes on 4 channels are 128 frames, which at
    // 48000 Hz last 2666667 ns.
    const auto duration = static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e9 / mSampleRate));
    CheckTiming(block.blockIdentifier.sampleTimestamp, duration, issue);
    CheckOffset(block.blockIdentifier.sampleTimestamp, *samples, frames, issue);
  }

  // The last window is judged when the stream ends.
  void Finish(const IssueFunction& issue) override { EndWindow(issue); }

 private:
  // Compares a block's timestamp with the end of the previous one, allowing half the previous
  // block's length either way. After a block at 0 ms lasting 10 ms, one at 14 ms passes, one at 16
  // ms is a gap of 6 ms, and one at 4 ms is a jump back of 6 ms.
  void CheckTiming(ZqTimestamp at, int64_t duration, const IssueFunction& issue) {
    const int64_t t = at.GetNanoSeconds();
    if (mHaveExpected) {
      const int64_t expected = mLastGood + mLastDuration;
      // Such a block is also behind the base class's latest timestamp, so it counts as two issues,
      // one for time order and one for audio.
      if (t < mLastGood) {
        Report(issue, at, IssueType::Audio, "Negative time jump of " + Milliseconds(mLastGood - t) + ".");
        return;  // the next block is measured against the last block in order
      }
      if (t - expected > mLastDuration / 2) {
        Report(issue, at, IssueType::Audio,
               "Missing audio: gap of " + Milliseconds(t - expected) + " before this block.");
      } else if (expected - t > mLastDuration / 2) {
        Report(issue, at, IssueType::Audio, "Negative time jump of " + Milliseconds(expected - t) + ".");
      }
    }
    mHaveExpected = true;
    mLastGood = t;
    mLastDuration = duration;
  }

  // Means per channel over one-second windows from the stream's first block.
  void CheckOffset(ZqTimestamp at, const ZqDataBlock& samples, int64_t frames, const IssueFunction& issue) {
    const int64_t t = at.GetNanoSeconds();
    if (!mHaveWindow) {
      mFirst = t;
      mHaveWindow = true;
      StartWindow(at, 0);
    }
    // The window is the number of whole seconds since the first block: with a first block at 5 s,
    // one at 7.2 s belongs to window 2. A block from before the first one stays in the current
    // window, which avoids a negative index.
    const int64_t window = t >= mFirst ? (t - mFirst) / kSecondNs : mWindow;
    if (window != mWindow) {
      // The old window has to be judged before StartWindow clears its sums.
      EndWindow(issue);
      StartWindow(at, window);
    }
    const auto* values = static_cast<const int16_t*>(samples.Data());
    for (int64_t frame = 0; frame < frames; ++frame) {
      for (int channel = 0; channel < mChannels; ++channel) {
        // Samples are interleaved by channel. A block counts wholly towards the window its
        // timestamp falls in, even if it runs past the end of that second.
        mWindowSums[static_cast<size_t>(channel)] += values[frame * mChannels + channel];
      }
    }
    mWindowFrames += frames;
  }

  void StartWindow(ZqTimestamp at, int64_t window) {
    mWindow = window;
    // Issues for a window carry the time of its first block, not the exact second boundary.
    mWindowStart = at;
    mWindowFrames = 0;
    std::fill(mWindowSums.begin(), mWindowSums.end(), 0.0);
  }

  void EndWindow(const IssueFunction& issue) {
    // Returning here avoids dividing by zero when no audio was collected, for instance when Finish
    // is called on a stream without decodable blocks.
    if (mWindowFrames == 0) return;
    for (int channel = 0; channel < mChannels; ++channel) {
      const double mean = mWindowSums[static_cast<size_t>(channel)] / static_cast<double>(mWindowFrames);
      // Magnitudes are compared but the signed mean is kept, so the summary can show a negative
      // offset.
      if (std::fabs(mean) > std::fabs(mLargestOffset)) {
        mLargestOffset = mean;
        mLargestOffsetChannel = channel;
      }
      const bool over = std::fabs(mean) > kDcOffsetLimit;
      // An offset is reported when it begins, not again for every second it lasts. With the limit
      // at 655.36, window means of 700, 800, 100 and 700 give two issues, for the first and the
      // fourth window.
      if (over && !mOffsetReported[static_cast<size_t>(channel)]) {
        char text[96];
        std::snprintf(text, sizeof text, "DC offset of %.0f on channel %d.", mean, channel);
        Report(issue, mWindowStart, IssueType::Audio, text);
      }
      mOffsetReported[static_cast<size_t>(channel)] = over;
    }
  }

 private:
  std::shared_ptr<const ArrayConfiguration> mConfiguration;
  std::shared_ptr<ArrayAudioBlockDecoder> mDecoder;
  int mChannels;
  double mSampleRate;
  int64_t mDecodeFailures = 0;
  bool mHaveExpected = false;
  // Timestamp of the last decoded block that did not go backwards; together with mLastDuration it
  // gives the next expected time.
  int64_t mLastGood = 0;
  int64_t mLastDuration = 0;
  bool mHaveWindow = false;
  int64_t mFirst = 0;
  int64_t mWindow = 0;
  ZqTimestamp mWindowStart;
  int64_t mWindowFrames = 0;
  std::vector<double> mWindowSums;
  // Per channel, whether the last judged window was over the limit.
  std::vector<bool> mOffsetReported;
  double mLargestOffset = 0.0;
  int mLargestOffsetChannel = -1;
};

// Video: every frame decodes to a picture.
class VideoInspector : public ZqlStreamInspector {
 public:
  VideoInspector(std::string name, std::shared_ptr<VideoBlockDecoder> decoder)
      : ZqlStreamInspector(std::move(name)), mDecoder(std::move(decoder)) {}

  std::string Summary() const override {
    return ZqlStreamInspector::Summary() + ", " + std::to_string(mFailures) + " frames not decodable";
  }

 protected:
  // Failures are only counted for the summary and never sent as issues. The block is registered
  // with the decoder before the picture is asked for, and a missing picture and an exception each
  // count as one failure.
  void InspectContent(const MultiplexedStreamBlock& block, const IssueFunction&) override {
    try {
      mDecoder->RegistrerBlock(block.blockIdentifier.sampleTimestamp, block.data, StreamEvent{});
      if (!mDecoder->DecodeToYUVImage(block.blockIdentifier.sampleTimestamp, block.data, StreamEvent{})) ++mFailures;
    } catch (const std::exception&) {
      ++mFailures;
    }
  }

 private:
  std::shared_ptr<VideoBlockDecoder> mDecoder;
  int64_t mFailures = 0;
};

// A stream whose content is not checked, and why.
class TimeOrderInspector : public ZqlStreamInspector {
 public:
  // Adds no content check, leaving the block count and time order check of the base class. An
  // empty note means there is nothing to explain.
  TimeOrderInspector(std::string name, std::string note)
      : ZqlStreamInspector(std::move(name)), mNote(std::move(note)) {}

  std::string Summary() const override {
    return mNote.empty() ? ZqlStreamInspector::Summary() : ZqlStreamInspector::Summary() + ", " + mNote;
  }

 private:
  std::string mNote;
};

}  // namespace inspection

std::unique_ptr<ZqlStreamInspector> ZqlStreamInspector::Create(StreamIdentifier stream,
                                                               const ZqKeyValueList& streamAttributes,
                                                               const ZqKeyValueList& groupAttributes) {
  const std::string type = inspection::Text(streamAttributes, "Type");
  // Gives names such as "VideoStream 0.1", or "Stream 0.1" if the type is missing.
  const std::string name = (type.empty() ? std::string("Stream") : type) + " " + std::to_string(stream.groupIndex) +
                           "." + std::to_string(stream.streamIndex);
  try {
    if (type == "ArrayAudio" || type == "ArrayAudioCompressed") {
      // The compressed type fixes the format as FLAC; otherwise it is read from the stream's
      // attributes.
      const BlockSourceFormat::FormatType format = type == "ArrayAudioCompressed"
                                                       ? BlockSourceFormat::ArrayAudio::FLAC
                                                       : ZqlFileUtils::FormatFromStreamAttributes(streamAttributes);
      std::shared_ptr<const ArrayConfiguration> configuration = ArrayConfiguration::Create(groupAttributes);
      auto decoder = ArrayAudioBlockDecoder::CreateForFormat(format, configuration);
      return std::make_unique<inspection::ArrayAudioInspector>(name, std::move(configuration), std::move(decoder));
    }
    if (type == "VideoStream") {
      auto decoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(streamAttributes));
      return std::make_unique<inspection::VideoInspector>(name, std::move(decoder));
    }
  } catch (const std::exception& error) {
    // A stream whose decoder or configuration cannot be set up is still checked for time order,
    // with the reason in its summary. The name is copied, not moved, in the try block because it
    // is needed here.
    return std::make_unique<inspection::TimeOrderInspector>(name, std::string("content not checked: ") + error.what());
  }
  return std::make_unique<inspection::TimeOrderInspector>(name, "");
}

void ZqlStreamInspector::Report(const IssueFunction& issue, ZqTimestamp at, IssueType type, const std::string& text) {
  // Issues are counted even when no callback is given, so Summary stays right without one.
  ++mIssues;
  if (issue) issue(at, type, mName + ": " + text);
}

void ZqlStreamInspector::Inspect(const MultiplexedStreamBlock& block, const IssueFunction& issue) {
  ++mBlocks;
  const int64_t t = block.blockIdentifier.sampleTimestamp.GetNanoSeconds();
  // mLast keeps the latest time seen, since a late block does not replace it: after 100, both 50
  // and 70 are reported. Equal timestamps pass.
  if (mHaveLast && t < mLast) {
    Report(issue, block.blockIdentifier.sampleTimestamp, IssueType::TimeOrder,
           "Last block has later timestamp than current block.");
  } else {
    mLast = t;
    mHaveLast = true;
  }
  InspectContent(block, issue);
}

std::string ZqlStreamInspector::Summary() const {
  return mName + ": " + std::to_string(mBlocks) + " blocks, " + std::to_string(mIssues) + " issues";
}
