// The audio rendering of a scene (the WAV and UFF58 modes) and the parts of the rendering that
// every mode shares: the rendered blocks, the views' life and the tear-down.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/export/writer/Uff58Writer.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scene/ZqSceneState.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/OpenGlContent.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Samples of silence handed on per pull where the graph gives none.
constexpr long long kSilencePull = 256;

}  // namespace

// Failures come back in two ways. If the preparation fails, the state is recorded and the
// exception is rethrown; if the rendering itself fails, it is recorded and the method returns
// normally. Callers therefore have to check IsFailed as well as catch.
void Mpeg4SceneExporter::DoAudioExport(std::shared_ptr<ZqScene> scene, ProgressCallback progress,
                                       std::shared_ptr<AudioEffect> effect) {
  mCurrentProgress = std::move(progress);
  Report(0.0, "Preparing scene...");
  mScene = std::move(scene);
  try {
    PrepareAudioRendering(effect);
  } catch (const std::exception& error) {
    // Nothing was rendered: the rendering goes again and the export has failed.
    TearDownRendering();
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      mFailed = true;
      mFailureText = error.what();
    }
    Report(1.0, "Failed");
    mCurrentProgress = nullptr;
    throw;
  }

  try {
    mEndpoint->RunEndpoint(*mSignalPath, *mTerminatingNode, mSceneStart, RenderEnd(),
                           [this](double fraction) { EndpointTick(fraction); });
    // Applies an update still pending from the last block, and gives a movie its tick at the
    // scene's end.
    EndpointTick(1.0);
  } catch (const std::exception& error) {
    ZqPrintError("Mpeg4SceneExporter :: failed to run endpoint for export: %s", error.what());
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFailed = true;
    mFailureText = error.what();
  }
  NoteRenderedSkips();
  TearDownRendering();

  const bool failed = IsFailed();
  // A failure takes precedence over a cancel, and the cancel query is then not polled.
  const bool canceled = !failed && IsCanceled();
  Report(0.975, failed ? "Failed..." : canceled ? "Cancelling..." : "Finishing...");
  mScene.reset();
  Report(1.0, failed ? "Failed" : canceled ? "Cancelled" : "Done");
  mCurrentProgress = nullptr;
}

// Builds the graph and sets it to the scene's state at its start. SetupGraph comes before the
// beams, states and sound speed, which are applied to the built path, and the sample connection
// comes last. An exception may leave objects half made, which DoAudioExport then tears down.
void Mpeg4SceneExporter::PrepareAudioRendering(const std::shared_ptr<AudioEffect>& effect) {
  mTerminatingNode = std::make_shared<DetachedTerminatingNode>();
  mSignalPath = std::make_shared<DetachedSignalPath>(mEndpoint.get(), true, true, std::nullopt);
  mSoundVisualization = std::make_shared<ZqSoundVisualization>(true, ZqSoundVisualization::ResolutionModeHigh);
  mSignalPath->SetupGraph(mSynchronizer, *mTerminatingNode);

  const ZqScene& scene = *mScene;
  const ZqTimestamp start = mSceneStart;
  std::shared_ptr<const ZqBeamColorState> colours;
  for (const std::shared_ptr<ZqSceneSource>& source : scene.GetSourcesForTime(start)) {
    if (source->Has(ZqBeamColorState::kTypeName)) {
      if (auto state =
              std::dynamic_pointer_cast<const ZqBeamColorState>(source->Get(ZqBeamColorState::kTypeName, start))) {
        // With several sources carrying this state, the last one wins.
        colours = state;
      }
    }
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(start)) {
      StateSet states;
      for (const std::string& key : track->GetAllStateKeys()) {
        // A state is taken if it exists at the start and its type name equals the key it was
        // stored under.
        if (auto state = track->Get(key, start); state && state->GetStateType() == key) states.insert(state);
      }
      CreateBeamForTrack(track->GetTrackId(), source->SourceIdentifier().streamGroupSourceIdentifier, states);
      LogHumanReadableStateChange(start, kAddedAudioTrack);
      for (const auto& state : states) LogHumanReadableStateChange(start, state->ToString());
    }
  }

  std::shared_ptr<const ZqTemperatureState> temperature;
  if (scene.Has(ZqTemperatureState::kTypeName)) {
    temperature = std::dynamic_pointer_cast<const ZqTemperatureState>(scene.Get(ZqTemperatureState::kTypeName, start));
  }
  if (scene.Has("ZqSpatialProcessingGraphState")) {
    try {
      mSignalPath->SetStates({scene.Get("ZqSpatialProcessingGraphState", start)});
    } catch (const std::exception&) {
      // The graph keeps its own settings.
    }
  }
  if (effect) {
    // The effect is attached to a single beam's output, so zero beams or two are refused before
    // any sample is rendered.
    if (mSignalPath->BeamCount() != 1) throw std::runtime_error(kNoBeamForEffect);
    // The beam's file holds the scene's stretch, as the stereo file does.
    if (auto uff = std::dynamic_pointer_cast<Uff58Writer>(effect))
      uff->SetTimeRange(ZqTimeRange(mSceneStart, RenderEnd()));
    mSignalPath->GetBeams().begin()->second->GetOutputEffectNode()->PrependAudioEffect(effect);
  }
  // Without a temperature the recordings keep the sound speed they have.
  if (StreamDataSynchronizer* synchronizer = mSignalPath->GetDataSynchronizer()) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (!synced.source) continue;
      // Linear approximation of the speed of sound in air, in m/s from degrees Celsius: 20 degrees
      // give 12 + 331.5 = 343.5.
      if (temperature) synced.source->SetSoundSpeed(temperature->GetTemperature() * 0.6 + 331.5);
      for (const auto& configuration : synced.source->GetArrayConfigurations()) {
        if (const auto monitor = configuration->GetManagingMicrophoneMonitor()) monitor->SetActive(mMicrophoneMonitor);
      }
    }
  }
  if (temperature) LogHumanReadableStateChange(start, temperature->ToString());

  InitView(ZqExportMpeg4Options::Video720p, ZqExportMpeg4Options::NoBeamIndicator, false);
  // The colours were gathered in the source loop but wait until InitView has run, as they go to
  // the view's beam layer.
  if (colours) {
    mBeamControlLayer->SetState(colours);
    LogHumanReadableStateChange(start, colours->ToString());
  }

  // The counters and clocks restart before samples are connected. The empty mAudioClock marks that
  // no block has arrived yet, which RenderedSamplesReady relies on to find a missing start.
  mSampleCounter = 0;
  mFrameAccumulator = kFrameRateSamples;
  mAudioClock.reset();
  mPendingUpdate.reset();
  mLastStateUpdate = start;
  mConnections.push_back(mTerminatingNode->ConnectToStereoOutputSamples(
      [this](const float* left, const float* right, long long count, ZqTimestamp time) {
        RenderedSamplesReady(left, right, count, time);
      }));
}

// Connections go first, so no samples arrive at objects being taken down; then each part is shut
// down while the others still exist, and the pointers are released at the end. The pointers are
// tested because the preparation may have stopped halfway and because the destructor runs this
// again.
void Mpeg4SceneExporter::TearDownRendering() {
  mConnections.clear();
  if (mSoundLevelEstimator) mSoundLevelEstimator->TeardownSoundLevel();
  if (mSoundVisualization) mSoundVisualization->TeardownSoundVisualization();
  if (mSignalPath) mSignalPath->TerminateGraph();
  DestroyView();
  {
    std::lock_guard<std::mutex> lock(mTapsMutex);
    mPendingTaps.clear();
  }
  mSoundLevelEstimator.reset();
  mFFTValueTransformer.reset();
  mFFTCalculatorEffect.reset();
  mSignalPath.reset();
  mTerminatingNode.reset();
  mSoundVisualization.reset();
}

void Mpeg4SceneExporter::RenderedSamplesReady(const float* left, const float* right, long long count,
                                              ZqTimestamp time) {
  const ZqTimestamp t0 = GetReliableTimestamp(time);
  // True at most until the first block, because SamplesReady sets mAudioClock. With untrusted
  // stamps the sample count is still zero, so t0 equals the scene's start and no silence is added.
  if (!mAudioClock && mSceneStart < t0) {
    // The recording holds nothing from the scene's start up to here (it lacks that stretch):
    // the outputs hold silence there, as they do for a stretch without data later on, so that
    // they keep the scene's length and time. Less than a pull is the graph's own start.
    long long missing = std::llround((t0 - mSceneStart).GetSeconds() * OutputSampleRate());
    if (missing < kSilencePull) missing = 0;
    const std::vector<float> silence(static_cast<size_t>(kSilencePull), 0.0f);
    // A gap of 1000 samples goes out as blocks of 256, 256, 256 and 232, each stamped with its own
    // offset from the scene's start. A gap of 255 was already set to zero above.
    for (long long done = 0; done < missing; done += kSilencePull) {
      const long long chunk = std::min(kSilencePull, missing - done);
      SamplesReady(silence.data(), silence.data(), chunk,
                   mSceneStart + ZqTimeInterval(std::llround(static_cast<double>(done) / OutputSampleRate() * 1e9)));
    }
  }
  SamplesReady(left, right, count, time);
}

// Takes rendered blocks and the silent ones made here. Null channels mean a block without sound:
// video frames and clocks still advance, but no samples are handed on.
void Mpeg4SceneExporter::SamplesReady(const float* left, const float* right, long long count, ZqTimestamp time) {
  const ZqTimestamp t0 = GetReliableTimestamp(time);
  if (!mAudioClock) mAudioClock = t0;
  const double speedup = mSignalPath ? mSignalPath->GetSpeedupFactor() : 1.0;
  // Samples of scene time covered by the block, at least 1 so that the loop below advances. For
  // 256 samples, a speed-up of 2 gives 512 and one pass over all 256; a speed-up of 0.5 gives 128
  // and two passes of 128.
  const long long step = std::max<long long>(1, static_cast<long long>(static_cast<double>(count) * speedup));
  const bool samples = left != nullptr && right != nullptr;
  for (long long c = 0; count >= 1 && c < count; c += step) {
    const ZqTimestamp t = *mAudioClock + static_cast<double>(c) / kClockRateHz;
    const long long stretch = std::min(step, count - c);
    if (samples) mAudioSamplesSignal(left + c, right + c, stretch, t);
    if (mEncoder) {
      // At most one frame per step; the first block draws one at once.
      mFrameAccumulator += static_cast<double>(stretch);
      // The excess stays in the accumulator, so the frame rate holds on average even if block
      // sizes do not divide evenly. While the video is not ready the count keeps growing.
      if (mFrameAccumulator >= kFrameRateSamples && mVideoReady) {
        mFrameAccumulator -= kFrameRateSamples;
        RenderVideoFrame(t, time);
      }
      if (samples) AddSound(t, left + c, right + c, static_cast<unsigned long>(stretch));
    }
  }
  *mAudioClock += static_cast<double>(count) / kClockRateHz;
  // Advances by scene samples, whereas mAudioClock above advances by output samples; at a speed-up
  // of 2 the two drift apart by design of the loop.
  mSampleCounter += step;
  UpdateProgress(t0);
  // Noted here and applied by EndpointTick, so states do not change in the middle of a block. If
  // several blocks arrive between two ticks, the latest time remains.
  mPendingUpdate = time + static_cast<double>(step) / kClockRateHz;
}

// Called by the endpoint with the rendered fraction. For a movie without sound from the graph it
// also produces the blocks that drive the frames.
void Mpeg4SceneExporter::EndpointTick(double fraction) {
  if (mEncoder) {
    // A movie whose video gives no block to poll the cancel query with is polled here.
    IsCanceled();
    // A fraction of 0.25 in a 40 s scene gives 10 s after its start; values above 1 are held at
    // the end.
    const ZqTimestamp t =
        mSceneStart + ZqTimeInterval(std::llround(static_cast<double>((mSceneEnd - mSceneStart).GetNanoSeconds()) *
                                                  std::min(fraction, 1.0)));
    if (mNoAudio) {
      SamplesReady(nullptr, nullptr, kSilencePull, t);
    } else if (mSignalPath && mSignalPath->BeamCount() == 0) {
      // Without beams the movie still gets a sound track, filled with silence in step with its
      // frames.
      const std::vector<float> silence(static_cast<size_t>(kSilencePull), 0.0f);
      SamplesReady(silence.data(), silence.data(), kSilencePull, t);
    }
  }
  if (!mPendingUpdate) return;
  const ZqTimestamp t = *mPendingUpdate;
  // Cleared before use, so each noted time is applied once.
  mPendingUpdate.reset();
  UpdateForTime(t);
}

// Writes the one beam of a scene with a single seekable recording. Unsuitable sources throw before
// a file is made, while a missing folder or a file that cannot be started is reported as a failure
// and returns false.
bool Mpeg4SceneExporter::DoUff58Export(std::shared_ptr<ZqScene> scene, ProgressCallback progress) {
  const std::vector<SyncedSource> synced =
      mSynchronizer ? mSynchronizer->GetSyncedSources() : std::vector<SyncedSource>();
  if (synced.size() != 1) throw std::runtime_error(kNotOneSource);
  const std::shared_ptr<StreamGroupSource> source = synced.front().source;
  if (!std::dynamic_pointer_cast<SeekableStreamGroupSource>(source) || !source->IsSeekable()) {
    throw std::runtime_error(kNotARecording);
  }
  const auto configurations = source->GetArrayConfigurations();
  if (configurations.empty()) throw std::runtime_error(kNoArrayConfig);

  const std::string file = mBasePath + ".uff";
  // Set ahead of DoAudioExport so that the refusals below reach the progress callback.
  mCurrentProgress = progress;
  if (!OutputFolderExists(file)) return false;
  const double sensitivity = configurations.front()->GetArrayDescription().GetMicrophoneType().sensitivity;
  const auto writer = std::make_shared<Uff58Writer>(file, sensitivity, OutputSampleRate());
  try {
    writer->StartWriting();
  } catch (const std::exception& error) {
    FailBeforeRendering(error.what());
    return false;
  }
  try {
    // An exception here comes from the preparation; a failure during rendering returns normally
    // and goes on to the StopWriting below.
    DoAudioExport(std::move(scene), std::move(progress), writer);
  } catch (...) {
    // Refused before anything was rendered: the file it made holds nothing.
    writer->StopWriting();
    ZqFileSystemUtils::DeleteFile(file);
    throw;
  }
  try {
    // Runs before the cancel check, so the writer has stopped before its file may be deleted.
    writer->StopWriting();
  } catch (const std::exception& error) {
    ZqPrintError("Mpeg4SceneExporter: %s", error.what());
    std::lock_guard<std::mutex> lock(mStateMutex);
    mFailed = true;
    mFailureText = error.what();
  }
  if (IsCanceled()) {
    ZqFileSystemUtils::DeleteFile(file);
    return false;
  }
  // A failed rendering keeps the samples it wrote, under a header that counts them.
  NoteWritten(file);
  if (!IsFailed() && mGeneral.openFileOnCompletion == 1) ZqPlatform::GetInstance()->SystemShowFile(file);
  return !IsFailed();
}
