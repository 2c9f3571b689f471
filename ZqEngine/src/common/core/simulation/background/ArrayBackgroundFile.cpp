#include <core/simulation/background/ArrayBackgroundFile.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamEvent.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/stream/BlockSourceFormat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

std::string SixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

std::shared_ptr<MultiplexedInputStreams> OpenRecording(const std::filesystem::path& path) {
  const MultiplexedInputStreams::PasswordCallback refuse =
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
    throw std::runtime_error("ArrayBackgroundFile::OpenFile: Encrypted files not supported");
  };
  return ZqlFileUtils::GetCorrectInputStreamForFile(path.string(), refuse, {});
}

// The first stream of the given type in the group, if any.
std::optional<StreamIdentifier> FindStream(MultiplexedInputStreams& input, uint64_t group, const std::string& type) {
  const uint64_t streams = input.GetStreamCount(group);
  for (uint64_t stream = 0; stream < streams; ++stream) {
    const StreamIdentifier identifier{group, stream};
    const ZqKeyValueList attributes = input.GetStreamAttributes(identifier);
    if (attributes.HasKey("Type") && attributes.Get("Type").GetString() == type) {
      return identifier;
    }
  }
  return std::nullopt;
}

StreamIdentifier RequireStream(MultiplexedInputStreams& input, uint64_t group, const std::string& type) {
  const std::optional<StreamIdentifier> found = FindStream(input, group, type);
  if (!found) {
    throw std::invalid_argument("Given zql file needs to have at least one stream of type '" + type + "'");
  }
  return *found;
}

BlockSourceFormat::FormatType StreamFormat(MultiplexedInputStreams& input, StreamIdentifier stream) {
  return ZqlFileUtils::FormatFromStreamAttributes(input.GetStreamAttributes(stream));
}

BeamformingConfig::ArrayGeometryHash GeometryHash(const ArrayConfiguration& configuration) {
  const ArrayDescription& description = configuration.GetArrayDescription();
  const std::shared_ptr<const ArrayGroup> group =
      ArrayGroup::CreateSingleArrayGroup(description.GetArraySerial(), description.GetArrayOutline(), {});
  return BeamformingConfiguration::GetMicrophoneArrayGeometryHash(group, {configuration.GetMicrophoneElements()});
}

constexpr StreamEvent kContinuing{StreamEvent::Continuing};

}  // namespace

ArrayBackgroundFile::ArrayBackgroundFile(const std::filesystem::path& path, ZqTimeInterval start,
                                         std::optional<ZqTimeInterval> end, bool useVideo, double gain,
                                         std::optional<ZqTimeInterval> clipStart, std::optional<ZqTimeInterval> clipEnd)
    : ArrayBackgroundFile(OpenRecording(path), start, end, useVideo, gain, clipStart, clipEnd) {}

ArrayBackgroundFile::ArrayBackgroundFile(std::shared_ptr<MultiplexedInputStreams> input, ZqTimeInterval start,
                                         std::optional<ZqTimeInterval> end, bool useVideo, double gain,
                                         std::optional<ZqTimeInterval> clipStart, std::optional<ZqTimeInterval> clipEnd)
    : mInput(std::move(input)), mStart(start), mGain(gain) {
  if (!mInput) {
    throw std::invalid_argument("ArrayBackgroundFile: no recording reader given");
  }
  mRecordingStart = mInput->GetStartTimestamp();
  const ZqTimeInterval length = mInput->GetEndTimestamp() - mRecordingStart;
  if (clipEnd && length < *clipEnd) {
    throw std::invalid_argument("Selected clip is outside of the provided array background file (" +
                                SixDecimals(clipEnd->GetSeconds()) + " vs " + SixDecimals(length.GetSeconds()));
  }
  mClipStart = clipStart.value_or(ZqTimeInterval());
  mClipEnd = clipEnd.value_or(length);
  // An empty or reversed clip has no length to loop over.
  if (mClipStart < ZqTimeInterval() || mClipEnd <= mClipStart) {
    throw std::invalid_argument(
        "ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip " +
        SixDecimals(mClipStart.GetSeconds()) + " s to " + SixDecimals(mClipEnd.GetSeconds()) + " s)");
  }
  mEnd = end.value_or(mStart + (mClipEnd - mClipStart));

  const uint64_t groups = mInput->GetStreamGroupCount();
  std::optional<uint64_t> arrayGroup;
  for (uint64_t group = 0; group < groups && !arrayGroup; ++group) {
    const ZqKeyValueList attributes = mInput->GetGroupAttributes(group);
    if (attributes.HasKey("Type") && attributes.Get("Type").GetString() == "MicrophoneArray") {
      arrayGroup = group;
    }
  }
  if (!arrayGroup) {
    throw std::invalid_argument("Given zql file needs to have at least one array stream group");
  }
  mArrayStream = RequireStream(*mInput, *arrayGroup, "ArrayAudio");
  if (useVideo) {
    mVideoStream = RequireStream(*mInput, *arrayGroup, "VideoStream");
  }

  mArrayConfiguration = ArrayConfiguration::Create(mInput->GetGroupAttributes(*arrayGroup));
  mAudioDecoder = ArrayAudioBlockDecoder::CreateForFormat(StreamFormat(*mInput, mArrayStream), mArrayConfiguration);
  if (mVideoStream) {
    const BlockSourceFormat::FormatType format = StreamFormat(*mInput, *mVideoStream);
    // Stored JPEG frames already are what ReadVideoFrame hands out.
    if (format != BlockSourceFormat::Video::JPEG) {
      mVideoDecoder = VideoBlockDecoder::CreateForFormat(format);
    }
  }
}

ArrayBackgroundFile::~ArrayBackgroundFile() = default;

bool ArrayBackgroundFile::IsActive(ZqTimeInterval offset) const { return mStart <= offset && offset < mEnd; }

bool ArrayBackgroundFile::Position(ZqTimeInterval offset) {
  if (!IsActive(offset)) {
    mPositioned = false;
    return false;
  }
  if (!mPositioned) {
    RestartClip();
    mPositioned = true;
  }
  if (mInput->GetCurrentTimestamp() - mRecordingStart > mClipEnd) {
    RestartClip();
  }
  return true;
}

void ArrayBackgroundFile::RestartClip() { mInput->SetReadPosition(mRecordingStart + mClipStart); }

std::shared_ptr<const ZqDataBlock> ArrayBackgroundFile::ReadAudioBlock(ZqTimeInterval offset) {
  if (!Position(offset)) {
    return nullptr;
  }
  std::shared_ptr<const MultiplexedStreamBlock> block;
  try {
    block = mInput->ReadNextBlockOfStream(mArrayStream);
  } catch (const ZqEndOfStreamException&) {
    // A clip that reaches the recording's end (the default) has no block past its end to notice.
    RestartClip();
    block = mInput->ReadNextBlockOfStream(mArrayStream);
  }
  return mAudioDecoder->DecodeToPcmSignedInt16(block->blockIdentifier.sampleTimestamp, block->data, kContinuing);
}

void ArrayBackgroundFile::SkipBlock(ZqTimeInterval offset) {
  if (!Position(offset)) {
    return;
  }
  try {
    mInput->SkipNextBlock();
  } catch (const ZqEndOfStreamException&) {
    RestartClip();
    mInput->SkipNextBlock();
  }
}

std::shared_ptr<const ZqDataBlock> ArrayBackgroundFile::ReadVideoFrame(ZqTimeInterval offset) {
  if (!mVideoStream || !IsActive(offset)) {
    return nullptr;
  }
  const std::shared_ptr<const MultiplexedStreamBlock> block = mInput->ReadNextBlockOfStream(*mVideoStream);
  if (!mVideoDecoder) {
    return block->data;
  }
  const ZqTimestamp& timestamp = block->blockIdentifier.sampleTimestamp;
  mVideoDecoder->RegistrerBlock(timestamp, block->data, kContinuing);
  const std::shared_ptr<const YUVImage> image = mVideoDecoder->DecodeToYUVImage(timestamp, block->data, kContinuing);
  if (!image) {
    return nullptr;
  }
  return JpegCodec::EncodeYUVToJpeg(image, 1.0f);
}

void ArrayBackgroundFile::PlaceForBlockPosition(ZqTimeInterval offset) {
  ZqTimeInterval clipOffset = offset - mStart;
  if (clipOffset < ZqTimeInterval(1)) {
    clipOffset = ZqTimeInterval();
  }
  clipOffset = ZqTimeInterval(clipOffset.GetNanoSeconds() % (mClipEnd - mClipStart).GetNanoSeconds());
  mInput->SetReadPosition(mRecordingStart + mClipStart + clipOffset);
}

bool ArrayBackgroundFile::IsCompatibleWith(const ArrayBackgroundFile& other) const {
  const ArrayConfiguration& mine = *mArrayConfiguration;
  const ArrayConfiguration& theirs = *other.mArrayConfiguration;
  return mine.GetArraySampleRate() == theirs.GetArraySampleRate() &&
         mine.GetMicrophoneElementCount() == theirs.GetMicrophoneElementCount() &&
         GeometryHash(mine) == GeometryHash(theirs);
}

ZqKeyValueList ArrayBackgroundFile::GetGroupAttributes() const {
  return mInput->GetGroupAttributes(mArrayStream.groupIndex);
}
