#pragma once

#include <core/stream/block/BlockInputStream.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class CameraLens;
class ImageProjectionConverter;
class RawRgbImage;
class Session;
class SignalPath;
class StreamDataBlock;
class VideoEncoder;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// A movie of what the user looks at: each camera frame reprojected to a flat 1280 x 720 view
// with the target marker where the first listening beam points, and the stereo sound that the
// beams play (no sound track when the signal path has no beam). Frames and sound are queued
// and encoded in arrival order on the work queue "VideoExporter"; a frame more than a second
// behind the newest data is dropped. With beams the sound is the clock: frames are stamped with
// the latest sound time, and frames before the first sound wait for it.
//
// The destructor completes the movie and writes its side files into ".metadata_v2" beside the
// movie's folder: "<name>_metav1.json" ("filename", "lengthInSeconds") and "<name>_thumb.jpeg"
// (640 x 480, from the first frame), where name is the start time's "<date>T<time>-UTC.mp4".
// An export that received no data writes no side files.
//
// Threads: DataReady on the video delivery thread, AddStereoSoundData on the audio thread; the
// start and end times are written by the queue's worker.
class VideoExporterHelper : public BlockInputStream::StreamBlockConsumer {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;
  static constexpr int kMarkerSize = 92;
  static constexpr const char* kSideFolder = ".metadata_v2";
  using ConverterFactory = std::function<std::unique_ptr<ImageProjectionConverter>(std::shared_ptr<const CameraLens>)>;

  // Opens the movie (Stereo with beams, no sound otherwise); the encoder's errors pass on. The
  // session is not used. The converter factory makes the reprojection of a lens (by default the
  // OpenGL converter).
  VideoExporterHelper(const std::filesystem::path& file, Session& session, std::shared_ptr<SignalPath> signalPath,
                      ConverterFactory converters = {});
  ~VideoExporterHelper() override;
  VideoExporterHelper(const VideoExporterHelper&) = delete;
  VideoExporterHelper& operator=(const VideoExporterHelper&) = delete;

  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  void AddStereoSoundData(const float* left, const float* right, long long count, ZqTimestamp time);

  // Earliest and latest time that reached the movie (the largest time and 0 before any data).
  ZqTimestamp GetStartTimestamp() const { return ZqTimestamp(mStartTime.load()); }
  ZqTimestamp GetEndTimestamp() const { return ZqTimestamp(mEndTime.load()); }
  const std::filesystem::path& GetFilePath() const { return mFilePath; }
  // Frames handed to the encoder so far.
  long long GetFrameCount() const { return mFrameCount; }
  // Lets every queued step run (for tests and a creator that wants the times settled).
  void Drain();
  // Completes the movie and writes its side files now, as the destructor does; data handed in
  // afterwards is dropped. Later calls do nothing.
  void Finish();

  // Blends the marker centred where the line through the point meets the image plane at the
  // projection distance (x and y scaled by half the width), clipped to the image.
  static void RenderBeamGfx(RawRgbImage* image, const ZqPoint3<float>& point, float projectionDistance);

 private:
  struct Frame;
  void Post(std::function<void()> step);
  void FrameStep(const std::shared_ptr<StreamDataBlock>& block, bool beams);
  void EncodeFrame(const std::shared_ptr<StreamDataBlock>& block, ZqTimestamp stamp);
  void SoundStep(ZqTimestamp time, const std::shared_ptr<std::vector<float>>& left,
                 const std::shared_ptr<std::vector<float>>& right);
  void FinishStep();
  void WriteSideFiles();

  std::atomic<bool> mStopped{false};
  std::unique_ptr<VideoEncoder> mEncoder;
  std::shared_ptr<SignalPath> mSignalPath;
  bool mWithSound = false;
  std::atomic<long long> mStartTime;
  std::atomic<long long> mEndTime{0};
  std::atomic<long long> mLatestTime;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mWorkQueue;
  // Worker only from here on.
  ZqPoint3<float> mBeamPoint;
  float mPanX = 0;
  float mPanY = 0;
  float mZoom = 1;
  bool mViewChanged = true;
  bool mSoundArrived = false;
  // Frames that came before the first sound (with beams), encoded once it arrives.
  std::vector<std::shared_ptr<StreamDataBlock>> mWaitingFrames;
  std::shared_ptr<const RawRgbImage> mFirstFrame;
  // The movie time and the camera's time of the latest frame handed to the encoder.
  std::optional<long long> mLastFrameStamp;
  long long mLastFrameTime = 0;
  ConverterFactory mConverters;
  std::unique_ptr<ImageProjectionConverter> mConverter;
  std::filesystem::path mFilePath;
  std::shared_ptr<const CameraLens> mLens;
  std::atomic<long long> mFrameCount{0};
  bool mClosed = false;
};
