/*
 * Turns a scene into output files through one of several modes and keeps the state the modes
 * share. SelectSources comes before Export, because the modes render from the synchronizer and
 * timestamp rules it stores. Export resets the results of the previous run, dispatches to the mode
 * and waits for a running cancel task before it returns. Failure and cancel flags sit under
 * mStateMutex, since a pool task and outside callers may meet the exporting thread, while the
 * scene range and the lists of files and skips are used without that lock.
 */
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/audio/effects/AudioLimiter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/effects/WavWriter.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scenemodel/ZqScene.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/RawRgbImagePool.h>
#include <zqf/image/RecyclingPool.h>
#include <zqf/log/ZqLog.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

std::shared_ptr<SceneExporter> SceneExporter::CreateExporter() { return std::make_shared<Mpeg4SceneExporter>(); }

Mpeg4SceneExporter::Mpeg4SceneExporter()
    : mEndpoint(std::make_shared<OfflineAudioEndpoint>()),
      mLastProgressReport(ZqTimestamp::DistantPast()),
      mLastStateUpdate(ZqTimestamp::DistantPast()),
      mComplexity(DefaultBeamformingComplexityForPlatform()) {}

// The wait comes first, so no cancel task is still running while the rendering is taken down.
// TearDownRendering may throw, and an exception leaving a destructor would end the program, so it
// is logged instead.
Mpeg4SceneExporter::~Mpeg4SceneExporter() {
  WaitForCancelTask();
  // A mode that threw keeps its rendering objects until here.
  mConnections.clear();
  try {
    TearDownRendering();
  } catch (const std::exception& error) {
    ZqPrintError("Mpeg4SceneExporter: %s", error.what());
  }
}

// The first source that matches one of the two cases decides for all of them. The flags are reset
// before the null check, so clearing the synchronizer also returns to trusted timestamps.
void Mpeg4SceneExporter::SelectSources(std::shared_ptr<StreamDataSynchronizer> synchronizer) {
  mSynchronizer = std::move(synchronizer);
  mTimestampsTrusted = true;
  mSkipBeforeStart = false;
  m48kHz = false;
  if (!mSynchronizer) return;
  for (const SyncedSource& synced : mSynchronizer->GetSyncedSources()) {
    if (!synced.source) continue;
    const ZqKeyValueList attributes = synced.source->GetStreamGroupSourceAttributes();
    // A missing attribute or one that is not a string reads as empty, so it matches none of the
    // comparisons below.
    const auto text = [&](const char* key) {
      return attributes.HasKey(key) && attributes.Get(key).GetValueType() == ZqValue::ZqValueType::String
                 ? attributes.Get(key).GetString()
                 : std::string();
    };
    const std::string version = text("FileVersion");
    if (version == "3.2") {
      mTimestampsTrusted = false;
      break;
    }
    if (text("ProductID") == "Merrow" && version == "5.0") {
      mSkipBeforeStart = true;
      m48kHz = true;
      mEndpoint->SetProcessingRate(StreamGroupSource::OmniAudioRate);
      break;
    }
  }
}

bool Mpeg4SceneExporter::Export(std::shared_ptr<ZqScene> scene, ZqExportGeneralOptions general,
                                ZqExportModeOptions modeOptions, ProgressFunction progress, CancelQuery cancelQuery,
                                PreviewFunction preview, MessageFunction message) {
  mProgress = std::move(progress);
  mCancelQuery = std::move(cancelQuery);
  mPreview = std::move(preview);
  mMessage = std::move(message);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mCanceled = false;
    mCancellationDispatched = false;
    mFailed = false;
    mFailureText.clear();
  }
  mWrittenFiles.clear();
  mSkippedStretches.clear();
  mLastProgressReport = ZqTimestamp::DistantPast();
  mBasePath = general.path;
  mGeneral = general;
  mScene = scene;
  mSceneStart = scene ? scene->GetStartTime() : ZqTimestamp();
  mSceneEnd = scene ? scene->GetEndTime() : ZqTimestamp();
  // Modes report through this callback, so a mode that runs another one can hand it on unchanged.
  const ProgressCallback modeProgress = [this](double fraction, std::string text) {
    ProgressChanged(fraction, std::move(text));
  };

  // The cancel task must have ended before the caller sees the export end, however it ends.
  struct CancelTaskWait {
    Mpeg4SceneExporter& exporter;
    // Runs after the return value is computed. That matters because the IsCanceled call near the
    // end of Export may itself start the cancel task.
    ~CancelTaskWait() { exporter.WaitForCancelTask(); }
  } wait{*this};

  // The case numbers follow the order of the alternatives in the options variant. If that order
  // changes, std::get throws std::bad_variant_access for the cases that fetch their options.
  switch (modeOptions.index()) {
    case 0:
      DoChannelDataExport(scene, std::get<ZqExportChannelDataOptions>(modeOptions), modeProgress);
      break;
    case 1:
      DoZqlInt16FileExport(scene, std::get<ZqExportZqlInt16Options>(modeOptions), modeProgress);
      break;
    case 2:
      DoUff58Export(scene, modeProgress);
      break;
    case 3:
      DoSplitFileExport(scene, std::get<ZqExportSplitFileOptions>(modeOptions), modeProgress);
      break;
    case 4: {
      const ZqExportMpeg4Options movie = std::get<ZqExportMpeg4Options>(modeOptions);
      if (movie.exportWav == 1 && !StartWavOutputs(movie.wavOptions)) break;
      try {
        DoVideoExport(scene, movie, modeProgress);
      } catch (...) {
        // The failure is recorded before the WAV outputs are finished, and they are finished on
        // the throwing path too.
        Failed();
        FinishWavOutputs();
        throw;
      }
      if (movie.exportWav != 0) FinishWavOutputs();
      if (!IsFailed() && !IsCanceled() && mGeneral.openFileOnCompletion == 1) {
        ZqPlatform::GetInstance()->SystemShowFile(mBasePath + ".mp4");
      }
      break;
    }
    case 5:
      if (StartWavOutputs(std::get<ZqExportWavOptions>(modeOptions))) {
        try {
          DoAudioExport(scene, modeProgress, nullptr);
        } catch (...) {
          Failed();
          FinishWavOutputs();
          throw;
        }
        FinishWavOutputs();
      }
      break;
  }
  mScene.reset();
  if (IsCanceled()) return false;
  return !IsFailed();
}

void Mpeg4SceneExporter::Cancel() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mCanceled = true;
}

// Polling has a side effect: the first call that finds the export cancelled queues one task that
// cancels the encoder and the endpoint. The query runs with mStateMutex held, so it must not call
// back into methods here that take that lock, or it would deadlock.
bool Mpeg4SceneExporter::IsCanceled() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  if (mCancelQuery) mCanceled = mCancelQuery();
  if (mCanceled && !mCancellationDispatched) {
    mCancellationDispatched = true;
    // The task holds what it cancels, never the exporter: Export waits for it anyway.
    std::shared_ptr<std::promise<void>> done = std::make_shared<std::promise<void>>();
    // Stored before the task is queued and still under the lock, so WaitForCancelTask cannot miss
    // a task that already runs.
    mCancelTask = done->get_future().share();
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [encoder = mEncoder, endpoint = mEndpoint, runs = mCancelTaskRuns, done] {
              try {
                if (encoder) encoder->Cancel();
                if (endpoint) endpoint->Cancel();
              } catch (const std::exception& error) {
                ZqPrintError("Mpeg4SceneExporter: cancelling failed: %s", error.what());
              }
              ++*runs;
              done->set_value();
            },
            std::string());
  }
  return mCanceled;
}

// Copies the future under the lock but waits without it, so other threads can still read the state
// meanwhile. With no cancel so far the future is invalid and the call returns at once; a finished
// task stays ready, so repeated calls do not block.
void Mpeg4SceneExporter::WaitForCancelTask() {
  std::shared_future<void> task;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    task = mCancelTask;
  }
  if (task.valid()) task.wait();
}

// Empty before the signal path exists and after the tear-down. Entries may be null, as the sources
// are copied unchecked.
std::vector<std::shared_ptr<StreamGroupSource>> Mpeg4SceneExporter::GetRenderedSources() const {
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  if (StreamDataSynchronizer* synchronizer = mSignalPath ? mSignalPath->GetDataSynchronizer() : nullptr) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) sources.push_back(synced.source);
  }
  return sources;
}

void Mpeg4SceneExporter::Failed() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mFailed = true;
}

bool Mpeg4SceneExporter::IsFailed() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mFailed;
}

std::string Mpeg4SceneExporter::GetFailureText() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mFailureText;
}

// For refusals that end an export without an exception. The lock is released before Report,
// because a progress callback that asks for the failure text would otherwise lock the same mutex
// twice.
void Mpeg4SceneExporter::FailBeforeRendering(const std::string& text) {
  ZqPrintError("Mpeg4SceneExporter: %s", text.c_str());
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFailed = true;
    mFailureText = text;
  }
  Report(1.0, "Failed");
  mCurrentProgress = nullptr;
}

// Keeps the stretches that overlap the scene, sorted by start. Touching an edge is not enough: for
// a scene from 10 s to 20 s, a skip from 8 s to 10 s is dropped, while one from 9 s to 11 s is
// kept whole.
void Mpeg4SceneExporter::NoteSkippedStretches(const std::vector<ZqTimeRange>& stretches) {
  for (const ZqTimeRange& stretch : stretches) {
    if (!(stretch.GetStart() < mSceneEnd) || !(mSceneStart < stretch.GetEnd())) continue;
    // The same skip can be reported by a rendering copy and by the played recording. Any overlap
    // counts as known, and the one noted first keeps its limits.
    const bool known = std::any_of(mSkippedStretches.begin(), mSkippedStretches.end(), [&](const ZqTimeRange& kept) {
      return kept.GetStart() < stretch.GetEnd() && stretch.GetStart() < kept.GetEnd();
    });
    if (!known) mSkippedStretches.push_back(stretch);
  }
  std::sort(mSkippedStretches.begin(), mSkippedStretches.end(),
            [](const ZqTimeRange& a, const ZqTimeRange& b) { return a.GetStart() < b.GetStart(); });
}

// Must run before TearDownRendering, which releases the signal path the copies are reached
// through.
void Mpeg4SceneExporter::NoteRenderedSkips() {
  // The rendering's copies read through the played recordings, which tell what their reading
  // skipped: the rendered range is the scene's, so each skip in it is one the rendering met.
  std::vector<std::shared_ptr<StreamGroupSource>> sources = GetRenderedSources();
  if (mSynchronizer) {
    for (const SyncedSource& synced : mSynchronizer->GetSyncedSources()) sources.push_back(synced.source);
  }
  for (const std::shared_ptr<StreamGroupSource>& source : sources) {
    if (const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(source)) {
      NoteSkippedStretches(seekable->GetSkippedStretches());
    }
  }
}

void Mpeg4SceneExporter::NoteWritten(const std::string& path) {
  if (std::find(mWrittenFiles.begin(), mWrittenFiles.end(), path) == mWrittenFiles.end()) mWrittenFiles.push_back(path);
}

bool Mpeg4SceneExporter::OutputFolderExists(const std::string& path) {
  // Made absolute first, because a bare file name has an empty parent path; this way it resolves
  // to the current folder.
  const std::filesystem::path folder = std::filesystem::absolute(std::filesystem::path(path)).parent_path();
  if (ZqFileSystemUtils::IsFolder(folder)) return true;
  FailBeforeRendering(kNoOutputFolder + folder.string());
  return false;
}

void Mpeg4SceneExporter::ProgressChanged(double fraction, std::string text) {
  if (mProgress) mProgress(fraction, std::move(text));
}

// Reaches the callback of the running mode, and is silent once mCurrentProgress has been cleared
// at the end of it.
void Mpeg4SceneExporter::Report(double fraction, const std::string& text) {
  if (mCurrentProgress) mCurrentProgress(fraction, text);
}

void Mpeg4SceneExporter::PreviewCurrentFrame(std::shared_ptr<RawRgbImage> image) {
  if (mPreview) mPreview(std::move(image));
}

void Mpeg4SceneExporter::LogHumanReadableStateChange(ZqTimestamp time, const std::string& text) {
  if (!mMessage || text.empty()) return;
  mMessage(time.GetFormattedString(3, false, false) + ": " + text + "\n");
}

// Lets through at most one report per 100 ms and maps scene time to 0 to 0.95, leaving the rest
// for the finishing steps. At 30 s of a 60 s scene it reports 0.475. An empty scene returns before
// the division.
void Mpeg4SceneExporter::UpdateProgress(ZqTimestamp time) {
  if (!mCurrentProgress) return;
  const ZqTimestamp now = ZqTimestamp::Now();
  if ((now - mLastProgressReport).GetNanoSeconds() <= 100'000'000) return;
  mLastProgressReport = now;
  const double duration = static_cast<double>((mSceneEnd - mSceneStart).GetNanoSeconds());
  if (duration <= 0.0) return;
  const double fraction = 0.95 * static_cast<double>((time - mSceneStart).GetNanoSeconds()) / duration;
  if (fraction > 0.0) Report(std::min(fraction, 0.95), "Exporting scene...");
}

// Untrusted stamps are replaced by a count of samples from the scene's start: 44100 samples give 1
// s, 22050 give 0.5 s. The result therefore depends on when SamplesReady advances mSampleCounter.
ZqTimestamp Mpeg4SceneExporter::GetReliableTimestamp(const ZqTimestamp& time) const {
  if (mTimestampsTrusted) return time;
  return mSceneStart.TimestampOffsetByNanoseconds(mSampleCounter * 1'000'000'000LL / 44100);
}

// Both limits are tested before the cast, since converting an out-of-range float to int16_t is
// undefined. 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384, as std::round takes halves
// away from zero.
int16_t Mpeg4SceneExporter::StereoSample(float x) {
  const float scaled = std::round(x * 32767.0f);
  if (!(scaled > -32768.0f)) return -32768;  // NaN included
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(scaled);
}

// Differs from StereoSample in scale and in NaN, which becomes silence here. -1.0 reaches -32768,
// while 1.0 scales to 32768 and is cut to 32767. NaN needs its own test because std::clamp would
// pass it through.
int16_t Mpeg4SceneExporter::BeamSample(float x) {
  const double clamped = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), -1.0, 1.0);
  const double scaled = std::round(clamped * 32768.0);
  return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

ZqTimestamp Mpeg4SceneExporter::RenderEnd() const {
  // Rounded to whole samples at the endpoint's rate: 2 s at 44100 Hz make 88200 samples, so the
  // stamp 88199 periods after the start lies inside and the one at 88200 does not.
  const long long samples = std::llround((mSceneEnd - mSceneStart).GetSeconds() * mEndpoint->GetSampleRate());
  // One nanosecond short of the next sample's stamp, so exactly `samples` samples lie inside.
  return mSceneStart + ZqTimeInterval(samples * mEndpoint->GetSamplePeriod().GetNanoSeconds() - 1);
}

void Mpeg4SceneExporter::SetVideoSize(int width, int height) {
  mVideoWidth = width;
  mVideoHeight = height;
}
