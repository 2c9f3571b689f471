#pragma once

#include <shell/videoexport/ZqExportMpeg4Options.h>

#include <core/stream/block/BlockInputStream.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class BeamControlLayer;
class CameraView;
class FFTValueTransformer;
class InputStreamGroup;
class OffscreenOpenGlContext;
class OpenGlContent;
class PlottingControllerLayer;
class RawRgbImage;
class Session;
class SignalPath;
class SignalPathSessionResource;
class SoundLevelEstimator;
class SplTextGenerator;
class StorageLocationManagerInterface;
class StreamDataBlock;
class VideoEncoder;
class ZqEngine;
class ZqSharedThreadPool;
class ZqSoundVisualization;
template <typename Pool>
class BasicWorkQueue;

// Records what the user sees of a live source as an MPEG-4 movie while the user watches: the
// camera picture with the sound map and the beam markers (for product 0 with the level text of
// a single beam: its spectrum's level and the omni level in the map's weighting), drawn off screen at a fixed size
// (1920 x 1080 for Video1080p, 1280 x 720 otherwise) in the layout of the user's camera view,
// with a time footer, and the stereo sound of the listening path (the audio engine's output).
//
// The sound is the movie's clock: each output block advances the running time by its sample
// count at the listening sound's rate (the audio engine's: 44100 Hz for an array, 48000 Hz for
// an omnidirectional source), and a frame is drawn for every 1/25 s of samples (1764 at
// 44100 Hz). Output blocks of any length reach the movie cut into its 256-sample blocks.
// When the drawing falls behind the sound (a later frame is due already when one is drawn),
// that frame repeats the last picture drawn: the movie keeps its 25 frames per second, its
// picture keeps up with the sound, and Stop does not wait for a backlog of drawings.
// Sound is ignored until the camera delivers its first picture. Building the picture, drawing,
// reading the pixels back and encoding run on the exporter's serial work queue "EncoderTasks",
// never on the audio thread or the caller's (whose window context may be current).
//
// The movie goes to the highest-priority valid recording partition under a time-based name; it
// ends in ".mp4_r" while written and in ".mp4" once Stop has completed it, and the recording
// archive is then asked to update its index.
//
// Threads: Start on the main thread, Stop on any other (both under one lock); DataReady on the
// video stream's delivery thread, AddStereoSoundData on the audio engine's output thread. An
// exporter is started once; the next recording makes a new one.
class LiveVideoExporter : public BlockInputStream::StreamBlockConsumer {
 public:
  static constexpr double kFramesPerSecond = 25.0;
  // The rate taken when neither the audio engine nor the source tells one.
  static constexpr double kSampleRateHz = 44100.0;
  static constexpr const char* kWritingSuffix = ".mp4_r";
  static constexpr const char* kVideoStreamType = "VideoStream";

  // Takes the storage module's locations and the session's signal path and sound
  // visualisation; the camera view (the user's, not owned) must outlive the exporter. Throws
  // std::invalid_argument when the session has no signal-path or plotting resource.
  LiveVideoExporter(std::shared_ptr<Session> session, ZqEngine* engine, CameraView* cameraView,
                    ZqExportMpeg4Options::VideoOutputFormat format, std::shared_ptr<FFTValueTransformer> fftValues,
                    std::shared_ptr<SoundLevelEstimator> soundLevel);
  ~LiveVideoExporter() override;
  LiveVideoExporter(const LiveVideoExporter&) = delete;
  LiveVideoExporter& operator=(const LiveVideoExporter&) = delete;

  // Chooses the file, builds the picture, opens the movie and connects the sound and the video.
  // Throws std::runtime_error "There are no disks available for recording" when no partition
  // can take the movie (nothing is built then), and the encoder's and the drawing's errors.
  void Start();
  // Disconnects, lets every queued frame and block be written, completes the movie and gives it
  // its ".mp4" name, then asks for the index update. Does nothing before a Start that returned
  // and after the first Stop, so the program's end may stop an export that a user's stop
  // stops as well. A sound block handed in during or after Stop (on any thread) is dropped.
  // Throws the encoder's error, and the file system's error when there is no movie to rename
  // (no picture ever came). Destroying a started exporter stops it first and logs the error.
  void Stop();
  // A size that lasts until the next Start, which sets it from the output format again.
  void SetVideoSize(int width, int height);
  // The movie being written (ending ".mp4_r"), or after Stop the finished one (".mp4"); empty
  // before Start.
  std::filesystem::path GetMoviePath() const;
  // The frames handed to the movie so far (drawn and queued for encoding). Any thread.
  long long GetFrameCount() const { return mFrameCount; }
  // The beams' extra texts in the movie's picture (beam key -> text); empty before Start.
  std::map<std::string, std::string> GetBeamExtraText() const;
  // Whether sound is taken: the camera has delivered (or there is no camera to wait for).
  bool IsRunning() const { return mRunning; }
  // The rate of the movie's sound, known from Start on.
  double GetSoundSampleRate() const { return mClock.SampleRate(); }

  // The movie's clock over the sound blocks: each block starts at the running time, which it
  // then advances by its samples at the sound's rate; a frame falls at the start of the first
  // block and then of each block that starts once 1/25 s of samples has passed since the last
  // frame's samples were due (so 25 frames per second of sound on average).
  class SoundClock {
   public:
    explicit SoundClock(double sampleRateHz = kSampleRateHz, ZqTimestamp start = ZqTimestamp())
        : mSampleRateHz(sampleRateHz), mTime(start) {}
    struct Block {
      ZqTimestamp time;
      bool frame;
    };
    // The block of count samples that comes next.
    Block Next(long long count);
    double SampleRate() const { return mSampleRateHz; }

   private:
    double mSampleRateHz;
    ZqTimestamp mTime;
    double mSamplesSinceLastFrame = 0.0;
  };

  // Cuts the stereo sound into the movie's blocks of exactly `size` samples, whatever the output
  // blocks' length (270 samples at 48 kHz), so the track has neither gaps nor padding inside;
  // each block carries the time of its first sample. The blocks handed in follow each other.
  class SoundBlocks {
   public:
    using Emit = std::function<void(ZqTimestamp, const float*, const float*, unsigned long)>;
    SoundBlocks(double sampleRateHz, unsigned long size) : mSampleRateHz(sampleRateHz), mSize(size) {}
    // Hands on every whole block that the samples complete.
    void Add(ZqTimestamp time, const float* left, const float* right, unsigned long count, const Emit& emit);
    // Hands on what is left as one shorter block.
    void Flush(const Emit& emit);

   private:
    double mSampleRateHz;
    unsigned long mSize;
    ZqTimestamp mTime;
    std::vector<float> mLeft;
    std::vector<float> mRight;
  };

  // Each block of the video stream: the camera delivers.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  // Each block of the audio engine's stereo output; the timestamp is not used.
  void AddStereoSoundData(const float* left, const float* right, long long count, ZqTimestamp timestamp);

 private:
  void InitView();
  void DestroyView();
  // The one beam's extra text is the level text; with no or several beams nothing changes.
  void UpdateBeamText();
  void RenderVideoFrame(ZqTimestamp time);
  void Post(std::function<void()> task);
  void AddSoundToMovie(ZqTimestamp time, const std::vector<float>& left, const std::vector<float>& right);
  SoundBlocks::Emit SoundToEncoder();
  void DrainQueue();
  // From here on the sound and layout callbacks queue nothing; one running has finished.
  void CloseDeliveries();
  // Closes the deliveries and leaves the sound, layout and camera stream.
  void Disconnect();
  // Runs the work on the work queue once everything queued before has run, and passes its
  // exception on.
  void RunOnQueue(const std::function<void()>& work);

  std::shared_ptr<Session> mSession;
  ZqEngine* mEngine;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mWorkQueue;
  CameraView* mSourceCameraView;
  std::shared_ptr<CameraView> mExportCameraView;
  std::shared_ptr<BeamControlLayer> mBeamControlLayer;
  std::shared_ptr<PlottingControllerLayer> mPlottingControllerLayer;
  std::unique_ptr<OpenGlContent> mPlotLayer;
  std::shared_ptr<OffscreenOpenGlContext> mOffscreenContext;
  std::vector<ZqScopedConnection> mConnections;
  ZqExportMpeg4Options::VideoOutputFormat mOutputFormat;
  int mVideoWidth = 1280;
  int mVideoHeight = 720;
  std::shared_ptr<FFTValueTransformer> mFFTValueTransformer;
  std::shared_ptr<SoundLevelEstimator> mSoundLevelEstimator;
  std::unique_ptr<SplTextGenerator> mSplTextGenerator;
  // Its running time stays at the moment of Start until the camera delivers.
  SoundClock mClock;
  // Used on the work queue only.
  std::unique_ptr<SoundBlocks> mSoundBlocks;
  std::shared_ptr<StorageLocationManagerInterface> mStorageLocations;
  std::unique_ptr<VideoEncoder> mEncoder;
  std::shared_ptr<SignalPathSessionResource> mSignalPath;
  std::shared_ptr<ZqSoundVisualization> mSoundVisualization;
  std::shared_ptr<InputStreamGroup> mVideoGroup;
  std::mutex mStartStopMutex;
  // Set by the first camera picture (video thread), read by the audio thread.
  std::atomic<bool> mCameraDelivers{false};
  std::atomic<bool> mRunning{false};
  // Under the start/stop lock.
  bool mStarted = false;
  bool mStopped = false;
  // Held by the callbacks that queue work, so Stop can shut them out.
  mutable std::mutex mDeliveryMutex;
  bool mDeliveriesClosed = false;
  // Under the delivery lock: the graph whose beams the movie shows, taken when the view is made,
  // so that the level callbacks never ask the signal path (which may be tearing the graph down
  // while it waits for those callbacks).
  std::weak_ptr<SignalPath> mGraph;
  std::atomic<long long> mFrameCount{0};
  // Frames queued and not yet handed to the movie.
  std::atomic<long long> mFramesDue{0};
  // The last picture drawn, upright and left unchanged once handed on; used on the work queue only.
  std::shared_ptr<RawRgbImage> mLastPicture;
  std::atomic<bool> mTaskFailed{false};
  std::string mFileName;
  std::string mFolder;
  mutable std::mutex mPathMutex;
};
