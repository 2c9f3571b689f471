#pragma once

#include <core/stream/block/StreamIdentifier.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <filesystem>
#include <memory>
#include <optional>

class ArrayAudioBlockDecoder;
class ArrayConfiguration;
class MultiplexedInputStreams;
class VideoBlockDecoder;
class ZqDataBlock;

// A recording of a real array played underneath a simulation: a clip of the recording (a time
// window measured from its start timestamp) that repeats while the entry is active, i.e. while
// the simulation offset t (time since the simulation start) satisfies start <= t < end.
//
// The recording's first stream group whose "Type" is "MicrophoneArray" is the array group: its
// first stream of type "ArrayAudio" is played, and with useVideo also its first stream of type
// "VideoStream". The array configuration is made from that group's attributes.
//
// Errors of the reader during playback (the end of a stream, ...) pass out of the read
// operations unchanged. Not thread-safe: one caller at a time (the simulated reader's).
class ArrayBackgroundFile {
 public:
  // Opens the recording at `path` with the reader its format calls for; an encrypted recording
  // is refused by the password callback with std::runtime_error "ArrayBackgroundFile::OpenFile:
  // Encrypted files not supported". `gain` is the linear factor the mixer applies. Without
  // clipStart the clip starts at 0; without clipEnd it ends at the recording's length; without
  // `end` the entry ends at start + clip length.
  //
  // Throws std::invalid_argument:
  // - "Selected clip is outside of the provided array background file (<clip end> vs <length>"
  //   (seconds, six decimals) when clipEnd lies beyond the recording's length;
  // - "ArrayBackgroundFile: the clip must start at 0 s or later and end after its start (clip
  //   <start> s to <end> s)" for an empty, reversed or negative clip;
  // - "Given zql file needs to have at least one array stream group" without a
  //   "MicrophoneArray" group;
  // - "Given zql file needs to have at least one stream of type 'ArrayAudio'" (or
  //   'VideoStream' with useVideo) when the first array group lacks it.
  // Errors of the reader, the array configuration and the decoders pass out with their texts.
  ArrayBackgroundFile(const std::filesystem::path& path, ZqTimeInterval start, std::optional<ZqTimeInterval> end,
                      bool useVideo, double gain, std::optional<ZqTimeInterval> clipStart,
                      std::optional<ZqTimeInterval> clipEnd);
  // The same over a reader that is already open.
  ArrayBackgroundFile(std::shared_ptr<MultiplexedInputStreams> input, ZqTimeInterval start,
                      std::optional<ZqTimeInterval> end, bool useVideo, double gain,
                      std::optional<ZqTimeInterval> clipStart, std::optional<ZqTimeInterval> clipEnd);
  ~ArrayBackgroundFile();

  ArrayBackgroundFile(const ArrayBackgroundFile&) = delete;
  ArrayBackgroundFile& operator=(const ArrayBackgroundFile&) = delete;

  // start <= offset < end.
  bool IsActive(ZqTimeInterval offset) const;

  // The next block of the array stream as interleaved int16 samples, or an empty pointer when
  // the entry is inactive at `offset`. On the first read of an active stretch the input is put
  // at the clip start; a read that finds the input past the clip end, or no block of the array
  // stream left in the recording, starts the clip again (a block that begins exactly at the clip
  // end is still played). The gain is not applied.
  std::shared_ptr<const ZqDataBlock> ReadAudioBlock(ZqTimeInterval offset);
  // Positions as ReadAudioBlock does, then skips the next block; nothing when inactive.
  void SkipBlock(ZqTimeInterval offset);
  // The next frame of the video stream as a JPEG picture (stored JPEG frames are passed on,
  // others decoded and coded at quality 1.0), or an empty pointer when the entry has no video,
  // is inactive at `offset` or the decoder yields no picture. Does not position or loop.
  std::shared_ptr<const ZqDataBlock> ReadVideoFrame(ZqTimeInterval offset);

  // Puts the input at the place of the clip that a block at `offset` plays: the clip start plus
  // (offset - start) modulo the clip length (0 below 1 ns). Whether the entry counts as
  // positioned is left as it was.
  void PlaceForBlockPosition(ZqTimeInterval offset);

  // Same array sample rate, microphone element count and microphone-array geometry hash.
  bool IsCompatibleWith(const ArrayBackgroundFile& other) const;

  std::shared_ptr<const ArrayConfiguration> GetArrayConfiguration() const { return mArrayConfiguration; }
  // The attributes of the array stream group as the input reports them.
  ZqKeyValueList GetGroupAttributes() const;
  double GetGain() const { return mGain; }
  // Offsets from the simulation start.
  ZqTimeInterval GetStart() const { return mStart; }
  ZqTimeInterval GetEnd() const { return mEnd; }
  // Offsets from the recording's start timestamp.
  ZqTimeInterval GetClipStart() const { return mClipStart; }
  ZqTimeInterval GetClipEnd() const { return mClipEnd; }
  const std::shared_ptr<MultiplexedInputStreams>& GetInput() const { return mInput; }
  StreamIdentifier GetArrayStream() const { return mArrayStream; }
  std::optional<StreamIdentifier> GetVideoStream() const { return mVideoStream; }

 private:
  // Clears the positioned flag and answers false when inactive; otherwise puts the input at
  // the clip start when needed and answers true.
  bool Position(ZqTimeInterval offset);
  void RestartClip();

  std::shared_ptr<MultiplexedInputStreams> mInput;
  ZqTimestamp mRecordingStart;
  ZqTimeInterval mClipStart;
  ZqTimeInterval mClipEnd;
  ZqTimeInterval mStart;
  ZqTimeInterval mEnd;
  bool mPositioned = false;
  StreamIdentifier mArrayStream;
  std::optional<StreamIdentifier> mVideoStream;
  std::shared_ptr<const ArrayConfiguration> mArrayConfiguration;
  std::shared_ptr<ArrayAudioBlockDecoder> mAudioDecoder;
  std::shared_ptr<VideoBlockDecoder> mVideoDecoder;
  double mGain = 1.0;
};
