#pragma once

#include <core/export/scene/SceneExporter.h>

#include <core/recording/format/FileVersion.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/visualization/spectrum/SplTextGenerator.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class AudioEffect;
class AudioLimiter;
class BeamControlLayer;
class CameraView;
class DetachedSignalPath;
class DetachedTerminatingNode;
class FFTCalculatorEffect;
class FFTValueTransformer;
class OfflineAudioEndpoint;
class OffscreenOpenGlContext;
class RawRgbImagePool;
template <typename T>
class RecyclingPool;
class ZqHeapDataBlock;
class OpenGlContent;
class PlottingControllerLayer;
class ProcessingBlock;
class SeekableStreamGroupSource;
class SoundLevelEstimator;
class StreamGroupSource;
class StreamDataBlock;
class VideoEncoder;
class WavWriter;
class ZqCryptoValue;
class ZqBeam;
class ZqSceneState;
class ZqSoundVisualization;
enum class BeamformingComplexity : int32_t;

// The scene exporter. A mode renders the scene through a detached listening graph on the
// exporter's offline audio endpoint, from the scene's start to its end on the calling thread,
// and applies the scene's key-framed states as its time advances (video layout, temperature,
// the graph's state, beam colours, the sound map's states, and each audio track's beam with its
// states, created and erased as the tracks come and go).
//
// Clock: timestamps of the sources are trusted unless a source is of file version "3.2"; then
// every block is stamped from the sample counter (scene start + samples / 44100 s). A "Merrow"
// recording of version "5.0" renders at 48000 Hz and applies no state before the scene start.
//
// Modes built: WAV (stereo file "<path>.wav", optionally "<path>-singlebeams/_<colour>_<key>.wav"
// per beam), UFF58 ("<path>.uff" of the scene's one beam) and channel data ("<path>.int16" with
// its description and "<path>.wavs/channel_CH001.wav" ... per microphone, the samples unchanged).
// MP4 ("<path>.mp4": 1280 x 720 or 1920 x 1080 frames, one per 1764 samples at 44100 Hz, with
// the stereo mix; optionally the WAV outputs beside it), and the clips of the played recording
// ("<path>" + the product's recording extension with "<path>" + its scene-bundle extension +
// "/clippedscene.zqscene", or "<path>.zqlint16"), cut by the recording splitter.
//
// Outputs: a mode whose files cannot be created fails before rendering (the file system's
// error is logged and kept as the failure text). A cancelled export removes what it wrote, never
// a folder that was there before; a failed one keeps what it wrote (its movie excepted, which
// cannot be played) and names it in GetWrittenFiles.
//
// Damage: a stretch of the recording that cannot be read is skipped as playback skips it: the
// rendered sound and the raw files hold it as silence, a clip holds no blocks there, and
// GetSkippedStretches names it.
//
// Cancellation: the cancel query is polled while rendering; the first true answer posts one
// task to the shared pool that cancels the encoder and the offline endpoint. The task holds
// those two, never the exporter, and Export returns only after it has ended.
//
// Threads: Export and everything it renders run on the calling thread; Cancel and the cancel
// task on any other. The state mutex guards the canceled, failed and dispatched flags; the
// writers' and the taps' mutexes the single-beam maps (never held together).
class Mpeg4SceneExporter : public SceneExporter, public BlockInputStream::StreamBlockConsumer {
 public:
  static constexpr const char* kNotOneSource = "Available Sources count is not 1. No other than 1 is supported";
  static constexpr const char* kNoArrayConfig = "Need at least one array config";
  static constexpr const char* kNotARecording = "The UFF58 export needs a stored recording";
  static constexpr const char* kNotARecordingForMode = "This export needs a stored recording";
  static constexpr const char* kNoBeamForEffect = "No beam to prepend effect to";
  static constexpr const char* kClipOutsideFolder = "Mpeg4SceneExporter: the clip would lie outside its folder: ";
  static constexpr const char* kNoRecordingFile = "Mpeg4SceneExporter: the played recording's file is not known";
  static constexpr const char* kNoSplitter = "Mpeg4SceneExporter: no recording splitter to cut the clip with";
  static constexpr const char* kVideoSourceOutOfBounds = "Video source index out of bounds";
  static constexpr const char* kNoOutputFolder = "Mpeg4SceneExporter: the export folder does not exist: ";
  static constexpr const char* kAddedAudioTrack = "Added audio track";
  static constexpr const char* kRemovedAudioTrack = "Removed audio track";
  static constexpr double kFrameRateSamples = 1764.0;  // one movie frame per 1/25 s at 44100 Hz
  static constexpr double kClockRateHz = 44100.0;

  // Cuts [start, end] of the recording file into a new recording at output, of that file version,
  // transcoding array audio and video to the formats unless they are Unknown; reports progress,
  // polls the cancel query between blocks and removes its output when cancelled; errors throw.
  // Answers the damaged stretches it skipped.
  using RecordingSplitter = std::function<std::vector<ZqTimeRange>(
      const std::string& input, const std::string& output, FileVersion version, ZqTimestamp start, ZqTimestamp end,
      std::shared_ptr<ZqCryptoValue> key, std::function<void(double, std::string)> progress,
      std::function<bool()> cancel, const BlockSourceFormat::FormatType& arrayAudio,
      const BlockSourceFormat::FormatType& video)>;

  Mpeg4SceneExporter();
  // Waits for a cancel task that still runs, then releases the members.
  ~Mpeg4SceneExporter() override;
  Mpeg4SceneExporter(const Mpeg4SceneExporter&) = delete;
  Mpeg4SceneExporter& operator=(const Mpeg4SceneExporter&) = delete;

  void SelectSources(std::shared_ptr<StreamDataSynchronizer> synchronizer) override;
  bool Export(std::shared_ptr<ZqScene> scene, ZqExportGeneralOptions general, ZqExportModeOptions modeOptions,
              ProgressFunction progress, CancelQuery cancelQuery, PreviewFunction preview,
              MessageFunction message) override;
  void Cancel() override;
  AudioSamplesSignal& GetAudioSamplesReadySignal() override { return mAudioSamplesSignal; }

  // The file of the played recording and the key it was opened with (empty when not
  // encrypted), which the clip modes cut; before Export.
  void SetRecordingFile(std::string path, std::shared_ptr<ZqCryptoValue> key);
  // What the clip modes cut with: FileSplitter() unless set; an empty one fails them with
  // kNoSplitter.
  void SetRecordingSplitter(RecordingSplitter splitter);
  // ZqlFileUtils::SplitFile with the key (an empty key for a recording that is not encrypted)
  // and no stream rewritten.
  static RecordingSplitter FileSplitter();
  // Makes the movie's encoder (for measurements: the platform's encoder by default).
  using EncoderFactory = std::function<std::unique_ptr<VideoEncoder>(const std::string& path, int audioMode)>;
  void SetVideoEncoderFactory(EncoderFactory factory) { mEncoderFactory = std::move(factory); }

  // Asks the cancel query (when set) and keeps its answer; the first true answer posts the
  // cancel task. Any thread.
  bool IsCanceled();
  void Failed();
  bool IsFailed() const;
  // The text of the failure that ended the export; empty unless it failed.
  std::string GetFailureText() const;
  // What the export left on disk, in the order written: every file and folder it wrote that is
  // still there when Export returns (a failed export keeps its WAV, raw and UFF58 files; a
  // cancelled one keeps nothing). After Export.
  std::vector<std::string> GetWrittenFiles() const { return mWrittenFiles; }
  // The stretches of the scene's range that the recording could not be read in and that its
  // files therefore hold as silence (or, in a clip, without blocks), each from the last time
  // read before the damage to where reading went on, in time order. After Export.
  std::vector<ZqTimeRange> GetSkippedStretches() const { return mSkippedStretches; }
  // How often the cancel task has run, for tests.
  int GetCancelTaskRunCount() const { return *mCancelTaskRuns; }
  // The copies of the recordings that the running rendering plays (empty outside one), for
  // tests. Export's thread only.
  std::vector<std::shared_ptr<StreamGroupSource>> GetRenderedSources() const;

  // The clock's rule: `time` when the sources' timestamps are trusted, else the scene start
  // plus the sample counter at 44100 Hz.
  ZqTimestamp GetReliableTimestamp(const ZqTimestamp& time) const;
  bool TimestampsTrusted() const { return mTimestampsTrusted; }
  bool Renders48kHz() const { return m48kHz; }
  bool SkipsStatesBeforeStart() const { return mSkipBeforeStart; }
  // The rate of the WAV and UFF58 files: 48000 Hz for the recordings that render at it, else 44100.
  double OutputSampleRate() const { return m48kHz ? 48000.0 : 44100.0; }

  // One stereo sample as the stereo file stores it: x * 32767, halves away from zero, within
  // -32768 ... 32767.
  static int16_t StereoSample(float x);
  // One single-beam sample: x within [-1, 1] times 32768, halves away from zero, within
  // -32768 ... 32767.
  static int16_t BeamSample(float x);
  // One mono 16-bit file "channel_CH<c>.wav" (c from 001) per microphone of the raw int16 file
  // in the folder, each sample as it is in the raw file, read 8192 frames at a time; a last
  // partial frame is dropped. The file system's errors pass out.
  static void WriteChannelFiles(const std::filesystem::path& raw, const std::filesystem::path& folder, size_t channels,
                                double rateHz);
  // The single-beam file of a beam in the folder: "_<colour>_<first four characters of the
  // key>.wav", with NUL, "/" and "\" and every ".." taken out of the colour and the key.
  static std::filesystem::path SingleBeamFileName(const std::string& folder, const std::string& colourName,
                                                  const std::string& beamKey);

  // Slots, public for their binders: the rendered stereo block (see the class comment), the
  // video blocks of the movie's streams, and the taps of each beam's channels.
  void SamplesReady(const float* left, const float* right, long long count, ZqTimestamp time);
  // The graph's output: a render whose first samples come after the scene's start (the
  // recording lacks the stretch before them) is given silence for it first.
  void RenderedSamplesReady(const float* left, const float* right, long long count, ZqTimestamp time);
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  void BeamTap(std::shared_ptr<const ProcessingBlock> block, std::weak_ptr<ZqBeam> beam, bool, bool isLeft);
  void ExportAudioSamplesReady(const float* left, const float* right, long long count, WavWriter* writer);
  // Applies the states that changed since the last update up to t.
  void UpdateForTime(ZqTimestamp t);
  // The endpoint's tick after each block, outside the graph's lock: applies the update that the
  // block's samples asked for (the states change the graph, which a pull holds locked).
  void EndpointTick(double fraction);
  // The level text of the graph's first beam onto the beam layer; nothing without a layer or
  // without a beam.
  void RefreshBeamLevelText();

 private:
  using ProgressCallback = std::function<void(double, std::string)>;
  using StateSet = std::set<std::shared_ptr<const ZqSceneState>>;

  void ProgressChanged(double fraction, std::string text);
  void Report(double fraction, const std::string& text);
  void PreviewCurrentFrame(std::shared_ptr<RawRgbImage> image);
  bool HasPreview() const { return static_cast<bool>(mPreview); }
  void LogHumanReadableStateChange(ZqTimestamp time, const std::string& text);
  void UpdateProgress(ZqTimestamp time);
  // Marks the export failed with the text (logged), reports (1, "Failed") and clears the
  // current progress function.
  void FailBeforeRendering(const std::string& text);
  bool OutputFolderExists(const std::string& path);
  // Keeps the stretches of the scene's range among those given (once each, in time order).
  void NoteSkippedStretches(const std::vector<ZqTimeRange>& stretches);
  // The stretches that the rendering's recordings skipped; before its tear-down.
  void NoteRenderedSkips();
  void NoteWritten(const std::string& path);

  // The WAV outputs: false (the export failed) when a file cannot be made.
  bool StartWavOutputs(const ZqExportWavOptions& options);
  void FinishWavOutputs();
  void ConnectBeamTap(const std::shared_ptr<ZqBeam>& beam);
  void WriteBeamBlock(const std::string& key, const std::shared_ptr<ProcessingBlock>& mono);

  bool DoUff58Export(std::shared_ptr<ZqScene> scene, ProgressCallback progress);
  void DoChannelDataExport(std::shared_ptr<ZqScene> scene, ZqExportChannelDataOptions options,
                           ProgressCallback progress);
  void DoVideoExport(std::shared_ptr<ZqScene> scene, ZqExportMpeg4Options options, ProgressCallback progress);
  void DoSplitFileExport(std::shared_ptr<ZqScene> scene, ZqExportSplitFileOptions options, ProgressCallback progress);
  void DoZqlInt16FileExport(std::shared_ptr<ZqScene> scene, ZqExportZqlInt16Options options, ProgressCallback progress);
  // Refuses a clip that would lie outside the chosen folder, and one without file or splitter.
  void CheckClipOutput(const std::string& output) const;
  void Split(const std::string& output, FileVersion version, ZqTimestamp start, ZqTimestamp end,
             const BlockSourceFormat::FormatType& audio, const BlockSourceFormat::FormatType& video);
  // The tear-down, the movie's completion (deleted when cancelled or failed) and the last reports.
  void FinishVideoExport(const std::string& movie, const std::string& failure);
  // The first picture of the stream from the scene's start, queued before rendering begins.
  void FetchFirstFrame(StreamGroupSource& source, StreamIdentifier stream);
  // The sound-level text beside the graph's first beam.
  void ConnectLevelDisplay();
  // Draws one frame and lets the renderer work on it while the sound goes on; the frame drawn
  // before it is read back and encoded first.
  void RenderVideoFrame(ZqTimestamp frameTime, ZqTimestamp sourceTime);
  // Reads back the frame drawn last, if any, and gives it to the encoder with the sound that
  // came after it, in the order they came.
  void EncodeDrawnFrame();
  void AddSound(ZqTimestamp time, const float* left, const float* right, unsigned long count);
  // The one synced source, a stored recording; else the modes' runtime errors.
  std::shared_ptr<SeekableStreamGroupSource> TheOneRecording() const;
  void DoAudioExport(std::shared_ptr<ZqScene> scene, ProgressCallback progress, std::shared_ptr<AudioEffect> effect);
  // Steps of the audio rendering around the endpoint's run.
  void PrepareAudioRendering(const std::shared_ptr<AudioEffect>& effect);
  void TearDownRendering();

  // The view objects of a rendering; `drawing` builds the offscreen surfaces and the sound map
  // too (the movie), otherwise only the camera view and the beam layer that names the beams.
  void InitView(ZqExportMpeg4Options::VideoOutputFormat format, ZqExportMpeg4Options::BeamIndicatorInVideo indicator,
                bool drawing);
  void DestroyView();
  void SetVideoSize(int width, int height);

  std::shared_ptr<ZqBeam> CreateBeamForTrack(const std::string& key, const std::string& sourceId,
                                             const StateSet& states);
  void ApplyTemperature(double temperatureCelsius, ZqTimestamp time, const std::string& text);
  // The end of the rendered range in the endpoint's stamped time: the endpoint stamps samples
  // its period rounded to whole nanoseconds apart, so the scene's (end - start) x rate samples
  // end a little after the scene's end (5 samples later over 10 s at 44100 Hz). The graph must
  // be up.
  ZqTimestamp RenderEnd() const;
  void WaitForCancelTask();

  // Rendering objects of one export.
  std::shared_ptr<OfflineAudioEndpoint> mEndpoint;
  std::shared_ptr<DetachedTerminatingNode> mTerminatingNode;
  std::shared_ptr<DetachedSignalPath> mSignalPath;
  std::shared_ptr<ZqSoundVisualization> mSoundVisualization;
  std::shared_ptr<StreamDataSynchronizer> mSynchronizer;
  // The movie's drawing (a movie export) and the beam layer (every rendering).
  std::shared_ptr<CameraView> mCameraView;
  std::shared_ptr<BeamControlLayer> mBeamControlLayer;
  std::unique_ptr<OpenGlContent> mPlotLayer;
  std::shared_ptr<PlottingControllerLayer> mPlottingControllerLayer;
  std::shared_ptr<OffscreenOpenGlContext> mContext;
  std::shared_ptr<CameraView> mInsetView;
  std::shared_ptr<OffscreenOpenGlContext> mInsetContext;
  bool mInsetVideo = false;
  // The level display of the movie.
  std::shared_ptr<FFTCalculatorEffect> mFFTCalculatorEffect;
  std::shared_ptr<FFTValueTransformer> mFFTValueTransformer;
  std::vector<ZqScopedConnection> mConnections;
  std::shared_ptr<SoundLevelEstimator> mSoundLevelEstimator;
  // The single-beam files by beam key, and the files and folder this export made.
  std::mutex mWritersMutex;
  std::map<std::string, std::pair<std::shared_ptr<WavWriter>, std::shared_ptr<AudioLimiter>>> mBeamWriters;
  std::vector<std::filesystem::path> mWrittenBeamFiles;
  bool mCreatedSingleBeamFolder = false;
  std::mutex mTapsMutex;
  std::map<std::string, std::pair<std::shared_ptr<const ProcessingBlock>, std::shared_ptr<const ProcessingBlock>>>
      mPendingTaps;
  bool mCameraLensSet = false;
  // The movie's video streams (consumed while it renders) and the one it shows.
  std::vector<std::shared_ptr<BlockInputStream>> mVideoStreams;
  StreamIdentifier mMainVideoStream;
  std::list<std::pair<ZqTimestamp, std::shared_ptr<RawRgbImage>>> mFrameQueue;
  // The time of the frame drawn but not yet read back, and the sound blocks since, which the
  // encoder takes after that frame.
  struct HeldSound {
    ZqTimestamp time;
    std::vector<float> left;
    std::vector<float> right;
  };
  std::optional<ZqTimestamp> mDrawnFrame;
  std::vector<HeldSound> mHeldSound;
  // The pictures as the main and the inset context read them back (four bytes per pixel); the
  // movie's pictures made of them, and the RGB frames for the preview, taken again once the
  // encoder and the preview have let them go.
  struct PicturePlanes {
    std::shared_ptr<ZqHeapDataBlock> y;
    std::shared_ptr<ZqHeapDataBlock> u;
    std::shared_ptr<ZqHeapDataBlock> v;
  };
  std::shared_ptr<RawRgbImage> mReadBack;
  std::shared_ptr<RawRgbImage> mInsetImage;
  std::unique_ptr<RecyclingPool<PicturePlanes>> mPicturePool;
  std::unique_ptr<RawRgbImagePool> mFramePool;
  // Shared with the cancel task; set under the state mutex.
  std::shared_ptr<VideoEncoder> mEncoder;
  // Callbacks: the running mode's progress, and the caller's.
  ProgressCallback mCurrentProgress;
  ProgressFunction mProgress;
  PreviewFunction mPreview;
  MessageFunction mMessage;
  CancelQuery mCancelQuery;
  int mVideoWidth = 1280;
  int mVideoHeight = 720;
  bool mTimestampsTrusted = true;
  bool mNoAudio = false;
  int64_t mSampleCounter = 0;
  double mFrameAccumulator = kFrameRateSamples;
  bool mWavOutputs = false;
  std::string mSingleBeamFolder;
  std::shared_ptr<WavWriter> mStereoWriter;
  ZqScopedConnection mStereoConnection;
  std::vector<int16_t> mStereoBuffer;
  std::shared_ptr<ZqScene> mScene;
  // The scene's range, kept for the whole export.
  ZqTimestamp mSceneStart;
  ZqTimestamp mSceneEnd;
  mutable std::mutex mStateMutex;
  bool mCanceled = false;
  bool mFailed = false;
  bool mCancellationDispatched = false;
  std::string mFailureText;
  std::vector<std::string> mWrittenFiles;
  std::vector<ZqTimeRange> mSkippedStretches;
  bool mVideoReady = false;
  bool mUtc = true;
  std::string mBasePath;
  ZqExportGeneralOptions mGeneral;
  AudioSamplesSignal mAudioSamplesSignal;
  ZqTimestamp mLastProgressReport;
  ZqTimestamp mLastStateUpdate;
  bool mSkipBeforeStart = false;
  bool m48kHz = false;
  bool mMainView = true;
  std::optional<ZqTimestamp> mAudioClock;
  // The update time the last rendered block asked for, applied at the endpoint's next tick.
  std::optional<ZqTimestamp> mPendingUpdate;
  bool mMicrophoneMonitor = true;
  BeamformingComplexity mComplexity;
  SplTextGenerator mSplTextGenerator;
  // What the clip modes cut.
  std::string mRecordingFile;
  std::shared_ptr<ZqCryptoValue> mRecordingKey;
  RecordingSplitter mSplitter = FileSplitter();
  EncoderFactory mEncoderFactory;
  // The cancel task's completion.
  std::shared_future<void> mCancelTask;
  std::shared_ptr<std::atomic<int>> mCancelTaskRuns = std::make_shared<std::atomic<int>>(0);
};
