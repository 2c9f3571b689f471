/*
 * Acts as both a view layer and the model its own selectors read: GL and mouse calls are forwarded
 * to the selectors, which call back through the PlotControlsModel methods. The state sits in
 * public fields, so a test can set it before a frame and check it after input. Changes of mode,
 * dynamic settings and eraser go to the visualization. A change of the dynamic settings returns
 * through the slot connected in the constructor, which updates the dB fields and raises the
 * relayout flag that TakeRelayoutNeeded hands out.
 */
#pragma once

// A stand-in for the plotting controller layer around the plot range and frequency range
// selectors: it holds the state they read with the initial values of the plotting controller
// (dB 60 to 80, the frequency axis from 20 Hz to 22050 Hz, its default colour maps), answers
// their settings calls the way the plotting controller does and hands them its GL calls and
// input.
#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/controls/PlotControlsModel.h>
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace controls_test {

class FakePlottingControllerLayer : public CameraViewLayer, public PlotControlsModel {
 public:
  // The camera view is kept as a plain reference and must outlive the layer; the visualization is
  // shared.
  FakePlottingControllerLayer(CameraView& view, std::shared_ptr<ZqSoundVisualization> visualization)
      : mCameraView(view), mVisualization(std::move(visualization)) {
    // As the plotting controller's slot of the dynamic settings: a manual range is taken, and
    // the controls are laid out again.
    mDynamics = mVisualization->ConnectToPlotDynamicSettingsChanged(
        [this](const ZqSoundVisualization::SoundDynamicControl& settings) {
          // An automatic range leaves dbLow and dbHigh alone, so the last known range is still
          // there when SelectAutomaticModeValue needs a first manual one.
          if (!settings.automaticFromTop) {
            dbLow = static_cast<float>(settings.manualStart);
            dbHigh = static_cast<float>(settings.manualEnd);
          }
          // Raised for automatic settings too, because the space above the tracks differs between
          // the two modes.
          relayoutNeeded = true;
        });
  }

  std::string GetId() override { return "com.brellix.ui.PlottingControllerLayer"; }
  void GLInit(OpenGlView& view) override { selectors.GLInit(view); }
  void GLDestroy() override { selectors.GLDestroy(); }
  void GLViewSizeUpdated(ZqSize2<float> size) override { selectors.GLViewSizeUpdated(size); }
  void GLDraw() override { selectors.GLDraw(); }
  bool HandleMousePressed(MouseButton button, int x, int y) override {
    return selectors.HandleMousePressed(button, x, y);
  }
  bool HandleMouseReleased(MouseButton button, int x, int y) override {
    return selectors.HandleMouseReleased(button, x, y);
  }
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override {
    return selectors.HandleMouseDragged(button, x, y, downX, downY);
  }
  bool HandleMouseScroll(MouseScrollDirection direction, int x, int y) override {
    return selectors.HandleMouseScroll(direction, x, y);
  }

  CameraView& GetCameraView() override { return mCameraView; }
  std::shared_ptr<ZqSoundVisualization> GetSoundVisualization() override { return mVisualization; }
  float GetDbLow() const override { return dbLow; }
  float GetDbHigh() const override { return dbHigh; }
  // Changes the two fields alone; the manualStart and manualEnd held by the visualization are not
  // touched here.
  void SetDbRange(float low, float high) override {
    dbLow = low;
    dbHigh = high;
  }
  float GetMinimumFrequency() const override { return minimumFrequency; }
  float GetMaximumFrequency() const override { return maximumFrequency; }
  void SetPendingFrequencySelection(float low, float high) override { pending = {low, high}; }
  std::pair<float, float> GetPendingFrequencySelection() const override { return pending; }
  double GetProgress() const override { return progress; }
  std::string GetProgressText() const override { return progressText; }
  bool IsPaused() const override { return paused; }
  SuppressionMode GetSuppressionMode() const override { return suppressionMode; }
  ZqPoint2<float> GetSuppressionPoint() const override { return suppressionPoint; }
  void SetSuppressionPoint(ZqPoint2<float> point) override { suppressionPoint = point; }
  std::shared_ptr<const IntensityPlot> GetLatestPlot() override { return latestPlot; }
  const ColorMap& GetContourColorMap() const override { return contourColors; }
  const ColorMap& GetHeatColorMap() const override { return heatColors; }
  // Reads and clears in one step, so several changes between two calls lead to one relayout, and
  // the next call returns false until the settings change again.
  bool TakeRelayoutNeeded() override { return std::exchange(relayoutNeeded, false); }
  // The direction is ignored: with two modes to switch between, next and previous lead to the same
  // one. Any mode other than broadband goes to broadband.
  void SelectNextFrequencyPlotMode(bool) override {
    mVisualization->SetVisualizationMode(mVisualization->GetVisualizationMode() ==
                                                 ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum
                                             ? ZqSoundVisualization::VisualizationModeNarrowbandCapon
                                             : ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  }
  void SelectAutomaticModeValue() override {
    ZqSoundVisualization::SoundDynamicControl settings = mVisualization->GetPlotDynamicSettingsIndB();
    settings.automaticFromTop = !settings.automaticFromTop;
    // A manualStart of -1 means that no manual range has been chosen yet, so the current one is
    // taken over: with the initial fields, 60 to 80. The floor of 0 also keeps a negative dbLow
    // from being stored as -1 and read as unset at the next switch. A range chosen earlier is left
    // as it is and comes back into the fields through the constructor's slot.
    if (!settings.automaticFromTop && settings.manualStart == -1.0) {
      dbLow = std::max(dbLow, 0.0f);
      settings.manualStart = dbLow;
      settings.manualEnd = dbHigh;
    }
    mVisualization->SetPlotDynamicSettingsIndB(settings);
  }
  void SelectSourceSuppressionValue(SuppressionMode mode) override {
    suppressionMode = mode;
    // The suppression point counts y upward and the eraser downward, hence the sign: (0.5, -0.25)
    // becomes (0.5, 0.25). The point is passed in every mode, with the flag true for On alone.
    mVisualization->SetEraserPoint(mode == On, ZqPoint2<float>(suppressionPoint.x, -suppressionPoint.y));
  }
  void PreferencesRequested() override { ++preferencesRequests; }

  float dbLow = 60.0f;
  float dbHigh = 80.0f;
  float minimumFrequency = 20.0f;
  float maximumFrequency = 22050.0f;
  // Starts as a band without width and is not tied to the visualization's selection until
  // SetPendingFrequencySelection is called.
  std::pair<float, float> pending{1000.0f, 1000.0f};
  double progress = 1.0;
  std::string progressText;
  bool paused = false;
  SuppressionMode suppressionMode = Off;
  // In halves of the view from its middle, y upward: 0.5 in x is a quarter of the view's width to
  // the right.
  ZqPoint2<float> suppressionPoint;
  std::shared_ptr<const IntensityPlot> latestPlot;
  // The colour test computes its expected values from these entries and those of heatColors, so
  // changing either means changing that test.
  ColorMap contourColors{{0.0f, 0.2f, 0.8f, 0.5f},
                         {0.0f, 1.0f, 1.0f, 0.7f},
                         {1.0f, 1.0f, 0.0f, 0.7f},
                         {1.0f, 0.5f, 0.0f, 0.7f},
                         {1.0f, 0.0f, 0.0f, 0.8f}};
  ColorMap heatColors{{0.0f, 0.2f, 0.8f, 0.0f},
                      {0.0f, 1.0f, 1.0f, 0.5f},
                      {1.0f, 1.0f, 0.0f, 0.5f},
                      {1.0f, 0.5f, 0.0f, 0.5f},
                      {1.0f, 0.0f, 0.0f, 0.7f}};
  bool relayoutNeeded = false;
  int preferencesRequests = 0;
  // Built while the layer is still under construction: the fields above are set by then, but
  // mCameraView and mVisualization below are not, so the selectors' constructor must not ask for
  // them.
  PlotRangeAndFrequencySelectors selectors{*this};

 private:
  CameraView& mCameraView;
  std::shared_ptr<ZqSoundVisualization> mVisualization;
  // Declared last and so destroyed first, before the fields its slot writes to.
  ZqScopedConnection mDynamics;
};

}  // namespace controls_test
