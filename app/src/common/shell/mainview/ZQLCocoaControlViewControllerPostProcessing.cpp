// Post-processing of a paused recording: the sound map, the spectrum of the listening beam and
// the overall level computed once, offline, over a short stretch around the playback position.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <core/visualization/spectrum/SplTextGenerator.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLPlotterController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/panels/ZQLSensorViewController.h>

#include <core/array/ArrayGroup.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/sensor/RpmAverager.h>
#include <core/sensor/SensorAverager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/SensorSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/stream/block/VideoDataBlock.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqTimer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

// Turns each request for fresh results into one offline pass over a stretch of the recording, then
// hands the map, spectrum and level to the live views. checkAndResetPostProcessing stops a running
// pass, takes a new number from mCurrentPostProcessingCounter and starts a 100 ms timer, which
// puts RunPostProcessing on mPostProcessingQueue. Queued work whose number is no longer the
// current one returns without computing. calculatePostProcessing works on a signal path, estimator
// and map of its own, set up from the live ones. mPassMutex guards the play state, the selection
// and the handles for cancelling; it is not recursive, so checkAndResetPostProcessing must be
// called without it.
constexpr long long kRequestDelayNs = 100'000'000;

// One spectrum calculator put into the detached path, collecting what it computes. The
// connection goes first, before the calculator and the sets.
class DetachedFFT {
 public:
  // Sets the calculator's window to 0.95 of the interval, so that a range as long as the interval
  // is sure to fill one window: 125 ms gives 118.75 ms. The handler captures this, which holds
  // because the mutex member makes the object neither copyable nor movable; callers build it in
  // place.
  explicit DetachedFFT(ZqTimeInterval interval)
      : mCalculator(std::make_shared<FFTCalculatorEffect>(
            ZqTimeInterval(static_cast<long long>(0.95 * static_cast<double>(interval.GetNanoSeconds()))), 0.0,
            SampleDataProcessorOptions::Ignore)) {
    // The transformer belongs to the handler alone, so it gathers the data of this one pass and
    // goes away with the connection.
    mConnection = ZqScopedConnection::Create(mCalculator->mOutputDataSignal.connect(
        [this, transformer = std::make_shared<FFTValueTransformer>()](const FFTCalculatorEffect::OutputData& data) {
          transformer->AddFFTData(data);
          const auto set = transformer->GetCurrentValueSet();
          // Only the push is locked. The transformer is used outside the lock because nothing but
          // this handler touches it.
          std::lock_guard<std::mutex> lock(mMutex);
          mValueSets.push_back(set);
        }));
    // Enabled only after the handler is connected, so no spectrum can be published before there is
    // someone to collect it.
    mCalculator->SetEnabled(true);
  }
  // The handler writes to mValueSets under mMutex, so it is disconnected while both still exist.
  ~DetachedFFT() { mConnection = ZqScopedConnection(); }

  const std::shared_ptr<FFTCalculatorEffect>& Calculator() const { return mCalculator; }
  // The sets of everything fed so far: the calculator computes on threads of its own, so this
  // waits until it has published what it was given.
  std::vector<std::shared_ptr<FFTValueTransformer::FFTValueSet>> ValueSets() {
    // Waits before taking mMutex: the handler needs that lock to store its set, and waiting with
    // it held would block the very publishing that is waited for.
    mCalculator->WaitUntilPublished();
    std::lock_guard<std::mutex> lock(mMutex);
    return mValueSets;
  }

 private:
  // Guards mValueSets, which the calculator's handler fills while the pass's thread reads it.
  std::mutex mMutex;
  std::vector<std::shared_ptr<FFTValueTransformer::FFTValueSet>> mValueSets;
  std::shared_ptr<FFTCalculatorEffect> mCalculator;
  // Declared last, so it is set up after, and destroyed before, the members its handler uses.
  ZqScopedConnection mConnection;
};

// The one recording of the file playback.
std::shared_ptr<SeekableStreamGroupSource> RecordingSource(const std::shared_ptr<FileSessionResource>& file) {
  // A missing file resource and one without a synchronizer end in the same exception, so callers
  // need no null check of their own.
  const std::shared_ptr<StreamDataSynchronizer> synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    throw std::runtime_error("No Source opened");
  }
  const std::vector<SyncedSource> synced = synchronizer->GetSyncedSources();
  // Position, range and array are all taken from a single source, so none or several are refused
  // rather than choosing one.
  if (synced.size() != 1) {
    throw std::runtime_error("Only one source supported");
  }
  // The pass needs the start, end and current position and must select stretches, which a plain
  // StreamGroupSource is not enough for.
  auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(synced.front().source);
  if (!source) {
    throw std::runtime_error("The source is not castable to SeekableStreamGroupSource");
  }
  return source;
}

}  // namespace

// The state is compared as text: exactly "Not playing" counts as paused, any other string as
// playing. Views are told first and the pass is requested last, so its results meet a spectrum
// that is already paused.
void ZQLCocoaControlViewController::setPlaystate(const std::string& state) {
  {
    // The lock ends with this inner block because checkAndResetPostProcessing takes the same mutex
    // further down.
    std::lock_guard<std::mutex> lock(mPassMutex);
    mPlaystate = state;
  }
  const bool paused = state == "Not playing";
  // In the summing mode the spectrum comes from the marked range, so the live transformer stays
  // paused even while the recording plays.
  const bool sum = mSoundVisualization && mSoundVisualization->GetSoundPowerAverage() == ZqWeightings::Sum;
  // A paused recording's spectrum is the pass's; the spectrogram stops with the playback.
  if (mFFTValueTransformer) mFFTValueTransformer->SetPaused(paused || sum);
  // The sound map shows the progress of the paused position's pass.
  if (videoController) videoController->setPlaybackPaused(paused);
  if (mSpectrogramController) mSpectrogramController->SetPaused(paused);
  if (paused) checkAndResetPostProcessing(false);
}

// Upper bound of the spectra one pass may publish, used only to tell an expected surplus from an
// error. A 250 ms range with a 125 ms interval gives (250 + 5.8) / 118.75 = 2.15, so 2 sets; a
// range equal to the interval gives 1.
size_t ZQLCocoaControlViewController::expectedFftValueSets(int64_t rangeNs, int64_t intervalNs) {
  // One audio pull (256 samples at 44.1 kHz) may run past the range's end.
  constexpr int64_t kSlackNs = 5'804'988;
  const double window = 0.95 * static_cast<double>(intervalNs);
  // Written as a negated comparison so that a zero or negative interval, which would make the
  // division meaningless, yields 1.
  if (!(window > 0)) return 1;
  return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(rangeNs + kSlackNs) / window));
}

// Called for each change that makes the shown results stale. It stops the old pass even where no
// new one may start. With keepMap set, the new pass leaves out the sound map and delivers spectrum
// and level only.
void ZQLCocoaControlViewController::checkAndResetPostProcessing(bool keepMap) {
  std::shared_ptr<OfflineAudioEndpoint> running;
  std::string source;
  std::string playstate;
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    // Locking the weak pointer under the mutex keeps the endpoint alive for the Cancel call below,
    // even if the pass ends and resets its handle meanwhile.
    running = mCurrentDetachedEndpoint.lock();
    source = mSelectedSource;
    playstate = mPlaystate;
  }
  // Every request stops the running pass: it waits until the pass has left its run.
  if (running) running->Cancel();
  // Checked after the cancel, so with post-processing disabled a request still stops a running
  // pass but starts none.
  if (mDisablePostprocessing || !mSoundVisualization || !mPostProcessingQueue) {
    return;
  }
  // Only the file playback has a recording to seek in; with a different source selected there is
  // nothing to compute offline.
  if (source != FileSessionResource::kResourceKey) {
    return;
  }
  // The summing mode works on the marked range and so also runs during playback. The other modes
  // need the paused position.
  const bool sum = mSoundVisualization->GetSoundPowerAverage() == ZqWeightings::Sum;
  if (!sum && playstate != "Not playing") {
    return;
  }
  // The generator is loaded once into a local pointer, so a replacement by another thread cannot
  // take it away between the test and the call.
  if (const std::shared_ptr<SplTextGenerator> generator = mSplTextGenerator.load()) {
    generator->SetWeighting(mSoundVisualization->GetSoundWeighting());
  }
  // Replaces the level of an earlier pass by 0 until a pass delivers its mean.
  if (mSoundLevelEstimator) mSoundLevelEstimator->SetCustomSoundLevel(0.0f);
  // The number travels with the request. If request 7 is still queued when request 8 raises the
  // counter, 7 finds 8 there and returns.
  const int64_t generation = ++mCurrentPostProcessingCounter;
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // A new timer replaces (cancels) the one of an older request.
  mPostProcessingTimer = std::make_unique<ZqTimer>(
      ZqTimeInterval(kRequestDelayNs),
      [weak, generation, sum, keepMap] {
        // The timer is a member of the controller, so a strong pointer in its handler would keep
        // both alive for good. The queued work holds a weak one too, and does nothing once the
        // controller is gone.
        const auto self = weak.lock();
        if (!self) return;
        // The queue pointer is tested and used under the lock, so it must also be cleared under
        // it. The work itself runs later, without this lock.
        std::lock_guard<std::mutex> lock(self->mPassMutex);
        if (!self->mPostProcessingQueue) return;
        self->mPostProcessingQueue->EmplaceWork([weak, generation, sum, keepMap] {
          if (const auto controller = weak.lock()) controller->RunPostProcessing(generation, sum, keepMap);
        });
      },
      false);
}

// Runs on the post-processing queue. The map is computed only if the request did not ask to keep
// it and the visualisation is not switched off; spectrum and level do not depend on that.
void ZQLCocoaControlViewController::RunPostProcessing(int64_t generation, bool useSelection, bool keepMap) {
  // A local hold keeps the visualisation alive for the checks and for reading its mode below.
  const std::shared_ptr<ZqSoundVisualization> visualization = mSoundVisualization;
  if (!visualization) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    const bool sum = visualization->GetSoundPowerAverage() == ZqWeightings::Sum;
    if (!sum && mPlaystate != "Not playing" && mSelectedSource != FileSessionResource::kResourceKey) return;
  }
  // Drops a request that a later one has replaced while it sat in the queue.
  // calculatePostProcessing repeats the comparison under the lock, for a change that comes right
  // after this line.
  if (mCurrentPostProcessingCounter != generation) {
    return;
  }
  // RecordingSource and the choice of the averaging time report failure by throwing. Caught here,
  // a failed pass ends with a log line and the queue goes on; the image lookup is then skipped as
  // well.
  try {
    calculatePostProcessing(
        useSelection, !keepMap && visualization->GetVisualizationMode() != ZqSoundVisualization::VisualizationModeOff,
        generation);
    // Also reached after a cancelled pass, which returns normally. The generation lets the lookup
    // notice by itself that it has been replaced.
    lookupClosestImageToCursorAndReplaceInCameraView(generation);
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "ZQLCocoaControlViewController::RunPostProcessing", error.what());
  }
}

// Called from the running pass. The views are updated in a dispatched block, so the pass does not
// wait for them, and the weak pointer lets a late block do nothing after the controller is gone.
void ZQLCocoaControlViewController::PostProgress(double fraction, const std::string& text, bool computeMap) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, fraction, text, computeMap] {
    const auto self = weak.lock();
    if (!self) return;
    // Without a map to compute, the plotting layer is not told of any progress; the spectrum plot
    // is told in both cases.
    if (computeMap) {
      const std::shared_ptr<VideoSourceView> main = self->videoController ? self->videoController->mainView() : nullptr;
      if (const auto layer = main ? main->GetPlottingControllerLayer() : nullptr) {
        layer->PostProcessingProgressCallback(fraction, text);
      }
    }
    if (self->spectrumPlotController) {
      self->spectrumPlotController->progressUpdatedOnCalculatingPostProcessingFFT(fraction, text);
    }
  });
}

// False when no pass is registered, so a caller cannot tell "not running" from "running and
// wanted".
bool ZQLCocoaControlViewController::postProcessingCancelRequested() const {
  std::lock_guard<std::mutex> lock(mPassMutex);
  const std::shared_ptr<OfflineAudioEndpoint> endpoint = mCurrentDetachedEndpoint.lock();
  return endpoint && endpoint->ShouldCancel();
}

// Does the whole pass on the calling thread: register, connect, run, tear down, deliver. Nothing
// reaches the map, spectrum or level views before the run is complete and not cancelled, so a
// stopped pass leaves no partial result there. useSelection chooses the marked range instead of
// the stretch at the playback position.
void ZQLCocoaControlViewController::calculatePostProcessing(bool useSelection, bool computeMap, int64_t generation) {
  // Counts every pass begun; mDeliveredPasses counts those that got as far as handing over
  // results.
  ++mStartedPasses;
  const auto endpoint = std::make_shared<OfflineAudioEndpoint>();
  const auto node = std::make_shared<DetachedTerminatingNode>();
  const auto path = std::make_shared<DetachedSignalPath>(endpoint.get(), true, true, std::nullopt);
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    // Registered before any slow work, so that a request arriving during the setup already finds
    // something to cancel.
    mCurrentDetachedEndpoint = endpoint;
    // A request or the session's end that came after the caller's check found no pass to cancel
    // (they raise the counter before they look for it under this lock): the whole pass would run,
    // and the session's end waits for it.
    if (mCurrentPostProcessingCounter != generation) endpoint->CancelWithoutWaiting();
  }
  // Clears the handle when an exception leaves the function, for instance from RecordingSource
  // just below. On the normal path the handle has already been reset and this second reset changes
  // nothing.
  struct ClearEndpoint {
    ZQLCocoaControlViewController& self;
    ~ClearEndpoint() {
      std::lock_guard<std::mutex> lock(self.mPassMutex);
      self.mCurrentDetachedEndpoint.reset();
    }
  } clearEndpoint{*this};

  const auto estimator = std::make_shared<SoundLevelEstimator>(true);
  const auto visualization =
      computeMap ? std::make_shared<ZqSoundVisualization>(true, ZqSoundVisualization::ResolutionModeHigh) : nullptr;
  const std::shared_ptr<SeekableStreamGroupSource> source = RecordingSource(mFileResource);
  // The two handlers below refer to this mutex and the results by reference. Their connections are
  // declared after these locals and so are destroyed before them if an exception unwinds the
  // function.
  std::mutex resultMutex;
  std::shared_ptr<const IntensityPlot> keptPlot;
  std::vector<float> levels;
  ZqScopedConnection plotConnection;
  if (visualization) {
    plotConnection = visualization->ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot> plot, bool) {
      std::lock_guard<std::mutex> lock(resultMutex);
      // Each new plot replaces the one before, so the last plot of the range is the one shown.
      keptPlot = std::move(plot);
    });
  }
  ZqScopedConnection levelConnection = estimator->ConnectValueUpdateSignal([&](float) {
    // The signal's own value is ignored in favour of the unadjusted level. One entry is kept per
    // update, to be averaged at the end.
    const float level = estimator->GetSoundLevelUnadjusted();
    std::lock_guard<std::mutex> lock(resultMutex);
    levels.push_back(level);
  });

  // The pulse sensors at the position, one after the other.
  if (!source->GetInputStreamGroups().empty()) {
    const std::shared_ptr<BlockInputStream> sensorStream =
        source->GetInputStreamGroups().front()->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType);
    const std::shared_ptr<const SensorDescription> description =
        sensorStream ? sensorStream->GetSensorDescription() : nullptr;
    if (description) {
      for (const auto& sensor : description->GetSensors(ZqSensorType::ExternalInput)) {
        calculateSensorPostProcessing(sensor, source);
      }
    }
  }

  bool ran = false;
  // Starts as true, so a pass that never ran is treated like a cancelled one and delivers nothing.
  bool cancelled = true;
  std::vector<std::shared_ptr<FFTValueTransformer::FFTValueSet>> sets;
  const std::shared_ptr<const ArrayGroup> arrayGroup = source->GetArrayGroup();
  if (arrayGroup && arrayGroup->GetNumberOfArrayGroupElements() > 0) {
    // The synchronizer is a new one around the same source, which gives the detached graph its own
    // stage for aligning data.
    path->SetupGraph(StreamDataSynchronizer::Create({source}), *node);
    // Copies the beams of the live graph, so a focal point moved there must be set before the pass
    // is requested.
    if (mSignalPath && mSignalPath->GetSignalPath()) path->CloneBeamsFrom(mSignalPath->GetSignalPath());
    const std::shared_ptr<StreamGroupSource> detachedSource =
        path->GetDataSynchronizer()->GetSyncedSources().front().source;
    if (visualization) {
      visualization->SetupSoundVisualization(detachedSource, *endpoint, detachedSource->GetArrayGroup());
      // Takes over the live map's settings before its minimum plot time is read below, as that
      // time helps to set the range.
      visualization->CopyStatesFrom(mSoundVisualization);
    }
    const ZqWeightings::SoundPowerAverage average = mSoundVisualization->GetSoundPowerAverage();
    // The estimator gets Fast in place of Sum; the summing over the range is then done by
    // averaging its levels at the end.
    estimator->SetSoundPowerAveraging(average == ZqWeightings::Sum ? ZqWeightings::Fast : average);
    estimator->SetSoundWeighting(mSoundVisualization->GetSoundWeighting());
    estimator->SetupSoundLevel(detachedSource, arrayGroup);

    // The range: the marked one in the summing mode, else a window ending at the position.
    const double minimumSeconds =
        visualization ? static_cast<double>(visualization->GetMinimumTimeRequiredForOnePlotInSeconds()) : 0.0;
    const ZqTimeInterval minimum = ZqTimeInterval::Seconds(minimumSeconds);
    ZqTimestamp start;
    ZqTimestamp end;
    ZqTimeInterval fftInterval;
    if (useSelection) {
      {
        std::lock_guard<std::mutex> lock(mPassMutex);
        start = mSelectionStart;
        end = mSelectionEnd;
      }
      // A marked range shorter than one plot needs is lengthened at its end. With 0.3 s needed,
      // 4.0 to 4.1 s becomes 4.0 to 4.3 s; if the recording stops at 4.2 s, it becomes 3.9 to 4.2
      // s.
      if ((end - start).GetSeconds() < minimumSeconds) {
        end = start + minimum;
        if (source->GetEndPosition() < end) {
          end = source->GetEndPosition();
          start = end - minimum;
        }
      }
      // The interval covers the whole marked range, so one spectrum stands for all of it.
      fftInterval = end - start;
    } else {
      double weightingSeconds = 0.0;
      double constantSeconds = 0.0;
      // An average without a case here, such as Sum when useSelection is false, ends the pass by
      // exception.
      switch (average) {
        case ZqWeightings::Impulse:
          weightingSeconds = 1.5;
          constantSeconds = 0.035;
          break;
        case ZqWeightings::Fast:
          weightingSeconds = 0.125;
          constantSeconds = 0.125;
          break;
        case ZqWeightings::Slow:
          weightingSeconds = 1.0;
          constantSeconds = 1.0;
          break;
        default:
          throw std::runtime_error("Unable to return weighting time for current value");
      }
      // Twice the longer of the two times, but at least what one plot needs: Impulse gives 3 s,
      // Fast 0.25 s and Slow 2 s if the plot needs no more.
      const ZqTimeInterval window =
          ZqTimeInterval::Seconds(std::max(minimumSeconds, 2.0 * std::max(weightingSeconds, constantSeconds)));
      const ZqTimestamp sourceStart = source->GetStartPosition();
      const ZqTimestamp sourceEnd = source->GetEndPosition();
      const ZqTimestamp position = source->GetCurrentPosition();
      start = position - window;
      end = position;
      // Near the beginning the window moves forward instead of shrinking. At 0.1 s into a
      // recording starting at 0, Fast takes 0 to 0.25 s, which then reaches past the playback
      // position.
      if (start < sourceStart) {
        start = sourceStart;
        end = sourceStart + window;
        // A recording shorter than the window is taken whole.
        if (sourceEnd < end) end = sourceEnd;
      }
      // One time constant, cut off at the range's end. Fast at position 10 s has the range 9.75 to
      // 10 s and an interval of 0.125 s.
      fftInterval = std::min(start + ZqTimeInterval::Seconds(constantSeconds), end) - start;
    }
    // The spectrum of the first beam; a graph without beams has none, and its calculator (with
    // its threads) is not made. The graph's tear-down drops the beams: fft tells afterwards.
    std::optional<DetachedFFT> fft;
    if (path->BeamCount() > 0) {
      if (const auto output = path->GetBeams().begin()->second->GetOutputEffectNode()) {
        fft.emplace(fftInterval);
        // Placed ahead of the effects already in the beam's output, so the spectrum is taken
        // before they act.
        output->PrependAudioEffect(fft->Calculator());
      }
    }
    const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
    // Blocks until the range has been processed or the endpoint was cancelled, and returns whether
    // it was cancelled. That is why the handlers above may refer to local variables.
    cancelled = endpoint->RunEndpoint(*path, *node, start, end, [weak, computeMap](double fraction) {
      if (const auto self = weak.lock()) self->PostProgress(fraction, "Calculating...", computeMap);
    });
    ran = true;
    // Fetched while the graph still stands, and only for a complete run, so a cancelled pass does
    // not wait for spectra nobody will use.
    if (!cancelled && fft) sets = fft->ValueSets();
    estimator->TeardownSoundLevel();
    if (visualization) visualization->TeardownSoundVisualization();
    path->TerminateGraph();
    // The calculator's window, 0.95 of the interval, fits more than once into a range longer than
    // the interval (a window ending at the position spans twice the time constant): those sets are
    // expected and the first is the spectrum. Only more than the range holds is a fault.
    if (sets.size() > expectedFftValueSets((end - start).GetNanoSeconds(), fftInterval.GetNanoSeconds())) {
      ZqPrintError("Got a fft value set, even though we already had one");
    }
  }
  // Both signals are disconnected before the results are read.
  plotConnection = ZqScopedConnection();
  levelConnection = ZqScopedConnection();
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    mCurrentDetachedEndpoint.reset();
  }
  // Sent for cancelled and skipped passes too, so that the views' progress display reaches its end
  // in each case.
  PostProgress(1.0, "Done", computeMap);
  if (!ran || cancelled) {
    return;
  }
  std::lock_guard<std::mutex> lock(resultMutex);
  if (computeMap) {
    const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
    const auto layer = main ? main->GetPlottingControllerLayer() : nullptr;
    if (!keptPlot) {
      ZqPrintError("Post processing plot calculation did not produce any plot");
    } else if (layer) {
      // The layer gets a clone, since the kept plot is shared as const with the visualisation that
      // made it.
      layer->SetCustomPlot(keptPlot->Clone());
    }
  }
  if (sets.empty()) {
    ZqPrintError("Post processing fft calculation did not produce any fft valueset");
  } else if (mFFTValueTransformer) {
    // The first set covers the earliest window of the range; any later ones are left unused.
    mFFTValueTransformer->SetPrecalculatedValueSet(sets.front());
  }
  if (levels.empty()) {
    ZqPrintError("Post processing Sound level calculation did not produce any sound levels");
  } else {
    // A plain mean of the level values as they stand: 60, 62 and 64 give 62.
    float sum = 0.0f;
    for (const float level : levels) sum += level;
    if (mSoundLevelEstimator) mSoundLevelEstimator->SetCustomSoundLevel(sum / static_cast<float>(levels.size()));
  }
  // Also counted when a result was empty and only logged: it means the pass ran to its end without
  // being cancelled.
  ++mDeliveredPasses;
}

// Finds the decodable camera frame nearest to the playback position and gives it to the main view.
// Without a generation the lookup is not tied to a request and skips the check for a replacement.
// Throws, as RecordingSource does, when there is no single seekable recording.
void ZQLCocoaControlViewController::lookupClosestImageToCursorAndReplaceInCameraView(
    std::optional<int64_t> generation) {
  const std::shared_ptr<SeekableStreamGroupSource> source = RecordingSource(mFileResource);
  CameraView* camera = MainCameraView();
  if (camera == nullptr) {
    return;
  }
  const StreamIdentifier cameraStream = camera->GetSelectedCameraStreamIdentifier();
  std::shared_ptr<BlockInputStream> stream;
  // Searches every group for the stream the camera view has selected; the flag-like test after the
  // inner loop is needed because break leaves only that loop.
  for (const auto& group : source->GetInputStreamGroups()) {
    for (const auto& candidate : group->GetBlockInputStreams()) {
      if (candidate->GetStreamIdentifier() == cameraStream) {
        stream = candidate;
        break;
      }
    }
    if (stream) break;
  }
  if (!stream) {
    return;
  }
  const std::string format = stream->GetBlockInputStreamAttributes().Get("VideoFormat").GetString();
  // An H264 frame can depend on frames before it, so more material is read: at position 10 s, 9 to
  // 11 s for H264 and 9.75 to 10.25 s for other formats.
  const ZqTimeInterval window = ZqTimeInterval::Seconds(format == "H264" ? 2.0 : 0.5);
  const ZqTimestamp position = source->GetCurrentPosition();
  ZqTimestamp start = position - ZqTimeInterval(window.GetNanoSeconds() / 2);
  ZqTimestamp end = position + ZqTimeInterval(window.GetNanoSeconds() / 2);
  // At the end the window slides back with its length kept. With H264 at 10 s in a recording of
  // 10.2 s it becomes 8.2 to 10.2 s.
  if (source->GetEndPosition() < end) {
    end = source->GetEndPosition();
    start = end - window;
  }
  // Checked after the end, so the start is never before the recording, even when the recording is
  // shorter than the window.
  if (start < source->GetStartPosition()) {
    start = source->GetStartPosition();
    end = start + window;
  }
  const auto distance = [position](ZqTimestamp t) {
    const long long d = (t - position).GetNanoSeconds();
    return d < 0 ? -d : d;
  };
  // The first decodable frame always wins; of two equally near, the earlier delivered stays.
  std::optional<ZqTimestamp> best;
  std::shared_ptr<const RawRgbImage> image;
  const std::shared_ptr<StreamsSelection> selection = source->NewSelection({cameraStream}, start, end);
  bool replaced = false;
  {
    // From here on another thread can cancel the selection through mCurrentImageSelection.
    std::lock_guard<std::mutex> lock(mPassMutex);
    mCurrentImageSelection = selection;
    // As for the pass: a session's end that came after the caller's check found nothing to
    // cancel (it raises the counter before it looks under this lock).
    replaced = generation && mCurrentPostProcessingCounter != *generation;
  }
  struct ClearSelection {
    ZQLCocoaControlViewController& self;
    ~ClearSelection() {
      std::lock_guard<std::mutex> lock(self.mPassMutex);
      self.mCurrentImageSelection.reset();
    }
  } clearSelection{*this};
  // Cancelled outside the lock, and before the reading starts, so a replaced lookup does not go
  // through the stretch.
  if (replaced) selection->Cancel();
  selection->ProcessBlocks([&](StreamDataBlockPtr block) {
    // Only the camera's stream is selected; anything else is passed over.
    if (!block || !block->Is<VideoDataBlock>()) return;
    const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
    const std::shared_ptr<const RawRgbImage> frame = video->GetDataAs<RawRgbImage>();
    if (!frame) return;
    const ZqTimestamp t = video->GetSampleTimestamp();
    // The strict comparison keeps the first of two equal distances: with position 10.00 s, a frame
    // at 9.98 s stays when one at 10.02 s follows.
    if (!best || distance(t) < distance(*best)) {
      best = t;
      image = frame;
    }
  });
  // Without a decoded frame the image plane is given nothing.
  if (image) {
    if (const auto plane = camera->GetPrimaryCameraImagePlane()) plane->GiveFrameForDrawing(image);
  }
}

namespace {

// The sensor view's input of a pulse sensor: 1 or 2 (an id of 0 counts as 2).
int InputOf(const SensorDescription::SensorInstance& sensor) {
  const int id = sensor.sensorStream.instanceId;
  return id == 0 ? 2 : id;
}

// A new averager with the sensor's settings of the recording, none without them.
std::shared_ptr<SensorAverager> RecordingAveragerFor(const BlockInputStream& stream,
                                                     const SensorDescription::SensorInstance& sensor) {
  const ZqKeyValueList attributes = stream.GetBlockInputStreamAttributes();
  // A recording without stored sensor settings gives no averager, and the caller then skips the
  // sensor.
  if (!attributes.HasKey("SensorKeys")) return nullptr;
  for (const ZqValue& entry : attributes.Get("SensorKeys").GetValueList()) {
    const ZqKeyValueList& key = entry.GetKeyValueList();
    // Compares the id as recorded, so an id of 0 matches an entry with 0 and not one with 2. The
    // first match is used.
    if (key.Get("SensorId").GetInt() != static_cast<long long>(sensor.sensorStream.instanceId)) continue;
    return RpmAverager::Create(key.Get("SensorPulsesPerRound").GetDouble(),
                               key.Get("SensorPulsesAverageTime").GetDouble(), key.Get("SensorType").GetString());
  }
  return nullptr;
}

// The session's averager of the array's sensor; none without a sensor resource or without an
// averager of that sensor there.
std::shared_ptr<SensorAverager> SessionAveragerFor(
    Session* session, const std::string& serial,
    const std::shared_ptr<const SensorDescription::SensorInstance>& sensor) {
  if (!session) return nullptr;
  std::shared_ptr<SensorSessionResource> sensors;
  try {
    sensors = session->GetSessionResource<SensorSessionResource>();
  } catch (const std::invalid_argument&) {
    return nullptr;  // a session without one
  }
  if (!sensors) return nullptr;
  // Only out_of_range means "not averaged there". Other exceptions pass through and end the whole
  // pass in RunPostProcessing.
  try {
    return sensors->GetSensorAveragerFor(serial, sensor);
  } catch (const std::out_of_range&) {
    return nullptr;  // the array is known, the sensor is not averaged there
  }
}

}  // namespace

// Feeds the sensor blocks just before the playback position into a private averager and shows its
// reading. It runs before the sound part of the pass and blocks until the blocks are read.
void ZQLCocoaControlViewController::calculateSensorPostProcessing(
    const std::shared_ptr<const SensorDescription::SensorInstance>& sensor,
    const std::shared_ptr<StreamGroupSource>& source) {
  const auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(source);
  if (!sensor || !seekable || seekable->GetInputStreamGroups().empty()) {
    return;
  }
  const std::shared_ptr<InputStreamGroup> group = seekable->GetInputStreamGroups().front();
  // The array the sensor belongs to; a group without it is a broken recording.
  const std::string serial = group->GetInputStreamGroupAttributes().Get("ArraySerial").GetString();
  const std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType(SensorDataBlock::kStreamType);
  if (!stream) {
    return;
  }
  // A private averager of the session's kind and settings for the sensor, so that the session's
  // own keeps its readings; the recording's settings where the session has none.
  const std::shared_ptr<SensorAverager> live = SessionAveragerFor(mSession.get(), serial, sensor);
  const std::shared_ptr<SensorAverager> averager =
      live ? std::shared_ptr<SensorAverager>(live->Clone()) : RecordingAveragerFor(*stream, *sensor);
  if (!averager) {
    ZqPrintMessage("No averager for sensor %d of array %s", static_cast<int>(sensor->sensorStream.instanceId),
                   serial.c_str());
    return;
  }
  const ZqTimestamp end = seekable->GetCurrentPosition();
  // The stretch has the averager's own length and ends at the position, cut off at the start: 5 s
  // of averaging at position 3 s reads 0 to 3 s.
  const ZqTimestamp start = std::max(seekable->GetStartPosition(), end - averager->GetSecondsToAverage());
  // At the very beginning there is nothing to average. Returning before the processing state is
  // set keeps the view from being left in it.
  if (!(start < end)) {
    return;
  }
  const int input = InputOf(*sensor);
  if (sensorViewController) sensorViewController->setSensorInProcessingState(input);
  seekable->NewSelection({stream->GetStreamIdentifier()}, start, end)->ProcessBlocks([&](StreamDataBlockPtr block) {
    if (!block || !block->Is<SensorDataBlock>()) return;
    const auto values = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
    // The reading is cut to a whole number and passed on with its block's timestamp.
    averager->NewDataReceived(static_cast<long long>(values->GetValue(sensor, true)), block->GetSampleTimestamp());
  });
  // Shows the value under the same input number that was put into the processing state above.
  if (sensorViewController) sensorViewController->setSensorValue(averager->GetValue(), input);
}

// Stores the flag and greys out the matching controls. It neither stops a running pass nor starts
// one; the next request acts on the new flag.
void ZQLCocoaControlViewController::setDisablePostprocessing(bool disable) {
  mDisablePostprocessing = disable;
  for (ZQLSliderView* slider : {temperatureSlider, distanceSlider}) {
    if (slider != nullptr) slider->setEnabled(!disablePostprocessing());
  }
  for (ZQLTextFieldView* field : {distanceLabel, temperatureLabel}) {
    if (field != nullptr) field->setEnabled(!disablePostprocessing());
  }
  if (mPlotterController && mPlotterController->frequencySlider) {
    mPlotterController->frequencySlider->setEnabled(!disablePostprocessing());
  }
}
