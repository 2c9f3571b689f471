#pragma once

#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/controls/PlotControlsModel.h>
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqQuad3.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class IntensityPlot;
class OpenGlView;

// The camera-view layer between a view's sound visualisation and the layers that draw the sound
// map. Every plot the visualisation finishes is copied, converted to dB (0 and NaN stay 0, any
// other value v becomes 10 log10(max(v, FLT_MIN)) + 120), enlarged by interpolation to about
// kDisplayedPoints points (factor at least 1; a plot without points is dropped), and kept as the
// latest plot; in automatic range the displayed range (dB low, dB high) follows its maximum
// (capped at 140 dB) and mean. The latest plot is then published through the plot signal, on
// which the intensity and the simplified plot layers prepare their drawing. The layer also draws
// the map's on-screen controls (its selectors: the dB and frequency strips, their buttons and the
// progress bar) from its own state and answers their settings calls (source suppression,
// automatic or manual range, frequency axis, plotting plane). Presses on the controls are taken;
// presses on the plot area are left to the layers below. Without a visualisation nothing is
// drawn and no input is taken.
//
// Threads and locks: plots arrive on the visualisation's plot thread; settings slots run on the
// thread that changed the setting; drawing on the view's thread. The plot lock guards the
// latest plot and is held while the plot signal fires, so the plot layers' slots run inside it
// and may take their own locks only after it. The state mutex is a leaf lock that guards the
// displayed range, the statistics, the suppression state and the copy of the visualisation's
// settings that the plot thread reads (mode, dynamics, contours, mean reference, power
// average); no call leaves the layer while it is held. TakeDown (and the destructor) disconnect
// from the visualisation and wait until no slot of the layer runs any more.
//
// The camera view must outlive the layer; the layer unregisters from it when destroyed.
class PlottingControllerLayer : public CameraViewLayer, public CameraView::VideoQuadObserver, public PlotControlsModel {
 public:
  // SuppressionMode (Off, On, Disabled) is the controls' own.
  using Colours = ColorMap;
  using PlotSignature = void(std::shared_ptr<const IntensityPlot>);

  static constexpr const char* kLayerId = "com.brellix.ui.PlottingControllerLayer";
  // The number of points a plot is enlarged to, about.
  static constexpr double kDisplayedPoints = 35840.0;
  // The highest plot maximum the automatic range follows.
  static constexpr float kMaximumLevelDb = 140.0f;
  static constexpr const char* kTrackingAreaNotImplemented = "PlottingControllerLayer::UpdateTrackingArea() not impl";

  // The default colour maps (red, green, blue, alpha), taken for an empty list.
  static const Colours kDefaultContourColours;
  static const Colours kDefaultHeatColours;

  // Registers with the view as video-quad observer and as layer, connects to the visualisation
  // (which may be null: the layer then publishes only custom plots) and takes the range of
  // manual dynamics. Empty colour lists give the defaults.
  PlottingControllerLayer(CameraView& view, std::shared_ptr<ZqSoundVisualization> visualization, Colours contourColours,
                          Colours heatColours);
  // TakeDown when still connected; then leaves the view's observers and layer registry.
  ~PlottingControllerLayer() override;
  PlottingControllerLayer(const PlottingControllerLayer&) = delete;
  PlottingControllerLayer& operator=(const PlottingControllerLayer&) = delete;

  // Disconnects from the visualisation and waits until no slot of the layer runs; afterwards no
  // plot arrives any more. Not from inside a slot of the visualisation.
  void TakeDown();

  // The GL calls and the mouse handlers go to the selectors (each returns what they return).
  // A failing control image throws from GLInit, GLViewSizeUpdated and GLDraw.
  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  bool IsHidden() override { return mHidden; }
  bool HandleMousePressed(MouseButton button, int x, int y) override;
  bool HandleMouseReleased(MouseButton button, int x, int y) override;
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override;
  bool HandleMouseScroll(MouseScrollDirection direction, int x, int y) override;
  std::string GetId() override { return kLayerId; }
  // Drops the latest plot and the placed suppression point, chooses the suppression mode of the
  // visualisation mode and asks for a frame.
  void ResetLayer() override;

  void VideoQuadUpdated(ZqQuad3<float> quad) override;
  // Throws std::runtime_error kTrackingAreaNotImplemented.
  virtual void UpdateTrackingArea();
  // The visualisation's plot: copied and dispatched, unless the power average is the whole
  // range (3), whose map is delivered through SetCustomPlot. A failure is logged and leaves the
  // previous latest plot.
  virtual void PlotReady(std::shared_ptr<const IntensityPlot> plot, bool geometryChanged);

  // Dispatches the plot without a copy: it is converted in place and must not be used after.
  void SetCustomPlot(std::shared_ptr<IntensityPlot> plot);
  // Converts, enlarges, derives the automatic range and publishes (see the class comment).
  void DispatchPlot(std::shared_ptr<IntensityPlot> plot);
  // Fires the plot signal with the latest plot (possibly null) under the plot lock and asks the
  // camera view's surface for a frame.
  void PublishPlot();
  // Returns once no plot signal fires: a plot layer that disconnected calls it before it goes.
  void WaitForPublishing();

  ZqScopedConnection ConnectToPlotSignal(std::function<PlotSignature> slot);
  ZqScopedConnection ConnectToPreferencesSignal(std::function<void()> slot);

  // The statistics of the plot's values (maximum capped at kMaximumLevelDb, mean), then the
  // automatic range from them. The caller holds the plot lock or owns the plot alone.
  void CalculateStatisticsForPlot(std::shared_ptr<IntensityPlot> plot);
  // The automatic range from the stored statistics and the current dynamics.
  void UpdateUpperAndLowerThresholdInAuto();

  CameraView& GetCameraView() override { return mCameraView; }
  // Null when the layer was made without one.
  std::shared_ptr<ZqSoundVisualization> GetSoundVisualization() override { return mVisualization; }
  float GetDbLow() const override;
  float GetDbHigh() const override;
  // As a drag of a dB grip leaves it, until the dynamic settings it then writes come back.
  void SetDbRange(float low, float high) override;
  float GetPlotMaximum() const;
  float GetPlotMean() const;
  // The lower dynamic threshold of the current mode; 0 without visualisation.
  float GetdBThreshold() const;
  bool GetDrawsContours() const;
  // 10 log10(max(value, FLT_MIN)) + 120.
  static float GetDbaValue(float value);
  // The latest converted and enlarged plot; null when there is none. Takes the plot lock.
  std::shared_ptr<const IntensityPlot> GetLatestPlot() const;
  std::shared_ptr<const IntensityPlot> GetLatestPlot() override;

  const Colours& GetContourColours() const { return mContourColours; }
  const Colours& GetHeatColours() const { return mHeatColours; }
  const ColorMap& GetContourColorMap() const override { return mContourColours; }
  const ColorMap& GetHeatColorMap() const override { return mHeatColours; }
  // Set by new dynamic settings (the strip is laid out anew for the other range) and by a new
  // view size.
  bool TakeRelayoutNeeded() override;
  void SetHidden(bool hidden) { mHidden = hidden; }
  bool IsPaused() const override { return mPaused; }
  void SetPaused(bool paused) { mPaused = paused; }
  void SetIsSceneExporting(bool exporting) { mSceneExporting = exporting; }
  // Whether the layer draws its controls and takes their input, on after construction. A movie's
  // layer turns them off: its plots still reach the plot layers, but the frames show none of the
  // window's strips, buttons and captions.
  void SetControlsShown(bool shown) { mControlsShown = shown; }
  bool AreControlsShown() const { return mControlsShown; }
  // The distance of the plotting plane in metres; the view delays its video by it.
  void SetHeight(double height);
  float GetHeight() const;
  void SetSampleRate(float sampleRateHz);
  float GetMaximumFrequency() const override;
  float GetMinimumFrequency() const override;
  // The band the last drag of the controls left (1000 Hz to 1000 Hz before any).
  void SetPendingFrequencySelection(float low, float high) override;
  std::pair<float, float> GetPendingFrequencySelection() const override;
  void PostProcessingProgressCallback(double progress, std::string text);
  double GetProgress() const override;
  std::string GetProgressText() const override;

  SuppressionMode GetSuppressionMode() const override;
  // Picture position in [-1, 1], x to the right, y upward.
  ZqPoint2<float> GetSuppressionPoint() const override;
  // Stores the point only; the caller tells the visualisation and the view.
  void SetSuppressionPoint(ZqPoint2<float> point) override;
  bool IsSuppressionPointPlaced() const;
  void SelectSourceSuppressionValue(SuppressionMode mode) override;
  void UpdateSourceSuppresionPoint(ZqPoint2<float> point);
  // Between automatic and manual range: the first switch to manual keeps the automatic range
  // (a negative lower end becomes 0); later ones restore the stored manual range.
  void SelectAutomaticModeValue() override;
  // Broadband delay-and-sum goes to narrowband Capon, every other mode to broadband.
  void SelectNextFrequencyPlotMode(bool unused) override;
  // Fires the preferences signal.
  void PreferencesRequested() override;
  // The frequency axis from the current configuration's usable range and the sample rate; a
  // selection above it is moved inside.
  void UpdateMaxMinFrequency();
  // The plotting quad for the video quad, and the suppression point kept on its spot of the
  // picture.
  void UpdatePlotterRectangle(ZqQuad3<float> quad);

  // The on-screen controls, drawn and operated through this layer; the tests and a window reach
  // their layout and hit rectangles here. Drawing thread only.
  PlotRangeAndFrequencySelectors selectors{*this};

 private:
  // The visualisation's settings as the plot thread sees them.
  struct Settings {
    ZqSoundVisualization::VisualizationMode mode = ZqSoundVisualization::VisualizationModeOff;
    ZqSoundVisualization::SoundDynamicControl dynamics;
    bool contours = false;
    bool meanAsReference = false;
    ZqWeightings::SoundPowerAverage powerAverage = ZqWeightings::Fast;
  };

  // Admits a slot while the layer is connected and counts it, so that TakeDown can wait for it.
  class SlotGate {
   public:
    bool Enter();
    void Leave();
    // Refuses further slots and waits for the running ones.
    void CloseAndWait();

   private:
    std::mutex mMutex;
    std::condition_variable mIdle;
    int mRunning = 0;
    bool mClosed = false;
  };
  class SlotScope;

  void ReadSettings();
  void ConnectSlots();
  // The slot, run only while the gate admits it.
  template <typename Slot>
  auto Guarded(Slot slot);
  void VisualizationModeChanged(ZqSoundVisualization::VisualizationMode mode);
  void DynamicSettingsChanged(const ZqSoundVisualization::SoundDynamicControl& settings);
  void EraserPointChanged(bool active, ZqPoint2<float> point);
  void PlottingQuadChanged(ZqQuad3<float> quad);
  void SetEraser(SuppressionMode mode, ZqPoint2<float> point);
  void AutomaticRange(float maximum, float mean, const Settings& settings);
  void RequestRedraw();

  CameraView& mCameraView;
  std::atomic<OpenGlView*> mOpenGlView{nullptr};
  const std::shared_ptr<ZqSoundVisualization> mVisualization;
  Colours mContourColours;
  Colours mHeatColours;

  mutable std::mutex mPlotMutex;
  std::shared_ptr<IntensityPlot> mLatestPlot;

  mutable std::mutex mStateMutex;
  Settings mSettings;
  float mDbLow = 60.0f;
  float mDbHigh = 80.0f;
  float mPlotMaximum = 0.0f;
  float mPlotMean = 0.0f;
  SuppressionMode mSuppressionMode = Disabled;
  ZqPoint2<float> mSuppressionPoint;
  bool mSuppressionPointPlaced = false;
  double mHeight = 25.0;
  double mHeightGivenToView = -1.0;
  float mMaximumFrequency = 22050.0f;
  float mMinimumFrequency = 20.0f;
  float mSampleRate = 44100.0f;
  double mProgress = 1.0;
  std::string mProgressText;
  float mPendingLow = 1000.0f;
  float mPendingHigh = 1000.0f;
  bool mRelayoutNeeded = false;
  ZqQuad3<float> mVideoQuad;

  std::atomic<bool> mPaused{false};
  std::atomic<bool> mHidden{false};
  std::atomic<bool> mSceneExporting{false};
  std::atomic<bool> mControlsShown{true};
  std::atomic<bool> mBusy{false};
  // Set while UpdateMaxMinFrequency moves the selection, whose signal calls it again.
  std::atomic<bool> mMovingSelection{false};

  SlotGate mGate;
  std::list<ZqScopedConnection> mConnections;
  ZqSignal<PlotSignature> mPlotSignal;
  ZqSignal<void()> mPreferencesSignal;
};
