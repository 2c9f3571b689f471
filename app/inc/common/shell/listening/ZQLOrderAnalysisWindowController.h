#pragma once

#include <shell/listening/ZQLCurvePlotView.h>
#include <shell/panels/ZQLSensorViewController.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QLabel;
class QMessageBox;
class QPushButton;
class QSlider;
class QWidget;
class RpmProcessing;
class RpmSessionResource;
class RpmSpectrogramView;
class Session;
class ZQLCocoaOpenGlView;
class ZQLProgressCameraView;
class ZQLRangedSlider;
class ZQLTimelineViewController;
class ZqSharedThreadPool;
template <typename Pool>
class BasicWorkQueue;

// The order analysis of a recorded stretch in a tool window over the main window: the RPM
// spectrogram of the session's RpmProcessing (level over RPM and frequency) drawn by an
// RpmSpectrogramView in an OpenGL view, a band slider (20 Hz to 20 kHz, logarithmic) whose
// changes restart the processing on the serial queue "OrderAnalysis" once they have been quiet
// for 200 ms, the displayed dynamic range, an axis swap, the PNG export of the picture, and a
// selection dragged on the finished picture that becomes the timeline's selection (the times of
// its lowest and highest RPM) and the main sound map's band. Errors show as an alert on the
// window whose dismissal closes it; closing cancels the analysis and calls the close callback.
//
// Main thread, except the processing's signals, which arrive on its thread and move their work
// to the main queue (the picture's data goes straight to the RpmSpectrogramView). A replaced
// picture stays alive while the OpenGL view shows it or a queued restart may still draw into it.
class ZQLOrderAnalysisWindowController : public ZQLCurvePlotViewDataSource,
                                         public std::enable_shared_from_this<ZQLOrderAnalysisWindowController> {
 public:
  static constexpr const char* kQueueName = "OrderAnalysis";
  static constexpr const char* kErrorTitle = "Order Analaysis Error";
  static constexpr int kBandQuietMilliseconds = 200;

  // The window floats over mainWindow (none: a window of its own).
  static std::shared_ptr<ZQLOrderAnalysisWindowController> Create(QWidget* mainWindow);
  // The sensor panel's way to the window: one window at a time over mainWindow, applying its
  // selections to the timeline. The last window is kept until the next one opens.
  static std::shared_ptr<ZQLOrderAnalysisOpener> CreateOpener(QWidget* mainWindow, ZQLTimelineViewController* timeline);
  ~ZQLOrderAnalysisWindowController() override;

  void setTimelineViewController(ZQLTimelineViewController* timeline);
  // Shows the window; the first time with the band slider's defaults.
  void showWindow();
  void setOnWindowClose(std::function<void()> callback) { mOnWindowClose = std::move(callback); }
  void startAnalysis(std::shared_ptr<Session> session, ZqTimestamp start, ZqTimestamp end,
                     std::shared_ptr<SensorDescription::SensorInstance> sensor, const std::string& arraySerial);
  void beginAnalysis(std::shared_ptr<SensorDescription::SensorInstance> sensor, const std::string& arraySerial);
  void resetAnalysis();
  void cancelAnalysis();

  // The controls' actions.
  void frequencyRangeChanged();
  void dynamicSliderChanged();
  void flipAxisClicked();
  void createSelectionPopover();
  void applySelectionToMain();
  void closeSelectionPopoverClick();
  void popoverWillClose();
  void exportButtonClick();
  // Writes the picture as PNG (first row the top) and opens it; false when nothing was written.
  bool exportPicture(const std::string& path);

  void disableControls();
  void enableControls();
  void showIndicator(const QString& prefix);
  void hideIndicator();
  // An alert on the window; its dismissal closes the window.
  void showError(const std::string& title, const std::string& text);
  void showErrorWithoutClose(const std::string& title, const std::string& text);
  // Cancels the analysis, resets the window and calls the close callback; once per opening.
  bool windowShouldClose();
  void performClose();

  // The processing's signals.
  void rpmDataUpdated(bool doClear, int dataIndex);
  void rpmProcessingCommandCallback(int command);
  // On the processing's thread: reads the full range there and moves the rest to the main queue.
  void rpmProcessingStateChanged(RpmProcessing& processing, int state);
  void processingStateOnMainThread(int state, float fullRange);
  // 20 log10(maximum / minimum) in single precision.
  static float FullRange(float minimum, float maximum);

  std::vector<float> evenlySpacedMagnitudesInCurvePlotView(ZQLCurvePlotView& view) override;

  // The window and its controls.
  QWidget* window() const;
  ZQLCocoaOpenGlView* spectrogramView() const { return mSpectrogramView; }
  ZQLRangedSlider* frequencyRangeSlider() const { return mFrequencySlider; }
  QSlider* dynamicRangeSlider() const { return mDynamicSlider; }
  double dynamicRangeValue() const;
  void setDynamicRangeValue(double decibels);
  QLabel* dynamicRangeSliderText() const { return mDynamicText; }
  QLabel* frequencyRangeLowFrequency() const { return mLowText; }
  QLabel* frequencyRangeHighFrequency() const { return mHighText; }
  QPushButton* exportButton() const { return mExportButton; }
  QPushButton* flipAxisButton() const { return mFlipButton; }
  ZQLProgressCameraView* indicator() const { return mIndicator; }
  QWidget* selectionPopover() const { return mPopover; }
  QMessageBox* currentAlert() const { return mAlert.data(); }
  const std::shared_ptr<RpmSpectrogramView>& rpmSpectrogramView() const { return mRpmSpectrogramView; }
  int64_t rangeUpdateCounter() const { return mRangeUpdateCounter; }
  // Restarts run by the queue so far (any thread).
  int bandRestarts() const;
  // Restarts that found the analysis cancelled.
  int bandRestartsSkipped() const;

  // Where the export asks for its file (default: a save dialog offering PNG) and how it opens
  // the written file (default: the desktop's application).
  void setSavePathChooser(std::function<std::string()> chooser) { mChooseSavePath = std::move(chooser); }
  void setFileOpener(std::function<void(const std::string&)> opener) { mOpenFile = std::move(opener); }

 private:
  class Window;
  struct Shared;

  explicit ZQLOrderAnalysisWindowController(QWidget* mainWindow);
  void Build(QWidget* mainWindow);
  void Alert(const std::string& title, const std::string& text, bool closeAfter);
  std::shared_ptr<RpmSessionResource> RpmResource() const;
  std::shared_ptr<RpmProcessing> CurrentProcessing() const;
  void ConnectProcessing(const std::shared_ptr<RpmProcessing>& processing);
  void QueueBandRestart(double lower, double upper);

  std::shared_ptr<Session> mSession;
  bool mFirstTimeOpened = true;
  bool mOpen = false;
  std::vector<ZqScopedConnection> mSignalConnections;
  std::vector<float> mRpmData;
  std::shared_ptr<RpmSpectrogramView> mRpmSpectrogramView;
  ZqTimestamp mStartTime;
  ZqTimestamp mEndTime;
  std::shared_ptr<Shared> mShared;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mOrderAnalysisWorkQueue;
  std::vector<ZqScopedConnection> mConnections;
  int64_t mRangeUpdateCounter = 0;
  std::function<void()> mOnWindowClose;
  std::function<std::string()> mChooseSavePath;
  std::function<void(const std::string&)> mOpenFile;

  QPointer<QWidget> mWindow;
  ZQLCocoaOpenGlView* mSpectrogramView = nullptr;
  QSlider* mDynamicSlider = nullptr;
  QLabel* mDynamicText = nullptr;
  ZQLRangedSlider* mFrequencySlider = nullptr;
  QLabel* mLowText = nullptr;
  QLabel* mHighText = nullptr;
  QWidget* mPopover = nullptr;
  QPushButton* mExportButton = nullptr;
  QPushButton* mFlipButton = nullptr;
  ZQLProgressCameraView* mIndicator = nullptr;
  QPointer<ZQLTimelineViewController> mTimeline;
  QPointer<QMessageBox> mAlert;
};
