#pragma once

#include <shell/glue/ZQLSubController.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

class PlottingControllerLayer;
class QLabel;
class QSlider;
class QWidget;
class Session;
class SignalPathSessionResource;
class ZQLCocoaControlViewController;
class ZQLRangedSlider;
class ZqKeyValueList;
class ZqSoundVisualization;

// The sound map's band and plotting-distance panel: a two-thumb slider over 20 Hz to 20 kHz
// (logarithmic, its top following the selected array's sample rate) with the band's edges in
// whole hertz, and a distance slider from 0.5 m to the source's far-field limit ("∞ m" at its
// top). It sends the band to the session's sound visualisation and the distance to the main
// camera view's plotting layer, and follows both back. Engine signals arrive on any thread; the
// controls change on the main thread.
class ZQLPlotterController : public ZQLSubController, public std::enable_shared_from_this<ZQLPlotterController> {
 public:
  // The distance slider's scale: position v stands for 10^v.
  static constexpr double kDistanceMinValue = 1.0;
  static constexpr double kDistanceMaxValue = 2.0;

  // Makes the panel and its controls.
  ZQLPlotterController();
  ~ZQLPlotterController() override;

  // The panel (owned by whoever embeds it).
  QWidget* view() const { return mView; }
  // Applies the initial control settings and registers with the application's product
  // controller, when there is one.
  void awakeFromNib();

  void setSession(std::shared_ptr<Session> session, ZqEngine* engine) override;
  void willClearSession() override;
  void clearSession() override;

  // The slider actions.
  void frequencySliderChanged();
  void distanceSliderChanged();
  // The engine's signals (any thread).
  void frequencyRangeChanged(std::pair<float, float> range);
  void plottingQuadChanged();
  void sourceChanged(const ZqKeyValueList& list);
  void updateFrequencyLabels();
  void updateLabels();

  // The distance slider's position on its decade scale.
  double distanceValue() const;
  void setDistanceValue(double value);
  double maxDistance() const { return mMaxDistance; }
  double currentHeight() const { return mCurrentHeight; }

  // The owning main view controller: its video controller's main view has the plotting layer.
  std::weak_ptr<ZQLCocoaControlViewController> controller;

  // The panel's controls; all none once the panel is gone.
  ZQLRangedSlider* frequencySlider = nullptr;
  QLabel* minValueTextField = nullptr;
  QLabel* maxValueTextField = nullptr;
  QSlider* distanceSlider = nullptr;
  QLabel* distanceTextField = nullptr;

 private:
  std::shared_ptr<PlottingControllerLayer> PlottingLayer() const;
  // The height of a distance slider position, and back.
  double HeightOfValue(double value) const;
  double ValueOfHeight(double height) const;
  void SourceChangedOnMainThread(double sampleRate, std::pair<float, float> selection, double height, double limit);

  std::shared_ptr<ZqSoundVisualization> mSoundVisualization;
  std::vector<ZqScopedConnection> mScopedConnections;
  std::shared_ptr<Session> mSession;
  std::shared_ptr<SignalPathSessionResource> mSignalPathResource;
  std::atomic<double> mMaxDistance{0.0};
  std::atomic<double> mCurrentHeight{0.0};
  QWidget* mView = nullptr;
  bool mAwake = false;
};
