/*
 * Carries spectrum sets to the plot view and keeps the view in step with the display modes, the
 * tracked equalizer and the post-processing progress. A set goes into a single waiting slot; a
 * task posted to the main queue takes it out, makes it the active set and builds a curve that
 * replaces those in the view. Mode changes send the active set down the same route, because a
 * curve holds the modes it was built with. Separate mutexes guard the waiting set with its
 * generation counter, the active set and the progress. Tasks hold the controller weakly, so queued
 * work does not keep it alive.
 */
#include <shell/listening/ZQLSpectrumPlotController.h>

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <zqf/image/RawRgbImage.h>

#include <QLabel>

#include <cmath>
#include <cstdio>

ZQLSpectrumPlotController::~ZQLSpectrumPlotController() = default;

// A null set also empties the waiting slot, so updates already queued find nothing to draw; the
// active set stays as it was.
void ZQLSpectrumPlotController::frequencyPlotDataUpdated(std::shared_ptr<const ValueSet> set) {
  const bool empty = !set;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mLatestValueMutex);
    mLatestValueSet = std::move(set);
    // Read under the same lock as the store, which ties the posted update to the session in which
    // the set arrived.
    generation = mGeneration;
  }
  // Posted outside the lock: without a main queue the update runs at once. One post per set;
  // the first to run takes the newest set, the others find the slot empty.
  if (empty) {
    reset();
  } else {
    PostUpdate(generation);
  }
}

void ZQLSpectrumPlotController::PostUpdate(uint64_t generation) {
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, generation] {
    if (const auto self = weak.lock()) self->UpdateOnMainThread(generation);
  });
}

// Moves the waiting set to the active slot and returns it, or returns null if the session was
// cleared or an earlier task took the set. The two mutexes are locked one after the other and not
// nested, so there is no lock order to keep.
std::shared_ptr<const ZQLSpectrumPlotController::ValueSet> ZQLSpectrumPlotController::TakeLatest(uint64_t generation) {
  std::shared_ptr<const ValueSet> set;
  {
    std::lock_guard<std::mutex> lock(mLatestValueMutex);
    // A set posted before the session was cleared is not drawn.
    if (generation != mGeneration) return nullptr;
    // Emptying the slot makes the remaining tasks return early: three sets that arrive before the
    // main queue gets to run cost one redraw.
    set = std::move(mLatestValueSet);
    mLatestValueSet.reset();
  }
  if (!set) return nullptr;
  std::lock_guard<std::mutex> lock(mActiveValueMutex);
  mActiveValueSet = set;
  return set;
}

void ZQLSpectrumPlotController::UpdateOnMainThread(uint64_t generation) {
  const std::shared_ptr<const ValueSet> set = TakeLatest(generation);
  if (!set) return;
  // A failure stays inside the label update, so the curve below is still built and drawn.
  try {
    const auto resolution = static_cast<float>(set->GetFrequencyResolution());
    if (resolution != mLastFrequencyRes) {
      mLastFrequencyRes = resolution;
      char text[64];
      std::snprintf(text, sizeof text, "Resolution: %.2f Hz", resolution);
      if (plotResolutionLabel) plotResolutionLabel->setText(text);
    }
  } catch (const std::exception&) {
    // A set without a sample rate has no resolution to show.
  }
  auto curve = std::make_shared<ZQLFFTPlotCurve>(set, mWeigthingMode);
  curve->renderingMode = mCurveRenderingMode;
  curve->frequencyMode = mCurveFrequencyMode;
  if (!plotView) return;
  // Replaces rather than adds, so after an update the view's first and last curve are the same
  // one.
  plotView->clearPlots();
  plotView->appendPlot(std::move(curve));
}

// Without an active set this passes null and so clears the view.
void ZQLSpectrumPlotController::Redeliver() { frequencyPlotDataUpdated(activeValueSet()); }

std::shared_ptr<const ZQLSpectrumPlotController::ValueSet> ZQLSpectrumPlotController::activeValueSet() const {
  std::lock_guard<std::mutex> lock(mActiveValueMutex);
  return mActiveValueSet;
}

// Clears the drawing only; the active set is kept, so a later mode change draws it again.
void ZQLSpectrumPlotController::reset() {
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak] {
    const auto self = weak.lock();
    if (self && self->plotView) self->plotView->clearPlots();
  });
}

void ZQLSpectrumPlotController::clearSession() {
  {
    std::lock_guard<std::mutex> lock(mLatestValueMutex);
    // Tasks posted earlier carry the old number: one posted with 4 finds 5 here and leaves even a
    // newly waiting set alone, which then goes to the task posted for it.
    ++mGeneration;
    mLatestValueSet.reset();
  }
  {
    std::lock_guard<std::mutex> lock(mActiveValueMutex);
    mActiveValueSet.reset();
  }
  // The view is called directly instead of through the queue, so this has to run on the main
  // thread, as Qt requires for widgets.
  if (plotView) plotView->clearPlots();
}

void ZQLSpectrumPlotController::setRenderingMode(uint64_t mode) {
  mCurveRenderingMode = mode;
  Redeliver();
}

void ZQLSpectrumPlotController::setFrequencyMode(uint64_t mode) {
  mCurveFrequencyMode = mode;
  Redeliver();
}

// The box is swapped only when Pascal mode is entered or left. A change between two other modes
// keeps the current box, along with any vertical drag already applied to it.
void ZQLSpectrumPlotController::setWeightingMode(uint64_t mode) {
  const bool wasPascal = mWeigthingMode == Pascal;
  const bool isPascal = mode == Pascal;
  if (!wasPascal && isPascal) {
    auto box = std::make_shared<ZQLPascalFrequencyPlotBox>();
    box->setValueRange(2e-8, 0.02);
    box->setDragMinValue(3e-9);
    box->setDragMaxValue(40.0);
    box->setValueLineSpacing(10.0);
    box->setFrequencyRange(22.0, 22720.0);
    if (plotView) plotView->setPlotBox(std::move(box));
  } else if (wasPascal && !isPascal) {
    if (plotView) plotView->setPlotBox(ZQLSpectrumPlotView::DefaultPlotBox());
  }
  // Stored before Redeliver(), because the update reads it while building the curve, and without a
  // main queue that happens inside the call.
  mWeigthingMode = mode;
  Redeliver();
}

void ZQLSpectrumPlotController::setEqConfigToTrack(std::shared_ptr<ParametricEqualizerConfig> config,
                                                   AudioEndpoint* endpoint) {
  mEqConfig = std::move(config);
  // Dropped first, so that a null config leaves no connection behind and changes to the earlier
  // config no longer arrive.
  mEqChangedConnection = ZqScopedConnection();
  if (mEqConfig) {
    const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
    mEqChangedConnection =
        mEqConfig->ConnectToConfigChangedSignal([weak](std::shared_ptr<const ParametricEqualizerConfig> changed) {
          if (const auto self = weak.lock()) self->eqConfigChanged(std::move(changed));
        });
  }
  mAudioEndpoint = endpoint;
  // The signal covers later changes; this call brings the view in line with the filters as they
  // are now, or clears the selection for a null config.
  eqConfigChanged(mEqConfig);
}

// The band between the two cutoffs becomes the view's selection: a highpass at 100 Hz and a
// lowpass at 1000 Hz select 100 to 1000. Both filters must be present and enabled, as one cutoff
// alone gives no range. The cutoffs are read on the calling thread and copied into the task, which
// does not touch the config.
void ZQLSpectrumPlotController::eqConfigChanged(std::shared_ptr<const ParametricEqualizerConfig> config) {
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  bool selected = false;
  double from = 0.0;
  double to = 0.0;
  if (config && config->GetHighpassFilter() && config->GetLowpassFilter() && config->GetHighpassFilter()->IsEnabled() &&
      config->GetLowpassFilter()->IsEnabled()) {
    selected = true;
    from = config->GetHighpassFilter()->GetCutoffFrequency();
    to = config->GetLowpassFilter()->GetCutoffFrequency();
  }
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, selected, from, to] {
    const auto self = weak.lock();
    if (!self || !self->plotView) return;
    if (selected) {
      self->plotView->setFrequencySelectionFrom(from, to);
    } else {
      self->plotView->clearFrequencySelection();
    }
  });
}

// Rows pair a frequency in hertz with a level. In the band modes they come from the view's first
// curve, so without a view there are none; otherwise they come straight from the active set, one
// row per bin.
std::vector<std::pair<float, float>> ZQLSpectrumPlotController::getCurrentPlotData() const {
  std::vector<std::pair<float, float>> rows;
  const std::shared_ptr<const ValueSet> set = activeValueSet();
  if (!set) return rows;
  const uint64_t rendering = mCurveRenderingMode;
  if (rendering == ThirdOctaveBands || rendering == OctaveBands) {
    if (!plotView) return rows;
    // Every band in both tables overlaps 20 to 20000 Hz at least partly, so a drawn curve gives 10
    // rows in octave mode and 30 in third-octave mode.
    const ZQLSpectrumPaths::Bands bands = plotView->calculateFrequencyAndDecibelValueFromFrequency(20.0, 20000.0);
    for (size_t i = 0; i < bands.frequencies.size(); ++i) {
      rows.emplace_back(static_cast<float>(bands.frequencies[i]), static_cast<float>(bands.values[i]));
    }
    return rows;
  }
  const uint64_t weighting = mWeigthingMode;
  const ValueSet::Data data = ZQLFFTPlotCurve::DataOfWeighting(*set, weighting);
  rows.reserve(data.values.size());
  for (size_t i = 0; i < data.values.size(); ++i) {
    // Bins count up from 0 Hz: at a resolution of 2.5 Hz, bin 3 is 7.5 Hz.
    const auto frequency = static_cast<float>(static_cast<double>(i) * data.frequencyResolutionHz);
    const float value = weighting == Pascal ? data.values[i] : ZQLFFTPlotCurve::DecibelOf(data.values[i]);
    rows.emplace_back(frequency, value);
  }
  return rows;
}

std::shared_ptr<RawRgbImage> ZQLSpectrumPlotController::getFFTSnapshot() const {
  return plotView ? plotView->snapshot() : nullptr;
}

void ZQLSpectrumPlotController::progressUpdatedOnCalculatingPostProcessingFFT(double fraction,
                                                                              const std::string& message) {
  {
    // The scope must end before progressText(), which locks the same mutex; a std::mutex cannot be
    // locked again by the thread that holds it.
    std::lock_guard<std::mutex> lock(mProgressMutex);
    mProgress = fraction;
    mProgressMessage = message;
  }
  // Below 1 the plot is dimmed. From 1 on the dimming ends and progressText() returns an empty
  // string, which takes the message away.
  const bool dimmed = fraction < 1.0;
  const std::string text = progressText();
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, dimmed, text] {
    const auto self = weak.lock();
    if (!self || !self->plotView) return;
    self->plotView->setDimmed(dimmed);
    self->plotView->setMessage(text);
  });
}

std::pair<double, std::string> ZQLSpectrumPlotController::postProcessingProgress() const {
  std::lock_guard<std::mutex> lock(mProgressMutex);
  return {mProgress, mProgressMessage};
}

std::string ZQLSpectrumPlotController::progressText() const {
  const auto [fraction, message] = postProcessingProgress();
  if (fraction >= 1.0) return {};
  char text[256];
  // A fraction of 0.256 is shown as 25.6 %. A message too long for the buffer is cut short but
  // still terminated.
  std::snprintf(text, sizeof text, "%s (%.1f %%)", message.c_str(), 100.0 * fraction);
  return text;
}

void ZQLSpectrumPlotController::setDisableEvents(bool disable) {
  mDisableEvents = disable;
  if (plotView) plotView->setDisableEvents(disable);
}

void ZQLMeasuremntSpectrumPlotController::awakeFromNib() {
  if (!plotView) return;
  const std::weak_ptr<ZQLSpectrumPlotController> weak = weak_from_this();
  // The reverse of eqConfigChanged(): the lower end of a clicked range becomes the highpass
  // cutoff, the upper end the lowpass cutoff. The weak pointer keeps the callback stored in the
  // view from holding the controller alive.
  plotView->setFrequencyClickedCallback([weak](std::shared_ptr<ZQLPlotCurve> curve, double lower, double upper) {
    const auto self = weak.lock();
    const std::shared_ptr<ParametricEqualizerConfig> config = self ? self->eqConfig() : nullptr;
    // A click that hits no curve arrives with a null curve and leaves the filters as they are.
    if (!config || !curve) return;
    config->GetHighpassFilter()->SetCutoffFrequency(static_cast<float>(lower));
    config->GetLowpassFilter()->SetCutoffFrequency(static_cast<float>(upper));
  });
}
