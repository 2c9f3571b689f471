/*
 * Turns the beamforming plots of a visualisation into decibel maps and hands them, with the level
 * range, frequency axis and suppression point that go with them, to the plot layers connected to
 * its signal. The visualisation's signals enter through slots wrapped by a gate, so that teardown
 * can wait for calls still running on other threads. A plot goes from PlotReady or SetCustomPlot
 * through DispatchPlot, which converts, enlarges and measures it, to PublishPlot. Two plain
 * mutexes guard the shared state: the plot mutex for the latest plot and each firing of the plot
 * signal, the state mutex for the remaining values. Where both are needed, the plot mutex is taken
 * first. Calls into the visualisation and the view are made without the state mutex, because their
 * signals can lead back into slots that lock it.
 */
#include <core/view/plot/PlottingControllerLayer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/SubarrayConfiguration.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/plot/PlottingProjection.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqStatistics.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

// Read as plot_contours::ColourAt does, the five entries lie at 0, 0.25, 0.5, 0.75 and 1. A
// position of 0.125 gives the even mix of the first two: 0, 0.6, 0.9 with alpha 0.6.
const PlottingControllerLayer::Colours PlottingControllerLayer::kDefaultContourColours = {{0.0f, 0.2f, 0.8f, 0.5f},
                                                                                          {0.0f, 1.0f, 1.0f, 0.7f},
                                                                                          {1.0f, 1.0f, 0.0f, 0.7f},
                                                                                          {1.0f, 0.5f, 0.0f, 0.7f},
                                                                                          {1.0f, 0.0f, 0.0f, 0.8f}};
// The first entry has alpha 0, so the map fades in from nothing at position 0 to half opacity at
// 0.25 instead of starting with a visible edge.
const PlottingControllerLayer::Colours PlottingControllerLayer::kDefaultHeatColours = {{0.0f, 0.2f, 0.8f, 0.0f},
                                                                                       {0.0f, 1.0f, 1.0f, 0.5f},
                                                                                       {1.0f, 1.0f, 0.0f, 0.5f},
                                                                                       {1.0f, 0.5f, 0.0f, 0.5f},
                                                                                       {1.0f, 0.0f, 0.0f, 0.7f}};

namespace {

// The selection is kept at least this wide when its top is moved down to the frequency axis.
constexpr float kMinimumSelectionWidthHz = 300.0f;
// Lower limit of the frequency axis, also used where a subarray reports -1 as its lowest usable
// frequency.
constexpr float kLowestFrequencyHz = 20.0f;

}  // namespace

// Counts a slot call in, or refuses it once the gate is closed. The mutex is held only for the
// count and not while the slot runs, so a slot may set off a signal that enters the gate again on
// the same thread.
bool PlottingControllerLayer::SlotGate::Enter() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mClosed) {
    return false;
  }
  ++mRunning;
  return true;
}

void PlottingControllerLayer::SlotGate::Leave() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The notification is sent with the mutex held, so the waiting thread cannot return, and go on
  // to destroy the gate, before notify_all has finished.
  if (--mRunning == 0) {
    mIdle.notify_all();
  }
}

// Closing and checking the count happen under one lock: a call either entered before and is waited
// for, or is refused. It must not be called from inside a guarded slot, which would wait for
// itself.
void PlottingControllerLayer::SlotGate::CloseAndWait() {
  std::unique_lock<std::mutex> lock(mMutex);
  mClosed = true;
  mIdle.wait(lock, [this] { return mRunning == 0; });
}

// Holds a place in the gate for the length of one slot call. The place is given back on an
// exception too; otherwise the count would never return to zero and CloseAndWait would block for
// good.
class PlottingControllerLayer::SlotScope {
 public:
  explicit SlotScope(SlotGate& gate) : mGate(gate), mEntered(gate.Enter()) {}
  ~SlotScope() {
    // A refused call was not counted, so it must not count down.
    if (mEntered) mGate.Leave();
  }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;
  explicit operator bool() const { return mEntered; }

 private:
  SlotGate& mGate;
  const bool mEntered;
};

// Wraps a slot so that it runs only while the gate is open; a call that arrives after closing does
// nothing. Slots that reach into this object through a signal of the visualisation need this
// wrapper, since disconnecting alone does not wait for a call already under way on another thread.
template <typename Slot>
auto PlottingControllerLayer::Guarded(Slot slot) {
  return [this, slot = std::move(slot)](auto&&... args) {
    const SlotScope scope(mGate);
    if (scope) {
      slot(std::forward<decltype(args)>(args)...);
    }
  };
}

// Empty colour lists select the defaults. Without a visualisation the object still registers as
// layer and observer, but connects no slots, and the later steps are skipped.
PlottingControllerLayer::PlottingControllerLayer(CameraView& view, std::shared_ptr<ZqSoundVisualization> visualization,
                                                 Colours contourColours, Colours heatColours)
    : mCameraView(view),
      mVisualization(std::move(visualization)),
      mContourColours(contourColours.empty() ? kDefaultContourColours : std::move(contourColours)),
      mHeatColours(heatColours.empty() ? kDefaultHeatColours : std::move(heatColours)) {
  mCameraView.AddVideoQuadObserver(*this);
  mCameraView.RegistrerLayer(*this, GetId());
  if (!mVisualization) {
    return;
  }
  ReadSettings();
  ConnectSlots();
  // No plot has arrived yet, so this sets the mode and tells the visualisation, but leaves the
  // point unplaced. It locks the state mutex itself and so has to run before the lock below.
  SelectSourceSuppressionValue(
      mVisualization->GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ? Off
                                                                                                            : Disabled);
  std::lock_guard<std::mutex> lock(mStateMutex);
  // In automatic mode the range comes from the statistics of the first plot; a manual range has no
  // such later step and is taken over here.
  if (!mSettings.dynamics.automaticFromTop) {
    mDbLow = static_cast<float>(mSettings.dynamics.manualStart);
    mDbHigh = static_cast<float>(mSettings.dynamics.manualEnd);
  }
}

// The slots are shut off before anything else is undone, so that none of them runs on a
// half-destroyed object.
PlottingControllerLayer::~PlottingControllerLayer() {
  if (!mConnections.empty()) {
    TakeDown();
  }
  mCameraView.RemoveVideoQuadObserver(*this);
  try {
    // The id may meanwhile belong to another layer, which must stay on the view; only this
    // object's own registration is removed.
    if (mCameraView.GetLayer(GetId()) == this) {
      mCameraView.DeleteLayer(GetId());
    }
  } catch (const std::range_error&) {
    // Another layer took the id and went.
  }
}

// Collects the settings in a local copy without holding the state mutex, then swaps them in as a
// whole, so that another thread sees either the old set or the new one and no mixture.
void PlottingControllerLayer::ReadSettings() {
  Settings settings;
  settings.mode = mVisualization->GetVisualizationMode();
  try {
    settings.dynamics = mVisualization->GetPlotDynamicSettingsIndB();
  } catch (const std::out_of_range&) {
    // A mode without dynamics keeps the defaults.
  }
  settings.contours = mVisualization->GetContoursOn();
  settings.meanAsReference = mVisualization->GetUseMeanAsReference();
  settings.powerAverage = mVisualization->GetSoundPowerAverage();
  std::lock_guard<std::mutex> lock(mStateMutex);
  mSettings = settings;
}

void PlottingControllerLayer::ConnectSlots() {
  using Mode = ZqSoundVisualization::VisualizationMode;
  using Dynamics = ZqSoundVisualization::SoundDynamicControl;
  mConnections.push_back(mVisualization->ConnectToPlotReady(
      Guarded([this](std::shared_ptr<const IntensityPlot> plot, bool geometryChanged) {
        PlotReady(std::move(plot), geometryChanged);
      })));
  mConnections.push_back(mVisualization->ConnectToVisualizationModeChanged(
      Guarded([this](const Mode& mode) { VisualizationModeChanged(mode); })));
  mConnections.push_back(mVisualization->ConnectToPlotDynamicSettingsChanged(
      Guarded([this](const Dynamics& settings) { DynamicSettingsChanged(settings); })));
  mConnections.push_back(mVisualization->ConnectToContoursOnChanged(Guarded([this](bool on) {
    {
      // The inner scope ends the state lock before PublishPlot takes the plot mutex. DispatchPlot
      // takes the two in the opposite order, so holding on here could deadlock against it.
      std::lock_guard<std::mutex> lock(mStateMutex);
      mSettings.contours = on;
    }
    PublishPlot();
  })));
  mConnections.push_back(mVisualization->ConnectToFrequencySelectionChanged(
      Guarded([this](std::pair<float, float>) { UpdateMaxMinFrequency(); })));
  mConnections.push_back(mVisualization->ConnectToEraserPointChanged(
      Guarded([this](bool active, ZqPoint2<float> point) { EraserPointChanged(active, point); })));
  mConnections.push_back(mVisualization->ConnectToPlottingQuadChanged(
      Guarded([this](ZqQuad3<float> quad) { PlottingQuadChanged(quad); })));
  // The plot thread reads these two settings from the layer's copy, never from the visualisation.
  mConnections.push_back(mVisualization->ConnectToUseMeanAsReferenceChanged(Guarded([this](bool useMean) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSettings.meanAsReference = useMean;
  })));
  mConnections.push_back(
      mVisualization->ConnectToSoundPowerAverageChanged(Guarded([this](const ZqWeightings::SoundPowerAverage& average) {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mSettings.powerAverage = average;
      })));
}

// Disconnecting first stops new calls; the gate then deals with those that had already started.
// After this the gate stays closed, so slots connected through Guarded later would do nothing.
void PlottingControllerLayer::TakeDown() {
  mConnections.clear();
  mGate.CloseAndWait();
}

// The selectors read the visualisation's settings on every call: without one they stay
// uninitialised, draw nothing and take nothing.

void PlottingControllerLayer::GLInit(OpenGlView& view) {
  mOpenGlView = &view;
  if (mVisualization) {
    selectors.GLInit(view);
  }
}

void PlottingControllerLayer::GLDestroy() {
  selectors.GLDestroy();
  mOpenGlView = nullptr;
}

// The flag does two jobs: it asks for a new layout of the controls, and it makes
// UpdatePlotterRectangle keep the suppression point at its relative place in the quad.
void PlottingControllerLayer::GLViewSizeUpdated(ZqSize2<float> size) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mRelayoutNeeded = true;
  }
  if (mVisualization) {
    selectors.GLViewSizeUpdated(size);
  }
}

void PlottingControllerLayer::GLDraw() {
  if (!mVisualization) {
    // There are no controls to lay out, so the flag is used up here; left set, it would make each
    // later quad change look like a resize.
    TakeRelayoutNeeded();
    return;
  }
  // A relayout that is due waits for the next drawing of the controls.
  if (!mControlsShown) {
    return;
  }
  selectors.GLDraw();
}

// Like the other mouse handlers, returns false without asking the selectors when there is no
// visualisation or the controls are hidden, so hidden controls take no input.
bool PlottingControllerLayer::HandleMousePressed(MouseButton button, int x, int y) {
  return mVisualization && mControlsShown && selectors.HandleMousePressed(button, x, y);
}

bool PlottingControllerLayer::HandleMouseReleased(MouseButton button, int x, int y) {
  return mVisualization && mControlsShown && selectors.HandleMouseReleased(button, x, y);
}

bool PlottingControllerLayer::HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) {
  return mVisualization && mControlsShown && selectors.HandleMouseDragged(button, x, y, downX, downY);
}

bool PlottingControllerLayer::HandleMouseScroll(MouseScrollDirection direction, int x, int y) {
  return mVisualization && mControlsShown && selectors.HandleMouseScroll(direction, x, y);
}

// Reads and clears the flag in one step under the lock, so a request set by another thread at the
// same moment is not lost.
bool PlottingControllerLayer::TakeRelayoutNeeded() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return std::exchange(mRelayoutNeeded, false);
}

void PlottingControllerLayer::PreferencesRequested() { mPreferencesSignal(); }

// Drops the plot before choosing the suppression mode, so that the point is not placed from old
// data. The placed mark is then cleared, and the next choice of a mode other than Off looks for
// the loudest spot again. Connected plot layers are not told here.
void PlottingControllerLayer::ResetLayer() {
  {
    std::lock_guard<std::mutex> lock(mPlotMutex);
    mLatestPlot.reset();
  }
  ZqSoundVisualization::VisualizationMode mode;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mode = mSettings.mode;
  }
  SelectSourceSuppressionValue(mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ? Off : Disabled);
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSuppressionPointPlaced = false;
  }
  // The pointer is read once into a local, so the null check and the call use the same value.
  if (OpenGlView* view = mOpenGlView) {
    view->RequestRedraw();
  }
}

void PlottingControllerLayer::VideoQuadUpdated(ZqQuad3<float> quad) { UpdatePlotterRectangle(quad); }

void PlottingControllerLayer::UpdateTrackingArea() { throw std::runtime_error(kTrackingAreaNotImplemented); }

// Plot path.

void PlottingControllerLayer::PlotReady(std::shared_ptr<const IntensityPlot> plot, bool) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // With the average set to Sum, plots from the visualisation are dropped; only those given
    // through SetCustomPlot reach the layers.
    if (mSettings.powerAverage == ZqWeightings::Sum) {
      return;
    }
  }
  if (!plot) {
    return;
  }
  try {
    // DispatchPlot overwrites the values with decibels, so it gets a clone; the received plot is
    // const and may be shared with other receivers.
    DispatchPlot(plot->Clone());
  } catch (const std::exception& error) {
    ZqPrintError("%s: %s",
                 "virtual void PlottingControllerLayer::PlotReady(std::shared_ptr<const IntensityPlot>, bool)",
                 error.what());
  }
}

// The plot is converted in place: the caller hands over linear values, finds decibels in its
// object afterwards, and must not pass the same object twice.
void PlottingControllerLayer::SetCustomPlot(std::shared_ptr<IntensityPlot> plot) { DispatchPlot(std::move(plot)); }

// Ten times the logarithm relative to 1e-12: a value of 1e-12 gives 0 dB and 1e-6 gives 60 dB.
// Zero and negative values are raised to FLT_MIN first, which gives about -259 dB instead of minus
// infinity or NaN.
float PlottingControllerLayer::GetDbaValue(float value) {
  return 10.0f * std::log10(std::max(value, FLT_MIN)) + 120.0f;
}

void PlottingControllerLayer::DispatchPlot(std::shared_ptr<IntensityPlot> plot) {
  // A plot without points has nothing to show and no enlargement.
  if (!plot || plot->NumberOfPlotPoints() <= 0) {
    return;
  }
  float* values = plot->PlotDataPtr();
  const int count = plot->NumberOfPlotPoints();
  for (int i = 0; i < count; ++i) {
    const float value = values[i];
    // Zero and NaN mark points without a level and become 0 dB; through GetDbaValue a zero would
    // become about -259 dB and pull the mean far down.
    values[i] = (value == 0.0f || std::isnan(value)) ? 0.0f : GetDbaValue(value);
  }
  bool automatic;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    automatic = mSettings.dynamics.automaticFromTop;
  }
  {
    std::lock_guard<std::mutex> lock(mPlotMutex);
    // A plot larger than the display keeps its size.
    const int factor = std::max(1, static_cast<int>(std::sqrt(kDisplayedPoints / static_cast<double>(count))));
    mLatestPlot = IntensityPlot::InterpolatePlot(*plot, factor);
    // The range is updated before the plot is published, so that layers reading GetDbLow and
    // GetDbHigh in their slot find the range of this plot.
    if (automatic) {
      CalculateStatisticsForPlot(mLatestPlot);
    }
  }
  PublishPlot();
}

// Fires the signal with the plot mutex held, which keeps plots in order and lets WaitForPublishing
// work. A connected slot may call the getters of the state, but not GetLatestPlot, SetCustomPlot
// or WaitForPublishing, which would lock the same mutex again. The plot may be null, for instance
// when the contours are switched before the first plot.
void PlottingControllerLayer::PublishPlot() {
  std::lock_guard<std::mutex> lock(mPlotMutex);
  mPlotSignal(std::shared_ptr<const IntensityPlot>(mLatestPlot));
  // A new map sets the view's pace: the picture's and the beams' changes meanwhile join its frame.
  if (OpenGlView* view = mCameraView.GetOpenGlView()) {
    view->RequestPacedRedraw();
  }
}

// Taking the mutex and releasing it at once returns only after a firing under way has ended. It
// does not hold off later firings, so the caller disconnects its slot first.
void PlottingControllerLayer::WaitForPublishing() { std::lock_guard<std::mutex> lock(mPlotMutex); }

ZqScopedConnection PlottingControllerLayer::ConnectToPlotSignal(std::function<PlotSignature> slot) {
  return ZqScopedConnection::Create(mPlotSignal.connect(std::move(slot)));
}

ZqScopedConnection PlottingControllerLayer::ConnectToPreferencesSignal(std::function<void()> slot) {
  return ZqScopedConnection::Create(mPreferencesSignal.connect(std::move(slot)));
}

// The returned pointer keeps the plot alive after the lock is gone. DispatchPlot finishes the
// conversion to decibels before it sets the pointer, and a newer plot replaces the pointer, not
// the values.
std::shared_ptr<const IntensityPlot> PlottingControllerLayer::GetLatestPlot() const {
  std::lock_guard<std::mutex> lock(mPlotMutex);
  return mLatestPlot;
}

std::shared_ptr<const IntensityPlot> PlottingControllerLayer::GetLatestPlot() {
  return std::as_const(*this).GetLatestPlot();
}

// Takes the state mutex itself. Callers may hold the plot mutex, as DispatchPlot does, but not the
// state mutex.
void PlottingControllerLayer::CalculateStatisticsForPlot(std::shared_ptr<IntensityPlot> plot) {
  if (!plot || plot->NumberOfPlotPoints() <= 0) {
    return;
  }
  const ZqMath::FloatDataStatistics statistics = ZqMath::ZqStatistics::CalculateStatisticsForFloatData(
      plot->PlotDataPtr(), plot->NumberOfPlotPoints(), false, false);
  std::lock_guard<std::mutex> lock(mStateMutex);
  // The cap keeps one extreme value from pushing the automatic range above kMaximumLevelDb.
  // Maximum and mean are stored, so that a change of settings can work out the range again without
  // going through the plot.
  mPlotMaximum = std::min(statistics.max, kMaximumLevelDb);
  mPlotMean = statistics.mean;
  AutomaticRange(mPlotMaximum, mPlotMean, mSettings);
}

void PlottingControllerLayer::UpdateUpperAndLowerThresholdInAuto() {
  std::lock_guard<std::mutex> lock(mStateMutex);
  AutomaticRange(mPlotMaximum, mPlotMean, mSettings);
}

// With the state mutex held.
void PlottingControllerLayer::AutomaticRange(float maximum, float mean, const Settings& settings) {
  const double dynamic = settings.dynamics.dynamic;
  const double threshold = settings.dynamics.lowerdynamicThresholdIndB;
  mDbHigh = maximum;
  if (settings.meanAsReference) {
    // The range is as wide as the dynamics and never starts below the mean.
    if (maximum - mean >= static_cast<float>(dynamic)) {
      mDbLow = maximum - static_cast<float>(dynamic);
    } else {
      mDbLow = mean;
      mDbHigh = mean + static_cast<float>(dynamic);
    }
  } else {
    mDbLow = static_cast<float>(maximum - dynamic);
  }
  // A threshold of 0 means none. Otherwise it lifts the whole range and keeps its width: with a
  // range of 54 to 60, dynamics of 6 and a threshold of 56, the result is 56 to 62.
  if (threshold != 0.0 && threshold >= mDbLow) {
    mDbLow = static_cast<float>(threshold);
    mDbHigh = static_cast<float>(dynamic + mDbLow);
  }
}

// Getters.

float PlottingControllerLayer::GetDbLow() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mDbLow;
}

float PlottingControllerLayer::GetDbHigh() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mDbHigh;
}

// In automatic mode these values last only until the next plot or change of settings, when
// AutomaticRange replaces them.
void PlottingControllerLayer::SetDbRange(float low, float high) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mDbLow = low;
  mDbHigh = high;
}

float PlottingControllerLayer::GetPlotMaximum() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mPlotMaximum;
}

float PlottingControllerLayer::GetPlotMean() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mPlotMean;
}

float PlottingControllerLayer::GetdBThreshold() const {
  if (!mVisualization) {
    return 0.0f;
  }
  std::lock_guard<std::mutex> lock(mStateMutex);
  return static_cast<float>(mSettings.dynamics.lowerdynamicThresholdIndB);
}

bool PlottingControllerLayer::GetDrawsContours() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSettings.contours;
}

void PlottingControllerLayer::SetHeight(double height) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mHeight = height;
    // Noted before the view is told, so that a quad change which the call brings back through
    // PlottingQuadChanged finds the height already known and does not tell the view again.
    mHeightGivenToView = height;
  }
  mCameraView.HeightUpdated(height);
}

float PlottingControllerLayer::GetHeight() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return static_cast<float>(mHeight);
}

void PlottingControllerLayer::SetSampleRate(float sampleRateHz) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSampleRate = sampleRateHz;
  }
  UpdateMaxMinFrequency();
}

float PlottingControllerLayer::GetMaximumFrequency() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mMaximumFrequency;
}

float PlottingControllerLayer::GetMinimumFrequency() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mMinimumFrequency;
}

void PlottingControllerLayer::SetPendingFrequencySelection(float low, float high) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mPendingLow = low;
  mPendingHigh = high;
}

std::pair<float, float> PlottingControllerLayer::GetPendingFrequencySelection() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return {mPendingLow, mPendingHigh};
}

void PlottingControllerLayer::PostProcessingProgressCallback(double progress, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mProgress = progress;
    mProgressText = std::move(text);
  }
  RequestRedraw();
}

double PlottingControllerLayer::GetProgress() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mProgress;
}

std::string PlottingControllerLayer::GetProgressText() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mProgressText;
}

void PlottingControllerLayer::RequestRedraw() {
  if (OpenGlView* view = mOpenGlView) {
    view->RequestRedraw();
  }
}

// Source suppression.

PlottingControllerLayer::SuppressionMode PlottingControllerLayer::GetSuppressionMode() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSuppressionMode;
}

ZqPoint2<float> PlottingControllerLayer::GetSuppressionPoint() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSuppressionPoint;
}

void PlottingControllerLayer::SetSuppressionPoint(ZqPoint2<float> point) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mSuppressionPoint = point;
}

bool PlottingControllerLayer::IsSuppressionPointPlaced() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSuppressionPointPlaced;
}

// Only the mode On makes the eraser active; Off and Disabled both pass false. EraserPointChanged
// turns y back on the way in: a point at 0.25 goes out as -0.25 and is stored as 0.25 again.
void PlottingControllerLayer::SetEraser(SuppressionMode mode, ZqPoint2<float> point) {
  if (mVisualization) {
    // The visualisation counts y downward.
    mVisualization->SetEraserPoint(mode == On, ZqPoint2<float>(point.x, -point.y));
  }
  mCameraView.NotifyViewChanges(false);
}

// Stores the mode and, the first time a mode other than Off is chosen with a plot at hand, puts
// the point on the loudest spot. After that the point stays where it is, through changes of mode
// too, until ResetLayer clears the mark.
void PlottingControllerLayer::SelectSourceSuppressionValue(SuppressionMode mode) {
  bool place;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSuppressionMode = mode;
    place = mode != Off && !mSuppressionPointPlaced;
  }
  if (place) {
    // Fetched without the state mutex, since GetLatestPlot takes the plot mutex, which has to come
    // first.
    std::shared_ptr<const IntensityPlot> plot = GetLatestPlot();
    if (plot) {
      // The first of equal maxima wins; values at or below 0 never do.
      const int count = plot->NumberOfPlotPoints();
      const ZqMatrix<float>& values = plot->PlotData();
      float best = 0.0f;
      int winner = -1;
      for (int i = 0; i < count; ++i) {
        if (values.At(i) > best) {
          best = values.At(i);
          winner = i;
        }
      }
      float fx = -1.0f;
      float fy = -1.0f;
      if (winner >= 0) {
        // The index runs row by row from the top. In a plot 4 wide and 4 high, winner 6 is column
        // 2, row 1, so fx is 0.5 and fy 0.25, which the mapping to -1..1 below turns into x 0 and
        // y 0.5. Without a winner both stay -1 and are clamped to the top left corner, x -1 and y
        // 1.
        fx = static_cast<float>(winner % plot->Width()) / static_cast<float>(plot->Width());
        fy = static_cast<float>(winner / plot->Width()) / static_cast<float>(plot->Height());
      }
      const auto clamp = [](double value) {
        return std::isnan(value) ? -1.0f : static_cast<float>(std::clamp(value, -1.0, 1.0));
      };
      std::lock_guard<std::mutex> lock(mStateMutex);
      mSuppressionPoint = ZqPoint2<float>(clamp(2.0 * fx - 1.0), clamp(1.0 - 2.0 * fy));
      mSuppressionPointPlaced = true;
    }
  }
  ZqPoint2<float> point;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    point = mSuppressionPoint;
  }
  SetEraser(mode, point);
}

void PlottingControllerLayer::UpdateSourceSuppresionPoint(ZqPoint2<float> point) {
  SuppressionMode mode;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSuppressionPoint = point;
    mode = mSuppressionMode;
  }
  SetEraser(mode, point);
}

// Settings.

void PlottingControllerLayer::SelectAutomaticModeValue() {
  if (!mVisualization) {
    return;
  }
  ZqSoundVisualization::SoundDynamicControl settings;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    settings = mSettings.dynamics;
  }
  const bool wasAutomatic = settings.automaticFromTop;
  settings.automaticFromTop = !settings.automaticFromTop;
  if (wasAutomatic) {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // A manual start of -1 means that no manual range was set yet. The current range is then taken
    // over with its lower end raised to at least 0, so -5 to 60 becomes 0 to 60; otherwise the
    // earlier manual range comes back.
    if (settings.manualStart == -1.0) {
      mDbLow = std::max(mDbLow, 0.0f);
      settings.manualStart = mDbLow;
      settings.manualEnd = mDbHigh;
    } else {
      mDbLow = static_cast<float>(settings.manualStart);
      mDbHigh = static_cast<float>(settings.manualEnd);
    }
  } else {
    bool hadPlot = false;
    {
      std::lock_guard<std::mutex> lock(mPlotMutex);
      if (mLatestPlot) {
        hadPlot = true;
        // Called under the plot mutex, so no other thread replaces the plot meanwhile; the state
        // mutex is taken inside, in the usual order.
        CalculateStatisticsForPlot(mLatestPlot);
      }
    }
    if (hadPlot) {
      RequestRedraw();
    }
  }
  mVisualization->SetPlotDynamicSettingsIndB(settings);
}

void PlottingControllerLayer::SelectNextFrequencyPlotMode(bool) {
  if (!mVisualization) {
    return;
  }
  mVisualization->SetVisualizationMode(mVisualization->GetVisualizationMode() ==
                                               ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum
                                           ? ZqSoundVisualization::VisualizationModeNarrowbandCapon
                                           : ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
}

// Works out the axis from the usable range of the first and last subarray, limits it to 20 Hz and
// half the sample rate, and pulls the selection below a lowered top. Values are copied out and
// written back under short locks, because the calls to the visualisation in between may fire
// signals.
void PlottingControllerLayer::UpdateMaxMinFrequency() {
  float sampleRate;
  float maximum;
  float minimum;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    sampleRate = mSampleRate;
    maximum = mMaximumFrequency;
    minimum = mMinimumFrequency;
  }
  const float nyquist = sampleRate * 0.5f;
  if (mVisualization && mVisualization->IsSetup() &&
      mVisualization->GetVisualizationMode() != ZqSoundVisualization::VisualizationModeOff) {
    try {
      const auto configuration = mVisualization->GetCurrentBeamformingConfiguration();
      const auto source = mVisualization->GetSelectedStreamGroupSource();
      if (!configuration || !source) {
        throw std::runtime_error("no configuration");
      }
      const auto arrays = source->GetArrayConfigurations();
      if (arrays.empty() || !arrays.front()) {
        throw std::runtime_error("no array configuration");
      }
      const double rate = arrays.front()->GetBeamformerSampleRate();
      const double low = configuration->GetSubarrayConfiguration(rate, 0).GetUsableFrequencyRange().first;
      const size_t subarrays = configuration->GetNumberOfSubarrays(rate);
      // With an unsigned count of 0, the index below would wrap round to a huge number.
      if (subarrays == 0) {
        throw std::out_of_range("no subarray");
      }
      const double high = configuration->GetSubarrayConfiguration(rate, subarrays - 1).GetUsableFrequencyRange().second;
      // A reported -1 stands for no limit: the top becomes half the sample rate, the bottom 20 Hz.
      maximum = high == -1.0 ? nyquist : static_cast<float>(high);
      minimum = low == -1.0 ? kLowestFrequencyHz : static_cast<float>(low);
    } catch (const std::exception&) {
      // The previous axis stays and is limited again.
    }
  }
  // The comparisons are written so that a NaN fails them and yields the limit. At 44100 Hz a
  // usable range of 100 to 25000 becomes 100 to 22050.
  maximum = maximum < nyquist ? maximum : nyquist;
  minimum = minimum > kLowestFrequencyHz ? minimum : kLowestFrequencyHz;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mMaximumFrequency = maximum;
    mMinimumFrequency = minimum;
  }
  if (mVisualization && !mMovingSelection) {
    const auto [low, high] = mVisualization->GetFrequencySelection();
    if (high > maximum) {
      // With a top of 8000, a selection of 1000 to 10000 becomes 1000 to 8000, while 7900 to 10000
      // would leave only 100 Hz and becomes 7700 to 8000.
      const float newLow = maximum - low < kMinimumSelectionWidthHz ? maximum - kMinimumSelectionWidthHz : low;
      // On this thread, the visualisation's: its signal brings us back here, where the moved
      // selection needs no further move.
      mMovingSelection = true;
      try {
        mVisualization->SetFrequencySelection(newLow, maximum);
      } catch (...) {
        // Cleared on failure too, or no later call would move the selection again.
        mMovingSelection = false;
        throw;
      }
      mMovingSelection = false;
    }
  }
  RequestRedraw();
}

// Passes the new video quad on as a plotting quad at the current height and, while suppression is
// on, recalculates the point so that it stays on the same spot of the view although its
// coordinates are relative to the quad.
void PlottingControllerLayer::UpdatePlotterRectangle(ZqQuad3<float> quad) {
  double height;
  ZqQuad3<float> oldQuad;
  SuppressionMode mode;
  ZqPoint2<float> point;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    height = mHeight;
    // After a resize the new quad also serves as the old one. The calculation below then gives
    // back the same relative point instead of holding it at a position of the former view size.
    oldQuad = mRelayoutNeeded ? quad : mVideoQuad;
    mode = mSuppressionMode;
    point = mSuppressionPoint;
  }
  if (const std::shared_ptr<const CameraLens> lens = mCameraView.GetCameraLens(); lens && mVisualization) {
    mVisualization->SetPlottingQuad(PlottingProjection::ArrayPlottingQuad(*lens, quad, static_cast<float>(height)));
  }
  if (mode == On) {
    const double oldWidth = (oldQuad.topRight - oldQuad.topLeft).Abs();
    const double oldHeight = (oldQuad.topLeft - oldQuad.bottomLeft).Abs();
    // The old relative position becomes a distance from the new left edge. With an old quad from 0
    // to 200, point x 0 lies at 100; in a new quad from 0 to 400 that gives 2 * 100 / 400 - 1 =
    // -0.5.
    const float px = static_cast<float>(oldQuad.topLeft.x + oldWidth * 0.5 * (point.x + 1.0)) - quad.topLeft.x;
    const float py = static_cast<float>(oldQuad.bottomLeft.y + oldHeight * 0.5 * (point.y + 1.0)) - quad.bottomLeft.y;
    const double newWidth = (quad.topRight - quad.topLeft).Abs();
    const double newHeight = (quad.topLeft - quad.bottomLeft).Abs();
    const ZqPoint2<float> moved(static_cast<float>(2.0 * px / newWidth - 1.0),
                                static_cast<float>(2.0 * py / newHeight - 1.0));
    {
      std::lock_guard<std::mutex> lock(mStateMutex);
      mSuppressionPoint = moved;
    }
    SetEraser(On, moved);
  }
  std::lock_guard<std::mutex> lock(mStateMutex);
  mVideoQuad = quad;
}

// Slots of the visualisation's settings.

void PlottingControllerLayer::VisualizationModeChanged(ZqSoundVisualization::VisualizationMode mode) {
  // Comes first, as the dynamics depend on the mode and the steps below use the stored settings.
  ReadSettings();
  // The old plot is still there at this point, so changing to a mode other than broadband can
  // place the suppression point from it.
  SelectSourceSuppressionValue(mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ? Off : Disabled);
  UpdateMaxMinFrequency();
  // Under the plot lock like every firing, so that a plot layer that waits for publishing
  // also waits for this one.
  std::lock_guard<std::mutex> lock(mPlotMutex);
  mLatestPlot.reset();
  // The empty pointer tells the layers to drop the old mode's map. Reset and firing share one
  // lock, so no new plot can slip in between and be wiped by a late empty one. PublishPlot cannot
  // be used here, as it would lock the mutex again.
  mPlotSignal(std::shared_ptr<const IntensityPlot>());
}

// Works out the range from the stored maximum and mean, or takes the manual one, then publishes
// the same plot again so that the layers redraw it with the new range.
void PlottingControllerLayer::DynamicSettingsChanged(const ZqSoundVisualization::SoundDynamicControl& settings) {
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSettings.dynamics = settings;
    if (settings.automaticFromTop) {
      AutomaticRange(mPlotMaximum, mPlotMean, mSettings);
    } else {
      mDbLow = static_cast<float>(settings.manualStart);
      mDbHigh = static_cast<float>(settings.manualEnd);
    }
    mRelayoutNeeded = true;
  }
  PublishPlot();
}

void PlottingControllerLayer::EraserPointChanged(bool active, ZqPoint2<float> point) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mSuppressionPoint = ZqPoint2<float>(point.x, -point.y);
  if (active) {
    mSuppressionMode = On;
  } else {
    // An inactive eraser does not say why it is inactive; the stored mode decides between Off for
    // broadband and Disabled for the others.
    mSuppressionMode = mSettings.mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ? Off : Disabled;
  }
}

void PlottingControllerLayer::PlottingQuadChanged(ZqQuad3<float> quad) {
  double height;
  bool tellView;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    // Only during a scene export does the height follow the quad; otherwise the one given through
    // SetHeight stays in force.
    if (mSceneExporting) {
      mHeight = quad.GetMiddleHeight();
    }
    height = mHeight;
    // The view marks its video quad for recomputation on every call, which would bring the
    // quad back here: it is told only of a new distance.
    tellView = height != mHeightGivenToView;
    mHeightGivenToView = height;
  }
  if (tellView) {
    mCameraView.HeightUpdated(height);
  }
  UpdateMaxMinFrequency();
}
