#pragma once

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationDescription.h>
#include <core/simulation/video/SceneFrameConfig.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArrayBackgroundFile;
class ArrayConfiguration;
class CameraLens;
class VideoFrameRenderer;

namespace ZqSimulation {
class PointSourceSimulator;
class SpatialWhiteNoiseSimulator;
}  // namespace ZqSimulation

// A recording synthesised from a simulation folder (see SimulationFolder): one stream group
// with array audio (stream 0, int16 interleaved: ambient noise + background recordings + point
// sources, saturated at the int16 limits) and, when the description has "video", JPEG frames
// (stream 1) with the point sources' labels drawn at their positions. Blocks come in timestamp
// order, a video frame before an audio block of the same timestamp. The audio block duration is
// the array's samples per channel times its sample period; the recording ends with the last block
// that begins before start + duration.
//
// Open throws a plain std::exception after leaving the failure's message in "error.json". Under
// a ZqReadOnlyOpening it writes nothing into the folder: a missing "config.json" reads as the
// default description, a start time it chooses is not stored, the schema is not written and a
// failure is a std::runtime_error with the message instead of a report. The progress callback
// (SetProgressCallback) is asked between the steps of the open; when it cancels, the open ends
// with the cancellation's error and leaves "error.json" alone.
// Reading past the end, or video without "video", throws ZqEndOfStreamException. Errors of the
// background recordings, the decoders, the JPEG codec and the video simulator pass through the
// reads. No lock and no thread: one operation at a time; each object is opened once, and is not
// read or positioned after Close.
class SimulatedMultiplexedInputStreams : public MultiplexedInputStreams {
 public:
  SimulatedMultiplexedInputStreams();
  ~SimulatedMultiplexedInputStreams() override;

  void Open(const std::string& folderPath) override;
  // Drops the simulators and goes back to the start; attributes and background files stay.
  void Close() override;
  void SetCachingDisabled(bool disabled) override;

  // 1 and 2 (whatever the group, with or without video).
  uint64_t GetStreamGroupCount() override;
  uint64_t GetStreamCount(uint64_t groupIndex) override;
  ZqKeyValueList GetSourceAttributes() override;
  ZqKeyValueList GetGroupAttributes(uint64_t groupIndex) override;
  // Stream 0: array audio; any other: the video stream with its camera calibration.
  ZqKeyValueList GetStreamAttributes(StreamIdentifier identifier) override;

  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlock() override;
  // The next block of (0, 0) or (0, 1); an empty pointer for any other stream. Asked for audio
  // while a frame is next, it reads the audio block due at the frame's time or after it.
  std::shared_ptr<const MultiplexedStreamBlock> ReadNextBlockOfStream(StreamIdentifier identifier) override;
  // Throws ZqEndOfStreamException, as ReadNextBlock would, when the next block is audio and the
  // recording has none left (its time is start + duration or later).
  BlockIdentifier GetIdentifierForNextBlock() override;
  // The background recordings move on; the noise and the point sources do not. Throws
  // ZqEndOfStreamException where GetIdentifierForNextBlock does.
  void SkipNextBlock() override;
  // To the first audio block boundary at or after the timestamp; a video frame due there comes
  // before its audio block.
  void SetReadPosition(const ZqTimestamp& timestamp) override;
  void SetReadPositionToBlock(const BlockIdentifier& identifier) override;
  ZqTimestamp GetStartTimestamp() override;
  // The first audio block boundary after start + duration.
  ZqTimestamp GetEndTimestamp() override;
  ZqTimestamp GetCurrentTimestamp() override;

  // Reads "backgroundArrayFiles" into background files (relative paths against the folder),
  // takes the group attributes of the first and answers its array configuration. Throws the
  // refusal of "array", "sampleRate" and "firmware", the background files' errors, and
  // std::invalid_argument "All provided array background files need to be from the same array
  // geometry and with the same sample frequency". Refuses (SimulationDescription::Refuse) a path
  // that is neither a regular file nor a folder, and one that names (through links, "." or "..")
  // the folder or another simulation folder this thread is opening.
  std::shared_ptr<const ArrayConfiguration> LoadArrayBackgroundFiles(const ZqKeyValueList& description,
                                                                     const std::string& arrayType,
                                                                     std::optional<double> fileDurationSeconds,
                                                                     const std::filesystem::path& folderPath);

  // One point source of the simulation.
  struct SimulatedAudioPointSource {
    std::unique_ptr<ZqSimulation::PointSourceSimulator> simulator;
    std::string label;
    // From the simulation start.
    ZqTimeInterval start;
    ZqTimeInterval end;
  };

  // Whether the recording holds an audio block at this block boundary: before start + duration.
  bool AudioBlockAt(ZqTimestamp timestamp) const;
  // start + source start <= timestamp <= start + source end.
  bool PointSourceIsActive(const SimulatedAudioPointSource& pointSource, ZqTimestamp timestamp) const;
  // The first audio block boundary strictly after t (start when t is before it).
  ZqTimestamp NextAudioBlockTimestamp(ZqTimestamp t) const;
  // The first audio block boundary at or after t (start when t is before it).
  ZqTimestamp AudioBlockTimestampAtOrAfter(ZqTimestamp t) const;
  // The next video frame time after t; the distant future without video.
  ZqTimestamp NextVideoBlockTimestamp(ZqTimestamp t) const;
  // Chooses the block after the one just read or skipped: audio or video, whichever is earlier
  // (video on a tie, followed by the audio block of the same time).
  void AdvanceBlockIdentifier();

  ZqTimeInterval GetBlockDuration() const { return mBlockDuration; }
  ZqTimeInterval GetDuration() const { return mDuration; }
  ZqTimeInterval GetFramePeriod() const { return mFramePeriod; }
  ZqSize2<int> GetVideoSize() const { return mVideoSize; }
  const std::vector<SimulatedAudioPointSource>& GetPointSources() const { return mPointSources; }
  // The description of the last frame drawn; none without "video".
  const std::optional<SceneFrameConfig>& GetFrameDescription() const { return mFrame; }

 private:
  void Build(const std::filesystem::path& folder, const ZqKeyValueList& description);
  // Asks the progress callback; remembers a cancellation, which is not the folder's fault.
  void CheckCancellation(double fraction);
  // The text for "error.json": the failure's own, with the key being read before a bare text
  // of the standard library.
  std::string ReportedText(const std::exception& error) const;
  // Refuses an array without microphones, or whose blocks exceed the block size limit.
  static void CheckArraySize(const ArrayConfiguration& array, const std::string& key,
                             const ZqKeyValueList& description);
  // Refuses a wav sound source whose file is no regular file.
  static void RequireRegularWavFile(const ZqKeyValueList& element, const std::string& key,
                                    const std::filesystem::path& folderPath);
  void SetUpVideo(const std::filesystem::path& folder, const SimulationDescription::VideoSettings& video,
                  const ArrayConfiguration& array);
  std::shared_ptr<const MultiplexedStreamBlock> ReadAudioBlock();
  std::shared_ptr<const MultiplexedStreamBlock> ReadVideoBlock();

  ZqTimestamp mStart;
  StreamIdentifier mNextBlock{UINT64_MAX, UINT64_MAX};
  ZqTimestamp mCurrent;
  std::vector<SimulatedAudioPointSource> mPointSources;
  std::unique_ptr<ZqSimulation::SpatialWhiteNoiseSimulator> mNoise;
  std::vector<std::unique_ptr<ArrayBackgroundFile>> mBackgroundFiles;
  ZqTimeInterval mDuration;
  ZqTimeInterval mBlockDuration;
  ZqKeyValueList mSourceAttributes;
  ZqKeyValueList mGroupAttributes;
  double mOpeningAngleDegrees = 45.0;
  std::shared_ptr<const CameraLens> mLens;
  ZqSize2<int> mVideoSize{-1, -1};
  ZqTimeInterval mFramePeriod;
  std::string mLabelFgColor;
  std::string mLabelBgColor;
  std::optional<SceneFrameConfig> mFrame;
  // Draws the frames, keeping their background from one frame to the next.
  std::unique_ptr<VideoFrameRenderer> mRenderer;
  // The key the open reads, for the report of a failure without a text of its own.
  std::string mReading;
  bool mOpeningCancelled = false;
  // Opened under a ZqReadOnlyOpening: nothing is written into the folder.
  bool mReadOnly = false;
};
